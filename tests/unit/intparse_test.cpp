/*
 * Pins down which integer texts parseInt64 accepts and which of two failures it reports. The tests
 * hand tables of text, status and value to one helper, going from plain decimals through base
 * prefixes to malformed and oversized input. Syntax errors take precedence over range errors, so
 * the two failure tables have to be read together.
 */
#include "core/intparse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pellowin {
namespace {

constexpr auto kOk = IntParseStatus::ok;
constexpr auto kSyntax = IntParseStatus::syntax;
constexpr auto kRange = IntParseStatus::range;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct Row {
    std::string text;
    IntParseStatus status;
    std::int64_t value;  // checked for kOk only
};

// The failing text is printed in quotes so that blanks at its ends and the empty string stay
// visible.
void expectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        IntParseResult result = parseInt64(row.text);
        EXPECT_EQ(result.status, row.status) << '"' << row.text << '"';
        if (row.status == kOk) {
            EXPECT_EQ(result.value, row.value) << '"' << row.text << '"';
        }
    }
}

TEST(ParseInt64, Decimal) {
    // A single underscore between two digits is skipped, and either sign may lead.
    expectRows({{"30", kOk, 30},
                {"0", kOk, 0},
                {"+7", kOk, 7},
                {"-5", kOk, -5},
                {"-0", kOk, 0},
                {"3_0", kOk, 30},
                {"1_000_000", kOk, 1000000}});
}

TEST(ParseInt64, Prefixes) {
    // A leading zero without a letter means octal, so "030" is 3 * 8 = 24, not 30. An underscore
    // may also follow the prefix directly, as in "0x_1e".
    expectRows({{"0x1e", kOk, 30},
                {"0X1E", kOk, 30},
                {"0xfF", kOk, 255},
                {"0b11110", kOk, 30},
                {"0B1", kOk, 1},
                {"0o36", kOk, 30},
                {"0O36", kOk, 30},
                {"030", kOk, 24},
                {"0_30", kOk, 24},
                {"00", kOk, 0},
                {"-0x1e", kOk, -30},
                {"+0b11", kOk, 3},
                {"0x_1e", kOk, 30},
                {"0b_1_0", kOk, 2}});
}

TEST(ParseInt64, Malformed) {
    // "08" fails because the leading zero makes it octal, which has no digit 8. The bytes ef bc 91
    // are a full-width digit one in UTF-8; only ASCII digits count.
    expectRows({{"", kSyntax, 0},         {"+", kSyntax, 0},      {"-", kSyntax, 0},
                {"0x", kSyntax, 0},       {"0b", kSyntax, 0},     {"0o", kSyntax, 0},
                {"0x_", kSyntax, 0},      {"1e3", kSyntax, 0},    {"30.5", kSyntax, 0},
                {"_30", kSyntax, 0},      {"30_", kSyntax, 0},    {"3__0", kSyntax, 0},
                {"-_30", kSyntax, 0},     {"0x1__e", kSyntax, 0}, {"0_", kSyntax, 0},
                {"3 0", kSyntax, 0},      {" 30", kSyntax, 0},    {"30 ", kSyntax, 0},
                {"08", kSyntax, 0},       {"0b12", kSyntax, 0},   {"0o8", kSyntax, 0},
                {"0xg", kSyntax, 0},      {"+-1", kSyntax, 0},    {"--1", kSyntax, 0},
                {"1x", kSyntax, 0},       {"x1", kSyntax, 0},     {"\xef\xbc\x91", kSyntax, 0},
                {"-hostname", kSyntax, 0}});
}

TEST(ParseInt64, Range) {
    // The negative side reaches one further: a magnitude of 2^63 is kMin with a minus sign and too
    // large without. 18446744073709551616 is 2^64, which would wrap to 0 in an unchecked unsigned
    // 64-bit sum.
    expectRows({{"9223372036854775807", kOk, kMax},
                {"9223372036854775808", kRange, 0},
                {"-9223372036854775808", kOk, kMin},
                {"-9223372036854775809", kRange, 0},
                {"0x7fffffffffffffff", kOk, kMax},
                {"0x8000000000000000", kRange, 0},
                {"-0x8000000000000000", kOk, kMin},
                {"-0b1000000000000000000000000000000000000000000000000000000000000000", kOk, kMin},
                {"0777777777777777777777", kOk, kMax},
                {"01000000000000000000000", kRange, 0},
                {"18446744073709551615", kRange, 0},
                {"18446744073709551616", kRange, 0},
                {"99999999999999999999999999", kRange, 0},
                {"9_223_372_036_854_775_807", kOk, kMax}});
}

// Malformed beats too large, wherever the fault is; a well-formed value with
// underscores is still only too large.
TEST(ParseInt64, MalformedBeatsTooLarge) {
    // The scan has to go on after the value has overflowed: stopping at the digit that no longer
    // fits would report the first text as out of range and miss its trailing underscore.
    expectRows({{"99999999999999999999_", kSyntax, 0},
                {"99999999999999999999x", kSyntax, 0},
                {"0x1_0000_0000_0000_0000_", kSyntax, 0},
                {"1x99999999999999999999", kSyntax, 0},
                {"_99999999999999999999", kSyntax, 0},
                {"0x1_0000_0000_0000_0000", kRange, 0}});
}

TEST(Describe, NamesTheReason) {
    // These exact words end the "invalid value" lines that the option tests expect, so a change
    // here changes those too.
    EXPECT_STREQ(describe(IntParseStatus::syntax), "parse error");
    EXPECT_STREQ(describe(IntParseStatus::range), "value out of range");
}

}  // namespace
}  // namespace pellowin
