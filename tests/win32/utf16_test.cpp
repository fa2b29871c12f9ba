// The UTF-16 helpers (utf16): names compared as Windows compares file and
// variable names.
#include "win32/utf16.h"

#include <gtest/gtest.h>

#include <string_view>

namespace pellowin::win32 {
namespace {

TEST(EqualIgnoringCase, CaseAsideEachCodeUnitMustMatch) {
    struct Row {
        std::wstring_view a;
        std::wstring_view b;
        bool equal;
    };
    const Row rows[] = {
        {L"", L"", true},
        {L"pellowin-backup.log", L"PELLOWIN-BACKUP.LOG", true},
        {L"Path", L"PATH", true},
        {L"\u00c4rger", L"\u00e4RGER", true},
        // One character beyond U+FFFF, a surrogate pair, in both.
        {L"\U0001F418.backup", L"\U0001F418.BACKUP", true},
        {L"a.backup", L"a.backu", false},
        {L"a.backup", L"b.backup", false},
        {L"stra\u00dfe", L"STRASSE", false},
        {L"", L"x", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(equalIgnoringCase(row.a, row.b), row.equal) << narrow(row.a);
        EXPECT_EQ(equalIgnoringCase(row.b, row.a), row.equal) << narrow(row.b);
    }
}

}  // namespace
}  // namespace pellowin::win32
