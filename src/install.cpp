#include "install.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/asset_batch.h"
#include "core/assets.h"
#include "core/filetime.h"
#include "core/winpath.h"
#include "win32/fs.h"
#include "win32/random.h"
#include "win32/security.h"

namespace pellowin {
namespace assets {

namespace {

Error writeAsset(const std::string& dir, const std::string& name, const asset& restored) {
    // The permission bits that go with the request (0755 for folders, the
    // asset's mode for files) have no meaning on Windows: folders inherit
    // their security and files are created as ordinary files.
    Error made = win32::makeDirs(_filePath(dir, parentPath(name)));
    if (made.failed()) return made;
    const std::string path = _filePath(dir, name);
    Error written = win32::writeFile(path, restored.bytes);
    if (written.failed()) return written;
    const FileTime modTime = FileTime::fromSysTime(restored.info.ModTime());
    return win32::setFileTimes(path, modTime, modTime);
}

}  // namespace

Error RestoreAssets(const std::string& dir, const std::string& name) {
    // Every file inflated up front, in parallel, then written in the order a
    // one-by-one walk would take: the first error, of loading or of writing,
    // is the one that walk would meet.
    LoadedAssets loaded = LoadAssetTree(name);
    for (const NamedAsset& one : loaded.assets) {
        Error written = writeAsset(dir, one.name, one.content);
        if (written.failed()) return written;
    }
    return loaded.error;
}

Error RestoreAsset(const std::string& dir, const std::string& name) {
    // Bytes and record from one loader run: asking Asset and then AssetInfo
    // would decompress the file twice for the same result, and AssetInfo
    // cannot fail once Asset has succeeded.
    Expected<asset> loaded = LoadAsset(name);
    if (!loaded.ok()) return loaded.error();
    return writeAsset(dir, name, loaded.value());
}

}  // namespace assets

namespace {

constexpr const char* kToolFolderName = "backup_x86";

// Writes the payload into `held` as new, checked, held files and checks that
// the folder holds nothing else (but `alsoPresent`, when not "").
Expected<std::vector<win32::UniqueHandle>> writePayload(const win32::HeldFolder& held,
                                                        const assets::LoadedAssets& loaded,
                                                        const std::string& alsoPresent) {
    std::vector<std::string> written;
    std::vector<win32::UniqueHandle> files;
    for (const assets::NamedAsset& one : loaded.assets) {
        // Named like backup_x86\pg_dump.exe; the folder holds its files directly.
        const std::string name(fileNamePart(one.name));
        const FileTime modTime = FileTime::fromSysTime(one.content.info.ModTime());
        Expected<win32::UniqueHandle> file =
            win32::writeHeldFile(held, name, one.content.bytes, modTime, modTime);
        if (!file.ok()) return file.error();
        files.push_back(std::move(file).value());
        written.push_back(name);
    }
    if (!alsoPresent.empty()) written.push_back(alsoPresent);

    // Nothing but what this run wrote: pg_dump would load a stray DLL.
    Expected<std::vector<std::string>> present = win32::listHeldFolder(held);
    if (!present.ok()) return present.error();
    std::sort(written.begin(), written.end());
    for (const std::string& name : present.value()) {
        if (!std::binary_search(written.begin(), written.end(), name)) {
            std::string stray = "check " + held.path();
            stray += ": it holds " + name + ", which this run did not write";
            return Error(std::move(stray));
        }
    }
    return files;
}

// The kept tool folder, readied; or why it cannot be used, as the notice's
// middle part ("is not this account's own (...)", "cannot be emptied (...)").
struct KeptFolder {
    std::optional<InstalledTools> tools;
    std::string refusal;
    // A failure that ends the run (the lock's bound).
    Error fatal;
};

KeptFolder readyKeptFolder(const std::string& folder, const assets::LoadedAssets& loaded,
                           std::chrono::milliseconds lockBound) {
    KeptFolder kept;
    Expected<std::string> user = win32::currentUserSid();
    if (!user.ok()) {
        kept.refusal = "cannot be used (" + user.error().message() + ")";
        return kept;
    }
    Expected<win32::OpenedFolder> opened = win32::openOrCreatePrivateFolder(folder);
    if (!opened.ok()) {
        kept.refusal = "cannot be used (" + opened.error().message() + ")";
        return kept;
    }
    win32::HeldFolder held = std::move(opened).value().folder;
    Expected<win32::Ownership> ownership = win32::readOwnership(held.handle(), user.value());
    if (!ownership.ok()) {
        kept.refusal = "cannot be used (read the owner of " + folder + ": " +
                       ownership.error().message() + ")";
        return kept;
    }
    const win32::Ownership& owned = ownership.value();
    if (!owned.accountsOwn()) {
        kept.refusal = "is not this account's own (owner " + owned.owner;
        if (!owned.strangers.empty()) {
            kept.refusal += "; open to ";
            for (std::size_t i = 0; i < owned.strangers.size(); ++i)
                kept.refusal += (i == 0 ? "" : ", ") + owned.strangers[i];
        }
        kept.refusal += ")";
        return kept;
    }

    // Taken before the emptying: another run's files are never removed while
    // its pg_dump may still be loading or running them.
    Expected<win32::FolderLock> lock = win32::lockFolder(held, lockBound);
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
    Expected<std::vector<win32::UniqueHandle>> files =
        writePayload(held, loaded, win32::kLockFileName);
    if (!files.ok()) {
        kept.refusal =
            "cannot be written (" + files.error().message() + "; owner " + owned.owner + ")";
        return kept;
    }
    kept.tools.emplace(std::move(lock).value(), std::move(held), std::move(files).value(), "",
                       false);
    return kept;
}

// A new private folder beside the kept one, with a name no one can guess
// (and another if that is taken), written and held.
InstalledTools installBeside(const std::string& folder, const assets::LoadedAssets& loaded,
                             const std::string& refusal) {
    Error last;
    for (int attempt = 0; attempt < 16; ++attempt) {
        Expected<std::string> token = win32::randomHex(16);
        if (!token.ok()) return InstalledTools(token.error());
        const std::string own = folder + "." + token.value();
        Expected<win32::HeldFolder> made = win32::createPrivateFolder(own);
        if (!made.ok()) {
            // Taken by someone (or something) else: another name.
            last = made.error();
            continue;
        }
        win32::HeldFolder held = std::move(made).value();
        Expected<std::vector<win32::UniqueHandle>> files = writePayload(held, loaded, "");
        if (!files.ok()) {
            // What cannot be removed stays private to this account.
            static_cast<void>(win32::removeHeldFolder(held));
            return InstalledTools(files.error());
        }
        std::string notice = "the tool folder " + folder;
        notice.append(" ").append(refusal).append("; this run installs into ").append(own);
        notice += " and removes it at the end";
        return InstalledTools(win32::FolderLock(), std::move(held), std::move(files).value(),
                              std::move(notice), true);
    }
    return InstalledTools(last);
}

}  // namespace

InstalledTools::~InstalledTools() {
    // The files first: a folder is removed only once it holds nothing open.
    files_.clear();
    lock_.release();
    // Nothing is left to report to at the end; what cannot go stays private.
    if (removeAtEnd_) static_cast<void>(win32::removeHeldFolder(folder_));
}

std::string toolFolderOf(const std::string& path) { return path + kToolFolderName; }

InstalledTools installFiles(const std::string& path, std::chrono::milliseconds lockBound) {
    // Inflated before anything on disk is touched, and before the lock, which
    // other runs may be waiting for.
    assets::LoadedAssets loaded = assets::LoadAssetTree(kToolFolderName);
    if (loaded.error.failed()) return InstalledTools(loaded.error);

    // The temp folder itself is the account's; only the tool folder is made private.
    if (Error made = win32::makeDirs(path); made.failed()) return InstalledTools(made);
    const std::string folder = toolFolderOf(path);
    KeptFolder kept = readyKeptFolder(folder, loaded, lockBound);
    if (kept.tools) return std::move(*kept.tools);
    if (kept.fatal.failed()) return InstalledTools(kept.fatal);
    // Whatever is at the kept folder's name stays as it was found.
    return installBeside(folder, loaded, kept.refusal);
}

Error refuseBackupFolderInToolFolder(const std::string& backupPath, const std::string& toolFolder) {
    Expected<bool> inside = win32::isWithinFolder(backupPath, toolFolder);
    if (!inside.ok() || !inside.value()) return Error();
    return Error("cannot back up into " + backupPath + ": it is the tool folder " + toolFolder +
                 " or inside it, which every run empties; give another -backup-path");
}

std::string toolProgramPath(const std::string& toolFolder, const std::string& fileName) {
    return toolFolder + "\\" + fileName;
}

win32::ProcessOptions clientProgramOptions(const std::string& toolFolder) {
    win32::ProcessOptions options;
    options.workingFolder = toolFolder;
    // The payload carries no message catalogues: C keeps the programs from
    // looking for any, and the two folders keep the lookups that remain inside
    // the tool folder instead of the compiled-in \share of the current drive.
    options.environmentDefaults = {
        {"PGLOCALEDIR", toolFolder}, {"PGSYSCONFDIR", toolFolder}, {"LC_MESSAGES", "C"}};
    return options;
}

}  // namespace pellowin
