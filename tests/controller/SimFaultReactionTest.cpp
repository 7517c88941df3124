// The library's side of every fault the simulated box can put on the wire:
// a real SerialController (pseudo-terminal) or USBController (HID seam) talks
// to the simulator, the box breaks one reply (or is unplugged), and the test
// watches what the application and the line see: the error events with their
// codes, the repeated request in the box's wire log, and that the next
// request gets a good reply that parses (the broken input was discarded).
//
// The request used is a raw pass-through code: the box answers it with an
// empty reply of the same code, which the controller keeps whole, so a parsed
// reply is visible; the poll thread's status requests run alongside untouched.
#include "controller/SerialController.h"
#include "controller/USBController.h"

#include "HidSim.h"
#include "SerialSim.h"
#include "TransportTestRig.h"
#include "comms/hid/HidBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
            CommsInfo info{};
            info.type = eCommsTypeSerial;
            std::strncpy(info.settings.serial.port, serial_->portPath().c_str(),
                         sizeof info.settings.serial.port - 1);
            info.settings.serial.baudrate = 115200;
            info.settings.serial.bytesize = 8;
            info.settings.serial.stopbits = 1;
            info.settings.serial.timeout = 3000;
            info.settings.serial.portTimeout = 5;
            opened_ = controller->open(&info, nullptr, true) == eConnectionStatusConnected;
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
            opened_ = controller->open(&info, nullptr, true) == eConnectionStatusConnected;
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
    /// Sends the request, expecting a reply.
    void send()
    {
        controller_->resetIDProgCommandReplyStatus();
        controller_->sendCommand(kRequest, 0, 0, 0, nullptr, true);
    }
    /// Waits until the reply to kRequest has been parsed and kept.  The
    /// controller keeps no notification for it: looked at every 2 ms.
    bool waitForParsedReply(std::chrono::milliseconds timeout = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!controller_->getIDProgCommandReplyStatus()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        uint8_t kept[9] = {};
        return controller_->getIDProgCommandReply(kept, sizeof kept) &&
               (kept[0] | (kept[1] << 8)) == kRequest;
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
};

const FaultCase kCases[] = {
    {"ReplyDelayWithinTheTimeout",
     [](FaultPlan& f) { f.delayNext(1, std::chrono::milliseconds(150), kRequest); },
     {},
     1,
     true},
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

    c.script(link.device().faults());
    link.send();
    ASSERT_TRUE(link.waitForRequests(c.attempts));
    if (c.parsed) {
        ASSERT_TRUE(link.waitForParsedReply());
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
    link.send();
    ASSERT_TRUE(link.waitForParsedReply());
    EXPECT_EQ(link.requests(), c.attempts + 1);
    ASSERT_TRUE(events.drain());
    for (uint32_t code : {eSDKErrorReceiveTimeout, eSDKErrorMisalignedPacket,
                          eSDKErrorReplyDiscarded, eSDKErrorFailureResponse})
        EXPECT_EQ(events.count(code), 0u) << std::hex << code;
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
    ASSERT_TRUE(link.waitForParsedReply());
    link.unplug();
    link.send();
    for (uint32_t code : c.events)
        EXPECT_TRUE(EventLog::instance().waitFor(code)) << std::hex << code;
    EXPECT_FALSE(link.controller().getIDProgCommandReplyStatus());
    EXPECT_EQ(link.requests(), 1u); // nothing more reached the box
}

} // namespace
} // namespace QuorixSDK
