/*
 * Parses the front of a custom-format archive, follows the data blocks behind it, and checks or
 * predicts the table of contents written at the end. readArchiveToc gives the integer size, the
 * place of each entry's offset field and the table's end; a DataBlockScanner started with that
 * size and end takes the bytes that follow, in order, and notes where each block starts.
 * predictFinalToc writes those starts into a copy of the first table, while checkFinalToc parses
 * both tables afresh and holds the final one against the first and the blocks.
 */
#include "core/custom_archive.h"

#include <algorithm>
#include <map>

namespace pellowin {
namespace {

constexpr std::string_view kMagic = "PGDMP";
constexpr unsigned char kCustomFormat = 1;
// Data offset states as the archive writes them.
constexpr unsigned char kOffsetNotSet = 1;
constexpr unsigned char kOffsetSet = 2;
constexpr unsigned char kOffsetNoData = 3;
// Block types.
constexpr unsigned char kTableData = 1;
constexpr unsigned char kLargeObjects = 3;

// Reads fields from the start of an archive; `short_` once a field runs past
// the bytes there are, `bad` once one is out of bounds.
class FieldReader {
public:
    // Reading starts behind the 12 fixed header bytes. readArchiveToc builds a reader only once it
    // has that many, so the subtraction in need() cannot wrap.
    FieldReader(std::string_view bytes, std::size_t intSize)
        : bytes_(bytes), intSize_(intSize), at_(12) {}

    bool ended() const { return short_ || !bad.empty(); }
    bool isShort() const { return short_; }
    std::size_t position() const { return at_; }

    // Takes a sign byte, then intSize_ bytes, least significant first: with a size of 4, the bytes
    // 01 05 00 00 00 give -5. The 0 returned on failure looks like a real 0, so ended() has to be
    // asked before the value counts.
    std::int64_t readInt() {
        if (!need(1 + intSize_)) return 0;
        const bool negative = bytes_[at_] != 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < intSize_; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + 1 + i])} << (8 * i);
        at_ += 1 + intSize_;
        // With 8-byte integers the top bit may be set; clearing it keeps the magnitude within
        // int64_t, so that negating it cannot overflow.
        const auto magnitude = static_cast<std::int64_t>(value & 0x7fffffffffffffffULL);
        return negative ? -magnitude : magnitude;
    }
    // Skips a text: its length, then its bytes; a negative length is none.
    // False when it was none.
    bool skipText() {
        const std::int64_t length = readInt();
        // A length of 0 is a text that is present but empty and returns true, so it does not end
        // the list of dependencies as a negative length does.
        if (ended() || length < 0) return false;
        if (!need(static_cast<std::size_t>(length))) return false;
        at_ += static_cast<std::size_t>(length);
        return true;
    }
    unsigned char readByte() {
        if (!need(1)) return 0;
        return static_cast<unsigned char>(bytes_[at_++]);
    }
    // Unlike readInt, an offset has no sign byte in front of it.
    std::uint64_t readOffset(std::size_t size) {
        if (!need(size)) return 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
        at_ += size;
        return value;
    }

    std::string bad;

private:
    // Once a read has failed, each later one fails here without moving at_, so the parser can run
    // through many fields and test ended() only where a value matters.
    bool need(std::size_t count) {
        if (ended()) return false;
        // Compares with the bytes left instead of adding to at_, since a huge length read from the
        // archive could make that sum wrap.
        if (count > bytes_.size() - at_) {
            short_ = true;
            return false;
        }
        return true;
    }

    std::string_view bytes_;
    std::size_t intSize_;
    std::size_t at_;
    bool short_ = false;
};

}  // namespace

