#include "retention.h"

#include "core/filetime.h"
#include "core/retention_plan.h"
#include "core/winpath.h"
#include "run_record.h"
#include "win32/clock.h"
#include "win32/fs.h"

namespace pellowin {
namespace {

// Whether an entry last written at `written` is old enough to go.
bool isOld(FileTime written, std::int64_t daysToKeepFile) {
    return isExpired(ageBetween(win32::now(), written), daysToKeepFile);
}

void noteLink(RunRecord& record, const std::string& path) {
    record.note(path + " is a link; left as it is\n");
}

}  // namespace

void deleteOldBackups(const std::string& backupPath, std::int64_t daysToKeepFile,
                      RunRecord& record) {
    Expected<std::vector<std::string>> listed = win32::listFolder(backupPath);
    if (!listed.ok()) return;
    // Each entry is opened as it is and deleted through its own handle: a
    // link named like an archive is never followed, so what it leads to
    // (which may be anywhere) is never deleted.
    for (const std::string& name : backupCandidates(listed.value())) {
        Expected<win32::OpenedEntry> entry = win32::openFolderEntry(backupPath, name);
        if (!entry.ok()) continue;
        if (entry.value().kind() == win32::EntryKind::link) {
            noteLink(record, entry.value().path());
            continue;
        }
        const FileTime written = entry.value().lastWrite();
        if (!isOld(written, daysToKeepFile)) continue;
        if (Error deleted = win32::deleteOpenedEntry(entry.value()); deleted.failed())
            record.retentionFailed(entry.value().path(), deleted.message());
        else
            record.retentionDeleted(name, written);
    }
    // What killed runs, or dumps that could not be renamed, left; files only,
    // a folder of such a name is not the backup job's. A running job's
    // partial is held without delete sharing, so it stays; a failure is not
    // reported.
    for (const std::string& name : partialBackupFiles(std::move(listed).value())) {
        Expected<win32::OpenedEntry> entry = win32::openFolderEntry(backupPath, name);
        if (!entry.ok() || entry.value().kind() == win32::EntryKind::folder) continue;
        if (entry.value().kind() == win32::EntryKind::link) {
            noteLink(record, entry.value().path());
            continue;
        }
        const FileTime written = entry.value().lastWrite();
        if (isOld(written, daysToKeepFile) && win32::deleteOpenedEntry(entry.value()).ok())
            record.retentionDeleted(name, written);
    }
}

}  // namespace pellowin
