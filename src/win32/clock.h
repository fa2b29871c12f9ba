// The clock and the local time zone.
#pragma once

#include <string>

#include "core/dates.h"
#include "core/filetime.h"

namespace pellowin::win32 {

// Today's date in the local time zone.
LocalDate localToday();

// Now, as a file time.
FileTime now();

// How many minutes east of UTC the local clock stands at the instant `utc`,
// by the local time zone's rules for that date (summer time included).
int localOffsetMinutes(FileTime utc);

// The instant `utc` in ISO 8601 as the local clock shows it, with its offset.
std::string isoLocalTime(FileTime utc);

}  // namespace pellowin::win32
