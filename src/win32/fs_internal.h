// Helpers that the file operations by path (fs.cpp), those relative to a held
// folder (held_fs.cpp), the backup job's partial file (held_file.cpp) and the
// run log (run_log_file.cpp) share, defined in fs_internal.cpp. Internal to
// the Win32 layer and its tests: it includes windows.h.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "win32/handle.h"
#include "win32/utf16.h"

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

// The extended-length form of `path`'s full form ("\\?\C:\...",
// "\\?\UNC\server\share\...": extendedLengthPath), which the wide file calls
// take at any length. Fails with "<operation> <path>: ...".
Expected<std::wstring> extendedFullPath(const std::string& path, std::string_view operation);

// extendedFullPath of `path`, or `path` itself, widened, when it is empty or
// has no full form.
std::wstring longPath(const std::string& path);

// The path the system knows the entry open as `handle` by
// (GetFinalPathNameByHandleW, in its "\\?\" form); `path` and `operation`
// name it in the failure.
Expected<std::wstring> finalPath(HANDLE handle, const std::string& path,
                                 std::string_view operation);

// The name the system knows the open entry by, in its native form
// ("\Device\HarddiskVolume2\Backups\pellowin-backup.log"): where a link
// led, not the link's name. Asked of the system directly, with room for any
// length (GetFinalPathNameByHandleW gives up past MAX_PATH under Wine). Fails
// with the system's message.
Expected<std::wstring> objectName(HANDLE handle);

// `name` inside `folder`, with one separator between them (none added after
// one that ends `folder`): for the paths shown in messages (UTF-8) and for the
// names the system gives entries (UTF-16) alike. Names stay in UTF-16 until
// they are shown, so that a name that is not valid UTF-16 can still be opened
// and removed.
template <typename Char>
std::basic_string<Char> childPath(const std::basic_string<Char>& folder,
                                  std::basic_string_view<Char> name) {
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    std::basic_string<Char> joined = folder;
    if (!separated) joined += Char('\\');
    joined += name;
    return joined;
}

inline std::string childPath(const std::string& folder, std::wstring_view name) {
    return childPath<char>(folder, narrow(name));
}

// Whether `reached`, the name the system gives an entry opened as `name`
// inside a folder, is that folder's name (`folder`, given the same way: its
// final path, or its native name) followed by `name`, case aside. Anything
// else is where a link led: Windows opens a link itself when asked not to
// follow it, but Wine follows Unix symbolic links all the same, and only this
// shows it.
bool isNamedInFolder(std::wstring_view reached, const std::wstring& folder, std::wstring_view name);

// Writes all of `bytes` to `file`. Fails with "write <path>: ..." or "short write".
Error writeAll(HANDLE file, const std::string& path, std::string_view bytes);

// Deletes the entry open as `entry` (with DELETE access) through its handle:
// the entry itself, a link as a link, read-only or not. Returns the system's
// error code, ERROR_SUCCESS when it is deleted.
DWORD deleteByHandle(HANDLE entry);

// The parent folder of the full form of a path, opened by path (links
// followed: it is the temp folder the account is configured with, or the
// caller's choice), the path the system knows it by, and the last name of
// the path. `openCode` is the system's code when the parent could not be
// opened (ERROR_SUCCESS when it was).
struct OpenParent {
    UniqueHandle handle;
    DWORD openCode = ERROR_SUCCESS;
    std::wstring finalPath;
    std::wstring name;
};

// The parent of `path`, opened as OpenParent says. Fails ("<operation>
// <path>: ...") when `path` has no parent or the parent's final path cannot
// be read.
Expected<OpenParent> openParentOf(const std::string& path, std::string_view operation);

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

// The statuses of openRelative that callers tell apart, which winternl.h
// does not name.
inline constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
inline constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
inline constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
inline constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);

// Opens the entry the request names (NtCreateFile relative to the folder's
// handle), looking the name up in that very folder whatever happens to paths
// meanwhile. Add FILE_OPEN_REPARSE_POINT to `options` to open a link as the
// link.
RelativeEntry openRelative(const RelativeOpen& request);

// The information of a rename through a handle to `name`: a FILE_RENAME_INFO
// with the name after it, whose bytes SetFileInformationByHandle and
// NtSetInformationFile (FILE_RENAME_INFORMATION has the same layout) both
// take. `root` is the folder `name` is looked up in, or null when `name` is a
// full NT path. `flags` are the newer form's (FILE_RENAME_INFO_EX, Windows 10
// 1709 and later); for the older form, 1 is its ReplaceIfExists = TRUE.
std::vector<unsigned char> renameInformation(HANDLE root, std::wstring_view name,
                                             std::uint32_t flags);

}  // namespace pellowin::win32
