#include "win32/fs.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <utility>

#include "core/winpath.h"
#include "win32/filetime.h"
#include "win32/handle.h"
#include "win32/security.h"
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

// Windows 10 1607 and later; the headers name it only for such targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);

// Opens `name` inside the folder `root` (a handle), so that the name is looked
// up in that very folder whatever happens to paths meanwhile. On failure the
// status, turned into a Windows error code, is returned.
DWORD openRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                   ULONG disposition, ULONG options, void* security, UniqueHandle& opened,
                   NTSTATUS* status = nullptr, ULONG_PTR* information = nullptr) {
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(name.c_str());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, root, security);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS result = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, share, disposition,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status != nullptr) *status = result;
    if (result < 0) return RtlNtStatusToDosError(result);
    if (information != nullptr) *information = io.Information;
    opened.reset(handle);
    return ERROR_SUCCESS;
}

Expected<DWORD> attributesOf(HANDLE handle, const std::string& path, std::string_view operation) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return failure(operation, path, GetLastError());
    return info.FileAttributes;
}

// The names in the folder open as `folder`, read through the handle.
Expected<std::vector<std::wstring>> namesIn(HANDLE folder, const std::string& path) {
    std::vector<std::wstring> names;
    alignas(8) unsigned char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, query, buffer, sizeof buffer)) {
        query = FileIdBothDirectoryInfo;
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(std::move(name));
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) return failure("list", path, code);
    return names;
}

// Deletes the entry open as `entry` (with DELETE access) by its handle: the
// entry itself, a link as a link. The name goes at once where the system can
// do that, read-only or not.
DWORD deleteByHandle(HANDLE entry) {
    FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE |
                                   FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                   FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    if (SetFileInformationByHandle(entry, kFileDispositionInfoEx, &posix, sizeof posix))
        return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    // Older systems and some file systems know only the plain disposition,
    // which refuses read-only entries.
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
        code != ERROR_INVALID_FUNCTION) {
        return code;
    }
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        // Zero times mean "leave as they are".
        basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
        basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
        SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    if (SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain))
        return ERROR_SUCCESS;
    return GetLastError();
}

// The path the system knows the entry open as `handle` by.
Expected<std::wstring> finalPath(HANDLE handle, const std::string& path,
                                 std::string_view operation) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return failure(operation, path, GetLastError());
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

std::wstring joinFinal(const std::wstring& folder, const std::wstring& name) {
    return folder + (!folder.empty() && folder.back() == L'\\' ? L"" : L"\\") + name;
}

// Whether the entry open as `entry` is `name` in the folder known as
// `folderFinal`, not something a link there leads to. Windows opens a link
// itself when asked not to follow it; Wine follows Unix symbolic links all the
// same, and only this shows it.
Error checkLocation(HANDLE entry, const std::wstring& expected, const std::string& path,
                    std::string_view operation) {
    Expected<std::wstring> reached = finalPath(entry, path, operation);
    if (!reached.ok()) return reached.error();
    if (CompareStringOrdinal(reached.value().c_str(), static_cast<int>(reached.value().size()),
                             expected.c_str(), static_cast<int>(expected.size()),
                             TRUE) == CSTR_EQUAL) {
        return Error();
    }
    std::wstring shown = reached.value();
    if (shown.rfind(L"\\\\?\\", 0) == 0) shown.erase(0, 4);
    return Error(std::string(operation) + " " + path + ": it leads to " + narrow(shown) +
                 ", a link this system follows; left as it is");
}

