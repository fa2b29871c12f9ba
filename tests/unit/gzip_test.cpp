/*
 * Checks that gunzip decodes one complete gzip member held in memory, and that bindataRead puts
 * the asset's name in front of a failure. Good input is either a generated asset or a member
 * assembled here from a ten-byte header, a raw deflate stream and an eight-byte trailer. The
 * damage cases copy good input, change it at fixed offsets and expect the exact message. Those
 * offsets hold only while the stored form starts with a plain ten-byte header without optional
 * fields.
 */
#include "core/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "asset_table.h"
#include "core/assets.h"
#include "test_payload.h"

namespace pellowin {
namespace {

using Bytes = std::vector<unsigned char>;

// A generated stored form of a compressible file (about 50 KB of text).
Bytes textForm() {
    const auto& form = assets::_backup_x86Lib_test12Dll;
    return Bytes(form.begin(), form.end());
}

// The expected text comes from the test payload and not from gunzip, so the decoder is not
// compared with itself.
std::string textContent() { return testpayload::contentOf("lib_test-1.2.dll"); }

// The stored form with its fixed ten-byte header replaced by `header`.
Bytes withHeader(const Bytes& form, const Bytes& header) {
    // `form` must have at least ten bytes and no optional header fields; otherwise the rest of its
    // old header would end up in front of the deflate data.
    Bytes out = header;
    out.insert(out.end(), form.begin() + 10, form.end());
    return out;
}

// Signature, method 8 for deflate, the flags, then zero time and extra flags and an unknown
// system. A caller that sets a flag must append the matching field itself.
Bytes header(unsigned char flags) { return {0x1f, 0x8b, 0x08, flags, 0, 0, 0, 0, 0, 0xff}; }

// The header checksum is the low 16 bits of the CRC-32 over all header bytes so far, low byte
// first. It must be appended last, because a field added later would not be covered.
void appendHeaderCrc(Bytes& h) {
    const unsigned crc = crc32(0, h.data(), static_cast<uInt>(h.size())) & 0xffff;
    h.push_back(static_cast<unsigned char>(crc & 0xff));
    h.push_back(static_cast<unsigned char>(crc >> 8));
}

// A successful decode returns a text that matches none of the expected reasons, so damage that
// goes unnoticed fails the comparison.
std::string reasonFor(const Bytes& data) {
    Expected<std::string> result = gunzip(data);
    return result.ok() ? "(decoded)" : result.error().message();
}

TEST(Gunzip, DecodesStoredForm) {
    Expected<std::string> result = gunzip(textForm());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value(), textContent());
}

TEST(Gunzip, AcceptsEveryOptionalHeaderField) {
    // FTEXT, FHCRC, FEXTRA, FNAME and FCOMMENT, all well formed.
    Bytes h = header(0x1f);
    h.insert(h.end(), {3, 0, 'a', 'b', 'c'});  // XLEN 3 and the field
    // gzip fixes the order of the optional fields: extra field, name, comment, checksum. Name and
    // comment each end with a zero byte.
    for (char c : std::string("name.txt")) h.push_back(static_cast<unsigned char>(c));
    h.push_back(0);
    for (char c : std::string("a comment")) h.push_back(static_cast<unsigned char>(c));
    h.push_back(0);
    appendHeaderCrc(h);
    Expected<std::string> result = gunzip(withHeader(textForm(), h));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value(), textContent());
}

// A stored form made here, for content the test payload does not have.
Bytes storedFormOf(const std::string& content) {
    // Zeroed allocator members make zlib use its own allocation functions.
    z_stream zs{};
    // Negative window bits ask for a raw deflate stream; zlib's own header and trailer would not
    // belong between the parts added below.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound covers the worst case, so a single deflate call with Z_FINISH can reach
    // Z_STREAM_END.
    Bytes deflated(deflateBound(&zs, static_cast<uLong>(content.size())));
    // next_in may be declared non-const, but deflate does not write to its input.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = deflated.data();
    zs.avail_out = static_cast<uInt>(deflated.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    deflated.resize(zs.total_out);
    deflateEnd(&zs);
    Bytes form = header(0x00);
    form.insert(form.end(), deflated.begin(), deflated.end());
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    // The trailer is the CRC-32 of the content followed by its length, each as four bytes with the
    // lowest first: 0x12345678 is stored as 78 56 34 12.
    for (std::uint32_t word :
         {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(content.size())}) {
        for (int shift = 0; shift < 32; shift += 8)
            form.push_back(static_cast<unsigned char>(word >> shift));
    }
    return form;
}

TEST(Gunzip, OutputFarLargerThanTheStoredForm) {
    // Some thousand to one: the output buffer grows well past its first size.
    const std::string zeros(3 << 20, '\0');
    const Bytes form = storedFormOf(zeros);
    // Makes sure the test still tests something: 3 << 20 is 3145728 bytes, so the stored form must
    // stay at or below 31457 bytes.
    ASSERT_LT(form.size() * 100, zeros.size());
    Expected<std::string> result = gunzip(form);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value(), zeros);
}

TEST(Gunzip, EmptyContent) {
    // Empty content still has a header, a deflate stream and a trailer, and must come back as a
    // success with an empty string, not as missing data.
    const auto& form = assets::_backup_x86EmptyTxt;
    Expected<std::string> result = gunzip(form);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value(), "");
}

