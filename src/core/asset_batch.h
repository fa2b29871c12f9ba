// Loading many assets at once: the files of an asset folder, inflated in
// parallel, handed back in the order a one-by-one restore would take them.
#pragma once

#include <cstddef>
#include <functional>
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

// What forEachAsset hands over: one asset, loaded as LoadAsset does, and the
// name it was asked for by. Its bytes are freed when the call returns.
using AssetVisitor = std::function<Error(const std::string& name, const asset& content)>;

// Loads each of `names` and hands it to `visit` on the calling thread, in the
// order of `names`, as soon as it and every asset before it have been handed
// over. Up to `workers` threads inflate ahead in that order, while the bytes
// inflated and not yet handed over stay within `budgetBytes` (one asset at a
// time may exceed it alone), so memory holds a few assets, not all of them.
// Stops at the first failure in the order of `names`, a failed load or an
// error `visit` returns, and returns it: what a one-by-one walk would meet.
Error forEachAsset(const std::vector<std::string>& names, unsigned workers, std::size_t budgetBytes,
                   const AssetVisitor& visit);

}  // namespace pellowin::assets
