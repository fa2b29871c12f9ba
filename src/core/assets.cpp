/*
 * Finds assets by name in the build-generated tables and unpacks them. Reads by name go through
 * load, which turns the slashes, looks the loader up in _bindata and runs it, while AssetDir walks
 * _bintree one name element at a time. Nothing is cached here, so asking for bytes and metadata
 * separately inflates the asset twice.
 */
#include "core/assets.h"

#include <algorithm>

#include "core/gzip.h"
#include "core/text.h"

namespace pellowin::assets {
namespace {

// The views point into the caller's text, which must outlive them. Empty elements are kept, so
// "a//b" gives "a", "" and "b", and an empty name gives one empty element.
std::vector<std::string_view> splitAtSlash(std::string_view name) {
    std::vector<std::string_view> elements;
    for (;;) {
        std::size_t slash = name.find('/');
        elements.push_back(name.substr(0, slash));
        if (slash == std::string_view::npos) return elements;
        name.remove_prefix(slash + 1);
    }
}

// Looks the asset up and runs its loader; `operation` starts the messages.
Expected<asset> load(std::string_view operation, std::string_view name) {
    auto found = _bindata.find(cannonicalName(name));
    if (found == _bindata.end()) {
        return Error(std::string(operation) + " " + std::string(name) + " not found");
    }
    Expected<asset> loaded = found->second();
    if (!loaded.ok()) {
        return Error(std::string(operation) + " " + std::string(name) +
                     " can't read by error: " + loaded.error().message());
    }
    return loaded;
}

}  // namespace

std::string cannonicalName(std::string_view name) {
    std::string result(name);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

Expected<std::string> bindataRead(std::span<const unsigned char> data, std::string_view name) {
    Expected<std::string> content = gunzip(data);
    if (!content.ok()) return Error("Read " + quote(name) + ": " + content.error().message());
    return content;
}

Expected<asset> LoadAsset(std::string_view name) { return load("Asset", name); }

Expected<std::string> Asset(std::string_view name) {
    Expected<asset> loaded = load("Asset", name);
    if (!loaded.ok()) return loaded.error();
    return std::move(loaded.value().bytes);
}

Expected<bindataFileInfo> AssetInfo(std::string_view name) {
    Expected<asset> loaded = load("AssetInfo", name);
    if (!loaded.ok()) return loaded.error();
    return std::move(loaded.value().info);
}

Expected<std::vector<std::string>> AssetDir(std::string_view name) {
    const bintree* node = &_bintree;
    if (!name.empty()) {
        // Kept in a named local because the elements walked below are views into it.
        const std::string canonical = cannonicalName(name);
        for (std::string_view element : splitAtSlash(canonical)) {
            auto child = node->Children.find(std::string(element));
            if (child == node->Children.end()) {
                return Error("Asset " + std::string(name) + " not found");
            }
            node = &child->second;
        }
    }
    // A file gets the same refusal as a missing name, and collectFiles relies on it to tell a file
    // from a folder. An empty name skips the walk and arrives here with the root.
    if (node->Func != nullptr) return Error("Asset " + std::string(name) + " not found");
    std::vector<std::string> names;
    names.reserve(node->Children.size());
    for (const auto& child : node->Children) names.push_back(child.first);
    return names;
}

}  // namespace pellowin::assets