TEST(Gunzip, DamagedFormsGiveTheirReason) {
    const std::string invalidHeader = "gzip: invalid header";
    const std::string unexpectedEnd = "gzip: unexpected end of data";
    const std::string checksumMismatch = "gzip: checksum mismatch";
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        std::string reason;
    };
    const Bytes form = textForm();
    // The returned function keeps a reference to `form`, which lives until the test ends, but its
    // own copy of `edit`, whose argument is gone by then. Each call edits a fresh copy, so no case
    // sees another's damage.
    auto edited = [&form](std::function<void(Bytes&)> edit) {
        return [&form, edit] {
            Bytes copy = form;
            edit(copy);
            return copy;
        };
    };
    // Input that stops early gives "unexpected end", while bytes that are present but wrong give
    // "invalid header". In the trailer, the CRC-32 starts eight bytes from the end and the length
    // four; a fault in either is reported as a checksum mismatch.
    const Case cases[] = {
        {"no data", [] { return Bytes(); }, unexpectedEnd},
        {"magic only", edited([](Bytes& b) { b.resize(2); }), unexpectedEnd},
        {"not gzip", edited([](Bytes& b) { b[1] = 0x8c; }), invalidHeader},
        {"not deflate", edited([](Bytes& b) { b[2] = 0x07; }), invalidHeader},
        {"reserved flag", edited([](Bytes& b) { b[3] = 0x20; }), invalidHeader},
        {"header cut short", edited([](Bytes& b) { b.resize(7); }), unexpectedEnd},
        {"extra field past the end",
         [] {
             // The length bytes ff 00 announce 255 bytes, but only one follows.
             Bytes h = header(0x04);
             h.push_back(0xff);
             h.push_back(0x00);
             h.push_back('x');
             return h;
         },
         unexpectedEnd},
        {"name without its terminator",
         [] {
             Bytes h = header(0x08);
             h.push_back('a');
             return h;
         },
         unexpectedEnd},
        {"wrong header checksum",
         [&form] {
             Bytes h = header(0x02);
             appendHeaderCrc(h);
             // The checksum was right until this flip, so nothing else in the header can cause the
             // rejection.
             h.back() ^= 0x01;
             return withHeader(form, h);
         },
         invalidHeader},
        {"deflate stream cut", edited([](Bytes& b) { b.resize(b.size() / 2); }), unexpectedEnd},
        {"trailer missing", edited([](Bytes& b) { b.resize(b.size() - 8); }), unexpectedEnd},
        {"trailer cut", edited([](Bytes& b) { b.resize(b.size() - 3); }), unexpectedEnd},
        {"CRC-32 wrong", edited([](Bytes& b) { b[b.size() - 8] ^= 0x01; }), checksumMismatch},
        {"length wrong", edited([](Bytes& b) { b[b.size() - 4] ^= 0x01; }), checksumMismatch},
        // The stated length also sizes the output buffer: far too small must still work.
        {"length far too small", edited([](Bytes& b) {
             // States a length of 1, low byte first, for about 50 KB of text; decoding must run to
             // the end before the mismatch is reported.
             b[b.size() - 4] = 1;
             b[b.size() - 3] = b[b.size() - 2] = b[b.size() - 1] = 0;
         }),
         checksumMismatch},
        {"bytes after the member", edited([](Bytes& b) { b.push_back(0); }), invalidHeader},
        {"second member after the first", edited([](Bytes& b) {
             // The copy is needed because inserting a vector's own range into itself is not
             // allowed. Although gzip permits several members in a row, gunzip accepts just one.
             const Bytes first = b;
             b.insert(b.end(), first.begin(), first.end());
         }),
         invalidHeader},
        // First block of type 3, which does not exist; found in byte 10.
        {"reserved block type", edited([](Bytes& b) { b[10] |= 0x06; }),
         "gzip: corrupt input before offset 11"},
        // A fixed-code block: literal 'A', then a match two bytes back with
        // only one byte written; found in the third deflate byte.
        {"distance too far back",
         [] {
             // The reported offset is one past the byte where the fault shows: ten header bytes
             // plus three deflate bytes give 13, just as a fault in byte 10 gives 11 above.
             Bytes b = header(0x00);
             for (unsigned char c : {0x73, 0x04, 0x42, 0x00, 0, 0, 0, 0, 0, 0, 0, 0})
                 b.push_back(c);
             return b;
         },
         "gzip: corrupt input before offset 13"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reasonFor(c.make()), c.reason) << c.what;
    }
}

TEST(BindataRead, NamesTheAssetQuoted) {
    Bytes form = textForm();
    // Damages the lowest byte of the stored CRC-32, so the content decodes but fails its check.
    form[form.size() - 8] ^= 0x01;
    Expected<std::string> result = assets::bindataRead(form, "backup_x86/lib_test-1.2.dll");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "Read \"backup_x86/lib_test-1.2.dll\": gzip: checksum mismatch");

    // A single wrong byte is already an invalid header, whereas no bytes at all would be an
    // unexpected end. Quotes and backslashes in the name are escaped in the message.
    result = assets::bindataRead(Bytes{0x00}, "a\"b\\c");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Read \"a\\\"b\\\\c\": gzip: invalid header");
}

}  // namespace
}  // namespace pellowin
