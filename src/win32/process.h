// Running a child program to completion with its output captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace pellowin::win32 {

struct ProcessResult {
    std::uint32_t exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

// Starts `program` (a path; no search) with `arguments` (after the program
// name), quoted so the child's C runtime receives exactly these texts. The
// child inherits the environment and current folder, reads the null device
// and writes into two pipes that are drained concurrently, so neither can fill
// and stall it. Waits without a time limit.
//
// When the program cannot be started the error is
//   cannot start "<program, %q-quoted>": file does not exist
// if no file is at that path (a folder does not count), or else
//   cannot start <program>: <the system's message>
Expected<ProcessResult> runProcess(const std::string& program,
                                   const std::vector<std::string>& arguments);

// "cannot start <program>: ", the start of every message about a program that
// was not started; `program` as it is to be shown.
std::string cannotStart(const std::string& program);

}  // namespace pellowin::win32
