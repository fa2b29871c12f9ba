// The layout of pg_dump's custom-format archives, as far as following one
// while it is written needs: the header and table of contents at the start,
// and the framing of the data blocks after them. Nothing is inflated or
// interpreted; pg_restore does that.
//
// pg_dump writes the header and the table of contents first, with no data
// offsets in it yet, then every data block once, in order; when it ends it
// writes the table of contents again over the first one, now with each data
// entry's offset filled in. The two forms have the same length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pellowin {

// What a table of contents entry says of its data block.
enum class DataOffsetState {
    notSet,  // the entry has data; where it starts is not written (yet)
    set,     // the entry has data, starting at `dataOffset`
    noData,  // the entry has no data block
};

struct ArchiveTocEntry {
    std::int64_t dumpId = 0;
    // Where the entry's offset field (one byte of state, then the offset) is
    // in the archive.
    std::uint64_t offsetFieldPosition = 0;
    DataOffsetState state = DataOffsetState::noData;
    std::uint64_t dataOffset = 0;
};

struct ArchiveToc {
    // The archive format's minor version (1.15 is 15).
    int minorVersion = 0;
    std::size_t intSize = 0;
    std::size_t offsetSize = 0;
    // Where the table of contents ends and the first data block starts.
    std::uint64_t end = 0;
    std::vector<ArchiveTocEntry> entries;
    // The length of each entry's offset field.
    std::size_t offsetFieldSize() const { return 1 + offsetSize; }
};

// The archive versions this reader knows: those of pg_dump 16 to 18.
inline constexpr int kOldestArchiveMinorVersion = 15;
inline constexpr int kNewestArchiveMinorVersion = 16;

// Reads the header and table of contents from `start`, the first bytes of an
// archive. nullopt when `start` ends before the table of contents does; an
// Error when it is no custom-format archive of a version this reader knows,
// or its fields are out of bounds.
Expected<std::optional<ArchiveToc>> readArchiveToc(std::string_view start);

// Where a data block starts, and whose it is.
struct DataBlock {
    std::int64_t dumpId = 0;
    std::uint64_t offset = 0;
};

// Follows the framing of the data blocks, fed the archive's bytes past the
// table of contents in order, in pieces of any size.
class DataBlockScanner {
public:
    DataBlockScanner(std::size_t intSize, std::uint64_t start);

    // Takes the next bytes. Fails, and stays failed, on a block type it does
    // not know or a negative chunk length.
    Error feed(std::string_view bytes);
    // The bytes so far end with a whole block (or hold none).
    bool atBlockBoundary() const { return failed_.ok() && state_ == State::blockType; }
    const std::vector<DataBlock>& blocks() const { return blocks_; }
    std::uint64_t position() const { return position_; }

private:
    enum class State { blockType, dumpId, objectId, chunkLength, chunkData };
    // Collects one integer (a sign byte, then intSize bytes, least
    // significant first); true when it is whole, in `value`.
    bool takeInt(std::string_view bytes, std::size_t& at, std::int64_t& value);

    std::size_t intSize_;
    std::uint64_t position_;
    State state_ = State::blockType;
    bool largeObjects_ = false;
    std::uint64_t blockStart_ = 0;
    std::uint64_t chunkLeft_ = 0;
    std::string intBytes_;
    std::vector<DataBlock> blocks_;
    Error failed_;
};

// Whether the table of contents of the finished archive, `finalStart` (its
// bytes up to at least the table's end), agrees with what was read while the
// archive was written: `streamedStart` (the bytes that were read up to the
// table's end) and the data blocks seen after it. Succeeds when both tables
// have one layout and the same bytes outside the entries' offset fields, and
// every entry of the final table has a data block exactly where one was seen
// for its dump id (none where it says it has no data). Fails with the reason.
Error checkFinalToc(std::string_view streamedStart, std::string_view finalStart,
                    const std::vector<DataBlock>& blocks);

// The table of contents as pg_dump will write it again at its end, from
// `streamedStart` (the bytes up to the end of `toc`, as first written) and the
// data blocks seen after it: each entry that has data gets the offset of its
// block. nullopt while a data entry's block has not been seen.
std::optional<std::string> predictFinalToc(std::string_view streamedStart, const ArchiveToc& toc,
                                           const std::vector<DataBlock>& blocks);

}  // namespace pellowin
