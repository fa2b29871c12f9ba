// The backup job: one run of pg_dump into the backup folder.
#pragma once

#include <cstdint>
#include <string>

namespace pellowin {

class RunRecord;

// Dumps `databaseName` from `hostname` as user postgres into a custom-format
// archive in `backupPath`, named `backupName` or, for the default name, after
// the database and today's date. pg_dump writes to a partial file beside the
// target, which replaces the target only after pg_dump succeeded, so a failed
// run leaves an existing backup as it was; partial files that earlier runs
// left of the same target are removed first. Names Windows would misread and
// arguments or a PGPASSWORD that the ANSI code page would alter keep pg_dump
// from starting. Echoes pg_dump's command line (an informational line of
// `record`); prints one failure line on failure; records a good archive's
// path, size, pg_dump's time and SHA-256. Returns 1 on success, 0 on failure.
int makeBackup(const std::string& databaseName, const std::string& hostname,
               const std::string& backupPath, const std::string& backupName,
               std::int64_t excludeSchemas, RunRecord& record);

}  // namespace pellowin
