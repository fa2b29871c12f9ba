#include "win32/clock.h"

#include <windows.h>

namespace pellowin::win32 {

LocalDate localToday() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    return LocalDate{local.wYear, local.wMonth, local.wDay};
}

std::int64_t nowTicks() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    return static_cast<std::int64_t>(ticks.QuadPart);
}

std::int64_t nowUnixNanoseconds() {
    constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
    return (nowTicks() - kUnixEpochTicks) * 100;
}

}  // namespace pellowin::win32
