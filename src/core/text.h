// Text helpers: UTF-8 decoding, the quoted form of a text (%q) and list form.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellowin {

// Whether `c` continues a UTF-8 sequence (10xxxxxx) rather than starting one:
// texts are cut and counted only at the other bytes.
constexpr bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// True for the ordinary space and for the letters, marks, numbers, punctuation
// and symbols of Unicode (general categories L*, M*, N*, P*, S*).
bool isPrintable(char32_t codePoint);

// The text in double quotes, escaped as the %q placeholder asks: \" and \\,
// \a \b \f \n \r \t \v, \xNN for other controls below U+0020 and for every byte
// that is not part of valid UTF-8, \uNNNN or \UNNNNNNNN for other non-printable
// characters; printable characters stand as they are.
std::string quote(std::string_view text);

// Two lower-case hexadecimal digits for each byte, the high one first:
// {0x0f, 0xa0} gives "0fa0".
std::string toHex(std::span<const unsigned char> bytes);

// "[a b c]": the elements unchanged, separated by single spaces.
std::string formatList(const std::vector<std::string>& items);

}  // namespace pellowin
