/*
 * Exercises Timer from the outside: callbacks registered with addCallback run on the timer's own
 * thread, and each test records their calls in a shared Recorder so the test thread can wait for
 * them with a deadline. The tests cover defaults, one-shot and repeating modes, configuration
 * changes while running, stop, very large intervals, the earliest firing time and destruction
 * while running. Each Recorder is declared before its Timer, so the timer is destroyed and its
 * thread joined before the recorder its callbacks write to goes away.
 */
#include "system/Timer.h"

#include "system/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

using namespace QuorixSDK;
using namespace std::chrono_literals;

namespace {

// Upper bound for every wait on callbacks, so a timer that never fires fails an assertion instead
// of hanging the run.
constexpr auto kEventDeadline = 10s;

// Records the callbacks' calls, in order, and lets the test wait for them.
struct Recorder
{
    std::mutex m;
    std::condition_variable cv;
    std::string calls; // one letter per callback call
    // Monotonic time of the first recorded call, set only while calls is still empty and read
    // under m.
    uint64_t firstCallUs = 0;

    void record(char letter)
    {
        {
            std::lock_guard<std::mutex> lock(m);
            if (calls.empty())
                firstCallUs = MonotonicMicroseconds();
            calls += letter;
        }
        // Notified after the lock is released, so a woken waiter can take m at once.
        cv.notify_all();
    }
    bool awaitCalls(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        // Returns false when the deadline passes before n calls, which the callers' ASSERTs turn
        // into a failure.
        return cv.wait_for(lock, kEventDeadline, [&] { return calls.size() >= n; });
    }
    std::string snapshot()
    {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
};

// Each callback ignores the Timer pointer, treats the user data as the Recorder and appends its
// own letter, so the string shows the order in which callbacks ran.
void callA(Timer*, void* data)
{
    static_cast<Recorder*>(data)->record('A');
}
void callB(Timer*, void* data)
{
    static_cast<Recorder*>(data)->record('B');
}
void callC(Timer*, void* data)
{
    static_cast<Recorder*>(data)->record('C');
}

// The timer's thread ends on its own shortly after its last callback.
bool awaitInactive(const Timer& timer)
{
    // Polls with yield rather than sleeping; active() is read once more after the loop, so a timer
    // that ends just as the deadline expires still counts as inactive.
    const Deadline limit(10000);
    while (timer.active() && !limit.expired())
        std::this_thread::yield();
    return !timer.active();
}

} // namespace

TEST(Timer, Defaults)
{
    Timer timer;
    EXPECT_EQ(timer.interval(), 1000u);
    EXPECT_EQ(timer.mode(), Timer::eTimerModeRepeat);
    EXPECT_FALSE(timer.active());
}

TEST(Timer, OnceModesFireOnceAndEndTheThread)
{
    // Each raw value, cast to Timer::Mode, is expected to run the callback list once; with two
    // callbacks, one run yields "AB".
    for (int mode : {0, 2, -1}) {
        SCOPED_TRACE(mode);
        Recorder rec;
        Timer timer;
        timer.addCallback(&callA, &rec);
        // A null callback must not take a slot: the list still yields exactly "AB".
        timer.addCallback(nullptr, &rec); // ignored
        timer.addCallback(&callB, &rec);
        timer.setInterval(2);
        timer.setMode(static_cast<Timer::Mode>(mode));
        ASSERT_TRUE(timer.start());
        ASSERT_TRUE(rec.awaitCalls(2));
        ASSERT_TRUE(awaitInactive(timer));
        EXPECT_EQ(rec.snapshot(), "AB");

        // Restartable once it has ended.
        ASSERT_TRUE(timer.start());
        // The second run appends to the same recorder, so four calls in all.
        ASSERT_TRUE(rec.awaitCalls(4));
        ASSERT_TRUE(awaitInactive(timer));
        EXPECT_EQ(rec.snapshot(), "ABAB");
    }
}

TEST(Timer, RepeatsInOrderAndIgnoresConfigurationWhileRunning)
{
    Recorder rec;
    Timer timer;
    timer.addCallback(&callA, &rec);
    timer.addCallback(&callB, &rec);
    timer.setInterval(1);
    ASSERT_TRUE(timer.start());
    // A second start while running returns false and leaves the running timer as it is.
    EXPECT_FALSE(timer.start());
    EXPECT_TRUE(timer.active());

    // Changes made while running are dropped: C never appears, and interval and mode still read 1
    // and repeat.
    timer.addCallback(&callC, &rec);
    timer.setInterval(5000);
    timer.setMode(Timer::eTimerModeOnce);
    EXPECT_EQ(timer.interval(), 1u);
    EXPECT_EQ(timer.mode(), Timer::eTimerModeRepeat);

    // Ten calls are five full passes of A then B.
    ASSERT_TRUE(rec.awaitCalls(10));
    timer.stop();
    ASSERT_TRUE(awaitInactive(timer));
    const std::string calls = rec.snapshot();
    // Stop may not cut a pass between A and B, so the count stays even and the letters alternate
    // starting with A.
    ASSERT_EQ(calls.size() % 2, 0u) << calls; // a pass completes its list
    for (size_t i = 0; i < calls.size(); ++i)
        ASSERT_EQ(calls[i], i % 2 == 0 ? 'A' : 'B') << calls;

    // Stopped, configuration is taken again.
    timer.setInterval(7);
    EXPECT_EQ(timer.interval(), 7u);
}

TEST(Timer, StopEndsALongWaitWithoutFiring)
{
    Recorder rec;
    Timer timer;
    timer.addCallback(&callA, &rec);
    // 3600 × 1000 = 3,600,000; a stop right after start must end this wait instead of letting it
    // run out, with no call recorded.
    timer.setInterval(uint64_t{3600} * 1000);
    ASSERT_TRUE(timer.start());
    timer.stop();
    EXPECT_TRUE(awaitInactive(timer));
    EXPECT_EQ(rec.snapshot(), "");
}

TEST(Timer, HugeIntervalsWaitInsteadOfOverflowing)
{
    // Beyond the signed range, or beyond what a nanosecond clock holds: such
    // an interval must neither fire at once nor loop.  A short reference
    // timer gives the moment by which an overflowed one would have fired.
    for (uint64_t interval : {UINT64_MAX, uint64_t{1} << 63, uint64_t{9300000000000},
                              uint64_t{1} << 40, (uint64_t{1} << 40) + 1}) {
        SCOPED_TRACE(interval);
        Recorder rec;
        Timer huge;
        huge.addCallback(&callA, &rec);
        huge.setInterval(interval);
        Timer reference;
        reference.addCallback(&callB, &rec);
        reference.setInterval(50);
        reference.setMode(Timer::eTimerModeOnce);
        ASSERT_TRUE(huge.start());
        ASSERT_TRUE(reference.start());
        // The reference timer's first call marks the moment by which a wrapped interval would
        // already have fired; the huge timer must still be active and must not have recorded an A.
        ASSERT_TRUE(rec.awaitCalls(1));
        EXPECT_TRUE(huge.active());
        huge.stop();
        EXPECT_TRUE(awaitInactive(huge));
        const std::string calls = rec.snapshot();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), 'A'), 0) << "fired at once";
        EXPECT_EQ(calls.substr(0, 1), "B");
    }
}

