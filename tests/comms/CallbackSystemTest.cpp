// The callback registries and the event thread: delivery order, registration
// rules, re-entrant registration from inside callbacks, and the lifetime of
// the system against concurrent posts.
#include "comms/CallbackSystem.h"
#include "comms/EventProcessorThread.h"
#include "include/TestFiles.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace QuorixSDK {
namespace {

using namespace std::chrono_literals;

// Drives CallbackSystem through its static register, unregister and post functions. The callbacks
// are plain functions that add lines to a process-wide Record, so each test can wait for and
// compare what the event thread delivered. The fixture destroys any system and log left over,
// points the log at a file for this test, clears the record and gate, and creates a fresh system.
// Teardown opens the gate before destroying the system. kDeadline bounds every wait, so a lost
// event fails the test instead of hanging it.
constexpr auto kDeadline = 10s;

// What the callbacks saw, in order.  Callbacks are plain functions, so the
// record is process-wide; each test starts it afresh.
class Record
{
public:
    // The lock is released before notifying, so woken waiters can take the mutex at once.
    void add(std::string line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }

    /// Waits (up to the deadline) until ready(lines) holds.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& ready)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for with a predicate checks ready again under the lock after each wake-up. It
        // returns false if the deadline passes with ready still false.
        return changed_.wait_for(lock, kDeadline, [&] { return ready(lines_); });
    }

    bool waitForCount(size_t n)
    {
        return waitFor([n](const std::vector<std::string>& lines) { return lines.size() >= n; });
    }

