#include "core/asset_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_payload.h"

namespace pellowin::assets {
namespace {

const char kDamagedError[] =
    "Asset damaged/checksum.bin can't read by error: Read \"damaged/checksum.bin\": gzip: checksum "
    "mismatch";

std::vector<std::string> installedNames(const char* separator) {
    std::vector<std::string> names;
    for (const testpayload::File& file : testpayload::installedFiles())
        names.push_back("backup_x86" + std::string(separator) + std::string(file.fileName));
    return names;
}

TEST(AssetFiles, TheWalkOfRestoreAssets) {
    // A folder gives its files in AssetDir's order, joined with a backslash.
    Expected<std::vector<std::string>> children = AssetDir("backup_x86");
    ASSERT_TRUE(children.ok());
    std::vector<std::string> expected;
    for (const std::string& child : children.value()) expected.push_back("backup_x86\\" + child);
    EXPECT_EQ(AssetFiles("backup_x86"), expected);
    EXPECT_EQ(AssetFiles("backup_x86/"), std::vector<std::string>{"backup_x86/"});

    std::vector<std::string> everything = AssetFiles("");
    std::sort(everything.begin(), everything.end());
    std::vector<std::string> all = installedNames("\\");
    all.push_back("damaged\\checksum.bin");
    std::sort(all.begin(), all.end());
    EXPECT_EQ(everything, all);

    // A file, or no asset at all, stands for itself.
    for (const char* name : {"backup_x86/hello.txt", "backup_x86\\hello.txt", "nothing"})
        EXPECT_EQ(AssetFiles(name), std::vector<std::string>{name});
}

TEST(LoadAssets, WhatLoadAssetGivesInTheOrderAsked) {
    std::vector<std::string> names = installedNames("/");
    names.push_back("backup_x86\\hello.txt");  // asked twice, loaded twice
    std::reverse(names.begin(), names.end());
    for (unsigned workers : {1u, 3u, 16u}) {
        LoadedAssets loaded = LoadAssets(names, workers);
        ASSERT_TRUE(loaded.error.ok()) << loaded.error.message();
        ASSERT_EQ(loaded.assets.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            Expected<asset> one = LoadAsset(names[i]);
            ASSERT_TRUE(one.ok());
            EXPECT_EQ(loaded.assets[i].name, names[i]);
            EXPECT_EQ(loaded.assets[i].content.bytes, one.value().bytes) << names[i];
            EXPECT_EQ(loaded.assets[i].content.info.Name(), one.value().info.Name());
            EXPECT_EQ(loaded.assets[i].content.info.Size(), one.value().info.Size());
            EXPECT_EQ(loaded.assets[i].content.info.ModTime(), one.value().info.ModTime());
        }
    }
    EXPECT_TRUE(LoadAssets({}, 4).assets.empty());
}

TEST(LoadAssets, StopsAtTheFirstFailureInTheOrderAsked) {
    struct Case {
        std::vector<std::string> names;
        std::size_t loadedBefore;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"backup_x86/hello.txt", "damaged/checksum.bin", "backup_x86/random.bin"},
         1,
         kDamagedError},
        {{"backup_x86/random.bin", "backup_x86/lib_test-1.2.dll", "missing",
          "damaged/checksum.bin"},
         2,
         "Asset missing not found"},
        {{"damaged/checksum.bin", "missing"}, 0, kDamagedError},
        {{"backup_x86/empty.txt", "backup_x86/"}, 1, "Asset backup_x86/ not found"},
    };
    for (const Case& c : cases) {
        for (unsigned workers : {1u, 4u}) {
            LoadedAssets loaded = LoadAssets(c.names, workers);
            ASSERT_TRUE(loaded.error.failed()) << c.error;
            EXPECT_EQ(loaded.error.message(), c.error);
            ASSERT_EQ(loaded.assets.size(), c.loadedBefore) << c.error;
            for (std::size_t i = 0; i < c.loadedBefore; ++i)
                EXPECT_EQ(loaded.assets[i].name, c.names[i]);
        }
    }
}

