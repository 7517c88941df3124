// The transmit and receive threads of one connection against a scripted
// device, on a pseudo-terminal (serial) and on the fake HID backend (USB):
// ordering, the one-outstanding-reply rule, retries, the receive error paths
// with their events, and stopping.

#include "ThreadTestRig.h"

#include "comms/SerialThreadSupport.h"
#include "system/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace QuorixSDK;
using namespace QuorixSDK::threadtest;

namespace {

/// A receive timeout short enough to keep the timeout cases quick, long
/// enough for a loaded machine to deliver a reply well within it.
constexpr uint64_t kShortRxTimeoutUs = 400000;
/// A transmit interval so long that any pacing pause between commands would
/// stand out: with it, commands that go out back to back are plainly so.
constexpr uint32_t kLongInterval = 5000;

std::string transportName(CommsTransport t)
{
    return t == CommsTransport::eSerial ? "Serial" : "USB";
}

class ConnectionThreadsTest : public ::testing::TestWithParam<CommsTransport>
{
protected:
    CommsEnvironment env;
    std::unique_ptr<Rig> rig = makeRig(GetParam());
    ErrorEvents& events = ErrorEvents::instance();
    LogCapture& log = LogCapture::instance();

    /// Answers nothing.
    static std::vector<Bytes> silent(const Command&, int) { return {}; }
};

INSTANTIATE_TEST_SUITE_P(Transports, ConnectionThreadsTest,
                         ::testing::Values(CommsTransport::eSerial, CommsTransport::eUSB),
                         [](const auto& p) { return transportName(p.param); });

TEST_P(ConnectionThreadsTest, QueuedCommandsGoOutBackToBackInQueueOrder)
{
    rig->start(2000000, kLongInterval);
    rig->tx().sendCommand(eCMDC55_SETPARAMETERS, 96, 0, 0, nullptr, true);
    rig->tx().sendCommand(eCMDC5X_GETCARDSLOTS, 0, 0, 0, nullptr, true);
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);

    ASSERT_TRUE(rig->controller.waitForReplies(3));
    const auto seen = rig->peer().seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(
        rig->peer().codes(),
        (std::vector<uint16_t>{eCMDC55_SETPARAMETERS, eCMDC5X_GETCARDSLOTS, eCMDC55_GETSTATUS}));
    // No pacing pause of the (5 s) interval between them.
    EXPECT_LT(seen.back().at - seen.front().at, 2s);
    const auto replies = rig->controller.replies();
    EXPECT_EQ(replies[0].command, eCMDC55_SETPARAMETERS);
    EXPECT_EQ(replies[0].length, 96);
    EXPECT_EQ(replies[2].command, eCMDC55_GETSTATUS);
    ASSERT_TRUE(events.drain());
    EXPECT_TRUE(events.codes().empty());
}

TEST_P(ConnectionThreadsTest, AnIdleTransmitThreadSleepsUntilWorkIsQueued)
{
    rig->start(); // the owners' 50 ms interval
    ASSERT_TRUE(eventually([&] { return rig->tx().passes() >= 1; }));
    // Idle: the thread does not wake at each 50 ms pacing point only to find
    // its queue empty (that would be six passes or more here).
    EXPECT_FALSE(rig->peer().waitForCommands(1, 300ms));
    EXPECT_LE(rig->tx().passes(), 2u);

    // Queued work wakes it at once, and it goes back to sleep afterwards.
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig->controller.waitForReplies(1));
    ASSERT_TRUE(eventually([&] { return rig->tx().queueSize() == 0; }));
    const uint64_t busy = rig->tx().passes();
    EXPECT_FALSE(rig->peer().waitForCommands(2, 300ms));
    EXPECT_LE(rig->tx().passes(), busy + 1);
    EXPECT_LT(rig->stop(), 1500ms);
}

