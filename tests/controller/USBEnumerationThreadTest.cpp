// Device discovery against simulated HID boxes: choice by product ID and
// serial number, the product-ID write-back, the device list, and a box that
// never answers its query.
#include "controller/USBEnumerationThread.h"

#include "HidSim.h"
#include "TransportTestRig.h"
#include "comms/Command.h"
#include "controller/ConnectionManager.h"
#include "controller/FakeController.h"
#include "controller/USBController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <string>

namespace QuorixSDK {
namespace {

using namespace transporttest;
using sim::HidSim;
using sim::HidSimDevice;
using sim::SimConfig;
using sim::SimKind;
using sim::WireEvent;

// Upper bound in milliseconds given to waitFinished for every enumeration thread; the tests expect
// each discovery or listing to be done within it, so a thread that hangs fails an expectation
// instead of blocking the run.
constexpr uint32_t kPatienceMs = 30000;

// Takes the default configuration of one simulated box kind and replaces only its serial number,
// so several boxes of the same kind can be told apart, as SIM00001 and SIM00002 are below.
SimConfig box(SimKind kind, const char* serial)
{
    SimConfig config = SimConfig::forKind(kind);
    config.identity.serial = serial;
    return config;
}

// strncpy copies at most size minus one characters into a value-initialized struct, so the last
// byte stays zero and a too-long serial is cut but still terminated. The default empty serial is
// the "no serial number supplied" case that the two-box test relies on.
USBCommsInfo usbSettings(uint16_t productId, const char* serial = "")
{
    USBCommsInfo settings{};
    settings.vendorID = QUORIX_DEFAULT_VENDOR_ID;
    settings.productID = productId;
    std::strncpy(settings.serialNumber, serial, sizeof settings.serialNumber - 1);
    settings.timeout = 3000;
    return settings;
}

// Runs one whole discovery inside its constructor and keeps what it produced: settings is a copy
// the thread may rewrite (the product-ID write-back), status collects ConnectionStatus bits,
// device holds the opened box or stays null, and info gets the chosen box's identity. The thread
// lives only inside the constructor and is killed before it returns, so its pointers to these
// members never outlive the call.
struct Discovery
{
    USBCommsInfo settings;
    // Starts at zero, which is also what every successful discovery in these tests leaves behind,
    // so a found device and a status of 0u are checked together.
    ConnectionStatus status = 0;
    std::unique_ptr<HidDevice> device;
    USBDeviceInfo info{};

