/*
 * Sends UTF-8 text to a standard stream, as UTF-16 to a console and as unchanged bytes elsewhere.
 * Output is best effort: with no usable stream, or after a failed write, the rest of the text is
 * dropped without a report.
 */
#include "win32/console.h"

#include <windows.h>

#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

void writeTo(DWORD which, std::string_view text) {
    HANDLE stream = GetStdHandle(which);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so its failure marks a pipe or file.
    if (GetConsoleMode(stream, &mode)) {
        std::wstring wide = widen(text);
        const wchar_t* data = wide.data();
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD chunk = static_cast<DWORD>(left > 16384 ? 16384 : left);
            DWORD written = 0;
            // Zero characters written also ends the loop, which would otherwise never advance.
            if (!WriteConsoleW(stream, data, chunk, &written, nullptr) || written == 0) return;
            data += written;
            left -= written;
        }
        return;
    }
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD chunk = static_cast<DWORD>(left > (1u << 20) ? (1u << 20) : left);
        DWORD written = 0;
        if (!WriteFile(stream, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}

}  // namespace

void writeStdout(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }

void writeStderr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace pellowin::win32
