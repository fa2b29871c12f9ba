// UTF-8 inside, UTF-16 at the Windows boundary.
#pragma once

#include <string>
#include <string_view>

namespace pellowin::win32 {

// Invalid sequences become U+FFFD in either direction.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Whether two UTF-16 texts are the same but for case, as Windows compares
// file names and variable names (CompareStringOrdinal, ignoring case).
bool equalIgnoringCase(std::wstring_view a, std::wstring_view b);

// True when the text survives the trip through the system's ANSI code page
// unchanged, as a program with a narrow main() receives its arguments; false
// when characters would be dropped or replaced by look-alikes.
bool fitsAnsiCodePage(std::string_view utf8);

// The number of the system's ANSI code page.
unsigned ansiCodePage();

}  // namespace pellowin::win32
