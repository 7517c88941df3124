// The simulated heater program, driven as the library drives it: parameter
// blocks 0x0301 (rate 0x0382, limit 0x0383, start 0x0380), the stop 0x0303,
// and the status reply's program record read back at simulated times.

#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace QuorixSDK::sim::test {
namespace {

constexpr size_t kProgram = 64; // program 1 in the standard layout
constexpr uint8_t kHeatingFlag = 0x40;
constexpr uint64_t kRampSetPoint = 1ull << 1;
constexpr uint64_t kHeaterStarted = 1ull << 2;
constexpr uint64_t kLnpOn = 1ull << 11;
constexpr uint64_t kLnpAuto = 1ull << 12;

Command parameters(std::initializer_list<std::pair<uint16_t, float>> entries)
{
    MultiCommand block;
    for (const auto& [id, value] : entries) {
        block.addFloat(id, value);
    }
    Command c = Command::make(0x0301);
    c.setPayload(block.toBytes());
    return c;
}

struct Status
{
    float heater1;
    float lnpSpeed;
    float voltage;
    float current;
    uint8_t runFlags;
    uint64_t status;
};

Status status(SimController& box)
{
    const auto replies = box.handle(Command::make(0x0300));
    const Bytes p = payloadOf(replies.at(0));
    Status s{};
    s.heater1 = readF32(p, 0).value();
    s.lnpSpeed = readF32(p, kProgram + 4).value();
    s.voltage = readF32(p, kProgram + 8).value();
    s.current = readF32(p, kProgram + 12).value();
    s.runFlags = p.at(kProgram + 20);
    s.status =
        readU32(p, kProgram + 32).value() | (uint64_t{readU32(p, kProgram + 36).value()} << 32);
    return s;
}

TEST(SimThermal, ARampReachesItsLimitAtTheExpectedTime)
{
    SimController box(SimConfig{}); // ambient 25
    box.handle(parameters({{0x0382, 10.0f}, {0x0383, 125.0f}, {0x0380, 0.0f}}));

    // 100 degrees at 10 degrees per minute: 600 s.
    box.advanceTo(300.0);
    Status s = status(box);
    EXPECT_NEAR(s.heater1, 75.0f, 0.01f);
    EXPECT_EQ(s.runFlags & kHeatingFlag, kHeatingFlag);
    EXPECT_TRUE(s.status & kHeaterStarted);
    EXPECT_FALSE(s.status & kRampSetPoint);
    EXPECT_GT(s.voltage, 0.0f);
    EXPECT_NEAR(s.voltage / s.current, 8.0f, 0.01f); // one heater resistance

    box.advanceTo(599.0);
    s = status(box);
    EXPECT_LT(s.heater1, 125.0f);
    EXPECT_FALSE(s.status & kRampSetPoint);

    box.advanceTo(601.0);
    s = status(box);
    EXPECT_EQ(s.heater1, 125.0f);
    EXPECT_TRUE(s.status & kRampSetPoint);
    EXPECT_TRUE(s.status & kHeaterStarted);

    // Holding above ambient still takes power, less than ramping did.
    const float holdVolts = s.voltage;
    EXPECT_GT(holdVolts, 0.0f);
    box.advanceTo(3600.0);
    EXPECT_EQ(status(box).heater1, 125.0f);
}

TEST(SimThermal, ARateChangeWhileRunningTakesEffectAtOnce)
{
    SimController box(SimConfig{});
    box.handle(parameters({{0x0382, 10.0f}, {0x0383, 225.0f}, {0x0380, 0.0f}}));
    box.advanceTo(60.0); // 35
    box.handle(parameters({{0x0382, 50.0f}}));
    box.advanceTo(120.0); // + 50
    EXPECT_NEAR(status(box).heater1, 85.0f, 0.01f);
}

TEST(SimThermal, TheStopEndsTheProgramAndTheStageRelaxes)
{
    SimController box(SimConfig{});
    box.handle(parameters({{0x0382, 100.0f}, {0x0383, 125.0f}, {0x0380, 0.0f}}));
    box.advanceTo(60.0);
    ASSERT_EQ(status(box).heater1, 125.0f);

    const auto ack = box.handle(Command::make(0x0303, 0, 0));
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].command, 0x0303);
    EXPECT_EQ(ack[0].length, 0);

    Status s = status(box);
    EXPECT_EQ(s.runFlags & kHeatingFlag, 0);
    EXPECT_FALSE(s.status & (kHeaterStarted | kRampSetPoint));
    EXPECT_EQ(s.voltage, 0.0f);
    EXPECT_EQ(s.current, 0.0f);

    box.advanceTo(60.0 + 600.0);
    s = status(box);
    EXPECT_LT(s.heater1, 125.0f);
    EXPECT_GT(s.heater1, 25.0f);

    // The stop of the ethane bath (param1 1) leaves a heater program alone.
    box.handle(parameters({{0x0380, 0.0f}}));
    box.handle(Command::make(0x0303, 1, 0));
    EXPECT_TRUE(status(box).status & kHeaterStarted);
}

