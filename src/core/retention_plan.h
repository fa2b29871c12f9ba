// Which entries of the backup folder retention deletes, given their names,
// their times and now.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellowin {

// Names ending in ".backup", compared case-sensitively ("x.BACKUP" is not one;
// ".backup" is).
bool isBackupCandidate(std::string_view name);

// The candidates among `names`, in ascending byte order.
std::vector<std::string> backupCandidates(std::vector<std::string> names);

// now - then, both in 100 ns ticks, as nanoseconds, saturating at the ends of
// the signed 64-bit range instead of overflowing.
std::int64_t ageNanoseconds(std::int64_t nowTicks, std::int64_t thenTicks);

// True when the age in whole days is greater than `daysToKeepFile`.
bool isExpired(std::int64_t ageNanoseconds, std::int64_t daysToKeepFile);

}  // namespace pellowin