    /// Waits until a line equal to line was recorded.
    bool waitForLine(const std::string& line)
    {
        return waitFor([&](const std::vector<std::string>& lines) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so callers can inspect the lines without holding the lock.
        return lines_;
    }

    size_t count(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts identical lines; the tests use it to show that an event reached a handler exactly
        // once.
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

Record& record()
{
    // A function-local static, built on first use and shared by every test in the process.
    static Record r;
    return r;
}

std::string hex(uint64_t v)
{
    char text[32];
    // Lowercase hex without prefix or padding: 7 becomes "7" and 0xECF00015 becomes "ecf00015". 32
    // bytes hold all 16 digits of a 64-bit value.
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

// A gate a callback can block on until the test opens it.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool waitOpen()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns false if the gate is not opened within kDeadline.
        return changed_.wait_for(lock, kDeadline, [&] { return open_; });
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // SetUp closes the gate again, so a gate opened by one test does not let the next test's
        // callback through.
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

Gate& gate()
{
    static Gate g;
    return g;
}

void connectedA(uint64_t h)
{
    record().add("connected A " + hex(h));
}
void connectedB(uint64_t h)
{
    record().add("connected B " + hex(h));
}
void connectedOld()
{
    record().add("connected old");
}
void disconnectedA(uint64_t h)
{
    record().add("disconnected A " + hex(h));
}
void disconnectedOld()
{
    record().add("disconnected old");
}
void newValueA(uint64_t h, ControllerStatus s)
{
    record().add("value A " + hex(h) + " " + hex(s.value));
}
void newValueC(uint64_t h, ControllerStatus s)
{
    record().add("value C " + hex(h) + " " + hex(s.value));
}
// The older-style new-value signature takes only the handle, so its line has no status.
void newValueOld(uint64_t h)
{
    record().add("value old " + hex(h));
}
void errorA(uint64_t h, uint32_t code)
{
    record().add("error A " + hex(h) + " " + hex(code));
}
void logA(LogSeverityCode severity, const char* text)
{
    record().add("log A " + std::to_string(severity) + " " + text);
}
void logMarker(LogSeverityCode, const char* text)
{
    // Only marker lines are recorded, so other log lines posted during a test stay out of the
    // record.
    if (std::string(text).starts_with("marker "))
        record().add(text);
}

void connectedSleeping(uint64_t h)
{
    // Events posted after this one must wait for it rather than overtake it.
    std::this_thread::sleep_for(300ms); // a slow application callback
    record().add("connected slow " + hex(h));
}

ControllerStatus status(uint64_t value)
{
    // Value-initialised, so every field except value is zero.
    ControllerStatus s{};
    s.value = value;
    return s;
}

// The runtime log, which the callback system writes to, goes to a file of
// each test's own in the tests' temporary directory.
const std::string& logDir()
{
    return test::scratchDir("callbacks");
}

class CallbackSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The system and log from an earlier test are destroyed first, and the path then names
        // this test's own log file.
        CallbackSystem::destroy();
        Log::destroy();
        Log::setPath(logDir() + "/callbacks-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
        record().clear();
        gate().reset();
        // getInstance creates the fresh system each test starts with.
        ASSERT_NE(CallbackSystem::getInstance(), nullptr);
    }
    void TearDown() override
    {
        gate().open(); // never leave a callback blocked
        CallbackSystem::destroy();
    }
};

TEST_F(CallbackSystemTest, DeliversInPostingOrderAcrossKindsBehindASlowCallback)
{
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedSleeping));
    ASSERT_TRUE(CallbackSystem::registerNewValueCallbackHandler(&newValueA));
    ASSERT_TRUE(CallbackSystem::registerErrorCallbackHandler(&errorA));
    ASSERT_TRUE(CallbackSystem::registerDisconnectedCallbackHandler(&disconnectedA));
    ASSERT_TRUE(CallbackSystem::registerLogCallbackHandler(&logA));

    // The first callback sleeps 300 ms, yet the four later events of other kinds arrive after it
    // and in posting order. Severity eLogSeverityWarning appears as 2 in the log line.
    CallbackSystem::postConnectionEvent(7);
    CallbackSystem::postNewValueEvent(7, status(0x2a));
    CallbackSystem::postErrorEvent(7, 0xECF00015u);
    CallbackSystem::postLogEvent(eLogSeverityWarning, "line");
    CallbackSystem::postDisconnectionEvent(7);

    ASSERT_TRUE(record().waitForCount(5));
    EXPECT_EQ(record().lines(),
              (std::vector<std::string>{"connected slow 7", "value A 7 2a", "error A 7 ecf00015",
                                        "log A 2 line", "disconnected A 7"}));
}

TEST_F(CallbackSystemTest, CallsNewAndOlderStyleEntriesInRegistrationOrder)
{
    ASSERT_TRUE(CallbackSystem::registerNewValueCallbackHandler(&newValueA));
    ASSERT_TRUE(CallbackSystem::registerDeprecatedNewValueCallbackHandler(&newValueOld));
    ASSERT_TRUE(CallbackSystem::registerNewValueCallbackHandler(&newValueC));
    ASSERT_TRUE(CallbackSystem::registerDeprecatedConnectedCallbackHandler(&connectedOld));
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedA));
    ASSERT_TRUE(CallbackSystem::registerDeprecatedDisconnectedCallbackHandler(&disconnectedOld));

    // For each kind, new-style and older-style handlers are called from one list in registration
    // order: A, old, C for values, and old then A for connected.
    CallbackSystem::postNewValueEvent(5, status(0x1234));
    CallbackSystem::postConnectionEvent(6);
    CallbackSystem::postDisconnectionEvent(6);

    ASSERT_TRUE(record().waitForCount(6));
    EXPECT_EQ(record().lines(),
              (std::vector<std::string>{"value A 5 1234", "value old 5", "value C 5 1234",
                                        "connected old", "connected A 6", "disconnected old"}));
}

// One row per registry: register twice (true, false), then one event reaches
// the function once; remove twice (true, false), then events no longer do.
struct RegistryCase
{
    const char* name;
    // add and remove return the register and unregister results. post sends one event of the
    // registry's kind. seen is the line that the registry's handler records.
    std::function<bool()> add;
    std::function<bool()> remove;
    std::function<void()> post;
    std::string seen;
};

