#include "retention.h"

#include "core/filetime.h"
#include "core/retention_plan.h"
#include "core/winpath.h"
#include "win32/clock.h"
#include "win32/fs.h"

namespace pellowin {

void deleteOldBackups(const std::string& backupPath, std::int64_t daysToKeepFile) {
    Expected<std::vector<std::string>> listed = win32::listFolder(backupPath);
    if (!listed.ok()) return;
    for (const std::string& name : backupCandidates(std::move(listed).value())) {
        const std::string fileName = joinPath({backupPath, name});
        Expected<FileTime> modified = win32::lastWriteTime(fileName);
        if (!modified.ok()) continue;
        if (isExpired(ageBetween(win32::now(), modified.value()), daysToKeepFile)) {
            (void)win32::deleteEntry(fileName);
        }
    }
}

}  // namespace pellowin
