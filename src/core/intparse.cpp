#include "core/intparse.h"

#include <limits>

namespace pellowin {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;  // no digit in any base
}

// Underscores stand only between two digits, or between a letter prefix and
// the first digit. `digits` is the text after the sign and the prefix;
// `afterLetterPrefix` tells whether a 0x/0b/0o prefix came before it (a lone
// leading 0 of an octal value is itself a digit and is part of `digits`).
bool underscoresWellPlaced(std::string_view digits, bool afterLetterPrefix) {
    bool previousIsDigit = afterLetterPrefix;
    bool previousIsUnderscore = false;
    for (char c : digits) {
        if (c == '_') {
            if (!previousIsDigit) return false;
            previousIsDigit = false;
            previousIsUnderscore = true;
        } else {
            previousIsDigit = true;
            previousIsUnderscore = false;
        }
    }
    return !previousIsUnderscore;
}

}  // namespace

IntParseResult parseInt64(std::string_view text) {
    IntParseResult result;  // syntax error until proven otherwise
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return result;

    int base = 10;
    bool letterPrefix = false;
    if (text[0] == '0') {
        // "0x" alone is no prefix but a leading 0 followed by an x, which the
        // digit scan rejects: a prefix needs at least one character after it.
        char second = text.size() >= 3 ? text[1] : '\0';
        if (second == 'x' || second == 'X') {
            base = 16;
        } else if (second == 'b' || second == 'B') {
            base = 2;
        } else if (second == 'o' || second == 'O') {
            base = 8;
        }
        if (base != 10) {
            letterPrefix = true;
            text.remove_prefix(2);
        } else {
            base = 8;
        }
    }

    // The magnitude is gathered in 64 unsigned bits. The whole text is checked
    // before running out of bits counts: a value that is malformed anywhere is
    // a syntax error, however large.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t magnitude = 0;
    bool overflowed = false;
    bool sawUnderscore = false;
    for (char c : text) {
        if (c == '_') {
            sawUnderscore = true;
            continue;
        }
        int digit = digitValue(c);
        if (digit >= base) return result;
        if (overflowed) continue;
        if (magnitude >
            (kMax - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            overflowed = true;
            continue;
        }
        magnitude =
            magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    if (sawUnderscore && !underscoresWellPlaced(text, letterPrefix)) return result;

    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
    if (overflowed || magnitude > kLimit || (!negative && magnitude == kLimit)) {
        result.status = IntParseStatus::range;
        return result;
    }
    result.status = IntParseStatus::ok;
    if (negative) {
        // 0 - magnitude in unsigned arithmetic, then back: exact for INT64_MIN.
        result.value = static_cast<std::int64_t>(~magnitude + 1);
    } else {
        result.value = static_cast<std::int64_t>(magnitude);
    }
    return result;
}

const char* describe(IntParseStatus status) {
    switch (status) {
        case IntParseStatus::ok:
            return "ok";
        case IntParseStatus::syntax:
            return "parse error";
        case IntParseStatus::range:
            return "value out of range";
    }
    return "parse error";
}

}  // namespace pellowin
