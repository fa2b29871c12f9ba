// Calendar dates and ages.
#pragma once

#include <chrono>
#include <cstdint>

namespace pellowin {

struct LocalDate {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
};

// Whole days of an age: integer hours plus the remainder as a fraction of an
// hour, divided by 24 and truncated toward zero. Negative ages (times in the
// future) give zero or fewer days.
std::int64_t ageInDays(std::chrono::nanoseconds age);

}  // namespace pellowin
