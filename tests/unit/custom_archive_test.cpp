#include "core/custom_archive.h"

#include <gtest/gtest.h>

#include <string>

#include "archive_fixtures.h"

namespace pellowin {
namespace {

constexpr int kReleases[] = {16, 17, 18};

ArchiveToc tocOf(std::string_view archive) {
    Expected<std::optional<ArchiveToc>> read = readArchiveToc(archive);
    EXPECT_TRUE(read.ok()) << read.error().message();
    EXPECT_TRUE(read.ok() && read.value().has_value());
    return read.ok() && read.value() ? *read.value() : ArchiveToc{};
}

std::vector<DataBlock> blocksOf(std::string_view archive, const ArchiveToc& toc,
                                std::size_t piece) {
    DataBlockScanner scanner(toc.intSize, toc.end);
    for (std::size_t at = toc.end; at < archive.size(); at += piece) {
        Error fed = scanner.feed(archive.substr(at, piece));
        EXPECT_TRUE(fed.ok()) << fed.message();
    }
    EXPECT_TRUE(scanner.atBlockBoundary());
    EXPECT_EQ(scanner.position(), archive.size());
    return scanner.blocks();
}

// The archive as pg_dump first writes it: every data entry's offset not set.
std::string asFirstWritten(std::string_view archive, const ArchiveToc& toc) {
    std::string first(archive);
    for (const ArchiveTocEntry& entry : toc.entries) {
        if (entry.state == DataOffsetState::noData) continue;
        first[entry.offsetFieldPosition] = '\x01';
        for (std::size_t i = 1; i < toc.offsetFieldSize(); ++i)
            first[entry.offsetFieldPosition + i] = '\0';
    }
    return first;
}

TEST(CustomArchive, ReadsTheArchivesOfEveryCarriedPgDump) {
    for (int release : kReleases) {
        SCOPED_TRACE(release);
        const std::string_view archive = test::archiveFixture(release);
        ASSERT_FALSE(archive.empty());
        const ArchiveToc toc = tocOf(archive);
        EXPECT_EQ(toc.minorVersion, release == 16 ? 15 : 16);
        EXPECT_EQ(toc.intSize, 4U);
        EXPECT_EQ(toc.offsetSize, 8U);
        // Three tables and the large objects have data; the definitions do not.
        std::size_t withData = 0;
        for (const ArchiveTocEntry& entry : toc.entries)
            if (entry.state == DataOffsetState::set) ++withData;
        EXPECT_GE(withData, 4U);
        EXPECT_GT(toc.entries.size(), withData + 5);

        // The blocks follow one another from the end of the table of contents to
        // the end of the file, and each entry points at its own, however the
        // bytes arrive.
        const std::vector<DataBlock> blocks = blocksOf(archive, toc, archive.size());
        ASSERT_EQ(blocks.size(), withData);
        EXPECT_EQ(blocks.front().offset, toc.end);
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            const std::vector<DataBlock> again = blocksOf(archive, toc, piece);
            ASSERT_EQ(again.size(), blocks.size());
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                EXPECT_EQ(again[i].dumpId, blocks[i].dumpId);
                EXPECT_EQ(again[i].offset, blocks[i].offset);
            }
        }
        Error agrees = checkFinalToc(asFirstWritten(archive, toc), archive, blocks);
        EXPECT_TRUE(agrees.ok()) << agrees.message();
        // A table read after the rewrite, or read in part before it, agrees too.
        EXPECT_TRUE(checkFinalToc(archive, archive, blocks).ok());
    }
}

TEST(CustomArchive, PredictsTheTableOfContentsPgDumpWritesAtItsEnd) {
    for (int release : kReleases) {
        SCOPED_TRACE(release);
        const std::string_view archive = test::archiveFixture(release);
        const ArchiveToc toc = tocOf(archive);
        const std::vector<DataBlock> blocks = blocksOf(archive, toc, archive.size());
        const std::string first = asFirstWritten(archive, toc);
        const std::optional<std::string> predicted = predictFinalToc(first, toc, blocks);
        ASSERT_TRUE(predicted.has_value());
        EXPECT_TRUE(*predicted == archive.substr(0, toc.end));
        // Not before every data entry's block has begun.
        std::vector<DataBlock> early = blocks;
        early.pop_back();
        EXPECT_FALSE(predictFinalToc(first, toc, early).has_value());
        EXPECT_FALSE(predictFinalToc(first.substr(0, toc.end - 1), toc, blocks).has_value());
    }
}

TEST(CustomArchive, AskForMoreUntilTheTableOfContentsIsWhole) {
    for (int release : kReleases) {
        SCOPED_TRACE(release);
        const std::string_view archive = test::archiveFixture(release);
        const ArchiveToc toc = tocOf(archive);
        for (std::size_t length = 0; length < toc.end; ++length) {
            Expected<std::optional<ArchiveToc>> read = readArchiveToc(archive.substr(0, length));
            ASSERT_TRUE(read.ok()) << length << ": " << read.error().message();
            ASSERT_FALSE(read.value().has_value()) << length;
        }
        Expected<std::optional<ArchiveToc>> whole = readArchiveToc(archive.substr(0, toc.end));
        ASSERT_TRUE(whole.ok() && whole.value().has_value());
        EXPECT_EQ(whole.value()->end, toc.end);
    }
}

