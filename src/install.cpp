#include "install.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/asset_batch.h"
#include "core/assets.h"
#include "core/filetime.h"
#include "core/winpath.h"
#include "win32/fs.h"
#include "win32/random.h"
#include "win32/security.h"

namespace pellowin {
namespace {

// Two workers and the installing thread inflate and write, within about 8 MiB
// of inflated bytes not yet written: the largest file (more than 5 MiB) on one
// of them while the others do the rest, and every further buffer and thread
// is memory the run holds at once.
constexpr unsigned kInflateWorkers = 2;
constexpr std::size_t kInflateBudgetBytes = std::size_t{8} << 20;

// A folder being installed into, and what this run holds there.
struct Target {
    win32::FolderLock lock;
    win32::HeldFolder folder;
    // The folders of the older client sets inside it, by name ("16").
    std::vector<std::pair<std::string, win32::HeldFolder>> subfolders;
    std::vector<win32::UniqueHandle> files;
    std::vector<std::string> names;  // what this run put there, "16\pg_dump.exe" below
    std::string owner;               // the kept folder's, for its refusals
};

// Lets go of all the target holds, the files first: a folder is removed only
// once it holds nothing open.
void letGo(Target& target) {
    target.files.clear();
    target.subfolders.clear();
    target.lock.release();
    target.folder = win32::HeldFolder();
    target.names.clear();
}

// The asset `name` ("backup_x86\16\pg_dump.exe") below the tool folder:
// "16\pg_dump.exe", or "pg_dump.exe" for a file of the newest set.
std::string pathInToolFolder(const std::string& name) {
    const std::string canonical = assets::cannonicalName(name);
    const std::string prefix = std::string(kToolFolderName) + "/";
    std::string inside =
        canonical.rfind(prefix, 0) == 0 ? canonical.substr(prefix.size()) : canonical;
    std::replace(inside.begin(), inside.end(), '/', '\\');
    return inside;
}

// The folder part of a path below the tool folder: "16" for "16\pg_dump.exe",
// "" for a file of the tool folder itself.
std::string subfolderPart(const std::string& inside) {
    const std::size_t cut = inside.find('\\');
    return cut == std::string::npos ? std::string() : inside.substr(0, cut);
}

// Makes and holds, in the readied target, each folder the payload's files go
// into below it.
Error readySubfolders(const std::vector<std::string>& names, Target& target) {
    for (const std::string& name : names) {
        const std::string folder = subfolderPart(pathInToolFolder(name));
        if (folder.empty()) continue;
        const bool made = std::any_of(target.subfolders.begin(), target.subfolders.end(),
                                      [&](const auto& held) { return held.first == folder; });
        if (made) continue;
        Expected<win32::HeldFolder> created = win32::createHeldSubfolder(target.folder, folder);
        if (!created.ok()) return created.error();
        target.subfolders.emplace_back(folder, std::move(created).value());
        target.names.push_back(folder);
    }
    return Error();
}

// The held folder of `inside`'s folder part in the target; null when it has
// none (readySubfolders made them all).
const win32::HeldFolder* folderFor(const std::string& inside, const Target& target) {
    const std::string folder = subfolderPart(inside);
    if (folder.empty()) return &target.folder;
    for (const auto& held : target.subfolders) {
        if (held.first == folder) return &held.second;
    }
    return nullptr;
}

// Fails unless `folder` holds nothing but the `written` entries (sorted)
// whose folder part is `part`, by their last names.
Error checkHoldsOnly(const win32::HeldFolder& folder, const std::string& part,
                     const std::vector<std::string>& written) {
    Expected<std::vector<std::string>> present = win32::listHeldFolder(folder);
    if (!present.ok()) return present.error();
    for (const std::string& name : present.value()) {
        std::string inside = part;
        if (!inside.empty()) inside += '\\';
        inside += name;
        if (!std::binary_search(written.begin(), written.end(), inside)) {
            std::string stray = "check " + folder.path();
            stray += ": it holds " + name + ", which this run did not write";
            return Error(std::move(stray));
        }
    }
    return Error();
}

// The installation's use of the newest set while the older ones are written
// (InstallMessages::newestSetReady), on a thread of its own that is joined
// before the target it uses is let go.
class NewestSetUse {
public:
    explicit NewestSetUse(std::function<void(const std::string&)> use) : use_(std::move(use)) {}
    NewestSetUse(const NewestSetUse&) = delete;
    NewestSetUse& operator=(const NewestSetUse&) = delete;
    ~NewestSetUse() { join(); }

