// The clock and the local time zone.
#pragma once

#include "core/dates.h"
#include "core/filetime.h"

namespace pellowin::win32 {

// Today's date in the local time zone.
LocalDate localToday();

// Now, as a file time.
FileTime now();

}  // namespace pellowin::win32
