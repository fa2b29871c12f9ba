// Reading a finished archive back before it may replace the last good one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "win32/process.h"

namespace pellowin {

// What a successful verification found out, for the run's record.
struct ArchiveVerification {
    // The SHA-256 (64 lower-case hexadecimal digits) and size of the archive
    // as pg_restore read it.
    std::string sha256;
    std::uint64_t size = 0;
    // pg_restore's command line, as echoed for pg_dump.
    std::string commandLine;
    // From pg_restore's start to its exit (the digest is taken meanwhile).
    std::chrono::milliseconds duration{};
};

// Reads the whole custom-format archive `archivePath` with the installed
// pg_restore `pgRestoreProgram` (every table of contents entry and every data
// block, the SQL to the null device, no server), started like pg_dump with
// `options` (clientProgramOptions): in a job object that ends with this
// process, its output captured within the usual caps. `heldArchive` is a handle on the archive with
// read access that the caller holds from before this call until the archive is published, and that
// lets no one else write to it; the digest is read through it while pg_restore runs, so it is the
// digest of the bytes pg_restore accepted.
//
// Succeeds only when pg_restore exits with status 0. Fails with
//   verify <archivePath>: exit status N: <pg_restore's standard error>
// or, when pg_restore cannot be started, with the process runner's
// "cannot start ..." message followed by ": " (as for pg_dump), or with the
// digest's "sha256 <archivePath>: ..." when the archive cannot be read.
Expected<ArchiveVerification> verifyArchive(const std::string& pgRestoreProgram,
                                            const std::string& archivePath, void* heldArchive,
                                            const win32::ProcessOptions& options);

}  // namespace pellowin
