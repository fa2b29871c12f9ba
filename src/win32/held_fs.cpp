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

// Entries are opened as they are: a link itself, never what it leads to.
constexpr ULONG kNoFollow = FILE_OPEN_REPARSE_POINT;

void keepFirst(Error& first, Error next) {
    if (first.ok() && next.failed()) first = std::move(next);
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
    if (equalIgnoringCase(reached.value(), expected)) return Error();
    return Error(std::string(operation) + " " + path + ": it leads to " +
                 withoutExtendedPrefix(narrow(reached.value())) +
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

constexpr ACCESS_MASK kHeldFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

// Opens (FILE_OPEN_IF) or creates (FILE_CREATE) the folder `path` through its
// parent's handle, with the private access list for a new one, never through
// a link; `keepParent` keeps the parent's handle in the held folder.
Expected<HeldFolder> openPrivateFolder(const std::string& path, ULONG disposition,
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
    UniqueHandle kept = keepParent ? std::move(parent.value().handle) : UniqueHandle();
    return HeldFolder(std::move(folder.handle), path, narrow(folderFinal), std::move(kept));
}

}  // namespace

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

Expected<HeldFolder> openOrCreatePrivateFolder(const std::string& path) {
    return openPrivateFolder(path, FILE_OPEN_IF, false);
}

Expected<HeldFolder> createPrivateFolder(const std::string& path) {
    return openPrivateFolder(path, FILE_CREATE, true);
}

Expected<HeldFolder> openHeldFolder(const std::string& path) {
    return openPrivateFolder(path, FILE_OPEN, true);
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
        if (!kept.empty() && equalIgnoringCase(name, keptName)) continue;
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
    // Two runs that find no lock file may both create it: the one that comes
    // second opens the one the first made. A few rounds, in case it goes again.
    for (int round = 0; round < 8 && file.status == kStatusObjectNameNotFound; ++round) {
        request.disposition = FILE_CREATE;
        file = openRelative(request);
        if (file.status != kStatusObjectNameCollision) break;
        request.disposition = FILE_OPEN;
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

}  // namespace pellowin::win32