TEST(LoadAssetTree, TheFilesOfAFolder) {
    LoadedAssets loaded = LoadAssetTree("backup_x86");
    ASSERT_TRUE(loaded.error.ok()) << loaded.error.message();
    ASSERT_EQ(loaded.assets.size(), testpayload::installedFiles().size());
    for (const NamedAsset& one : loaded.assets) {
        const std::string fileName = one.name.substr(std::string("backup_x86\\").size());
        EXPECT_EQ(one.content.bytes, testpayload::contentOf(fileName)) << one.name;
    }
    LoadedAssets damaged = LoadAssetTree("damaged");
    EXPECT_EQ(
        damaged.error.message(),
        "Asset damaged\\checksum.bin can't read by error: Read \"damaged/checksum.bin\": gzip: "
        "checksum mismatch");
}

// Every combination of workers and budget hands over the same assets in the
// same order, with what LoadAsset gives, each once.
TEST(ForEachAsset, HandsOverEachAssetInTheOrderAsked) {
    std::vector<std::string> names = installedNames("\\");
    names.push_back("backup_x86/hello.txt");  // asked twice, handed over twice
    std::reverse(names.begin(), names.end());
    for (unsigned workers : {0u, 1u, 2u, 8u}) {
        for (std::size_t budget : {std::size_t{0}, std::size_t{1} << 10, std::size_t{1} << 30}) {
            std::vector<std::string> seen;
            Error outcome = forEachAsset(
                names, workers, budget, [&](const std::string& name, const asset& content) {
                    Expected<asset> one = LoadAsset(name);
                    EXPECT_TRUE(one.ok()) << name;
                    EXPECT_EQ(content.bytes, one.value().bytes) << name;
                    EXPECT_EQ(content.info.Name(), one.value().info.Name());
                    EXPECT_EQ(content.info.ModTime(), one.value().info.ModTime());
                    seen.push_back(name);
                    return Error();
                });
            EXPECT_TRUE(outcome.ok()) << outcome.message();
            EXPECT_EQ(seen, names) << workers << " workers, budget " << budget;
        }
    }
    EXPECT_TRUE(forEachAsset({}, 2, 0, [](const std::string&, const asset&) {
                    return Error("never called");
                }).ok());
}

// The first failure in the order asked ends the walk, a failed load or the
// visitor's own error, and nothing after it is handed over.
TEST(ForEachAsset, StopsAtTheFirstFailureInTheOrderAsked) {
    struct Case {
        std::vector<std::string> names;
        std::string refusedByVisitor;  // the visitor fails on this name
        std::size_t visitedBefore;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"backup_x86/hello.txt", "damaged/checksum.bin", "backup_x86/random.bin"},
         "",
         1,
         kDamagedError},
        {{"backup_x86/random.bin", "backup_x86/lib_test-1.2.dll", "missing",
          "damaged/checksum.bin"},
         "",
         2,
         "Asset missing not found"},
        {{"damaged/checksum.bin", "missing"}, "", 0, kDamagedError},
        {{"backup_x86/empty.txt", "backup_x86/random.bin", "damaged/checksum.bin"},
         "backup_x86/random.bin",
         2,
         "write backup_x86/random.bin: refused"},
    };
    for (const Case& c : cases) {
        for (unsigned workers : {0u, 1u, 4u}) {
            std::vector<std::string> seen;
            Error outcome = forEachAsset(c.names, workers, std::size_t{1} << 20,
                                         [&](const std::string& name, const asset&) {
                                             seen.push_back(name);
                                             if (name == c.refusedByVisitor)
                                                 return Error("write " + name + ": refused");
                                             return Error();
                                         });
            EXPECT_EQ(outcome.message(), c.error) << workers << " workers";
            ASSERT_EQ(seen.size(), c.visitedBefore) << c.error;
            for (std::size_t i = 0; i < c.visitedBefore; ++i) EXPECT_EQ(seen[i], c.names[i]);
        }
    }
}

TEST(BindataSize, TheSizeOfEveryRecord) {
    EXPECT_EQ(_bindataSize.size(), _bindata.size());
    for (const auto& [name, load] : _bindata) {
        if (name == "damaged/checksum.bin") continue;  // its loader fails
        Expected<asset> one = load();
        ASSERT_TRUE(one.ok()) << name;
        ASSERT_TRUE(_bindataSize.count(name)) << name;
        EXPECT_EQ(_bindataSize.at(name), one.value().info.Size()) << name;
    }
}

}  // namespace
}  // namespace pellowin::assets
