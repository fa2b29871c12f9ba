#include "win32/held_fs.h"

#include <windows.h>
#include <winternl.h>

#include <utility>

#include "core/winpath.h"
#include "win32/filetime.h"
#include "win32/fs_internal.h"
#include "win32/security.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

// Windows 10 1607 and later; the headers name it only for such targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);

// Entries are opened as they are: a link itself, never what it leads to.
constexpr ULONG kNoFollow = FILE_OPEN_REPARSE_POINT;

void keepFirst(Error& first, Error next) {
    if (first.ok() && next.failed()) first = std::move(next);
}

// `name` inside `folder`: the one join of this file, for the paths shown in
// messages (UTF-8) and for the final paths handles are checked against (as
// the system gives them). Names stay in UTF-16 until they are shown, so that
// a name that is not valid UTF-16 can still be opened and removed.
template <typename Char>
std::basic_string<Char> childPath(const std::basic_string<Char>& folder,
                                  std::basic_string_view<Char> name) {
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    std::basic_string<Char> joined = folder;
    if (!separated) joined += Char('\\');
    joined += name;
    return joined;
}

std::string childPath(const std::string& folder, std::wstring_view name) {
    return childPath<char>(folder, narrow(name));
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
            std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.emplace_back(name);
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) return failure("list", path, code);
    return names;
}

// Whether the entry open as `entry` is at `expected` (its folder's final path
// and its name), not something a link there leads to: the check that catches
// Wine following a Unix link it was asked not to follow.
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

