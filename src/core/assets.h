// The asset table: files stored compressed inside the program, found by name.
//
// The tables (_bindata, _bintree) and the stored forms are generated at build
// time from a payload folder, one table per binary (the program's real tool set,
// or the tests' small one); the read operations here work on whichever table
// the binary links.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace pellowin::assets {

// The metadata of one asset, with the operations of a file-metadata record.
struct bindataFileInfo {
    std::string name;                    // full asset name, "backup_x86/pg_dump.exe"
    std::int64_t size = 0;               // length of the decompressed content
    std::uint32_t mode = 0;              // permission bits, 0666 for every asset
    std::chrono::sys_seconds modTime{};  // whole seconds since 1970-01-01 00:00:00 UTC

    // The full asset name, not just its last element.
    const std::string& Name() const { return name; }
    std::int64_t Size() const { return size; }
    std::uint32_t Mode() const { return mode; }
    std::chrono::sys_seconds ModTime() const { return modTime; }
    bool IsDir() const { return false; }
    std::nullptr_t Sys() const { return nullptr; }
};

// One decompressed asset; the caller owns the bytes.
struct asset {
    std::string bytes;
    bindataFileInfo info;
};

// Decompresses one asset anew on every call.
using loader = Expected<asset> (*)();

// A node of the asset folder tree: a file has a loader and no children, a
// folder has children and no loader.
struct bintree {
    loader Func = nullptr;
    std::unordered_map<std::string, bintree> Children;
};

// Full asset name -> loader, and the folder tree; defined by the generated
// table, built before main and only read afterwards.
extern const std::unordered_map<std::string, loader> _bindata;
extern const bintree _bintree;
// Full asset name -> decompressed size, the same as the loader's record gives:
// for planning work without inflating.
extern const std::unordered_map<std::string, std::int64_t> _bindataSize;

// The name with every backslash replaced by a forward slash.
std::string cannonicalName(std::string_view name);

// The content of the stored form `data`; fails with "Read <name quoted>: <reason>"
// where the reason is one of gunzip's.
Expected<std::string> bindataRead(std::span<const unsigned char> data, std::string_view name);

// The decompressed bytes of the asset `name` (either slash). Fails with
// "Asset <name> not found" or "Asset <name> can't read by error: <loader's error>",
// showing the name as given.
Expected<std::string> Asset(std::string_view name);

// The asset's metadata; runs the loader, so it decompresses too. Fails with
// "AssetInfo <name> not found" or "AssetInfo <name> can't read by error: ...".
Expected<bindataFileInfo> AssetInfo(std::string_view name);

// Bytes and metadata from one loader run, failing as Asset does: for callers
// that need both and would otherwise decompress twice.
Expected<asset> LoadAsset(std::string_view name);

// The names directly below the asset folder `name` ("" is the root), in the
// table's unspecified order. Fails with "Asset <name> not found" when a name
// element is missing or `name` is a file.
Expected<std::vector<std::string>> AssetDir(std::string_view name);

}  // namespace pellowin::assets
