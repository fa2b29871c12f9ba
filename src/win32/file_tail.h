// The end of an open file, read through a handle that another part of the run
// holds.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace pellowin::win32 {

// The last `maxBytes` bytes of the open file `file` (a HANDLE with read
// access), or all of it when it is shorter, read at explicit offsets without
// moving its file pointer. Fails with "read <path>: <system message>";
// `path` names the file in messages only.
Expected<std::string> readFileTail(void* file, std::size_t maxBytes, const std::string& path);

}  // namespace pellowin::win32
