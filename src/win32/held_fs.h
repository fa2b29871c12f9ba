// File operations relative to a folder held open by handle: the tool folder
// (opened or created, emptied, written, its lock file, its listing, removed).
//
// Why through handles: other accounts may create, rename and link entries
// wherever they can write (TEMP, the tool folder's parent) at any moment,
// racing every step of a run. Working through handles is what keeps any such
// account from making this code touch, delete or run anything outside the
// folder it holds:
// - every entry is opened relative to its folder's handle (NtCreateFile with
//   a root handle), so a path renamed or replaced meanwhile changes nothing;
// - a folder is held without delete sharing while it is worked in, so no one
//   can rename or delete it, or swap a link in for it;
// - no link is followed (FILE_OPEN_REPARSE_POINT): a link is removed as a
//   link, and is refused where a file or folder is expected;
// - deletion, the check of what was written and (for the backup job's partial
//   file, held_file.h) the rename go through the entry's own handle, never
//   through its name again;
// - the path the system reports for each handle must be its folder's plus its
//   name: Windows opens a link itself when asked not to follow it, but Wine
//   follows Unix symbolic links all the same, and only this check shows it.
// Paths are UTF-8; failures read "<operation> <path>: <why>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/filetime.h"
#include "win32/handle.h"

namespace pellowin::win32 {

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
    // The folder's handle (a Windows HANDLE), owned by this object and valid
    // while it holds the folder: for reading its owner and access list.
    void* handle() const { return handle_.get(); }
    const std::string& path() const { return path_; }
    // The path the system knows it by (GetFinalPathNameByHandleW).
    const std::string& finalPath() const { return finalPath_; }

private:
    friend Error removeHeldFolder(HeldFolder& folder);
    UniqueHandle handle_;
    std::string path_;
    std::string finalPath_;
    UniqueHandle parent_;
};

// Opens the folder `path`, or creates it if nothing is there, in one step
// through its parent's handle (the parent must exist). A new folder is owned
// by this account with a protected access list that grants full access only
// to it, SYSTEM and Administrators (PrivateSecurity); an existing one keeps
// its own, which the caller reads through the handle. A file, a link (Windows
// reports it as one; Wine follows Unix links, which the final path shows) or
// anything else that is not a plain folder is refused ("open <path>: ...").
Expected<HeldFolder> openOrCreatePrivateFolder(const std::string& path);

// Creates the folder `path` as openOrCreatePrivateFolder does, failing if
// anything has that name ("open <path>: ..."); it keeps its parent's handle,
// so that removeHeldFolder can remove it.
Expected<HeldFolder> createPrivateFolder(const std::string& path);

// Opens the existing folder `path` as openOrCreatePrivateFolder does (never
// through a link, a plain folder only), creating nothing; it keeps its
// parent's handle, so that removeHeldFolder can remove it.
Expected<HeldFolder> openHeldFolder(const std::string& path);

// The held folder opened again through its own handle (no name looked up),
// for reading and setting its access list (READ_CONTROL and WRITE_DAC),
// checked to be the same folder ("open <path>: ...").
Expected<UniqueHandle> openHeldFolderSecurity(const HeldFolder& folder);

// Removes the entry `name` of the held folder as emptyHeldFolder removes
// each (no link followed; a folder with everything below it). An entry that
// is not there is success.
Error removeHeldEntry(const HeldFolder& folder, const std::string& name);

// Creates the folder `name` inside the held `parent` (failing if anything
// has that name), with the security `parent` passes on, through the parent's
// handle and never through a link, and holds it as openOrCreatePrivateFolder
// does ("open <path>: ...").
Expected<HeldFolder> createHeldSubfolder(const HeldFolder& parent, const std::string& name);

// Removes everything inside the held folder, read-only entries included,
// except the entry named `kept` (compared without regard to case; "" keeps
// nothing). Every entry is opened through its folder's handle without
// following links and deleted through its own handle, so a link or junction,
// even one that appears while this runs, is removed as a link and nothing
// outside the folder is touched; a folder being emptied is held so that no one
// can rename it meanwhile. Goes on past failures and returns the first
// ("remove <path>: ...").
Error emptyHeldFolder(const HeldFolder& folder, const std::string& kept);

// Empties a folder made by createPrivateFolder or opened by openHeldFolder
// and deletes it through its handle; the object is let go either way.
Error removeHeldFolder(HeldFolder& folder);

// Creates `name` in `folder` as a new file (failing if anything has that
// name), writes `bytes`, and closes it; then opens it again for reading only,
// denying others writing, renaming and deleting (which also fails while anyone
// still has it open for writing), checks through that handle that it holds
// exactly `bytes`, and sets its access and modification times. The returned
// handle keeps the file as checked for as long as it is held. Fails with
// "open", "write", "close", "verify" or "chtimes" and the file's path.
Expected<UniqueHandle> writeHeldFile(const HeldFolder& folder, const std::string& name,
                                     std::string_view bytes, FileTime accessTime,
                                     FileTime modifyTime);

// Opens `name` in the held folder for reading and writing, creating it empty
// as a new file if it is not there, sharing reading and writing but not
// deletion; a folder, a link or an entry elsewhere is refused, and the target
// of a dangling link is never made ("open <path>: ...").
Expected<UniqueHandle> openHeldLockFile(const HeldFolder& folder, const std::string& name);

// The names of the entries of a held folder, listed through its handle.
Expected<std::vector<std::string>> listHeldFolder(const HeldFolder& folder);

}  // namespace pellowin::win32
