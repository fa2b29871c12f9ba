#include "install.h"

#include <algorithm>
#include <vector>

#include "core/assets.h"
#include "core/filetime.h"
#include "core/winpath.h"
#include "win32/fs.h"

namespace pellowin {
namespace assets {

Error RestoreAssets(const std::string& dir, const std::string& name) {
    Expected<std::vector<std::string>> children = AssetDir(name);
    if (!children.ok()) return RestoreAsset(dir, name);
    for (const std::string& child : children.value()) {
        Error restored = RestoreAssets(dir, joinPath({name, child}));
        if (restored.failed()) return restored;
    }
    return Error();
}

Error RestoreAsset(const std::string& dir, const std::string& name) {
    // Bytes and record from one loader run: asking Asset and then AssetInfo
    // would decompress the file twice for the same result, and AssetInfo
    // cannot fail once Asset has succeeded.
    Expected<asset> loaded = LoadAsset(name);
    if (!loaded.ok()) return loaded.error();
    const asset& restored = loaded.value();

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

}  // namespace assets

InstalledTools installFiles(const std::string& path, std::chrono::milliseconds lockBound) {
    const std::string folder = path + "backup_x86";
    // Taken before the removal: another run's files are never removed while
    // its pg_dump may still be loading or running them.
    Expected<win32::FolderLock> lock = win32::lockFolder(folder, lockBound);
    if (!lock.ok()) return InstalledTools(lock.error());
    // The temp folder itself is the account's; only the tool folder is made private.
    if (Error made = win32::makeDirs(path); made.failed()) return InstalledTools(made);
    Expected<win32::HeldFolder> held = win32::recreatePrivateFolder(folder);
    if (!held.ok()) return InstalledTools(held.error());

    Expected<std::vector<std::string>> names = assets::AssetDir("backup_x86");
    if (!names.ok()) return InstalledTools(names.error());
    std::vector<win32::UniqueHandle> files;
    for (const std::string& name : names.value()) {
        Expected<assets::asset> loaded = assets::LoadAsset(joinPath({"backup_x86", name}));
        if (!loaded.ok()) return InstalledTools(loaded.error());
        const FileTime modTime = FileTime::fromSysTime(loaded.value().info.ModTime());
        Expected<win32::UniqueHandle> file =
            win32::writeHeldFile(held.value(), name, loaded.value().bytes, modTime, modTime);
        if (!file.ok()) return InstalledTools(file.error());
        files.push_back(std::move(file).value());
    }

    // Nothing but what this run wrote: pg_dump would load a stray DLL.
    Expected<std::vector<std::string>> present = win32::listHeldFolder(held.value());
    if (!present.ok()) return InstalledTools(present.error());
    std::vector<std::string> expected = names.value();
    std::sort(expected.begin(), expected.end());
    for (const std::string& name : present.value()) {
        if (!std::binary_search(expected.begin(), expected.end(), name)) {
            return InstalledTools(
                Error("check " + folder + ": it holds " + name + ", which this run did not write"));
        }
    }
    return InstalledTools(std::move(lock).value(), std::move(held).value(), std::move(files));
}

}  // namespace pellowin
