/*
 * Subtracts two file times and scales the ticks to nanoseconds, clamping at either step.
 */
#include "core/filetime.h"

namespace pellowin {

std::chrono::nanoseconds ageBetween(FileTime now, FileTime then) {
    using std::chrono::nanoseconds;
    constexpr nanoseconds kLongest = nanoseconds::max();
    constexpr nanoseconds kShortest = nanoseconds::min();
    std::int64_t ticks = 0;
    // After an overflow the sign of ticks is unreliable, so the operands are compared instead.
    if (__builtin_sub_overflow(now.ticks(), then.ticks(), &ticks))
        return now > then ? kLongest : kShortest;
    constexpr std::int64_t kNanosecondsPerTick = 100;
    std::int64_t count = 0;
    // Nanoseconds reach about 292 years either way.
    if (__builtin_mul_overflow(ticks, kNanosecondsPerTick, &count))
        return ticks > 0 ? kLongest : kShortest;
    return nanoseconds(count);
}

}  // namespace pellowin
