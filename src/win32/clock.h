// The clock and the local time zone.
#pragma once

#include <cstdint>

#include "core/dates.h"

namespace pellowin::win32 {

// Today's date in the local time zone.
LocalDate localToday();

// Now, in nanoseconds since 1970-01-01 00:00:00 UTC.
std::int64_t nowUnixNanoseconds();

}  // namespace pellowin::win32

namespace pellowin::win32 {

// Now, in 100 ns ticks since 1601-01-01 00:00:00 UTC (the unit of file times).
std::int64_t nowTicks();

}  // namespace pellowin::win32
