// The real stages behind a real controller: on a whole simulated box (the
// configuration creates the stage, status replies reach it, its heating
// commands reach the box), and with replies and application calls racing.
#include "StageTestSupport.h"
#include "controller/ControllerTestSupport.h"
#include "stages/TemperatureStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <optional>
#include <thread>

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

// The receive path (status replies, stop acknowledgements that reset the
// stage under the controller's program-state lock) and the application
// (readings, whole records, heating, recording) at the same time: no record
// mixes two replies, and the locks are always taken in one order (TSan).
TEST(StageWithController, ReceivePathAndApplicationRunTogether)
{
    SetAllowDataLogging(true);
    test::DirectController controller(ComponentFactories::standard());
    const Command connection = test::reply(eCMDC5X_GETSTAGECONNECTION, {}, eStageGroupStandard);
    controller.parseReply(&connection);
    IStage* stage = controller.getStage();
    ASSERT_NE(stage, nullptr);

    constexpr int kReplies = 300;
    std::atomic<bool> done{false};
    std::thread receive([&] {
        std::vector<std::uint8_t> payload(188, 0);
        for (int i = 0; i < kReplies; ++i) {
            std::fill(payload.begin() + 156, payload.end(), static_cast<std::uint8_t>(i));
            writeF32(payload, 0, static_cast<float>(i));
            payload[64 + 20] = (i % 2) != 0 ? QUORIX_RUNNING_FLAG_PROGRAM_RUNNING : 0;
            const Command status = test::reply(eCMDC55_GETSTATUS, payload);
            controller.parseReply(&status);
            if (i % 10 == 0) {
                const Command stop = test::reply(eCMDC55_STOP);
                controller.parseReply(&stop);
            }
        }
        done = true;
    });
    int mixed = 0;
    int rounds = 0;
    while (!done.load() || rounds < 10) {
        std::array<std::uint8_t, 32> record{};
        Variant in;
        in.vPtr = record.data();
        controller.getValue(eStageValueTypeWaterCoolingData, in);
        mixed += std::any_of(record.begin(), record.end(),
                             [&](std::uint8_t b) { return b != record[0]; })
                     ? 1
                     : 0;
        controller.getValue(eStageValueTypeHeater1Temp, Variant{});
        controller.setValue(eStageValueTypeHeater1Rate, Variant(5.0F));
        stage->startHeating();
        stage->stopHeating();
        if (rounds % 20 == 0) {
            stage->startDataRecording(stagetest::tempDir() + "/together");
        } else if (rounds % 20 == 10) {
            stage->stopDataRecording();
        }
        ++rounds;
    }
    receive.join();
    stage->stopDataRecording();
    SetAllowDataLogging(false);
    EXPECT_EQ(mixed, 0);
}

} // namespace
} // namespace QuorixSDK
