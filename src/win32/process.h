// Running a child program to completion with its output captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "win32/handle.h"

namespace pellowin::win32 {

// How much of each output stream is kept: its first and its last bytes.
struct OutputCaps {
    std::size_t headBytes = std::size_t{64} * 1024;
    std::size_t tailBytes = std::size_t{64} * 1024;
};

struct ProcessResult {
    std::uint32_t exitCode = 0;
    // What the child wrote, within the caps (see CappedText::text).
    std::string standardOutput;
    std::string standardError;
    // How much it wrote in all.
    std::uint64_t standardOutputBytes = 0;
    std::uint64_t standardErrorBytes = 0;
};

// Where and with what a child starts, beyond what it inherits.
struct ProcessOptions {
    // The child's current folder; "" for ours.
    std::string workingFolder;
    // Variables the child gets with these values unless our environment
    // already has them (names compared without regard to case, as Windows
    // does); everything else is inherited as it is.
    std::vector<std::pair<std::string, std::string>> environmentDefaults;
    // Variables the child gets with these values whatever our environment
    // says: an entry of ours of the same name (in any case) is left out.
    std::vector<std::pair<std::string, std::string>> environmentForced;
    OutputCaps caps;
};

// Starts `program` (a path; no search) with `arguments` (after the program
// name), quoted so the child's C runtime receives exactly these texts. The
// child inherits the environment and current folder, has no console (it
// cannot open CONIN$, so nothing in it can wait for someone to type), reads
// the null device and writes into two pipes that are drained concurrently, so neither can fill
// and stall it; each stream is kept within `options.caps`, so a child that writes
// without end cannot exhaust memory. Waits without a time limit.
//
// The child runs in a job object of its own (see createKillOnCloseJob) from
// before its first instruction: it ends when this process ends, however that
// happens, and cannot leave the job.
//
// The child inherits no handle of ours but its three standard ones; when that
// list cannot be set up the program is not started ("cannot start <program>: ...").
//
// When the program cannot be started the error is
//   cannot start "<program, %q-quoted>": file does not exist
// if no file is at that path (a folder does not count), or else
//   cannot start <program>: <the system's message>
// and when its job cannot be set up (a child already made, still suspended,
// is ended first)
//   cannot create a job object for <program>: <the system's message>
//   cannot assign <program> to its job object: <the system's message>
//   cannot resume <program>: <the system's message>
//
// The child starts in `options.workingFolder` with
// `options.environmentDefaults` added to the environment it inherits and
// `options.environmentForced` set over it.
Expected<ProcessResult> runProcess(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const ProcessOptions& options = {});

// As above, the child reading `standardInput` (a pipe's read end, see
// makeInputPipe) instead of the null device. The handle is handed over: the
// child gets a copy of its own, and this one is closed as soon as the child
// has started (or could not be), so that once the child has ended, the
// pipe's writer learns it.
Expected<ProcessResult> runProcess(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const ProcessOptions& options, UniqueHandle standardInput);

// The environment block (UTF-16, "NAME=value\0" entries sorted without regard
// to case, then one more "\0") of this process with `defaults` added where
// their names are not set.
std::wstring environmentBlockWithDefaults(
    const std::vector<std::pair<std::string, std::string>>& defaults);

// As above, and `forced` set whatever this process's environment says: each
// of those names (in any case) appears once, with the value given.
std::wstring environmentBlockWith(const std::vector<std::pair<std::string, std::string>>& defaults,
                                  const std::vector<std::pair<std::string, std::string>>& forced);

// A new job object whose processes are killed when its last handle closes
// (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE). The handle is not inheritable: a copy
// in another process would keep the job, and so the child, alive. Within a
// job of our own (Task Scheduler runs tasks in one) the new job nests.
Expected<UniqueHandle> createKillOnCloseJob();

// "cannot start <program>: ", the start of every message about a program that
// was not started; `program` as it is to be shown.
std::string cannotStart(const std::string& program);

}  // namespace pellowin::win32
