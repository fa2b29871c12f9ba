#include "win32/fs.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "core/winpath.h"
#include "win32/filetime.h"
#include "win32/handle.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

Error failure(std::string_view operation, const std::string& path, DWORD code) {
    return Error(std::string(operation) + " " + path + ": " + systemMessage(code));
}

void keepFirst(Error& first, Error next) {
    if (first.ok() && next.failed()) first = std::move(next);
}

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool isFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A search handle is closed with FindClose, not CloseHandle.
class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() {
        if (valid()) FindClose(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

std::string childPath(const std::string& folder, const std::wstring& name) {
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    return folder + (separated ? "" : "\\") + narrow(name);
}

// Removes the entry `path` whose attributes are known, and below it first if
// it is a real folder (a link or junction is removed as it is).
Error removeEntry(const std::string& path, DWORD attributes) {
    const std::wstring wide = widen(path);
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    Error first;
    if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW entry;
        FindHandle search(FindFirstFileExW(widen(childPath(path, L"*")).c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, 0));
        if (!search.valid()) {
            keepFirst(first, failure("remove", path, GetLastError()));
        } else {
            do {
                const std::wstring_view name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                keepFirst(first,
                          removeEntry(childPath(path, entry.cFileName), entry.dwFileAttributes));
            } while (FindNextFileW(search.get(), &entry));
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_FILES) keepFirst(first, failure("remove", path, code));
        }
    }
    // Read-only entries refuse deletion until the attribute is gone.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    const BOOL removed = folder ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
    if (!removed) {
        const DWORD code = GetLastError();
        if (!isMissing(code)) keepFirst(first, failure("remove", path, code));
    }
    return first;
}

}  // namespace

Error removeTree(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return isMissing(code) ? Error() : failure("remove", path, code);
    }
    return removeEntry(path, attributes);
}

Error makeDirs(const std::string& path) {
    const std::wstring wide = widen(path);
    if (isFolder(wide)) return Error();
    if (CreateDirectoryW(wide.c_str(), nullptr)) return Error();
    DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        const std::string clean = cleanPath(path);
        const std::string parent = parentPath(clean);
        if (parent != clean) {
            Error madeParent = makeDirs(parent);
            if (madeParent.failed()) return madeParent;
            if (CreateDirectoryW(wide.c_str(), nullptr)) return Error();
            code = GetLastError();
        }
    }
    // Someone else may have made it in the meantime.
    if (code == ERROR_ALREADY_EXISTS && isFolder(wide)) return Error();
    return failure("mkdir", path, code);
}

Error writeFile(const std::string& path, std::string_view bytes) {
    UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return failure("open", path, GetLastError());
    Error result;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, std::size_t{1} << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), data, piece, &written, nullptr)) {
            result = failure("write", path, GetLastError());
            break;
        }
        if (written < piece) {
            result = Error("short write");
            break;
        }
        data += written;
        left -= written;
    }
    if (!file.close() && result.ok()) return failure("close", path, GetLastError());
    return result;
}

Error setFileTimes(const std::string& path, FileTime accessTime, FileTime modifyTime) {
    // FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder.
    UniqueHandle file(CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return failure("chtimes", path, GetLastError());
    const FILETIME access = toFiletime(accessTime);
    const FILETIME modify = toFiletime(modifyTime);
    // A null creation time leaves it as it is.
    if (!SetFileTime(file.get(), nullptr, &access, &modify)) {
        return failure("chtimes", path, GetLastError());
    }
    return Error();
}

Expected<std::vector<std::string>> listFolder(const std::string& folder) {
    // joinPath keeps "" and "C:" relative, so "*" and "C:*" list the current folders.
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileExW(widen(joinPath({folder, "*"})).c_str(), FindExInfoBasic,
                                       &found, FindExSearchNameMatch, nullptr, 0));
    if (!search.valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
        return failure("list", folder, code);
    }
    std::vector<std::string> names;
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(narrow(name));
    } while (FindNextFileW(search.get(), &found));
    const DWORD stopped = GetLastError();
    if (stopped != ERROR_NO_MORE_FILES) return failure("list", folder, stopped);
    return names;
}

Expected<FileTime> lastWriteTime(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder.
    UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return failure("open", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info))
        return failure("stat", path, GetLastError());
    return fromFiletime(info.ftLastWriteTime);
}

bool deleteEntry(const std::string& path) {
    std::wstring widePath = widen(path);
    DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return RemoveDirectoryW(widePath.c_str()) != 0;
    if (DeleteFileW(widePath.c_str())) return true;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
    if (!SetFileAttributesW(widePath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    if (DeleteFileW(widePath.c_str())) return true;
    // It stays; leave it as it was found.
    SetFileAttributesW(widePath.c_str(), attributes);
    return false;
}

void deleteFileQuietly(const std::string& path) { DeleteFileW(widen(path).c_str()); }

Error replaceFile(const std::string& from, const std::string& to) {
    std::wstring wideFrom = widen(from);
    {
        // The dump must be on disk before the name points at it.
        UniqueHandle file(CreateFileW(wideFrom.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return failure("open", from, GetLastError());
        if (!FlushFileBuffers(file.get())) return failure("flush", from, GetLastError());
    }
    if (!MoveFileExW(wideFrom.c_str(), widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return failure("rename", from + " " + to, GetLastError());
    }
    return Error();
}

}  // namespace pellowin::win32
