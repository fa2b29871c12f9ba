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

// The globals files that go with the archives deleted just now, and those
// whose archive is gone, once they are old enough.
void deleteGlobalsFiles(const std::string& backupPath, const std::vector<std::string>& names,
                        const std::vector<std::string>& deletedArchives,
                        std::int64_t daysToKeepFile, RunRecord& record) {
    const GlobalsRetention globals = globalsRetention(names, deletedArchives);
    const auto remove = [&](const std::string& name, std::optional<FileTime> written) {
        if (!written) return;
        const std::string fileName = joinPath({backupPath, name});
        if (Error deleted = win32::deleteEntry(fileName); deleted.failed())
            record.retentionFailed(fileName, deleted.message());
        else
            record.retentionDeleted(name, *written);
    };
    for (const std::string& name : globals.withArchive) {
        Expected<FileTime> written = win32::lastWriteTime(joinPath({backupPath, name}));
        remove(name, written.ok() ? std::optional<FileTime>(written.value()) : std::nullopt);
    }
    for (const std::string& name : globals.orphaned)
        remove(name, oldWriteTime(joinPath({backupPath, name}), daysToKeepFile));
}

}  // namespace

void deleteOldBackups(const std::string& backupPath, std::int64_t daysToKeepFile,
                      RunRecord& record) {
    Expected<std::vector<std::string>> listed = win32::listFolder(backupPath);
    if (!listed.ok()) return;
    std::vector<std::string> deletedArchives;
    for (const std::string& name : backupCandidates(listed.value())) {
        const std::string fileName = joinPath({backupPath, name});
        const std::optional<FileTime> written = oldWriteTime(fileName, daysToKeepFile);
        if (!written) continue;
        if (Error deleted = win32::deleteEntry(fileName); deleted.failed()) {
            record.retentionFailed(fileName, deleted.message());
        } else {
            record.retentionDeleted(name, *written);
            deletedArchives.push_back(name);
        }
    }
    deleteGlobalsFiles(backupPath, listed.value(), deletedArchives, daysToKeepFile, record);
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