TEST_F(CallbackSystemTest, RegistrationRulesHoldForEveryRegistry)
{
    using CS = CallbackSystem;
    const std::vector<RegistryCase> cases = {
        {"connected", [] { return CS::registerConnectedCallbackHandler(&connectedA); },
         [] { return CS::unregisterConnectedCallbackHandler(&connectedA); },
         [] { CS::postConnectionEvent(1); }, "connected A 1"},
        {"disconnected", [] { return CS::registerDisconnectedCallbackHandler(&disconnectedA); },
         [] { return CS::unregisterDisconnectedCallbackHandler(&disconnectedA); },
         [] { CS::postDisconnectionEvent(2); }, "disconnected A 2"},
        {"new value", [] { return CS::registerNewValueCallbackHandler(&newValueA); },
         [] { return CS::unregisterNewValueCallbackHandler(&newValueA); },
         [] { CS::postNewValueEvent(3, status(9)); }, "value A 3 9"},
        {"error", [] { return CS::registerErrorCallbackHandler(&errorA); },
         [] { return CS::unregisterErrorCallbackHandler(&errorA); },
         [] { CS::postErrorEvent(4, 0xECF00016u); }, "error A 4 ecf00016"},
        {"log", [] { return CS::registerLogCallbackHandler(&logA); },
         [] { return CS::unregisterLogCallbackHandler(&logA); },
         [] { CS::postLogEvent(eLogSeverityError, "x"); }, "log A 3 x"},
        {"older connected",
         [] { return CS::registerDeprecatedConnectedCallbackHandler(&connectedOld); },
         [] { return CS::unregisterDeprecatedConnectedCallbackHandler(&connectedOld); },
         [] { CS::postConnectionEvent(5); }, "connected old"},
        {"older new value",
         [] { return CS::registerDeprecatedNewValueCallbackHandler(&newValueOld); },
         [] { return CS::unregisterDeprecatedNewValueCallbackHandler(&newValueOld); },
         [] { CS::postNewValueEvent(6, status(1)); }, "value old 6"},
    };
    // A marker after each event: once it arrives, everything posted before
    // it has been delivered.
    ASSERT_TRUE(CS::registerLogCallbackHandler(&logMarker));
    // Markers are numbered, so each wait matches only its own marker and never an earlier one.
    int marker = 0;
    const auto sync = [&marker] {
        const std::string text = "marker " + std::to_string(++marker);
        CS::postLogEvent(eLogSeverityInformation, text.c_str());
        return record().waitForLine(text);
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.add());
        // Registering the same function a second time is refused.
        EXPECT_FALSE(c.add());
        c.post();
        ASSERT_TRUE(sync());
        // Exactly one line shows the duplicate registration added no second entry.
        EXPECT_EQ(record().count(c.seen), 1u);

        EXPECT_TRUE(c.remove());
        // A second removal of the same function fails, and the event after it adds no line, so the
        // count stays at 1.
        EXPECT_FALSE(c.remove());
        c.post();
        ASSERT_TRUE(sync());
        EXPECT_EQ(record().count(c.seen), 1u);
    }
}

TEST_F(CallbackSystemTest, NewAndOlderStyleOfOneFunctionAreSeparateEntries)
{
    // The same address stored as the new-style and as the older-style member
    // of the connected pair: removal of one leaves the other.
    auto* asOld = reinterpret_cast<QuorixDeprecatedConnectedCallback>(&connectedA);
    EXPECT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedA));
    EXPECT_TRUE(CallbackSystem::registerDeprecatedConnectedCallbackHandler(asOld));
    EXPECT_TRUE(CallbackSystem::isDeprecatedConnectedCallbackRegistered(asOld));
    // Removing the new-style entry leaves the older-style entry with the same address registered.
    EXPECT_TRUE(CallbackSystem::unregisterConnectedCallbackHandler(&connectedA));
    EXPECT_TRUE(CallbackSystem::isDeprecatedConnectedCallbackRegistered(asOld));
    EXPECT_TRUE(CallbackSystem::unregisterDeprecatedConnectedCallbackHandler(asOld));
    EXPECT_FALSE(CallbackSystem::isDeprecatedConnectedCallbackRegistered(asOld));
}

TEST_F(CallbackSystemTest, NullFunctionsAreRefused)
{
    // Registering or removing null fails for every kind tried.
    EXPECT_FALSE(CallbackSystem::registerConnectedCallbackHandler(nullptr));
    EXPECT_FALSE(CallbackSystem::registerLogCallbackHandler(nullptr));
    EXPECT_FALSE(CallbackSystem::registerDeprecatedNewValueCallbackHandler(nullptr));
    EXPECT_FALSE(CallbackSystem::unregisterErrorCallbackHandler(nullptr));
}

// --- Registration and removal from inside callbacks ---------------------------

void connectedLate(uint64_t h)
{
    record().add("late " + hex(h));
}
void connectedVictim(uint64_t h)
{
    record().add("victim " + hex(h));
}

// Removes the victim (registered after it) and adds the late one, then
// removes itself: all on the event thread, in the middle of a delivery.
void connectedRewiring(uint64_t h)
{
    record().add("rewiring " + hex(h));
    // This returns true because the victim is still registered when the first callback runs.
    record().add(
        std::string("removed victim ") +
        (CallbackSystem::unregisterConnectedCallbackHandler(&connectedVictim) ? "1" : "0"));
    record().add(std::string("added late ") +
                 (CallbackSystem::registerConnectedCallbackHandler(&connectedLate) ? "1" : "0"));
    record().add(
        std::string("removed self ") +
        (CallbackSystem::unregisterConnectedCallbackHandler(&connectedRewiring) ? "1" : "0"));
}

