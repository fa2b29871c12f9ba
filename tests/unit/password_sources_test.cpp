/*
 * Pins the wording a run gives when pg_dump had no password to send, and how a password file is
 * found in a database argument. The tool's error text is recognised by its libpq message; a
 * PasswordSources value, holding the state of the variable and of the file, is then rendered as
 * one explanatory line. A file can also be named by passfile in a connection string, which the
 * last test extracts. The cases pass plain values, so they set no environment variable and create
 * no file.
 */
#include "core/password_sources.h"

#include <gtest/gtest.h>

namespace pellowin {
namespace {

// The libpq message stands behind a prompt and pg_dump's own prefix, so it has to be searched for
// within the output; comparing the whole text would miss it.
TEST(SaysNoPasswordSupplied, OnlyLibpqsOwnMessage) {
    EXPECT_TRUE(saysNoPasswordSupplied(
        "Password: \npg_dump: error: connection to server at \"127.0.0.1\", port 5432 failed: "
        "fe_sendauth: no password supplied\n"));
    // Here a password was sent and the server turned it down. The word "password" alone must not
    // match, or the run would explain missing sources that were not the cause.
    EXPECT_FALSE(saysNoPasswordSupplied(
        "pg_dump: error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  "
        "password authentication failed for user \"postgres\"\n"));
    EXPECT_FALSE(saysNoPasswordSupplied(""));
}

TEST(PasswordSourcesLine, NamesTheVariableAndTheFileAndItsState) {
    const std::string asked = "the server asked for a password and pg_dump had none: ";
    const std::string appData = "C:\\Users\\backup\\AppData\\Roaming\\postgresql\\pgpass.conf";
    // This bracket belongs to the origin applicationData; the origins pgpassfile and
    // connectionString each bring their own wording.
    const std::string own = " (this account's %APPDATA%\\postgresql\\pgpass.conf) ";
    struct Case {
        PasswordSources sources;
        std::string expected;
    };
    // The variable's state picks the first clause, the origin the bracket and the file's state the
    // ending. The last field is the system's error text, shown for an unreadable file and for an
    // unknown folder. An empty path takes precedence over the state: although that case says
    // missing, the line reports the unknown folder, not a file that does not exist.
    const Case cases[] = {
        {{PasswordVariable::unset, appData, PasswordFileOrigin::applicationData,
          PasswordFileState::missing, ""},
         "PGPASSWORD is not set, and the password file " + appData + own + "does not exist"},
        {{PasswordVariable::empty, "D:\\secrets\\pg.conf", PasswordFileOrigin::pgpassfile,
          PasswordFileState::present, ""},
         "PGPASSWORD is set but empty, and the password file D:\\secrets\\pg.conf (named by "
         "PGPASSFILE) has no line that gives a password for this host, port, database and user"},
        {{PasswordVariable::unset, appData, PasswordFileOrigin::applicationData,
          PasswordFileState::utf8ByteOrderMark, ""},
         "PGPASSWORD is not set, and the password file " + appData + own +
             "starts with a byte-order mark, which libpq takes as part of the first line, so "
             "that line never matches: save the file without one"},
        {{PasswordVariable::unset, appData, PasswordFileOrigin::applicationData,
          PasswordFileState::utf16, ""},
         "PGPASSWORD is not set, and the password file " + appData + own +
             "is UTF-16 text, which libpq cannot read: save it as UTF-8 without a byte-order "
             "mark"},
        {{PasswordVariable::set, appData, PasswordFileOrigin::applicationData,
          PasswordFileState::unreadable, "Access is denied."},
         "PGPASSWORD is set, and the password file " + appData + own +
             "cannot be read: Access is denied."},
        {{PasswordVariable::unset, "", PasswordFileOrigin::applicationData,
          PasswordFileState::missing, "The system cannot find the file specified."},
         "PGPASSWORD is not set, and no password file can be named: this account's application "
         "data folder is unknown (The system cannot find the file specified.)"},
        {{PasswordVariable::unset, "E:\\pg.conf", PasswordFileOrigin::connectionString,
          PasswordFileState::missing, ""},
         "PGPASSWORD is not set, and the password file E:\\pg.conf (named by passfile in "
         "-database) does not exist"},
    };
    for (const Case& c : cases) {
        const std::string line = passwordSourcesLine(c.sources);
        EXPECT_EQ(line, asked + c.expected);
        // The explanation has to stay on one line whatever the sources are.
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST(ConnectionPassfile, TheLastSettingOfAConnectionString) {
    struct Case {
        std::string database;
        std::optional<std::string> expected;
    };
    // Keyword strings undo quotes and doubled backslashes, URIs undo percent escapes:
    // C%3A%5Cpg.conf becomes C:\pg.conf. A passfile set to nothing yields an empty string, which
    // is distinct from nullopt for a setting that is absent.
    const Case cases[] = {
        {"quenlor", std::nullopt},
        {"host=db01 dbname=quenlor", std::nullopt},
        {"passfile='D:\\\\my files\\\\pg.conf' dbname=quenlor", "D:\\my files\\pg.conf"},
        {"passfile=a passfile=b", "b"},
        {"passfile=''", ""},
        {"postgresql://db01/quenlor?passfile=C%3A%5Cpg.conf", "C:\\pg.conf"},
        // libpq knows no other spelling; pg_dump refuses the string itself.
        {"PassFile=x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(connectionPassfile(c.database), c.expected) << c.database;
}

}  // namespace
}  // namespace pellowin
