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
// name it was asked for by. Its bytes are freed when the call returns. Calls
// may come from several threads at once.
using AssetVisitor = std::function<Error(const std::string& name, const asset& content)>;

// Loads each of `names` on up to `workers` threads and the calling thread,
// starting them in the order of `names`, and hands each to `visit` on the
// thread that loaded it as soon as it is loaded, so that writing one asset
// overlaps inflating the next. The bytes being inflated or handed over stay
// within `budgetBytes` (one asset alone may exceed it), so memory holds a few
// assets, not all of them. `beforeFirst`, when given, runs once on the calling
// thread while the first assets inflate, before anything is handed over: for
// readying what the assets go into. The result is the first failure in the
// order of `names` (an error of `beforeFirst` before all), a failed load or an
// error `visit` returns: what a one-by-one walk would meet. After a failure
// nothing more is started, while assets already loading end and may still be
// handed over.
Error forEachAsset(const std::vector<std::string>& names, unsigned workers, std::size_t budgetBytes,
                   const AssetVisitor& visit, const std::function<Error()>& beforeFirst = {});

}  // namespace pellowin::assets
