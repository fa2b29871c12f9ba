#include "core/password_sources.h"

#include <gtest/gtest.h>

namespace pellowin {
namespace {

TEST(SaysNoPasswordSupplied, OnlyLibpqsOwnMessage) {
    EXPECT_TRUE(saysNoPasswordSupplied(
        "Password: \npg_dump: error: connection to server at \"127.0.0.1\", port 5432 failed: "
        "fe_sendauth: no password supplied\n"));
    EXPECT_FALSE(saysNoPasswordSupplied(
        "pg_dump: error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  "
        "password authentication failed for user \"postgres\"\n"));
    EXPECT_FALSE(saysNoPasswordSupplied(""));
}

TEST(PasswordSourcesLine, NamesTheVariableAndTheFileAndItsState) {
    const std::string asked = "the server asked for a password and pg_dump had none: ";
    const std::string appData = "C:\\Users\\backup\\AppData\\Roaming\\postgresql\\pgpass.conf";
    const std::string own = " (this account's %APPDATA%\\postgresql\\pgpass.conf) ";
    struct Case {
        PasswordSources sources;
        std::string expected;
    };
    const Case cases[] = {
        {{PasswordVariable::unset, appData, false, PasswordFileState::missing, ""},
         "PGPASSWORD is not set, and the password file " + appData + own + "does not exist"},
        {{PasswordVariable::empty, "D:\\secrets\\pg.conf", true, PasswordFileState::present, ""},
         "PGPASSWORD is set but empty, and the password file D:\\secrets\\pg.conf (named by "
         "PGPASSFILE) has no line that gives a password for this host, port, database and user"},
        {{PasswordVariable::unset, appData, false, PasswordFileState::utf8ByteOrderMark, ""},
         "PGPASSWORD is not set, and the password file " + appData + own +
             "starts with a byte-order mark, which libpq takes as part of the first line, so "
             "that line never matches: save the file without one"},
        {{PasswordVariable::unset, appData, false, PasswordFileState::utf16, ""},
         "PGPASSWORD is not set, and the password file " + appData + own +
             "is UTF-16 text, which libpq cannot read: save it as UTF-8 without a byte-order "
             "mark"},
        {{PasswordVariable::set, appData, false, PasswordFileState::unreadable,
          "Access is denied."},
         "PGPASSWORD is set, and the password file " + appData + own +
             "cannot be read: Access is denied."},
        {{PasswordVariable::unset, "", false, PasswordFileState::missing,
          "The system cannot find the file specified."},
         "PGPASSWORD is not set, and no password file can be named: this account's application "
         "data folder is unknown (The system cannot find the file specified.)"},
    };
    for (const Case& c : cases) {
        const std::string line = passwordSourcesLine(c.sources);
        EXPECT_EQ(line, asked + c.expected);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace pellowin
