// FileTime to and from the system's FILETIME. For the sources of the Win32
// layer and its tests: unlike the other headers here it includes windows.h.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/filetime.h"

namespace pellowin::win32 {

// The top bit is not part of a valid file time; it is dropped rather than
// read as a sign.
inline FileTime fromFiletime(const FILETIME& time) {
    const std::uint64_t ticks =
        (std::uint64_t{time.dwHighDateTime} << 32) | std::uint64_t{time.dwLowDateTime};
    return FileTime::fromTicks(static_cast<std::int64_t>(ticks & 0x7fffffffffffffffULL));
}

inline FILETIME toFiletime(FileTime time) {
    const auto ticks = static_cast<std::uint64_t>(time.ticks());
    return FILETIME{static_cast<DWORD>(ticks & 0xffffffffULL), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace pellowin::win32
