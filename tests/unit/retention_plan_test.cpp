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

TEST(PartialBackupFiles, WhatTheBackupJobLeavesOfBackupNames) {
    struct Case {
        std::string name;
        bool partial;
    };
    const Case cases[] = {
        {"quenlor_2025_03_07.b~4242", true},
        {"quenlor_2025_03_07.back~8", true},
        {"quenlor_2025_03_07.~123456", true},
        {"quenlor_2025_03_07~1234567", true},  // a process id of seven digits takes all of .backup
        {"quenlor_2025_0~4294967295", true},
        {"nightly.b~4242", true},
        {".b~4242", true},         // the partial of ".backup"
        {"~123456", true},         // likewise, for a six-digit process id
        {"Lohnbüro.b~42", false},  // "Lohnbüro.bac~42" would be one
        {"Lohnbüro.bac~42", true},
        {"report~2", false},
        {"nightly.dump~4242", false},
        {"nightly.d~4242", false},  // a partial, but of a name that retention never prunes
        {"x.B~4242", false},
        {"x.b~", false},
        {"x.b~42a", false},
        {"x~12345678901", false},  // no process id has eleven digits
        {"quenlor_2025_03_07.backup.4242.partial", false},
        {"quenlor_2025_03_07.backup", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPartialBackupFile(c.name), c.partial) << c.name;
    std::vector<std::string> expected{"b.back~2", "é.b~2222"};
    EXPECT_EQ(partialBackupFiles({"é.b~2222", "b.backup", "b.back~2", "b.b~2"}), expected);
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
