#include "core/capped_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellowin {
namespace {

std::string capped(std::size_t head, std::size_t tail, const std::vector<std::string>& pieces) {
    CappedText text(head, tail);
    for (const std::string& piece : pieces) text.append(piece);
    return text.text();
}

TEST(CappedText, KeepsHeadAndTailWithAMarkerLine) {
    struct Case {
        std::size_t head, tail;
        std::vector<std::string> pieces;
        std::string expected;
    };
    const Case cases[] = {
        {4, 4, {}, ""},
        {4, 4, {"abcdefgh"}, "abcdefgh"},  // exactly the caps: nothing left out, no marker
        {4, 4, {"ab", "cd", "efgh"}, "abcdefgh"},
        {4, 4, {"abcdefghi"}, "abcd\n[... 1 bytes left out ...]\nfghi"},
        // The ring keeps the newest bytes, whatever the sizes of the pieces.
        {4, 4, {"abcd", "1", "2", "3", "4", "5", "6"}, "abcd\n[... 2 bytes left out ...]\n3456"},
        {4, 4, {"abc", "defghijkl", "mn"}, "abcd\n[... 6 bytes left out ...]\nklmn"},
        {4, 4, {"abcd", "0123456789", "xy"}, "abcd\n[... 8 bytes left out ...]\n89xy"},
        // A head that ends a line gets no second line break.
        {4, 4, {"abc\n", "0123456789"}, "abc\n[... 6 bytes left out ...]\n6789"},
        // Caps of zero keep nothing but the count.
        {0, 0, {"abc"}, "[... 3 bytes left out ...]\n"},
        {0, 3, {"abcdef"}, "[... 3 bytes left out ...]\ndef"},
        {3, 0, {"abcdef"}, "abc\n[... 3 bytes left out ...]\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capped(c.head, c.tail, c.pieces), c.expected)
            << "caps " << c.head << "/" << c.tail << ", first piece "
            << (c.pieces.empty() ? "" : c.pieces.front());
    }
}

TEST(CappedText, CutsNoUtf8SequenceInTwo) {
    // "é" is C3 A9, "€" E2 82 AC, "😀" F0 9F 98 80.
    struct Case {
        std::size_t head, tail;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {4, 4,
         "abcé"
         "0123456789",
         "abc\n[... 8 bytes left out ...]\n6789"},
        {4, 4,
         "ab€"
         "0123456789",
         "ab\n[... 9 bytes left out ...]\n6789"},
        {4, 4,
         "a😀"
         "0123456789",
         "a\n[... 10 bytes left out ...]\n6789"},
        {4, 4,
         "abcd"
         "012345"
         "x€",
         "abcd\n[... 6 bytes left out ...]\nx€"},
        {4, 4,
         "abcd"
         "012345"
         "é€",
         "abcd\n[... 8 bytes left out ...]\n€"},
        {4, 4,
         "abcd"
         "012345"
         "😀",
         "abcd\n[... 6 bytes left out ...]\n😀"},
        {4, 5,
         "abcd"
         "012345"
         "😀z",
         "abcd\n[... 6 bytes left out ...]\n😀z"},
        {4, 4,
         "abcd"
         "012345"
         "😀z",
         "abcd\n[... 10 bytes left out ...]\nz"},
        // Complete sequences at the cut stay whole.
        {4, 3,
         "abé"
         "0123"
         "xé",
         "abé\n[... 4 bytes left out ...]\nxé"},
    };
    for (const Case& c : cases) {
        CappedText text(c.head, c.tail);
        text.append(c.input);
        EXPECT_EQ(text.text(), c.expected) << c.input;
        EXPECT_EQ(text.totalBytes(), c.input.size());
    }
}

TEST(CappedText, MemoryStaysAtTheCapsForAnyAmount) {
    CappedText text(65536, 65536);
    const std::string block(4096, 'e');
    for (int i = 0; i < 25600; ++i) text.append(block);  // 100 MiB
    EXPECT_EQ(text.totalBytes(), 25600ull * 4096);
    const std::string result = text.text();
    const std::string marker =
        "\n[... " + std::to_string(25600ull * 4096 - 131072) + " bytes left out ...]\n";
    EXPECT_EQ(result.size(), 131072 + marker.size());
    EXPECT_EQ(result.substr(65536, marker.size()), marker);
}

}  // namespace
}  // namespace pellowin
