// The installation stage: the tool folder, written from the asset table.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/release_choice.h"
#include "tool_folder.h"
#include "win32/handle.h"
#include "win32/held_fs.h"
#include "win32/lock.h"

namespace pellowin {

// How long a run waits for another run that uses the same tool folder.
inline constexpr std::chrono::milliseconds kToolFolderLockBound = std::chrono::hours(6);

// What a run holds from the installation until pg_dump has exited: the tool
// folder's lock, the folder itself (it cannot be renamed
// or removed) and every installed file (no one can write, rename or delete
// it). Letting go of the object releases them all, and removes a folder that
// this run made for itself alone.
class InstalledTools {
public:
    InstalledTools(win32::FolderLock lock, win32::HeldFolder folder,
                   std::vector<win32::UniqueHandle> files, std::string notice, bool removeAtEnd,
                   std::vector<win32::HeldFolder> subfolders = {})
        : lock_(std::move(lock)),
          folder_(std::move(folder)),
          subfolders_(std::move(subfolders)),
          files_(std::move(files)),
          notice_(std::move(notice)),
          removeAtEnd_(removeAtEnd) {}
    InstalledTools(InstalledTools&& other) noexcept
        : lock_(std::move(other.lock_)),
          folder_(std::move(other.folder_)),
          subfolders_(std::move(other.subfolders_)),
          files_(std::move(other.files_)),
          notice_(std::move(other.notice_)),
          removeAtEnd_(std::exchange(other.removeAtEnd_, false)) {}
    InstalledTools& operator=(InstalledTools&&) = delete;
    ~InstalledTools();

    // The folder the programs were installed into: the kept tool folder, or
    // the run's own folder beside it.
    const std::string& folder() const { return folder_.path(); }
    // The installed client set of `release`: its programs and how they start.
    ClientSet clientSet(const CarriedRelease& release) const {
        return ClientSet(folder(), release);
    }
    // Why the kept tool folder was not used, and where the run installed
    // instead; "" when it was used.
    const std::string& notice() const { return notice_; }

private:
    win32::FolderLock lock_;
    win32::HeldFolder folder_;
    std::vector<win32::HeldFolder> subfolders_;  // the older client sets' folders
    std::vector<win32::UniqueHandle> files_;
    std::string notice_;
    bool removeAtEnd_ = false;
};

// Where the installation says what it does while it works, each a line
// without its line end; either may be empty.
struct InstallMessages {
    // For the screen (unless messages are suppressed) and the log: the wait
    // for another run, an access list taken back.
    std::function<void(const std::string&)> inform;
    // For the log only: leftover folders of other runs removed.
    std::function<void(const std::string&)> note;
    // When given, called with the folder once the newest client set is written,
    // checked and held there and the folder holds nothing else, on a thread of
    // its own while the older sets are still being written: for work that
    // needs only that set (asking the server's version through its libpq).
    // The installation waits for it before it ends or lets go of the folder.
    std::function<void(const std::string&)> newestSetReady;
};

// Lays out the tool folder toolFolderOf(`path`) (`path` is the temp folder
// with its trailing backslash, made with its parents if missing). The folder
// is kept between runs: it is opened, or created with an access list for this
// account, SYSTEM and Administrators only, in one step and never through a
// link, and used when the system says it is this account's own (owner and
// access list, readOwnership). One whose owner is trusted but whose access
// list lets others in (as an earlier tool or a plain mkdir leaves it) is
// taken back first: the private access list is set through the held handle
// and read back, its lock file (which others could have made) removed, and
// `messages.inform` says so. Then the run takes its lock (waiting up to
// `lockBound` for another run, which `messages.inform` says as the wait
// starts: "waiting for the tool folder <path>, which another run is using"),
// empties it through handles, makes and holds the folders of the older
// client sets inside it ("16", "17"), writes each asset of "backup_x86" as a
// new file (the newest set's directly in the folder), checks it and holds
// it, and checks that each folder holds exactly those files (and the tool
// folder the lock file and the set folders). The assets inflate on two
// workers meanwhile, and each is written as soon as it is inflated, then
// freed, so that only a few are held at a time.
//
// A folder whose owner is not trusted, that is not a folder, or that cannot
// be opened, taken back, locked, emptied or written is left as it is: the run
// installs into a new private folder beside it with an unguessable name
// instead ("backup_x86.<16 hex digits>"), locked by this run alone, which goes
// when the tools are let go; notice() says so. The first failure otherwise
// ends it ("<operation> <path>: <system message>", or the asset's own), as
// does the lock's bound.
//
// Once installed, the run removes the folders of that form beside the kept
// one that earlier runs left (killed before they could remove their own):
// plain folders of the account's own whose lock no run holds; each removal
// is a `messages.note`.
Expected<InstalledTools> installFiles(const std::string& path, const InstallMessages& messages = {},
                                      std::chrono::milliseconds lockBound = kToolFolderLockBound);

}  // namespace pellowin
