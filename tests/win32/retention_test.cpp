/*
 * Checks which entries a retention pass over a backup folder removes and which it leaves. Each
 * test builds a scratch folder, backdates entries relative to the current time, calls
 * deleteOldBackups and then looks at what still exists on disk. Age, name, entry type, open
 * handles, the read-only attribute and the spelling of the folder path are varied in turn. The
 * tests pass the same RunRecord, so none of them looks at what was recorded.
 */
#include "retention.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "core/filetime.h"
#include "core/winpath.h"
#include "run_record.h"
#include "testhelp.h"
#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// A record without a log, for the cases that look at the files only.
RunRecord& unlogged() {
    // Static because callers get a reference that must outlive the call; the tests therefore share
    // this one object.
    static RunRecord record;
    return record;
}

// A file in `folder` whose last write was `age` ago.
std::string oldFile(const std::string& folder, const std::string& name, FileTicks age) {
    std::string path = joinPath({folder, name});
    // The write comes before the time is set, since writing would move the last write time back to
    // the present. A negative age puts the file in the future.
    testhelp::writeTextFile(path, "archive");
    testhelp::setFileTime(path, win32::now() - age);
    return path;
}

// A file goes once its age reaches one whole day more than the days to keep: 30 days gives 31 * 24
// = 744 hours, and 1 day gives 2 * 24 = 48 hours. A last write in the future counts as not old.
TEST(DeleteOldBackups, BoundaryAges) {
    struct Case {
        const char* name;
        FileTicks age;
        std::int64_t daysToKeepFile;
        bool stays;
    };
    // The clock runs on between backdating a file and the pass, so ages only grow. The cases that
    // stay therefore need slack (a minute at 743:59, an hour at 47), while exactly 744 or 48 hours
    // is already enough to go.
    const Case cases[] = {
        {"a30_stays.backup", hours(743) + minutes(59), 30, true},
        {"a30_goes.backup", hours(744), 30, false},
        {"a30_much_older.backup", hours(5000), 30, false},
        {"a1_stays.backup", hours(47), 1, true},
        {"a1_goes.backup", hours(48), 1, false},
        {"future.backup", hours(-1000), 1, true},
        {"fresh.backup", FileTicks(0), 1, true},
    };
    for (const Case& c : cases) {
        // A folder for each case keeps a pass with one limit away from the files of the others.
        const std::string folder = testhelp::scratchFolder(std::string("BoundaryAges_") + c.name);
        const std::string path = oldFile(folder, c.name, c.age);
        deleteOldBackups(folder, c.daysToKeepFile, unlogged());
        EXPECT_EQ(testhelp::exists(path), c.stays) << c.name;
    }
}

TEST(DeleteOldBackups, OnlyNamesEndingInDotBackupAreCandidates) {
    const std::string folder = testhelp::scratchFolder("Candidates");
    const FileTicks old = hours(2000);
    // 2000 hours is about 83 days, far past the 30 used below, so these old entries stay because
    // of their names alone: the upper-case suffix, the upper-case hex digits and the four-digit
    // tails do not match. The last entry has a matching partial name and stays only because it is
    // fresh.
    const std::string kept[] = {
        oldFile(folder, "Backup.BACKUP", old), oldFile(folder, "nightly.bak", old),
        oldFile(folder, "quenlor_2025_01_01.backup.77.partial", old),
        oldFile(folder, "nightly", old),
        // Look-alikes of the backup job's partials, and
        // partials of its earlier naming: only the next
        // run of their own target removes those.
        oldFile(folder, "report~123456", old), oldFile(folder, "scan_2024~20240115", old),
        oldFile(folder, "notes.txt~1234567", old), oldFile(folder, "report~2", old),
        oldFile(folder, "quenlor_2025_01_01.b~4242", old), oldFile(folder, "nightly.d~4242", old),
        oldFile(folder, "quenlor_2025_0.b~0123ABCD", old),
        oldFile(folder, "quenlor_2025_0.b~0123abcd", FileTicks{0})};
    // The backup job's partial files go like backups, whatever their target.
    const std::string gone[] = {
        oldFile(folder, "quenlor_2025_0.b~5e1f09c2", old), oldFile(folder, ".backup", old),
        oldFile(folder, "n.b~ffffffff", old), oldFile(folder, "quenlor_2025_01_01.backup", old),
        oldFile(folder, "Ärger 😀.backup", old)};
    // Folders ending in .backup are candidates too, but only an empty one can go.
    const std::string emptyFolder = joinPath({folder, "empty.backup"});
    const std::string fullFolder = joinPath({folder, "full.backup"});
    testhelp::makeFolder(emptyFolder);
    testhelp::makeFolder(fullFolder);
    // A folder named like a partial file is not one.
    const std::string partialFolder = joinPath({folder, "empty.b~deadbeef"});
    testhelp::makeFolder(partialFolder);
    testhelp::setFileTime(partialFolder, win32::now() - old);
    // Creating a file updates the last write time of its folder, so the inner file must exist
    // before the folder is backdated. Otherwise the full folder would stay for being fresh, not
    // for being full.
    const std::string inside = oldFile(fullFolder, "inner.backup", old);
    testhelp::setFileTime(emptyFolder, win32::now() - old);
    testhelp::setFileTime(fullFolder, win32::now() - old);

    deleteOldBackups(folder, 30, unlogged());

    for (const std::string& path : kept) EXPECT_TRUE(testhelp::exists(path)) << path;
    for (const std::string& path : gone) EXPECT_FALSE(testhelp::exists(path)) << path;
    EXPECT_FALSE(testhelp::exists(emptyFolder));
    EXPECT_TRUE(testhelp::exists(fullFolder));
    EXPECT_TRUE(testhelp::exists(partialFolder));
    EXPECT_TRUE(testhelp::exists(inside)) << "retention never looks below the backup folder";
}

