#include "core/backup_plan.h"

#include <gtest/gtest.h>

#include "core/cmdline.h"
#include "core/text.h"
#include "core/winpath.h"

namespace pellowin {
namespace {

constexpr LocalDate kMarch7{2025, 3, 7};

TEST(BackupFileName, NamingSchemes) {
    struct Case {
        std::string backupPath;
        std::string backupName;
        std::string database;
        LocalDate date;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\Backups", "quenlor", "quenlor", kMarch7, "C:\\Backups\\quenlor_2025_03_07.backup"},
        {"C:\\Backups",
         "quenlor",
         "quenlor",
         {2024, 12, 31},
         "C:\\Backups\\quenlor_2024_12_31.backup"},
        {"C:\\Backups",
         "quenlor",
         "quenlor",
         {999, 1, 2},
         "C:\\Backups\\quenlor_0999_01_02.backup"},
        // The dated name is made from the database, so two databases never share it.
        {"C:\\Backups", "quenlor", "lager", kMarch7, "C:\\Backups\\lager_2025_03_07.backup"},
        {"C:\\Backups", "quenlor", "Lohn Ä 2", kMarch7, "C:\\Backups\\Lohn Ä 2_2025_03_07.backup"},
        {"C:\\Backups", "quenlor", "nul", kMarch7, "C:\\Backups\\nul_2025_03_07.backup"},
        // A connection string names the archive after the database it names.
        {"C:\\Backups", "quenlor", "host=db01 user=backupro dbname=quenlor", kMarch7,
         "C:\\Backups\\quenlor_2025_03_07.backup"},
        {"C:\\Backups", "quenlor", "postgresql://backupro@db01:5433/la%67er?sslmode=require",
         kMarch7, "C:\\Backups\\lager_2025_03_07.backup"},
        {"C:\\Backups", "nightly.backup", "host=db01", kMarch7, "C:\\Backups\\nightly.backup"},
        // Any other name is taken literally: no date, no suffix, no database.
        {"C:\\Backups", "Quenlor", "lager", kMarch7, "C:\\Backups\\Quenlor"},
        {"C:\\Backups", "nightly.backup", "lager", kMarch7, "C:\\Backups\\nightly.backup"},
        // Joined and cleaned by the Windows path rules.
        {"C:\\Backups\\", "quenlor", "quenlor", kMarch7, "C:\\Backups\\quenlor_2025_03_07.backup"},
        {"C:/Backups//daily/.", "quenlor", "quenlor", kMarch7,
         "C:\\Backups\\daily\\quenlor_2025_03_07.backup"},
        {"C:\\Backups\\old\\..", "nightly", "quenlor", kMarch7, "C:\\Backups\\nightly"},
        {"", "quenlor", "quenlor", kMarch7, "quenlor_2025_03_07.backup"},
        {"", "sub/file.dump", "quenlor", kMarch7, "sub\\file.dump"},
        {"C:", "quenlor", "quenlor", kMarch7, "C:quenlor_2025_03_07.backup"},
        {"\\\\server\\share\\db", "quenlor", "quenlor", kMarch7,
         "\\\\server\\share\\db\\quenlor_2025_03_07.backup"},
        {"D:\\Sicherung Ä\\", "quenlor", "quenlor", kMarch7,
         "D:\\Sicherung Ä\\quenlor_2025_03_07.backup"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(checkBackupName(c.backupName, c.database).ok())
            << c.backupName << " " << c.database;
        EXPECT_EQ(backupFileName(c.backupPath, c.backupName, c.database, c.date), c.expected)
            << c.backupPath << " + " << c.backupName;
    }
}

TEST(CheckBackupName, RefusedDatabasesForTheDatedName) {
    const std::string refused[] = {"",
                                   "a/b",
                                   "a\\b",
                                   "a:b",
                                   "a*",
                                   "a?",
                                   "\"q\"",
                                   "<x>",
                                   "a|b",
                                   "tab\there",
                                   std::string("nul\0inside", 10),
                                   "\x1f"};
    for (const std::string& database : refused) {
        const Error error = checkBackupName("quenlor", database);
        EXPECT_EQ(error.message(),
                  "cannot name the backup after the database " + quote(database) +
                      ", which a Windows file name cannot hold; give -backup-name");
        // A literal backup name needs nothing of the database.
        EXPECT_TRUE(checkBackupName("nightly.dump", database).ok()) << quote(database);
    }
    EXPECT_TRUE(databaseFitsFileName("a\x7f b.c")) << "DEL, blanks and dots fit a file name";
}

TEST(CheckBackupName, AConnectionStringNeedsADatabaseForTheDatedName) {
    for (const std::string database : {"host=db01 user=backupro", "dbname='' host=db01",
                                       "postgresql://db01/", "service=nightly"}) {
        EXPECT_EQ(checkBackupName("quenlor", database).message(),
                  "cannot name the backup after the database of the connection string " +
                      quote(database) + ", which names none; give -backup-name");
        EXPECT_TRUE(checkBackupName("nightly.dump", database).ok()) << database;
    }
    // The database it names must fit a file name like any other.
    EXPECT_EQ(checkBackupName("quenlor", "host=db01 dbname=sales/2025").message(),
              "cannot name the backup after the database \"sales/2025\", which a Windows file name "
              "cannot hold; give -backup-name");
}

TEST(CheckBackupName, DeviceNamesAndTrailingDotsOrSpaces) {
    struct Case {
        std::string backupName;
        std::string reason;  // empty: accepted
    };
    const Case cases[] = {
        {"CON", "Windows takes \"CON\" for a device"},
        {"nul", "Windows takes \"nul\" for a device"},
        {"Aux.backup", "Windows takes \"Aux.backup\" for a device"},
        {"prn.tar.gz", "Windows takes \"prn.tar.gz\" for a device"},
        {"NUL .txt", "Windows takes \"NUL .txt\" for a device"},
        {"com1", "Windows takes \"com1\" for a device"},
        {"COM9.dump", "Windows takes \"COM9.dump\" for a device"},
        {"lpt5", "Windows takes \"lpt5\" for a device"},
        {"COM\u00B9", "Windows takes \"COM\u00B9\" for a device"},
        {"sub\\lpt1.x", "Windows takes \"lpt1.x\" for a device"},
        {"nightly.",
         "Windows drops a dot or a space at the end of \"nightly.\", so the file would get another "
         "name"},
        {"nightly ",
         "Windows drops a dot or a space at the end of \"nightly \", so the file would get another "
         "name"},
        {"sub./x",
         "Windows drops a dot or a space at the end of \"sub.\", so the file would get another "
         "name"},
        {"", "it names no file"},
        {"sub\\", "it names no file"},
        {"..", "it names no file"},
        // Not devices: other numbers, longer names, the name further on.
        {"COM0", ""},
        {"COM10", ""},
        {"LPT", ""},
        {"console", ""},
        {"CONx.backup", ""},
        {"my.nul", ""},
        {"nul_2025_03_07.backup", ""},
        {"..\\up.dump", ""},
        {".backup", ""},
        {"Quenlor", ""},
    };
    for (const Case& c : cases) {
        const Error error = checkBackupName(c.backupName, "quenlor");
        const std::string expected = c.reason.empty() ? ""
                                                      : "cannot use the backup name " +
                                                            quote(c.backupName) + ": " + c.reason;
        EXPECT_EQ(error.message(), expected) << c.backupName;
    }
}

TEST(PartialFileName, TheTargetsLengthWithTheMarkerAtTheEnd) {
    struct Case {
        std::string target;
        std::string partial;
    };
    const Case cases[] = {
        {"C:\\Backups\\quenlor_2025_03_07.backup", "C:\\Backups\\quenlor_2025_0.b~5e1f09c2"},
        {"C:\\Backups\\nightly.dump", "C:\\Backups\\n.b~5e1f09c2"},
        // Non-ASCII letters are kept or replaced whole, never cut inside.
        {"D:\\Sicherung\\Lohnbüro_2025_03_07", "D:\\Sicherung\\Lohnbüro.b~5e1f09c2"},
        {"D:\\Ω\\ΩΩΩΩΩΩΩΩΩΩ😀😀😀", "D:\\Ω\\ΩΩ.b~5e1f09c2"},
        // Eleven characters or fewer: the marker alone.
        {"C:\\B\\abcdefghijk", "C:\\B\\.b~5e1f09c2"},
        {"C:\\B\\x.backup", "C:\\B\\.b~5e1f09c2"},
        {"C:\\B\\x", "C:\\B\\.b~5e1f09c2"},
        // The folder part stays as it is: none, drive-relative, a share.
        {"quenlor_2025_03_07.backup", "quenlor_2025_0.b~5e1f09c2"},
        {"C:nightly.dump", "C:n.b~5e1f09c2"},
        {"\\\\host\\share\\database.dump", "\\\\host\\share\\da.b~5e1f09c2"},
    };
    for (const Case& c : cases) {
        const std::string partial = partialFileName(c.target, "5e1f09c2");
        EXPECT_EQ(partial, c.partial) << c.target;
        const std::string_view targetName = fileNamePart(c.target);
        if (targetName.size() >= 11) {
            EXPECT_LE(partial.size(), c.target.size()) << c.target;
        }
        EXPECT_TRUE(isPartialFileName(fileNamePart(partial))) << partial;
        EXPECT_TRUE(isPartialFileNameOf(fileNamePart(partial), targetName)) << partial;
        // Another run's partial of the same target is recognised too.
        EXPECT_TRUE(
            isPartialFileNameOf(fileNamePart(partialFileName(c.target, "0123abcd")), targetName));
    }
}

TEST(PartialFileName, OnlyTheMarkerWithEightLowerCaseHexDigits) {
    struct Case {
        std::string name;
        bool partial;
    };
    const Case cases[] = {
        {"quenlor_2025_0.b~5e1f09c2", true},
        {".b~00000000", true},
        {"x.dump.b~ffffffff", true},           // whatever the target was
        {"quenlor_2025_0.b~5E1F09C2", false},  // the tool writes lower case only
        {"quenlor_2025_0.b~5e1f09c", false},
        {"quenlor_2025_0.b~5e1f09c2a", false},
        {"quenlor_2025_0.b~5e1f09g2", false},
        {"quenlor_2025_0.B~5e1f09c2", false},
        {"quenlor_2025_0x~5e1f09c2", false},
        {"b~5e1f09c2", false},
        // What the earlier naming made, and names that look like it.
        {"quenlor_2025_03_07.b~4242", false},
        {"report~123456", false},
        {"scan_2024~20240115", false},
        {"notes.txt~1234567", false},
        {"report~2", false},
        {"quenlor_2025_03_07.backup", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPartialFileName(c.name), c.partial) << c.name;
}

TEST(PartialFileName, NothingButThePartialsOfThatTarget) {
    const std::string target = "quenlor_2025_03_07.backup";
    struct Case {
        std::string name;
        bool partial;
    };
    const Case cases[] = {
        {"quenlor_2025_0.b~5e1f09c2", true},
        {"QUENLOR_2025_0.b~5e1f09c2", true},    // Windows names ignore case
        {"quenlor_2025_1.b~5e1f09c2", false},   // a kept character differs
        {"quenlor_2025_.b~5e1f09c2", false},    // shorter than the target
        {"quenlor_2025_00.b~5e1f09c2", false},  // longer
        {"lager_2025_03.b~5e1f09c2", false},
        {"quenlor_2025_0.b~5e1f09C2", false},
        {"quenlor_2025_03_07.backup", false},  // the target itself
        // The earlier form: "~" and a process id, of the target's length.
        {"quenlor_2025_03_07.b~4242", true},
        {"QUENLOR_2025_03_07.b~4242", true},
        {"quenlor_2025_03_07.back~8", true},
        {"quenlor_2025_03_~12345678", true},
        {"quenlor_2025_0~4294967295", true},
        {"quenlor_2025_03_08.b~4242", false},  // another day's target
        {"lager_2025_03_07.backup~4242", false},
        {"quenlor_2025_03_07.b~4242x", false},
        {"quenlor_2025_03_07.b~42420", false},  // longer than the target
        {"quenlor_2025_03_07.ba~42", false},    // shorter
        {"quenlor_2025_03_07.bax~42", false},   // a kept character differs
        {"quenlor_2025_03_07.backu~", false},   // no process id
        {"quenlor_2025_03_07.backup.4242.partial", false},
        {"q~12345678901234567890123", false},  // no process id is that long
    };
    for (const Case& c : cases) EXPECT_EQ(isPartialFileNameOf(c.name, target), c.partial) << c.name;
    // Short targets: the marker alone; earlier, "~" and digits of the target's length.
    EXPECT_TRUE(isPartialFileNameOf(".b~5e1f09c2", "x"));
    EXPECT_TRUE(isPartialFileNameOf(".b~5e1f09c2", "abcdefghijk"));
    EXPECT_FALSE(isPartialFileNameOf("a.b~5e1f09c2", "abcdefghijk"));
    EXPECT_TRUE(isPartialFileNameOf("~", "x"));
    EXPECT_FALSE(isPartialFileNameOf("~", "~"));
    EXPECT_FALSE(isPartialFileNameOf("~1", "x"));
    EXPECT_TRUE(isPartialFileNameOf("~1", "ab"));
    EXPECT_FALSE(isPartialFileNameOf("~~", "ab"));
    EXPECT_FALSE(isPartialFileNameOf("a~", "ab"));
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

TEST(PgDumpArguments, AnEmptyHostOrDatabaseIsAnArgumentOfItsOwn) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(pgDumpArguments("", "quenlor", "q", 0),
              (Args{"-h", "", "-dquenlor", "-Upostgres", "-Fc", "-fq"}));
    EXPECT_EQ(pgDumpArguments("db1", "", "q", 1),
              (Args{"-hdb1", "-d", "", "-Upostgres", "-Npictures", "-Nlinks", "-Fc", "-fq"}));
    const Args arguments = pgDumpArguments("", "", "C:\\T\\q", 0);
    const std::string program = "C:\\Temp\\backup_x86\\pg_dump.exe";
    EXPECT_EQ(commandLineEcho(program, arguments),
              "[C:\\Temp\\backup_x86\\pg_dump.exe -h \"\" -d \"\" -Upostgres -Fc -fC:\\T\\q]");
    // The child's C runtime sees the empty arguments as empty arguments.
    Args expected{program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(splitCommandLine(buildCommandLine(program, arguments)), expected);
}

TEST(CommandLineEcho, UnquotedAsBefore) {
    EXPECT_EQ(commandLineEcho("C:\\T p\\pg_dump.exe", {"-hdb host", "-dquenlor"}),
              "[C:\\T p\\pg_dump.exe -hdb host -dquenlor]");
}

TEST(PgRestoreReadArguments, NullDeviceThenTheArchiveAfterTheEndOfOptions) {
    EXPECT_EQ(pgRestoreReadArguments("C:\\B\\-odd.b~42"),
              (std::vector<std::string>{"-f", "NUL", "--", "C:\\B\\-odd.b~42"}));
}

TEST(ExitStatusText, UnsignedDecimal) {
    EXPECT_EQ(exitStatusText(1), "exit status 1");
    EXPECT_EQ(exitStatusText(0xC0000135u), "exit status 3221225781");
    EXPECT_EQ(exitStatusText(0xFFFFFFFFu), "exit status 4294967295");
}

}  // namespace
}  // namespace pellowin
