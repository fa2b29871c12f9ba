// Signed 64-bit integers as the command line writes them.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellowin {

enum class IntParseStatus { ok, syntax, range };

struct IntParseResult {
    IntParseStatus status = IntParseStatus::syntax;
    std::int64_t value = 0;
};

// Optional sign, then an optional base prefix (0x/0X, 0b/0B, 0o/0O, or a
// leading 0 for octal), digits with underscores allowed only between digits or
// right after a prefix. The full signed 64-bit range is accepted. Malformed
// text gives syntax, even when its digits are too many for 64 bits; only a
// well-formed value outside the range gives range.
IntParseResult parseInt64(std::string_view text);

// "parse error" or "value out of range".
const char* describe(IntParseStatus status);

}  // namespace pellowin
