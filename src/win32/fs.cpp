#include "win32/fs.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "core/winpath.h"
#include "win32/filetime.h"
#include "win32/fs_internal.h"
#include "win32/handle.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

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

// The path the system knows `path` by: the final path of its nearest existing
// ancestor (long names, links resolved) followed by the rest as spelled, with
// no "\\?\" and no trailing separator.
Expected<std::wstring> resolvedPath(const std::string& path) {
    Expected<std::wstring> full = fullPathWide(path, "resolve");
    if (!full.ok()) return full.error();
    std::wstring head = full.value();
    std::wstring tail;
    for (;;) {
        UniqueHandle entry = openExisting(head, FILE_READ_ATTRIBUTES);
        if (entry.valid()) {
            Expected<std::wstring> reached = finalPath(entry.get(), path, "resolve");
            if (!reached.ok()) return reached.error();
            std::wstring resolved = widen(withoutExtendedPrefix(narrow(reached.value())));
            while (!resolved.empty() && resolved.back() == L'\\') resolved.pop_back();
            return resolved + tail;
        }
        const std::size_t cut = head.find_last_of(L"\\/");
        if (cut == std::wstring::npos || cut + 1 >= head.size()) return full.value();
        tail.insert(0, head, cut + 1);
        tail.insert(0, 1, L'\\');
        head.erase(cut);
        // A drive's root keeps its separator.
        if (head.size() == 2 && head[1] == L':') head += L'\\';
    }
}

}  // namespace

Expected<std::string> fullPath(const std::string& path, std::string_view operation) {
    Expected<std::wstring> full = fullPathWide(path, operation);
    if (!full.ok()) return full.error();
    return narrow(full.value());
}

Expected<bool> isWithinFolder(const std::string& path, const std::string& folder) {
    Expected<std::wstring> inner = resolvedPath(path);
    if (!inner.ok()) return inner.error();
    Expected<std::wstring> outer = resolvedPath(folder);
    if (!outer.ok()) return outer.error();
    const std::wstring& p = inner.value();
    const std::wstring& f = outer.value();
    if (p.size() < f.size()) return false;
    if (p.size() > f.size() && p[f.size()] != L'\\') return false;
    return equalIgnoringCase(std::wstring_view(p).substr(0, f.size()), f);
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

namespace {

// makeFolders for `path`, the folder `top` or one of its parents: a failure of
// a parent names it.
Expected<bool> makeFolderOf(const std::string& path, const std::string& top) {
    const std::string named = path == top ? std::string() : path + ": ";
    const std::wstring wide = longPath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
        return Error(path + " is a file, not a folder");
    }
    if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
    DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        const std::string clean = cleanPath(path);
        const std::string parent = parentPath(clean);
        if (parent != clean) {
            Expected<bool> madeParent = makeFolderOf(parent, top);
            if (!madeParent.ok()) return madeParent.error();
            if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
            code = GetLastError();
        }
    }
    // Someone else may have made it in the meantime.
    if (code == ERROR_ALREADY_EXISTS && isFolder(wide)) return false;
    return Error(named + systemMessage(code));
}

}  // namespace

Expected<bool> makeFolders(const std::string& path) { return makeFolderOf(path, path); }

Expected<std::vector<std::string>> listFolder(const std::string& folder) {
    // joinPath keeps "" and "C:" relative, so "*" and "C:*" list the current folders.
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileExW(longPath(joinPath({folder, "*"})).c_str(), FindExInfoBasic,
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

namespace {

// The folder a listing of `folder` lists, opened by path for looking entries
// up in it, and the path the system knows it by.
struct OpenedFolder {
    UniqueHandle handle;
    std::wstring finalPath;
};

Expected<OpenedFolder> openListedFolder(const std::string& folder, const std::string& shown) {
    // "" and "C:" are current folders, which "." names in full.
    std::string spelled = folder;
    if (spelled.empty() || spelled.back() == ':') spelled += '.';
    // The extended-length form opens a folder of any length.
    Expected<std::wstring> full = extendedFullPath(spelled, "open");
    if (!full.ok()) return failure("open", shown, ERROR_INVALID_NAME);
    OpenedFolder opened;
    opened.handle = openExisting(full.value(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE);
    if (!opened.handle.valid()) return failure("open", shown, GetLastError());
    Expected<std::wstring> reached = finalPath(opened.handle.get(), shown, "open");
    if (!reached.ok()) return reached.error();
    opened.finalPath = std::move(reached).value();
    return opened;
}

// Opens `name` inside the folder open as `folder`, as it is (no link
// followed), with `access` and every share flag.
RelativeEntry openInFolder(HANDLE folder, std::wstring_view name, ACCESS_MASK access) {
    return openRelative({.folder = folder,
                         .name = name,
                         .access = access,
                         .share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         .options = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT});
}

}  // namespace

Expected<OpenedEntry> openFolderEntry(const std::string& folder, const std::string& name) {
    const std::string path = joinPath({folder, name});
    Expected<OpenedFolder> parent = openListedFolder(folder, path);
    if (!parent.ok()) return parent.error();
    const std::wstring wideName = widen(name);
    unsigned long deleteRefused = 0;
    RelativeEntry opened = openInFolder(parent.value().handle.get(), wideName,
                                        DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!opened.ok()) {
        // Held by someone without delete sharing: still say what it is, and
        // let the deletion give the reason it cannot go.
        deleteRefused = opened.errorCode();
        opened = openInFolder(parent.value().handle.get(), wideName, FILE_READ_ATTRIBUTES);
        if (!opened.ok()) return failure("open", path, opened.errorCode());
    }
    UniqueHandle entry = std::move(opened.handle);
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic))
        return failure("stat", path, GetLastError());
    Expected<std::wstring> reached = finalPath(entry.get(), path, "open");
    if (!reached.ok()) return reached.error();
    const bool inPlace = isNamedInFolder(reached.value(), parent.value().finalPath, wideName);
    EntryKind kind = EntryKind::file;
    if (!inPlace || (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        kind = EntryKind::link;
    else if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        kind = EntryKind::folder;
    FILETIME written;
    written.dwLowDateTime = basic.LastWriteTime.LowPart;
    written.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
    return OpenedEntry(std::move(entry), path, kind, fromFiletime(written), deleteRefused);
}

Error deleteOpenedEntry(OpenedEntry& entry) {
    if (entry.kind_ == EntryKind::link) return Error("it is a link");
    if (entry.deleteRefused_ != 0) return Error(systemMessage(entry.deleteRefused_));
    const DWORD code = deleteByHandle(entry.handle_.get());
    entry.handle_.reset();
    if (code != ERROR_SUCCESS) return Error(systemMessage(code));
    return Error();
}

}  // namespace pellowin::win32
