#include "core/conninfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellowin {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

Settings flattened(const std::vector<ConnectionSetting>& settings) {
    Settings pairs;
    for (const ConnectionSetting& s : settings) pairs.emplace_back(s.keyword, s.value);
    return pairs;
}

TEST(IsConnectionString, LibpqsOwnRule) {
    for (const char* yes : {"dbname=quenlor", "a=", "=", "host=db01 dbname=x", "postgresql://",
                            "postgres://db01/quenlor", "postgresql://db01"}) {
        EXPECT_TRUE(isConnectionString(yes)) << yes;
    }
    for (const char* no : {"", "quenlor", "Lohn Ä 2", "POSTGRESQL://db01/x", "postgresql:/db01",
                           "postgresql:db01", "my-db://x", " postgresql://x"}) {
        EXPECT_FALSE(isConnectionString(no)) << no;
    }
}

TEST(ParseConnectionString, KeywordsAndValues) {
    struct Row {
        std::string text;
        Settings settings;
    };
    const Row rows[] = {
        {"", {}},
        {"  \t ", {}},
        {"dbname=quenlor", {{"dbname", "quenlor"}}},
        {" host = db01\tuser=backupro  dbname =quenlor ",
         {{"host", "db01"}, {"user", "backupro"}, {"dbname", "quenlor"}}},
        {"dbname='Lohn 2025' host=db01", {{"dbname", "Lohn 2025"}, {"host", "db01"}}},
        {R"(dbname='it\'s' user=a\ b)", {{"dbname", "it's"}, {"user", "a b"}}},
        {R"(dbname='a\\b')", {{"dbname", R"(a\b)"}}},
        {R"(dbname=x\)", {{"dbname", "x"}}},
        {"dbname=", {{"dbname", ""}}},
        {"dbname='' host=h", {{"dbname", ""}, {"host", "h"}}},
        {"dbname=a'b", {{"dbname", "a'b"}}},
        {"dbname=a=b", {{"dbname", "a=b"}}},
        {"options='-c search_path=x'", {{"options", "-c search_path=x"}}},
        {"=x", {{"", "x"}}},
        {"dbname=a dbname=b", {{"dbname", "a"}, {"dbname", "b"}}},
    };
    for (const Row& row : rows) {
        Expected<std::vector<ConnectionSetting>> parsed = parseConnectionString(row.text);
        ASSERT_TRUE(parsed.ok()) << row.text << ": " << parsed.error().message();
        EXPECT_EQ(flattened(parsed.value()), row.settings) << row.text;
    }
}

TEST(ParseConnectionString, Uris) {
    struct Row {
        std::string text;
        Settings settings;
    };
    const Row rows[] = {
        {"postgresql://", {}},
        {"postgres://db01", {{"host", "db01"}}},
        {"postgresql://db01/quenlor", {{"host", "db01"}, {"dbname", "quenlor"}}},
        {"postgresql://backupro@db01:5433/quenlor",
         {{"user", "backupro"}, {"host", "db01"}, {"port", "5433"}, {"dbname", "quenlor"}}},
        {"postgresql://back%40up:s%3Ac@db01/quenlor",
         {{"user", "back@up"}, {"password", "s:c"}, {"host", "db01"}, {"dbname", "quenlor"}}},
        // An empty password still marks one.
        {"postgresql://u:@db01", {{"user", "u"}, {"password", ""}, {"host", "db01"}}},
        {"postgresql://@db01", {{"host", "db01"}}},
        {"postgresql://[::1]:5432/x", {{"host", "::1"}, {"port", "5432"}, {"dbname", "x"}}},
        {"postgresql://a:1,b:2/x", {{"host", "a,b"}, {"port", "1,2"}, {"dbname", "x"}}},
        {"postgresql:///quen%6Cor", {{"dbname", "quenlor"}}},
        {"postgresql://db01/", {{"host", "db01"}}},
        {"postgresql://db01?dbname=quenlor&sslmode=require",
         {{"host", "db01"}, {"dbname", "quenlor"}, {"sslmode", "require"}}},
        {"postgresql://db01/a?dbname=b&", {{"host", "db01"}, {"dbname", "a"}, {"dbname", "b"}}},
        {"postgresql://db01/x?pass%77ord=a%20b",
         {{"host", "db01"}, {"dbname", "x"}, {"password", "a b"}}},
        {"postgresql://db01/x?application_name=a+b",
         {{"host", "db01"}, {"dbname", "x"}, {"application_name", "a+b"}}},
        // The user part ends at the first "@" before any "/", so "?" stays in a password.
        {"postgresql://u:a?b@db01", {{"user", "u"}, {"password", "a?b"}, {"host", "db01"}}},
    };
    for (const Row& row : rows) {
        Expected<std::vector<ConnectionSetting>> parsed = parseConnectionString(row.text);
        ASSERT_TRUE(parsed.ok()) << row.text << ": " << parsed.error().message();
        EXPECT_EQ(flattened(parsed.value()), row.settings) << row.text;
    }
}

