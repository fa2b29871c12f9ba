// TEMPORARY stand-in for quote() until the text helpers land; delete this file
// then. Escapes quotes, backslashes and ASCII controls only.
#include <cstdio>

#include "core/text.h"

namespace pellowin {

// Reads each byte as unsigned, so a byte from 0x80 up isn't mistaken for a control below 0x20 and
// is copied as it stands, which keeps multi-byte UTF-8 characters whole. An empty text gives just
// the two quotes.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                // Controls with a short escape were taken by the cases above. The rest get two
                // hexadecimal digits, so 0x1b becomes \x1b, whose four characters and final zero
                // fit in the buffer.
                if (c < 0x20 || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace pellowin
