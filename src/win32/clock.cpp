#include "win32/clock.h"

#include <windows.h>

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

}  // namespace pellowin::win32
