// The simulated heater program, driven as the library drives it: parameter
// blocks 0x0301 (rate 0x0382, limit 0x0383, start 0x0380), the stop 0x0303,
// and the status reply's program record read back at simulated times.

#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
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

// Where a stage ends up, from a start that takes each phase of the model:
// ramp, hold, relaxation, cooling with and without the pump.
struct SettleCase
{
    const char* name;
    std::function<void(ThermalModel&)> setup;
    float settled;
    bool atLimit;
    bool lnpFitted;
};

const SettleCase kSettleCases[] = {
    {"idle hot stage relaxes to ambient", [](ThermalModel& m) { m.setTemperature(300.0f); }, 25.0f,
     false, false},
    {"slowest ramp to the top reaches it",
     [](ThermalModel& m) {
         m.setRampRate(0.01f);
         m.setLimit(600.0f);
         m.start();
     },
     600.0f, true, false},
    {"hot stage cools to a limit above ambient",
     [](ThermalModel& m) {
         m.setTemperature(500.0f);
         m.setRampRate(50.0f);
         m.setLimit(100.0f);
         m.start();
     },
     100.0f, true, false},
    {"without a pump cooling stops at ambient",
     [](ThermalModel& m) {
         m.setTemperature(200.0f);
         m.setRampRate(20.0f);
         m.setLimit(-50.0f);
         m.start();
     },
     25.0f, false, false},
    {"without a pump a hold below ambient warms to it",
     [](ThermalModel& m) {
         m.setTemperature(-50.0f);
         m.setLimit(-50.0f);
         m.start();
     },
     25.0f, false, false},
    {"the automatic pump cools to the limit and holds",
     [](ThermalModel& m) {
         m.setLnpCommand(ThermalModel::kLnpAuto);
         m.setTemperature(150.0f);
         m.setRampRate(150.0f); // faster than the pump: loss and pump limit it
         m.setLimit(-150.0f);
         m.start();
     },
     -150.0f, true, true},
    {"a manual pump cools to the limit",
     [](ThermalModel& m) {
         m.setLnpCommand(30.0f);
         m.setRampRate(10.0f);
         m.setLimit(-20.0f);
         m.start();
     },
     -20.0f, true, true},
    {"an idle stage with the pump at full stops at the stage minimum",
     [](ThermalModel& m) { m.setLnpCommand(100.0f); }, -196.0f, false, true},
};

ThermalModel settleModel(const SettleCase& c)
{
    ThermalParams params;
    params.lnpFitted = c.lnpFitted;
    ThermalModel model(params);
    c.setup(model);
    return model;
}

TEST(SimThermal, HugeAndInfiniteTimesSettleTheStageInOneStep)
{
    // Each call is a few closed-form phases: were it stepped, the first of
    // these would take 10^9 steps and the others would never end.
    for (const double seconds : {1e8, 1e300, std::numeric_limits<double>::infinity()}) {
        for (const SettleCase& c : kSettleCases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(seconds) + " s");
            ThermalModel model = settleModel(c);
            model.advance(seconds);
            EXPECT_NEAR(model.temperature(), c.settled, 1e-3f);
            EXPECT_EQ(model.atLimit(), c.atLimit);
            EXPECT_TRUE(std::isfinite(model.voltage()));
            EXPECT_TRUE(std::isfinite(model.current()));
            EXPECT_TRUE(model.lnpSpeed() >= 0.0f && model.lnpSpeed() <= 100.0f);
        }
    }
    ThermalModel model;
    model.setTemperature(80.0f);
    model.advance(std::numeric_limits<double>::quiet_NaN()); // ignored
    model.advance(-5.0);
    EXPECT_EQ(model.temperature(), 80.0f);
}

TEST(SimThermal, OneLongAdvanceEndsWhereManyShortOnesDo)
{
    // The phases join without a seam: how the time is cut up does not
    // matter (the simulator advances the model at every request).
    for (const SettleCase& c : kSettleCases) {
        SCOPED_TRACE(c.name);
        for (const double total : {90.0, 1800.0}) {
            ThermalModel once = settleModel(c);
            ThermalModel steps = settleModel(c);
            once.advance(total);
            for (int i = 0; i < 900; ++i) {
                steps.advance(total / 900.0);
            }
            EXPECT_NEAR(once.temperature(), steps.temperature(), 1e-3f) << total << " s";
            EXPECT_NEAR(once.lnpSpeed(), steps.lnpSpeed(), 1e-3f);
            EXPECT_NEAR(once.voltage(), steps.voltage(), 1e-3f);
        }
    }
}

TEST(SimThermal, TheDevicesTimeScaleIsBounded)
{
    SimDevice device(SimConfig{}, kSerialFraming);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {
        {60.0, 60.0},
        {inf, SimDevice::kMaxTimeScale},
        {1e300, SimDevice::kMaxTimeScale},
        {nan, 1.0},
        {-5.0, 1.0},
        {0.0, 1.0},
    };
    for (const auto& [asked, applied] : cases) {
        EXPECT_EQ(device.setTimeScale(asked), applied) << asked;
    }
    // At the largest scale the model still answers at once.
    device.setTimeScale(inf);
    exchange(device, parameters({{0x0382, 0.01f}, {0x0383, 600.0f}, {0x0380, 0.0f}}));
    EXPECT_LT(device.withModel([](SimController& m) { return m.thermal().temperature(); }), 600.0f);
}

} // namespace
} // namespace QuorixSDK::sim::test
