#include "install.h"

#include <vector>

#include "core/assets.h"
#include "core/filetime.h"
#include "core/winpath.h"
#include "win32/console.h"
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

void installFiles(const std::string& path) {
    // Not reported: whatever could not be removed shows up, if it matters,
    // as the failure to write that file.
    (void)win32::removeTree(path + "backup_x86");
    Error restored = assets::RestoreAssets(path, "backup_x86");
    if (restored.failed()) win32::writeStdout(restored.message() + "\n");
}

}  // namespace pellowin
