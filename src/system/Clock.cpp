/*
 * Implements sleeping, wall-clock and monotonic readings, and Deadline on the POSIX clocks.
 * Sleep() waits until an absolute monotonic end time, wall readings come from gettimeofday, and
 * monotonic readings come from clock_gettime. A Deadline keeps one steady_clock time point and
 * reports the time left, rounded up.
 */
#include "system/Clock.h"

#include <cerrno>
#include <ctime>
#include <limits>
#include <sys/time.h>
#include <thread>

namespace QuorixSDK {

void Sleep(unsigned long ms)
{
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    // clock_nanosleep takes any length (usleep refuses a second or more) and
    // an absolute end time keeps the total right across interrupting signals.
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(ms / 1000);
    // Carry the nanoseconds into seconds: 1500 ms from tv_nsec 700000000 gives 1200000000, which
    // becomes 200000000 and one more second.
    end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_nsec -= 1000000000L;
        ++end.tv_sec;
    }
    // clock_nanosleep returns its error number instead of setting errno; only EINTR sleeps again,
    // toward the same end time.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
}

uint64_t GetMilliseconds()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Adding 500 rounds to the nearest millisecond: tv_usec 999600 gives 1000.
    return static_cast<uint64_t>(tv.tv_sec) * 1000u +
           (static_cast<uint64_t>(tv.tv_usec) + 500u) / 1000u;
}

uint64_t GetMicroseconds()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

void InitialisePerformanceTimers() {}

uint64_t MonotonicMilliseconds()
{
    // Truncates, so 1999 µs reads as 1 ms.
    return MonotonicMicroseconds() / 1000u;
}

uint64_t MonotonicMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

Deadline::Deadline(uint64_t ms)
{
    // Clamp so that "wait for ever" values cannot overflow the time point.
    constexpr uint64_t kMaxMs = uint64_t{1} << 40; // about 35 years
    at_ = Clock::now() + std::chrono::milliseconds(ms < kMaxMs ? ms : kMaxMs);
}

bool Deadline::expired() const
{
    return Clock::now() >= at_;
}

uint64_t Deadline::remainingMicroseconds() const
{
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounding up means a positive remainder never reports 0 before expired() is true.
    return static_cast<uint64_t>(std::chrono::ceil<std::chrono::microseconds>(left).count());
}

uint32_t Deadline::remainingMilliseconds() const
{
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms =
        static_cast<uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(ms);
}

} // namespace QuorixSDK
