#include "core/asset_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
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

TEST(AssetFiles, TheFilesTheInstallationWrites) {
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

// The names a visitor was handed, from whichever threads it was called on.
class Seen {
public:
    void add(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(name);
    }
    // In the order they came.
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }
    std::vector<std::string> sorted() const {
        std::vector<std::string> all = names();
        std::sort(all.begin(), all.end());
        return all;
    }
    bool has(const std::string& name) const {
        const std::vector<std::string> all = names();
        return std::find(all.begin(), all.end(), name) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

std::vector<std::string> sortedCopy(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Every combination of workers and budget hands over every asset once, with
// what LoadAsset gives, on whichever thread inflated it.
TEST(ForEachAsset, HandsOverEachAssetOnce) {
    std::vector<std::string> names = installedNames("\\");
    names.push_back("backup_x86/hello.txt");  // asked twice, handed over twice
    std::reverse(names.begin(), names.end());
    for (unsigned workers : {0u, 1u, 2u, 8u}) {
        for (std::size_t budget : {std::size_t{0}, std::size_t{1} << 10, std::size_t{1} << 30}) {
            Seen seen;
            Seen wrong;
            Error outcome = forEachAsset(
                names, workers, budget, [&](const std::string& name, const asset& content) {
                    Expected<asset> one = LoadAsset(name);
                    const bool same = one.ok() && content.bytes == one.value().bytes &&
                                      content.info.Name() == one.value().info.Name() &&
                                      content.info.Size() == one.value().info.Size() &&
                                      content.info.ModTime() == one.value().info.ModTime();
                    if (!same) wrong.add(name);
                    seen.add(name);
                    return Error();
                });
            EXPECT_TRUE(outcome.ok()) << outcome.message();
            EXPECT_EQ(seen.sorted(), sortedCopy(names)) << workers << " workers, budget " << budget;
            EXPECT_TRUE(wrong.names().empty()) << wrong.names().front();
        }
    }
    EXPECT_TRUE(forEachAsset({}, 2, 0, [](const std::string&, const asset&) {
                    return Error("never called");
                }).ok());
}

// The first failure in the order asked is the result, a failed load or the
// visitor's own error, and everything before it was handed over.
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
        {{"backup_x86/empty.txt", "backup_x86/"}, "", 1, "Asset backup_x86/ not found"},
        {{"backup_x86/empty.txt", "backup_x86/random.bin", "damaged/checksum.bin"},
         "backup_x86/random.bin",
         2,
         "write backup_x86/random.bin: refused"},
    };
    for (const Case& c : cases) {
        for (unsigned workers : {0u, 1u, 4u}) {
            Seen seen;
            Error outcome = forEachAsset(c.names, workers, std::size_t{1} << 20,
                                         [&](const std::string& name, const asset&) {
                                             seen.add(name);
                                             if (name == c.refusedByVisitor)
                                                 return Error("write " + name + ": refused");
                                             return Error();
                                         });
            EXPECT_EQ(outcome.message(), c.error) << workers << " workers";
            ASSERT_GE(seen.names().size(), c.visitedBefore) << c.error;
            for (std::size_t i = 0; i < c.visitedBefore; ++i)
                EXPECT_TRUE(seen.has(c.names[i])) << c.names[i];
        }
    }
}

// The installation's walk of a folder: the files' own contents, and an
// asset name that gives no file fails before anything is handed over.
TEST(ForEachAsset, TheWalkOfAFolder) {
    Seen seen;
    Seen wrong;
    Error outcome = forEachAsset(AssetFiles("backup_x86"), 2, std::size_t{1} << 20,
                                 [&](const std::string& name, const asset& content) {
                                     const std::string fileName =
                                         name.substr(std::string("backup_x86\\").size());
                                     if (content.bytes != testpayload::contentOf(fileName))
                                         wrong.add(name);
                                     seen.add(name);
                                     return Error();
                                 });
    EXPECT_TRUE(outcome.ok()) << outcome.message();
    EXPECT_EQ(seen.sorted(), sortedCopy(AssetFiles("backup_x86")));
    EXPECT_EQ(seen.names().size(), testpayload::installedFiles().size());
    EXPECT_TRUE(wrong.names().empty());

    struct Case {
        const char* name;
        std::string message;
    };
    const Case cases[] = {
        {"damaged",
         "Asset damaged\\checksum.bin can't read by error: Read \"damaged/checksum.bin\": gzip: "
         "checksum mismatch"},
        {"backup_x86/nothing.dll", "Asset backup_x86/nothing.dll not found"},
        {"backup_x86/", "Asset backup_x86/ not found"},
    };
    for (const Case& c : cases) {
        bool handedOver = false;
        Error failed = forEachAsset(AssetFiles(c.name), 2, std::size_t{1} << 20,
                                    [&](const std::string&, const asset&) {
                                        handedOver = true;
                                        return Error();
                                    });
        EXPECT_EQ(failed.message(), c.message) << c.name;
        EXPECT_FALSE(handedOver) << c.name;
    }
}

// Over the whole table, with the damaged file somewhere in it: everything
// before it is handed over and the damaged file is the error; a visitor that
// fails before it in the walk is the error instead, one after it never is.
TEST(ForEachAsset, StopsWhereAOneByOneWalkWould) {
    const std::vector<std::string> walk = AssetFiles("");
    const auto damaged = std::find(walk.begin(), walk.end(), "damaged\\checksum.bin");
    ASSERT_NE(damaged, walk.end());
    const std::string damagedError =
        "Asset damaged\\checksum.bin can't read by error: Read \"damaged/checksum.bin\": gzip: "
        "checksum mismatch";
    for (unsigned workers : {0u, 2u}) {
        Seen seen;
        Error outcome = forEachAsset(walk, workers, std::size_t{8} << 20,
                                     [&](const std::string& name, const asset&) {
                                         seen.add(name);
                                         return Error();
                                     });
        EXPECT_EQ(outcome.message(), damagedError);
        for (auto before = walk.begin(); before != damaged; ++before)
            EXPECT_TRUE(seen.has(*before)) << *before;
        EXPECT_FALSE(seen.has(*damaged));

        for (const std::string& refused : {walk.front(), walk.back()}) {
            const bool refusedFirst = refused != *damaged && refused == walk.front();
            Error failed = forEachAsset(walk, workers, std::size_t{8} << 20,
                                        [&](const std::string& name, const asset&) {
                                            if (name == refused)
                                                return Error("open " + name + ": refused");
                                            return Error();
                                        });
            EXPECT_EQ(failed.message(),
                      refusedFirst ? "open " + refused + ": refused" : damagedError)
                << refused;
        }
    }
}

// What the assets go into is readied once, on the calling thread, before
// anything is handed over; its failure comes first and ends the walk.
TEST(ForEachAsset, ReadiesBeforeTheFirstAsset) {
    const std::vector<std::string> names = installedNames("/");
    for (unsigned workers : {0u, 2u}) {
        Seen events;
        Error outcome = forEachAsset(
            names, workers, std::size_t{1} << 20,
            [&](const std::string& name, const asset&) {
                events.add(name);
                return Error();
            },
            [&] {
                events.add("(readied)");
                return Error();
            });
        EXPECT_TRUE(outcome.ok()) << outcome.message();
        const std::vector<std::string> inOrder = events.names();
        ASSERT_FALSE(inOrder.empty());
        EXPECT_EQ(inOrder.front(), "(readied)");
        EXPECT_EQ(sortedCopy(std::vector<std::string>(inOrder.begin() + 1, inOrder.end())),
                  sortedCopy(names));

        std::atomic<bool> handedOver{false};
        Error refused = forEachAsset(
            {"backup_x86/hello.txt", "damaged/checksum.bin"}, workers, std::size_t{1} << 20,
            [&](const std::string&, const asset&) {
                handedOver = true;
                return Error();
            },
            [] { return Error("mkdir C:\\Temp\\backup_x86: refused"); });
        EXPECT_EQ(refused.message(), "mkdir C:\\Temp\\backup_x86: refused");
        EXPECT_FALSE(handedOver);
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