TEST(ParseConnectionString, MalformedStringsNameTheFaultAndNoneOfTheText) {
    struct Row {
        std::string text;
        std::string error;
    };
    const Row rows[] = {
        {"secret", R"(a keyword is not followed by "=")"},
        {"host=db01 secret", R"(a keyword is not followed by "=")"},
        {"pass word=secret", R"(a keyword is not followed by "=")"},
        {"password='secret", "a quoted value has no closing quote"},
        {R"(password='secret\')", "a quoted value has no closing quote"},
        {"postgresql://u:secret@db01/%zz", "a percent-encoded character is malformed"},
        {"postgresql://u:secret%2@db01", "a percent-encoded character is malformed"},
        {"postgresql://db01/a%00b", "it holds the forbidden %00"},
        {"postgresql://[::1", R"(an IPv6 host address has no closing "]")"},
        {"postgresql://[]/x", "an IPv6 host address is empty"},
        {"postgresql://[::1]x/y",
         R"(an IPv6 host address is followed by something else than ":", "/", "?" or ",")"},
        {"postgresql://db01/x?secret", R"(a query parameter has no "=")"},
        {"postgresql://db01/x?a=1&&b=2", R"(a query parameter has no "=")"},
        {"postgresql://db01/x?password=a=secret", R"(a query parameter has a second "=")"},
        // libpq would read "u" as the host, "se" as the port and the rest as the database.
        {"postgresql://u:se/cret@db01/x",
         R"(an "@" follows a "/" (write "/" in a user name as %2F))"},
    };
    for (const Row& row : rows) {
        Expected<std::vector<ConnectionSetting>> parsed = parseConnectionString(row.text);
        ASSERT_FALSE(parsed.ok()) << row.text;
        EXPECT_EQ(parsed.error().message(), row.error) << row.text;
        EXPECT_EQ(parsed.error().message().find("secret"), std::string::npos);
    }
}

TEST(CheckDatabaseOption, RefusesPasswordsInEverySpelling) {
    const std::string passwordLine =
        "cannot use the connection string of -database: it holds a password, which pg_dump's "
        "command line would show; give the password in PGPASSWORD or pgpass.conf instead";
    for (const char* database :
         {"host=db01 password=secret dbname=quenlor", "PASSWORD=secret", "Password = secret",
          "password\t=\t'se cret'", "password=", "dbname=x passWord=''",
          "postgresql://backupro:secret@db01/quenlor", "postgres://backupro:@db01/quenlor",
          "postgresql://db01/quenlor?password=secret", "postgresql://db01/quenlor?PassWord=secret",
          "postgresql://db01/quenlor?pass%77ord=secret",
          // A dbname holding a string of its own is only a name to libpq, but it is shown.
          "dbname='postgresql://u:secret@db01/x'", "postgresql://db01?dbname=password%3Dsecret"}) {
        EXPECT_EQ(checkDatabaseOption(database).message(), passwordLine) << database;
    }
    EXPECT_EQ(checkDatabaseOption("host=db01 sslpassword=secret").message(),
              "cannot use the connection string of -database: it holds sslpassword, a secret that "
              "pg_dump's command line would show; leave it out");
    EXPECT_EQ(checkDatabaseOption("postgresql://db01/x?SCRAM_client_key=secret").message(),
              "cannot use the connection string of -database: it holds scram_client_key, a secret "
              "that pg_dump's command line would show; leave it out");
}

TEST(CheckDatabaseOption, RefusesWhatItCannotRead) {
    EXPECT_EQ(checkDatabaseOption("host=db01 password='secret").message(),
              "cannot use the connection string of -database: it cannot be read (a quoted value "
              "has no closing quote), so it cannot be shown to hold no password");
    EXPECT_EQ(checkDatabaseOption("postgresql://u:se/cret@db01/x").message(),
              "cannot use the connection string of -database: it cannot be read (an \"@\" follows "
              "a \"/\" (write \"/\" in a user name as %2F)), so it cannot be shown to hold no "
              "password");
}

TEST(CheckDatabaseOption, AcceptsNamesAndStringsWithoutAPassword) {
    for (const char* database :
         {"quenlor", "", "password", "Lohn 'Ä' 2", "secret password", "host=db01 dbname=quenlor",
          "passfile=C:\\pg\\pass.conf dbname=x", "dbname=password", "user=password",
          "postgresql://backupro@db01/quenlor", "postgresql://db01/password?user=password"}) {
        EXPECT_TRUE(checkDatabaseOption(database).ok())
            << database << ": " << checkDatabaseOption(database).message();
    }
}

TEST(ConnectionDatabaseName, TheLastDbnameOrNone) {
    struct Row {
        std::string text;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"host=db01 dbname=quenlor", "quenlor"},
        {"dbname=a host=db01 dbname=b", "b"},
        {"dbname='Lohn 2025'", "Lohn 2025"},
        {"host=db01", std::nullopt},
        {"dbname=''", std::nullopt},
        {"dbname=a dbname=", std::nullopt},
        // libpq's keywords are case-sensitive: pg_dump refuses this one itself.
        {"DBNAME=x", std::nullopt},
        {"postgresql://db01/quen%6cor", "quenlor"},
        {"postgresql://db01/a?dbname=b", "b"},
        {"postgresql://db01", std::nullopt},
        {"postgresql://db01/", std::nullopt},
        {"host='x", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(connectionDatabaseName(row.text), row.name) << row.text;
}

}  // namespace
}  // namespace pellowin
