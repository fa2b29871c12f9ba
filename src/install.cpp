#include "install.h"

#include <algorithm>
#include <vector>

#include "core/asset_batch.h"
#include "core/assets.h"
#include "core/filetime.h"
#include "core/winpath.h"
#include "win32/fs.h"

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

InstalledTools installFiles(const std::string& path, std::chrono::milliseconds lockBound) {
    // Inflated before anything on disk is touched, and before the lock, which
    // other runs may be waiting for.
    assets::LoadedAssets loaded = assets::LoadAssetTree("backup_x86");
    if (loaded.error.failed()) return InstalledTools(loaded.error);

    const std::string folder = path + "backup_x86";
    // Taken before the removal: another run's files are never removed while
    // its pg_dump may still be loading or running them.
    Expected<win32::FolderLock> lock = win32::lockFolder(folder, lockBound);
    if (!lock.ok()) return InstalledTools(lock.error());
    // The temp folder itself is the account's; only the tool folder is made private.
    if (Error made = win32::makeDirs(path); made.failed()) return InstalledTools(made);
    Expected<win32::HeldFolder> held = win32::recreatePrivateFolder(folder);
    if (!held.ok()) return InstalledTools(held.error());

    std::vector<std::string> written;
    std::vector<win32::UniqueHandle> files;
    for (const assets::NamedAsset& one : loaded.assets) {
        // Named like backup_x86\pg_dump.exe; the folder holds its files directly.
        const std::string name = one.name.substr(one.name.find_last_of("\\/") + 1);
        const FileTime modTime = FileTime::fromSysTime(one.content.info.ModTime());
        Expected<win32::UniqueHandle> file =
            win32::writeHeldFile(held.value(), name, one.content.bytes, modTime, modTime);
        if (!file.ok()) return InstalledTools(file.error());
        files.push_back(std::move(file).value());
        written.push_back(name);
    }

    // Nothing but what this run wrote: pg_dump would load a stray DLL.
    Expected<std::vector<std::string>> present = win32::listHeldFolder(held.value());
    if (!present.ok()) return InstalledTools(present.error());
    std::sort(written.begin(), written.end());
    for (const std::string& name : present.value()) {
        if (!std::binary_search(written.begin(), written.end(), name)) {
            std::string stray = "check " + folder;
            stray += ": it holds " + name + ", which this run did not write";
            return InstalledTools(Error(std::move(stray)));
        }
    }
    return InstalledTools(std::move(lock).value(), std::move(held).value(), std::move(files));
}

}  // namespace pellowin
