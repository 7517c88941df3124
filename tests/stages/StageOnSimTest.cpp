// A whole simulated box: the controller's configuration creates the real
// stage, status replies reach it, and its heating commands reach the box.
#include "controller/ControllerTestSupport.h"
#include "stages/TemperatureStage.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <optional>

namespace QuorixSDK {
namespace {

using namespace std::chrono_literals;
using test::SimTransportController;

constexpr auto kIdle = 10s; // only a hang reaches this

std::optional<float> boxParameter(SimTransportController& controller, std::uint16_t id)
{
    const auto bits =
        controller.device().withModel([id](sim::SimController& m) { return m.parameter(id); });
    if (!bits)
        return std::nullopt;
    return std::bit_cast<float>(*bits);
}

std::size_t requestsOf(SimTransportController& controller, std::uint16_t code)
{
    return controller.device().wireLog().count(sim::WireEvent::Request, code);
}

float readValue(SimTransportController& controller, StageValueType type)
{
    return controller.getValue(type, Variant{}).vFloat32;
}

void poll(SimTransportController& controller)
{
    controller.sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(controller.waitIdle(kIdle));
}

TEST(StageOnSimulatedBox, HeatingStartsAndStopsOnTheWire)
{
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    config.stageGroup = eStageGroupStandard;
    config.readings.heater2Temp = 33.0F;
    SimTransportController controller(config, ComponentFactories::standard());
    const CommsInfo info = test::usbInfo(2);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_TRUE(controller.waitIdle(kIdle));
    IStage* stage = controller.getStage();
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(dynamic_cast<StandardStage*>(stage), nullptr);

    controller.device().withModel([](sim::SimController& m) {
        m.thermal().setTemperature(100.0F);
        return 0;
    });
    poll(controller);
    EXPECT_NEAR(readValue(controller, eStageValueTypeHeater1Temp), 100.0F, 1.0F);
    EXPECT_FLOAT_EQ(readValue(controller, eStageValueTypeHeater2Temp), 33.0F);

    // The limit is checked against the box's reported range; heating is off,
    // so nothing is sent yet.
    EXPECT_FALSE(controller.setValue(eStageValueTypeHeater1Limit, Variant(601.0F)));
    EXPECT_TRUE(controller.setValue(eStageValueTypeHeater1Limit, Variant(120.0F)));
    ASSERT_TRUE(controller.waitIdle(kIdle));
    EXPECT_EQ(requestsOf(controller, eCMDC55_SETPARAMETERS), 0U);

    ASSERT_TRUE(stage->startHeating());
    ASSERT_TRUE(controller.waitIdle(kIdle));
    EXPECT_EQ(requestsOf(controller, eCMDC55_SETPARAMETERS), 1U);
    EXPECT_EQ(boxParameter(controller, 0x0382), 10.0F);
    EXPECT_EQ(boxParameter(controller, 0x0383), 120.0F);
    EXPECT_TRUE(
        controller.device().withModel([](sim::SimController& m) { return m.thermal().running(); }));

    // The next status tells the library that heating runs.
    poll(controller);
    EXPECT_NE(controller.getProgramState(1).runFlags & QUORIX_RUNNING_FLAG_PROGRAM_RUNNING, 0);
    EXPECT_TRUE(stage->startHeating()); // already running: no command
    EXPECT_TRUE(controller.setValue(eStageValueTypeHeater1Rate, Variant(20.0F)));
    ASSERT_TRUE(controller.waitIdle(kIdle));
    EXPECT_EQ(requestsOf(controller, eCMDC55_SETPARAMETERS), 2U);
    EXPECT_EQ(
        controller.device().withModel([](sim::SimController& m) { return m.thermal().rampRate(); }),
        20.0F);

    // Stop: the box acknowledges, the controller resets the stage.
    ASSERT_TRUE(stage->stopHeating());
    ASSERT_TRUE(controller.waitIdle(kIdle));
    EXPECT_EQ(requestsOf(controller, eCMDC55_STOP), 1U);
    EXPECT_FALSE(
        controller.device().withModel([](sim::SimController& m) { return m.thermal().running(); }));
    EXPECT_FLOAT_EQ(readValue(controller, eStageValueTypeHeater1Temp), 25.0F);
    EXPECT_FLOAT_EQ(readValue(controller, eStageValueTypeHeater2Temp), 25.0F);

    // The next status brings the readings back; heating is off now.
    poll(controller);
    EXPECT_GT(readValue(controller, eStageValueTypeHeater1Temp), 90.0F);
    EXPECT_FALSE(stage->stopHeating());
    ASSERT_TRUE(controller.waitIdle(kIdle));
    EXPECT_EQ(requestsOf(controller, eCMDC55_STOP), 1U);
    controller.stop();
}

} // namespace
} // namespace QuorixSDK
