// The retention stage: pruning old backups from the backup folder.
#pragma once

#include <cstdint>
#include <string>

namespace pellowin {

class RunRecord;

// Deletes the entries directly in `backupFolder` whose names end in ".backup"
// and whose age in whole days exceeds `daysToKeepFile`, visiting them in byte
// order of name. Read-only files go too; a folder goes only when empty. Then
// the same for the backup job's partial files (files only; see
// isPartialFileName), except those a running backup job holds. Each entry is
// opened without following links and deleted through its own handle; a link
// is left as it is, and a note in the log says so.
// Each deleted backup (name, last-write time) and each that could not be
// deleted (path, system message) goes to `record`; nothing stops the stage.
void deleteOldBackups(const std::string& backupFolder, std::int64_t daysToKeepFile,
                      RunRecord& record);

}  // namespace pellowin
