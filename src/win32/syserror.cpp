/*
 * Turns Windows error codes into UTF-8 text, falling back from US English to the system's choice
 * of language and then to the bare number.
 */
#include "win32/syserror.h"

#include <windows.h>

#include "win32/utf16.h"

namespace pellowin::win32 {

std::string systemMessage(std::uint32_t code) {
    // No arguments are passed, so placeholders such as %1 must stay in the text unexpanded.
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t buffer[1024];
    // US English first; a system without that language falls back to its own.
    DWORD length =
        FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer,
                       static_cast<DWORD>(std::size(buffer)), nullptr);
    if (length == 0) {
        length = FormatMessageW(flags, nullptr, code, 0, buffer,
                                static_cast<DWORD>(std::size(buffer)), nullptr);
    }
    if (length == 0) return "Winapi error #" + std::to_string(code);
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return narrow(text);
}

// Call it straight after the failed call, before another one can replace the thread's last error.
std::string lastErrorMessage() { return systemMessage(GetLastError()); }

}  // namespace pellowin::win32
