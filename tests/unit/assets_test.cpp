#include "core/assets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "asset_table.h"
#include "test_payload.h"

namespace pellowin::assets {
namespace {

const char kDamagedReason[] = "Read \"damaged/checksum.bin\": gzip: checksum mismatch";

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::uint32_t le32(std::span<const unsigned char> bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24;
}

TEST(Asset, EveryFileWithEitherSlash) {
    for (const testpayload::File& file : testpayload::installedFiles()) {
        const std::string expected = testpayload::contentOf(file.fileName);
        for (const std::string& name : {"backup_x86/" + std::string(file.fileName),
                                        "backup_x86\\" + std::string(file.fileName)}) {
            Expected<std::string> bytes = Asset(name);
            ASSERT_TRUE(bytes.ok()) << bytes.error().message();
            EXPECT_EQ(bytes.value(), expected) << name;
        }
    }
}

TEST(Asset, NamesNotInTheTable) {
    // Shown as given; an optional file the payload lacked is not in the table.
    for (const char* name : {"hello.txt", "backup_x86", "backup_x86/", "", "BACKUP_X86/hello.txt",
                             "/backup_x86/hello.txt", "backup_x86//hello.txt",
                             "backup_x86/legacy.dll", "backup_x86\\checksum.bin"}) {
        Expected<std::string> bytes = Asset(name);
        ASSERT_FALSE(bytes.ok()) << name;
        EXPECT_EQ(bytes.error().message(), "Asset " + std::string(name) + " not found");
        Expected<bindataFileInfo> info = AssetInfo(name);
        ASSERT_FALSE(info.ok()) << name;
        EXPECT_EQ(info.error().message(), "AssetInfo " + std::string(name) + " not found");
    }
}

TEST(Asset, DamagedStoredFormShowsBothNames) {
    // The caller's name first, the catalogue's full name inside the reason.
    Expected<std::string> bytes = Asset("damaged\\checksum.bin");
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message(),
              std::string("Asset damaged\\checksum.bin can't read by error: ") + kDamagedReason);
    Expected<bindataFileInfo> info = AssetInfo("damaged/checksum.bin");
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message(),
              std::string("AssetInfo damaged/checksum.bin can't read by error: ") + kDamagedReason);
    Expected<asset> both = LoadAsset("damaged\\checksum.bin");
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().message(), bytes.error().message());
}

TEST(AssetInfo, RecordOfTheCatalogue) {
    for (const testpayload::File& file : testpayload::installedFiles()) {
        const std::string fullName = "backup_x86/" + std::string(file.fileName);
        Expected<bindataFileInfo> info = AssetInfo("backup_x86\\" + std::string(file.fileName));
        ASSERT_TRUE(info.ok()) << info.error().message();
        EXPECT_EQ(info.value().Name(), fullName);
        EXPECT_EQ(info.value().Size(),
                  static_cast<std::int64_t>(testpayload::contentOf(file.fileName).size()));
        EXPECT_EQ(info.value().Mode(), 0666u);
        EXPECT_EQ(info.value().ModTime().time_since_epoch().count(), file.modTime);
        EXPECT_FALSE(info.value().IsDir());
        EXPECT_EQ(info.value().Sys(), nullptr);
    }
}

TEST(LoadAsset, BytesAndRecordTogether) {
    Expected<asset> loaded = LoadAsset("backup_x86\\lib_test-1.2.dll");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(loaded.value().bytes, testpayload::contentOf("lib_test-1.2.dll"));
    EXPECT_EQ(loaded.value().info.name, "backup_x86/lib_test-1.2.dll");
    EXPECT_EQ(loaded.value().info.size, static_cast<std::int64_t>(loaded.value().bytes.size()));
}

TEST(AssetDir, Folders) {
    struct Case {
        const char* name;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {"", {"backup_x86", "damaged"}},
        {"backup_x86", {"empty.txt", "hello.txt", "lib_test-1.2.dll", "random.bin"}},
        {"damaged", {"checksum.bin"}},
    };
    for (const Case& c : cases) {
        Expected<std::vector<std::string>> names = AssetDir(c.name);
        ASSERT_TRUE(names.ok()) << names.error().message();
        EXPECT_EQ(sorted(names.value()), c.children) << c.name;
    }
}

TEST(AssetDir, FilesAndMissingElements) {
    for (const char* name : {"backup_x86/hello.txt", "backup_x86\\hello.txt", "backup_x86/",
                             "backup_x86\\", "/", "hello.txt", "backup_x86/nothing",
                             "backup_x86/hello.txt/more", "backup_x86//hello.txt"}) {
        Expected<std::vector<std::string>> names = AssetDir(name);
        ASSERT_FALSE(names.ok()) << name;
        EXPECT_EQ(names.error().message(), "Asset " + std::string(name) + " not found");
    }
}

TEST(Tables, TreeAndMapAgree) {
    // Five loaders; every leaf of the tree holds the loader of its full name.
    EXPECT_EQ(_bindata.size(), 5u);
    EXPECT_EQ(_bintree.Func, nullptr);
    std::size_t leaves = 0;
    for (const auto& [folder, node] : _bintree.Children) {
        EXPECT_EQ(node.Func, nullptr) << folder;
        for (const auto& [file, leaf] : node.Children) {
            EXPECT_TRUE(leaf.Children.empty());
            auto found = _bindata.find(folder + "/" + file);
            ASSERT_NE(found, _bindata.end()) << folder << "/" << file;
            EXPECT_EQ(leaf.Func, found->second);
            ++leaves;
        }
    }
    EXPECT_EQ(leaves, _bindata.size());
}

TEST(Loaders, NamedAfterTheFileName) {
    // lib_test-1.2.dll: cut at "-" and ".", pieces capitalised, "_" kept.
    Expected<asset> loaded = backup_x86Lib_test12Dll();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(loaded.value().info.name, "backup_x86/lib_test-1.2.dll");
    Expected<std::string> bytes = backup_x86Lib_test12DllBytes();
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    EXPECT_EQ(bytes.value(), loaded.value().bytes);
    Expected<asset> damaged = damagedChecksumBin();
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().message(), kDamagedReason);
}

TEST(StoredForm, FixedHeaderAndTrailer) {
    struct Form {
        std::span<const unsigned char> bytes;
        std::string_view fileName;
    };
    const Form forms[] = {
        {_backup_x86EmptyTxt, "empty.txt"},
        {_backup_x86HelloTxt, "hello.txt"},
        {_backup_x86Lib_test12Dll, "lib_test-1.2.dll"},
        {_backup_x86RandomBin, "random.bin"},
    };
    const std::vector<unsigned char> header = {0x1f, 0x8b, 0x08, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0xff};
    for (const Form& form : forms) {
        ASSERT_GE(form.bytes.size(), 18u) << form.fileName;
        EXPECT_EQ(std::vector<unsigned char>(form.bytes.begin(), form.bytes.begin() + 10), header)
            << form.fileName;
        const std::string content = testpayload::contentOf(form.fileName);
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        EXPECT_EQ(le32(form.bytes.last(8)), crc) << form.fileName;
        EXPECT_EQ(le32(form.bytes.last(4)), content.size()) << form.fileName;
    }
}

}  // namespace
}  // namespace pellowin::assets