    // Starts the use on `folder` once; nothing when there is none.
    void start(const std::string& folder) {
        if (use_ && !thread_.joinable()) thread_ = std::thread(use_, folder);
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::function<void(const std::string&)> use_;
    std::thread thread_;
};

// Sorted, what `target` holds of this run's.
std::vector<std::string> sortedNames(const Target& target) {
    std::vector<std::string> written = target.names;
    std::sort(written.begin(), written.end());
    return written;
}

// Has `ready` ready `target` while the first files inflate, then writes each
// file of `names` into it as soon as it is inflated, checked and held (on the
// thread that inflated it), with the walk's order deciding which failure
// counts, and checks that the folder holds nothing else. A failure of the
// folder's own after it was readied (its subfolders, a file written, the
// check), which another folder may not share, is of ErrorKind::folder; one of
// the payload's own is not, nor is `ready`'s. Once the tool folder's own files
// (the newest set) are all written and it holds nothing else, `newestSet`
// starts while the rest is written; the caller joins it.
Error writePayload(const std::vector<std::string>& names, Target& target,
                   const std::function<Error()>& ready, NewestSetUse& newestSet) {
    std::mutex guard;  // the target's lists and newestLeft
    std::size_t newestLeft = static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(),
        [](const std::string& name) { return subfolderPart(pathInToolFolder(name)).empty(); }));
    Error walked = assets::forEachAsset(
        names, kInflateWorkers, kInflateBudgetBytes,
        [&](const std::string& name, const assets::asset& content) {
            // Named like backup_x86\pg_dump.exe or backup_x86\16\pg_dump.exe; the
            // subfolders are made before the first file is handed over.
            std::string inside = pathInToolFolder(name);
            const win32::HeldFolder* folder = folderFor(inside, target);
            if (folder == nullptr) return Error("Asset " + name + " has no folder to go into");
            const FileTime modTime = FileTime::fromSysTime(content.info.ModTime());
            Expected<win32::UniqueHandle> file = win32::writeHeldFile(
                *folder, std::string(fileNamePart(inside)), content.bytes, modTime, modTime);
            if (!file.ok()) return file.error().as(ErrorKind::folder);
            std::vector<std::string> written;
            {
                std::lock_guard<std::mutex> lock(guard);
                const bool newest = folder == &target.folder;
                target.files.push_back(std::move(file).value());
                target.names.push_back(std::move(inside));
                if (!newest || --newestLeft != 0) return Error();
                written = sortedNames(target);
            }
            // The last of the newest set: its folder is complete (the set
            // folders were made before the first file), and is checked for
            // strays before anything loads from it.
            if (checkHoldsOnly(target.folder, "", written).ok())
                newestSet.start(target.folder.path());
            return Error();
        },
        [&] {
            Error readied = ready();
            if (readied.failed()) return readied;
            return readySubfolders(names, target).as(ErrorKind::folder);
        });
    if (walked.failed()) return walked;

