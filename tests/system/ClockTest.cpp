/*
 * Tests for the SDK clock functions. Wall-clock micro- and millisecond readings are checked
 * against std::chrono's system clock, and both wall and monotonic readings must never decrease.
 * Sleep must last at least its time, and Deadline is checked for expiry and remaining time,
 * including zero and maximal timeouts. The helper below supplies the reference time.
 */
#include "system/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

using namespace QuorixSDK;

namespace {

uint64_t systemClockMicroseconds()
{
    using namespace std::chrono;
    // The signed tick count since the epoch is cast to unsigned to compare directly with the SDK's
    // uint64_t readings.
    return static_cast<uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace

TEST(Clock, WallClocksAgreeWithTheSystemClock)
{
    InitialisePerformanceTimers();
    // Reference samples taken before and after bracket the SDK readings, so each must fall between
    // them.
    const uint64_t before = systemClockMicroseconds();
    const uint64_t us = GetMicroseconds();
    const uint64_t ms = GetMilliseconds();
    const uint64_t after = systemClockMicroseconds();

    EXPECT_GE(us, before);
    EXPECT_LE(us, after);
    // Milliseconds are rounded to the nearest: at most half a millisecond
    // before the first sample's value, at most half after the last.
    EXPECT_GE(ms * 1000 + 500, before);
    EXPECT_LE(ms * 1000, after + 500);
    // Seconds since the epoch, well past 2020, nowhere near a 64-bit wrap.
    EXPECT_GT(us / 1000000, 1577836800u);
    // Keeps room to multiply the reading by 1000 without wrapping.
    EXPECT_LT(us, std::numeric_limits<uint64_t>::max() / 1000);
}

TEST(Clock, SuccessiveReadingsNeverGoBack)
{
    uint64_t lastUs = GetMicroseconds();
    uint64_t lastMs = GetMilliseconds();
    uint64_t lastMonoUs = MonotonicMicroseconds();
    uint64_t lastMonoMs = MonotonicMilliseconds();
    // ASSERT stops at the first backwards step instead of reporting thousands of failures.
    for (int i = 0; i < 10000; ++i) {
        const uint64_t us = GetMicroseconds();
        const uint64_t ms = GetMilliseconds();
        const uint64_t monoUs = MonotonicMicroseconds();
        const uint64_t monoMs = MonotonicMilliseconds();
        ASSERT_GE(us, lastUs);
        ASSERT_GE(ms, lastMs);
        ASSERT_GE(monoUs, lastMonoUs);
        ASSERT_GE(monoMs, lastMonoMs);
        lastUs = us;
        lastMs = ms;
        lastMonoUs = monoUs;
        lastMonoMs = monoMs;
    }
}

TEST(Clock, SleepLastsAtLeastItsTime)
{
    Sleep(0); // yields, returns
    const uint64_t start = MonotonicMicroseconds();
    Sleep(3);
    // 3 ms is 3000 microseconds on the monotonic clock.
    EXPECT_GE(MonotonicMicroseconds() - start, 3000u);
}

TEST(Deadline, ExpiryAndRemainingTime)
{
    const Deadline now(0);
    EXPECT_TRUE(now.expired());
    EXPECT_EQ(now.remainingMilliseconds(), 0u);
    EXPECT_EQ(now.remainingMicroseconds(), 0u);

    const Deadline minute(60000);
    EXPECT_FALSE(minute.expired());
    EXPECT_LE(minute.remainingMilliseconds(), 60000u);
    // The lower bound tolerates up to 10 s passing between construction and this check.
    EXPECT_GT(minute.remainingMilliseconds(), 50000u);
    EXPECT_LE(minute.remainingMicroseconds(), 60000000u);

    // "For ever" neither overflows nor wraps into the past.
    const Deadline never(std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(never.expired());
    // The maximal deadline's remaining time is capped at the 32-bit maximum.
    EXPECT_EQ(never.remainingMilliseconds(), std::numeric_limits<uint32_t>::max());
}
