/*
 * Turns a nanosecond duration into whole days, splitting off integer hours first.
 */
#include "core/dates.h"

namespace pellowin {

std::int64_t ageInDays(std::chrono::nanoseconds age) {
    constexpr std::int64_t kNanosecondsPerHour = 3600000000000LL;
    std::int64_t wholeHours = age.count() / kNanosecondsPerHour;
    std::int64_t remainder = age.count() % kNanosecondsPerHour;
    // 47.5 hours split into 47 and 0.5, giving 1 day.
    double hours = static_cast<double>(wholeHours) + static_cast<double>(remainder) / 3.6e12;
    return static_cast<std::int64_t>(hours / 24.0);
}

}  // namespace pellowin
