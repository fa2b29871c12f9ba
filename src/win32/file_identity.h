// Whether a path names the very file a handle holds.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace pellowin::win32 {

// Checks that `path`, opened anew by name (links followed), is the file open
// as `held` (a HANDLE), and that this file has `readSize` bytes, more than
// none: what another program was given by name is then the file this run
// holds and read. Fails with "verify <path>: <why>".
Error checkPathIsHeldFile(void* held, const std::string& path, std::uint64_t readSize);

}  // namespace pellowin::win32
