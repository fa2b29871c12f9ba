// File times: the unit and epoch in which the Windows file system keeps the
// times of its entries.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <ratio>

namespace pellowin {

// A duration in the unit of file times, 100 ns.
using FileTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// A point in time as FILETIME holds it: 100 ns ticks since 1601-01-01
// 00:00:00 UTC.
class FileTime {
public:
    // 1970-01-01 00:00:00 UTC, the epoch of sys_time, in ticks since 1601.
    static constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

    constexpr FileTime() = default;
    static constexpr FileTime fromTicks(std::int64_t ticks) { return FileTime(ticks); }
    // The same instant; exact, since a tick divides a second.
    static constexpr FileTime fromSysTime(std::chrono::sys_seconds time) {
        return FileTime((FileTicks(kUnixEpochTicks) + time.time_since_epoch()).count());
    }

    constexpr std::int64_t ticks() const { return ticks_; }
    // The same instant, counted from 1970 in the file times' own unit.
    constexpr std::chrono::sys_time<FileTicks> toSysTime() const {
        return std::chrono::sys_time<FileTicks>(FileTicks(ticks_ - kUnixEpochTicks));
    }

    friend constexpr bool operator==(FileTime, FileTime) = default;
    friend constexpr std::strong_ordering operator<=>(FileTime a, FileTime b) {
        return a.ticks_ <=> b.ticks_;
    }
    friend constexpr FileTime operator+(FileTime time, FileTicks later) {
        return FileTime(time.ticks_ + later.count());
    }
    friend constexpr FileTime operator-(FileTime time, FileTicks earlier) {
        return FileTime(time.ticks_ - earlier.count());
    }

private:
    constexpr explicit FileTime(std::int64_t ticks) : ticks_(ticks) {}

    std::int64_t ticks_ = 0;
};

// How long before `now` the time `then` lies (negative when it lies after),
// saturating at the ends of the nanoseconds' range instead of overflowing: a
// file time of 1601 seen from today is older than that range can say.
std::chrono::nanoseconds ageBetween(FileTime now, FileTime then);

}  // namespace pellowin
