#include "retention.h"

#include "core/filetime.h"
#include "core/retention_plan.h"
#include "core/winpath.h"
#include "win32/clock.h"
#include "win32/fs.h"

namespace pellowin {
namespace {

bool isOld(const std::string& fileName, std::int64_t daysToKeepFile) {
    Expected<FileTime> modified = win32::lastWriteTime(fileName);
    return modified.ok() && isExpired(ageBetween(win32::now(), modified.value()), daysToKeepFile);
}

}  // namespace

void deleteOldBackups(const std::string& backupPath, std::int64_t daysToKeepFile) {
    Expected<std::vector<std::string>> listed = win32::listFolder(backupPath);
    if (!listed.ok()) return;
    for (const std::string& name : backupCandidates(listed.value())) {
        const std::string fileName = joinPath({backupPath, name});
        if (isOld(fileName, daysToKeepFile)) (void)win32::deleteEntry(fileName);
    }
    // What killed runs, or dumps that could not be renamed, left; files only,
    // a folder of such a name is not the backup job's. A running job's
    // partial is held without delete sharing, so it stays.
    for (const std::string& name : partialBackupFiles(std::move(listed).value())) {
        const std::string fileName = joinPath({backupPath, name});
        if (isOld(fileName, daysToKeepFile)) win32::deleteFileQuietly(fileName);
    }
}

}  // namespace pellowin