TEST_F(CallbackSystemTest, CallbacksMayRegisterAndRemoveCallbacksOfTheirOwnKind)
{
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedRewiring));
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedVictim));

    // Both events are queued before either is delivered, so the changes made during event 1 decide
    // who hears event 2.
    CallbackSystem::postConnectionEvent(1);
    CallbackSystem::postConnectionEvent(2);

    // Event 1: the victim, removed by an earlier callback, is skipped; the
    // late one, added during it, first hears of event 2; the rewiring one
    // removed itself and hears nothing more.
    ASSERT_TRUE(record().waitForLine("late 2"));
    CallbackSystem::postConnectionEvent(3);
    ASSERT_TRUE(record().waitForLine("late 3"));
    // The full record shows the victim never ran, and the rewiring callback ran only for event 1.
    EXPECT_EQ(record().lines(),
              (std::vector<std::string>{"rewiring 1", "removed victim 1", "added late 1",
                                        "removed self 1", "late 2", "late 3"}));
}

// Many rounds of registration and removal from inside callbacks while other
// threads post, register and remove: ThreadSanitizer watches the lists.
void churnA(uint64_t h);
void churnB(uint64_t h);
// Even handles remove churnB and odd ones add it back. churnB does the same to churnA on multiples
// of 3, so the list changes on most deliveries while it is being walked.
void churnA(uint64_t h)
{
    if (h % 2 == 0)
        CallbackSystem::unregisterConnectedCallbackHandler(&churnB);
    else
        CallbackSystem::registerConnectedCallbackHandler(&churnB);
}
void churnB(uint64_t h)
{
    if (h % 3 == 0)
        CallbackSystem::unregisterConnectedCallbackHandler(&churnA);
    else
        CallbackSystem::registerConnectedCallbackHandler(&churnA);
}
void churnCount(uint64_t h)
{
    record().add("count " + hex(h));
}

TEST_F(CallbackSystemTest, ReentrantChurnAgainstOtherThreadsIsRaceFree)
{
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&churnA));
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&churnB));
    std::atomic<bool> done{false};
    // Until done is set, this thread alternately registers churnA and removes churnB from outside
    // the event thread, posting an event after each change.
    std::thread other([&] {
        for (uint64_t i = 0; !done.load(); ++i) {
            if (i % 2 == 0)
                CallbackSystem::registerConnectedCallbackHandler(&churnA);
            else
                CallbackSystem::unregisterConnectedCallbackHandler(&churnB);
            CallbackSystem::postConnectionEvent(i);
            std::this_thread::yield();
        }
    });
    for (uint64_t i = 0; i < 300; ++i)
        CallbackSystem::postConnectionEvent(i);
    // churnCount is registered after the 300 posts, so its line for 0xfeed shows that the main
    // thread's earlier posts were delivered.
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&churnCount));
    CallbackSystem::postConnectionEvent(0xfeed);
    ASSERT_TRUE(record().waitForLine("count feed"));
    done.store(true);
    other.join();
}

// --- Removal from another thread ------------------------------------------------

std::atomic<bool> gRemoverStarted{false};
std::atomic<bool> gCallbackFinished{false};

void errorBlocking(uint64_t, uint32_t)
{
    // Runs on the event thread and spins until the remover thread starts. It then sleeps, so the
    // unregister call overlaps the running delivery.
    record().add("blocking entered");
    while (!gRemoverStarted.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(50ms); // still running when the removal begins
    gCallbackFinished.store(true);
}

TEST_F(CallbackSystemTest, RemovalFromAnotherThreadWaitsForTheRunningDelivery)
{
    // The flags are globals, so they are reset for this test.
    gRemoverStarted = false;
    gCallbackFinished = false;
    ASSERT_TRUE(CallbackSystem::registerErrorCallbackHandler(&errorBlocking));
    CallbackSystem::postErrorEvent(1, 2);
    ASSERT_TRUE(record().waitForLine("blocking entered"));

    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        gRemoverStarted.store(true);
        EXPECT_TRUE(CallbackSystem::unregisterErrorCallbackHandler(&errorBlocking));
        // Read as soon as unregister returns. It is true only if unregister waited for the running
        // callback to finish.
        finishedWhenRemoved = gCallbackFinished.load();
    });
    remover.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