    // Nothing but what this run wrote, in each folder: pg_dump would load a
    // stray DLL.
    const std::vector<std::string> written = sortedNames(target);
    if (Error checked = checkHoldsOnly(target.folder, "", written); checked.failed())
        return checked.as(ErrorKind::folder);
    for (const auto& [part, folder] : target.subfolders) {
        if (Error checked = checkHoldsOnly(folder, part, written); checked.failed())
            return checked.as(ErrorKind::folder);
    }
    return Error();
}

// Why the kept tool folder cannot be used, as the notice's middle part ("is
// not this account's own (...)", "cannot be emptied (...)"), "" when it was
// readied into the target; or a failure that ends the run (the lock's bound).
struct KeptRefusal {
    std::string refusal;
    Error fatal;
};

// "A, B, C" of the entries that keep a folder from being the account's own.
std::string strangersText(const std::vector<std::string>& strangers) {
    std::string text;
    for (std::size_t i = 0; i < strangers.size(); ++i) text += (i == 0 ? "" : ", ") + strangers[i];
    return text;
}

// Gives the held folder the private access list through its handle and reads
// it back through the held handle; fails unless it is then the account's own.
Error takeBackFolder(const win32::HeldFolder& held, const std::string& user) {
    Expected<win32::UniqueHandle> security = win32::openHeldFolderSecurity(held);
    if (!security.ok()) return security.error();
    if (Error set = win32::setPrivateFolderAccess(security.value().get()); set.failed())
        return Error("set the access list of " + held.path() + ": " + set.message());
    Expected<win32::Ownership> read = win32::readOwnership(held.handle(), user);
    if (!read.ok())
        return Error("read back the access list of " + held.path() + ": " + read.error().message());
    if (!read.value().accountsOwn()) {
        return Error("read back the access list of " + held.path() + ": it still lets in " +
                     strangersText(read.value().strangers));
    }
    return Error();
}

KeptRefusal readyKeptFolder(const std::string& folder, std::chrono::milliseconds lockBound,
                            const InstallMessages& messages, Target& target) {
    KeptRefusal kept;
    Expected<std::string> user = win32::currentUserSid();
    if (!user.ok()) {
        kept.refusal = "cannot be used (" + user.error().message() + ")";
        return kept;
    }
    Expected<win32::HeldFolder> opened = win32::openOrCreatePrivateFolder(folder);
    if (!opened.ok()) {
        kept.refusal = "cannot be used (" + opened.error().message() + ")";
        return kept;
    }
    win32::HeldFolder held = std::move(opened).value();
    Expected<win32::Ownership> ownership = win32::readOwnership(held.handle(), user.value());
    if (!ownership.ok()) {
        kept.refusal = "cannot be used (read the owner of " + folder + ": " +
                       ownership.error().message() + ")";
        return kept;
    }
    const win32::Ownership& owned = ownership.value();
    if (!owned.ownerTrusted) {
        kept.refusal = "is not this account's own (owner " + owned.owner;
        if (!owned.strangers.empty()) kept.refusal += "; open to " + strangersText(owned.strangers);
        kept.refusal += ")";
        return kept;
    }
    if (!owned.strangers.empty()) {
        // Ours, or an administrator's, only open to others: made private again.
        if (Error taken = takeBackFolder(held, user.value()); taken.failed()) {
            kept.refusal = "cannot be used (" + taken.message() + "; owner " + owned.owner + ")";
            return kept;
        }
        // Anyone could have made the lock file while the folder was open, and
        // hold it locked for good: a new one replaces it. One still held
        // sends the run beside the folder instead of into that wait.
        if (Error removed = win32::removeHeldEntry(held, win32::kLockFileName); removed.failed()) {
            kept.refusal =
                "cannot be emptied (" + removed.message() + "; owner " + owned.owner + ")";
            return kept;
        }
        if (messages.inform) {
            messages.inform("the tool folder " + folder + " was open to " +
                            strangersText(owned.strangers) +
                            "; this run took back its access list (this account, SYSTEM and "
                            "Administrators only) and uses it");
        }
    }

    // Taken before the emptying: another run's files are never removed while
    // its pg_dump may still be loading or running them.
    Expected<win32::FolderLock> lock = win32::lockFolder(held, lockBound, [&] {
        if (messages.inform)
            messages.inform("waiting for the tool folder " + folder +
                            ", which another run is using");
    });
    if (!lock.ok()) {
        if (win32::isLockTimeout(lock.error()))
            kept.fatal = lock.error();
        else
            kept.refusal = "cannot be used (" + lock.error().message() + ")";
        return kept;
    }
    if (Error emptied = win32::emptyHeldFolder(held, win32::kLockFileName); emptied.failed()) {
        kept.refusal = "cannot be emptied (" + emptied.message() + "; owner " + owned.owner + ")";
        return kept;
    }
    target.lock = std::move(lock).value();
    target.folder = std::move(held);
    target.names = {win32::kLockFileName};
    target.owner = owned.owner;
    return kept;
}

// Readies a new private folder beside the kept one, with a name no one can
// guess (and another if that is taken), and takes its lock at once: a later
// run removes such a folder once no run holds its lock.
Error readyFolderBeside(const std::string& folder, Target& target) {
    Error last;
    for (int attempt = 0; attempt < 16; ++attempt) {
        Expected<std::string> token = win32::randomHex(16);
        if (!token.ok()) return token.error();
        Expected<win32::HeldFolder> made = win32::createPrivateFolder(folder + "." + token.value());
        if (!made.ok()) {
            // Taken by someone (or something) else: another name.
            last = made.error();
            continue;
        }
        Expected<win32::FolderLock> lock =
            win32::lockFolder(made.value(), std::chrono::milliseconds(0));
        if (!lock.ok()) {
            // Another run's clean-up took it first: that run removes it.
            last = lock.error();
            continue;
        }
        target.lock = std::move(lock).value();
        target.folder = std::move(made).value();
        target.names = {win32::kLockFileName};
        return Error();
    }
    return last;
}

// Whether `name` is of the form of a folder beside the kept one:
// "backup_x86." and 16 lowercase hex digits, as readyFolderBeside makes them.
bool isFolderBesideName(std::string_view name) {
    const std::string prefix = std::string(kToolFolderName) + ".";
    return name.size() == prefix.size() + 16 && name.starts_with(prefix) &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string_view::npos;
}

// Removes the folders beside the kept one that runs killed before their end
// left behind: of that form, plain folders (no link), the account's own, and
// with a lock that no run holds. Anything else is left as it is. Goes on past
// failures, each a note.
void removeLeftoverFolders(const std::string& path, const std::string& ownFolder,
                           const InstallMessages& messages) {
    Expected<std::vector<std::string>> names = win32::listFolder(path);
    Expected<std::string> user = win32::currentUserSid();
    if (!names.ok() || !user.ok()) return;
    for (const std::string& name : names.value()) {
        const std::string folder = path + name;
        if (!isFolderBesideName(name) || folder == ownFolder) continue;
        // Never through a link, and held so that no one can swap it meanwhile.
        Expected<win32::HeldFolder> held = win32::openHeldFolder(folder);
        if (!held.ok()) continue;
        Expected<win32::Ownership> owned =
            win32::readOwnership(held.value().handle(), user.value());
        if (!owned.ok() || !owned.value().accountsOwn()) continue;
        // Its run holds the lock from before it writes anything until the end.
        if (!win32::lockFolder(held.value(), std::chrono::milliseconds(0)).ok()) continue;
        Error removed = win32::removeHeldFolder(held.value());
        if (!messages.note) continue;
        if (removed.ok())
            messages.note("removed " + folder + ", which a run that did not finish left");
        else
            messages.note("cannot remove " + folder +
                          ", which a run that did not finish left: " + removed.message());
    }
}

}  // namespace

