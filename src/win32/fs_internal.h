// Helpers that the file operations by path (fs.cpp), those relative to a held
// folder (held_fs.cpp) and the backup job's partial file (held_file.cpp) share.
// Internal to the Win32 layer: it includes windows.h.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "win32/handle.h"

namespace pellowin::win32 {

// "<operation> <path>: <system message for code>".
Error failure(std::string_view operation, const std::string& path, DWORD code);

// Opens the existing file or folder `path` by name, following links, with
// `access` and every share flag, so that it gets in no one's way.
// FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder. An invalid
// handle means failure; GetLastError says why.
UniqueHandle openExisting(const std::wstring& path, DWORD access);

// The full form of `path` (GetFullPathNameW), trailing separators dropped
// unless it is a root. Fails with "<operation> <path>: ...".
Expected<std::wstring> fullPathWide(const std::string& path, std::string_view operation);

// The extended-length form of `path`'s full form (extendedLengthPath), which
// the wide file calls take at any length; `path` itself, widened, when it is
// empty or has no full form.
std::wstring longPath(const std::string& path);

// The path the system knows the entry open as `handle` by
// (GetFinalPathNameByHandleW, in its "\\?\" form); `path` and `operation`
// name it in the failure.
Expected<std::wstring> finalPath(HANDLE handle, const std::string& path,
                                 std::string_view operation);

// Writes all of `bytes` to `file`. Fails with "write <path>: ..." or "short write".
Error writeAll(HANDLE file, const std::string& path, std::string_view bytes);

// Deletes the entry open as `entry` (with DELETE access) through its handle:
// the entry itself, a link as a link, read-only or not. Returns the system's
// error code, ERROR_SUCCESS when it is deleted.
DWORD deleteByHandle(HANDLE entry);

// What openRelative opens: `name` inside the folder open as `folder`.
struct RelativeOpen {
    HANDLE folder = nullptr;
    std::wstring_view name;
    ACCESS_MASK access = 0;
    ULONG share = 0;
    ULONG disposition = FILE_OPEN;
    ULONG options = 0;
    // The security of an entry this creates; null: what the folder passes on.
    void* security = nullptr;
};

// The entry openRelative opened (if it did), NtCreateFile's status and what
// it did (FILE_CREATED, FILE_OPENED, ...).
struct RelativeEntry {
    UniqueHandle handle;
    NTSTATUS status = 0;
    ULONG_PTR information = 0;
    bool ok() const { return status >= 0; }
    DWORD errorCode() const { return RtlNtStatusToDosError(status); }
};

// Opens the entry the request names (NtCreateFile relative to the folder's
// handle), looking the name up in that very folder whatever happens to paths
// meanwhile. Add FILE_OPEN_REPARSE_POINT to `options` to open a link as the
// link.
RelativeEntry openRelative(const RelativeOpen& request);

}  // namespace pellowin::win32