    // The sequence start, waitFinished and then kill must each succeed; kill runs after the thread
    // has finished, so it also checks that a thread that is already done stops cleanly.
    explicit Discovery(USBCommsInfo s, uint32_t lnp = 0) : settings(s)
    {
        USBEnumerationThread thread(&settings, &status, &device, lnp, &info);
        thread.setInterval(100);
        EXPECT_TRUE(thread.start());
        EXPECT_TRUE(thread.waitFinished(kPatienceMs));
        EXPECT_TRUE(thread.kill());
    }
};

// Each test gets its own environment and a new simulator. Members are built in declaration order,
// so hid_ exists before installed_ registers it as the HID backend, and it stays registered for
// the whole test.
class USBEnumerationTest : public ::testing::Test
{
protected:
    TransportEnvironment environment_;
    std::shared_ptr<HidSim> hid_ = std::make_shared<HidSim>();
    ScopedHidBackend installed_{hid_};
};

// With a single standard box and "any" product ID, discovery opens that box and rewrites
// settings.productID from Any to the controller ID. It fills info from the box and sends it at
// least one GETCONTROLLERINFO request.
TEST_F(USBEnumerationTest, OneControllerIsChosenAndItsFamilyWrittenBack)
{
    auto standard = hid_->attach(box(SimKind::Standard, "SIM00001"));
    Discovery d(usbSettings(eUSBProductIDAny));
    ASSERT_TRUE(d.device);
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.settings.productID, eUSBProductIDController);
    EXPECT_TRUE(standard->isOpen());
    EXPECT_EQ(d.info.productID, eUSBProductIDController);
    EXPECT_EQ(d.info.vendorID, QUORIX_DEFAULT_VENDOR_ID);
    EXPECT_STREQ(d.info.serialNumber, "SIM00001");
    EXPECT_STREQ(d.info.manufacturer, "Quorix Sim");
    EXPECT_GE(standard->device().wireLog().count(WireEvent::Request, eCMDC5X_GETCONTROLLERINFO),
              1u);
    EXPECT_EQ(LineLog::instance().count("Found [1] Standard Controllers, [0] CRX controllers, "
                                        "and [0] Plunger devices"),
              1u);
}

// Two boxes and no serial number: discovery opens neither and sets both the multiple-devices and
// serial-required bits.
TEST_F(USBEnumerationTest, TwoControllersWithoutSerialNeedOne)
{
    auto first = hid_->attach(box(SimKind::Standard, "SIM00001"));
    auto second = hid_->attach(box(SimKind::Standard, "SIM00002"));
    Discovery d(usbSettings(eUSBProductIDAny));
    EXPECT_FALSE(d.device);
    EXPECT_EQ(d.status, eConnectionStatusMultipleDevices | eConnectionStatusSerialNumberRequired);
    EXPECT_EQ(LineLog::instance().count("Multiple [3C4E, 2] devices are present but no serial "
                                        "number supplied."),
              1u);
    EXPECT_FALSE(first->isOpen());
    EXPECT_FALSE(second->isOpen());
}

// First discovery: the serial number chooses the second box, while the first one is queried and
// then closed again.
TEST_F(USBEnumerationTest, TheSerialNumberPicksTheSecondController)
{
    auto first = hid_->attach(box(SimKind::Standard, "SIM00001"));
    auto second = hid_->attach(box(SimKind::Standard, "SIM00002"));
    Discovery d(usbSettings(eUSBProductIDAny, "SIM00002"));
    ASSERT_TRUE(d.device);
    EXPECT_EQ(d.status, 0u);
    EXPECT_FALSE(first->isOpen()); // queried, no match, closed
    EXPECT_TRUE(second->isOpen());
    EXPECT_STREQ(d.info.serialNumber, "SIM00002");
    EXPECT_EQ(d.settings.productID, eUSBProductIDController);

    // A serial number nobody has: bits 2 and 6 and the wrong-serial line.
    d.device.reset();
    // d.device.reset() above has just released SIM00002, so both boxes are free again. A wrong
    // serial with two countable boxes gives the same two bits as no serial at all, and only the
    // log line tells the cases apart; with one box held, a wrong serial gives DeviceNotFound
    // instead.
    Discovery wrong(usbSettings(eUSBProductIDAny, "NOSUCH"));
    EXPECT_FALSE(wrong.device);
    EXPECT_EQ(wrong.status,
              eConnectionStatusMultipleDevices | eConnectionStatusSerialNumberRequired);
    EXPECT_EQ(LineLog::instance().count("but the serial number [NOSUCH] is wrong."), 1u);
}

// Boxes this process holds open cannot be asked their serial number, so
// they are not counted: with one of two boxes held, one answers, and opening
// "the only one" would find two attached.  The serial number asked for still
// picks the free box; a serial number nobody free has still finds nothing.
TEST_F(USBEnumerationTest, TheSerialNumberPicksTheFreeBoxBesideOneHeldOpen)
{
    // One row per discovery: the product ID and serial asked for, and whether the free box should
    // be opened.
    struct Case
    {
        uint16_t productId;
        const char* serial;
        bool found;
    };
    const Case cases[] = {
        {eUSBProductIDAny, "SIM00002", true},
        {eUSBProductIDController, "SIM00002", true},
        {eUSBProductIDAny, "NOSUCH", false},
        {eUSBProductIDController, "SIM00001", false}, // the held one
    };
    auto held = hid_->attach(box(SimKind::Standard, "SIM00001"));
    auto spare = hid_->attach(box(SimKind::Standard, "SIM00002"));
    // Opens the first box straight through the simulator, outside any controller, so the process
    // holds it while every case runs; claim has to stay alive until the loop ends.
    const auto claim = hid_->openPath(held->path());
    ASSERT_TRUE(claim);
    // d is destroyed at the end of each pass, and that closes the spare box: the NOSUCH case
    // expects it closed after the case before it opened it. So every case starts with the spare
    // free.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + ", product ID " + std::to_string(c.productId));
        Discovery d(usbSettings(c.productId, c.serial));
        EXPECT_EQ(static_cast<bool>(d.device), c.found);
        EXPECT_EQ(spare->isOpen(), c.found);
        if (c.found) {
            EXPECT_EQ(d.status, 0u);
            EXPECT_STREQ(d.info.serialNumber, "SIM00002");
            EXPECT_EQ(d.settings.productID, eUSBProductIDController);
        } else {
            // With only one countable box, a serial that is wrong or belongs to the held box gives
            // DeviceNotFound, not the multiple-devices bits.
            EXPECT_EQ(d.status, eConnectionStatusDeviceNotFound);
        }
    }
    // Every pass counts only the spare box. Each of the two found cases logs this line, so at
    // least two are expected.
    EXPECT_GE(LineLog::instance().count("Found [1] Standard Controllers"), 2u);
}