TEST_P(ConnectionThreadsTest, CommandsWithoutReplyAreWrittenOnceAndNeverRetried)
{
    rig->peer().setScript(&ConnectionThreadsTest::silent);
    rig->start(kShortRxTimeoutUs, kLongInterval);
    for (uint16_t code : {eCMDC55_TRIGGERSIGNAL, eCMDC55_APPLYSAMPLECALS, eCMDC55_STOP})
        rig->tx().sendCommand(code, 0, 1, 0, nullptr, false);

    ASSERT_TRUE(rig->peer().waitForCommands(3));
    const auto seen = rig->peer().seen();
    EXPECT_LT(seen.back().at - seen.front().at, 2s);
    // The receive thread reads for a reply after the last write and reports
    // the timeout; the transmit thread does not send anything again for it.
    ASSERT_TRUE(events.waitFor(eSDKErrorReceiveTimeout));
    ASSERT_TRUE(events.drain());
    EXPECT_EQ(rig->peer().seenCount(), 3u);
    EXPECT_EQ(events.count(eSDKErrorFailureResponse), 0u);
}

TEST_P(ConnectionThreadsTest, OneReplyIsOutstandingAtATimeAndInFlightCommandsLeaveTheQueue)
{
    rig->peer().setScript([this](const Command& c, int occurrence) -> std::vector<Bytes> {
        if (c.command == eCMDC5X_GETCARDSLOTS && occurrence == 1)
            return {}; // held: the test answers it
        return rig->peer().echo(c);
    });
    rig->start(5000000);
    rig->tx().sendCommand(eCMDC5X_GETCARDSLOTS, 0, 0, 0, nullptr, true);
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig->peer().waitForCommands(1));

    // While the first reply is outstanding nothing else is written.
    EXPECT_FALSE(rig->peer().waitForCommands(2, 300ms));
    EXPECT_FALSE(rig->tx().CommandExist(eCMDC5X_GETCARDSLOTS)); // being waited for
    EXPECT_TRUE(rig->tx().CommandExist(eCMDC55_GETSTATUS));     // still queued
    rig->tx().sendCommand(eCMDC5X_GETCARDSLOTS, 0, 0, 0, nullptr, true);
    EXPECT_TRUE(rig->tx().CommandExist(eCMDC5X_GETCARDSLOTS));
    EXPECT_EQ(rig->tx().queueSize(), 2u);

    rig->peer().send(rig->peer().echo(makeRecord(eCMDC5X_GETCARDSLOTS, 8)));
    ASSERT_TRUE(rig->controller.waitForReplies(3));
    EXPECT_EQ(rig->peer().codes(), (std::vector<uint16_t>{eCMDC5X_GETCARDSLOTS, eCMDC55_GETSTATUS,
                                                          eCMDC5X_GETCARDSLOTS}));
    EXPECT_FALSE(rig->tx().CommandExist(eCMDC55_GETSTATUS));
    EXPECT_EQ(rig->tx().queueSize(), 0u);
}

TEST_P(ConnectionThreadsTest, ThreeFailureRepliesGiveOneFailureEventAndTheNextCommandGoesOut)
{
    rig->peer().setScript([this](const Command& c, int) -> std::vector<Bytes> {
        if (c.command == eCMDC5X_GETCARDSLOTS)
            return {rawPacket(rig->framing(), 2, 2, c.command)}; // never a valid reply
        return rig->peer().echo(c);
    });
    rig->start(2000000);
    rig->tx().sendCommand(eCMDC5X_GETCARDSLOTS, 0, 0, 0, nullptr, true);
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);

    ASSERT_TRUE(rig->controller.waitForReplies(1));
    ASSERT_TRUE(events.drain());
    EXPECT_EQ(rig->peer().codes(),
              (std::vector<uint16_t>{eCMDC5X_GETCARDSLOTS, eCMDC5X_GETCARDSLOTS,
                                     eCMDC5X_GETCARDSLOTS, eCMDC55_GETSTATUS}));
    // Every attempt sends identical packets.
    const auto seen = rig->peer().seen();
    EXPECT_EQ(std::memcmp(&seen[0].command, &seen[2].command, sizeof(Command)), 0);
    EXPECT_EQ(events.count(eSDKErrorMisalignedPacket), 3u);
    EXPECT_EQ(events.count(eSDKErrorFailureResponse), 1u);
    for (const auto& [handle, code] : events.all()) {
        if (code != ErrorEvents::kMarker) {
            EXPECT_EQ(handle, Rig::kHandle);
        }
    }
    EXPECT_EQ(rig->controller.replies()[0].command, eCMDC55_GETSTATUS);
    EXPECT_EQ(rig->tx().status(), IThread::eThreadStatusRunning);
}

