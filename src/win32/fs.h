// File operations by path, for the stages' folders: the backup folder (listing,
// and its entries for retention's deletions, opened as they are, see
// openFolderEntry), the run log and the tool folder's parent. Paths are UTF-8
// and are looked up anew at each call, so these are for folders whose contents
// no other account is expected to swap; the tool folder and the trees this run
// removes go through held_fs.h instead. Failures read
// "<operation> <path>: <system message>".
#pragma once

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

// Whether `path` is `folder` or lies inside it, both resolved through their
// nearest existing ancestor as the system names it (case, short names, links,
// "." and "..", trailing separators). Fails with "resolve <path>: ...".
Expected<bool> isWithinFolder(const std::string& path, const std::string& folder);

// Creates the folder `path` and any missing parents; an existing folder is
// success. The folder gets the security it inherits. Fails with
// "mkdir <path>: ...", where the path can be a parent that could not be made.
Error makeDirs(const std::string& path);

// Makes the folder `path` and any missing parents, at any length (through the
// extended-length form); an existing folder is left as it is. Says whether it
// made one. Fails with the reason alone, the system's message, or "<path> is
// a file, not a folder"; a parent that could not be made is named first
// ("<parent>: <message>").
Expected<bool> makeFolders(const std::string& path);

// The names of the entries directly inside `folder` ("." and ".." left out),
// in the order the system lists them. `folder` is taken literally: "" is the
// current folder and "C:" the current folder of drive C.
Expected<std::vector<std::string>> listFolder(const std::string& folder);

// What an entry of a folder is, as it is opened: a link (a symbolic link, a
// junction, any reparse point, or what the system followed although it was
// asked not to) is never what it leads to.
enum class EntryKind { file, folder, link };

// An entry of a folder opened as it is, for deleting it through its own
// handle (see openFolderEntry).
class OpenedEntry {
public:
    OpenedEntry(UniqueHandle handle, std::string path, EntryKind kind, FileTime lastWrite,
                unsigned long deleteRefused)
        : handle_(std::move(handle)),
          path_(std::move(path)),
          kind_(kind),
          lastWrite_(lastWrite),
          deleteRefused_(deleteRefused) {}
    const std::string& path() const { return path_; }
    EntryKind kind() const { return kind_; }
    // The entry's own last-write time (a link's, not its target's).
    FileTime lastWrite() const { return lastWrite_; }

private:
    friend Error deleteOpenedEntry(OpenedEntry& entry);
    UniqueHandle handle_;
    std::string path_;
    EntryKind kind_;
    FileTime lastWrite_;
    // The system's code when the entry could be opened only without deletion
    // (someone holds it open without delete sharing), else 0.
    unsigned long deleteRefused_;
};

// Opens the entry `name` of `folder` relative to the folder's handle, never
// following a link, with deletion and every share flag (so that it gets in no
// one's way), and says what it is. The folder itself is opened by path
// (`folder` as for listFolder: "" is the current folder, "C:" the current
// folder of drive C). An entry whose final path is not the folder's own plus
// `name` is a link the system followed, and is reported as a link. Fails with
// "open <path>: ...".
Expected<OpenedEntry> openFolderEntry(const std::string& folder, const std::string& name);

// Deletes the entry through its handle: a file, read-only or not, or a
// folder if it is empty. A link is never deleted here (the caller leaves it).
// When it stays, fails with the system's message alone.
Error deleteOpenedEntry(OpenedEntry& entry);

}  // namespace pellowin::win32
