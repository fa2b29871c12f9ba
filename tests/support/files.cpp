#include "support/files.h"

#include <utility>

#include "core/winpath.h"
#include "win32/filetime.h"
#include "win32/fs_internal.h"
#include "win32/handle.h"
#include "win32/held_fs.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::testhelp {

using win32::failure;

Error writeFile(const std::string& path, std::string_view bytes) {
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return failure("open", path, GetLastError());
    Error result = win32::writeAll(file.get(), path, bytes);
    if (!file.close() && result.ok()) return failure("close", path, GetLastError());
    return result;
}

Error setFileTimes(const std::string& path, FileTime accessTime, FileTime modifyTime) {
    win32::UniqueHandle file = win32::openExisting(win32::widen(path), FILE_WRITE_ATTRIBUTES);
    if (!file.valid()) return failure("chtimes", path, GetLastError());
    const FILETIME access = win32::toFiletime(accessTime);
    const FILETIME modify = win32::toFiletime(modifyTime);
    // A null creation time leaves it as it is.
    if (!SetFileTime(file.get(), nullptr, &access, &modify)) {
        return failure("chtimes", path, GetLastError());
    }
    return Error();
}

Error deleteEntry(const std::string& path) {
    std::wstring widePath = win32::longPath(path);
    DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Error(win32::lastErrorMessage());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (RemoveDirectoryW(widePath.c_str())) return Error();
        return Error(win32::lastErrorMessage());
    }
    if (DeleteFileW(widePath.c_str())) return Error();
    const DWORD code = GetLastError();
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return Error(win32::systemMessage(code));
    if (!SetFileAttributesW(widePath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return Error(win32::systemMessage(code));
    if (DeleteFileW(widePath.c_str())) return Error();
    const DWORD retried = GetLastError();
    // It stays; leave it as it was found.
    SetFileAttributesW(widePath.c_str(), attributes);
    return Error(win32::systemMessage(retried));
}

Error removeTree(const std::string& path) {
    Expected<win32::OpenParent> parent = win32::openParentOf(path, "remove");
    if (!parent.ok()) return parent.error();
    const DWORD code = parent.value().openCode;
    // No parent, so nothing to remove.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error();
    if (code != ERROR_SUCCESS) return failure("remove", path, code);
    // The messages name the entries by the parent's name to the system.
    const std::string parentFinal = win32::narrow(parent.value().finalPath);
    const win32::HeldFolder folder(std::move(parent.value().handle),
                                   withoutExtendedPrefix(parentFinal), parentFinal);
    return win32::removeHeldEntry(folder, win32::narrow(parent.value().name));
}

}  // namespace pellowin::testhelp