TEST_P(ConnectionThreadsTest, GoodRepliesOfOneToNinePacketsAreParsedWhole)
{
    // Static: the peer's thread reads it until the rig is gone.
    static constexpr std::array<size_t, 6> payloads = {0, 52, 53, 96, 200, 504};
    rig->peer().setScript([this](const Command& c, int occurrence) {
        return rig->peer().echo(
            makeRecord(c.command, payloads[static_cast<size_t>(occurrence - 1)], -1, 7, 9));
    });
    rig->start();
    for (size_t i = 0; i < payloads.size(); ++i)
        rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);

    ASSERT_TRUE(rig->controller.waitForReplies(payloads.size()));
    const auto replies = rig->controller.replies();
    for (size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(payloads[i]);
        const Command expected = makeRecord(eCMDC55_GETSTATUS, payloads[i], -1, 7, 9);
        EXPECT_EQ(std::memcmp(&replies[i], &expected, sizeof(Command)), 0);
    }
    ASSERT_TRUE(events.drain());
    EXPECT_TRUE(events.codes().empty());
}

TEST_P(ConnectionThreadsTest, PayloadLimitAndUnknownCodesAreEnforcedBeforeTheWire)
{
    rig->start();
    std::vector<uint8_t> payload(kMaxTransmitPayload + 1);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);

    // One byte over what 8 packets hold: refused at once, with a log line.
    rig->tx().sendCommand(0x0601, static_cast<uint16_t>(payload.size()), 0, 0, payload.data(),
                          true);
    EXPECT_EQ(rig->tx().queueSize(), 0u);
    EXPECT_EQ(log.count("Command payload too large to send, dropping command. CMD [601]"), 1u);
    // A code above 0x0FFF is dropped by the thread with a warning.
    rig->tx().sendCommand(0x1000, 0, 0, 0, nullptr, true);
    // The largest payload fills all 8 packets and arrives intact.
    rig->tx().sendCommand(0x0602, static_cast<uint16_t>(kMaxTransmitPayload), 1, 2, payload.data(),
                          true);

    ASSERT_TRUE(rig->controller.waitForReplies(1));
    ASSERT_TRUE(log.waitFor("Identified unknown command attempting to be sent, dropping command. "
                            "CMD [1000]"));
    EXPECT_EQ(rig->peer().codes(), (std::vector<uint16_t>{0x0602}));
    const Command got = rig->peer().seen()[0].command;
    EXPECT_EQ(got.length, kMaxTransmitPayload);
    EXPECT_EQ(got.param1, 1);
    EXPECT_EQ(got.param2, 2);
    EXPECT_EQ(std::memcmp(got.data, payload.data(), kMaxTransmitPayload), 0);
    EXPECT_EQ(rig->peer().brokenPackets(), 0);
}

