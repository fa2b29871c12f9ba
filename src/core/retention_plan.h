// Which entries of the backup folder retention deletes, given their names,
// their times and now.
#pragma once

#include <chrono>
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

// True when `name` is a partial file that the backup job makes for a target
// whose name ends in ".backup" (see partialFileName): it ends in "~" and the
// digits of a process id, preceded by as much of ".backup" as that marker left
// ("quenlor_2025_03_07.b~4242", "x.back~42").
bool isPartialBackupFile(std::string_view name);

// The partial files among `names`, in ascending byte order.
std::vector<std::string> partialBackupFiles(std::vector<std::string> names);

// True when the age in whole days is greater than `daysToKeepFile`.
bool isExpired(std::chrono::nanoseconds age, std::int64_t daysToKeepFile);

}  // namespace pellowin
