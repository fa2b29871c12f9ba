// Helpers that the file operations by path (fs.cpp), those relative to a held
// folder (held_fs.cpp) and the backup job's partial file (held_file.cpp) share.
// Internal to the Win32 layer: it includes windows.h.
#pragma once

#include <windows.h>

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

}  // namespace pellowin::win32