// --- Lifetime ---------------------------------------------------------------------

TEST_F(CallbackSystemTest, PostsWithoutASystemDoNothing)
{
    // After destroy, posting and unregistering leave the system absent, while registering creates
    // it again.
    CallbackSystem::destroy();
    EXPECT_FALSE(CallbackSystem::exists());
    CallbackSystem::postConnectionEvent(1);
    CallbackSystem::postDisconnectionEvent(1);
    CallbackSystem::postNewValueEvent(1, status(1));
    CallbackSystem::postErrorEvent(1, 1);
    CallbackSystem::postLogEvent(eLogSeverityError, "nobody");
    EXPECT_FALSE(CallbackSystem::exists()); // posting never creates the system
    EXPECT_FALSE(CallbackSystem::unregisterConnectedCallbackHandler(&connectedA));
    EXPECT_FALSE(CallbackSystem::exists());

    // Registering creates it, with a running event thread.
    EXPECT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedA));
    ASSERT_TRUE(CallbackSystem::exists());
    // The new system's event thread is already running, so the next post is delivered.
    EXPECT_TRUE(CallbackSystem::getInstance()->eventThreadRunning());
    CallbackSystem::postConnectionEvent(8);
    EXPECT_TRUE(record().waitForLine("connected A 8"));
}

TEST_F(CallbackSystemTest, DestroyDeliversWhatWasQueuedAndClearsTheRegistries)
{
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedSleeping));
    ASSERT_TRUE(CallbackSystem::registerDisconnectedCallbackHandler(&disconnectedA));
    CallbackSystem::postConnectionEvent(1);
    CallbackSystem::postDisconnectionEvent(1);
    CallbackSystem::postDisconnectionEvent(2);
    CallbackSystem::destroy(); // returns once the queue is delivered
    // The record is complete without a wait, including the two events queued behind the 300 ms
    // sleep.
    EXPECT_EQ(record().lines(), (std::vector<std::string>{"connected slow 1", "disconnected A 1",
                                                          "disconnected A 2"}));
    // A new system starts empty.
    ASSERT_NE(CallbackSystem::getInstance(), nullptr);
    // Registering disconnectedA again succeeds, so the old system's entries did not carry over.
    EXPECT_TRUE(CallbackSystem::registerDisconnectedCallbackHandler(&disconnectedA));
}

std::atomic<uint64_t> gRacingCalls{0};
void errorRacing(uint64_t, uint32_t)
{
    // Incremented by both racing handlers from whichever system delivers.
    gRacingCalls.fetch_add(1);
}
void newValueRacing(uint64_t, ControllerStatus)
{
    gRacingCalls.fetch_add(1);
}

TEST_F(CallbackSystemTest, PostsRacingWithDestroyAreHarmless)
{
    // Producers keep posting (and now and then registering, which may create
    // a new system) while the system is destroyed and re-created under them.
    std::atomic<bool> done{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        // Each poster posts three kinds in a loop. Every 64th round it registers a handler, which
        // can create a new system between destroys.
        posters.emplace_back([&done, t] {
            for (uint64_t i = 0; !done.load(); ++i) {
                CallbackSystem::postNewValueEvent(i, status(i));
                CallbackSystem::postErrorEvent(i, static_cast<uint32_t>(t));
                CallbackSystem::postLogEvent(eLogSeverityInformation, "racing");
                if (i % 64 == 0) {
                    CallbackSystem::registerErrorCallbackHandler(&errorRacing);
                    std::this_thread::yield();
                }
            }
        });
    }
    // Twenty rounds of create, register and destroy run while the posters continue. The test
    // passes if every thread finishes.
    for (int round = 0; round < 20; ++round) {
        ASSERT_NE(CallbackSystem::getInstance(), nullptr);
        CallbackSystem::registerNewValueCallbackHandler(&newValueRacing);
        CallbackSystem::destroy();
    }
    done.store(true);
    for (std::thread& p : posters)
        p.join();
}

void connectedDestroying(uint64_t h)
{
    // The "destroyed" line shows that destroy returned on the event thread itself.
    record().add("destroying " + hex(h));
    CallbackSystem::destroy(); // the event thread cannot wait for itself
    record().add("destroyed");
}