TEST_P(ConnectionThreadsTest, WritesThatFailThreeTimesGiveUpAndStopTheTransmitThread)
{
    rig->start();
    rig->failWrites();
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);

    ASSERT_TRUE(events.waitFor(rig->sendFailedEvent()));
    ASSERT_TRUE(eventually([&] { return rig->tx().status() == IThread::eThreadStatusStopped; }));
    EXPECT_EQ(log.count("FAILURE: Failed to send CMD [300], trying again..."), 2u);
    EXPECT_EQ(log.count("FAILURE: Failed to send CMD [300], giving up on this command."), 1u);
    EXPECT_EQ(rig->peer().seenCount(), 0u);

    // Nothing is sent any more, so later commands are dropped instead of
    // piling up (a poll thread keeps sending them), with one warning.
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    rig->tx().sendCommand(eCMDC5X_GETCARDSLOTS, 0, 0, 0, nullptr, true);
    EXPECT_EQ(rig->tx().queueSize(), 0u);
    EXPECT_FALSE(rig->tx().CommandExist(eCMDC55_GETSTATUS));
    EXPECT_EQ(log.count("The transmit thread has stopped, dropping commands sent to it until "
                        "the connection is closed. CMD [300]"),
              1u);
    EXPECT_EQ(log.count("dropping commands"), 1u);
    ASSERT_TRUE(events.drain());
    EXPECT_EQ(events.codes(), (std::vector<uint32_t>{rig->sendFailedEvent()}));
    EXPECT_LT(rig->stop(), 2s);
}

TEST_P(ConnectionThreadsTest, TheQueueIsBoundedWithOneWarningPerOverflow)
{
    constexpr size_t kCap = TransmitThread::kMaxQueuedCommands;
    rig->peer().setScript(&ConnectionThreadsTest::silent);
    rig->start(60000000); // the first command's reply never comes: nothing drains
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig->peer().waitForCommands(1));

    // Up to the cap every command is kept, in order (a USB C56 box's
    // accumulating status requests stay untouched below it) ...
    for (size_t i = 0; i < kCap; ++i)
        rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    EXPECT_EQ(rig->tx().queueSize(), kCap);
    EXPECT_EQ(log.count("dropping"), 0u);
    // ... then new ones are dropped, with one warning for the whole overflow.
    for (int i = 0; i < 50; ++i)
        rig->tx().sendCommand(eCMDC5X_GETCARDSLOTS, 0, 0, 0, nullptr, true);
    EXPECT_EQ(rig->tx().queueSize(), kCap);
    EXPECT_FALSE(rig->tx().CommandExist(eCMDC5X_GETCARDSLOTS));
    EXPECT_EQ(log.count("The transmit queue holds [1024] commands, dropping new commands until "
                        "it has been sent. CMD [4C1]"),
              1u);

    // Once the queue has been emptied it takes commands again, and a new
    // overflow is worth a new warning.
    rig->tx().flushCommandQueue();
    rig->tx().sendCommand(eCMDC5X_GETCARDSLOTS, 0, 0, 0, nullptr, true);
    EXPECT_TRUE(rig->tx().CommandExist(eCMDC5X_GETCARDSLOTS));
    for (size_t i = 0; i < kCap; ++i)
        rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    EXPECT_EQ(rig->tx().queueSize(), kCap);
    EXPECT_EQ(log.count("dropping new commands"), 2u);
    EXPECT_EQ(rig->peer().seenCount(), 1u);
    EXPECT_LT(rig->stop(), 1500ms);
}

TEST_P(ConnectionThreadsTest, StopWhileWaitingForAReplyIsPromptAndReportsNothing)
{
    rig->peer().setScript(&ConnectionThreadsTest::silent);
    rig->start(60000000); // a reply may take a minute: only the stop can end the wait
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig->peer().waitForCommands(1));
    // Both threads are now blocked: the transmit thread on the reply signal,
    // the receive thread in a packet read.
    EXPECT_LT(rig->stop(), 1500ms);
    EXPECT_EQ(rig->tx().status(), IThread::eThreadStatusStopped);
    EXPECT_EQ(rig->rx().status(), IThread::eThreadStatusStopped);
    ASSERT_TRUE(events.drain());
    EXPECT_TRUE(events.codes().empty());
    EXPECT_EQ(log.count("FAILURE"), 0u);
}

