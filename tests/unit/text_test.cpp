#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellowin {
namespace {

TEST(IsPrintable, FollowsTheGeneralCategory) {
    struct Row {
        char32_t codePoint;
        bool printable;
    };
    const Row rows[] = {
        {0x20, true},                            // the ordinary space
        {0x41, true},                            // Lu
        {0x7e, true},                            // Sm
        {0x1f, false},                           // Cc
        {0x7f, false},                           // Cc (DEL)
        {0x85, false},                           // Cc
        {0xa0, false},                           // Zs, not the ordinary space
        {0xad, false},                           // Cf (soft hyphen)
        {0xa9, true},                            // So
        {0x301, true},                           // Mn
        {0x378, false},                          // unassigned
        {0x200b, false},                         // Cf (zero width space)
        {0x2028, false},                         // Zl
        {0x2029, false},                         // Zp
        {0x3000, false},                         // Zs
        {0x3400, true},                          // first of a range entry
        {0x3500, true},                          // inside a range entry
        {0x4dbf, true},                          // last of a range entry
        {0x4dc0, true},                          // So, right after it
        {0xac01, true},                          // Hangul syllable, inside a range entry
        {0xd7a4, false},                         // right after the Hangul range
        {0xd800, false},                         // Cs
        {0xe000, false},                         // Co
        {0xfffd, true},                          // So (replacement character)
        {0xffff, false},                         // noncharacter
        {0x17001, true},                         // Tangut, inside a range entry
        {0x1f600, true},                         // So, above U+FFFF
        {0x2a6de, true},                         // inside a range entry above U+FFFF
        {0xe0001, false},                        // Cf above U+FFFF
        {0xe0100, true},                         // Mn, last range of the table
        {0xf0000, false},                        // Co above U+FFFF
        {0x10ffff, false},   {0x110000, false},  // not a code point
        {0xffffffff, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(isPrintable(row.codePoint), row.printable)
            << "U+" << std::hex << static_cast<unsigned long>(row.codePoint);
    }
}

TEST(Quote, EscapesAsThePlaceholderAsks) {
    struct Row {
        std::string text;
        std::string quoted;
    };
    const Row rows[] = {
        {"", R"("")"},
        {"quenlor", R"("quenlor")"},
        {"with space", R"("with space")"},
        {R"(C:\Temp\backup_x86\pg_dump.exe)", R"("C:\\Temp\\backup_x86\\pg_dump.exe")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {"'single'", R"("'single'")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\0\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
        {"\x7f", R"("\u007f")"},
        {"\xc2\x80", R"("\u0080")"},  // C1 control
        {"\xc2\xa0", R"("\u00a0")"},  // no-break space
        {"soft\xc2\xadhyphen", R"("soft\u00adhyphen")"},
        {"zero\xe2\x80\x8bwidth", R"("zero\u200bwidth")"},
        {"\xe3\x80\x80", R"("\u3000")"},  // ideographic space
        {"\xee\x80\x80", R"("\ue000")"},  // private use
        {"\xcd\xb8", R"("\u0378")"},      // unassigned
        {"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},
        {"e\xcc\x81", "\"e\xcc\x81\""},                // combining mark
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD written out is valid and printable
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag
        {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        // Bytes that are not valid UTF-8, one escape per byte.
        {"\xff", R"("\xff")"},
        {"\x80", R"("\x80")"},
        {"a\xc0\xaf"
         "b",
         R"("a\xc0\xafb")"},                            // overlong "/"
        {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
        {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},  // overlong, four bytes
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // U+110000
        {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
        {"\xe6\x97", R"("\xe6\x97")"},  // truncated at the end
        {"\xe6\x97"
         "x",
         R"("\xe6\x97x")"},                                      // truncated before ASCII
        {"\xe6\x97\xe6\x97\xa5", "\"\\xe6\\x97\xe6\x97\xa5\""},  // truncated before a valid one
        {"\xc3\xa9\xc3", "\"\xc3\xa9\\xc3\""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(quote(row.text), row.quoted) << row.quoted;
    }
}

TEST(ToHex, TwoLowerCaseDigitsPerByteHighFirst) {
    struct Row {
        std::vector<unsigned char> bytes;
        const char* hex;
    };
    const Row rows[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0x0f, 0xa0}, "0fa0"},
        {{0xde, 0xad, 0xbe, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89}, "deadbeef0123456789"},
        {{0xff}, "ff"},
    };
    for (const Row& row : rows) EXPECT_EQ(toHex(row.bytes), row.hex) << row.hex;
}

TEST(FormatList, JoinsWithSingleSpaces) {
    EXPECT_EQ(formatList({}), "[]");
    EXPECT_EQ(formatList({""}), "[]");
    EXPECT_EQ(formatList({"a"}), "[a]");
    EXPECT_EQ(formatList({R"(C:\Temp\backup_x86\pg_dump.exe)", "-hdb host", "-Fc"}),
              R"([C:\Temp\backup_x86\pg_dump.exe -hdb host -Fc])");
    EXPECT_EQ(formatList({"a", "", "b"}), "[a  b]");
}

}  // namespace
}  // namespace pellowin
