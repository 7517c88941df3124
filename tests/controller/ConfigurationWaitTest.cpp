// The library's bus devices as the controller makes them from replies, and
// the configuration sequence's waits, which end only on the replies they
// wait for: the humidity generator's cable details (0x0321) end the
// stage-connection wait, as a stage connection does, but not the wait for
// the card slots.
#include "ControllerTestSupport.h"
#include "bus/CW56.h"
#include "bus/HG55.h"
#include "bus/ImagingStation.h"
#include "bus/InstrumentBusFactory.h"
#include "bus/Keypod.h"
#include "bus/LiquidNitrogenPump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <type_traits>

namespace QuorixSDK::test {
namespace {

using namespace std::chrono_literals;

void feed(Controller& controller, std::uint16_t code, std::vector<std::uint8_t> payload = {})
{
    const Command c = reply(code, std::move(payload));
    controller.parseReply(&c);
}

/// The bus factory's own devices, fakes for the rest.
class WaitController : public DirectController
{
public:
    explicit WaitController(FakeFactories& fakes) : DirectController(withBus(fakes)) {}
    using Controller::setConfigurationWaits;

    /// Waits (up to a deadline) until `command` has been queued.
    bool waitSent(std::uint16_t command)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Sent& s : sent()) {
                if (s.command == command)
                    return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    bool wasSent(std::uint16_t command)
    {
        for (const Sent& s : sent()) {
            if (s.command == command)
                return true;
        }
        return false;
    }

private:
    static ComponentFactories withBus(FakeFactories& fakes)
    {
        ComponentFactories f = fakes.make();
        f.createBusDevice = [](std::uint32_t type, IController* c) {
            return InstrumentBusFactory::getInstance()->create(type, c);
        };
        return f;
    }
};

TEST(BusDeviceCreation, EachDeviceComesFromTheFirstReplyOfItsFamily)
{
    struct Case
    {
        const char* name;
        std::uint16_t code;
        std::uint32_t type;
        bool (*isClass)(IInstrumentBusDevice*);
        bool details; // the reply carries the identity record
    };
    const auto is = [](auto* sample) {
        return [](IInstrumentBusDevice* d) {
            return dynamic_cast<std::remove_pointer_t<decltype(sample)>*>(d) != nullptr;
        };
    };
    const Case cases[] = {
        {"humidity, C55 status family", eCMDC55_HGDATA0, eBusDeviceHG55,
         is(static_cast<HG55*>(nullptr)), false},
        {"humidity, configuration reply", eCMDC5X_GETHGDATA, eBusDeviceHG55,
         is(static_cast<HG55*>(nullptr)), true},
        {"pump, status family", eCMDC55_LNPDATA1, eBusDeviceLNP,
         is(static_cast<LiquidNitrogenPump*>(nullptr)), false},
        {"pump, details reply", eCMDC5X_GETLNPDETAILS, eBusDeviceLNP,
         is(static_cast<LiquidNitrogenPump*>(nullptr)), true},
        {"keypad, details reply", eCMDC5X_GETKEYPODDETAILS, eBusDeviceKeypod,
         is(static_cast<Keypod*>(nullptr)), true},
        {"imaging station, details reply", eCMDC5X_GETIMAGINGSTATIONDETAILS,
         eBusDeviceImagingStation, is(static_cast<ImagingStation*>(nullptr)), true},
        {"imaging station, status", eCMDC5X_IMAGINGSTATIONSTATUS, eBusDeviceImagingStation,
         is(static_cast<ImagingStation*>(nullptr)), false},
        {"cooling, status family", eCMDC55_CWDATA, eBusDeviceCW56, is(static_cast<CW56*>(nullptr)),
         false},
        {"cooling, details reply", eCMDC55_CWDETAILS, eBusDeviceCW56,
         is(static_cast<CW56*>(nullptr)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFactories fakes;
        WaitController controller(fakes);
        std::vector<std::uint8_t> payload(112, 0);
        payload[0] = 0x39; // model code 12345
        payload[1] = 0x30;
        feed(controller, c.code, payload);
        IInstrumentBusDevice* device = controller.getInstrumentBusDevice(c.type);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->type(), c.type);
        EXPECT_TRUE(c.isClass(device));
        std::uint32_t id = 0;
        device->getInfo(&id, sizeof id);
        EXPECT_EQ(id, c.details ? 12345U : 0U);
        // A second reply reaches the same device.
        feed(controller, c.code, payload);
        EXPECT_EQ(controller.getInstrumentBusDevice(c.type), device);
    }
}

TEST(ConfigurationWaits, CableDetailsDoNotEndTheCardSlotWait)
{
    FakeFactories fakes;
    WaitController controller(fakes);
    // One interval: the card-slot wait ends by time unless 0x04C1 arrives.
    controller.setConfigurationWaits({1, 300, 200, 50});
    const CommsInfo info = usbInfo(2);
    auto result =
        std::async(std::launch::async, [&] { return controller.sendConfigurationRequest(&info); });
    ASSERT_TRUE(controller.waitSent(eCMDC5X_GETKEYPODDETAILS));
    feed(controller, eCMDC55_HGCABLEDETAILS, std::vector<std::uint8_t>(28, 0));
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(controller.wasSent(eCMDC5X_GETSTAGECONNECTION));
    // The reply still made the humidity generator.
    EXPECT_NE(controller.getInstrumentBusDevice(eBusDeviceHG55), nullptr);
}

TEST(ConfigurationWaits, CableDetailsEndTheStageConnectionWait)
{
    FakeFactories fakes;
    WaitController controller(fakes);
    const CommsInfo info = usbInfo(2);
    auto result =
        std::async(std::launch::async, [&] { return controller.sendConfigurationRequest(&info); });
    ASSERT_TRUE(controller.waitSent(eCMDC5X_GETKEYPODDETAILS));
    // A status reply signals too, but no configuration step waits for it.
    feed(controller, eCMDC55_GETSTATUS);
    EXPECT_FALSE(controller.wasSent(eCMDC5X_GETHGDATA));
    feed(controller, eCMDC5X_GETCARDSLOTS, std::vector<std::uint8_t>(8, 0));
    ASSERT_TRUE(controller.waitSent(eCMDC5X_GETSTAGECONNECTION));
    feed(controller, eCMDC55_HGCABLEDETAILS, std::vector<std::uint8_t>(28, 0));
    ASSERT_TRUE(controller.waitSent(eCMDC5X_GETSTAGECONFIG));
    EXPECT_EQ(controller.getStage(), nullptr); // no stage connection came
    feed(controller, eCMDC5X_GETSTAGECONFIG, std::vector<std::uint8_t>(16, 0));
    EXPECT_TRUE(result.get());
}

} // namespace
} // namespace QuorixSDK::test