TEST_P(ConnectionThreadsTest, AReceiverThatEndsEndsTheReplyWait)
{
    rig->peer().setScript(&ConnectionThreadsTest::silent);
    rig->start(60000000); // only the receiver's end can end the reply wait
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig->peer().waitForCommands(1));

    // With the receive thread gone no reply can be read: the transmit thread
    // stops by itself instead of waiting until it is stopped too.
    rig->rx().kill();
    ASSERT_TRUE(eventually([&] { return rig->tx().status() == IThread::eThreadStatusStopped; }));
    EXPECT_EQ(log.count("The receive thread has ended, no reply to CMD [300] can arrive: "
                        "stopping the transmit thread."),
              1u);
    // No retry, and no event: a stopped receiver is not a failure of the box.
    EXPECT_EQ(rig->peer().seenCount(), 1u);
    ASSERT_TRUE(events.drain());
    EXPECT_TRUE(events.codes().empty());
}

TEST_P(ConnectionThreadsTest, AStalledTransmitThreadLeavesItsStepsInTheLog)
{
    rig->peer().setScript(&ConnectionThreadsTest::silent);
    rig->start(60000000);
    rig->txWatchdog.setExpiryTime(200);
    rig->tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);

    ASSERT_TRUE(log.waitFor("Watchdog: Tx Waiting for command reply received signal."));
    std::vector<std::string> dumped;
    for (const auto& line : log.lines())
        if (line.find("Watchdog:") != std::string::npos)
            dumped.push_back(line.substr(line.find("Info: ") + 6));
    const bool serial = GetParam() == CommsTransport::eSerial;
    EXPECT_EQ(dumped, (std::vector<std::string>{
                          "Watchdog: Tx Queue Size [1]",
                          serial ? "Watchdog: Tx Sending CMD [300], Attempts to Send [0]-[3]"
                                 : "Watchdog: Tx Sending CMD [300], Attempts to Send [0]-[3]",
                          "Watchdog: Tx Waiting for command reply received signal."}));
}

TEST_P(ConnectionThreadsTest, VerboseLoggingTracesCommandsPacketsAndReplies)
{
    SetLoggingLevel(3);
    rig->start();
    rig->tx().sendCommand(eCMDC55_SETPARAMETERS, 96, 0, 0, nullptr, true);
    ASSERT_TRUE(rig->controller.waitForReplies(1));
    ASSERT_TRUE(log.waitFor("SUCCESS: Received reply in"));
    ASSERT_TRUE(log.waitFor("Received command [301, 96, 0, 0]"));
    for (const char* line :
         {"Sending CMD [301], Attempts to Send [0]-[3]", "Sent packet [1] of [2], bytes = 64",
          "Sent packet [2] of [2], bytes = 64", "Packet:               [2] out of [2]",
          "Buffer space left:    [392] out of [512]", "Bytes read for reply: [120] out of [512]",
          "Memory: Dump of addr", "Read packet in"})
        EXPECT_GE(log.count(line), 1u) << line;
}

// --- broken replies ----------------------------------------------------------

/// A reply that goes wrong on the first attempt; the packets behind it are
/// junk that only a discard of the pending input keeps from being read as the
/// next reply.
struct BrokenReply
{
    const char* name;
    uint32_t event;
    std::vector<Bytes> (*packets)(const Framing& f, uint16_t code);
};

Bytes junk(const Framing& f)
{
    return rawPacket(f, 1, 1, 0x0666); // would parse as a complete reply 0x0666
}

