#include "core/asset_batch.h"

#include <cstdint>
#include <optional>

#include "core/parallel.h"
#include "core/winpath.h"

namespace pellowin::assets {
namespace {

void collectFiles(const std::string& name, std::vector<std::string>& files) {
    Expected<std::vector<std::string>> children = AssetDir(name);
    if (!children.ok()) {
        files.push_back(name);
        return;
    }
    for (const std::string& child : children.value()) collectFiles(joinPath({name, child}), files);
}

}  // namespace

std::vector<std::string> AssetFiles(std::string_view name) {
    std::vector<std::string> files;
    collectFiles(std::string(name), files);
    return files;
}

LoadedAssets LoadAssets(const std::vector<std::string>& names, unsigned workers) {
    // The catalogue's sizes rank the work without inflating anything; a name
    // outside the table costs nothing (its lookup fails at once).
    std::vector<std::int64_t> sizes(names.size(), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto found = _bindataSize.find(cannonicalName(names[i]));
        if (found != _bindataSize.end()) sizes[i] = found->second;
    }
    std::vector<std::optional<Expected<asset>>> results(names.size());
    runCostliestFirst(sizes, workers,
                      [&](std::size_t i) { results[i].emplace(LoadAsset(names[i])); });

    LoadedAssets loaded;
    loaded.assets.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        Expected<asset>& result = *results[i];
        if (!result.ok()) {
            loaded.error = result.error();
            break;
        }
        loaded.assets.push_back({names[i], std::move(result).value()});
    }
    return loaded;
}

LoadedAssets LoadAssetTree(std::string_view name) {
    const std::vector<std::string> files = AssetFiles(name);
    return LoadAssets(files, workersFor(files.size()));
}

}  // namespace pellowin::assets