// Fails unless the entry open as `entry` is no link (`what` names what was
// wanted instead: "a folder", "a file") and is at `expected`.
Error checkPlainEntry(HANDLE entry, const std::wstring& expected, const std::string& path,
                      std::string_view operation, std::string_view what) {
    Expected<DWORD> attributes = attributesOf(entry, path, operation);
    if (!attributes.ok()) return attributes.error();
    if ((attributes.value() & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Error(std::string(operation) + " " + path + ": it is a link, not " +
                     std::string(what));
    return checkLocation(entry, expected, path, operation);
}

// Removes the entry `name` of the folder open as `parent` (known to the system
// as `parentFinal`), and first everything below it if it is a real folder;
// `path` names it in messages.
Error removeChild(HANDLE parent, const std::wstring& parentFinal, std::wstring_view name,
                  const std::string& path) {
    constexpr ACCESS_MASK kEntryAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    constexpr ULONG kEntryOptions = kNoFollow | FILE_OPEN_FOR_BACKUP_INTENT;
    // A folder is opened for listing and without delete sharing, so no one
    // can rename it (or swap it for a link) while it is emptied.
    RelativeEntry entry = openRelative({.folder = parent,
                                        .name = name,
                                        .access = kEntryAccess | FILE_LIST_DIRECTORY,
                                        .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        .options = FILE_DIRECTORY_FILE | kEntryOptions});
    if (entry.status == kStatusNotADirectory) {
        entry = openRelative({.folder = parent,
                              .name = name,
                              .access = kEntryAccess,
                              .share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              .options = FILE_NON_DIRECTORY_FILE | kEntryOptions});
    }
    if (entry.status == kStatusObjectNameNotFound || entry.status == kStatusObjectPathNotFound)
        return Error();
    if (!entry.ok()) return failure("remove", path, entry.errorCode());
    const HANDLE opened = entry.handle.get();
    const std::wstring entryFinal = childPath(parentFinal, name);
    if (Error located = checkLocation(opened, entryFinal, path, "remove"); located.failed())
        return located;

    // A link is deleted as it is; only a real folder is emptied first.
    Expected<DWORD> attributes = attributesOf(opened, path, "remove");
    if (!attributes.ok()) return attributes.error();
    Error first;
    const bool realFolder = (attributes.value() & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            (attributes.value() & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (realFolder) {
        Expected<std::vector<std::wstring>> children = namesIn(opened, path);
        if (!children.ok()) return children.error();
        for (const std::wstring& child : children.value())
            keepFirst(first, removeChild(opened, entryFinal, child, childPath(path, child)));
    }
    const DWORD code = deleteByHandle(opened);
    if (code != ERROR_SUCCESS) keepFirst(first, failure("remove", path, code));
    return first;
}

// The parent folder of the full form of `path`, opened by path (links
// followed: it is the temp folder the account is configured with, or the
// caller's choice), the path the system knows it by, and the last name of
// `path`. `openCode` is the system's code when the parent could not be
// opened (ERROR_SUCCESS when it was).
struct OpenParent {
    UniqueHandle handle;
    DWORD openCode = ERROR_SUCCESS;
    std::wstring finalPath;
    std::wstring name;
};

// Fails when `path` has no parent or the parent's final path cannot be read.
Expected<OpenParent> openParentOf(const std::string& path, std::string_view operation) {
    Expected<std::wstring> fullPath = fullPathWide(path, operation);
    if (!fullPath.ok()) return fullPath.error();
    std::wstring& full = fullPath.value();
    const std::size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut + 1 >= full.size())
        return failure(operation, path, ERROR_INVALID_NAME);
    OpenParent parent;
    parent.name = full.substr(cut + 1);
    // "C:\" stays a root; "C:\a\" becomes "C:\a".
    full.resize(cut > 2 ? cut : cut + 1);
    parent.handle = openExisting(full, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE);
    if (!parent.handle.valid()) {
        parent.openCode = GetLastError();
        return parent;
    }
    Expected<std::wstring> parentFinal = finalPath(parent.handle.get(), path, operation);
    if (!parentFinal.ok()) return parentFinal.error();
    parent.finalPath = std::move(parentFinal).value();
    return parent;
}

constexpr ACCESS_MASK kHeldFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

// Opens (FILE_OPEN_IF) or creates (FILE_CREATE) the folder `path` through its
// parent's handle, with the private access list for a new one, never through
// a link; `keepParent` keeps the parent's handle in the held folder.
Expected<OpenedFolder> openPrivateFolder(const std::string& path, ULONG disposition,
                                         bool keepParent) {
    Expected<PrivateSecurity> security = PrivateSecurity::forFolder();
    if (!security.ok()) return Error("open " + path + ": " + security.error().message());
    Expected<OpenParent> parent = openParentOf(path, "open");
    if (!parent.ok()) return parent.error();
    if (parent.value().openCode != ERROR_SUCCESS)
        return failure("open", path, parent.value().openCode);
    // Created or opened in one step: the handle is of the folder found or
    // made, and its share mode keeps it from being renamed or deleted.
    RelativeEntry folder = openRelative({.folder = parent.value().handle.get(),
                                         .name = parent.value().name,
                                         .access = kHeldFolderAccess,
                                         .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         .disposition = disposition,
                                         .options = FILE_DIRECTORY_FILE | kNoFollow,
                                         .security = security.value().descriptor()});
    if (folder.status == kStatusNotADirectory)
        return Error("open " + path + ": it is not a folder");
    if (!folder.ok()) return failure("open", path, folder.errorCode());
    const std::wstring folderFinal =
        childPath<wchar_t>(parent.value().finalPath, parent.value().name);
    if (Error plain = checkPlainEntry(folder.handle.get(), folderFinal, path, "open", "a folder");
        plain.failed()) {
        return plain;
    }
    const bool created = folder.information == FILE_CREATED;
    UniqueHandle kept = keepParent ? std::move(parent.value().handle) : UniqueHandle();
    return OpenedFolder{
        HeldFolder(std::move(folder.handle), path, narrow(folderFinal), std::move(kept)), created};
}

}  // namespace

RelativeEntry openRelative(const RelativeOpen& request) {
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(request.name.data());
    objectName.Length = static_cast<USHORT>(request.name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, request.folder,
                               request.security);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    RelativeEntry entry;
    entry.status = NtCreateFile(&handle, request.access | SYNCHRONIZE, &attributes, &io, nullptr,
                                FILE_ATTRIBUTE_NORMAL, request.share, request.disposition,
                                request.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (entry.ok()) {
        entry.handle.reset(handle);
        entry.information = io.Information;
    }
    return entry;
}

DWORD deleteByHandle(HANDLE entry) {
    // The name goes at once where the system can do that, read-only or not.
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

Expected<HeldFolder> createHeldSubfolder(const HeldFolder& parent, const std::string& name) {
    const std::wstring wideName = widen(name);
    const std::string path = childPath<char>(parent.path(), name);
    RelativeEntry folder = openRelative({.folder = parent.handle(),
                                         .name = wideName,
                                         .access = kHeldFolderAccess,
                                         .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         .disposition = FILE_CREATE,
                                         .options = FILE_DIRECTORY_FILE | kNoFollow});
    if (!folder.ok()) return failure("open", path, folder.errorCode());
    const std::wstring folderFinal = childPath<wchar_t>(widen(parent.finalPath()), wideName);
    if (Error plain = checkPlainEntry(folder.handle.get(), folderFinal, path, "open", "a folder");
        plain.failed()) {
        return plain;
    }
    return HeldFolder(std::move(folder.handle), path, narrow(folderFinal));
}

Expected<OpenedFolder> openOrCreatePrivateFolder(const std::string& path) {
    return openPrivateFolder(path, FILE_OPEN_IF, false);
}

Expected<HeldFolder> createPrivateFolder(const std::string& path) {
    Expected<OpenedFolder> made = openPrivateFolder(path, FILE_CREATE, true);
    if (!made.ok()) return made.error();
    return std::move(made).value().folder;
}

Expected<HeldFolder> openHeldFolder(const std::string& path) {
    Expected<OpenedFolder> opened = openPrivateFolder(path, FILE_OPEN, true);
    if (!opened.ok()) return opened.error();
    return std::move(opened).value().folder;
}

Expected<UniqueHandle> openHeldFolderSecurity(const HeldFolder& folder) {
    // No name: the object the held handle is open on, whatever its path
    // leads to meanwhile.
    RelativeEntry again = openRelative({.folder = folder.handle(),
                                        .name = std::wstring_view(),
                                        .access = READ_CONTROL | WRITE_DAC,
                                        .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        .options = FILE_DIRECTORY_FILE | kNoFollow});
    if (!again.ok()) return failure("open", folder.path(), again.errorCode());
    if (Error located =
            checkLocation(again.handle.get(), widen(folder.finalPath()), folder.path(), "open");
        located.failed()) {
        return located;
    }
    return std::move(again.handle);
}

Error removeHeldEntry(const HeldFolder& folder, const std::string& name) {
    return removeChild(folder.handle(), widen(folder.finalPath()), widen(name),
                       childPath<char>(folder.path(), name));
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
    if (!folder.parent_.valid()) return Error("remove " + folder.path() + ": not held");
    // Let go first: the removal opens it for deletion, which this handle's
    // sharing refuses. The removal checks that the name still leads to it and
    // follows no link.
    folder.handle_.reset();
    const std::string& finalPath = folder.finalPath();
    const std::string_view name = fileNamePart(finalPath);
    const std::wstring parentFinal =
        widen(std::string_view(finalPath).substr(0, finalPath.size() - name.size() - 1));
    Error removed = removeChild(folder.parent_.get(), parentFinal, widen(name), folder.path());
    folder = HeldFolder();
    return removed;
}

Expected<UniqueHandle> writeHeldFile(const HeldFolder& folder, const std::string& name,
                                     std::string_view bytes, FileTime accessTime,
                                     FileTime modifyTime) {
    const std::wstring wideName = widen(name);
    const std::string path = childPath<char>(folder.path(), name);
    {
        // New, and shared with no one while it is written; its security is
        // what the folder passes on.
        RelativeEntry file = openRelative({.folder = folder.handle(),
                                           .name = wideName,
                                           .access = GENERIC_WRITE,
                                           .disposition = FILE_CREATE,
                                           .options = FILE_NON_DIRECTORY_FILE});
        if (!file.ok()) return failure("open", path, file.errorCode());
        Error written = writeAll(file.handle.get(), path, bytes);
        if (written.failed()) return written;
        if (!file.handle.close()) return failure("close", path, GetLastError());
    }
    // Reading only, so that the loader may map it; sharing reading only, so
    // that no one can write, rename or delete it while this handle lives.
    RelativeEntry sealed = openRelative({.folder = folder.handle(),
                                         .name = wideName,
                                         .access = GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                                         .share = FILE_SHARE_READ,
                                         .options = FILE_NON_DIRECTORY_FILE | kNoFollow});
    if (!sealed.ok()) return failure("open", path, sealed.errorCode());
    const HANDLE file = sealed.handle.get();
    if (Error plain = checkPlainEntry(file, childPath<wchar_t>(widen(folder.finalPath()), wideName),
                                      path, "verify", "the file written");
        plain.failed()) {
        return plain;
    }
    // What the handle sees is what will run: compare it all, as it is read.
    char buffer[64 * 1024];
    std::size_t compared = 0;
    bool same = true;
    for (DWORD got = 0; same; compared += got) {
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr))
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
    if (!SetFileTime(file, nullptr, &access, &modify))
        return failure("chtimes", path, GetLastError());
    return std::move(sealed.handle);
}

Expected<UniqueHandle> openHeldLockFile(const HeldFolder& folder, const std::string& name) {
    const std::wstring wideName = widen(name);
    const std::string path = childPath<char>(folder.path(), name);
    // Shared for reading and writing, so that other runs can open it to wait;
    // not for deleting, so that no one can swap it while it is held. Opened
    // if it is there, else created as a new file: a create that may open
    // would make the target of a dangling link on a system that follows it.
    RelativeOpen request{.folder = folder.handle(),
                         .name = wideName,
                         .access = GENERIC_READ | GENERIC_WRITE,
                         .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                         .options = FILE_NON_DIRECTORY_FILE | kNoFollow};
    RelativeEntry file = openRelative(request);
    if (file.status == kStatusObjectNameNotFound) {
        request.disposition = FILE_CREATE;
        file = openRelative(request);
    }
    if (file.status == kStatusFileIsADirectory) return Error("open " + path + ": it is a folder");
    if (!file.ok()) return failure("open", path, file.errorCode());
    if (Error plain = checkPlainEntry(file.handle.get(),
                                      childPath<wchar_t>(widen(folder.finalPath()), wideName), path,
                                      "open", "a file");
        plain.failed()) {
        return plain;
    }
    return std::move(file.handle);
}

Expected<std::vector<std::string>> listHeldFolder(const HeldFolder& folder) {
    Expected<std::vector<std::wstring>> names = namesIn(folder.handle(), folder.path());
    if (!names.ok()) return names.error();
    std::vector<std::string> narrowed;
    for (const std::wstring& name : names.value()) narrowed.push_back(narrow(name));
    return narrowed;
}

Error removeTree(const std::string& path) {
    Expected<OpenParent> parent = openParentOf(path, "remove");
    if (!parent.ok()) return parent.error();
    const DWORD code = parent.value().openCode;
    // No parent, so nothing to remove.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error();
    if (code != ERROR_SUCCESS) return failure("remove", path, code);
    return removeChild(parent.value().handle.get(), parent.value().finalPath, parent.value().name,
                       path);
}

}  // namespace pellowin::win32