const BrokenReply kBrokenReplies[] = {
    {"FirstPacketIndexTwo", eSDKErrorMisalignedPacket,
     [](const Framing& f, uint16_t code) {
         return std::vector<Bytes>{rawPacket(f, 2, 2, code), junk(f)};
     }},
    {"PacketsOneTwoFourOfFour", eSDKErrorMisalignedPacket,
     [](const Framing& f, uint16_t code) {
         return std::vector<Bytes>{rawPacket(f, 1, 4, code), rawPacket(f, 2, 4), rawPacket(f, 4, 4),
                                   junk(f)};
     }},
    {"CountChangesMidReply", eSDKErrorMisalignedPacket,
     [](const Framing& f, uint16_t code) {
         return std::vector<Bytes>{rawPacket(f, 1, 3, code), rawPacket(f, 2, 4), junk(f)};
     }},
    {"TenPackets", eSDKErrorReplyDiscarded,
     [](const Framing& f, uint16_t code) {
         std::vector<Bytes> p;
         for (uint8_t i = 1; i <= 10; ++i)
             p.push_back(rawPacket(f, i, 10, code));
         p.push_back(junk(f));
         return p;
     }},
    {"Silence", eSDKErrorReceiveTimeout,
     [](const Framing&, uint16_t) { return std::vector<Bytes>{}; }},
    {"HalfAPacketThenSilence", eSDKErrorReceiveTimeout,
     [](const Framing& f, uint16_t code) {
         Bytes half = rawPacket(f, 1, 1, code);
         half.resize(f.reportNumberBytes + 30);
         return std::vector<Bytes>{half};
     }},
};

class BrokenReplyTest : public ::testing::TestWithParam<std::tuple<CommsTransport, BrokenReply>>
{
protected:
    CommsEnvironment env;
    std::unique_ptr<Rig> rig = makeRig(std::get<0>(GetParam()));
    ErrorEvents& events = ErrorEvents::instance();
};

INSTANTIATE_TEST_SUITE_P(Cases, BrokenReplyTest,
                         ::testing::Combine(::testing::Values(CommsTransport::eSerial,
                                                              CommsTransport::eUSB),
                                            ::testing::ValuesIn(kBrokenReplies)),
                         [](const auto& p) {
                             return transportName(std::get<0>(p.param)) + "_" +
                                    std::get<1>(p.param).name;
                         });

TEST_P(BrokenReplyTest, IsReportedDiscardedAndRetried)
{
    const BrokenReply& broken = std::get<1>(GetParam());
    rig->peer().setScript([&](const Command& c, int occurrence) {
        if (occurrence == 1)
            return broken.packets(rig->framing(), c.command);
        return rig->peer().echo(makeRecord(c.command, 20));
    });
    rig->start(kShortRxTimeoutUs);
    rig->tx().sendCommand(eCMDC5X_GETCARDSLOTS, 0, 0, 0, nullptr, true);

    ASSERT_TRUE(rig->controller.waitForReplies(1));
    ASSERT_TRUE(events.drain());
    EXPECT_EQ(events.codes(), (std::vector<uint32_t>{broken.event}));
    // The second attempt got the good reply, and nothing of the junk was parsed.
    EXPECT_EQ(rig->peer().seenCount(), 2u);
    const auto replies = rig->controller.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, eCMDC5X_GETCARDSLOTS);
    EXPECT_EQ(replies[0].length, 20);
    EXPECT_EQ(rig->rx().lastError(), ERROR_NONE);
}

// --- serial only ---------------------------------------------------------------

class SerialThreadsTest : public ::testing::Test
{
protected:
    CommsEnvironment env;
    SerialRig rig;
    ErrorEvents& events = ErrorEvents::instance();
    LogCapture& log = LogCapture::instance();
};

