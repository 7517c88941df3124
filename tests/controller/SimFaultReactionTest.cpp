// The library's side of every fault the simulated box can put on the wire:
// a real SerialController (pseudo-terminal) or USBController (HID seam),
// configured, talks to the simulator, the box breaks one reply (or is
// unplugged), and the test watches what the application and the line see:
// the error events with their codes, the repeated request in the box's wire
// log, that the next request gets its own good reply that parses (the broken
// input was discarded), and that the stage's readings go on.
//
// The request used is a raw pass-through code: the box answers it with an
// empty reply of the same code, which the controller keeps whole, so a parsed
// reply is visible; the poll thread's status requests run alongside untouched.
#include "controller/ControllerTestSupport.h"
#include "controller/SerialController.h"
#include "controller/USBController.h"

#include "HidSim.h"
#include "SerialSim.h"
#include "TransportTestRig.h"
#include "comms/hid/HidBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

using namespace transporttest;
using sim::FaultPlan;
using sim::HidSim;
using sim::HidSimDevice;
using sim::SerialSim;
using sim::SimConfig;
using sim::SimDevice;
using sim::SimKind;
using sim::WireEvent;

enum class Transport
{
    Serial,
    Usb,
};

/// The faulted request: raw pass-through, answered empty, stored whole.
constexpr uint16_t kRequest = 0x0610;
/// Reply time-out of the connection: short, yet far above a sound reply.
constexpr uint64_t kRxTimeoutUs = 400000;

