// Walking many assets: the files of an asset folder, which the installation
// writes, and forEachAsset, which inflates them ahead on a few workers and hands
// each over in that order, freeing it afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.h"
#include "core/error.h"

namespace pellowin::assets {

// The file assets at or below `name`, which the installation writes (largest
// first): `name` itself when AssetDir refuses it (a file, or no asset at all),
// otherwise the files below each child of AssetDir's list in turn, each child
// joined to `name` by the Windows path rules.
std::vector<std::string> AssetFiles(std::string_view name);

// What forEachAsset hands over: one asset, loaded as LoadAsset does, and the
// name it was asked for by. Its bytes are freed when the call returns.
using AssetVisitor = std::function<Error(const std::string& name, const asset& content)>;

// Loads each of `names` and hands it to `visit` on the calling thread, in the
// order of `names`, as soon as it and every asset before it have been handed
// over. Up to `workers` threads inflate ahead in that order, while the bytes
// inflated and not yet handed over stay within `budgetBytes` (one asset at a
// time may exceed it alone), so memory holds a few assets, not all of them.
// `beforeFirst`, when given, runs once on the calling thread while the workers
// inflate the first assets, before anything is handed over: for readying what
// the assets go into. Stops at the first failure in that order, an error of
// `beforeFirst`, a failed load or an error `visit` returns, and returns it:
// what a one-by-one walk would meet.
Error forEachAsset(const std::vector<std::string>& names, unsigned workers, std::size_t budgetBytes,
                   const AssetVisitor& visit, const std::function<Error()>& beforeFirst = {});

}  // namespace pellowin::assets
