// The shear cell stage and the correlative microscopy stage end to end: a
// simulated box on USB opened and driven through the public C interface
// only.  The library's readings must agree with what the box reports; the
// correlative stage's switch commands walk the box's state machine and the
// library sees each state as its bit; the box's error word reaches the
// controller-error message in its priority order.  Simulated time runs
// fast; every wait is on the library's new-value events, with a deadline.
#include "models/CorrelativeStageModel.h"
#include "models/ShearStageModel.h"
#include "sim/SimApiTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <functional>

namespace QuorixSDK::apitest {
namespace {

class StageOnBox : public SimBoxApiTest
{
protected:
    /// `timeScale` simulated seconds pass per second.
    void open(const sim::SimConfig& config, double timeScale = 200.0)
    {
        openBox(config, timeScale);
    }
};

TEST_F(StageOnBox, ShearStageReadingsAreTheBoxs)
{
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    config.stageGroup = eStageGroupHSS;
    config.readings.heater2Temp = 33.0f;
    config.readings.shearGap = 480.0f;
    config.readings.shearForce = 2.25f;
    config.readings.shearTime = 7.5f;
    config.readings.blueSignal = 0.5f;
    config.readings.greenSignal = 0.75f;
    config.readings.pinkSignal = 1.25f;
    config.readings.waterCooling = {};
    const float water = 18.5f;
    std::memcpy(config.readings.waterCooling.data(), &water, sizeof water);
    ASSERT_NO_FATAL_FAILURE(open(config));

    const struct
    {
        StageValueType type;
        float expected;
    } readings[] = {
        {eStageValueTypeHeater1Temp, 25.0f},      {eStageValueTypeHeater2Temp, 33.0f},
        {eStageValueTypeHssGapPos, 480.0f},       {eStageValueTypeHssForce, 2.25f},
        {eStageValueTypeHssShearTime, 7.5f},      {eStageValueTypeBlueSignal, 0.5f},
        {eStageValueTypeGreenSignal, 0.75f},      {eStageValueTypePinkSignal, 1.25f},
        {eStageValueTypeWaterCoolingTemp, 18.5f},
    };
    for (const auto& r : readings) {
        EXPECT_EQ(value(r.type).vFloat32, r.expected) << r.type;
    }
    // Standing plates with the lid on: rotation and gap stopped, lid on.
    EXPECT_EQ(value(eStageValueTypeHssStatus).vUint32, 0x19u);
    EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetStatus).vUint64 >> 52 & 0x1F, 0x07u);

    withBox([](sim::SimController& m) {
        auto& shear = dynamic_cast<sim::ShearStageModel&>(m.temperatureStage());
        shear.setLidOn(false);
        shear.setLimits(false, true);
    });
    EXPECT_TRUE(eventually([&] { return value(eStageValueTypeHssStatus).vUint32 == 0x49u; }));

    // The top plate heats with the base stage's ramp.
    ASSERT_TRUE(set(eStageValueTypeHeater1Limit, Variant(40.0f)));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_StartHeating, Variant(true)).vBoolean);
    EXPECT_TRUE(eventually([&] { return value(eStageValueTypeHeater1Temp).vFloat32 > 39.9f; }));
}

class CorrelativeOnBox : public StageOnBox
{
protected:
    void SetUp() override
    {
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        sim::applyProfile(sim::SimProfile::CorrelativeStage, config);
        // A cool-down and warm-up of several simulated minutes in a second
        // or two.
        ASSERT_NO_FATAL_FAILURE(open(config, 600.0));
    }
    template <typename F> auto withStage(F&& f)
    {
        return withBox([&](sim::SimController& m) {
            return f(dynamic_cast<sim::CorrelativeStageModel&>(m.temperatureStage()));
        });
    }
    std::uint32_t stateBits() { return value(eStageValueTypeCrxStatus).vUint32 & 0xFFu; }
};