// Parses from the first byte on each call and keeps nothing in between, so after nullopt the
// caller can try again with a longer start.
Expected<std::optional<ArchiveToc>> readArchiveToc(std::string_view start) {
    // Magic, three version bytes, int size, offset size, format, compression.
    constexpr std::size_t kFixedHeader = 12;
    if (start.size() < kFixedHeader) {
        // A short start is compared as far as it goes: "PGD" may still become an archive and gives
        // nullopt, "PGX" fails at once.
        if (start.substr(0, kMagic.size()) !=
            kMagic.substr(0, std::min(start.size(), kMagic.size())))
            return Error("not a custom-format archive");
        return std::optional<ArchiveToc>();
    }
    if (start.substr(0, kMagic.size()) != kMagic) return Error("not a custom-format archive");
    const auto byte = [&start](std::size_t at) { return static_cast<unsigned char>(start[at]); };
    ArchiveToc toc;
    toc.minorVersion = byte(6);
    if (byte(5) != 1 || toc.minorVersion < kOldestArchiveMinorVersion ||
        toc.minorVersion > kNewestArchiveMinorVersion)
        return Error("archive version " + std::to_string(byte(5)) + "." +
                     std::to_string(toc.minorVersion) + " is not one this reader knows");
    toc.intSize = byte(8);
    toc.offsetSize = byte(9);
    // At most 8 bytes keeps the shifts that assemble a value at 56 or less, within 64 bits.
    if (toc.intSize < 4 || toc.intSize > 8 || toc.offsetSize < 4 || toc.offsetSize > 8)
        return Error("integers of " + std::to_string(toc.intSize) + " and offsets of " +
                     std::to_string(toc.offsetSize) + " bytes");
    if (byte(10) != kCustomFormat) return Error("not in the custom format");

    FieldReader reader(start, toc.intSize);
    for (int i = 0; i < 7; ++i) (void)reader.readInt();   // the time of the dump
    for (int i = 0; i < 3; ++i) (void)reader.skipText();  // database, server, pg_dump versions
    const std::int64_t count = reader.readInt();
    if (!reader.ended() && count < 0) reader.bad = "a negative number of entries";
    // The count comes from the archive and may be far too large; the loop also stops when the
    // bytes run out, and entries grows only by entries read whole.
    for (std::int64_t n = 0; n < count && !reader.ended(); ++n) {
        ArchiveTocEntry entry;
        entry.dumpId = reader.readInt();
        (void)reader.readInt();                               // had a dumper
        for (int i = 0; i < 4; ++i) (void)reader.skipText();  // table oid, oid, tag, description
        (void)reader.readInt();                               // section
        // Definition, drop statement, copy statement, namespace, tablespace,
        // table access method.
        for (int i = 0; i < 6; ++i) (void)reader.skipText();
        if (toc.minorVersion >= 16) (void)reader.readInt();   // relation kind
        for (int i = 0; i < 2; ++i) (void)reader.skipText();  // owner, "with oids"
        // Running out of bytes ends this loop too; the ended() test below tells that from a real
        // end of the list.
        while (reader.skipText()) {
        }  // dependencies, up to a missing text
        // Taken before the state byte is read, because predictFinalToc writes the state at this
        // position and the offset right after it.
        entry.offsetFieldPosition = reader.position();
        const unsigned char state = reader.readByte();
        entry.dataOffset = reader.readOffset(toc.offsetSize);
        // Must come before the state is judged: a cut-off entry reads as state 0, which would be
        // reported as a bad state instead of a start that is too short.
        if (reader.ended()) break;
        if (state == kOffsetNotSet)
            entry.state = DataOffsetState::notSet;
        else if (state == kOffsetSet)
            entry.state = DataOffsetState::set;
        else if (state == kOffsetNoData)
            entry.state = DataOffsetState::noData;
        else
            reader.bad = "an offset state " + std::to_string(state);
        toc.entries.push_back(entry);
    }
    if (!reader.bad.empty()) return Error(reader.bad);
    if (reader.isShort()) return std::optional<ArchiveToc>();
    toc.end = reader.position();
    return std::optional<ArchiveToc>(std::move(toc));
}

DataBlockScanner::DataBlockScanner(std::size_t intSize, std::uint64_t start)
    : intSize_(intSize), position_(start) {}

