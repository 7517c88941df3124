/*
 * These tests cover the Thread base class's life cycle: start() runs initialise(), then run() only
 * when initialise returned zero, then cleanup(), and status() and error() report how it ended.
 * ScriptedThread overrides these hooks with set results and counters kept under its own mutex and
 * condition variable, so the test thread can wait, up to a ten-second deadline, for the worker to
 * reach a step. Further tests cover restarts, refused starts, stop() ending a long wait, a
 * remembered wake(), priority and affinity limits, and a thread killing or deleting itself. A
 * final test checks the signal mask of library threads.
 */
#include "system/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sched.h>
#include <signal.h>
#include <thread>
#include <vector>

using namespace QuorixSDK;
using namespace std::chrono_literals;

namespace {

// Bounds every wait on the worker, so a broken case fails instead of hanging.
constexpr auto kEventDeadline = 10s;

// A thread with scripted results that counts what was called and lets the
// test wait for those counts.  Its run() can be held in a wait until stopped.
class ScriptedThread : public Thread
{
public:
    // Values the hooks return. As the parametrised cases show, a nonzero value becomes error() and
    // sets the Error status.
    int initialiseResult = 0;
    int runResult = 0;
    bool holdUntilStopped = false;

    // Kills in the derived destructor, while m_ and cv_ still exist, because run() may still be
    // touching them.
    ~ScriptedThread() override { kill(); }

    int initialise() override
    {
        bump(initialiseCalls_);
        return initialiseResult;
    }
    int run() override
    {
        bump(runCalls_);
        // waitFor can return on a wake or a timeout, so terminate() is checked again after each
        // one.
        while (holdUntilStopped && !terminate())
            waitFor(60000);
        // Counts returns, so a test can tell that run() has ended without joining the thread.
        bump(runsLeft_);
        return runResult;
    }
    void cleanup() override { bump(cleanupCalls_); }

    int initialiseCalls() { return read(initialiseCalls_); }
    int runCalls() { return read(runCalls_); }
    int cleanupCalls() { return read(cleanupCalls_); }

    // Wait until run() was entered, has returned, or cleanup() ran n times.
    bool awaitRuns(int n) { return await(runCalls_, n); }
    bool awaitRunsLeft(int n) { return await(runsLeft_, n); }
    bool awaitCleanups(int n) { return await(cleanupCalls_, n); }

private:
    // Notifies after unlocking, so woken waiters do not block at once on m_.
    void bump(int& counter)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            ++counter;
        }
        cv_.notify_all();
    }
    int read(const int& counter)
    {
        std::lock_guard<std::mutex> lock(m_);
        return counter;
    }
    bool await(const int& counter, int n)
    {
        std::unique_lock<std::mutex> lock(m_);
        // Returns false when the deadline passes with the count still below n.
        return cv_.wait_for(lock, kEventDeadline, [&] { return counter >= n; });
    }

    std::mutex m_;
    std::condition_variable cv_;
    int initialiseCalls_ = 0;
    int runCalls_ = 0;
    int runsLeft_ = 0;
    int cleanupCalls_ = 0;
};

} // namespace

struct EndCase
{
    const char* name;
    int initialiseResult;
    int runResult;
    IThread::Status status;
    int error;
    // Expected run() calls: zero when initialise fails.
    int runCalls;
};

class ThreadEnd : public testing::TestWithParam<EndCase>
{};

