// Calendar dates and ages.
#pragma once

#include <cstdint>

namespace pellowin {

struct LocalDate {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
};

}  // namespace pellowin

namespace pellowin {

// Whole days of an age given in nanoseconds: integer hours plus the remainder
// as a fraction of an hour, divided by 24 and truncated toward zero. Negative
// ages (times in the future) give zero or fewer days.
std::int64_t ageInDays(std::int64_t durationNanoseconds);

}  // namespace pellowin
