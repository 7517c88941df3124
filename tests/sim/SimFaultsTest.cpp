// Each scripted fault as the host sees it at the frame level: the frames the
// device queues are fed to the library's Reassembler, whose verdict is the
// receive error the library's receive thread would report.

#include "SimTestSupport.h"

#include <gtest/gtest.h>

namespace QuorixSDK::sim::test {
namespace {

using std::chrono::milliseconds;

struct CorruptionCase
{
    const char* name;
    void (*script)(FaultPlan&);
    uint16_t request; // 0x04C1: one packet; 0x04C2: four packets
    ReassemblyStatus expected;
    ReceiveError error;
};

// Each rule is scripted with a count of 1, so one reply uses it up. The loop in
// EachCorruptionEndsTheHostsReadWithItsError depends on that. Two mappings differ from the rest: a
// truncated reply ends as a short packet but reports ERROR_RX_TIMEOUT, and a failure response
// reads as a misaligned start.
const CorruptionCase kCorruptions[] = {
    {"misaligned first packet, short reply", [](FaultPlan& f) { f.misalignNext(1); }, 0x04C1,
     ReassemblyStatus::eMisalignedStart, ERROR_MISALIGNED_PACKETS},
    {"misaligned first packet, long reply", [](FaultPlan& f) { f.misalignNext(1); }, 0x04C2,
     ReassemblyStatus::eMisalignedStart, ERROR_MISALIGNED_PACKETS},
    {"out of sequence, short reply", [](FaultPlan& f) { f.outOfSequenceNext(1); }, 0x04C1,
     ReassemblyStatus::eMisalignedContinuation, ERROR_MISALIGNED_PACKETS},
    {"out of sequence, long reply", [](FaultPlan& f) { f.outOfSequenceNext(1); }, 0x04C2,
     ReassemblyStatus::eMisalignedContinuation, ERROR_MISALIGNED_PACKETS},
    {"oversized", [](FaultPlan& f) { f.oversizeNext(1); }, 0x04C1, ReassemblyStatus::eOversized,
     ERROR_OVERSIZED_REPLY},
    {"truncated", [](FaultPlan& f) { f.truncateNext(1); }, 0x04C2, ReassemblyStatus::eShortPacket,
     ERROR_RX_TIMEOUT},
    {"failure response", [](FaultPlan& f) { f.failNext(1); }, 0x04C2,
     ReassemblyStatus::eMisalignedStart, ERROR_MISALIGNED_PACKETS},
};

// gtest builds a new fixture for each test, so every test starts with a default-configured device
// and an empty fault plan in the framing under test.
class SimFaults : public ::testing::TestWithParam<const Framing*>
{
protected:
    SimDevice device{SimConfig{}, *GetParam()};
    const Framing& framing() const { return *GetParam(); }
};

// All cases run in turn on one device, so any rule left unused would corrupt a later case's reply.
// The final pendingRules check confirms that none remains.
TEST_P(SimFaults, EachCorruptionEndsTheHostsReadWithItsError)
{
    for (const CorruptionCase& c : kCorruptions) {
        SCOPED_TRACE(c.name);
        c.script(device.faults());
        const HostRead bad = hostRead(framing(), exchange(device, Command::make(c.request)));
        EXPECT_EQ(bad.status, c.expected);
        EXPECT_EQ(toReceiveError(bad.status), c.error);
        // Used up: the next reply is whole again.
        const HostRead good = hostRead(framing(), exchange(device, Command::make(c.request)));
        EXPECT_EQ(good.status, ReassemblyStatus::eComplete);
        EXPECT_EQ(good.reply.command, c.request);
    }
    EXPECT_EQ(device.faults().pendingRules(), 0u);
}

// An oversize rule queues ten packets for a one-packet request. The Reassembler stops at the
// ninth, when its buffer is full, so it reports eOversized after 9 packets rather than 10.
TEST_P(SimFaults, OversizedReplyAnnouncesTenPacketsAndFillsTheBufferAtTheNinth)
{
    device.faults().oversizeNext(1);
    const Frames frames = exchange(device, Command::make(0x04C1));
    ASSERT_EQ(frames.size(), 10u);
    const HostRead read = hostRead(framing(), frames);
    EXPECT_EQ(read.status, ReassemblyStatus::eOversized);
    EXPECT_EQ(read.packets, 9u);
}

// A failure response is a single frame and never reassembles to complete. The count of 3 covers
// exactly three replies, and the fourth is normal.
TEST_P(SimFaults, FailureResponsesForTheNextNRepliesThenNormal)
{
    device.faults().failNext(3);
    for (int i = 0; i < 3; ++i) {
        const Frames frames = exchange(device, Command::make(0x0300));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_NE(hostRead(framing(), frames).status, ReassemblyStatus::eComplete);
    }
    EXPECT_EQ(hostRead(framing(), exchange(device, Command::make(0x0300))).status,
              ReassemblyStatus::eComplete);
}

TEST_P(SimFaults, SilenceSendsNothingAndIsLogged)
{
    // The rule is keyed to 0x04C1, so only that reply is dropped, and the drop is recorded as a
    // Dropped event. Standing silence from setSilent lasts until it is switched off and uses up no
    // count.
    device.faults().silenceNext(1, 0x04C1);
    EXPECT_TRUE(exchange(device, Command::make(0x04C1)).empty());
    EXPECT_EQ(device.wireLog().count(WireEvent::Dropped, 0x04C1), 1u);
    EXPECT_FALSE(exchange(device, Command::make(0x04C1)).empty());

    device.faults().setSilent(true);
    EXPECT_TRUE(exchange(device, Command::make(0x0300)).empty());
    device.faults().setSilent(false);
    EXPECT_FALSE(exchange(device, Command::make(0x0300)).empty());
}

TEST_P(SimFaults, RulesForOneCodeLeaveOtherRepliesAlone)
{
    // A rule for 0x04DD is not consumed by the 0x04C1 reply. It waits for its own code.
    device.faults().misalignNext(1, 0x04DD);
    EXPECT_EQ(hostRead(framing(), exchange(device, Command::make(0x04C1))).status,
              ReassemblyStatus::eComplete);
    EXPECT_EQ(hostRead(framing(), exchange(device, Command::make(0x04DD))).status,
              ReassemblyStatus::eMisalignedStart);
}

TEST_P(SimFaults, DelayedRepliesFallDueLaterAndKeepTheirOrder)
{
    device.faults().delayNext(1, milliseconds(400));
    const auto before = SimDevice::Clock::now();
    // Packets are fed through receivePacket instead of exchange, so replies stay queued with due
    // times instead of being collected at once.
    for (const Bytes& packet : packRequest(Command::make(0x04C1), framing())) {
        device.receivePacket(packet);
    }
    for (const Bytes& packet : packRequest(Command::make(0x04DB), framing())) {
        device.receivePacket(packet);
    }
    const auto due = device.nextDue();
    ASSERT_TRUE(due.has_value());
    EXPECT_GE(*due - before, milliseconds(400));
    // At 100 ms the delayed 0x04C1 is not due yet, and 0x04DB cannot overtake it. At 1000 ms both
    // come out in request order.
    EXPECT_TRUE(device.takeDue(before + milliseconds(100)).empty());
    const Frames frames = device.takeDue(before + milliseconds(1000));
    ASSERT_EQ(frames.size(), 2u); // the undelayed 0x04DB waits behind the delayed reply
    EXPECT_EQ(hostRead(framing(), {frames[0]}).reply.command, 0x04C1);
    EXPECT_EQ(hostRead(framing(), {frames[1]}).reply.command, 0x04DB);

    // setReplyDelay is a standing delay applied to the next reply without a count. Here it puts
    // the 0x0300 reply at least 250 ms after it was received.
    device.faults().setReplyDelay(milliseconds(250));
    const auto at = SimDevice::Clock::now();
    for (const Bytes& packet : packRequest(Command::make(0x0300), framing())) {
        device.receivePacket(packet);
    }
    EXPECT_GE(*device.nextDue() - at, milliseconds(250));
}

TEST_P(SimFaults, GarbageGoesOutJustBeforeTheReply)
{
    const Bytes noise{0xAA, 0x55, 0x01, 0x02, 0x03};
    device.faults().garbageBeforeNext(noise);
    const Frames frames = exchange(device, Command::make(0x04C1));
    // The noise is its own frame, byte for byte, ahead of the reply, so the reply itself still
    // reassembles.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], noise);
    EXPECT_EQ(hostRead(framing(), {frames[1]}).status, ReassemblyStatus::eComplete);
}

TEST_P(SimFaults, BrokenRequestsAreDroppedAndLogged)
{
    // A continuation packet with the wrong index: the box drops the request.
    MultiCommand block;
    block.addFloat(0x0382, 5.0f);
    Command write = Command::make(0x0301);
    write.setPayload(block.toBytes());
    Frames packets = packRequest(write, framing());
    // The single float parameter makes a 0x0301 request that needs two packets under either
    // framing.
    ASSERT_EQ(packets.size(), 2u);
    // Writing 3 at the framing's index offset gives the continuation packet the wrong index. The
    // device then drops the whole request: nothing falls due, and one RxError is logged.
    packets[1][framing().indexOffset()] = 3;
    for (const Bytes& p : packets) {
        device.receivePacket(p);
    }
    EXPECT_FALSE(device.nextDue().has_value());
    const auto errors = device.wireLog().records(WireEvent::RxError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].note, "packet out of sequence");
    // The next request is answered as usual.
    EXPECT_EQ(hostRead(framing(), exchange(device, Command::make(0x04C1))).status,
              ReassemblyStatus::eComplete);
}

TEST_P(SimFaults, TheWireLogHoldsRequestsWithHeaderAndPayload)
{
    MultiCommand block;
    block.addFloat(0x0383, 80.0f);
    Command write = Command::make(0x0301);
    write.setPayload(block.toBytes());
    exchange(device, write);
    exchange(device, Command::make(0x04C6, 2, 7));
    const auto requests = device.wireLog().records(WireEvent::Request);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, 0x0301);
    // The block for one float is 96 bytes: the parameter ID at byte 0 and its float value at byte
    // 32.
    EXPECT_EQ(requests[0].length, 96);
    ASSERT_EQ(requests[0].payload.size(), 96u);
    EXPECT_EQ(readU16(requests[0].payload, 0).value(), 0x0383);
    EXPECT_EQ(readF32(requests[0].payload, 32).value(), 80.0f);
    EXPECT_EQ(requests[1].command, 0x04C6);
    EXPECT_EQ(requests[1].param1, 2);
    EXPECT_EQ(requests[1].param2, 7);
    // Records are logged in arrival order, so the first request's time is no later than the
    // second's.
    EXPECT_LE(requests[0].time, requests[1].time);
    EXPECT_EQ(device.wireLog().count(WireEvent::Reply, 0x0301), 1u);
}

