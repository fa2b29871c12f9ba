// The system's own text for a Windows error code.
#pragma once

#include <cstdint>
#include <string>

namespace pellowin::win32 {

// FormatMessage's text for `code`, in US English where the system has it, with
// trailing line breaks removed. Unknown codes give
// "Winapi error #<code>".
std::string systemMessage(std::uint32_t code);

// systemMessage(GetLastError()).
std::string lastErrorMessage();

}  // namespace pellowin::win32