TEST(CustomArchive, RefusesWhatItDoesNotKnow) {
    const std::string archive(test::archiveFixture(18));
    const auto with = [&archive](std::size_t at, char value) {
        std::string changed = archive;
        changed[at] = value;
        return changed;
    };
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"another magic", with(0, 'X'), "not a custom-format archive"},
        {"a text file", "hello", "not a custom-format archive"},
        {"version 1.14", with(6, '\x0e'), "archive version 1.14 is not one this reader knows"},
        {"version 1.17", with(6, '\x11'), "archive version 1.17 is not one this reader knows"},
        {"version 2.16", with(5, '\x02'), "archive version 2.16 is not one this reader knows"},
        {"two-byte integers", with(8, '\x02'), "integers of 2 and offsets of 8 bytes"},
        {"the directory format", with(10, '\x05'), "not in the custom format"},
    };
    for (const auto& c : cases) {
        Expected<std::optional<ArchiveToc>> read = readArchiveToc(c.bytes);
        ASSERT_FALSE(read.ok()) << c.what;
        EXPECT_EQ(read.error().message(), c.message) << c.what;
    }

    const ArchiveToc toc = tocOf(archive);
    std::string badState = archive;
    badState[toc.entries.front().offsetFieldPosition] = '\x04';
    Expected<std::optional<ArchiveToc>> read = readArchiveToc(badState);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "an offset state 4");
}

TEST(CustomArchive, TheBlockScannerRefusesAnUnknownFraming) {
    const std::string_view archive = test::archiveFixture(17);
    const ArchiveToc toc = tocOf(archive);
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"a block type 2", std::string("\x02", 1), "a block of type 2 at 100"},
        {"a negative chunk length", std::string("\x01\0\x05\0\0\0\x01\x01\0\0\0", 11),
         "a chunk of length -1 at 111"},
    };
    for (const auto& c : cases) {
        DataBlockScanner scanner(toc.intSize, 100);
        Error fed = scanner.feed(c.bytes);
        ASSERT_TRUE(fed.failed()) << c.what;
        EXPECT_EQ(fed.message(), c.message);
        EXPECT_FALSE(scanner.atBlockBoundary());
        EXPECT_TRUE(scanner.feed(archive.substr(toc.end)).failed()) << "stays failed";
    }
    // An archive cut inside a block does not end at a block boundary.
    DataBlockScanner cut(toc.intSize, toc.end);
    ASSERT_TRUE(cut.feed(archive.substr(toc.end, archive.size() - toc.end - 3)).ok());
    EXPECT_FALSE(cut.atBlockBoundary());
}

TEST(CustomArchive, AFinalTableOfContentsThatDisagreesIsRefused) {
    for (int release : kReleases) {
        SCOPED_TRACE(release);
        const std::string archive(test::archiveFixture(release));
        const ArchiveToc toc = tocOf(archive);
        const std::vector<DataBlock> blocks = blocksOf(archive, toc, archive.size());
        const std::string first = asFirstWritten(archive, toc);
        std::vector<const ArchiveTocEntry*> dataEntries;
        for (const ArchiveTocEntry& entry : toc.entries)
            if (entry.state == DataOffsetState::set) dataEntries.push_back(&entry);
        ASSERT_GE(dataEntries.size(), 2U);
        const std::size_t field = toc.offsetFieldSize();

        // The first data entry points at the second one's block.
        std::string nextBlock = archive;
        nextBlock.replace(dataEntries[0]->offsetFieldPosition, field,
                          archive.substr(dataEntries[1]->offsetFieldPosition, field));
        // The final table without the offset of one entry.
        std::string notSet = archive;
        notSet.replace(dataEntries[0]->offsetFieldPosition, field,
                       first.substr(dataEntries[0]->offsetFieldPosition, field));
        // A data entry that now says it has none.
        std::string noData = archive;
        noData[dataEntries[1]->offsetFieldPosition] = '\x03';
        // One byte of an entry's text changed when the table was written again.
        std::string changedText = archive;
        changedText[toc.entries.back().offsetFieldPosition - 3] ^= 0x20;
        // A byte of the header.
        std::string changedHeader = archive;
        changedHeader[20] ^= 0x01;
        std::vector<DataBlock> missing = blocks;
        missing.pop_back();
        std::vector<DataBlock> twice = blocks;
        twice.push_back(blocks.back());
        std::vector<DataBlock> extra = blocks;
        extra.push_back(DataBlock{99999, archive.size()});

        const struct {
            const char* what;
            const std::string& finished;
            const std::vector<DataBlock>& seen;
        } cases[] = {
            {"points at the next block", nextBlock, blocks},
            {"offset not set", notSet, blocks},
            {"says no data", noData, blocks},
            {"changed text", changedText, blocks},
            {"changed header", changedHeader, blocks},
            {"a block missing", archive, missing},
            {"a block twice", archive, twice},
            {"a block of no entry", archive, extra},
            {"ends early", archive.substr(0, toc.end - 1), blocks},
        };
        for (const auto& c : cases)
            EXPECT_TRUE(checkFinalToc(first, c.finished, c.seen).failed()) << c.what;
        EXPECT_EQ(checkFinalToc(first, nextBlock, blocks).message(),
                  "the entry of dump id " + std::to_string(dataEntries[0]->dumpId) + " points at " +
                      std::to_string(dataEntries[1]->dataOffset) + ", its data block is at " +
                      std::to_string(dataEntries[0]->dataOffset));
    }
}

}  // namespace
}  // namespace pellowin
