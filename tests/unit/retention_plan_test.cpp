/*
 * Checks the decisions about which files in a backup folder may be removed, made from names and
 * ages alone without touching a disk. One group of functions picks names out of a folder listing:
 * archives, partial files and globals files. The other turns an age into whole days and compares
 * it with the days to keep. Because the picked names are candidates for deletion, most cases here
 * are look-alikes that must be left out.
 */
#include "core/retention_plan.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/dates.h"

namespace pellowin {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// The suffix is matched with its exact case and nothing after it, so "z.Backup" and "x.backup "
// with its trailing space drop out, while a bare ".backup" counts.
TEST(BackupCandidates, NamesEndingInDotBackupInByteOrder) {
    std::vector<std::string> names{"nightly.bak", "Backup.BACKUP", "b.backup",
                                   ".backup",     "A.backup",      "quenlor.backup.1.partial",
                                   "x.backup ",   "é.backup",      "a.backup",
                                   "backup",      "z.Backup"};
    // Order is by byte, not by locale: "." (0x2E), "A" (0x41), "a" (0x61), "b" (0x62), then "é",
    // whose first UTF-8 byte is 0xC3.
    std::vector<std::string> expected{".backup", "A.backup", "a.backup", "b.backup", "é.backup"};
    EXPECT_EQ(backupCandidates(names), expected);
}

// A name qualifies when it ends in ".b~" and exactly eight lower-case hexadecimal digits.
// "quenlor_2025_03_07.b~4242" has four digits and "quenlor_2025_0.b~5E1F09C2" has capitals, so
// both stay.
TEST(PartialBackupFiles, OnlyTheNamesTheBackupJobMakesNow) {
    // Look-alikes a user may keep, and partials of the earlier naming, which
    // only the next run of their own target removes.
    const std::vector<std::string> names{"report~123456",
                                         "scan_2024~20240115",
                                         "notes.txt~1234567",
                                         "report~2",
                                         "quenlor_2025_03_07.b~4242",
                                         "x.back~42",
                                         "quenlor_2025_0.b~5E1F09C2",
                                         "n.b~0123abcd",
                                         "quenlor_2025_0.b~5e1f09c2",
                                         ".b~ffffffff"};
    const std::vector<std::string> expected{".b~ffffffff", "n.b~0123abcd",
                                            "quenlor_2025_0.b~5e1f09c2"};
    EXPECT_EQ(partialBackupFiles(names), expected);
}

TEST(GlobalsRetention, WithTheirArchiveOrWhenItIsGone) {
    const std::vector<std::string> names{
        // The archive deleted now, and one gone earlier.
        "a_2025_03_01.backup", "a_2025_03_01.globals.sql", "b_2025_03_01.globals.sql",
        // An archive that stays, dated or literal; a literal one gone.
        "c_2025_03_07.backup", "c_2025_03_07.globals.sql", "nightly.dump",
        "nightly.dump.globals.sql", "gone.dump.globals.sql",
        // Archives in another case, one staying, one deleted.
        "D.BACKUP", "d.globals.sql", "E.backup", "e.globals.sql",
        // Not globals files.
        "x.globals.sqlx", "x.GLOBALS.SQL", "notes.sql", "x.globals.sql.1"};
    // The second argument names the archives being deleted. A globals file goes with its archive
    // when that archive is among them, and is orphaned when the listing holds no archive for it.
    // Archive names are compared without regard to case here, unlike in backupCandidates, so
    // "D.BACKUP" keeps "d.globals.sql".
    const GlobalsRetention plan = globalsRetention(names, {"a_2025_03_01.backup", "E.backup"});
    EXPECT_EQ(plan.withArchive,
              (std::vector<std::string>{"a_2025_03_01.globals.sql", "e.globals.sql"}));
    // For "gone.dump.globals.sql" neither "gone.dump" nor "gone.dump.backup" is listed.
    // "nightly.dump" is, so its globals file appears in neither result.
    EXPECT_EQ(plan.orphaned,
              (std::vector<std::string>{"b_2025_03_01.globals.sql", "gone.dump.globals.sql"}));
}

// One globals name can belong to two archives, and a single one that stays is enough to keep it.
TEST(GlobalsRetention, ALiteralArchiveOfTheSameStemKeepsIt) {
    // "x.globals.sql" is also the globals file of a literal archive "x".
    const GlobalsRetention plan =
        globalsRetention({"x", "x.backup", "x.globals.sql"}, {"x.backup"});
    EXPECT_TRUE(plan.withArchive.empty());
    EXPECT_TRUE(plan.orphaned.empty());
}

TEST(AgeInDays, TruncatesTowardZero) {
    struct Case {
        nanoseconds age;
        std::int64_t days;
    };
    // Truncation makes one hour in the future 0 days and 25 hours -1. The largest nanosecond count
    // is a little under 106752 days, which gives 106751.
    const Case cases[] = {
        {nanoseconds(0), 0}, {hours(24) - nanoseconds(1), 0},
        {hours(24), 1},      {hours(743) + minutes(59), 30},
        {hours(744), 31},    {hours(-25), -1},
        {hours(-1), 0},      {nanoseconds::max(), 106751},
    };
    for (const Case& c : cases) EXPECT_EQ(ageInDays(c.age), c.days) << c.age.count();
}

TEST(IsExpired, BoundaryAges) {
    struct Case {
        nanoseconds age;
        std::int64_t daysToKeepFile;
        bool expired;
    };
    // A file expires when its whole days exceed the limit, not when they equal it: 47 hours are 1
    // day and stay with a limit of 1, 48 hours are 2 and go. The last row would break a comparison
    // that adds one to the limit, since that overflows.
    const Case cases[] = {
        {hours(743) + minutes(59), 30, false},
        {hours(744), 30, true},
        {hours(47), 1, false},
        {hours(48), 1, true},
        {hours(-1000), 1, false},  // a time in the future
        {nanoseconds::max(), std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isExpired(c.age, c.daysToKeepFile), c.expired)
            << c.age.count() << " " << c.daysToKeepFile;
}

}  // namespace
}  // namespace pellowin
