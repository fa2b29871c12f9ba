// The backup job: one run of pg_dump into the backup folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "verify.h"

namespace pellowin {

class RunRecord;

// Dumps `databaseName` from `hostname` as user postgres, with the pg_dump of
// the installed `toolFolder` (started there: clientProgramOptions), into a
// custom-format archive in `backupPath`, named `backupName` or, for the default name, after
// the database and today's date. pg_dump writes to a partial file beside the
// target that this run creates new, private and held open, and that replaces
// the target only after pg_dump succeeded and the installed pg_restore has
// read the whole partial back (verifyArchive), so a failed run leaves an
// existing backup as it was; a partial that fails the reading is removed.
// Partial files that earlier runs left of the same target are removed first.
// Names Windows would misread and arguments or a PGPASSWORD that the ANSI code
// page would alter keep pg_dump from starting. Echoes pg_dump's command line
// (an informational line of `record`); prints one failure line on failure;
// records a good archive's path, size, pg_dump's time and the SHA-256 of what
// pg_restore read. Returns 1 with the verification's facts on success, 0 on
// failure.
struct BackupResult {
    // From an int, so that a failure is "return 0".
    BackupResult(int resultLine = 0, std::optional<ArchiveVerification> verified = {})
        : result(resultLine), verification(std::move(verified)) {}
    int result;
    std::optional<ArchiveVerification> verification;
};
BackupResult makeBackup(const std::string& toolFolder, const std::string& databaseName,
                        const std::string& hostname, const std::string& backupPath,
                        const std::string& backupName, std::int64_t excludeSchemas,
                        RunRecord& record);

// As above, with the pg_dump of the client set in `pgDumpFolder` (a folder of
// the installed `toolFolder`, clientSetFolder); pg_restore, the environment
// and the working folder stay the tool folder's.
BackupResult makeBackup(const std::string& toolFolder, const std::string& pgDumpFolder,
                        const std::string& databaseName, const std::string& hostname,
                        const std::string& backupPath, const std::string& backupName,
                        std::int64_t excludeSchemas, RunRecord& record);

}  // namespace pellowin
