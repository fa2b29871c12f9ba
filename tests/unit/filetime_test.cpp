#include "core/filetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace pellowin {
namespace {

using namespace std::chrono;

TEST(FileTime, ConvertsToAndFromSysTime) {
    constexpr sys_seconds kUnixEpoch{};
    EXPECT_EQ(FileTime::fromSysTime(kUnixEpoch).ticks(), 116444736000000000);
    EXPECT_EQ(FileTime::fromTicks(0).toSysTime(), sys_days(1601y / January / 1));
    // 2026-08-12 10:24:52 UTC, a catalogue time of the test payload.
    const sys_seconds catalogued{seconds(1786530292)};
    EXPECT_EQ(FileTime::fromSysTime(catalogued).ticks(), 134310038920000000);
    EXPECT_EQ(FileTime::fromSysTime(catalogued).toSysTime(), catalogued);
    EXPECT_EQ(FileTime::fromSysTime(sys_days(1969y / December / 31)).toSysTime(),
              sys_days(1969y / December / 31));
    EXPECT_EQ(FileTime::fromSysTime(catalogued) - hours(1) + minutes(60),
              FileTime::fromSysTime(catalogued));
}

TEST(FileTime, AgeSaturatesInsteadOfOverflowing) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ageBetween(FileTime::fromTicks(1000), FileTime::fromTicks(400)), nanoseconds(60000));
    EXPECT_EQ(ageBetween(FileTime::fromTicks(400), FileTime::fromTicks(1000)), nanoseconds(-60000));
    // A file time of 1601 seen from today is older than int64 nanoseconds can say.
    const FileTime today = FileTime::fromTicks(134000000000000000);
    EXPECT_EQ(ageBetween(today, FileTime::fromTicks(0)), nanoseconds::max());
    EXPECT_EQ(ageBetween(FileTime::fromTicks(0), today), nanoseconds::min());
    EXPECT_EQ(ageBetween(FileTime::fromTicks(kMax), FileTime::fromTicks(-kMax)),
              nanoseconds::max());
}

}  // namespace
}  // namespace pellowin