TEST_F(SerialThreadsTest, UnpluggedAdapterEndsInBoundedErrorsNotASpin)
{
    rig.peer().setScript([](const Command&, int) { return std::vector<Bytes>{}; });
    rig.start(1000000);
    rig.tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig.peer().waitForCommands(1));
    rig.unplug(); // the port now fails every call at once

    // The read keeps to its timeout and error path ...
    ASSERT_TRUE(events.waitFor(eSDKErrorReceiveTimeout));
    // ... and the retries cannot be written: the transmit thread gives up.
    ASSERT_TRUE(events.waitFor(eSDKErrorSerialSendFailed));
    ASSERT_TRUE(eventually([&] { return rig.tx().status() == IThread::eThreadStatusStopped; }));
    // A failing port is tried a few times a second, not thousands.
    const size_t warnings = log.count("Warning:");
    EXPECT_LT(warnings, 60u);
    // The receive thread now waits for a command that never comes: quiet.
    const size_t lines = log.lines().size();
    EXPECT_FALSE(log.waitFor("Warning:", warnings + 1, 300ms));
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_LT(rig.stop(), 1500ms);
}

struct ReadoutCase
{
    const char* name;
    bool initialised;
    uint64_t handle;
    uint32_t model;
    bool readsOut;
};

class SerialStartupTest : public SerialThreadsTest,
                          public ::testing::WithParamInterface<ReadoutCase>
{};

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialStartupTest,
    ::testing::Values(ReadoutCase{"C56Model10014", true, Rig::kHandle, 10014, true},
                      ReadoutCase{"C56Model10015", true, Rig::kHandle, 10015, true},
                      ReadoutCase{"NotInitialised", false, Rig::kHandle, 10014, false},
                      ReadoutCase{"NotRegistered", true, 0, 10014, false},
                      ReadoutCase{"C55Model", true, Rig::kHandle, 10001, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(SerialStartupTest, ReadsOutStaleInputOnlyFromARegisteredC56Box)
{
    const ReadoutCase& c = GetParam();
    SetInitialised(c.initialised);
    rig.connection().handle.store(c.handle);
    rig.controller.model.store(c.model);
    if (c.readsOut)
        rig.serialPeer().sendBytes(Bytes(150, 0x5A)); // stale input
    rig.start();
    ASSERT_TRUE(log.waitFor("SerialTxThread: Starting TX loop."));
    ASSERT_TRUE(log.waitFor("SerialRxThread: Clearing buffers"));
    EXPECT_EQ(log.count("SerialTxThread: Clearing buffers"), 1u);

    rig.tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig.controller.waitForReplies(1));
    EXPECT_EQ(rig.controller.replies()[0].command, eCMDC55_GETSTATUS);
    if (c.readsOut) {
        EXPECT_GE(log.count("SerialTxThread: Test read, read [0] bytes"), 1u);
        EXPECT_GE(log.count("SerialRxThread: Test read, read [0] bytes"), 1u);
    } else {
        EXPECT_EQ(log.count("Test read"), 0u);
    }
}

TEST_F(SerialThreadsTest, StartupReadoutOfADeadPortIsBounded)
{
    SetInitialised(true);
    rig.controller.model.store(10014);
    rig.unplug();
    rig.start();
    ASSERT_TRUE(log.waitFor("SerialTxThread: Starting TX loop."));
    EXPECT_EQ(log.count("SerialTxThread: Test read, read [0] bytes"),
              static_cast<size_t>(kReadoutMaxFailedReads));
    EXPECT_LT(rig.stop(), 1500ms);
}

TEST_F(SerialThreadsTest, LoopbackDiagnosticsRunsInsteadOfTheLoopUntilStopped)
{
    rig.serialPeer().setLoopback(true);
    rig.serialTx().enableLoopbackDiagnostics(true);
    rig.serialRx().enableLoopbackDiagnostics(true);
    rig.start();
    ASSERT_TRUE(log.waitFor("SerialTxThread: Starting loopback test."));
    // The test discards pending input right after its write, so whether an
    // echo from this fast plug survives is a race: only the reads are certain.
    ASSERT_TRUE(log.waitFor("Bytes read: "));
    EXPECT_GE(log.count("Sendig Test Packet..."), 1u);
    EXPECT_EQ(log.count("Starting TX loop."), 0u);
    EXPECT_EQ(rig.rx().status(), IThread::eThreadStatusRunning); // idles meanwhile

    rig.tx().stop();
    ASSERT_TRUE(log.waitFor("SerialTxThread: Completed loopback test, please shutdown your "
                            "program."));
    // The end of the test releases the idle receive thread, which ends.
    ASSERT_TRUE(eventually([&] { return rig.rx().status() == IThread::eThreadStatusStopped; }));
}

// --- USB only ------------------------------------------------------------------

class UsbThreadsTest : public ::testing::Test
{
protected:
    CommsEnvironment env;
    UsbRig rig;
    ErrorEvents& events = ErrorEvents::instance();
    LogCapture& log = LogCapture::instance();
};

TEST_F(UsbThreadsTest, HidReadErrorEndsTheReceiveThread)
{
    rig.peer().setScript([](const Command&, int) { return std::vector<Bytes>{}; });
    rig.start(5000000);
    rig.tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig.peer().waitForCommands(1));
    rig.unplug();

    ASSERT_TRUE(events.waitFor(eSDKErrorUSBReceiverTerminated));
    ASSERT_TRUE(eventually([&] { return rig.rx().status() == IThread::eThreadStatusStopped; }));
    EXPECT_EQ(log.count("hid_read failed to read data from the device [-1]."), 1u);
    EXPECT_EQ(log.count("An error occured at the HID layer, error code [FFFFFFFF]."), 1u);
    EXPECT_EQ(log.count("Terminating RxThread."), 1u);
    // The failure reply lets the transmit thread retry, which the gone
    // device refuses: it gives up too.
    ASSERT_TRUE(events.waitFor(eSDKErrorUSBSendFailed));
    ASSERT_TRUE(eventually([&] { return rig.tx().status() == IThread::eThreadStatusStopped; }));
    ASSERT_TRUE(events.drain());
    EXPECT_EQ(events.count(eSDKErrorUSBReceiverTerminated), 1u);
}

