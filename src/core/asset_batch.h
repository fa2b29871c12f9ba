// Loading many assets at once: the files of an asset folder, inflated in
// parallel, handed back in the order a one-by-one restore would take them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/assets.h"
#include "core/error.h"

namespace pellowin::assets {

// One loaded asset and the name it was asked for by.
struct NamedAsset {
    std::string name;
    asset content;
};

// The assets loaded before the first failure, in the order asked, and that
// failure (ok when every asset loaded).
struct LoadedAssets {
    std::vector<NamedAsset> assets;
    Error error;
};

// The file assets at or below `name`, in the order RestoreAssets visits them:
// `name` itself when AssetDir refuses it (a file, or no asset at all),
// otherwise the files below each child of AssetDir's list in turn, each child
// joined to `name` by the Windows path rules.
std::vector<std::string> AssetFiles(std::string_view name);

// Loads each of `names` as LoadAsset does, each inflated exactly once, on up
// to `workers` threads, the largest first. The result is what loading them one
// after another and stopping at the first failure would give.
LoadedAssets LoadAssets(const std::vector<std::string>& names, unsigned workers);

// LoadAssets of AssetFiles(name), one worker per core.
LoadedAssets LoadAssetTree(std::string_view name);

}  // namespace pellowin::assets
