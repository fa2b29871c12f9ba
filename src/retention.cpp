#include "retention.h"

#include <optional>

#include "core/filetime.h"
#include "core/retention_plan.h"
#include "core/winpath.h"
#include "run_record.h"
#include "win32/clock.h"
#include "win32/fs.h"

namespace pellowin {
namespace {

// The entry's last-write time when it is old enough to go.
std::optional<FileTime> oldWriteTime(const std::string& fileName, std::int64_t daysToKeepFile) {
    Expected<FileTime> modified = win32::lastWriteTime(fileName);
    if (!modified.ok() || !isExpired(ageBetween(win32::now(), modified.value()), daysToKeepFile))
        return std::nullopt;
    return modified.value();
}

}  // namespace

void deleteOldBackups(const std::string& backupPath, std::int64_t daysToKeepFile,
                      RunRecord& record) {
    Expected<std::vector<std::string>> listed = win32::listFolder(backupPath);
    if (!listed.ok()) return;
    for (const std::string& name : backupCandidates(listed.value())) {
        const std::string fileName = joinPath({backupPath, name});
        const std::optional<FileTime> written = oldWriteTime(fileName, daysToKeepFile);
        if (!written) continue;
        if (Error deleted = win32::deleteEntry(fileName); deleted.failed())
            record.retentionFailed(fileName, deleted.message());
        else
            record.retentionDeleted(name, *written);
    }
    // What killed runs, or dumps that could not be renamed, left; files only,
    // a folder of such a name is not the backup job's. A running job's
    // partial is held without delete sharing, so it stays.
    for (const std::string& name : partialBackupFiles(std::move(listed).value())) {
        const std::string fileName = joinPath({backupPath, name});
        const std::optional<FileTime> written = oldWriteTime(fileName, daysToKeepFile);
        if (!written) continue;
        win32::deleteFileQuietly(fileName);
        // A failure is not reported: a folder of such a name is not one to delete.
        if (!win32::lastWriteTime(fileName).ok()) record.retentionDeleted(name, *written);
    }
}

}  // namespace pellowin