TEST_P(SimFaults, ASilenceThenAMisalignmentShowsTheMisalignment)
{
    // The silence consumes only the first reply. The misalignment waits for the next reply that
    // reaches the host, and the third reply is whole.
    device.faults().silenceNext(1);
    device.faults().misalignNext(1);
    EXPECT_TRUE(exchange(device, Command::make(0x04C1)).empty());
    EXPECT_EQ(hostRead(framing(), exchange(device, Command::make(0x04C1))).status,
              ReassemblyStatus::eMisalignedStart);
    EXPECT_EQ(hostRead(framing(), exchange(device, Command::make(0x04C1))).status,
              ReassemblyStatus::eComplete);
}

INSTANTIATE_TEST_SUITE_P(Framings, SimFaults, ::testing::Values(&kSerialFraming, &kUsbFraming),
                         [](const ::testing::TestParamInfo<const Framing*>& p) {
                             return std::string(p.param->name);
                         });

TEST(SimFaultPlan, StandingRulesStayUntilCleared)
{
    FaultPlan plan;
    // A rule added with -1 here never runs out. It applies to every decision until clear() removes
    // it.
    plan.add({FaultKind::MisalignFirst, std::nullopt, -1, {}, {}});
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(plan.decide(0x0300).corruption, FaultKind::MisalignFirst);
    }
    plan.clear();
    EXPECT_FALSE(plan.decide(0x0300).corruption.has_value());
}