/// One simulated box on one transport with an open controller.
class Link
{
public:
    explicit Link(Transport transport)
    {
        if (transport == Transport::Serial) {
            serial_ = std::make_unique<SerialSim>(SimConfig::forKind(SimKind::Standard));
            if (!serial_->ok())
                return;
            auto controller = std::make_unique<SerialController>();
            CommsInfo info = test::simSerialInfo(serial_->portPath());
            opened_ = controller->open(&info, nullptr, false) == eConnectionStatusConnected;
            cancel_ = [c = controller.get()] { c->cancelWaits(); };
            controller_ = std::move(controller);
        } else {
            hid_ = std::make_shared<HidSim>();
            installed_ = std::make_unique<ScopedHidBackend>(hid_);
            SimConfig config = SimConfig::forKind(SimKind::Standard);
            config.identity.serial = "SIM00001";
            usbBox_ = hid_->attach(config);
            auto controller = std::make_unique<USBController>();
            CommsInfo info{};
            info.type = eCommsTypeUSB;
            info.settings.usb.vendorID = QUORIX_DEFAULT_VENDOR_ID;
            info.settings.usb.productID = eUSBProductIDAny;
            info.settings.usb.timeout = 3000;
            opened_ = controller->open(&info, nullptr, false) == eConnectionStatusConnected;
            cancel_ = [c = controller.get()] { c->cancelWaits(); };
            controller_ = std::move(controller);
        }
        if (opened_)
            controller_->setRxTimeout(kRxTimeoutUs);
    }
    ~Link()
    {
        if (controller_) {
            cancel_();
            controller_->close();
        }
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool opened() const { return opened_; }
    IController& controller() { return *controller_; }
    SimDevice& device() { return serial_ ? serial_->device() : usbBox_->device(); }
    void unplug()
    {
        if (serial_)
            serial_->unplug();
        else
            usbBox_->unplug();
    }

    size_t requests() { return device().wireLog().count(WireEvent::Request, kRequest); }
    bool waitForRequests(size_t n)
    {
        return device().wireLog().waitForCount(WireEvent::Request, kRequest, n, kPatience);
    }
    /// Sends the request, expecting a reply.  The box echoes `tag` (the
    /// first argument) in its reply, which tells whose reply was kept.
    void send(uint16_t tag = 0)
    {
        controller_->resetIDProgCommandReplyStatus();
        controller_->sendCommand(kRequest, 0, tag, 0, nullptr, true);
    }
    /// Waits until a reply to kRequest carrying `tag` has been parsed and
    /// kept; answers the tag of the reply kept last (-1: none came).  The
    /// controller keeps no notification for it: looked at every 2 ms.
    int waitForParsedReply(uint16_t tag, std::chrono::milliseconds timeout = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int kept = -1;
        while ((kept = parsedTag()) != tag) {
            if (std::chrono::steady_clock::now() >= deadline)
                return kept;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return kept;
    }
    /// The tag of the reply to kRequest kept since the last send (-1: none).
    int parsedTag()
    {
        if (!controller_->getIDProgCommandReplyStatus())
            return -1;
        uint8_t kept[9] = {}; // code, length, first and second argument
        if (!controller_->getIDProgCommandReply(kept, sizeof kept) ||
            (kept[0] | (kept[1] << 8)) != kRequest)
            return -1;
        return kept[4] | (kept[5] << 8);
    }

    /// Puts the box's heater 1 at `celsius` (a hold) and waits until the
    /// controller reads it from the status replies.  Looked at every 2 ms.
    bool waitForHeater1(float celsius, std::chrono::milliseconds timeout = kPatience)
    {
        device().withModel([celsius](sim::SimController& m) {
            m.thermal().setLimit(celsius);
            m.thermal().setTemperature(celsius);
            m.thermal().start();
        });
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (controller_->getValue(eStageValueTypeHeater1Temp, Variant{}).vFloat32 != celsius) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::unique_ptr<SerialSim> serial_;
    std::shared_ptr<HidSim> hid_;
    std::unique_ptr<ScopedHidBackend> installed_;
    std::shared_ptr<HidSimDevice> usbBox_;
    std::unique_ptr<IController> controller_;
    std::function<void()> cancel_;
    bool opened_ = false;
};

struct Expected
{
    uint32_t code;
    size_t count;
};

struct FaultCase
{
    const char* name;
    std::function<void(FaultPlan&)> script;
    /// Error events the fault causes, exactly (the same on both transports).
    std::vector<Expected> events;
    /// Times the request is on the wire before the library moves on.
    size_t attempts;
    /// Whether one of those attempts ends in a parsed reply.
    bool parsed;
    /// The connection's reply time-out for this case.
    uint64_t rxTimeoutUs = kRxTimeoutUs;
};

const FaultCase kCases[] = {
    {"ReplyDelayWithinTheTimeout",
     [](FaultPlan& f) { f.delayNext(1, std::chrono::milliseconds(150), kRequest); },
     {},
     1,
     true},
    // The reply comes after the time-out, and after the retry: the late
    // reply is taken for the retry's, and the retry's own reply arrives
    // with nothing asked.  A long time-out keeps the timing clear of a busy
    // machine: the late reply lands in the middle of the retry's wait.
    {"ReplyDelayBeyondTheTimeout",
     [](FaultPlan& f) { f.delayNext(1, std::chrono::milliseconds(1500), kRequest); },
     {{eSDKErrorReceiveTimeout, 1}},
     2,
     true,
     1000000},
    {"Silence",
     [](FaultPlan& f) { f.silenceNext(1, kRequest); },
     {{eSDKErrorReceiveTimeout, 1}},
     2,
     true},
    {"MisalignedFirstPacket",
     [](FaultPlan& f) { f.misalignNext(1, kRequest); },
     {{eSDKErrorMisalignedPacket, 1}},
     2,
     true},
    {"OutOfSequenceContinuation",
     [](FaultPlan& f) { f.outOfSequenceNext(1, kRequest); },
     {{eSDKErrorMisalignedPacket, 1}},
     2,
     true},
    {"OversizedReply",
     [](FaultPlan& f) { f.oversizeNext(1, kRequest); },
     {{eSDKErrorReplyDiscarded, 1}},
     2,
     true},
    {"TruncatedReply",
     [](FaultPlan& f) { f.truncateNext(1, kRequest); },
     {{eSDKErrorReceiveTimeout, 1}},
     2,
     true},
    // Three failure responses use up every attempt: the library gives up.
    {"FailureForTheNextThreeReplies",
     [](FaultPlan& f) { f.failNext(3, kRequest); },
     {{eSDKErrorMisalignedPacket, 3}, {eSDKErrorFailureResponse, 1}},
     3,
     false},
    {"GarbageBeforeTheReply",
     [](FaultPlan& f) {
         f.garbageBeforeNext({0x77, 0x66, 0x55}, kRequest);
     },
     {{eSDKErrorMisalignedPacket, 1}},
     2,
     true},
};

std::string transportName(Transport t)
{
    return t == Transport::Serial ? "Serial" : "USB";
}

class SimFaultReaction : public ::testing::TestWithParam<std::tuple<Transport, FaultCase>>
{
protected:
    TransportEnvironment environment_;
};

INSTANTIATE_TEST_SUITE_P(Knobs, SimFaultReaction,
                         ::testing::Combine(::testing::Values(Transport::Serial, Transport::Usb),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& p) {
                             return transportName(std::get<0>(p.param)) + "_" +
                                    std::get<1>(p.param).name;
                         });

TEST_P(SimFaultReaction, TheLibraryReportsRetriesAndResynchronises)
{
    const auto& [transport, c] = GetParam();
    Link link(transport);
    ASSERT_TRUE(link.opened());
    EventLog& events = EventLog::instance();
    ASSERT_TRUE(events.drain());
    events.clear();

    ASSERT_TRUE(link.controller().setRxTimeout(c.rxTimeoutUs));
    c.script(link.device().faults());
    link.send(1);
    ASSERT_TRUE(link.waitForRequests(c.attempts));
    if (c.parsed) {
        ASSERT_EQ(link.waitForParsedReply(1), 1);
    }
    // The receive thread posts its event after it has signalled the failure
    // to the transmit thread, so the give-up event may come first: each is
    // awaited on its own.
    const std::vector<Expected>& expected = c.events;
    for (const Expected& e : expected)
        ASSERT_TRUE(events.waitFor(e.code, e.count)) << std::hex << e.code;
    ASSERT_TRUE(events.drain());
    for (const Expected& e : expected)
        EXPECT_EQ(events.count(e.code), e.count) << std::hex << e.code;
    EXPECT_EQ(link.requests(), c.attempts);
    EXPECT_EQ(link.device().faults().pendingRules(), 0u);

    // The broken input is gone: the next request is answered and parsed at
    // once, with no further error.
    events.clear();
    link.send(2);
    EXPECT_EQ(link.waitForParsedReply(2), 2);
    EXPECT_EQ(link.requests(), c.attempts + 1);
    ASSERT_TRUE(events.drain());
    for (uint32_t code : {eSDKErrorReceiveTimeout, eSDKErrorMisalignedPacket,
                          eSDKErrorReplyDiscarded, eSDKErrorFailureResponse})
        EXPECT_EQ(events.count(code), 0u) << std::hex << code;
    // And the poll thread's readings go on.
    EXPECT_TRUE(link.waitForHeater1(77.25F));
}

// A reply later than the time-out and the retry: the box then sends two
// replies for one request the library counts as answered.  The extra one
// must not be taken for the reply to the next request.  With the poll thread
// held back nothing else is written in between, so the next request's read
// would find whatever was left queued: the transmit thread throws stale input
// away before it writes, so the read sees the next request's own reply.
class SimLateReply : public ::testing::TestWithParam<Transport>
{
protected:
    TransportEnvironment environment_;
};

INSTANTIATE_TEST_SUITE_P(Transports, SimLateReply,
                         ::testing::Values(Transport::Serial, Transport::Usb),
                         [](const auto& p) { return transportName(p.param); });

TEST_P(SimLateReply, LeavesNothingQueuedForTheNextRequest)
{
    Link link(GetParam());
    ASSERT_TRUE(link.opened());
    ASSERT_TRUE(link.controller().setDataRate(3600000)); // no polls from here on
    ASSERT_TRUE(link.controller().setRxTimeout(1000000));
    link.device().faults().delayNext(1, std::chrono::milliseconds(1500), kRequest);
    link.send(1);
    ASSERT_EQ(link.waitForParsedReply(1), 1);
    ASSERT_EQ(link.requests(), 2u);

    link.send(2);
    EXPECT_EQ(link.waitForParsedReply(2, std::chrono::seconds(5)), 2);
}

// Unplugging: a request sent to the pulled box cannot be written; the
// transmit thread reports it with its transport's code and gives up instead
// of spinning.  (The receive thread, waiting for a command that was never
// written, need not notice.)
struct UnplugCase
{
    Transport transport;
    std::vector<uint32_t> events; ///< each posted at least once
};

class SimUnplugReaction : public ::testing::TestWithParam<UnplugCase>
{
protected:
    TransportEnvironment environment_;
};

INSTANTIATE_TEST_SUITE_P(Transports, SimUnplugReaction,
                         ::testing::Values(UnplugCase{Transport::Serial,
                                                      {eSDKErrorSerialSendFailed}},
                                           UnplugCase{Transport::Usb, {eSDKErrorUSBSendFailed}}),
                         [](const auto& p) { return transportName(p.param.transport); });

TEST_P(SimUnplugReaction, TheLinkIsReportedDeadAndTheRequestGivenUp)
{
    const UnplugCase& c = GetParam();
    Link link(c.transport);
    ASSERT_TRUE(link.opened());
    link.send();
    ASSERT_EQ(link.waitForParsedReply(0), 0);
    link.unplug();
    link.send();
    for (uint32_t code : c.events)
        EXPECT_TRUE(EventLog::instance().waitFor(code)) << std::hex << code;
    EXPECT_FALSE(link.controller().getIDProgCommandReplyStatus());
    EXPECT_EQ(link.requests(), 1u); // nothing more reached the box
}

} // namespace
} // namespace QuorixSDK