// Gathers an integer that may be split over several feeds. With a size of 4 it wants 5 bytes; if a
// piece has 2, they are kept, `at` reaches the end of the piece and feed's loop stops, and the
// next piece supplies the other 3.
bool DataBlockScanner::takeInt(std::string_view bytes, std::size_t& at, std::int64_t& value) {
    const std::size_t wanted = 1 + intSize_ - intBytes_.size();
    const std::size_t taken = std::min(wanted, bytes.size() - at);
    intBytes_.append(bytes.substr(at, taken));
    at += taken;
    if (intBytes_.size() < 1 + intSize_) return false;
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < intSize_; ++i)
        magnitude |= std::uint64_t{static_cast<unsigned char>(intBytes_[1 + i])} << (8 * i);
    const auto signedMagnitude = static_cast<std::int64_t>(magnitude & 0x7fffffffffffffffULL);
    value = intBytes_[0] != 0 ? -signedMagnitude : signedMagnitude;
    // The next integer's count of wanted bytes is worked out from this buffer, so it has to be
    // empty again.
    intBytes_.clear();
    return true;
}

// A state machine whose state outlives each call. With 4-byte integers, a table data block at 100
// has its dump id at 101, a chunk length at 106, 3 bytes of data at 111 and the closing zero
// length at 114, so the next block starts at 119.
Error DataBlockScanner::feed(std::string_view bytes) {
    if (failed_.failed()) return failed_;
    std::size_t at = 0;
    std::int64_t value = 0;
    while (at < bytes.size()) {
        switch (state_) {
            case State::blockType: {
                const auto type = static_cast<unsigned char>(bytes[at]);
                if (type != kTableData && type != kLargeObjects) {
                    failed_ = Error("a block of type " + std::to_string(type) + " at " +
                                    std::to_string(position_ + at));
                    return failed_;
                }
                // A block's offset is that of its type byte. It is kept in a member because the
                // dump id may be completed only in a later piece, when this place is gone from
                // `bytes`.
                blockStart_ = position_ + at;
                largeObjects_ = type == kLargeObjects;
                ++at;
                state_ = State::dumpId;
                break;
            }
            case State::dumpId:
                if (!takeInt(bytes, at, value)) break;
                // Recorded as soon as the id is known, so the last block in blocks() may still be
                // incomplete; atBlockBoundary() tells.
                blocks_.push_back(DataBlock{value, blockStart_});
                state_ = largeObjects_ ? State::objectId : State::chunkLength;
                break;
            case State::objectId:
                // Large objects come one after another, each with its chunks; an
                // object id of 0 ends the block.
                if (!takeInt(bytes, at, value)) break;
                state_ = value == 0 ? State::blockType : State::chunkLength;
                break;
            case State::chunkLength:
                if (!takeInt(bytes, at, value)) break;
                if (value < 0) {
                    failed_ = Error("a chunk of length " + std::to_string(value) + " at " +
                                    std::to_string(position_ + at));
                    return failed_;
                }
                // A zero length closes a run of chunks: for table data that is the whole block,
                // for large objects only the current object.
                if (value == 0)
                    state_ = largeObjects_ ? State::objectId : State::blockType;
                else {
                    chunkLeft_ = static_cast<std::uint64_t>(value);
                    state_ = State::chunkData;
                }
                break;
            case State::chunkData: {
                // A chunk may outlast the piece: with 10 bytes due and 4 here, 6 stay in
                // chunkLeft_ and the state does not change.
                const std::uint64_t skipped =
                    std::min<std::uint64_t>(chunkLeft_, bytes.size() - at);
                at += static_cast<std::size_t>(skipped);
                chunkLeft_ -= skipped;
                if (chunkLeft_ == 0) state_ = State::chunkLength;
                break;
            }
        }
    }
    // Moved only after the whole piece, since within the loop position_ + at relies on position_
    // being the place of bytes[0].
    position_ += bytes.size();
    return Error();
}