// Removes the entry `name` of the folder open as `parent` (known to the system
// as `parentFinal`), and first everything below it if it is a real folder;
// `path` names it in messages.
Error removeChild(HANDLE parent, const std::wstring& parentFinal, const std::wstring& name,
                  const std::string& path) {
    constexpr ACCESS_MASK kEntryAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    constexpr ULONG kNoFollow = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT;
    UniqueHandle entry;
    NTSTATUS status = 0;
    // A folder is opened for listing and without delete sharing, so no one
    // can rename it (or swap it for a link) while it is emptied.
    DWORD code = openRelative(parent, name, kEntryAccess | FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                              FILE_DIRECTORY_FILE | kNoFollow, nullptr, entry, &status);
    if (status == kStatusNotADirectory) {
        code = openRelative(parent, name, kEntryAccess,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                            FILE_NON_DIRECTORY_FILE | kNoFollow, nullptr, entry, &status);
    }
    if (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound) return Error();
    if (code != ERROR_SUCCESS) return failure("remove", path, code);
    const std::wstring entryFinal = joinFinal(parentFinal, name);
    if (Error located = checkLocation(entry.get(), entryFinal, path, "remove"); located.failed())
        return located;

    Expected<DWORD> attributes = attributesOf(entry.get(), path, "remove");
    if (!attributes.ok()) return attributes.error();
    Error first;
    const bool realFolder = (attributes.value() & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            (attributes.value() & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (realFolder) {
        Expected<std::vector<std::wstring>> children = namesIn(entry.get(), path);
        if (!children.ok()) return children.error();
        for (const std::wstring& child : children.value())
            keepFirst(first, removeChild(entry.get(), entryFinal, child, childPath(path, child)));
    }
    code = deleteByHandle(entry.get());
    if (code != ERROR_SUCCESS) keepFirst(first, failure("remove", path, code));
    return first;
}

// The full form of `path` split into its parent folder and last name; the
// parent keeps a trailing backslash only when it is a root.
struct ParentAndName {
    std::wstring parent;
    std::wstring name;
};

Expected<std::wstring> fullPathWide(const std::string& path, std::string_view operation) {
    const std::wstring wide = widen(path);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return failure(operation, path, GetLastError());
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return failure(operation, path, GetLastError());
    full.resize(length);
    // A root ("C:\") keeps its separator.
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
}

Expected<ParentAndName> splitFullPath(const std::string& path, std::string_view operation) {
    Expected<std::wstring> fullPath = fullPathWide(path, operation);
    if (!fullPath.ok()) return fullPath.error();
    const std::wstring& full = fullPath.value();
    const std::size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut + 1 >= full.size())
        return failure(operation, path, ERROR_INVALID_NAME);
    ParentAndName split{full.substr(0, cut + 1), full.substr(cut + 1)};
    // "C:\" stays a root; "C:\a\" becomes "C:\a".
    if (split.parent.size() > 3 && split.parent.back() == L'\\') split.parent.pop_back();
    return split;
}

// The parent folder, opened by path (links followed: it is the temp folder
// the account is configured with) so that entries can be opened inside it.
DWORD openParent(const std::wstring& parent, UniqueHandle& opened) {
    opened.reset(CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return opened.valid() ? ERROR_SUCCESS : GetLastError();
}

Error writeAll(HANDLE file, const std::string& path, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, std::size_t{1} << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr))
            return failure("write", path, GetLastError());
        if (written < piece) return Error("short write");
        data += written;
        left -= written;
    }
    return Error();
}

}  // namespace

Expected<std::string> fullPath(const std::string& path, std::string_view operation) {
    Expected<std::wstring> full = fullPathWide(path, operation);
    if (!full.ok()) return full.error();
    return narrow(full.value());
}

Expected<std::string> finalPathOf(const std::string& path, std::string_view operation) {
    // FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder.
    UniqueHandle entry(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid()) return failure(operation, path, GetLastError());
    Expected<std::wstring> reached = finalPath(entry.get(), path, operation);
    if (!reached.ok()) return reached.error();
    return narrow(reached.value());
}

