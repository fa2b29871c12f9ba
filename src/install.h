// The installation stage: a fresh tool folder, written from the asset table.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/lock.h"

namespace pellowin {

// How long a run waits for another run that uses the same tool folder.
inline constexpr std::chrono::milliseconds kToolFolderLockBound = std::chrono::hours(6);

// What a run holds from the installation until pg_dump has exited: the tool
// folder's lock, the folder itself (it cannot be renamed or removed) and every
// installed file (no one can write, rename or delete it). Letting go of the
// object releases them all.
class InstalledTools {
public:
    explicit InstalledTools(Error failure) : failure_(std::move(failure)) {}
    InstalledTools(win32::FolderLock lock, win32::HeldFolder folder,
                   std::vector<win32::UniqueHandle> files)
        : lock_(std::move(lock)), folder_(std::move(folder)), files_(std::move(files)) {}

    // Whether pg_dump may be started from the folder.
    bool ready() const { return failure_.ok(); }
    // Why not: "<operation> <path>: <system message>".
    const Error& failure() const { return failure_; }

private:
    win32::FolderLock lock_;
    win32::HeldFolder folder_;
    std::vector<win32::UniqueHandle> files_;
    Error failure_;
};

// Lays out the tool folder `path` + "backup_x86" (path is the temp folder with
// its trailing backslash, made with its parents if missing): takes the
// folder's lock (waiting up to `lockBound` for another run), removes the old
// folder without following links, creates it anew with an access list for
// this account, SYSTEM and Administrators only, writes each asset of
// "backup_x86" as a new file, checks it and holds it, and checks that the
// folder holds exactly those files. The first failure ends it.
InstalledTools installFiles(const std::string& path,
                            std::chrono::milliseconds lockBound = kToolFolderLockBound);

namespace assets {

// Writes the asset or asset folder `name` below the disk folder `dir`,
// recursively, folders made as needed. Stops at the first error and returns
// it; what was written stays.
Error RestoreAssets(const std::string& dir, const std::string& name);

// Writes the single asset `name` to _filePath(dir, name), making its folder,
// and gives the file the asset's time as access and modification time.
Error RestoreAsset(const std::string& dir, const std::string& name);

}  // namespace assets
}  // namespace pellowin
