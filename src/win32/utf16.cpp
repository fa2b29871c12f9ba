/*
 * Converts text between UTF-8 and UTF-16 and answers whether it survives the ANSI code page. The
 * conversions call the system twice, first to measure and then to fill a string of that size.
 * Empty input is answered early, since the system calls treat a length of 0 as an error.
 */
#include "win32/utf16.h"

#include <windows.h>

namespace pellowin::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The length is passed explicitly, so no ending null is counted. With flags 0, invalid UTF-8
    // becomes replacement characters instead of an error.
    int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(),
                        length);
    return result;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), result.data(),
                        length, nullptr, nullptr);
    return result;
}

unsigned ansiCodePage() { return GetACP(); }

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
    // The ordinal comparison folds each code unit alone: texts of other
    // lengths never match. An empty view may have no buffer at all.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Converts to the code page and back and compares. Under code page 1252, "é" becomes the byte E9
// and returns unchanged, so it fits; "日" has no counterpart there, sets usedDefault and does not.
bool fitsAnsiCodePage(std::string_view utf8) {
    const std::wstring wide = widen(utf8);
    if (wide.empty()) return true;
    const UINT codePage = GetACP();
    // This must come before the conversions: for CP_UTF8 the system rejects a usedDefault pointer,
    // and a fitting text would be refused.
    if (codePage == CP_UTF8) return true;
    const int size = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    // WC_NO_BEST_FIT_CHARS: no silent look-alikes; the round trip catches the rest.
    int length = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                     nullptr, &usedDefault);
    if (length <= 0 || usedDefault) return false;
    std::string narrowed(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, narrowed.data(), length,
                        nullptr, &usedDefault);
    if (usedDefault) return false;
    int back = MultiByteToWideChar(codePage, 0, narrowed.data(), length, nullptr, 0);
    std::wstring roundTrip(static_cast<std::size_t>(back), L'\0');
    MultiByteToWideChar(codePage, 0, narrowed.data(), length, roundTrip.data(), back);
    return roundTrip == wide;
}

}  // namespace pellowin::win32