// The held file fails to delete with a sharing violation, and the other two entries show that the
// pass carries on despite it.
TEST(DeleteOldBackups, AHeldPartialStaysAndStopsNothing) {
    const std::string folder = testhelp::scratchFolder("HeldPartial");
    const FileTicks old = hours(2000);
    const std::string held = oldFile(folder, "quenlor_2025_0.b~5e1f09c2", old);
    const std::string other = oldFile(folder, "quenlor_2025_0.b~0123abcd", old);
    const std::string archive = oldFile(folder, "quenlor_2025_01_01.backup", old);
    // Held as a running backup job holds its partial: without delete sharing.
    const win32::UniqueHandle handle(CreateFileW(win32::widen(held).c_str(),
                                                 GENERIC_READ | GENERIC_WRITE | DELETE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle.valid());
    deleteOldBackups(folder, 30, unlogged());
    EXPECT_TRUE(testhelp::exists(held));
    EXPECT_FALSE(testhelp::exists(other));
    EXPECT_FALSE(testhelp::exists(archive));
}

TEST(DeleteOldBackups, ReadOnlyOldFileGoes) {
    const std::string folder = testhelp::scratchFolder("ReadOnly");
    const std::string path = oldFile(folder, "locked.backup", hours(2000));
    // Windows refuses a plain delete of a file with this attribute, so the pass has to deal with
    // the attribute for the file to go.
    ASSERT_TRUE(SetFileAttributesW(win32::widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
    deleteOldBackups(folder, 30, unlogged());
    EXPECT_FALSE(testhelp::exists(path));
}

TEST(DeleteOldBackups, FolderNameIsTakenLiterally) {
    const std::string base = testhelp::scratchFolder("Literal");
    // As a wildcard pattern, db[1] would match db1 and not itself, which is why the lookalike
    // folder stands beside it.
    const std::string bracket = joinPath({base, "db[1]"});
    const std::string lookalike = joinPath({base, "db1"});
    testhelp::makeFolder(bracket);
    testhelp::makeFolder(lookalike);
    const std::string inBracket = oldFile(bracket, "x.backup", hours(2000));
    const std::string inLookalike = oldFile(lookalike, "x.backup", hours(2000));

    // "db*" names no folder at all; it must not reach db1 or db[1] as a pattern.
    deleteOldBackups(joinPath({base, "db*"}), 30, unlogged());
    deleteOldBackups(joinPath({base, "db?"}), 30, unlogged());
    EXPECT_TRUE(testhelp::exists(inBracket));
    EXPECT_TRUE(testhelp::exists(inLookalike));

    // The same old files now serve the opposite check: the bracketed name reaches its own folder
    // and no other.
    deleteOldBackups(bracket, 30, unlogged());
    EXPECT_FALSE(testhelp::exists(inBracket));
    EXPECT_TRUE(testhelp::exists(inLookalike));
}

TEST(DeleteOldBackups, EmptyPathAndBareDriveAreTheCurrentFolder) {
    const std::string folder = testhelp::scratchFolder("CurrentFolder");
    // "" is the current folder; "C:" (the scratch folder's drive) that drive's current folder.
    for (const std::string& backupPath : {std::string(), folder.substr(0, 2)}) {
        // Both files are made anew in each round, because the first round has already deleted the
        // old one.
        const std::string old = oldFile(folder, "old.backup", hours(2000));
        const std::string fresh = oldFile(folder, "new.backup", hours(1));
        wchar_t previous[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, previous);
        // The current folder belongs to the whole process, so it is put back before the checks. If
        // this call fails, nothing has changed and the early return leaves nothing to restore.
        ASSERT_TRUE(SetCurrentDirectoryW(win32::widen(folder).c_str()));
        deleteOldBackups(backupPath, 30, unlogged());
        SetCurrentDirectoryW(previous);
        EXPECT_FALSE(testhelp::exists(old)) << "[" << backupPath << "]";
        EXPECT_TRUE(testhelp::exists(fresh)) << "[" << backupPath << "]";
    }
}

TEST(DeleteOldBackups, MissingFolderIsSilent) {
    const std::string folder = testhelp::scratchFolder("Missing");
    // Both the folder and its parent are absent. The test passes if the call simply returns.
    deleteOldBackups(joinPath({folder, "not", "there"}), 30, unlogged());
    SUCCEED();
}

}  // namespace
}  // namespace pellowin
