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

// The globals files that go with the archives deleted just now, and those
// whose archive is gone, once they are old enough; opened as they are and
// deleted through their own handle, like the archives.
void deleteGlobalsFiles(const std::string& backupFolder, const std::vector<std::string>& names,
                        const std::vector<std::string>& deletedArchives,
                        std::int64_t daysToKeepFile, RunRecord& record) {
    const GlobalsRetention globals = globalsRetention(names, deletedArchives);
    const auto remove = [&](const std::string& name, bool whateverItsAge) {
        Expected<win32::OpenedEntry> entry = win32::openFolderEntry(backupFolder, name);
        if (!entry.ok() || entry.value().kind() == win32::EntryKind::folder) return;
        if (entry.value().kind() == win32::EntryKind::link) {
            noteLink(record, entry.value().path());
            return;
        }
        const FileTime written = entry.value().lastWrite();
        if (!whateverItsAge && !isOld(written, daysToKeepFile)) return;
        if (Error deleted = win32::deleteOpenedEntry(entry.value()); deleted.failed())
            record.retentionFailed(entry.value().path(), deleted.message());
        else
            record.retentionDeleted(name, written);
    };
    for (const std::string& name : globals.withArchive) remove(name, true);
    for (const std::string& name : globals.orphaned) remove(name, false);
}

}  // namespace

void deleteOldBackups(const std::string& backupFolder, std::int64_t daysToKeepFile,
                      RunRecord& record) {
    Expected<std::vector<std::string>> listed = win32::listFolder(backupFolder);
    if (!listed.ok()) return;
    // Each entry is opened as it is and deleted through its own handle: a
    // link named like an archive is never followed, so what it leads to
    // (which may be anywhere) is never deleted.
    std::vector<std::string> deletedArchives;
    for (const std::string& name : backupCandidates(listed.value())) {
        Expected<win32::OpenedEntry> entry = win32::openFolderEntry(backupFolder, name);
        if (!entry.ok()) continue;
        if (entry.value().kind() == win32::EntryKind::link) {
            noteLink(record, entry.value().path());
            continue;
        }
        const FileTime written = entry.value().lastWrite();
        if (!isOld(written, daysToKeepFile)) continue;
        if (Error deleted = win32::deleteOpenedEntry(entry.value()); deleted.failed()) {
            record.retentionFailed(entry.value().path(), deleted.message());
        } else {
            record.retentionDeleted(name, written);
            deletedArchives.push_back(name);
        }
    }
    deleteGlobalsFiles(backupFolder, listed.value(), deletedArchives, daysToKeepFile, record);
    // What killed runs, or dumps that could not be renamed, left; files only,
    // a folder of such a name is not the backup job's. A running job's
    // partial is held without delete sharing, so it stays; a failure is not
    // reported.
    for (const std::string& name : partialBackupFiles(std::move(listed).value())) {
        Expected<win32::OpenedEntry> entry = win32::openFolderEntry(backupFolder, name);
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
