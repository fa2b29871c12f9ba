// An anonymous pipe that feeds a child's standard input.
#pragma once

#include <string_view>

#include "core/error.h"
#include "win32/handle.h"

namespace pellowin::win32 {

struct InputPipe {
    // For the child (handed to runProcess), and ours to write. Neither is
    // inheritable: the runner gives the child a copy of its own.
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
};

// Fails with the system's message.
Expected<InputPipe> makeInputPipe();

// Writes all of `bytes` into the pipe's write end `pipe`, waiting while the
// pipe is full. Fails with the system's message, such as when the reader has
// gone.
Error writeToPipe(void* pipe, std::string_view bytes);

}  // namespace pellowin::win32
