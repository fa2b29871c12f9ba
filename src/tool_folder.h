// The tool folder's vocabulary: where a run's tool folder is, which backup
// folders it rules out, and how the client programs installed in it are found
// and started.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/release_choice.h"
#include "win32/process.h"

namespace pellowin {

// The tool folder's name in the temp folder, and the asset folder it is
// written from.
inline constexpr const char* kToolFolderName = "backup_x86";

// The tool folder of a run whose temp folder, with its trailing backslash, is
// `tempPath`.
std::string toolFolderOf(const std::string& tempPath);

// Refuses a backup folder that is `toolFolder` or inside it, whatever the
// spelling (case, short names, links, separators), since every run empties
// that folder: "cannot back up into <backupFolder>: it is the tool folder
// <toolFolder> or inside it, which every run empties; give another
// -backup-path". A path that cannot be resolved is not refused here.
Error refuseBackupFolderInToolFolder(const std::string& backupFolder,
                                     const std::string& toolFolder);

// The folder of one carried client set in the installed `toolFolder`: the
// tool folder itself for the newest set, "<toolFolder>\16" for 16's.
std::string clientSetFolder(const std::string& toolFolder, const CarriedRelease& release);

// How a client program installed in `folder` is started: in that folder, so
// that a DLL missing from it and from the system's folders is never looked for
// in our current folder; with PGLOCALEDIR and PGSYSCONFDIR naming the folder
// unless the caller set them, and LC_ALL and LC_MESSAGES set to C over
// whatever the caller set, so that message catalogues and the system-wide
// service file are never read from folders that other users can write;
// without a console.
win32::ProcessOptions clientProgramOptions(const std::string& folder);

// One carried client set of an installed tool folder: the programs a backup
// starts from it, and how they start.
class ClientSet {
public:
    // The set whose programs are in `setFolder` (clientSetFolder) of the
    // installed `toolFolder`.
    ClientSet(std::string toolFolder, std::string setFolder)
        : toolFolder_(std::move(toolFolder)), setFolder_(std::move(setFolder)) {}
    // The carried set `release` of the installed `toolFolder`.
    ClientSet(const std::string& toolFolder, const CarriedRelease& release)
        : ClientSet(toolFolder, clientSetFolder(toolFolder, release)) {}
    // The newest set, whose programs are in the tool folder itself.
    explicit ClientSet(const std::string& toolFolder) : ClientSet(toolFolder, toolFolder) {}

    const std::string& toolFolder() const { return toolFolder_; }
    // Where the set's own programs are.
    const std::string& folder() const { return setFolder_; }
    // The set's program or library `fileName` ("pg_dump.exe", "libpq.dll").
    std::string program(std::string_view fileName) const;
    // The tool folder's pg_restore, the newest set's, which reads the archives
    // of every set.
    std::string pgRestore() const;
    // How pg_dump and pg_restore start: clientProgramOptions of the tool folder.
    win32::ProcessOptions startOptions() const { return clientProgramOptions(toolFolder_); }

private:
    std::string toolFolder_;
    std::string setFolder_;
};

}  // namespace pellowin