TEST_F(UsbThreadsTest, AHidReadErrorWithWritesStillWorkingStopsTheTransmitThread)
{
    rig.peer().setScript([](const Command&, int) { return std::vector<Bytes>{}; });
    rig.start(60000000);
    rig.tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig.peer().waitForCommands(1));
    rig.usbPeer().device().setFailRead(true);

    // The receive thread ends on the read error; the transmit thread's retry
    // is written, but its reply wait ends with the receiver: it stops too.
    ASSERT_TRUE(events.waitFor(eSDKErrorUSBReceiverTerminated));
    ASSERT_TRUE(eventually([&] { return rig.tx().status() == IThread::eThreadStatusStopped; }));
    EXPECT_EQ(rig.rx().status(), IThread::eThreadStatusStopped);
    EXPECT_EQ(log.count("The receive thread has ended, no reply to CMD [300] can arrive"), 1u);
    EXPECT_LE(rig.peer().seenCount(), 2u);
    // What comes later is dropped, not queued for nobody.
    rig.tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    EXPECT_EQ(rig.tx().queueSize(), 0u);
    ASSERT_TRUE(events.drain());
    EXPECT_EQ(events.codes(), (std::vector<uint32_t>{eSDKErrorUSBReceiverTerminated}));
    EXPECT_LT(rig.stop(), 1500ms);
}

TEST_F(UsbThreadsTest, StaleInputReportsAreDiscardedAtStart)
{
    const Bytes stale = rawPacket(kUsbFraming, 1, 1, 0x0666);
    for (int i = 0; i < 3; ++i)
        rig.usbPeer().device().pushInput(Bytes(stale.begin() + 1, stale.end()));
    rig.start();
    rig.tx().sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(rig.controller.waitForReplies(1));
    const auto replies = rig.controller.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, eCMDC55_GETSTATUS);
}

} // namespace
