/*
 * Reads the system clock and turns UTC instants into local time for the ISO text.
 */
#include "win32/clock.h"

#include <windows.h>

#include "core/run_log.h"
#include "win32/filetime.h"

namespace pellowin::win32 {

LocalDate localToday() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    return LocalDate{local.wYear, local.wMonth, local.wDay};
}

FileTime now() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return fromFiletime(now);
}

int localOffsetMinutes(FileTime utc) {
    const FILETIME utcFiletime = toFiletime(utc);
    SYSTEMTIME utcClock;
    SYSTEMTIME localClock;
    FILETIME localFiletime;
    // A failed conversion counts as offset zero.
    if (!FileTimeToSystemTime(&utcFiletime, &utcClock) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utcClock, &localClock) ||
        !SystemTimeToFileTime(&localClock, &localFiletime))
        return 0;
    // Whole minutes: both sides carry the same milliseconds.
    const std::int64_t ticks = fromFiletime(localFiletime).ticks() - utc.ticks();
    // Adds half a minute away from zero before dividing, because SYSTEMTIME drops what is below a
    // millisecond. At two hours east, 71,999,990,001 ticks would truncate to 119; with the half
    // added they give 120.
    return static_cast<int>((ticks + (ticks >= 0 ? 300'000'000 : -300'000'000)) / 600'000'000);
}

std::string isoLocalTime(FileTime utc) {
    return pellowin::isoLocalTime(utc, localOffsetMinutes(utc));
}

}  // namespace pellowin::win32