TEST_P(ThreadEnd, StatusAndErrorFollowInitialiseAndRun)
{
    const EndCase& c = GetParam();
    ScriptedThread t;
    t.initialiseResult = c.initialiseResult;
    t.runResult = c.runResult;
    EXPECT_EQ(t.status(), IThread::eThreadStatusIdle);

    ASSERT_TRUE(t.start(0));
    // kill() waits for the end, so the status and counts checked next are final.
    ASSERT_TRUE(t.kill());
    EXPECT_EQ(t.status(), c.status);
    EXPECT_EQ(t.error(), c.error);
    EXPECT_EQ(t.initialiseCalls(), 1);
    EXPECT_EQ(t.runCalls(), c.runCalls);
    // cleanup() runs once even when initialise fails, as in the case where it returns 7.
    EXPECT_EQ(t.cleanupCalls(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadEnd,
    testing::Values(EndCase{"RunReturnsZero", 0, 0, IThread::eThreadStatusStopped, 0, 1},
                    EndCase{"RunReturnsError", 0, 5, IThread::eThreadStatusError, 5, 1},
                    EndCase{"InitialiseFails", 7, 0, IThread::eThreadStatusError, 7, 0}),
    [](const testing::TestParamInfo<EndCase>& p) { return p.param.name; });

TEST(Thread, StartWhileRunningIsRefusedAndStopWakesTheWaitAtOnce)
{
    ScriptedThread t;
    t.holdUntilStopped = true;
    ASSERT_TRUE(t.start(0));
    // Waits until run() is entered, so the second start() is refused against a thread that is
    // really running.
    ASSERT_TRUE(t.awaitRuns(1));
    EXPECT_FALSE(t.start(0));
    EXPECT_EQ(t.status(), IThread::eThreadStatusRunning);
    EXPECT_EQ(t.runCalls(), 1);

    // run() is inside a 60 s wait: stop() alone must end it.
    t.stop();
    // The flag stop() set stays readable.
    EXPECT_TRUE(t.terminate());
    EXPECT_TRUE(t.awaitRunsLeft(1));
    EXPECT_TRUE(t.kill());
    EXPECT_EQ(t.status(), IThread::eThreadStatusStopped);
}

TEST(Thread, RestartsAfterEndingAndAfterAFailedStart)
{
    ScriptedThread t;
    // A stack below the platform minimum is refused by the platform.
    EXPECT_FALSE(t.start(1));
    EXPECT_EQ(t.status(), IThread::eThreadStatusStartFailed);
    // The platform's refusal code is kept as the thread's error.
    EXPECT_EQ(t.error(), EINVAL);
    EXPECT_TRUE(t.kill()); // nothing to wait for

    ASSERT_TRUE(t.start(256 * 1024));
    ASSERT_TRUE(t.kill());
    EXPECT_EQ(t.status(), IThread::eThreadStatusStopped);
    EXPECT_TRUE(t.terminate());

    // Again, without kill() in between: start() clears the terminate flag
    // and reaps the run that ended on its own.
    ASSERT_TRUE(t.start(0));
    // A new start clears the flag that kill() left set.
    EXPECT_FALSE(t.terminate());
    // The second run must have finished before the third start, which then reaps it. That makes
    // three runs across three starts.
    ASSERT_TRUE(t.awaitCleanups(2));
    ASSERT_TRUE(t.start(0));
    ASSERT_TRUE(t.kill());
    EXPECT_EQ(t.runCalls(), 3);
    EXPECT_EQ(t.status(), IThread::eThreadStatusStopped);
}

TEST(Thread, DestroyAndKillOnANeverStartedThread)
{
    Thread t;
    // With nothing started, kill() has nothing to wait for. destroy() then clears the terminate
    // flag and leaves the status Idle.
    EXPECT_TRUE(t.kill());
    EXPECT_TRUE(t.terminate());
    t.destroy();
    EXPECT_EQ(t.status(), IThread::eThreadStatusIdle);
    EXPECT_FALSE(t.terminate());
    EXPECT_EQ(t.error(), 0);
    EXPECT_FALSE(t.setPriority(0));
    EXPECT_FALSE(t.setAffinity(1));
    // The default interval is 1000.
    EXPECT_EQ(t.interval(), 1000u);
    t.setInterval(50);
    EXPECT_EQ(t.interval(), 50u);
}

TEST(Thread, DestroyResetsAFinishedThread)
{
    ScriptedThread t;
    t.runResult = 9;
    ASSERT_TRUE(t.start(0));
    // destroy() reaps the ended run and resets status and error, although run() returned 9.
    t.destroy();
    EXPECT_EQ(t.status(), IThread::eThreadStatusIdle);
    EXPECT_EQ(t.error(), 0);
    EXPECT_EQ(t.cleanupCalls(), 1);
}

TEST(Thread, PriorityWithinThePolicyRangeAndAffinity)
{
    ScriptedThread t;
    t.holdUntilStopped = true;
    ASSERT_TRUE(t.start(0));
    ASSERT_TRUE(t.awaitRuns(1));

    int policy = sched_getscheduler(0);
    // Under SCHED_OTHER the priority range holds only 0, so 10 and -1 fall outside it.
    if (policy == SCHED_OTHER) {
        EXPECT_TRUE(t.setPriority(0));
        EXPECT_FALSE(t.setPriority(10));
        EXPECT_FALSE(t.setPriority(-1));
    }
    EXPECT_TRUE(t.setAffinity(-1)); // every processor
    EXPECT_FALSE(t.setAffinity(0)); // no processor
    t.kill();
}

TEST(Thread, WakeEndsTheNextWaitAndReadyIsSeen)
{
    // The waits work on any thread; here the test's own.
    Thread t;
    EXPECT_FALSE(t.waitFor(1));
    t.wake();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.waitFor(60000)); // the remembered wake ends it at once
    EXPECT_LT(std::chrono::steady_clock::now() - before, kEventDeadline);
    EXPECT_FALSE(t.waitFor(1)); // consumed

    std::atomic<bool> ready{false};
    // Returns false when the predicate stays false until the timeout.
    EXPECT_FALSE(t.waitUntil(1, [&] { return ready.load(); }));
    std::thread producer([&] {
        // ready is set before wake(), so the predicate already holds when the wait wakes.
        ready = true;
        t.wake();
    });
    EXPECT_TRUE(t.waitUntil(60000, [&] { return ready.load(); }));
    producer.join();
}

TEST(Thread, WaitUntilEndsOnStop)
{
    ScriptedThread t;
    std::atomic<bool> never{false};
    std::promise<bool> result;
    // The thread object is never started: its wait runs on this helper thread, and stop() alone
    // must end it with false.
    std::thread waiter([&] { result.set_value(t.waitUntil(60000, [&] { return never.load(); })); });
    auto f = result.get_future();
    t.stop();
    ASSERT_EQ(f.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_FALSE(f.get());
    waiter.join();
}

namespace {

class SelfKillingThread : public Thread
{
public:
    std::atomic<int> killResult{-1};
    ~SelfKillingThread() override { kill(); }
    int run() override
    {
        // kill() called from the thread's own run() returns false instead of waiting for itself.
        killResult = kill() ? 1 : 0;
        return 0;
    }
};

// Deletes its own object from run(), as a finished job thread may.
class SelfDeletingThread : public Thread
{
public:
    explicit SelfDeletingThread(std::shared_ptr<std::promise<bool>> done) : done_(std::move(done))
    {}
    int run() override
    {
        // done_ and the thread identity are read before delete this, since both go with the
        // object.
        std::shared_ptr<std::promise<bool>> done = done_;
        const bool wasCurrent = isCurrentThread();
        delete this;
        done->set_value(wasCurrent);
        return 0;
    }

private:
    std::shared_ptr<std::promise<bool>> done_;
};

} // namespace

TEST(Thread, AThreadCannotWaitForItself)
{
    SelfKillingThread t;
    ASSERT_TRUE(t.start(0));
    EXPECT_TRUE(t.kill());
    EXPECT_EQ(t.killResult, 0);
    EXPECT_EQ(t.status(), IThread::eThreadStatusStopped);
    // After the run ends, the test thread is not the worker.
    EXPECT_FALSE(t.isCurrentThread());
}

TEST(Thread, AThreadMayDeleteItself)
{
    auto done = std::make_shared<std::promise<bool>>();
    auto f = done->get_future();
    auto* t = new SelfDeletingThread(done);
    ASSERT_TRUE(t->start(0));
    ASSERT_EQ(f.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

namespace {

// Reports whether the asynchronous signals are blocked in the thread's run.
class SignalMaskThread : public Thread
{
public:
    std::promise<std::vector<int>> unblocked;

protected:
    int run() override
    {
        sigset_t mask;
        // Passing a null set with SIG_BLOCK only reads the current mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        std::vector<int> open;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
            if (sigismember(&mask, signal) == 0)
                open.push_back(signal);
        unblocked.set_value(open);
        return 0;
    }
};

} // namespace

TEST(Thread, LibraryThreadsLeaveCtrlCAndTerminationToTheApplicationsThreads)
{
    // A process-directed signal goes to any thread that does not block it;
    // the application's handler must not run on a library thread.  The
    // creating thread's own mask is left as it was.
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
    SignalMaskThread t;
    auto open = t.unblocked.get_future();
    ASSERT_TRUE(t.start(0));
    ASSERT_EQ(open.wait_for(kEventDeadline), std::future_status::ready);
    // None of the listed asynchronous signals may be open in the worker.
    EXPECT_EQ(open.get(), std::vector<int>{});
    EXPECT_TRUE(t.kill());
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    // Starting the worker leaves the creating thread's SIGINT blocking as it was.
    EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
}
