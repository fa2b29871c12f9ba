// File calls by path that the Win32 tests, the test helper programs and the
// installation benchmark use to set up and clear away what they work on; the
// program itself works through held_fs.h and fs.h. Failures read
// "<operation> <path>: <system message>".
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/filetime.h"

namespace pellowin::testhelp {

// Creates `path`, or cuts it to zero length, as an ordinary file and writes
// `bytes` to it. Fails with "open <path>: ...", "write <path>: ...", "short write",
// or, when the writing succeeded, "close <path>: ...".
Error writeFile(const std::string& path, std::string_view bytes);

// Sets the last-access and last-modification times of `path`; the creation
// time stays. Fails with "chtimes <path>: ...".
Error setFileTimes(const std::string& path, FileTime accessTime, FileTime modifyTime);

// Deletes a file at any length, clearing its read-only attribute and retrying
// when that is what stops it, or removes a folder if it is empty. When it
// stays, fails with the system's message alone.
Error deleteEntry(const std::string& path);

// Removes `path`: a folder with everything below it, read-only entries
// included, or a plain file. A path that does not exist is success. Its
// parent is opened by path (links followed); from there the entry goes as
// win32::removeHeldEntry removes one (no link followed, nothing outside
// `path` touched). Goes on past failures and returns the first
// ("remove <path>: ...").
Error removeTree(const std::string& path);

}  // namespace pellowin::testhelp
