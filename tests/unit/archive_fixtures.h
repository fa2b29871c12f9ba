// Archives of one small database (three tables, one of them empty, two large
// objects, a sequence, a view) made by the carried pg_dump of each release.
#pragma once

#include <string_view>

namespace pellowin::test {

// The archive of pg_dump `release` (16, 17 or 18); empty for another.
std::string_view archiveFixture(int release);

}  // namespace pellowin::test
