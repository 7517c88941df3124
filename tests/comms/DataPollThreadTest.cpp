// The status poll: its rule for queueing 0x0300 (at most one waiting, but for
// a C56-family box on USB), its cadence, and a data rate changed on the fly.

#include "ThreadTestRig.h"

#include "comms/DataPollThread.h"

#include <gtest/gtest.h>

using namespace QuorixSDK;
using namespace QuorixSDK::threadtest;

namespace {

struct PollRuleCase
{
    const char* name;
    uint32_t transport;
    uint32_t model;
    bool isC55;
    bool accumulates;
};

const PollRuleCase kPollRules[] = {
    {"C55OnUsb", kControllerTransportUSB, 10001, true, false},
    {"C55OnSerial", kControllerTransportSerial, 10001, true, false},
    {"C56OnSerial", kControllerTransportSerial, 10014, false, false},
    {"C56Model10014OnUsb", kControllerTransportUSB, 10014, false, true},
    {"C56Model10015OnUsb", kControllerTransportUSB, 10015, false, true},
};

class PollRuleTest : public ::testing::TestWithParam<PollRuleCase>
{
protected:
    CommsEnvironment env;
    FakeController controller;
    TestUsbConnection connection;
    // Never started: the queue only fills, as behind a box that does not answer.
    USBTxThread tx{&connection, nullptr, nullptr};
};

INSTANTIATE_TEST_SUITE_P(Cases, PollRuleTest, ::testing::ValuesIn(kPollRules),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(PollRuleTest, QueuesStatusRequestsByModelAndTransport)
{
    const PollRuleCase& c = GetParam();
    controller.transport.store(c.transport);
    controller.model.store(c.model);
    controller.tx.store(&tx);
    DataPollThread poll(&controller);
    EXPECT_EQ(poll.isC55Controller(), c.isC55);

    poll.setInterval(5);
    ASSERT_TRUE(poll.start());
    // Wait for several passes of the rule.
    ASSERT_TRUE(eventually([&] {
        return c.accumulates ? controller.sendCalls.load() >= 6 : controller.existCalls.load() >= 6;
    }));
    ASSERT_TRUE(poll.kill());
    if (c.accumulates) {
        EXPECT_GE(tx.queueSize(), 6u);
        EXPECT_EQ(controller.existCalls.load(), 0);
    } else {
        EXPECT_EQ(tx.queueSize(), 1u);
        EXPECT_EQ(controller.sendCalls.load(), 1);
    }
    EXPECT_TRUE(tx.CommandExist(eCMDC55_GETSTATUS));
}

TEST(DataPollThreadTest, WithoutAControllerItPollsNothing)
{
    DataPollThread poll(nullptr);
    EXPECT_FALSE(poll.isC55Controller());
    poll.pollOnce(); // must not touch a controller
}

class LivePollTest : public ::testing::Test
{
protected:
    CommsEnvironment env;
    SerialRig rig;

    /// Times at which the box saw status requests.
    std::vector<SteadyClock::time_point> statusTimes()
    {
        std::vector<SteadyClock::time_point> t;
        for (const auto& s : rig.peer().seen())
            if (s.command.command == eCMDC55_GETSTATUS)
                t.push_back(s.at);
        return t;
    }
};

TEST_F(LivePollTest, PollsAtTheDataRateAndFollowsAChangedRate)
{
    rig.start();
    DataPollThread poll(&rig.controller);
    poll.setInterval(50);
    ASSERT_TRUE(poll.start());

    // A box answering at once sees one request about every 50 ms.
    ASSERT_TRUE(rig.peer().waitForCommands(11));
    std::vector<SteadyClock::time_point> t = statusTimes();
    EXPECT_GE(t[10] - t[0], 420ms);
    EXPECT_LT(t[10] - t[0], 3s);
    EXPECT_GE(rig.controller.replyCount(), 10u);

    // A new data rate takes effect at once.
    poll.setInterval(400);
    EXPECT_EQ(poll.interval(), 400u);
    const size_t now = rig.peer().seenCount();
    ASSERT_TRUE(rig.peer().waitForCommands(now + 3));
    t = statusTimes();
    const size_t n = t.size();
    // Arrival times carry the transmission's jitter; the poll's own pacing
    // shows in the span of two intervals.
    EXPECT_GE(t[n - 1] - t[n - 2], 300ms);
    EXPECT_GE(t[n - 2] - t[n - 3], 300ms);
    EXPECT_GE(t[n - 1] - t[n - 3], 720ms);

    // Stopping does not wait out the interval.
    poll.setInterval(60000);
    const auto t0 = SteadyClock::now();
    ASSERT_TRUE(poll.kill());
    EXPECT_LT(SteadyClock::now() - t0, 1s);
}

} // namespace
