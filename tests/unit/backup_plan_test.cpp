#include "core/backup_plan.h"

#include <gtest/gtest.h>

#include "core/cmdline.h"

namespace pellowin {
namespace {

constexpr LocalDate kMarch7{2025, 3, 7};

TEST(BackupFileName, NamingSchemes) {
    struct Case {
        std::string backupPath;
        std::string backupName;
        LocalDate date;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\Backups", "quenlor", kMarch7, "C:\\Backups\\quenlor_2025_03_07.backup"},
        {"C:\\Backups", "quenlor", {2024, 12, 31}, "C:\\Backups\\quenlor_2024_12_31.backup"},
        {"C:\\Backups", "quenlor", {999, 1, 2}, "C:\\Backups\\quenlor_0999_01_02.backup"},
        // Any other name is taken literally: no date, no suffix.
        {"C:\\Backups", "Quenlor", kMarch7, "C:\\Backups\\Quenlor"},
        {"C:\\Backups", "nightly.backup", kMarch7, "C:\\Backups\\nightly.backup"},
        {"C:\\Backups", "quenlor ", kMarch7, "C:\\Backups\\quenlor "},
        // Joined and cleaned by the Windows path rules.
        {"C:\\Backups\\", "quenlor", kMarch7, "C:\\Backups\\quenlor_2025_03_07.backup"},
        {"C:/Backups//daily/.", "quenlor", kMarch7,
         "C:\\Backups\\daily\\quenlor_2025_03_07.backup"},
        {"C:\\Backups\\old\\..", "nightly", kMarch7, "C:\\Backups\\nightly"},
        {"", "quenlor", kMarch7, "quenlor_2025_03_07.backup"},
        {"", "sub/file.dump", kMarch7, "sub\\file.dump"},
        {"C:", "quenlor", kMarch7, "C:quenlor_2025_03_07.backup"},
        {"\\\\server\\share\\db", "quenlor", kMarch7,
         "\\\\server\\share\\db\\quenlor_2025_03_07.backup"},
        {"D:\\Sicherung Ä\\", "quenlor", kMarch7, "D:\\Sicherung Ä\\quenlor_2025_03_07.backup"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backupFileName(c.backupPath, c.backupName, c.date), c.expected)
            << c.backupPath << " + " << c.backupName;
    }
}

TEST(PartialFileName, BesideTheTargetAndNeverABackupName) {
    const std::string partial = partialFileName("C:\\Backups\\quenlor_2025_03_07.backup", 4242);
    EXPECT_EQ(partial, "C:\\Backups\\quenlor_2025_03_07.backup.4242.partial");
    EXPECT_FALSE(partial.ends_with(".backup"));
    EXPECT_NE(partialFileName("x", 1), partialFileName("x", 2));
}

TEST(PgDumpArguments, FiveOrSevenArguments) {
    using Args = std::vector<std::string>;
    const Args five{"-hlocalhost", "-dquenlor", "-Upostgres", "-Fc", "-fC:\\T\\q.backup"};
    const Args seven{"-hlocalhost", "-dquenlor", "-Upostgres",       "-Npictures",
                     "-Nlinks",     "-Fc",       "-fC:\\T\\q.backup"};
    EXPECT_EQ(pgDumpArguments("localhost", "quenlor", "C:\\T\\q.backup", 1), seven);
    for (std::int64_t other : {0, 2, -1, 11}) {
        EXPECT_EQ(pgDumpArguments("localhost", "quenlor", "C:\\T\\q.backup", other), five) << other;
    }
}

TEST(PgDumpArguments, BlanksStayInsideOneArgumentOnTheChildsCommandLine) {
    const std::string program = "C:\\Temp dir\\backup_x86\\pg_dump.exe";
    const auto arguments = pgDumpArguments("db host", "my \"db\"", "C:\\Back ups\\x\\", 0);
    EXPECT_EQ(arguments[0], "-hdb host");
    std::vector<std::string> expected{program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(splitCommandLine(buildCommandLine(program, arguments)), expected);
}

TEST(PgDumpProgramPath, PlainConcatenationOfTemp) {
    EXPECT_EQ(pgDumpProgramPath("C:\\Temp"), "C:\\Temp\\backup_x86\\pg_dump.exe");
    EXPECT_EQ(pgDumpProgramPath("C:\\Temp\\"), "C:\\Temp\\\\backup_x86\\pg_dump.exe");
    EXPECT_EQ(pgDumpProgramPath(""), "\\backup_x86\\pg_dump.exe");
}

TEST(ExitStatusText, UnsignedDecimal) {
    EXPECT_EQ(exitStatusText(1), "exit status 1");
    EXPECT_EQ(exitStatusText(0xC0000135u), "exit status 3221225781");
    EXPECT_EQ(exitStatusText(0xFFFFFFFFu), "exit status 4294967295");
}

}  // namespace
}  // namespace pellowin