TEST_F(CorrelativeOnBox, SwitchCommandsWalkTheStateMachine)
{
    EXPECT_EQ(stateBits(), 0x01u); // idle
    EXPECT_FALSE(value(eStageValueTypeCrxSampleDewarFill).vBoolean);

    ASSERT_TRUE(set(eStageValueTypeCrxCommand319, Variant(true)));
    // Cooling, with the sample dewar filling, then cold once the dewar is.
    EXPECT_TRUE(eventually([&] { return stateBits() == 0x02u || stateBits() == 0x04u; }));
    EXPECT_TRUE(eventually([&] { return stateBits() == 0x04u; }));
    EXPECT_FALSE(value(eStageValueTypeCrxSampleDewarFill).vBoolean);
    EXPECT_LT(value(eStageValueTypeHeater3Temp).vFloat32, -180.0f);
    EXPECT_EQ(value(eStageValueTypeCrxDewarTopTemp).vFloat32,
              value(eStageValueTypeHeater3Temp).vFloat32 + 5.0f);

    ASSERT_TRUE(set(eStageValueTypeCrxCommand319, Variant(false)));
    EXPECT_TRUE(eventually([&] { return stateBits() == 0x08u || stateBits() == 0x01u; }));
    EXPECT_TRUE(eventually([&] { return stateBits() == 0x01u; }));
    EXPECT_EQ(value(eStageValueTypeHeater2Temp).vFloat32, 25.0f);

    // The light and the main dewar fill, each its bit.
    ASSERT_TRUE(set(eStageValueTypeCrxLight, Variant(true)));
    ASSERT_TRUE(set(eStageValueTypeCrxCommand31A, Variant(true)));
    EXPECT_TRUE(eventually([&] {
        return value(eStageValueTypeCrxLight).vBoolean &&
               value(eStageValueTypeCrxMainDewarFill).vBoolean;
    }));
    EXPECT_EQ(value(eStageValueTypeCrxStatus).vUint32, 0x501u);
}

TEST_F(CorrelativeOnBox, LedLevelAndSettingsReachTheBox)
{
    ASSERT_TRUE(set(eStageValueTypeCrxCondenserLedLevel, Variant(40U)));
    EXPECT_EQ(value(eStageValueTypeCrxCondenserLedLevel).vUint32, 40u);
    EXPECT_FALSE(set(eStageValueTypeCrxCondenserLedLevel, Variant(101U)));
    ASSERT_TRUE(set(eStageValueTypeStageMotorSetting, Variant(1U)));
    ASSERT_TRUE(set(eStageValueTypeCrxSetting63, Variant(0U)));
    EXPECT_TRUE(eventually([&] {
        return withStage([](sim::CorrelativeStageModel& s) {
            return s.ledOn() && s.ledLevel() == 40.0f && s.setting62() == 1 && s.setting63() == 0;
        });
    }));
    EXPECT_EQ(value(eStageValueTypeStageMotorSetting).vUint32, 1u);
    EXPECT_EQ(value(eStageValueTypeCrxSetting63).vUint32, 0u);
    const Variant maximum =
        ask(eQuorixFunctionMsgCode_GetMaxValue, Variant(static_cast<std::uint32_t>(61)));
    EXPECT_EQ(maximum.vUint32, 100u);
    EXPECT_EQ(value(eStageValueTypeCrxArrayA, Variant(2U)).vFloat32, 5400.0f);

    ASSERT_TRUE(set(eStageValueTypeCrxCondenserLedLevel, Variant(0U)));
    EXPECT_TRUE(eventually(
        [&] { return withStage([](sim::CorrelativeStageModel& s) { return !s.ledOn(); }); }));
}

TEST_F(CorrelativeOnBox, ErrorWordReachesTheControllerErrorInPriorityOrder)
{
    struct Case
    {
        std::uint32_t word;
        std::uint32_t code;
    };
    // Bit 8 outranks bits 6 and 7; bit 0 outranks everything.
    const Case cases[] = {{0x008, 24}, {0x1C0, 27}, {0x0C0, 28}, {0x200, 30},
                          {0x3FF, 21}, {0x400, 0},  {0, 0}};
    for (const Case& c : cases) {
        withStage([&](sim::CorrelativeStageModel& s) {
            s.setErrorWord(c.word);
            return 0;
        });
        EXPECT_TRUE(eventually([&] { return value(eStageValueTypeCrxError).vUint32 == c.word; }))
            << std::hex << c.word;
        EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetControllerError).vUint32, c.code)
            << std::hex << c.word;
    }
}

} // namespace
} // namespace QuorixSDK::apitest
