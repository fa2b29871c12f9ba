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

// The backup job's partial files among `names` (isPartialFileName: whatever
// their target was; the earlier forms, which a user's own names can look
// like, are left to the next run of their own target), in ascending byte order.
std::vector<std::string> partialBackupFiles(std::vector<std::string> names);

// The globals files (globalsFileName) among `names` that retention deletes,
// given the archives among them that it has just deleted. `withArchive`: those
// whose archive "<stem>.backup" was deleted, whatever their age; `orphaned`:
// those whose archive ("<stem>.backup" or "<stem>") is not in the folder, to
// go once they are old enough. A globals file whose archive is there stays.
// Names are compared without regard to ASCII case, as Windows compares them.
// Each list in ascending byte order.
struct GlobalsRetention {
    std::vector<std::string> withArchive;
    std::vector<std::string> orphaned;
};
GlobalsRetention globalsRetention(std::vector<std::string> names,
                                  const std::vector<std::string>& deletedArchives);

// True when the age in whole days is greater than `daysToKeepFile`.
bool isExpired(std::chrono::nanoseconds age, std::int64_t daysToKeepFile);

}  // namespace pellowin
