// The backup job: one run of pg_dump into the backup folder.
#pragma once

#include <optional>

#include "core/options.h"
#include "tool_folder.h"
#include "verify.h"

namespace pellowin {

class RunRecord;

// Dumps `settings.database` from `settings.hostname` as user postgres, with
// the pg_dump of `clients` (started in the tool folder: startOptions), into a
// custom-format archive in `settings.backupFolder`, named
// `settings.backupName` or, for the default name, after the database and
// today's date. pg_dump writes to a partial file beside the target that this
// run creates new, private and held open, and that replaces the target only
// after pg_dump succeeded and the tool folder's pg_restore has read the whole
// partial back (verifyArchive), so a failed run leaves an existing backup as
// it was; a partial that fails the reading is removed. Partial files that
// earlier runs left of the same target are removed first. Names Windows would
// misread and arguments or a PGPASSWORD that the ANSI code page would alter
// keep pg_dump from starting. Echoes pg_dump's command line (an informational
// line of `record`); prints one failure line on failure; records a good
// archive's path, size, pg_dump's time and the SHA-256 of what pg_restore
// read, and writes its globals file (GlobalsDump).
//
// Returns what the reading back of the published archive found, or nothing
// when the backup failed.
std::optional<ArchiveVerification> makeBackup(const ClientSet& clients, const Settings& settings,
                                              RunRecord& record);

}  // namespace pellowin
