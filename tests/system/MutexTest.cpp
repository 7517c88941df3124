#include "system/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

using namespace QuorixSDK;
using namespace std::chrono_literals;

namespace {

constexpr auto kEventDeadline = 10s;

// A handle that exists but whose platform mutex is gone.
struct DestroyedHandle
{
    MutexHandle handle;
    DestroyedHandle() { handle.destroy(); }
};

} // namespace

TEST(MutexHandle, IsValidAfterCreationAndInvalidAfterDestroy)
{
    MutexHandle h;
    EXPECT_TRUE(h.isValid());
    EXPECT_EQ(h.error(), 0);
    h.destroy();
    EXPECT_FALSE(h.isValid());
    h.destroy(); // harmless twice
}

// A missing or invalid handle: every operation records 22 and none blocks
// (a blocking one would hang the test).
TEST(Mutex, MissingOrInvalidHandleRecordsInvalidArgument)
{
    DestroyedHandle destroyed;
    for (MutexHandle* handle : {static_cast<MutexHandle*>(nullptr), &destroyed.handle}) {
        SCOPED_TRACE(handle ? "destroyed handle" : "no handle");
        Mutex m(handle, "");
        EXPECT_FALSE(m.lock());
        EXPECT_EQ(m.error(), EINVAL);
        EXPECT_FALSE(m.release());
        EXPECT_EQ(m.error(), EINVAL);

        MutexRAII guard(handle, "");
        EXPECT_EQ(guard.error(), EINVAL);
        EXPECT_FALSE(guard.locked());
        EXPECT_FALSE(guard.release());
        EXPECT_EQ(guard.error(), EINVAL);
    }
}

TEST(Mutex, SecondLockBySameThreadFailsWithoutDroppingTheFirst)
{
    MutexHandle h;
    Mutex outer(&h, "");
    ASSERT_TRUE(outer.lock());
    EXPECT_EQ(outer.error(), 0);

    Mutex inner(&h, "");
    EXPECT_FALSE(inner.lock());
    EXPECT_EQ(inner.error(), EDEADLK);
    // The inner section must not unlock what the outer one holds.
    EXPECT_FALSE(inner.release());
    EXPECT_EQ(inner.error(), EPERM);
    {
        MutexRAII nested(&h, "");
        EXPECT_EQ(nested.error(), EDEADLK);
        EXPECT_FALSE(nested.locked());
    } // nor may the guard's destructor

    EXPECT_TRUE(outer.release()); // still held until here
    EXPECT_FALSE(outer.release());
    EXPECT_EQ(outer.error(), EPERM);
}

TEST(Mutex, UnlockByANonOwnerFails)
{
    MutexHandle h;
    Mutex owner(&h, "");
    ASSERT_TRUE(owner.lock());
    std::async(std::launch::async, [&] {
        Mutex other(&h, "");
        EXPECT_FALSE(other.release());
        EXPECT_EQ(other.error(), EPERM);
    }).get();
    EXPECT_TRUE(owner.release());
}

TEST(MutexRAII, LocksForItsScopeAndReleasesOnce)
{
    MutexHandle h;
    {
        MutexRAII guard(&h, "");
        EXPECT_EQ(guard.error(), 0);
        EXPECT_TRUE(guard.locked());
        EXPECT_TRUE(guard.release());
        EXPECT_FALSE(guard.release());
        EXPECT_EQ(guard.error(), EPERM);
    }
    // Neither the early release nor the destructor left it locked or
    // unlocked twice: the same thread can take it again.
    Mutex m(&h, "");
    EXPECT_TRUE(m.lock());
    EXPECT_TRUE(m.release());
}

TEST(MutexRAII, ExcludesOtherThreads)
{
    MutexHandle h;
    long counter = 0; // plain: only the mutex keeps the increments apart
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            MutexRAII guard(&h, "");
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(MutexRAII, ASecondThreadWaitsForTheHolder)
{
    MutexHandle h;
    std::atomic<bool> released{false};
    auto guard = std::make_unique<MutexRAII>(&h, "");
    std::promise<void> trying;
    auto waiter = std::async(std::launch::async, [&] {
        trying.set_value();
        MutexRAII second(&h, "");
        return second.error() == 0 && released.load();
    });
    trying.get_future().wait();
    released = true;
    guard.reset();
    ASSERT_EQ(waiter.wait_for(kEventDeadline), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

TEST(ConditionVariable, WaitSeesTheConditionSetByAnotherThread)
{
    MutexHandle h;
    ConditionVariable cv;
    ASSERT_TRUE(cv.isValid());
    bool ready = false; // guarded by h

    std::thread notifier([&] {
        MutexRAII guard(&h, "");
        ready = true;
        cv.notifyAll();
    });
    {
        MutexRAII guard(&h, "");
        EXPECT_TRUE(cv.waitFor(&h, 60000, [&] { return ready; }));
        EXPECT_TRUE(guard.locked());
    }
    notifier.join();
}

TEST(ConditionVariable, TimeoutsAndUnusableHandles)
{
    MutexHandle h;
    ConditionVariable cv;
    {
        MutexRAII guard(&h, "");
        EXPECT_FALSE(cv.waitFor(&h, 1));
        EXPECT_FALSE(cv.waitFor(&h, 1, [] { return false; }));
        EXPECT_TRUE(cv.waitFor(&h, 60000, [] { return true; }));
    }
    // Not held by the caller: refused at once rather than waiting.
    EXPECT_FALSE(cv.waitFor(&h, 60000, [] { return false; }));

    DestroyedHandle destroyed;
    EXPECT_FALSE(cv.waitFor(nullptr, 60000));
    EXPECT_FALSE(cv.waitFor(&destroyed.handle, 60000, [] { return false; }));
    cv.notifyOne(); // no waiter: nothing happens
}
