// The USB transport against simulated HID boxes: open with discovery and the
// family write-back, each kind's configuration on the wire, close with one
// disconnect command, the failures of open, a box that stops answering, a
// discovery that does not end, and a device pulled mid-session.
#include "controller/USBController.h"

#include "ControllerTestSupport.h"
#include "HidSim.h"
#include "TransportTestRig.h"
#include "comms/Command.h"
#include "controller/IStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace QuorixSDK {
namespace {

using namespace transporttest;
using sim::HidSim;
using sim::SimConfig;
using sim::SimKind;
using sim::WireEvent;

CommsInfo usbInfo(uint16_t productId, const char* serial = "", uint32_t timeoutMs = 3000)
{
    CommsInfo info{};
    info.type = eCommsTypeUSB;
    info.settings.usb.vendorID = QUORIX_DEFAULT_VENDOR_ID;
    info.settings.usb.productID = productId;
    std::strncpy(info.settings.usb.serialNumber, serial, sizeof info.settings.usb.serialNumber - 1);
    info.settings.usb.timeout = timeoutMs;
    return info;
}

SimConfig box(SimKind kind, const char* serial)
{
    SimConfig config = SimConfig::forKind(kind);
    config.identity.serial = serial;
    return config;
}

class USBControllerTest : public ::testing::Test
{
protected:
    TransportEnvironment environment_;
    std::shared_ptr<HidSim> hid_ = std::make_shared<HidSim>();
    ScopedHidBackend installed_{hid_};
};

TEST_F(USBControllerTest, OpenFindsTheControllerAndCloseSendsOneDisconnect)
{
    auto standard = hid_->attach(box(SimKind::Standard, "SIM00001"));
    auto controller = std::make_unique<USBController>();
    CommsInfo info = usbInfo(eUSBProductIDAny);
    USBDeviceInfo device{};
    ASSERT_EQ(controller->open(&info, &device, false), eConnectionStatusConnected);
    EXPECT_EQ(info.settings.usb.productID, eUSBProductIDController);
    EXPECT_STREQ(device.serialNumber, "SIM00001");
    EXPECT_TRUE(controller->hasConnection());
    EXPECT_EQ(controller->type(), kControllerTransportUSB);
    EXPECT_EQ(controller->getDataRate(), 50u);
    EXPECT_TRUE(standard->isOpen());
    EXPECT_GE(LineLog::instance().indexOf("Received 1st Data Reply, continuing..."), 0);

    // A second open of a connected controller changes nothing.
    EXPECT_EQ(controller->open(&info, &device, false),
              eConnectionStatusConnected | eConnectionStatusAlreadyOpen);

    EXPECT_TRUE(controller->close());
    EXPECT_FALSE(controller->hasConnection());
    EXPECT_FALSE(standard->isOpen());
    EXPECT_EQ(standard->device().wireLog().count(WireEvent::Request, eCMDC55_DISCONNECT), 1u);
    LineLog& lines = LineLog::instance();
    EXPECT_LT(lines.indexOf("Closing polling thread."),
              lines.indexOf("Closing USB receiver thread."));
    EXPECT_LT(lines.indexOf("Closing USB receiver thread."),
              lines.indexOf("Closing USB transmission thread."));
    EXPECT_LT(lines.indexOf("Closed USB Tx Watchdog thread."),
              lines.indexOf("USB device handle closed."));
}

TEST_F(USBControllerTest, ABoxSilentAtCloseStillGetsTheWholeDisconnectPause)
{
    auto standard = hid_->attach(box(SimKind::Standard, "SIM00001"));
    auto controller = std::make_unique<USBController>();
    // The reply deadline is longer than the pause.
    CommsInfo info = usbInfo(eUSBProductIDAny, "", 3000);
    USBDeviceInfo device{};
    ASSERT_EQ(controller->open(&info, &device, false), eConnectionStatusConnected);
    standard->device().faults().setSilent(true);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(controller->close());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Nothing ends the pause early on a box that says nothing; the upper
    // bound only guards against a hang.
    EXPECT_GE(elapsed, std::chrono::milliseconds(USBController::kDisconnectPauseMs));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_FALSE(controller->hasConnection());
    EXPECT_FALSE(standard->isOpen());
    EXPECT_LE(standard->device().wireLog().count(WireEvent::Request, eCMDC55_DISCONNECT), 1u);
}

// The requests of the configuration sequences (and the discovery queries
// among them); everything else on the wire (status polls, the disconnect) is
// left out when a sequence is compared.
const std::set<uint16_t> kConfigurationRequests = {
    eCMDC5X_GETCARDSLOTS,       eCMDC5X_GETCONTROLLERINFO,  eCMDC5X_GETCONTROLLERINFO2,
    eCMDC5X_GETCONTROLLERINFO3, eCMDC5X_GETLNPDETAILS,      eCMDC5X_GETHGDATA,
    eCMDC5X_GETHGVALUES,        eCMDC5X_GETSTAGECONNECTION, eCMDC5X_GETKEYPODDETAILS,
    eCMDC5X_GETSTAGECONFIG,     eCMDC5X_GETCRXINFO,         eCMDC5X_GETIMAGINGSTATIONDETAILS,
    eCMDC5X_GETSTAGECABLELIMIT, eCMDC55_CONFIGQUERY,        eCMDC55_CWDETAILS,
};

std::vector<uint16_t> configurationRequests(const sim::WireLog& log)
{
    std::vector<uint16_t> codes;
    for (const sim::WireRecord& r : log.records(WireEvent::Request))
        if (kConfigurationRequests.count(r.command) != 0)
            codes.push_back(r.command);
    return codes;
}

struct KindCase
{
    const char* name;
    std::vector<uint16_t> sequence; // the kind's configuration requests
    std::vector<uint16_t> cards;    // card types in slots 1, 2, ...
    SimKind kind;
    uint16_t requested;      // product ID asked for
    uint16_t chosen;         // product ID written back by discovery
    uint16_t discoveryQuery; // what discovery asks the box; 0: nothing
    bool stage;
};

TEST_F(USBControllerTest, EveryKindConfiguresPollsAndClosesThroughTheTransport)
{
    const std::vector<uint16_t> crx = {eCMDC5X_GETCRXINFO, eCMDC5X_GETSTAGECONNECTION,
                                       eCMDC5X_GETSTAGECONFIG};
    const std::vector<uint16_t> plunger = {eCMDC5X_GETCONTROLLERINFO, eCMDC5X_GETKEYPODDETAILS,
                                           eCMDC55_CONFIGQUERY, eCMDC5X_GETSTAGECONNECTION,
                                           eCMDC5X_GETSTAGECONFIG};
    const KindCase cases[] = {
        {"CRX170",
         crx,
         {10500, 10501},
         SimKind::Crx170,
         eUSBProductIDCRX170,
         eUSBProductIDCRX170,
         eCMDC5X_GETCRXINFO,
         true},
        // Any controller: the search finds the CRX170 when it is the only box.
        {"CRX170 found as any controller",
         crx,
         {10500, 10501},
         SimKind::Crx170,
         eUSBProductIDAny,
         eUSBProductIDCRX170,
         eCMDC5X_GETCRXINFO,
         true},
        {"plunger",
         plunger,
         {},
         SimKind::Plunger,
         eUSBProductIDPlunger,
         eUSBProductIDPlunger,
         eCMDC5X_GETCONTROLLERINFO,
         true},
        // Nothing to ask during discovery: the single device is opened as is.
        {"imaging station",
         {eCMDC5X_GETIMAGINGSTATIONDETAILS},
         {},
         SimKind::ImagingStation,
         eUSBProductIDImagingStation,
         eUSBProductIDImagingStation,
         0,
         false},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = hid_->attach(SimConfig::forKind(c.kind));
        // Fake stages, cards and bus devices show what each kind creates.
        test::FakeFactories fakes;
        auto controller = std::make_unique<USBController>(fakes.make());
        CommsInfo info = usbInfo(c.requested);
        LineLog::instance().clear();
        NewValueLog::instance().clear();

        ASSERT_EQ(controller->open(&info, nullptr, false), eConnectionStatusConnected);
        EXPECT_EQ(info.settings.usb.productID, c.chosen);
        EXPECT_EQ(controller->getDataRate(), 50u); // the poll thread runs
        LineLog& lines = LineLog::instance();
        EXPECT_GE(lines.indexOf("Starting polling thread..."), 0);
        EXPECT_LT(lines.indexOf("Starting polling thread..."),
                  lines.indexOf("Received 1st Data Reply, continuing..."));

        // Discovery's queries, then the kind's own sequence and nothing else.
        // An open that waits for no reply (the imaging station) may return
        // before its requests are on the wire.
        ASSERT_TRUE(box->device().wireLog().waitForCount(WireEvent::Request, c.sequence.back(), 1,
                                                         kPatience));
        const std::vector<uint16_t> seen = configurationRequests(box->device().wireLog());
        ASSERT_GE(seen.size(), c.sequence.size());
        const auto split = seen.end() - static_cast<long>(c.sequence.size());
        EXPECT_EQ(std::vector<uint16_t>(split, seen.end()), c.sequence);
        const std::vector<uint16_t> discovery(seen.begin(), split);
        if (c.discoveryQuery == 0)
            EXPECT_TRUE(discovery.empty());
        else
            EXPECT_FALSE(discovery.empty());
        for (uint16_t code : discovery)
            EXPECT_EQ(code, c.discoveryQuery);

        // The poll runs and every processed reply raises a new-value event.
        EXPECT_TRUE(box->device().wireLog().waitForCount(WireEvent::Request, eCMDC55_GETSTATUS, 3,
                                                         kPatience));
        EXPECT_TRUE(NewValueLog::instance().waitFor(c.sequence.size() + 3));

        for (size_t slot = 0; slot < c.cards.size(); ++slot) {
            ASSERT_NE(controller->getCard(static_cast<uint32_t>(slot + 1)), nullptr);
            EXPECT_EQ(controller->getCard(static_cast<uint32_t>(slot + 1))->type(), c.cards[slot]);
        }
        EXPECT_EQ(fakes.cards.size(), c.cards.size());
        EXPECT_EQ(controller->getStage() != nullptr, c.stage);
        if (c.kind == SimKind::ImagingStation) {
            // The box answers the status request with its own status code, so
            // the open must not have waited for a 0x0300 reply; the device made
            // from the first details reply receives those status replies.
            EXPECT_EQ(box->device().wireLog().count(WireEvent::Reply, eCMDC55_GETSTATUS), 0u);
            auto* station = static_cast<test::FakeDevice*>(
                controller->getInstrumentBusDevice(eBusDeviceImagingStation));
            ASSERT_NE(station, nullptr);
            EXPECT_EQ(station->behaviour.count(eCMDC5X_GETIMAGINGSTATIONDETAILS), 1u);
            EXPECT_GE(station->behaviour.count(eCMDC5X_IMAGINGSTATIONSTATUS), 1u);
        }

        EXPECT_TRUE(controller->close());
        EXPECT_FALSE(controller->hasConnection());
        EXPECT_EQ(controller->getDataRate(), 0u);
        EXPECT_FALSE(box->isOpen());
        EXPECT_EQ(box->device().wireLog().count(WireEvent::Request, eCMDC55_DISCONNECT), 1u);
        controller.reset();
        hid_->detach(box);
    }
}

TEST_F(USBControllerTest, OpenFailsWithoutADeviceAndWithTwoAndNoSerial)
{
    auto controller = std::make_unique<USBController>();
    CommsInfo info = usbInfo(eUSBProductIDAny);
    EXPECT_EQ(controller->open(&info, nullptr, false), eConnectionStatusDeviceNotFound);
    EXPECT_TRUE(EventLog::instance().waitFor(eSDKErrorUSBHandleFailed));
    EXPECT_FALSE(controller->hasConnection());

    hid_->attach(box(SimKind::Standard, "SIM00001"));
    hid_->attach(box(SimKind::Standard, "SIM00002"));
    EXPECT_EQ(controller->open(&info, nullptr, false),
              eConnectionStatusMultipleDevices | eConnectionStatusSerialNumberRequired);
    EXPECT_FALSE(controller->hasConnection());
    EXPECT_TRUE(controller->close());
}

TEST_F(USBControllerTest, ABoxThatNeverAnswersTheStatusRequestFailsTheOpenCleanly)
{
    auto standard = hid_->attach(box(SimKind::Standard, "SIM00001"));
    auto controller = std::make_unique<USBController>();
    CommsInfo info = usbInfo(eUSBProductIDController, "", 300);
    // Discovery's query is answered, then the box falls silent.
    standard->device().faults().silenceNext(1000, eCMDC55_GETSTATUS);
    EXPECT_EQ(controller->open(&info, nullptr, true), eConnectionStatusConfigurationFailed);
    EXPECT_TRUE(EventLog::instance().waitFor(eSDKErrorUSBConfigurationFailed));
    EXPECT_FALSE(controller->hasConnection());
    EXPECT_FALSE(standard->isOpen());
    EXPECT_EQ(controller->getDataRate(), 0u);
}

/// A USB controller whose whole discovery has a short bound.
class QuickDiscoveryUSBController : public USBController
{
public:
    explicit QuickDiscoveryUSBController(uint32_t limitMs) { setDiscoveryLimit(limitMs); }
};

TEST_F(USBControllerTest, ADiscoveryThatDoesNotFinishInTimeIsStoppedAndFindsNothing)
{
    // Each query read of a silent box lasts 5000 ms: longer than the bound.
    auto mute = hid_->attach(box(SimKind::Standard, "SIM00001"));
    mute->device().faults().setSilent(true);
    auto controller = std::make_unique<QuickDiscoveryUSBController>(300);
    CommsInfo info = usbInfo(eUSBProductIDController);
    const ConnectionStatus status = controller->open(&info, nullptr, false);
    EXPECT_EQ(status & eConnectionStatusConnected, 0u);
    EXPECT_FALSE(controller->hasConnection());
    EXPECT_FALSE(mute->isOpen());
    LineLog& lines = LineLog::instance();
    EXPECT_EQ(lines.count("Error: USB device enumeration did not finish within [300] ms, "
                          "stopping it. [USBController.cpp, line "),
              1u);
    EXPECT_EQ(lines.count("Failed to start USB device enumeration thread"), 0u);
    EXPECT_LT(lines.indexOf("did not finish within"),
              lines.indexOf("Failed to obtain a USB HID device handle"));
    ASSERT_TRUE(EventLog::instance().waitFor(eSDKErrorUSBHandleFailed));
    ASSERT_TRUE(EventLog::instance().drain());
    EXPECT_EQ(EventLog::instance().count(eSDKErrorUSBThreadStartFailed), 0u);
    EXPECT_TRUE(controller->close());
}

TEST_F(USBControllerTest, APumpIsFoundOnlyWithTheOptionAndIsNotPolled)
{
    SimConfig pump = box(SimKind::Standard, "LNP00001");
    pump.productId = eUSBProductIDLiquidNitrogenPump;
    auto lnp = hid_->attach(pump);
    auto controller = std::make_unique<USBController>();
    CommsInfo info = usbInfo(eUSBProductIDLiquidNitrogenPump);
    ASSERT_EQ(controller->open(&info, nullptr, true), eConnectionStatusConnected);
    EXPECT_EQ(LineLog::instance().count("Info: Enumerating LNPs"), 1u); // skip sets the option
    EXPECT_TRUE(lnp->isOpen());
    EXPECT_EQ(controller->getDataRate(), 0u); // no poll thread
    EXPECT_LT(LineLog::instance().indexOf("Starting polling thread..."), 0);
    EXPECT_EQ(lnp->device().wireLog().count(WireEvent::Request, eCMDC5X_GETCONTROLLERINFO), 0u);
    EXPECT_TRUE(controller->close());
    EXPECT_FALSE(lnp->isOpen());
}

TEST_F(USBControllerTest, ADevicePulledMidSessionStillCloses)
{
    auto standard = hid_->attach(box(SimKind::Standard, "SIM00001"));
    auto controller = std::make_unique<USBController>();
    CommsInfo info = usbInfo(eUSBProductIDAny, "", 500);
    ASSERT_EQ(controller->open(&info, nullptr, false), eConnectionStatusConnected);
    standard->unplug();
    // The receive thread ends on the HID error, or the transmit thread gives
    // up on a command it cannot write, and says so.
    EXPECT_TRUE(
        EventLog::instance().waitForEither(eSDKErrorUSBReceiverTerminated, eSDKErrorUSBSendFailed));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(controller->close());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(controller->hasConnection());
}

TEST_F(USBControllerTest, AHeatOrStopQueuedRightBeforeCloseReachesTheBoxEveryTime)
{
    auto standard = hid_->attach(box(SimKind::Standard, "SIM00001"));
    const auto boxHeats = [&standard] {
        const uint64_t word = standard->device().withModel(
            [](sim::SimController& model) { return model.statusWord(); });
        return (word & sim::status_bits::kHeater1Started) != 0;
    };
    // As on the serial line: rounds alternate heat and stop, each closed at
    // once, the box slow enough that the command waits behind a status
    // request in flight.
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        const bool heat = round % 2 == 0;
        auto controller = std::make_unique<USBController>();
        CommsInfo info = usbInfo(eUSBProductIDAny);
        ASSERT_EQ(controller->open(&info, nullptr, false), eConnectionStatusConnected)
            << "round " << round;
        IStage* stage = controller->getStage();
        ASSERT_NE(stage, nullptr) << "round " << round;
        standard->device().faults().setReplyDelay(std::chrono::milliseconds(40));
        ASSERT_TRUE(heat ? stage->startHeating() : stage->stopHeating()) << "round " << round;
        controller->cancelWaits();
        EXPECT_TRUE(controller->close());
        standard->device().faults().setReplyDelay(std::chrono::milliseconds(0));
        ASSERT_EQ(boxHeats(), heat) << "round " << round;
    }
    EXPECT_EQ(LineLog::instance().count("was not sent"), 0u);
}

} // namespace
} // namespace QuorixSDK
