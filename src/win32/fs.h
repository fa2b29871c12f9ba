// File-system operations of the installation, the backup job and the retention
// stage. Paths are UTF-8; failures read "<operation> <path>: <system message>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/filetime.h"
#include "win32/handle.h"

namespace pellowin::win32 {

// The full form of `path` (GetFullPathNameW), trailing separators dropped
// unless it is a root. Fails with "<operation> <path>: ...".
Expected<std::string> fullPath(const std::string& path, std::string_view operation);

// The path the system knows the existing file or folder `path` by (long names,
// links resolved: GetFinalPathNameByHandleW, in its "\\?\" form). Fails with
// "<operation> <path>: ...".
Expected<std::string> finalPathOf(const std::string& path, std::string_view operation);

// Whether `path` is `folder` or lies inside it, both resolved through their
// nearest existing ancestor as the system names it (case, short names, links,
// "." and "..", trailing separators). Fails with "resolve <path>: ...".
Expected<bool> isWithinFolder(const std::string& path, const std::string& folder);

// Removes `path`: a folder with everything below it, read-only entries
// included, or a plain file. A path that does not exist is success. Every
// entry is opened without following links and deleted through its handle, so
// a link or junction, even one that appears while this runs, is removed as a
// link and nothing outside `path` is touched; a folder being emptied is held
// so that no one can rename it meanwhile. Goes on past failures and returns
// the first ("remove <path>: ...").
Error removeTree(const std::string& path);

// A folder held open so that no one can rename or delete it while the object
// lives (others may still read it and work inside it).
class HeldFolder {
public:
    HeldFolder() = default;
    HeldFolder(UniqueHandle handle, std::string path, std::string finalPath)
        : handle_(std::move(handle)), path_(std::move(path)), finalPath_(std::move(finalPath)) {}
    // Also holding its parent, through which removeHeldFolder removes it.
    HeldFolder(UniqueHandle handle, std::string path, std::string finalPath, UniqueHandle parent)
        : handle_(std::move(handle)),
          path_(std::move(path)),
          finalPath_(std::move(finalPath)),
          parent_(std::move(parent)) {}
    void* handle() const { return handle_.get(); }
    const std::string& path() const { return path_; }
    // The path the system knows it by (GetFinalPathNameByHandleW).
    const std::string& finalPath() const { return finalPath_; }
    void* parentHandle() const { return parent_.get(); }
    void close() { handle_.reset(); }

private:
    UniqueHandle handle_;
    std::string path_;
    std::string finalPath_;
    UniqueHandle parent_;
};

// What openOrCreatePrivateFolder found: the folder, held, and whether this
// call made it.
struct OpenedFolder {
    HeldFolder folder;
    bool created = false;
};

// Opens the folder `path`, or creates it if nothing is there, in one step
// through its parent's handle (the parent must exist). A new folder is owned
// by this account with a protected access list that grants full access only
// to it, SYSTEM and Administrators (PrivateSecurity); an existing one keeps
// its own, which the caller reads through the handle. A file, a link (Windows
// reports it as one; Wine follows Unix links, which the final path shows) or
// anything else that is not a plain folder is refused ("open <path>: ...").
Expected<OpenedFolder> openOrCreatePrivateFolder(const std::string& path);

// Creates the folder `path` as openOrCreatePrivateFolder does, failing if
// anything has that name ("open <path>: ..."); it keeps its parent's handle,
// so that removeHeldFolder can remove it.
Expected<HeldFolder> createPrivateFolder(const std::string& path);

// Removes everything inside the held folder, as removeTree does (no link
// followed, nothing outside touched), except the entry named `kept` (compared
// without regard to case; "" keeps nothing). Goes on past failures and returns
// the first ("remove <path>: ...").
Error emptyHeldFolder(const HeldFolder& folder, const std::string& kept);

// Empties a folder made by createPrivateFolder and deletes it through its
// handle; the object is let go either way.
Error removeHeldFolder(HeldFolder& folder);

// Creates `name` in `folder` as a new file (failing if anything has that
// name), writes `bytes`, and closes it; then opens it again for reading only,
// denying others writing, renaming and deleting (which also fails while anyone
// still has it open for writing), checks through that handle that it holds
// exactly `bytes`, and sets its access and modification times. The returned handle keeps the file
// as checked for as long as it is held. Fails with "open", "write", "close", "verify" or "chtimes"
// and the file's path.
Expected<UniqueHandle> writeHeldFile(const HeldFolder& folder, const std::string& name,
                                     std::string_view bytes, FileTime accessTime,
                                     FileTime modifyTime);

// Opens `name` in the held folder for reading and writing, creating it empty
// if it is not there, sharing reading and writing but not deletion; a folder,
// a link or an entry elsewhere is refused ("open <path>: ...").
Expected<UniqueHandle> openHeldLockFile(const HeldFolder& folder, const std::string& name);

// The names of the entries of a held folder, listed through its handle.
Expected<std::vector<std::string>> listHeldFolder(const HeldFolder& folder);

// Creates the folder `path` and any missing parents; an existing folder is
// success. The folder gets the security it inherits. Fails with
// "mkdir <path>: ...", where the path can be a parent that could not be made.
Error makeDirs(const std::string& path);

// Creates `path`, or cuts it to zero length, as an ordinary file and writes
// `bytes` to it. Fails with "open <path>: ...", "write <path>: ...", "short write",
// or, when the writing succeeded, "close <path>: ...".
Error writeFile(const std::string& path, std::string_view bytes);

// Sets the last-access and last-modification times of `path`; the creation
// time stays. Fails with "chtimes <path>: ...".
Error setFileTimes(const std::string& path, FileTime accessTime, FileTime modifyTime);

// The names of the entries directly inside `folder` ("." and ".." left out),
// in the order the system lists them. `folder` is taken literally: "" is the
// current folder and "C:" the current folder of drive C.
Expected<std::vector<std::string>> listFolder(const std::string& folder);

// The last-write time of a file or folder. The entry is opened for reading
// only to query it, and closed at once.
Expected<FileTime> lastWriteTime(const std::string& path);

// Deletes a file, clearing its read-only attribute and retrying when that is
// what stops it, or removes a folder if it is empty. When it stays, fails with
// the system's message alone (the caller names the path in its own line).
Error deleteEntry(const std::string& path);

// Deletes a file; failures are ignored.
void deleteFileQuietly(const std::string& path);

}  // namespace pellowin::win32