Error checkFinalToc(std::string_view streamedStart, std::string_view finalStart,
                    const std::vector<DataBlock>& blocks) {
    Expected<std::optional<ArchiveToc>> streamedRead = readArchiveToc(streamedStart);
    Expected<std::optional<ArchiveToc>> finalRead = readArchiveToc(finalStart);
    if (!streamedRead.ok() || !streamedRead.value())
        return Error("the table of contents read while it was written cannot be read again");
    if (!finalRead.ok())
        return Error("the final table of contents: " + finalRead.error().message());
    if (!finalRead.value()) return Error("the final table of contents ends past the bytes given");
    const ArchiveToc& streamed = *streamedRead.value();
    const ArchiveToc& finished = *finalRead.value();

    // The layout is settled first because the steps below apply the final table's positions to
    // both. Comparing the entry counts here also keeps the loop from indexing past the streamed
    // entries.
    bool sameLayout = streamed.end == finished.end && streamed.intSize == finished.intSize &&
                      streamed.offsetSize == finished.offsetSize &&
                      streamed.entries.size() == finished.entries.size();
    for (std::size_t i = 0; sameLayout && i < finished.entries.size(); ++i)
        sameLayout =
            streamed.entries[i].offsetFieldPosition == finished.entries[i].offsetFieldPosition;
    if (!sameLayout)
        return Error(
            "the final table of contents is laid out unlike the one read while it was "
            "written");
    // Outside the offset fields, every byte must be the one pg_restore read.
    std::size_t from = 0;
    // Runs once more than there are entries, for the stretch after the last offset field. With
    // fields at 100 and 180, 8-byte offsets and the end at 189, it compares 0 to 100, 109 to 180
    // and an empty rest; with no entries, the whole table at once.
    for (std::size_t i = 0; i <= finished.entries.size(); ++i) {
        const std::size_t to =
            i < finished.entries.size()
                ? static_cast<std::size_t>(finished.entries[i].offsetFieldPosition)
                : static_cast<std::size_t>(finished.end);
        if (streamedStart.substr(from, to - from) != finalStart.substr(from, to - from))
            return Error(
                "the final table of contents differs from the one read while it was "
                "written between bytes " +
                std::to_string(from) + " and " + std::to_string(to));
        from = to + finished.offsetFieldSize();
    }

    // Keyed by dump id, so a second block with the same id is refused instead of hiding the first.
    std::map<std::int64_t, std::uint64_t> blockAt;
    for (const DataBlock& block : blocks)
        if (!blockAt.emplace(block.dumpId, block.offset).second)
            return Error("two data blocks of dump id " + std::to_string(block.dumpId));
    std::size_t withData = 0;
    for (const ArchiveTocEntry& entry : finished.entries) {
        const auto seen = blockAt.find(entry.dumpId);
        const std::string which = "the entry of dump id " + std::to_string(entry.dumpId);
        if (entry.state == DataOffsetState::noData) {
            if (seen != blockAt.end())
                return Error(which + " has a data block but says it has none");
            continue;
        }
        if (entry.state == DataOffsetState::notSet)
            return Error(which + " has no data offset in the final table of contents");
        if (seen == blockAt.end()) return Error(which + " has no data block");
        if (seen->second != entry.dataOffset)
            return Error(which + " points at " + std::to_string(entry.dataOffset) +
                         ", its data block is at " + std::to_string(seen->second));
        ++withData;
    }
    // Entries were matched to blocks above; this is the other direction. Three blocks with only
    // two matched entries fail here.
    if (withData != blocks.size())
        return Error("a data block belongs to no entry of the table of contents");
    return Error();
}

// Overwrites bytes in place and inserts none, so the result is toc.end bytes long and the
// positions in `toc` stay valid throughout.
std::optional<std::string> predictFinalToc(std::string_view streamedStart, const ArchiveToc& toc,
                                           const std::vector<DataBlock>& blocks) {
    if (streamedStart.size() < toc.end) return std::nullopt;
    std::map<std::int64_t, std::uint64_t> blockAt;
    for (const DataBlock& block : blocks) blockAt.emplace(block.dumpId, block.offset);
    std::string predicted(streamedStart.substr(0, static_cast<std::size_t>(toc.end)));
    for (const ArchiveTocEntry& entry : toc.entries) {
        // Such an entry keeps its offset field exactly as first written.
        if (entry.state == DataOffsetState::noData) continue;
        const auto seen = blockAt.find(entry.dumpId);
        if (seen == blockAt.end()) return std::nullopt;
        auto at = static_cast<std::size_t>(entry.offsetFieldPosition);
        predicted[at] = static_cast<char>(kOffsetSet);
        // Least significant byte first, as readOffset reads it: an offset of 0x1234 becomes 34 12
        // and then zeros.
        for (std::size_t i = 0; i < toc.offsetSize; ++i)
            predicted[at + 1 + i] = static_cast<char>((seen->second >> (8 * i)) & 0xff);
    }
    return predicted;
}

}  // namespace pellowin
