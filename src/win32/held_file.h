// The backup job's partial file: a file of this run's own from its creation
// until it is renamed into place or deleted.
//
// Anyone who can create files in the backup folder could otherwise make the
// partial's name first and read the archive through a handle of their own,
// or delete the partial while pg_dump writes it. So the run creates the file
// itself, new, with an access list of its own, and holds it open without
// delete sharing: pg_dump and pg_restore (which open with every share flag)
// can still write and read it, but no one can delete or rename it, nor open it
// in a way that would lock this run out, while it is held.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "win32/handle.h"

namespace pellowin::win32 {

class HeldFile {
public:
    HeldFile() = default;
    HeldFile(UniqueHandle handle, std::string path)
        : handle_(std::move(handle)), path_(std::move(path)) {}
    // The file's handle (a Windows HANDLE), owned by this object and valid
    // while it holds the file: lent to what reads the archive through it.
    void* handle() const { return handle_.get(); }
    const std::string& path() const { return path_; }
    bool held() const { return handle_.valid(); }
    // Lets the file go, as it is, under its current name.
    void release() { handle_.reset(); }

private:
    friend Error publishHeldFile(HeldFile& file, const std::string& target);
    friend Error deleteHeldFile(HeldFile& file);
    UniqueHandle handle_;
    std::string path_;
};

// Creates a file at the first path from `nextPath` at which nothing exists,
// trying at most `tries` paths: an existing file (or folder, or link) is never
// opened, its name is passed over. The file is owned by this account, with a
// protected access list that grants full access to it, SYSTEM and
// Administrators only, and is held open for reading, writing and deletion,
// sharing reading and writing only. Fails with "create <path>: <message>" for
// the last path tried, or with the error of `nextPath`.
Expected<HeldFile> createPrivateFile(const std::function<Expected<std::string>()>& nextPath,
                                     int tries);

// Renames the held file, through its handle, to `target`, replacing what is
// there, and flushes it so that the new name is on disk; then lets it go and
// gives it the access list the target's folder passes on to new files, so
// that the folder's permissions apply to it as to any file made there. Its
// content must already be on disk (pg_dump flushes its output before it
// exits). Fails with "rename <path> <target>: ..." while the file is still
// held under its own name, so a failure always leaves it there. Whether the access list could be
// replaced does not count: the file is in place either way, and keeps its
// private list where the system refused.
Error publishHeldFile(HeldFile& file, const std::string& target);

// Deletes the held file through its handle and lets it go. Fails with
// "delete <path>: ...".
Error deleteHeldFile(HeldFile& file);

}  // namespace pellowin::win32
