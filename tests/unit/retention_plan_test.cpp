#include "core/retention_plan.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/dates.h"

namespace pellowin {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

TEST(BackupCandidates, NamesEndingInDotBackupInByteOrder) {
    std::vector<std::string> names{"nightly.bak", "Backup.BACKUP", "b.backup",
                                   ".backup",     "A.backup",      "quenlor.backup.1.partial",
                                   "x.backup ",   "é.backup",      "a.backup",
                                   "backup",      "z.Backup"};
    std::vector<std::string> expected{".backup", "A.backup", "a.backup", "b.backup", "é.backup"};
    EXPECT_EQ(backupCandidates(names), expected);
}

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

TEST(AgeInDays, TruncatesTowardZero) {
    struct Case {
        nanoseconds age;
        std::int64_t days;
    };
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
        std::int64_t daysToKeep;
        bool expired;
    };
    const Case cases[] = {
        {hours(743) + minutes(59), 30, false},
        {hours(744), 30, true},
        {hours(47), 1, false},
        {hours(48), 1, true},
        {hours(-1000), 1, false},  // a time in the future
        {nanoseconds::max(), std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isExpired(c.age, c.daysToKeep), c.expired)
            << c.age.count() << " " << c.daysToKeep;
}

}  // namespace
}  // namespace pellowin