// The plunger is attached first, yet "any" still picks the standard box, so attach order does not
// decide the choice.
TEST_F(USBEnumerationTest, AnyControllerPrefersTheStandardFamilyOverAPlunger)
{
    auto plunger = hid_->attach(box(SimKind::Plunger, "PLU00001"));
    auto standard = hid_->attach(box(SimKind::Standard, "SIM00001"));
    Discovery d(usbSettings(eUSBProductIDAny));
    ASSERT_TRUE(d.device);
    EXPECT_EQ(d.settings.productID, eUSBProductIDController);
    EXPECT_TRUE(standard->isOpen());
    EXPECT_FALSE(plunger->isOpen());
    EXPECT_STREQ(d.info.serialNumber, "SIM00001");

    // A specific product ID finds the plunger and leaves the ID as it was.
    d.device.reset();
    // An explicit plunger product ID opens the plunger and stays unchanged, while with "any" the
    // settings came back holding the controller ID.
    Discovery p(usbSettings(eUSBProductIDPlunger));
    ASSERT_TRUE(p.device);
    EXPECT_EQ(p.settings.productID, eUSBProductIDPlunger);
    EXPECT_TRUE(plunger->isOpen());
}

TEST_F(USBEnumerationTest, NoDeviceAtAllIsNotFound)
{
    // No box attached at all: no device, DeviceNotFound, and the failure line logged exactly once.
    Discovery d(usbSettings(eUSBProductIDAny));
    EXPECT_FALSE(d.device);
    EXPECT_EQ(d.status, eConnectionStatusDeviceNotFound);
    EXPECT_EQ(LineLog::instance().count("Failed to find a suitable device."), 1u);
}

TEST_F(USBEnumerationTest, ADeviceThatNeverAnswersIsNotCountedAndDiscoveryEnds)
{
    auto mute = hid_->attach(box(SimKind::Standard, "SIM00001"));
    // A silent box gets requests but never answers, so each query has to time out.
    mute->device().faults().setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    // The time is measured around the whole discovery, to show that an unanswered box is dropped
    // after its timeouts and the thread finishes instead of waiting out the patience limit.
    Discovery d(usbSettings(eUSBProductIDAny));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(d.device);
    EXPECT_EQ(d.status, eConnectionStatusDeviceNotFound);
    EXPECT_FALSE(mute->isOpen());
    // Each of the two looks (the list, the count) waits one read time.
    EXPECT_LT(took, kPatience);
}

TEST_F(USBEnumerationTest, AStopRequestEndsTheWaitForASilentDevice)
{
    auto mute = hid_->attach(box(SimKind::Standard, "SIM00001"));
    mute->device().faults().setSilent(true);
    USBCommsInfo settings = usbSettings(eUSBProductIDAny);
    ConnectionStatus status = 0;
    std::unique_ptr<HidDevice> device;
    // A null info pointer: this discovery asks for no identity output.
    USBEnumerationThread thread(&settings, &status, &device, 0, nullptr);
    ASSERT_TRUE(thread.start());
    // Once the box has logged its first identity request, the thread is waiting for a reply that
    // never comes. The kill below must cut that wait short and end within two seconds, leaving no
    // device behind.
    ASSERT_TRUE(mute->device().wireLog().waitForCount(WireEvent::Request, eCMDC5X_GETCONTROLLERINFO,
                                                      1, kPatience));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread.kill());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(device);
}

TEST_F(USBEnumerationTest, TheDeviceListHoldsEveryFamilyAndTheLnpOnlyOnRequest)
{
    hid_->attach(box(SimKind::Standard, "SIM00001"));
    hid_->attach(box(SimKind::Crx170, "CRX00001"));
    SimConfig lnp = box(SimKind::Standard, "LNP00001");
    // A standard simulator with its product ID swapped for the pump's. Its serial comes back empty
    // in the list, matching the existing note that this product has no discovery query.
    lnp.productId = eUSBProductIDLiquidNitrogenPump;
    hid_->attach(lnp);

    // List mode, run once with option 0 and once with 1: option 0 lists the two controller
    // families only, and option 1 adds the pump as a third entry. Entries come in attach order,
    // standard then CRX then pump.
    for (uint32_t option : {0u, 1u}) {
        std::list<USBDeviceInfo> list;
        USBEnumerationThread thread(&list, option);
        ASSERT_TRUE(thread.start());
        ASSERT_TRUE(thread.waitFinished(kPatienceMs));
        ASSERT_EQ(list.size(), option ? 3u : 2u);
        auto it = list.begin();
        EXPECT_EQ(it->productID, eUSBProductIDController);
        EXPECT_STREQ(it->serialNumber, "SIM00001");
        ++it;
        EXPECT_EQ(it->productID, eUSBProductIDCRX170);
        EXPECT_STREQ(it->serialNumber, "CRX00001");
        if (option) {
            ++it;
            EXPECT_EQ(it->productID, eUSBProductIDLiquidNitrogenPump);
            EXPECT_STREQ(it->serialNumber, ""); // the LNP has no discovery query
        }
    }
}