namespace {

// The path the system knows `path` by: the final path of its nearest existing
// ancestor (long names, links resolved) followed by the rest as spelled, with
// no "\\?\" and no trailing separator.
Expected<std::wstring> resolvedPath(const std::string& path) {
    Expected<std::wstring> full = fullPathWide(path, "resolve");
    if (!full.ok()) return full.error();
    std::wstring head = full.value();
    std::wstring tail;
    for (;;) {
        UniqueHandle entry(CreateFileW(head.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
        if (entry.valid()) {
            Expected<std::wstring> reached = finalPath(entry.get(), path, "resolve");
            if (!reached.ok()) return reached.error();
            std::wstring resolved = reached.value();
            if (resolved.rfind(L"\\\\?\\", 0) == 0) resolved.erase(0, 4);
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

Expected<bool> isWithinFolder(const std::string& path, const std::string& folder) {
    Expected<std::wstring> inner = resolvedPath(path);
    if (!inner.ok()) return inner.error();
    Expected<std::wstring> outer = resolvedPath(folder);
    if (!outer.ok()) return outer.error();
    const std::wstring& p = inner.value();
    const std::wstring& f = outer.value();
    if (p.size() < f.size()) return false;
    if (p.size() > f.size() && p[f.size()] != L'\\') return false;
    return CompareStringOrdinal(p.c_str(), static_cast<int>(f.size()), f.c_str(),
                                static_cast<int>(f.size()), TRUE) == CSTR_EQUAL;
}

Error removeTree(const std::string& path) {
    Expected<ParentAndName> split = splitFullPath(path, "remove");
    if (!split.ok()) return split.error();
    UniqueHandle parent;
    const DWORD code = openParent(split.value().parent, parent);
    if (code != ERROR_SUCCESS) return isMissing(code) ? Error() : failure("remove", path, code);
    Expected<std::wstring> parentFinal = finalPath(parent.get(), path, "remove");
    if (!parentFinal.ok()) return parentFinal.error();
    return removeChild(parent.get(), parentFinal.value(), split.value().name, path);
}

namespace {

constexpr ACCESS_MASK kHeldFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

// Opens (FILE_OPEN_IF) or creates (FILE_CREATE) the folder `path` through its
// parent's handle, with the private access list for a new one, never through
// a link; `access` adds to what every held folder may do.
Expected<OpenedFolder> openPrivateFolder(const std::string& path, ULONG disposition,
                                         bool keepParent) {
    Expected<ParentAndName> split = splitFullPath(path, "open");
    if (!split.ok()) return split.error();
    Expected<PrivateSecurity> security = PrivateSecurity::forFolder();
    if (!security.ok()) return Error("open " + path + ": " + security.error().message());
    UniqueHandle parent;
    DWORD code = openParent(split.value().parent, parent);
    if (code != ERROR_SUCCESS) return failure("open", path, code);
    Expected<std::wstring> parentFinal = finalPath(parent.get(), path, "open");
    if (!parentFinal.ok()) return parentFinal.error();
    // Created or opened in one step: the handle is of the folder found or
    // made, and its share mode keeps it from being renamed or deleted.
    UniqueHandle folder;
    NTSTATUS status = 0;
    ULONG_PTR information = 0;
    code = openRelative(parent.get(), split.value().name, kHeldFolderAccess,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                        FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                        security.value().descriptor(), folder, &status, &information);
    if (status == kStatusNotADirectory) return Error("open " + path + ": it is not a folder");
    if (code != ERROR_SUCCESS) return failure("open", path, code);
    Expected<DWORD> attributes = attributesOf(folder.get(), path, "open");
    if (!attributes.ok()) return attributes.error();
    if ((attributes.value() & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Error("open " + path + ": it is a link, not a folder");
    const std::wstring folderFinal = joinFinal(parentFinal.value(), split.value().name);
    if (Error located = checkLocation(folder.get(), folderFinal, path, "open"); located.failed())
        return located;
    const bool created = information == FILE_CREATED;
    if (keepParent) {
        return OpenedFolder{
            HeldFolder(std::move(folder), path, narrow(folderFinal), std::move(parent)), created};
    }
    return OpenedFolder{HeldFolder(std::move(folder), path, narrow(folderFinal)), created};
}

}  // namespace

Expected<OpenedFolder> openOrCreatePrivateFolder(const std::string& path) {
    return openPrivateFolder(path, FILE_OPEN_IF, false);
}

Expected<HeldFolder> createPrivateFolder(const std::string& path) {
    Expected<OpenedFolder> made = openPrivateFolder(path, FILE_CREATE, true);
    if (!made.ok()) return made.error();
    return std::move(made).value().folder;
}

Error emptyHeldFolder(const HeldFolder& folder, const std::string& kept) {
    Expected<std::vector<std::wstring>> names = namesIn(folder.handle(), folder.path());
    if (!names.ok()) return names.error();
    const std::wstring keptName = widen(kept);
    const std::wstring folderFinal = widen(folder.finalPath());
    Error first;
    for (const std::wstring& name : names.value()) {
        if (!kept.empty() &&
            CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), keptName.c_str(),
                                 static_cast<int>(keptName.size()), TRUE) == CSTR_EQUAL) {
            continue;
        }
        keepFirst(first,
                  removeChild(folder.handle(), folderFinal, name, childPath(folder.path(), name)));
    }
    return first;
}

Error removeHeldFolder(HeldFolder& folder) {
    if (folder.parentHandle() == nullptr) return Error("remove " + folder.path() + ": not held");
    // Let go first: the removal opens it for deletion, which this handle's
    // sharing refuses. The removal checks that the name still leads to it and
    // follows no link.
    const std::string path = folder.path();
    const std::string finalPath = folder.finalPath();
    folder.close();
    const std::size_t cut = finalPath.find_last_of('\\');
    const std::wstring parentFinal = widen(finalPath.substr(0, cut));
    const std::wstring name = widen(finalPath.substr(cut + 1));
    Error removed = removeChild(folder.parentHandle(), parentFinal, name, path);
    folder = HeldFolder();
    return removed;
}

Expected<UniqueHandle> writeHeldFile(const HeldFolder& folder, const std::string& name,
                                     std::string_view bytes, FileTime accessTime,
                                     FileTime modifyTime) {
    const std::wstring wideName = widen(name);
    const std::string path = childPath(folder.path(), wideName);
    {
        UniqueHandle file;
        // New, and shared with no one while it is written; its security is
        // what the folder passes on.
        DWORD code = openRelative(folder.handle(), wideName, GENERIC_WRITE, 0, FILE_CREATE,
                                  FILE_NON_DIRECTORY_FILE, nullptr, file);
        if (code != ERROR_SUCCESS) return failure("open", path, code);
        Error written = writeAll(file.get(), path, bytes);
        if (written.failed()) return written;
        if (!file.close()) return failure("close", path, GetLastError());
    }
    // Reading only, so that the loader may map it; sharing reading only, so
    // that no one can write, rename or delete it while this handle lives.
    UniqueHandle sealed;
    DWORD code = openRelative(folder.handle(), wideName, GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr, sealed);
    if (code != ERROR_SUCCESS) return failure("open", path, code);
    if (Error located = checkLocation(sealed.get(), joinFinal(widen(folder.finalPath()), wideName),
                                      path, "verify");
        located.failed()) {
        return located;
    }
    Expected<DWORD> attributes = attributesOf(sealed.get(), path, "verify");
    if (!attributes.ok()) return attributes.error();
    if ((attributes.value() & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Error("verify " + path + ": it is a link, not the file written");
    // What the handle sees is what will run: compare it all, as it is read.
    char buffer[64 * 1024];
    std::size_t compared = 0;
    bool same = true;
    for (DWORD got = 0; same; compared += got) {
        if (!ReadFile(sealed.get(), buffer, sizeof buffer, &got, nullptr))
            return failure("verify", path, GetLastError());
        if (got == 0) break;
        same = got <= bytes.size() - compared &&
               std::string_view(buffer, got) == bytes.substr(compared, got);
    }
    if (!same || compared != bytes.size())
        return Error("verify " + path + ": its content is not the content written");
    // Times last: reading may move the access time.
    const FILETIME access = toFiletime(accessTime);
    const FILETIME modify = toFiletime(modifyTime);
    if (!SetFileTime(sealed.get(), nullptr, &access, &modify))
        return failure("chtimes", path, GetLastError());
    return sealed;
}

Expected<UniqueHandle> openHeldLockFile(const HeldFolder& folder, const std::string& name) {
    const std::wstring wideName = widen(name);
    const std::string path = childPath(folder.path(), wideName);
    UniqueHandle file;
    NTSTATUS status = 0;
    // Shared for reading and writing, so that other runs can open it to wait;
    // not for deleting, so that no one can swap it while it is held.
    DWORD code = openRelative(
        folder.handle(), wideName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr, file, &status);
    if (status == kStatusFileIsADirectory) return Error("open " + path + ": it is a folder");
    if (code != ERROR_SUCCESS) return failure("open", path, code);
    Expected<DWORD> attributes = attributesOf(file.get(), path, "open");
    if (!attributes.ok()) return attributes.error();
    if ((attributes.value() & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Error("open " + path + ": it is a link, not a file");
    if (Error located =
            checkLocation(file.get(), joinFinal(widen(folder.finalPath()), wideName), path, "open");
        located.failed()) {
        return located;
    }
    return file;
}

Expected<std::vector<std::string>> listHeldFolder(const HeldFolder& folder) {
    Expected<std::vector<std::wstring>> names = namesIn(folder.handle(), folder.path());
    if (!names.ok()) return names.error();
    std::vector<std::string> narrowed;
    for (const std::wstring& name : names.value()) narrowed.push_back(narrow(name));
    return narrowed;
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
    Error result = writeAll(file.get(), path, bytes);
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

Error deleteEntry(const std::string& path) {
    std::wstring widePath = widen(path);
    DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Error(lastErrorMessage());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (RemoveDirectoryW(widePath.c_str())) return Error();
        return Error(lastErrorMessage());
    }
    if (DeleteFileW(widePath.c_str())) return Error();
    const DWORD code = GetLastError();
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return Error(systemMessage(code));
    if (!SetFileAttributesW(widePath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return Error(systemMessage(code));
    if (DeleteFileW(widePath.c_str())) return Error();
    const DWORD retried = GetLastError();
    // It stays; leave it as it was found.
    SetFileAttributesW(widePath.c_str(), attributes);
    return Error(systemMessage(retried));
}

void deleteFileQuietly(const std::string& path) { DeleteFileW(widen(path).c_str()); }

}  // namespace pellowin::win32