TEST(Timer, NeverFiresBeforeTheInterval)
{
    Recorder rec;
    Timer timer;
    timer.addCallback(&callA, &rec);
    timer.setInterval(30);
    timer.setMode(Timer::eTimerModeOnce);
    // Taken before start, so the measured gap can only exceed the real one; the check treats the
    // interval as milliseconds, 30 becoming at least 30000 µs.
    const uint64_t startUs = MonotonicMicroseconds();
    ASSERT_TRUE(timer.start());
    ASSERT_TRUE(rec.awaitCalls(1));
    // firstCallUs is written under m on the timer thread, so it is read under the same lock.
    std::lock_guard<std::mutex> lock(rec.m);
    EXPECT_GE(rec.firstCallUs - startUs, 30000u);
}

TEST(Timer, DestructionWaitsForARunningTimer)
{
    Recorder rec;
    {
        Timer timer;
        timer.addCallback(&callA, &rec);
        timer.setInterval(1);
        ASSERT_TRUE(timer.start());
        ASSERT_TRUE(rec.awaitCalls(1));
    } // joins; no callback may run after this
    const std::string after = rec.snapshot();
    EXPECT_FALSE(after.empty());
    // Both snapshots must match: once the destructor has returned, nothing may append.
    EXPECT_EQ(rec.snapshot(), after);
}
