#include "core/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellowin {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
    struct Row {
        std::string line;
        Args expected;
    };
    const Row rows[] = {
        {"", {}},
        {"prog", {"prog"}},
        {"prog a b", {"prog", "a", "b"}},
        {"prog  a\t\tb  \t", {"prog", "a", "b"}},
        // The program name: quotes group and vanish, backslashes are plain.
        {R"("C:\Program Files\pellowin-backup.exe" -hostname db)",
         {R"(C:\Program Files\pellowin-backup.exe)", "-hostname", "db"}},
        {R"("C:\Tools\" next)", {R"(C:\Tools\)", "next"}},
        {R"(C:\a"b c"d e)", {R"(C:\ab cd)", "e"}},
        {R"("C:\a b)", {R"(C:\a b)"}},
        {R"(C:\a\\"b" c)", {R"(C:\a\\b)", "c"}},
        {R"("" a)", {"", "a"}},
        // A leading blank ends an empty program name at once.
        {" prog a", {"", "prog", "a"}},
        {"\t ", {""}},
        // Later arguments.
        {R"(prog "a b" c)", {"prog", "a b", "c"}},
        {R"(prog a"b c"d)", {"prog", "ab cd"}},
        {R"(prog \\server\share\)", {"prog", R"(\\server\share\)"}},
        {R"(prog "C:\My Backups\\")", {"prog", R"(C:\My Backups\)"}},
        {R"(prog "C:\My Backups\" -x)", {"prog", R"(C:\My Backups" -x)"}},
        {R"(prog a\"b)", {"prog", R"(a"b)"}},
        {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
        {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
        {R"(prog a\\\\"b c")", {"prog", R"(a\\b c)"}},
        {R"(prog a\\\\\"b)", {"prog", R"(a\\"b)"}},
        {R"(prog "")", {"prog", ""}},
        {R"(prog "" "")", {"prog", "", ""}},
        {R"(prog "a""b")", {"prog", R"(a"b)"}},
        {R"(prog "a"" b")", {"prog", R"(a" b)"}},
        {R"(prog """")", {"prog", R"(")"}},
        {R"(prog a""b)", {"prog", "ab"}},
        {R"(prog "open to the end)", {"prog", "open to the end"}},
        {"prog a\nb\vc", {"prog", "a\nb\vc"}},
        {R"(prog trailing\)", {"prog", R"(trailing\)"}},
        {"prog \xe6\x97\xa5 \"\xf0\x9f\x98\x80 x\"",
         {"prog", "\xe6\x97\xa5", "\xf0\x9f\x98\x80 x"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(splitCommandLine(row.line), row.expected) << row.line;
    }
}

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
    struct Row {
        std::string argument;
        std::string quoted;
    };
    const Row rows[] = {
        {"-hlocalhost", "-hlocalhost"},
        {R"(-fC:\Tools\quenlor_2025_03_07.backup)", R"(-fC:\Tools\quenlor_2025_03_07.backup)"},
        {R"(C:\Backups\)", R"(C:\Backups\)"},
        {R"(\\server\share)", R"(\\server\share)"},
        {"", R"("")"},
        {"-hdb host", R"("-hdb host")"},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {"a\vb", "\"a\vb\""},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(C:\My Backups\)", R"("C:\My Backups\\")"},
        {R"(C:\My Backups\\)", R"("C:\My Backups\\\\")"},
        {R"(a\b c)", R"("a\b c")"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(quoteArgument(row.argument), row.quoted) << row.argument;
    }
}

TEST(BuildCommandLine, QuotesTheProgramWithoutEscapes) {
    EXPECT_EQ(buildCommandLine(R"(C:\Temp\backup_x86\pg_dump.exe)",
                               {"-hlocalhost", "-dquenlor", "-Upostgres", "-Fc",
                                R"(-fC:\Tools\quenlor_2025_03_07.backup)"}),
              R"(C:\Temp\backup_x86\pg_dump.exe -hlocalhost -dquenlor -Upostgres -Fc )"
              R"(-fC:\Tools\quenlor_2025_03_07.backup)");
    EXPECT_EQ(buildCommandLine(R"(C:\Program Files\x\pg_dump.exe)",
                               {"-hdb host", R"(-fC:\My Backups\q.backup)"}),
              R"("C:\Program Files\x\pg_dump.exe" "-hdb host" "-fC:\My Backups\q.backup")");
    EXPECT_EQ(buildCommandLine(R"(C:\Program Files\)", {"x"}), R"("C:\Program Files\" x)");
    EXPECT_EQ(buildCommandLine("prog", {}), "prog");
    EXPECT_EQ(buildCommandLine("", {}), R"("")");
}

// Whatever the arguments, the child's C runtime reads back exactly the texts
// given.
TEST(BuildCommandLine, SplitsBackIntoTheSameArguments) {
    const std::vector<std::string> programs = {
        R"(C:\Temp\backup_x86\pg_dump.exe)",
        R"(C:\Program Files\Pellowin Backup\pg_dump.exe)",
        "C:\\Users\\J\xc3\xbcrgen\\AppData\\Local\\Temp\\backup_x86\\pg_dump.exe",
        "C:\\tab\there\\x.exe",
        R"(C:\Program Files\)",
        "",
    };
    const Args nasty = {
        "",
        " ",
        "  two  blanks  ",
        "\t",
        "a\tb",
        "line\nfeed",
        "vertical\vtab",
        R"(")",
        R"("")",
        R"(""")",
        R"("quoted")",
        R"(say "hi" now)",
        R"(\)",
        R"(\\)",
        R"(trailing\)",
        R"(trailing\\)",
        R"(C:\My Backups\)",
        R"(\\server\share\)",
        R"(\")",
        R"(\\")",
        R"(\\\")",
        R"(a\\\\"b)",
        R"(a\\\\\"b)",
        R"(x\ "y\\" \\\z)",
        "--",
        "-",
        "-hostname=db host",
        "-h\xe6\x97\xa5\xe6\x9c\xac",
        "\xf0\x9f\x98\x80 \"\xf0\x9f\x98\x80\"\\",
        "J\xc3\xbcrgen's \"backup\"\\",
    };
    for (const std::string& program : programs) {
        Args all = {program};
        all.insert(all.end(), nasty.begin(), nasty.end());
        EXPECT_EQ(splitCommandLine(buildCommandLine(program, nasty)), all)
            << buildCommandLine(program, nasty);
        for (const std::string& argument : nasty) {
            std::string line = buildCommandLine(program, {argument});
            EXPECT_EQ(splitCommandLine(line), (Args{program, argument})) << line;
        }
        EXPECT_EQ(splitCommandLine(buildCommandLine(program, {})), Args{program});
    }
}

}  // namespace
}  // namespace pellowin
