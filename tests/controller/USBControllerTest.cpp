// The USB transport against simulated HID boxes: open with discovery and the
// family write-back, close with one disconnect command, the failures of
// open, a box that stops answering, and a device pulled mid-session.
#include "controller/USBController.h"

#include "HidSim.h"
#include "TransportTestRig.h"
#include "comms/Command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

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

} // namespace
} // namespace QuorixSDK
