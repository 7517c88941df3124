// The watchdog: pending lines reach the log only after the watched thread has
// been silent for the expiry time, in push order, once per stall.

#include "ThreadTestRig.h"

#include "comms/WatchDogThread.h"
#include "system/Clock.h"

#include <gtest/gtest.h>

using namespace QuorixSDK;
using namespace QuorixSDK::threadtest;

namespace {

constexpr uint32_t kInterval = 100;

class WatchDogThreadTest : public ::testing::Test
{
protected:
    CommsEnvironment env;
    LogCapture& log = LogCapture::instance();
    WatchDogThread watchdog;

    void startWith(uint64_t expiryMs)
    {
        watchdog.setInterval(kInterval);
        ASSERT_TRUE(watchdog.start());
        watchdog.setExpiryTime(expiryMs);
    }
};

TEST_F(WatchDogThreadTest, StalledLinesAppearAfterTheExpiryInPushOrderOnce)
{
    constexpr uint64_t kExpiry = 300;
    startWith(kExpiry);
    watchdog.pushLine("Watchdog: Tx Queue Size [%d]", 1);
    watchdog.pushLine("Watchdog: Tx Sending CMD [%X], Attempts to Send [%u]-[%u]", 0x300u, 0u, 3u);
    const uint64_t pushedUs = GetMicroseconds();
    watchdog.pushLine("Watchdog: Tx Waiting for command reply received signal.");
    const auto lastPush = SteadyClock::now();

    ASSERT_TRUE(log.waitFor("Watchdog: Tx Waiting for command reply received signal."));
    const auto after = SteadyClock::now() - lastPush;
    EXPECT_GE(after, std::chrono::milliseconds(kExpiry));
    // One interval late at most, plus room for a loaded machine.
    EXPECT_LT(after, std::chrono::milliseconds(kExpiry + kInterval + 500));

    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Info: Watchdog: Tx Queue Size [1]"), std::string::npos);
    EXPECT_NE(lines[1].find("Info: Watchdog: Tx Sending CMD [300], Attempts to Send [0]-[3]"),
              std::string::npos);
    EXPECT_NE(lines[2].find("Info: Watchdog: Tx Waiting for command reply received signal."),
              std::string::npos);
    // Each line carries the time stamp of its push.
    for (const auto& line : lines) {
        ASSERT_EQ(line.rfind("Time(us)[", 0), 0u) << line;
        const uint64_t stamp = std::stoull(line.substr(9));
        EXPECT_LE(stamp, pushedUs + 1000000);
        EXPECT_GE(stamp + 1000000, pushedUs);
    }

    // The stall is reported once: the next line to appear is the next push.
    watchdog.pushLine("Watchdog: Rx Read Message in %d us", 7);
    ASSERT_TRUE(log.waitFor("Watchdog: Rx Read Message in 7 us"));
    EXPECT_EQ(log.count("Watchdog: Tx"), 3u);
    EXPECT_EQ(log.lines().size(), 4u);
}

TEST_F(WatchDogThreadTest, ClearedLinesAndSilenceWithoutLinesWriteNothing)
{
    // Generous against a loaded machine: the watched thread below makes
    // progress every 20 ms, far inside the expiry.
    constexpr uint64_t kExpiry = 500;
    startWith(kExpiry);
    // A thread that keeps clearing its recorder in time: nothing is written.
    const auto until = SteadyClock::now() + std::chrono::milliseconds(2 * kExpiry);
    while (SteadyClock::now() < until) {
        watchdog.clear();
        watchdog.pushLine("Watchdog: Tx Queue Size [%d]", 2);
        std::this_thread::sleep_for(20ms);
    }
    watchdog.clear();
    // The watchdog did not look every interval meanwhile: it sleeps until a
    // dump can be due, which the steady progress kept moving later.  Its
    // start, the expiry change and about one look per expiry time remain.
    EXPECT_LE(watchdog.looks(), 6u);
    // Silence with nothing pending since the clear writes nothing either:
    // nothing appears within more than an expiry time.
    EXPECT_FALSE(log.waitFor("Watchdog:", 1, std::chrono::milliseconds(kExpiry + 300)));

    // The recorder still works: a marker pushed now does appear, alone.
    watchdog.pushLine("Watchdog: Rx marker");
    ASSERT_TRUE(log.waitFor("Watchdog: Rx marker"));
    EXPECT_EQ(log.count("Watchdog:"), 1u);
}

TEST_F(WatchDogThreadTest, ZeroExpiryWritesEachLineWithinOneInterval)
{
    startWith(0);
    for (int i = 0; i < 3; ++i) {
        const auto pushed = SteadyClock::now();
        watchdog.pushLine("Watchdog: Tx line %d", i);
        ASSERT_TRUE(log.waitFor("Watchdog: Tx line " + std::to_string(i)));
        EXPECT_LT(SteadyClock::now() - pushed, std::chrono::milliseconds(kInterval + 500));
    }
    EXPECT_EQ(watchdog.expiryTime(), 0u);
}

TEST_F(WatchDogThreadTest, AnExpiryChangeEndsALongSleep)
{
    // The loop sleeps until the next moment a dump can be due, not one
    // interval; with a one-minute interval and nothing pending that is a
    // minute.  A line pushed then waits, but a change of the expiry time
    // must make the loop look again at once.
    watchdog.setInterval(60000);
    watchdog.setExpiryTime(0);
    watchdog.pushLine("Watchdog: Tx first");
    ASSERT_TRUE(watchdog.start());
    ASSERT_TRUE(log.waitFor("Watchdog: Tx first")); // the first look; it now sleeps a minute

    watchdog.pushLine("Watchdog: Tx second");
    watchdog.setExpiryTime(0);
    ASSERT_TRUE(log.waitFor("Watchdog: Tx second"));

    // An expiry so long that the next due point cannot be computed without
    // overflow: nothing is written, and a later change still wakes the loop.
    watchdog.setExpiryTime(UINT64_MAX);
    watchdog.pushLine("Watchdog: Tx third");
    EXPECT_FALSE(log.waitFor("Watchdog: Tx third", 1, 300ms));
    watchdog.setExpiryTime(0);
    ASSERT_TRUE(log.waitFor("Watchdog: Tx third"));
    EXPECT_EQ(log.count("Watchdog:"), 3u);
}

TEST_F(WatchDogThreadTest, LongTextIsCutAndStopIsPrompt)
{
    watchdog.setInterval(60000);
    watchdog.setExpiryTime(3600000);
    ASSERT_TRUE(watchdog.start());
    const std::string longText(3000, 'x');
    watchdog.pushLine("%s", longText.c_str());

    // The loop waits on the thread's wake-up facility: stopping it does not
    // wait out the one-minute interval.
    const auto t0 = SteadyClock::now();
    EXPECT_TRUE(watchdog.kill());
    EXPECT_LT(SteadyClock::now() - t0, 2s);
    EXPECT_EQ(watchdog.status(), IThread::eThreadStatusStopped);

    // Restarted with the long line still pending, it dumps it cut to the buffer.
    EXPECT_EQ(log.count("xxxx"), 0u);
    watchdog.setInterval(kInterval);
    watchdog.setExpiryTime(0);
    ASSERT_TRUE(watchdog.start());
    ASSERT_TRUE(log.waitFor("xxxx"));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 1023u);
}

} // namespace