InstalledTools::~InstalledTools() {
    // The files first: a folder is removed only once it holds nothing open.
    files_.clear();
    subfolders_.clear();
    lock_.release();
    // Nothing is left to report to at the end; what cannot go stays private.
    if (removeAtEnd_) static_cast<void>(win32::removeHeldFolder(folder_));
}

Expected<InstalledTools> installFiles(const std::string& path, const InstallMessages& messages,
                                      std::chrono::milliseconds lockBound) {
    // The temp folder itself is the account's; only the tool folder is made private.
    if (Error made = win32::makeDirs(path); made.failed()) return made;
    const std::string folder = toolFolderOf(path);
    // The newest set first, so that its use can start while the older sets
    // are written; within each part largest first: the longest inflation then
    // runs while the folder is readied, and the writing seldom waits for the
    // next file.
    std::vector<std::string> names = assets::AssetFiles(kToolFolderName);
    auto rankOf = [](const std::string& name) {
        auto found = assets::_bindataSize.find(assets::cannonicalName(name));
        const std::int64_t size = found == assets::_bindataSize.end() ? 0 : found->second;
        return std::pair(subfolderPart(pathInToolFolder(name)).empty(), size);
    };
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return rankOf(a) > rankOf(b);
    });

    // The kept folder, or when it is refused the folder beside it, is readied
    // while the first files inflate. Whatever is at the kept folder's name and
    // refused stays as it was found.
    Target target;
    std::string refusal;
    // Declared after the target, so that it is joined before the target goes.
    NewestSetUse newestSet(messages.newestSetReady);
    Error written = writePayload(
        names, target,
        [&] {
            KeptRefusal kept = readyKeptFolder(folder, lockBound, messages, target);
            if (kept.fatal.failed() || kept.refusal.empty()) return kept.fatal;
            refusal = std::move(kept.refusal);
            return readyFolderBeside(folder, target);
        },
        newestSet);
    // Whatever loaded from the folder is let go of before the folder is.
    newestSet.join();
    if (written.kind() == ErrorKind::folder && refusal.empty() && target.lock.held()) {
        // The kept folder could not be written: the payload goes beside it
        // instead, inflated anew, which only this rare path pays for.
        refusal = "cannot be written (" + written.message() + "; owner " + target.owner + ")";
        letGo(target);
        NewestSetUse besideSet(messages.newestSetReady);
        written = writePayload(
            names, target, [&] { return readyFolderBeside(folder, target); }, besideSet);
        besideSet.join();
    }
    if (written.failed()) {
        if (!refusal.empty() && !target.folder.path().empty()) {
            // What cannot be removed stays private to this account.
            target.files.clear();
            target.lock.release();
            static_cast<void>(win32::removeHeldFolder(target.folder));
        }
        return written;
    }

    std::string notice;
    if (!refusal.empty()) {
        notice = "the tool folder " + folder + " " + refusal + "; this run installs into " +
                 target.folder.path() + " and removes it at the end";
    }
    const bool removeAtEnd = !refusal.empty();
    removeLeftoverFolders(path, target.folder.path(), messages);
    std::vector<win32::HeldFolder> subfolders;
    for (auto& held : target.subfolders) subfolders.push_back(std::move(held.second));
    return InstalledTools(std::move(target.lock), std::move(target.folder), std::move(target.files),
                          std::move(notice), removeAtEnd, std::move(subfolders));
}

}  // namespace pellowin