TEST_F(CallbackSystemTest, DestroyFromInsideACallbackEndsTheSystemSafely)
{
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedDestroying));
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedA));
    CallbackSystem::postConnectionEvent(1);
    CallbackSystem::postConnectionEvent(2); // discarded with the system
    ASSERT_TRUE(record().waitForLine("destroyed"));
    // Event 3 is posted while no system exists, so "connected B 3" never appears even though B is
    // registered before event 4.
    EXPECT_FALSE(CallbackSystem::exists());
    CallbackSystem::postConnectionEvent(3); // nothing to post to

    // A new system works normally while the old one is torn down.
    ASSERT_TRUE(CallbackSystem::registerConnectedCallbackHandler(&connectedB));
    CallbackSystem::postConnectionEvent(4);
    ASSERT_TRUE(record().waitForLine("connected B 4"));
    EXPECT_EQ(record().count("connected B 3"), 0u);
}

// --- Queue bound --------------------------------------------------------------------

std::atomic<uint64_t> gValues{0};

void newValueCounting(uint64_t h, ControllerStatus)
{
    // Event 0 blocks the event thread on the gate, so every later post piles up in the queue.
    if (h == 0) {
        record().add("first value");
        gate().waitOpen(); // blocks the event thread while the queue fills
    }
    gValues.fetch_add(1);
}

TEST_F(CallbackSystemTest, QueueBoundDropsValuesButKeepsDisconnections)
{
    gValues = 0;
    ASSERT_TRUE(CallbackSystem::registerNewValueCallbackHandler(&newValueCounting));
    ASSERT_TRUE(CallbackSystem::registerDisconnectedCallbackHandler(&disconnectedA));
    CallbackSystem::postNewValueEvent(0, status(0));
    ASSERT_TRUE(record().waitForLine("first value"));

    // limit + 10 values are posted behind the blocked one. Only limit of them are delivered, 1 +
    // limit counting event 0, so 10 are dropped. The disconnection posted after them still
    // arrives.
    const size_t limit = EventProcessorThread::kMaxQueuedEvents;
    for (size_t i = 1; i <= limit + 10; ++i)
        CallbackSystem::postNewValueEvent(i, status(i));
    CallbackSystem::postDisconnectionEvent(9); // queued beyond the bound
    gate().open();
    ASSERT_TRUE(record().waitForLine("disconnected A 9"));
    EXPECT_EQ(gValues.load(), 1 + limit);
}

// --- The runtime log in callback mode -----------------------------------------------

void logEcho(LogSeverityCode severity, const char* text)
{
    // Lines are recorded as severity, a bar, then the formatted text.
    record().add(std::to_string(severity) + "|" + text);
    // Writing to the log from a log callback posts one more event,
    // delivered after this one.
    if (std::string(text).find("first") != std::string::npos)
        if (Log* log = Log::getInstance())
            log->writeInformationText("from the callback");
}

class CallbackLogTest : public CallbackSystemTest
{
protected:
    void SetUp() override
    {
        Log::destroy();
        // With file creation off before the fixture's SetUp, the next Log instance has no file,
        // which hasFile checks. TearDown turns file creation back on for later tests.
        SetCreateLogFile(false);
        CallbackSystemTest::SetUp();
    }
    void TearDown() override
    {
        CallbackSystemTest::TearDown();
        Log::destroy();
        SetCreateLogFile(true);
    }
};

TEST_F(CallbackLogTest, LogLinesReachTheLogCallbacksWithTheirSeverity)
{
    Log* log = Log::getInstance();
    ASSERT_NE(log, nullptr);
    ASSERT_FALSE(log->hasFile());
    ASSERT_TRUE(CallbackSystem::registerLogCallbackHandler(&logEcho));

    // The formatted "first 1" arrives first as an Error line with severity 3. Next comes the Info
    // line its callback wrote, with severity 1, then the Warning with severity 2. Each line begins
    // with a Time(us)[...] stamp.
    log->writeError("first %d", 1);
    ASSERT_TRUE(record().waitForCount(2)); // the line and the one its callback wrote
    log->writeWarning("second");
    ASSERT_TRUE(record().waitForCount(3));
    const std::vector<std::string> lines = record().lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("3|Time(us)[")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("] Error: first 1")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("1|Time(us)[")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("] Info: from the callback")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("2|Time(us)[")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with("] Warning: second")) << lines[2];
}

} // namespace
} // namespace QuorixSDK
