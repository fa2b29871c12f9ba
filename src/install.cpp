#include "install.h"

#include <vector>

#include "core/asset_batch.h"
#include "core/assets.h"
#include "core/filetime.h"
#include "core/winpath.h"
#include "win32/console.h"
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

void installFiles(const std::string& path) {
    // Not reported: whatever could not be removed shows up, if it matters,
    // as the failure to write that file.
    (void)win32::removeTree(path + "backup_x86");
    Error restored = assets::RestoreAssets(path, "backup_x86");
    if (restored.failed()) win32::writeStdout(restored.message() + "\n");
}

}  // namespace pellowin
