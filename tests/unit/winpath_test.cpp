/*
 * Checks path handling done on text alone: the cases name drives and shares that need not exist,
 * and nothing is looked up on disk. Splitting and measuring the volume name are the basic steps;
 * cleaning, joining and taking the parent give a normal form with backslashes. The later tests
 * convert full paths to and from the prefixed spellings that Windows accepts for long names, and
 * count length in the unit Windows uses. Throughout, the tables guard one rule: an operation must
 * not turn a path into another kind, such as a relative one into a drive or a rooted one into a
 * share.
 */
#include "core/winpath.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pellowin {
namespace {

// Nothing is dropped, so the number of elements is the number of separators plus one. Repeated,
// leading and trailing separators show up as empty elements.
TEST(PathElements, TheTextsBetweenEitherSeparator) {
    using Elements = std::vector<std::string_view>;
    // An empty path has one empty element, not zero.
    EXPECT_EQ(pathElements(""), Elements{""});
    EXPECT_EQ(pathElements("name"), Elements{"name"});
    EXPECT_EQ(pathElements("a\\b/c"), (Elements{"a", "b", "c"}));
    // Four separators give five elements.
    EXPECT_EQ(pathElements("\\a\\\\b/"), (Elements{"", "a", "", "b", ""}));
    // The colon is no separator, so a drive stays attached to the name after it.
    EXPECT_EQ(pathElements("C:x"), Elements{"C:x"});
    EXPECT_TRUE(isPathSeparator('\\') && isPathSeparator('/'));
    EXPECT_FALSE(isPathSeparator(':') || isPathSeparator('|'));
}

TEST(VolumeNameLength, DrivesAndNetworkVolumes) {
    struct Row {
        std::string_view path;
        std::size_t length;
    };
    // A drive counts two characters and needs a letter, so "1:x" has no volume. A share counts
    // host and share without the separator after them: 2 + 4 + 1 + 5 = 12 for \\host\share. If the
    // share is missing or empty only the host counts, and if the host is empty there is no volume.
    // The device spellings follow the same count, which makes \\?\C: six long.
    const Row rows[] = {
        {"", 0},
        {"C", 0},
        {"C:", 2},
        {"c:x", 2},
        {R"(C:\Tools)", 2},
        {"1:x", 0},
        {"name", 0},
        {R"(\Tools)", 0},
        {R"(\\host\share)", 12},
        {R"(\\host\share\dir\x)", 12},
        {"//host/share/x", 12},
        {R"(\/host\share)", 12},
        {R"(\\.\pipe\name)", 8},
        {R"(\\?\C:\Tools)", 6},
        {R"(\\host)", 6},
        {R"(\\host\)", 6},
        {R"(\\host\\share)", 6},
        {R"(\\\host\share)", 0},
        {R"(\\)", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(volumeNameLength(row.path), row.length) << row.path;
    }
}

// The volume name is set aside first, and the "." and ".." elements are worked out on the rest.
TEST(CleanPath, ShortestEquivalentPath) {
    struct Row {
        std::string_view path;
        std::string cleaned;
    };
    const Row rows[] = {
        {"", "."},
        {".", "."},
        {"name", "name"},
        {R"(C:\Tools)", R"(C:\Tools)"},
        {R"(C:\Tools\)", R"(C:\Tools)"},
        {"C:/Tools/backup_x86/", R"(C:\Tools\backup_x86)"},
        {R"(C:\\Tools\\\backup_x86)", R"(C:\Tools\backup_x86)"},
        {R"(C:\Tools\.\backup_x86\.)", R"(C:\Tools\backup_x86)"},
        {R"(C:\Tools\old\..\backup_x86)", R"(C:\Tools\backup_x86)"},
        {R"(C:\..\..\Tools)", R"(C:\Tools)"},
        {R"(C:\)", R"(C:\)"},
        {"C:/", R"(C:\)"},
        {R"(C:\.)", R"(C:\)"},
        {"c:", "c:."},
        {"C:name", "C:name"},
        {R"(C:a\..)", "C:."},
        {R"(C:..\x)", R"(C:..\x)"},
        {R"(\)", R"(\)"},
        {R"(\..)", R"(\)"},
        {R"(\\\Tools\\x)", R"(\Tools\x)"},
        {R"(a\b\..\..\..\c)", R"(..\c)"},
        {R"(..\..\a)", R"(..\..\a)"},
        {R"(..\a\..\..)", R"(..\..)"},
        {R"(a\..)", "."},
        {R"(.\a\.\)", "a"},
        // Cleaning must not turn a relative path into a drive.
        {R"(a\..\c:x)", R"(.\c:x)"},
        {R"(.\c:)", R"(.\c:)"},
        {R"(\\host\share)", R"(\\host\share)"},
        {R"(\\host\share\)", R"(\\host\share\)"},
        {R"(\\host\share\a\..\..)", R"(\\host\share\)"},
        {"//host/share/a//b/", R"(\\host\share\a\b)"},
        {R"(\\host)", R"(\\host)"},
        {R"(\\host\\share)", R"(\\host\share)"},
        {R"(\\.\pipe\x\..\y)", R"(\\.\pipe\y)"},
        {R"(\\?\C:\a\..)", R"(\\?\C:\)"},
        {"C:\\J\xc3\xbcrgen\\..\\\xe6\x97\xa5", "C:\\\xe6\x97\xa5"},
        {"...", "..."},
        {R"(a\...\b)", R"(a\...\b)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(cleanPath(row.path), row.cleaned) << row.path;
    }
}

// Empty elements are skipped, the others are joined and the result is cleaned. Unlike cleanPath,
// which turns an empty path into ".", joining nothing gives an empty string.
TEST(JoinPath, JoinsWithBackslashesAndCleans) {
    struct Row {
        std::vector<std::string_view> elements;
        std::string joined;
    };
    // A ".." in a later element takes away elements of an earlier one, so C:\Backups with
    // ..\other\quenlor gives C:\other\quenlor. After a bare "C:" no backslash is inserted, since
    // C:name and C:\name are different files; an element that begins with a backslash makes the
    // path rooted.
    const Row rows[] = {
        {{R"(C:\Backups)", "quenlor_2025_03_07.backup"}, R"(C:\Backups\quenlor_2025_03_07.backup)"},
        {{R"(C:\Backups)", "Quenlor"}, R"(C:\Backups\Quenlor)"},
        {{R"(C:\Backups)", "nightly.backup"}, R"(C:\Backups\nightly.backup)"},
        {{R"(C:\Tools)", "quenlor_2025_03_07.backup"}, R"(C:\Tools\quenlor_2025_03_07.backup)"},
        {{R"(C:\Backups\)", "quenlor"}, R"(C:\Backups\quenlor)"},
        {{"C:/Backups/", "daily/quenlor"}, R"(C:\Backups\daily\quenlor)"},
        {{R"(C:\Backups\.\daily\..)", "quenlor"}, R"(C:\Backups\quenlor)"},
        {{R"(C:\Backups)", R"(..\other\quenlor)"}, R"(C:\other\quenlor)"},
        {{"", "quenlor_2025_03_07.backup"}, "quenlor_2025_03_07.backup"},
        {{"", R"(.\sub\..\quenlor)"}, "quenlor"},
        {{"C:", "quenlor_2025_03_07.backup"}, "C:quenlor_2025_03_07.backup"},
        {{"C:", "backup_x86"}, "C:backup_x86"},
        {{"C:", R"(\backup_x86)"}, R"(C:\backup_x86)"},
        {{R"(C:\Users\u\AppData\Local\Temp)", "backup_x86"},
         R"(C:\Users\u\AppData\Local\Temp\backup_x86)"},
        {{R"(C:\Users\u\AppData\Local\Temp\)", "backup_x86", "pg_dump.exe"},
         R"(C:\Users\u\AppData\Local\Temp\backup_x86\pg_dump.exe)"},
        {{R"(C:\Temp\)", "backup_x86"}, R"(C:\Temp\backup_x86)"},
        {{R"(C:\Temp\)", R"(backup_x86\libpq.dll)"}, R"(C:\Temp\backup_x86\libpq.dll)"},
        {{"backup_x86", "pg_dump.exe"}, R"(backup_x86\pg_dump.exe)"},
        {{"C:/Temp", "backup_x86//x/../pg_dump.exe"}, R"(C:\Temp\backup_x86\pg_dump.exe)"},
        {{"", "backup_x86", "libpq.dll"}, R"(backup_x86\libpq.dll)"},
        {{R"(\\server\share\)", "backup_x86", "libpq.dll"},
         R"(\\server\share\backup_x86\libpq.dll)"},
        // Elements that are no network path never make one.
        {{R"(\)", "backup_x86", "pg_dump.exe"}, R"(\backup_x86\pg_dump.exe)"},
        {{R"(\)", R"(\backup_x86)"}, R"(\backup_x86)"},
        {{"/", "//backup_x86"}, R"(\backup_x86)"},
        {{"", R"(\)", "", R"(\host)", "share"}, R"(\host\share)"},
        {{"a", R"(\\host\share)"}, R"(a\host\share)"},
        // A network path as first element stays one.
        {{R"(\\nas\backups)", "quenlor"}, R"(\\nas\backups\quenlor)"},
        {{"//nas/backups/", "quenlor"}, R"(\\nas\backups\quenlor)"},
        {{"a", "", "b"}, R"(a\b)"},
        {{"a", ""}, "a"},
        {{"", ""}, ""},
        {{}, ""},
        {{"a", "..", "c:"}, R"(.\c:)"},
        // Only a first element that is a bare drive stays drive-relative.
        {{R"(C:\x)", "d:", "e"}, R"(C:\x\d:\e)"},
        {{"C:", "d:", "e"}, R"(C:d:\e)"},
    };
    for (const Row& row : rows) {
        // Brackets around each element keep empty ones visible in a failure message, where a plain
        // join would hide them.
        std::string shown;
        for (std::string_view element : row.elements) {
            shown += '[';
            shown += element;
            shown += ']';
        }
        EXPECT_EQ(joinPath(row.elements), row.joined) << shown;
    }
}

TEST(ParentPath, EverythingButTheLastElement) {
    struct Row {
        std::string_view path;
        std::string parent;
    };
    const Row rows[] = {
        {R"(C:\Tools\pellowin-backup.exe)", R"(C:\Tools)"},
        {R"(C:\x.exe)", R"(C:\)"},
        {R"(C:\Program Files\Pellowin\pellowin-backup.exe)", R"(C:\Program Files\Pellowin)"},
        {"C:/Tools/pellowin-backup.exe", R"(C:\Tools)"},
        {R"(C:\Tools\)", R"(C:\Tools)"},
        {R"(C:\)", R"(C:\)"},
        {"C:x.exe", "C:."},
        {R"(backup_x86\pg_dump.exe)", "backup_x86"},
        {"backup_x86/pg_dump.exe", "backup_x86"},
        {"pg_dump.exe", "."},
        {"", "."},
        {R"(\pg_dump.exe)", R"(\)"},
        {R"(\\nas\tools\pellowin-backup.exe)", R"(\\nas\tools\)"},
        {R"(\\nas\tools)", R"(\\nas\tools)"},
        {R"(\\?\C:\Tools\pellowin-backup.exe)", R"(\\?\C:\Tools)"},
        {R"(C:\a\..\b\x.exe)", R"(C:\b)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parentPath(row.path), row.parent) << row.path;
    }
}

// Each spelling of a full path the system gives has an extended-length form
// and an NT form; what is not full keeps its spelling and has no NT form.
TEST(ExtendedLengthPath, FullPathsGetThePrefixAndAnNtFormOthersNeither) {
    struct Row {
        std::string_view path;
        std::string_view extended;
        // An empty text means that the path has no NT form.
        std::string_view nt;
    };
    const Row rows[] = {
        {R"(C:\Backups\x.backup)", R"(\\?\C:\Backups\x.backup)", R"(\??\C:\Backups\x.backup)"},
        {R"(z:\)", R"(\\?\z:\)", R"(\??\z:\)"},
        {R"(\\nas\share\Backups)", R"(\\?\UNC\nas\share\Backups)", R"(\??\UNC\nas\share\Backups)"},
        {R"(\\nas\share)", R"(\\?\UNC\nas\share)", R"(\??\UNC\nas\share)"},
        {R"(\\?\C:\Backups)", R"(\\?\C:\Backups)", R"(\??\C:\Backups)"},
        {R"(\\?\UNC\nas\share)", R"(\\?\UNC\nas\share)", R"(\??\UNC\nas\share)"},
        {R"(\\.\C:\Backups)", R"(\\.\C:\Backups)", R"(\??\C:\Backups)"},
        {R"(\\.\pipe\x)", R"(\\.\pipe\x)", R"(\??\pipe\x)"},
        {R"(\??\C:\Backups)", R"(\??\C:\Backups)", R"(\??\C:\Backups)"},
        // Not full: the system resolves them, so they keep their meaning; the
        // native calls could not take them as meant.
        {"Backups", "Backups", ""},
        {"C:Backups", "C:Backups", ""},
        {"C:", "C:", ""},
        {R"(\Backups)", R"(\Backups)", ""},
        {R"(\\nas)", R"(\\nas)", ""},
        {R"(\\?\)", R"(\\?\)", ""},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(extendedLengthPath(row.path), row.extended) << row.path;
        EXPECT_EQ(ntPath(row.path), row.nt) << row.path;
    }
}

// This reverses the prefixing for drives and shares, giving back the spelling a user would
// recognise.
TEST(WithoutExtendedPrefix, DrivesAndSharesLoseItOthersKeepIt) {
    struct Row {
        std::string_view path;
        std::string_view plain;
    };
    const Row rows[] = {
        {R"(\\?\C:\Backups\x.backup)", R"(C:\Backups\x.backup)"},
        {R"(\\?\C:\)", R"(C:\)"},
        {R"(\\?\UNC\nas\share\x)", R"(\\nas\share\x)"},
        {R"(\\?\unc\nas\share)", R"(\\nas\share)"},
        {R"(\\?\Volume{0a1b}\x)", R"(\\?\Volume{0a1b}\x)"},
        {R"(\\.\C:\x)", R"(\\.\C:\x)"},
        {R"(C:\Backups)", R"(C:\Backups)"},
        {R"(\\nas\share)", R"(\\nas\share)"},
        {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(withoutExtendedPrefix(row.path), row.plain) << row.path;
    }
}

// Windows path limits are counted in UTF-16 units, so measuring the UTF-8 bytes would refuse paths
// with accented letters that still fit.
TEST(Utf16Length, CountsCodeUnitsNotBytes) {
    EXPECT_EQ(utf16Length(""), 0U);
    EXPECT_EQ(utf16Length(R"(C:\Backups)"), 10U);
    EXPECT_EQ(utf16Length("Pr\xC3\xBC"
                          "fung"),
              7U);                                   // ü: two bytes, one unit
    EXPECT_EQ(utf16Length("\xE2\x82\xAC"), 1U);      // €: three bytes, one unit
    EXPECT_EQ(utf16Length("\xF0\x9F\x90\x98"), 2U);  // 🐘: a surrogate pair
    // Invalid UTF-8 must not stop the count or swallow the letter after it. The literal is split
    // so that "b" is not read as a further digit of the escape.
    EXPECT_EQ(utf16Length("a\xFF"
                          "b"),
              3U);  // an invalid byte is one
}

}  // namespace
}  // namespace pellowin
