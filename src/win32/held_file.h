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
//
// Once pg_dump has exited the file is sealed: held so that no one else can
// write it any more, and only if no one else still has it open for writing.
// What pg_restore reads, what is hashed and what is published is then one
// and the same content.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "win32/handle.h"

namespace pellowin::win32 {

class HeldFile {
public:
    HeldFile() = default;
    HeldFile(UniqueHandle handle, UniqueHandle writeGuard, std::string path)
        : handle_(std::move(handle)), writeGuard_(std::move(writeGuard)), path_(std::move(path)) {}
    // The file's handle (a Windows HANDLE), owned by this object and valid
    // while it holds the file: lent to what reads the archive through it.
    void* handle() const { return handle_.get(); }
    const std::string& path() const { return path_; }
    bool held() const { return handle_.valid(); }
    // Lets the file go, as it is, under its current name.
    void release() {
        sealed_.reset();
        writeGuard_.reset();
        handle_.reset();
    }

private:
    friend Error sealHeldFile(HeldFile& file);
    friend Error publishHeldFile(HeldFile& file, const std::string& target);
    friend Error deleteHeldFile(HeldFile& file);
    // Reading, deletion (the rename) and the access list; no writing, so that
    // the seal below can refuse others' writing.
    UniqueHandle handle_;
    // Until the seal: writing, so that no one can open the file in a way
    // that would keep pg_dump from writing it.
    UniqueHandle writeGuard_;
    // After the seal: reading and writing, sharing reading (and deletion,
    // which the main handle refuses to everyone else) but no writing.
    UniqueHandle sealed_;
    std::string path_;
};

// Creates a file at the first path from `nextPath` at which nothing exists,
// trying at most `tries` paths: an existing file (or folder, or link) is never
// opened, its name is passed over. The file is owned by this account, with a
// protected access list that grants full access to it, SYSTEM and
// Administrators only, and is held open for reading, writing and deletion,
// sharing reading and writing only (the writing through a second handle,
// which sealHeldFile closes). Fails with "create <path>: <message>" for
// the last path tried, or with the error of `nextPath`.
Expected<HeldFile> createPrivateFile(const std::function<Expected<std::string>()>& nextPath,
                                     int tries);

// Seals the held file once its writer has ended: from here on no one else can
// open it for writing, and what is in it stays as it is until it is renamed or
// deleted (readers that share writing, as pg_restore does, can still open
// it). Fails, leaving the file held as it was, with
//   the partial file <path> is still open for writing by another program
// when someone else still holds it open for writing (or holds it in a way
// that shuts out writing), or with "seal <path>: ..." for any other error.
Error sealHeldFile(HeldFile& file);

// Renames the held file, through its handle, to `target`, replacing what is
// there (first as a replacement that also takes a target others hold open
// with delete sharing, then, where the system does not know that one, as the
// plain rename), and flushes it so that the new name is on disk; then gives
// it, through the same handle, the access list the target's folder passes on
// to new files, so that the folder's permissions apply to it as to any file
// made there, and lets it go. The published name is never opened again. Its
// content must already be on disk (pg_dump flushes its output before it
// exits). Fails with "rename <path> <target>: <message> (the target is a
// folder)" (or "is read-only", "is in use by another program" when the
// target, opened as it is, shows that) while the file is still held under its
// own name, so a failure always leaves it there. Whether the access list could
// be replaced does not count: the file is in place either way, and keeps its
// private list where the system refused.
Error publishHeldFile(HeldFile& file, const std::string& target);

// Deletes the held file through its handle and lets it go. Fails with
// "delete <path>: ...".
Error deleteHeldFile(HeldFile& file);

}  // namespace pellowin::win32
