#include "core/retention_plan.h"

#include <algorithm>
#include <limits>

#include "core/dates.h"

namespace pellowin {

bool isBackupCandidate(std::string_view name) { return name.ends_with(".backup"); }

std::vector<std::string> backupCandidates(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !isBackupCandidate(name); });
    // std::char_traits<char> compares as unsigned char: ascending byte order.
    std::sort(names.begin(), names.end());
    return names;
}

std::int64_t ageNanoseconds(std::int64_t nowTicks, std::int64_t thenTicks) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t ticks = 0;
    if (__builtin_sub_overflow(nowTicks, thenTicks, &ticks))
        return nowTicks > thenTicks ? kMax : kMin;
    std::int64_t nanoseconds = 0;
    if (__builtin_mul_overflow(ticks, std::int64_t{100}, &nanoseconds))
        return ticks > 0 ? kMax : kMin;
    return nanoseconds;
}

bool isExpired(std::int64_t ageNanoseconds, std::int64_t daysToKeepFile) {
    return ageInDays(ageNanoseconds) > daysToKeepFile;
}

}  // namespace pellowin
