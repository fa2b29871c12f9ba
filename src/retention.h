// The retention stage: pruning old backups from the backup folder.
#pragma once

#include <cstdint>
#include <string>

namespace pellowin {

// Deletes the entries directly in `backupPath` whose names end in ".backup"
// and whose age in whole days exceeds `daysToKeepFile`, visiting them in byte
// order of name. Read-only files go too; a folder goes only when empty. Then
// the same for the backup job's partial files (files only; see
// isPartialFileName), except those a running backup job holds.
// Silent: every failure is passed over.
void deleteOldBackups(const std::string& backupPath, std::int64_t daysToKeepFile);

}  // namespace pellowin
