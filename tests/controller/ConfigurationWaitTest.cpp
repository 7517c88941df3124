// The configuration sequence's waits end only on the replies they wait for:
// the humidity generator's cable details (0x0321) end the stage-connection
// wait, as a stage connection does, but not the wait for the card slots.
#include "ControllerTestSupport.h"
#include "bus/InstrumentBusFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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