TEST(SimThermal, LimitsAndRatesAreClampedToTheStage)
{
    SimConfig config;
    config.identity.stageMaxTemp = 200.0f;
    config.identity.maxRampRate = 20.0f;
    SimController box(config);
    box.handle(parameters({{0x0382, 500.0f}, {0x0383, 900.0f}, {0x0380, 0.0f}}));
    EXPECT_EQ(box.thermal().rampRate(), 20.0f);
    EXPECT_EQ(box.thermal().limit(), 200.0f);
    box.advanceTo(60.0);
    EXPECT_NEAR(status(box).heater1, 45.0f, 0.01f);
}

TEST(SimThermal, BelowAmbientNeedsTheNitrogenPump)
{
    // Without a pump the stage cools by its own loss and stops at ambient.
    {
        SimController box(SimConfig{});
        box.handle(parameters({{0x0382, 20.0f}, {0x0383, -50.0f}, {0x0380, 0.0f}}));
        box.advanceTo(600.0);
        const Status s = status(box);
        EXPECT_GE(s.heater1, 24.99f);
        EXPECT_EQ(s.lnpSpeed, 0.0f);
        EXPECT_FALSE(s.status & kRampSetPoint);
    }
    // With a pump in automatic mode it ramps down at the set rate.
    {
        SimConfig config;
        config.busDevices = {SimBusDevice::LiquidNitrogenPump};
        SimController box(config);
        box.handle(parameters({{0x0388, 255.0f}}));
        box.handle(parameters({{0x0382, 20.0f}, {0x0383, -50.0f}, {0x0380, 0.0f}}));
        box.advanceTo(120.0); // 25 - 40
        Status s = status(box);
        EXPECT_NEAR(s.heater1, -15.0f, 0.05f);
        EXPECT_GT(s.lnpSpeed, 0.0f);
        EXPECT_TRUE(s.status & kLnpOn);
        EXPECT_TRUE(s.status & kLnpAuto);
        box.advanceTo(240.0); // 75 degrees in 3.75 min
        s = status(box);
        EXPECT_EQ(s.heater1, -50.0f);
        EXPECT_TRUE(s.status & kRampSetPoint);
        EXPECT_GT(s.lnpSpeed, 0.0f); // holding below ambient keeps it running
    }
}

TEST(SimThermal, TimeScaleOfTheDeviceSpeedsUpTheRamp)
{
    SimDevice device(SimConfig{}, kSerialFraming);
    device.setTimeScale(600.0); // ten simulated minutes per real second
    exchange(device, parameters({{0x0382, 150.0f}, {0x0383, 100.0f}, {0x0380, 0.0f}}));
    // 75 degrees at 150 per minute: 30 simulated seconds, 50 ms real.  Look
    // every millisecond until it is there, within a deadline.
    const auto deadline = SimDevice::Clock::now() + std::chrono::seconds(10);
    float t = 0.0f;
    while (SimDevice::Clock::now() < deadline) {
        t = device.withModel([](SimController& m) { return m.thermal().temperature(); });
        if (t == 100.0f) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(t, 100.0f);
}

} // namespace
} // namespace QuorixSDK::sim::test
