#include "core/retention_plan.h"

#include <algorithm>

#include "core/backup_plan.h"
#include "core/dates.h"

namespace pellowin {

bool isBackupCandidate(std::string_view name) { return name.ends_with(".backup"); }

std::vector<std::string> backupCandidates(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !isBackupCandidate(name); });
    // std::char_traits<char> compares as unsigned char: ascending byte order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> partialBackupFiles(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !isPartialFileName(name); });
    std::sort(names.begin(), names.end());
    return names;
}

bool isExpired(std::chrono::nanoseconds age, std::int64_t daysToKeepFile) {
    return ageInDays(age) > daysToKeepFile;
}

}  // namespace pellowin
