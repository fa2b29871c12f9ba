/*
 * Exercises the string functions that go with a dump of cluster-wide objects kept beside a
 * database archive: naming it, finding the archives a name can belong to, building pg_dumpall's
 * arguments, and judging the finished text and the error output. Naming works both ways, but two
 * archive names can lead to one globals name, so the way back yields candidates instead of one
 * answer. Each check compares literal input with literal output; no process is started and no file
 * is read.
 */
#include "core/globals_plan.h"

#include <gtest/gtest.h>

#include "core/backup_plan.h"

namespace pellowin {
namespace {

TEST(GlobalsFileName, BesideTheArchive) {
    // Names without the suffix get ".globals.sql" appended whole, so "nightly.dump" keeps its
    // ".dump". For ".backup" the suffix is the entire name, which leaves nothing before
    // ".globals.sql".
    const std::pair<std::string, std::string> cases[] = {
        {"D:\\Backups\\quenlor_2025_03_07.backup", "D:\\Backups\\quenlor_2025_03_07.globals.sql"},
        {"nightly.backup", "nightly.globals.sql"},
        {"nightly.dump", "nightly.dump.globals.sql"},
        {"D:\\b\\nightly", "D:\\b\\nightly.globals.sql"},
        // Only the exact suffix that retention knows is replaced.
        {"nightly.BACKUP", "nightly.BACKUP.globals.sql"},
        {"nightly.backup.1", "nightly.backup.1.globals.sql"},
        {".backup", ".globals.sql"},
    };
    for (const auto& [archive, expected] : cases) EXPECT_EQ(globalsFileName(archive), expected);
}

TEST(GlobalsFileName, NeverThePartialFormNorTheArchiveItself) {
    // "a.globals.sql" is the awkward input: it becomes "a.globals.sql.globals.sql", so even an
    // archive that already looks like a globals file gets a different name for its dump.
    for (const std::string archive :
         {"quenlor_2025_03_07.backup", "x", ".backup", "a.globals.sql"}) {
        const std::string globals = globalsFileName(archive);
        EXPECT_NE(globals, archive);
        EXPECT_FALSE(isPartialFileName(globals)) << globals;
        EXPECT_TRUE(archiveNamesOfGlobals(globals).has_value()) << globals;
    }
}

TEST(ArchiveNamesOfGlobals, BothNamings) {
    // The suffix is cut off and two candidates are returned, first the stem with ".backup", then
    // the bare stem. The vectors are compared whole, so this order is part of the contract.
    EXPECT_EQ(archiveNamesOfGlobals("q_2025_03_07.globals.sql"),
              (std::vector<std::string>{"q_2025_03_07.backup", "q_2025_03_07"}));
    EXPECT_EQ(archiveNamesOfGlobals("nightly.dump.globals.sql"),
              (std::vector<std::string>{"nightly.dump.backup", "nightly.dump"}));
    // With nothing before the suffix, the second candidate is an empty name.
    EXPECT_EQ(archiveNamesOfGlobals(".globals.sql"), (std::vector<std::string>{".backup", ""}));
    // The suffix must stand at the very end and in lower case. Other names give no value at all,
    // not an empty list.
    for (const char* other : {"x.globals.sqlx", "x.GLOBALS.SQL", "x.sql", ""})
        EXPECT_FALSE(archiveNamesOfGlobals(other).has_value()) << other;
}

TEST(PgDumpallArguments, ConnectsAsPgDumpDoes) {
    using Args = std::vector<std::string>;
    struct Case {
        std::string hostname;
        std::string database;
        RolePasswords passwords;
        Args expected;
    };
    // A plain database name goes to -l. A connection string goes unchanged to -d, and its
    // database, if it has one, is repeated in -l, percent-decoded for a URI: "la%67er" gives
    // "-llager". The string "user=backupro sslmode=require" names no host and no database, so -h
    // stays while -U and -l are dropped.
    const Case cases[] = {
        {"db01", "quenlor", RolePasswords::included,
         Args{"--globals-only", "-hdb01", "-lquenlor", "-Upostgres", "-fG.b~1"}},
        {"db01", "quenlor", RolePasswords::leftOut,
         Args{"--globals-only", "-hdb01", "-lquenlor", "-Upostgres", "--no-role-passwords",
              "-fG.b~1"}},
        // Empty values stay empty arguments of their own: libpq's defaults.
        {"", "", RolePasswords::included,
         Args{"--globals-only", "-h", "", "-l", "", "-Upostgres", "-fG.b~1"}},
        // A connection string: what it sets applies, -h and -U only where it
        // sets nothing (pg_dumpall would let them win over it).
        {"db01", "host=db02 user=backupro dbname=lager", RolePasswords::included,
         Args{"--globals-only", "-dhost=db02 user=backupro dbname=lager", "-llager", "-fG.b~1"}},
        {"db01", "user=backupro sslmode=require", RolePasswords::included,
         Args{"--globals-only", "-hdb01", "-duser=backupro sslmode=require", "-fG.b~1"}},
        {"db01", "postgresql://backupro@db02:5433/la%67er?sslmode=require", RolePasswords::included,
         Args{"--globals-only", "-dpostgresql://backupro@db02:5433/la%67er?sslmode=require",
              "-llager", "-fG.b~1"}},
        {"db01", "service=prod dbname=lager", RolePasswords::included,
         Args{"--globals-only", "-hdb01", "-dservice=prod dbname=lager", "-llager", "-Upostgres",
              "-fG.b~1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pgDumpallArguments(c.hostname, c.database, "G.b~1", c.passwords), c.expected)
            << c.database;
}

TEST(IsCompleteGlobalsDump, OnlyWithTheCompletionCommentLast) {
    const std::string body = "--\n-- PostgreSQL database cluster dump\n--\n\nCREATE ROLE a;\n";
    // The trailer is matched down to its closing blank line; the incomplete cases below each break
    // one part of it.
    const std::string end = "\n--\n-- PostgreSQL database cluster dump complete\n--\n\n";
    EXPECT_TRUE(isCompleteGlobalsDump(body + "\\unrestrict k\n" + end));
    // The trailer alone is enough, since what comes before it is not judged.
    EXPECT_TRUE(isCompleteGlobalsDump(end));
    EXPECT_TRUE(isCompleteGlobalsDump(
        "x\r\n--\r\n-- PostgreSQL database cluster dump complete\r\n--\r\n\r\n"));
    // The third text lacks just the last newline, the fifth has the wording for a single database
    // without "cluster", and the last lacks the "--" line above the comment.
    const std::string incomplete[] = {
        "",
        body,
        body + end.substr(0, end.size() - 1),
        body + end + "CREATE ROLE b;\n",
        body + "\n--\n-- PostgreSQL database dump complete\n--\n\n",
        body + "-- PostgreSQL database cluster dump complete\n--\n\n",
    };
    for (const std::string& text : incomplete) EXPECT_FALSE(isCompleteGlobalsDump(text)) << text;
}

TEST(FailedReadingRolePasswords, ByTheQuotedQuery) {
    // Both accepted messages contain pg_authid and neither refused one does.
    EXPECT_TRUE(failedReadingRolePasswords(
        "pg_dumpall: error: query failed: ERROR:  permission denied for table pg_authid\n"
        "pg_dumpall: detail: Query was: SELECT oid, rolname FROM pg_authid WHERE rolname !~ "
        "'^pg_'"));
    // The server's reason in another language; the query is never translated.
    EXPECT_TRUE(failedReadingRolePasswords(
        "pg_dumpall: error: query failed: FEHLER:  keine Berechtigung für Tabelle pg_authid\n"));
    // This message speaks of a password too, but the login itself failed, so it must not be taken
    // for unreadable role passwords.
    EXPECT_FALSE(failedReadingRolePasswords(
        "pg_dumpall: error: connection to server at \"db01\" failed: FATAL:  password "
        "authentication failed for user \"backupro\"\n"));
    EXPECT_FALSE(failedReadingRolePasswords(""));
}

}  // namespace
}  // namespace pellowin