TEST(SimFaultPlan, ADroppedReplyUsesUpOnlyTheSilence)
{
    // The other rules are about replies that reach the host: they wait for
    // the reply after the lost one.
    FaultPlan plan;
    plan.silenceNext(1);
    plan.misalignNext(1);
    plan.delayNext(1, milliseconds(300));
    plan.garbageBeforeNext({0xAA});
    ReplyFate fate = plan.decide(0x0300);
    EXPECT_TRUE(fate.silent);
    EXPECT_FALSE(fate.corruption.has_value());
    // Four rules were added and only the silence was used, leaving 3. The next decision then takes
    // the misalignment, the delay and the garbage together, leaving 0.
    EXPECT_EQ(plan.pendingRules(), 3u);
    fate = plan.decide(0x0300);
    EXPECT_FALSE(fate.silent);
    EXPECT_EQ(fate.corruption, FaultKind::MisalignFirst);
    EXPECT_EQ(fate.delay, milliseconds(300));
    EXPECT_EQ(fate.garbage, (std::vector<uint8_t>{0xAA}));
    EXPECT_EQ(plan.pendingRules(), 0u);

    // A silence for one code leaves the replies of others to the rules.
    plan.silenceNext(1, 0x04C1);
    plan.misalignNext(1);
    // The 0x04C1 silence passes over the 0x0300 reply, which takes the unkeyed misalignment. The
    // silence then applies to 0x04C1.
    EXPECT_EQ(plan.decide(0x0300).corruption, FaultKind::MisalignFirst);
    EXPECT_TRUE(plan.decide(0x04C1).silent);
    EXPECT_EQ(plan.pendingRules(), 0u);

    // Standing silence uses up nothing.
    plan.setSilent(true);
    plan.silenceNext(1);
    plan.misalignNext(1);
    // The reply is silent because of setSilent, so the counted silence and misalignment both stay
    // pending.
    EXPECT_TRUE(plan.decide(0x0300).silent);
    EXPECT_EQ(plan.pendingRules(), 2u);
}

TEST(SimFaultPlan, OneCorruptionPerReplyTheNextWaits)
{
    FaultPlan plan;
    plan.misalignNext(1);
    plan.oversizeNext(1);
    // The two corruptions queue in the order they were added. Each reply takes only one, and the
    // third reply has none left.
    EXPECT_EQ(plan.decide(1).corruption, FaultKind::MisalignFirst);
    EXPECT_EQ(plan.decide(1).corruption, FaultKind::Oversize);
    EXPECT_FALSE(plan.decide(1).corruption.has_value());
}

} // namespace
} // namespace QuorixSDK::sim::test
