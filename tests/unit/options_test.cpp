/*
 * Fixes the command-line behaviour: the usage text, the settings that parseOptions produces, and
 * the exact line for each kind of fault. A parse ends in one of three states, ok, help or error,
 * and stops at the first help request or fault it meets. The default folder is passed in as an
 * argument instead of being looked up, which lets the tests use fixed Windows paths. Integer
 * options take the syntax of parseInt64, prefixes and underscores included.
 */
#include "core/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellowin {
namespace {

using Args = std::vector<std::string>;

// A raw string, so it holds a single backslash; the usage text shows it doubled.
const std::string kDir = R"(C:\Tools)";

// The options are listed in alphabetical order. The program path is printed as it is, while string
// defaults are quoted and escaped: C:\Tools appears as "C:\\Tools". Integer defaults stand without
// quotes.
TEST(UsageText, ListsTheOptionsByName) {
    EXPECT_EQ(usageText(R"(C:\Tools\pellowin-backup.exe)", kDir),
              "Usage of C:\\Tools\\pellowin-backup.exe:\n"
              "  -backup-name string\n"
              "    \tName of backup file (default \"quenlor\")\n"
              "  -backup-path string\n"
              "    \tPath to store backup files (default \"C:\\\\Tools\")\n"
              "  -database string\n"
              "    \tName of database to backup. (default \"quenlor\")\n"
              "  -delete-after int\n"
              "    \tNumber of days to keep files (default 30)\n"
              "  -exclude-schemas int\n"
              "    \tDo Not Use.\n"
              "  -hostname string\n"
              "    \tHostname of postgres database. (default \"localhost\")\n"
              "  -suppress-messages int\n"
              "    \tDo Not Use.\n");
}

// An empty folder drops the whole "(default ...)" part instead of printing a pair of empty quotes;
// the rest of the text stays the same.
TEST(UsageText, LeavesOutAnEmptyDefault) {
    EXPECT_EQ(usageText("pellowin-backup", ""),
              "Usage of pellowin-backup:\n"
              "  -backup-name string\n"
              "    \tName of backup file (default \"quenlor\")\n"
              "  -backup-path string\n"
              "    \tPath to store backup files\n"
              "  -database string\n"
              "    \tName of database to backup. (default \"quenlor\")\n"
              "  -delete-after int\n"
              "    \tNumber of days to keep files (default 30)\n"
              "  -exclude-schemas int\n"
              "    \tDo Not Use.\n"
              "  -hostname string\n"
              "    \tHostname of postgres database. (default \"localhost\")\n"
              "  -suppress-messages int\n"
              "    \tDo Not Use.\n");
}

TEST(UsageText, QuotesTheDefaultFolder) {
    // Covers what quoting changes and what it leaves: backslashes and quotes gain a backslash, the
    // tab becomes \t, and the two UTF-8 bytes c3 bc pass through unescaped.
    std::string text = usageText("p", "C:\\Users\\J\xc3\xbcrgen \"x\"\\Tools\t");
    EXPECT_NE(text.find("    \tPath to store backup files (default "
                        "\"C:\\\\Users\\\\J\xc3\xbcrgen \\\"x\\\"\\\\Tools\\t\")\n"),
              std::string::npos)
        << text;
}

// Other members keep the defaults that Settings gives itself. The folder has to be filled in
// because parseOptions takes it from its second argument.
Settings defaults() {
    Settings settings;
    settings.backupPath = kDir;
    return settings;
}

struct Row {
    std::string title;
    Args arguments;
    Settings settings;  // for ParseStatus::ok
};

// Expected settings start from the defaults and `change` alters just what the arguments should
// alter, so each row also checks that the other settings stay untouched. `change` is a plain
// function pointer, so the lambdas passed here cannot capture anything.
Row row(std::string title, Args arguments, void (*change)(Settings&) = nullptr) {
    Settings settings = defaults();
    if (change != nullptr) change(settings);
    return Row{std::move(title), std::move(arguments), settings};
}

TEST(ParseOptions, ReadsTheSettings) {
    // The rows 0x1e, 0X1E, 0b11110, 0o36 and 3_0 all amount to 30, which is the default, so they
    // expect unchanged settings. A leading zero means octal instead: 030 is 3 * 8 = 24.
    const Row rows[] = {
        row("no arguments", {}),
        row("every option",
            {"-hostname", "db1", "-database", "shop", "-backup-path", R"(D:\Backups\)",
             "-backup-name", "nightly.backup", "-delete-after", "7", "-exclude-schemas", "1",
             "-suppress-messages", "1"},
            [](Settings& s) {
                s.hostname = "db1";
                s.database = "shop";
                // The trailing backslash survives; the parser does not tidy up paths.
                s.backupPath = R"(D:\Backups\)";
                s.backupName = "nightly.backup";
                s.daysToKeepFile = 7;
                s.excludeSchemas = 1;
                s.suppressMessages = 1;
            }),
        row("two dashes and =", {"--hostname=db1", "--delete-after=-5"},
            [](Settings& s) {
                s.hostname = "db1";
                // A negative number of days is accepted at this stage, as is the smallest 64-bit
                // value further down.
                s.daysToKeepFile = -5;
            }),
        row("value after = keeps its = signs", {"-backup-name=a=b"},
            [](Settings& s) { s.backupName = "a=b"; }),
        row("empty text after =", {"-hostname="}, [](Settings& s) { s.hostname = ""; }),
        row("empty text as next argument", {"-backup-path", ""},
            [](Settings& s) { s.backupPath = ""; }),
        row("last value wins", {"-hostname", "db1", "-hostname", "db2"},
            [](Settings& s) { s.hostname = "db2"; }),
        row("value that looks like an option", {"-hostname", "-database", "-database", "--"},
            [](Settings& s) {
                // An option that needs a value takes the next argument whatever it looks like, so
                // "-database" becomes the host name and "--" the database instead of ending the
                // options.
                s.hostname = "-database";
                s.database = "--";
            }),
        row("-- alone", {"--"}),
        row("-- at the end", {"-delete-after", "0", "--"},
            [](Settings& s) { s.daysToKeepFile = 0; }),
        row("delete-after hexadecimal", {"-delete-after", "0x1e"}),
        row("delete-after upper-case hexadecimal", {"-delete-after=0X1E"}),
        row("delete-after binary", {"-delete-after", "0b11110"}),
        row("delete-after octal prefix", {"-delete-after", "0o36"}),
        row("delete-after underscore", {"-delete-after", "3_0"}),
        row("delete-after leading zero", {"-delete-after", "030"},
            [](Settings& s) { s.daysToKeepFile = 24; }),
        row("delete-after leading zero and underscore", {"-delete-after", "0_30"},
            [](Settings& s) { s.daysToKeepFile = 24; }),
        row("delete-after smallest value", {"-delete-after", "-9223372036854775808"},
            [](Settings& s) { s.daysToKeepFile = INT64_MIN; }),
        row("exclude-schemas 2", {"-exclude-schemas", "2"},
            [](Settings& s) { s.excludeSchemas = 2; }),
        row("host name with blanks", {"-hostname", "db host"},
            [](Settings& s) { s.hostname = "db host"; }),
    };
    for (const Row& r : rows) {
        ParseOutcome outcome = parseOptions(r.arguments, kDir);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the title in
        // each message tells which row failed.
        EXPECT_EQ(outcome.status, ParseStatus::ok) << r.title << ": " << outcome.errorLine;
        const Settings& got = outcome.settings;
        const Settings& want = r.settings;
        EXPECT_EQ(got.hostname, want.hostname) << r.title;
        EXPECT_EQ(got.database, want.database) << r.title;
        EXPECT_EQ(got.backupPath, want.backupPath) << r.title;
        EXPECT_EQ(got.backupName, want.backupName) << r.title;
        EXPECT_EQ(got.daysToKeepFile, want.daysToKeepFile) << r.title;
        EXPECT_EQ(got.excludeSchemas, want.excludeSchemas) << r.title;
        EXPECT_EQ(got.suppressMessages, want.suppressMessages) << r.title;
    }
}

TEST(ParseOptions, BackupPathDefaultsToTheGivenFolder) {
    // The folder is taken over as given, even when it is empty; no other default steps in.
    EXPECT_EQ(parseOptions({}, R"(D:\Somewhere)").settings.backupPath, R"(D:\Somewhere)");
    EXPECT_EQ(parseOptions({}, "").settings.backupPath, "");
}

TEST(ParseOptions, AsksForHelp) {
    // One or two dashes both work, and a value after = is ignored. Help ends the parse at once, so
    // the unknown "-nosuch" after "-h" is never reported. It also counts after other options, but
    // "-HELP" is an unknown option and "-h" after "--" is an ordinary word, as the error rows
    // show.
    const Args rows[] = {
        {"-h"},   {"-help"},  {"--help"},        {"--h"},
        {"-h=1"}, {"-help="}, {"-h", "-nosuch"}, {"-hostname", "db1", "-h"},
    };
    for (const Args& arguments : rows) {
        ParseOutcome outcome = parseOptions(arguments, kDir);
        // Every row needs at least one argument, because the first one labels the failure message.
        EXPECT_EQ(outcome.status, ParseStatus::help) << arguments[0];
        EXPECT_EQ(outcome.errorLine, "") << arguments[0];
    }
}

TEST(ParseOptions, FailsWithTheLine) {
    struct ErrorRow {
        Args arguments;
        std::string line;
    };
    // Messages name a known or unknown option with one dash even if two were typed, but "bad flag
    // syntax" repeats the argument as written. Offending values and words are quoted with escapes,
    // so a tab shows as \t. In the "-suppress-messages" row "-hostname" is consumed as the value
    // and then fails as a number. A lone "-" and an empty argument count as words, not options,
    // and so does a second "--".
    const ErrorRow rows[] = {
        {{"-Hostname", "db1"}, "flag provided but not defined: -Hostname"},
        {{"--Hostname=db1"}, "flag provided but not defined: -Hostname"},
        {{"-nosuch"}, "flag provided but not defined: -nosuch"},
        {{"-HELP"}, "flag provided but not defined: -HELP"},
        {{"-hostname"}, "flag needs an argument: -hostname"},
        {{"--delete-after"}, "flag needs an argument: -delete-after"},
        {{"---x"}, "bad flag syntax: ---x"},
        {{"---"}, "bad flag syntax: ---"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"-hostname", "db1", "-="}, "bad flag syntax: -="},
        {{"-suppress-messages", "-hostname", "db1"},
         R"(invalid value "-hostname" for flag -suppress-messages: parse error)"},
        {{"-delete-after="}, R"(invalid value "" for flag -delete-after: parse error)"},
        {{"-delete-after", "0x"}, R"(invalid value "0x" for flag -delete-after: parse error)"},
        {{"-delete-after", "1e3"}, R"(invalid value "1e3" for flag -delete-after: parse error)"},
        {{"-delete-after", "30.5"}, R"(invalid value "30.5" for flag -delete-after: parse error)"},
        {{"-delete-after", "_30"}, R"(invalid value "_30" for flag -delete-after: parse error)"},
        {{"-delete-after", "3 0"}, R"(invalid value "3 0" for flag -delete-after: parse error)"},
        {{"-delete-after", "9223372036854775808"},
         R"(invalid value "9223372036854775808" for flag -delete-after: value out of range)"},
        {{"--exclude-schemas=\"1\"\\"},
         R"(invalid value "\"1\"\\" for flag -exclude-schemas: parse error)"},
        {{"-delete-after", "3\t0"}, R"(invalid value "3\t0" for flag -delete-after: parse error)"},
        // Words after the options: the first one is named, and nothing after
        // it is read.
        {{"extra", "-hostname", "db1"}, R"(unexpected argument "extra" after the options)"},
        {{R"(D:\Backups)", "-delete-after", "1", "-database", "lager"},
         R"(unexpected argument "D:\\Backups" after the options)"},
        {{"-backup-path", R"(D:\My)", "Backups", "-database", "lager"},
         R"(unexpected argument "Backups" after the options)"},
        {{"-hostname", "db1", "extra", "-hostname", "db2"},
         R"(unexpected argument "extra" after the options)"},
        {{"-delete-after", "0", "--", "-Hostname"},
         R"(unexpected argument "-Hostname" after the options)"},
        {{"--", "extra"}, R"(unexpected argument "extra" after the options)"},
        {{"--", "--"}, R"(unexpected argument "--" after the options)"},
        {{"--", "-h"}, R"(unexpected argument "-h" after the options)"},
        {{"-", "-hostname", "db1"}, R"(unexpected argument "-" after the options)"},
        {{"-hostname", "db1", ""}, R"(unexpected argument "" after the options)"},
        {{"-hostname", "db1", "x\ty"}, R"(unexpected argument "x\ty" after the options)"},
        // The first fault ends the parse.
        {{"-nosuch", "-hostname"}, "flag provided but not defined: -nosuch"},
        {{"-delete-after", "x", "-nosuch"},
         R"(invalid value "x" for flag -delete-after: parse error)"},
    };
    for (const ErrorRow& r : rows) {
        ParseOutcome outcome = parseOptions(r.arguments, kDir);
        EXPECT_EQ(outcome.status, ParseStatus::error) << r.line;
        // The whole line is compared, so even a changed word or quote in a message breaks this
        // test.
        EXPECT_EQ(outcome.errorLine, r.line);
    }
}

}  // namespace
}  // namespace pellowin
