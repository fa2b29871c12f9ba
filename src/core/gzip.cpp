#include "core/gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

namespace pellowin {
namespace {

constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kFlagsReserved = 0xe0;
constexpr std::size_t kFixedHeaderLength = 10;
constexpr std::size_t kTrailerLength = 8;
// The trailer's length sizes the first allocation only up to this multiple of
// the stored size, so that a damaged trailer cannot ask for gigabytes; output
// beyond it just grows the buffer.
constexpr std::size_t kHintRatio = 16;

Error invalidHeader() { return Error("gzip: invalid header"); }
Error unexpectedEnd() { return Error("gzip: unexpected end of data"); }
Error checksumMismatch() { return Error("gzip: checksum mismatch"); }

std::uint32_t readLe32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// zlib counts in uInt; feed it pieces that fit.
uInt chunk(std::size_t length) {
    return static_cast<uInt>(std::min<std::size_t>(length, UINT_MAX));
}

std::uint32_t crc32Of(const unsigned char* data, std::size_t length) {
    return libdeflate_crc32(0, data, length);
}

// The length of the member's header, with its optional fields.
Expected<std::size_t> headerLength(std::span<const unsigned char> data) {
    static constexpr unsigned char kMagic[] = {0x1f, 0x8b, 0x08};
    for (std::size_t i = 0; i < std::size(kMagic); ++i) {
        if (i >= data.size()) return unexpectedEnd();
        if (data[i] != kMagic[i]) return invalidHeader();
    }
    if (data.size() < kFixedHeaderLength) return unexpectedEnd();
    const unsigned char flags = data[3];
    if ((flags & kFlagsReserved) != 0) return invalidHeader();

    std::size_t pos = kFixedHeaderLength;
    if ((flags & kFlagExtra) != 0) {
        if (data.size() - pos < 2) return unexpectedEnd();
        const std::size_t extraLength = data[pos] | std::size_t{data[pos + 1]} << 8;
        pos += 2;
        if (data.size() - pos < extraLength) return unexpectedEnd();
        pos += extraLength;
    }
    for (unsigned char field : {kFlagName, kFlagComment}) {
        if ((flags & field) == 0) continue;
        auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end(), 0);
        if (end == data.end()) return unexpectedEnd();
        pos = static_cast<std::size_t>(end - data.begin()) + 1;
    }
    if ((flags & kFlagHeaderCrc) != 0) {
        if (data.size() - pos < 2) return unexpectedEnd();
        const unsigned stored = data[pos] | unsigned{data[pos + 1]} << 8;
        if ((crc32Of(data.data(), pos) & 0xffff) != stored) return invalidHeader();
        pos += 2;
    }
    return pos;
}

class Inflater {
public:
    Inflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

// The trailer after `consumed` bytes of the body is exactly the CRC-32 and
// length of `out`.
bool trailerMatches(const unsigned char* body, std::size_t bodyLength, std::size_t consumed,
                    const std::string& out) {
    if (bodyLength - consumed != kTrailerLength) return false;
    const unsigned char* trailer = body + consumed;
    return readLe32(trailer) ==
               crc32Of(reinterpret_cast<const unsigned char*>(out.data()), out.size()) &&
           readLe32(trailer + 4) == static_cast<std::uint32_t>(out.size());
}

// The fast path for an intact member: libdeflate inflates a whole buffer at
// about twice zlib's speed, but it needs the output size up front and tells
// only that decoding failed, not where. So it takes the trailer's length at
// its word and answers only for a member that decodes to exactly that and
// matches its trailer; anything else is decoded again by zlib, whose reasons
// and offsets the messages give.
std::optional<std::string> inflateIntact(const unsigned char* body, std::size_t bodyLength,
                                         std::size_t stated) {
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return std::nullopt;
    std::string out(stated, '\0');
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress_ex(decompressor.get(), body, bodyLength, out.data(),
                                         out.size(), &consumed, &produced) != LIBDEFLATE_SUCCESS ||
        produced != stated || !trailerMatches(body, bodyLength, consumed, out)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

Expected<std::string> gunzip(std::span<const unsigned char> data) {
    Expected<std::size_t> header = headerLength(data);
    if (!header.ok()) return header.error();
    const std::size_t bodyStart = header.value();
    const unsigned char* const body = data.data() + bodyStart;
    const std::size_t bodyLength = data.size() - bodyStart;

    if (bodyLength >= kTrailerLength) {
        const std::size_t stated = readLe32(data.data() + data.size() - 4);
        if (stated <= bodyLength * kHintRatio) {
            std::optional<std::string> out = inflateIntact(body, bodyLength, stated);
            if (out) return std::move(*out);
        }
    }

    // The trailer's length, when plausible, sizes the output at once; the
    // buffer grows as needed either way.
    std::size_t capacity = 4096;
    if (bodyLength >= kTrailerLength) {
        const std::size_t stated = readLe32(data.data() + data.size() - 4);
        capacity = std::max(capacity, std::min(stated, bodyLength * kHintRatio));
    }
    std::string out(capacity, '\0');

    Inflater inflater;
    if (!inflater.ok()) return Error("gzip: out of memory");
    z_stream& zs = inflater.stream();
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) out.resize(out.size() * 2);
        zs.next_in = const_cast<unsigned char*>(body + consumed);  // zlib only reads it
        zs.avail_in = chunk(bodyLength - consumed);
        zs.next_out = reinterpret_cast<unsigned char*>(out.data() + produced);
        zs.avail_out = chunk(out.size() - produced);
        const int status = inflate(&zs, Z_NO_FLUSH);
        consumed = static_cast<std::size_t>(zs.next_in - body);
        produced = static_cast<std::size_t>(reinterpret_cast<char*>(zs.next_out) - out.data());
        if (status == Z_STREAM_END) break;
        // Z_BUF_ERROR: no progress; with room left, the input ran out mid-stream.
        if (status == Z_OK || (status == Z_BUF_ERROR && produced == out.size())) continue;
        if (status == Z_BUF_ERROR) return unexpectedEnd();
        if (status == Z_MEM_ERROR) return Error("gzip: out of memory");
        return Error("gzip: corrupt input before offset " + std::to_string(bodyStart + consumed));
    }
    out.resize(produced);

    const std::size_t left = bodyLength - consumed;
    if (left < kTrailerLength) return unexpectedEnd();
    // A stored form is one member: whatever follows is not a header we take.
    if (left > kTrailerLength) return invalidHeader();
    if (!trailerMatches(body, bodyLength, consumed, out)) return checksumMismatch();
    return out;
}

}  // namespace pellowin
