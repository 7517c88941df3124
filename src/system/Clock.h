// Clocks and sleeping.
//
// Two clocks, for two purposes:
//  - Wall clock (GetMilliseconds, GetMicroseconds): time stamps that are
//    written out — log lines, CSV rows, values reported to the application.
//    It jumps when the system time is set, so never measure intervals with it.
//  - Monotonic clock (MonotonicMilliseconds, MonotonicMicroseconds, Deadline):
//    every timeout, period and deadline.  It never jumps.
#pragma once

#include <chrono>
#include <cstdint>

namespace QuorixSDK {

/// Suspends the calling thread for ms milliseconds (resumed after signals);
/// Sleep(0) yields the processor.  Prefer Thread::waitFor() inside a thread
/// loop, which ends early on a stop request.  Thread-safe: yes.
void Sleep(unsigned long ms);

/// Wall-clock milliseconds since the epoch: seconds * 1000 plus the
/// microseconds rounded to the nearest millisecond.  Thread-safe: yes.
uint64_t GetMilliseconds();

/// Wall-clock microseconds since the epoch.  Thread-safe: yes.
uint64_t GetMicroseconds();

/// Prepares the clocks; nothing to do on this platform.  Thread-safe: yes.
void InitialisePerformanceTimers();

/// Monotonic milliseconds since an arbitrary start.  Thread-safe: yes.
uint64_t MonotonicMilliseconds();

/// Monotonic microseconds since an arbitrary start.  Thread-safe: yes.
uint64_t MonotonicMicroseconds();

/// A point in time on the monotonic clock, a given time from its creation.
///
///     Deadline limit(10000);
///     while (!ready() && !limit.expired())
///         thread.waitFor(limit.remainingMilliseconds());
///
/// Thread-safe: const members yes; a Deadline is a plain value.
class Deadline
{
public:
    using Clock = std::chrono::steady_clock;

    /// Expires ms milliseconds from now.
    explicit Deadline(uint64_t ms);

    /// True once the deadline has passed.
    bool expired() const;
    /// Milliseconds left, rounded up, 0 once expired; at most UINT32_MAX.
    uint32_t remainingMilliseconds() const;
    /// Microseconds left, 0 once expired.
    uint64_t remainingMicroseconds() const;
    /// The deadline as a steady_clock time point, for wait_until().
    Clock::time_point timePoint() const { return at_; }

private:
    Clock::time_point at_;
};

} // namespace QuorixSDK
