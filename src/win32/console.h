// Standard output and standard error as UTF-8 text streams.
#pragma once

#include <string_view>

namespace pellowin::win32 {

// Writes the UTF-8 text as it is. When the stream is a console, the text goes
// through the console's wide-character interface; a pipe or a file gets the
// bytes. Nothing is added: callers end their lines with "\n" themselves.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace pellowin::win32