TEST_F(USBEnumerationTest, TheDeviceListAddsDevicesOpenedByConnections)
{
    // The manager is a process-wide singleton, so both registrations are undone at the end; a
    // leftover registration would show up in the lists of later tests.
    ConnectionManager* manager = ConnectionManager::getInstance();
    ASSERT_NE(manager, nullptr);
    hid_->attach(box(SimKind::Standard, "SIM00001"));
    CommsInfo usb{};
    usb.type = eCommsTypeUSB;
    USBDeviceInfo used{};
    used.vendorID = QUORIX_DEFAULT_VENDOR_ID;
    used.productID = eUSBProductIDController;
    std::strcpy(used.serialNumber, "INUSE001");
    ControllerOwner owner(new test::FakeController());
    // A USB connection registered with device info for a box the simulator does not have. The list
    // adds it after the enumerated box, while the serial-type connection below adds nothing.
    const uint64_t handle = manager->registerConnection(owner, &usb, &used);
    ASSERT_NE(handle, 0u);
    CommsInfo serial{};
    serial.type = eCommsTypeSerial;
    ControllerOwner serialOwner(new test::FakeController());
    const uint64_t serialHandle = manager->registerConnection(serialOwner, &serial, nullptr);
    ASSERT_NE(serialHandle, 0u);

    std::list<USBDeviceInfo> list;
    USBEnumerationThread thread(&list, 0);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitFinished(kPatienceMs));
    ASSERT_EQ(list.size(), 2u); // the attached box and the USB connection, not the serial one
    EXPECT_STREQ(list.front().serialNumber, "SIM00001");
    EXPECT_STREQ(list.back().serialNumber, "INUSE001");

    ControllerLease lease;
    EXPECT_TRUE(manager->unregisterConnection(handle, lease));
    EXPECT_TRUE(manager->unregisterConnection(serialHandle, lease));
}

TEST_F(USBEnumerationTest, ABoxThisProcessHoldsOpenIsListedOnceWithItsSerialNumber)
{
    ConnectionManager* manager = ConnectionManager::getInstance();
    ASSERT_NE(manager, nullptr);
    auto held = hid_->attach(box(SimKind::Standard, "SIM00001"));
    hid_->attach(box(SimKind::Standard, "SIM00002"));

    auto* controller = new USBController();
    ControllerOwner owner(controller);
    CommsInfo info{};
    info.type = eCommsTypeUSB;
    info.settings.usb = usbSettings(eUSBProductIDController, "SIM00001");
    USBDeviceInfo device{};
    // A real USBController opens SIM00001 by product ID and serial, so the simulator shows the box
    // as held before the connection is registered.
    ASSERT_EQ(owner->open(&info, &device, true), eConnectionStatusConnected);
    ASSERT_TRUE(held->isOpen());
    const uint64_t handle = manager->registerConnection(owner, &info, &device);
    ASSERT_NE(handle, 0u);

    std::list<USBDeviceInfo> list;
    USBEnumerationThread thread(&list, 0);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitFinished(kPatienceMs));
    // The free box as enumerated, then the held one from its connection; no
    // entry for the held box's path with an empty serial number.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list.front().serialNumber, "SIM00002");
    EXPECT_STREQ(list.back().serialNumber, "SIM00001");

    // unregisterConnection hands the controller back through lease. Closing it releases SIM00001,
    // so the second listing can query that box and again lists both boxes in attach order.
    ControllerLease lease;
    ASSERT_TRUE(manager->unregisterConnection(handle, lease));
    controller->cancelWaits(); // no need to sit out the disconnect pause
    lease->close();
    lease.reset();

    // Closed, the box is enumerated again like any other.
    list.clear();
    USBEnumerationThread again(&list, 0);
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitFinished(kPatienceMs));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list.front().serialNumber, "SIM00001");
    EXPECT_STREQ(list.back().serialNumber, "SIM00002");
}

} // namespace
} // namespace QuorixSDK
