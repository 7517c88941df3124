// The shear stage profile end to end: a simulated box on USB with a shear
// cell stage and two shear cell cards, opened and driven through the public
// C interface only.  The library's card values must agree with the box's
// blocks, the single sends must reach the box's drive, and — once the
// library has its shear cell stage — a run applied and started turns the
// plate and a stop ends it, a sensor calibration completes on the box's
// zero-limit switch or measured gap, and closing the connection during a
// calibration ends its timer cleanly.  Simulated time runs fast; every wait
// is on the library's new-value events, with a deadline.
#include "models/HssCardModel.h"
#include "sim/SimApiTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kRotationStopped = 1ull << 52;

class SimShearStageApi : public SimBoxApiTest
{
protected:
    void SetUp() override
    {
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        sim::applyProfile(sim::SimProfile::ShearStage, config);
        // The gap crosses its travel in well under a second.
        openBox(config, 200.0);
    }

    /// `f` on the box's shear drive (the first shear card's model); a model
    /// of another kind there is a broken profile.
    template <typename F> auto withDrive(F&& f)
    {
        return box_->device().withModel([&](sim::SimController& m) {
            const auto* drive = m.cardAs<sim::HssCardModel>(0);
            if (drive == nullptr)
                throw std::logic_error("slot 1 holds no shear card model");
            return f(*drive);
        });
    }
    /// The library reports the shear cell stage (its own class, not the
    /// generic stage a box of an unknown group gets).
    bool shearStage() { return ask(eQuorixFunctionMsgCode_GetStageType).vUint32 == eStageGroupHSS; }
};

TEST_F(SimShearStageApi, BothCardsAnswerTheirValuesAsTheBoxHoldsThem)
{
    for (std::uint32_t slot : {1U, 2U}) {
        EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetOptionBoardType, Variant(slot)).vUint32,
                  static_cast<std::uint32_t>(eOptionBoardTypeHSS))
            << slot;
    }
    const auto word = [&](std::size_t offset) {
        return box_->device().withModel([&](sim::SimController& m) {
            return m.cardAs<sim::OptionCardModel>(0)->word(1, offset);
        });
    };
    struct Limit
    {
        StageValueType type;
        std::uint32_t code; // GetMaxValue or GetMinValue
        std::size_t offset;
    };
    const Limit limits[] = {
        {eStageValueTypeHssGap, eQuorixFunctionMsgCode_GetMaxValue, 56},
        {eStageValueTypeHssJogGap, eQuorixFunctionMsgCode_GetMaxValue, 56},
        {eStageValueTypeHssRotVelLimits, eQuorixFunctionMsgCode_GetMaxValue, 20},
        {eStageValueTypeHssRotVelLimits, eQuorixFunctionMsgCode_GetMinValue, 24},
        {eStageValueTypeHssCardLimits90, eQuorixFunctionMsgCode_GetMaxValue, 72},
        {eStageValueTypeHssCardLimits90, eQuorixFunctionMsgCode_GetMinValue, 76},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(testing::Message() << l.type << " " << l.code);
        EXPECT_EQ(ask(l.code, Variant(static_cast<std::uint32_t>(l.type))).vFloat32,
                  std::bit_cast<float>(word(l.offset)));
    }

    // The data record carries the gap maximum (word 56) at byte 32.
    std::vector<std::uint8_t> record(72, 0xA5);
    Variant in;
    in.vPtr = record.data();
    value(eStageValueTypeHssCardData, in);
    std::uint32_t copied = 0;
    std::memcpy(&copied, record.data() + 32, sizeof copied);
    EXPECT_EQ(copied, word(56));

    // The edited run and the velocities are the card's own.
    EXPECT_TRUE(set(eStageValueTypeHssGap, Variant(800.0F)));
    EXPECT_FALSE(set(eStageValueTypeHssGap, Variant(2600.0F)));
    EXPECT_EQ(value(eStageValueTypeHssGap).vFloat32, 800.0F);
    EXPECT_TRUE(set(eStageValueTypeHssMode, Variant(std::uint32_t{2})));
    EXPECT_EQ(value(eStageValueTypeHssMode).vFloat32, 2.0F);
    EXPECT_EQ(value(eStageValueTypeHssRotVel).vFloat32, 0.5F);
    EXPECT_EQ(value(eStageValueTypeHssJogGapVel).vFloat32, 300.0F);
}

TEST_F(SimShearStageApi, TheSingleSendsReachTheBoxsDrive)
{
    Variant result;
    ASSERT_TRUE(message(eQuorixFunctionMsgCode_HssSendGapVel, handle_, result, Variant(250.0F)));
    ASSERT_TRUE(result.vBoolean);
    ASSERT_TRUE(message(eQuorixFunctionMsgCode_HssSendMotorTorque, handle_, result,
                        Variant(std::uint32_t{12})));
    ASSERT_TRUE(message(eQuorixFunctionMsgCode_HssSendGap, handle_, result, Variant(1800.0F)));
    EXPECT_TRUE(eventually(
        [&] { return withDrive([](const sim::HssCardModel& d) { return d.gap() == 1800.0; }); }));
    EXPECT_EQ(withDrive([](const sim::HssCardModel& d) { return d.motorTorque(); }), 12.0F);

    ASSERT_TRUE(message(eQuorixFunctionMsgCode_HssSendVel, handle_, result, Variant(0.75F)));
    EXPECT_TRUE(eventually([&] {
        return withDrive([](const sim::HssCardModel& d) { return d.rotationVelocity() == 0.75; });
    }));
    ASSERT_TRUE(message(eQuorixFunctionMsgCode_HssSendVel, handle_, result, Variant(0.0F)));
    EXPECT_TRUE(eventually(
        [&] { return withDrive([](const sim::HssCardModel& d) { return !d.rotating(); }); }));
}

TEST_F(SimShearStageApi, ARunAppliedAndStartedTurnsThePlateUntilStopped)
{
    if (!shearStage())
        GTEST_SKIP() << "the library has no shear cell stage for group 8 in this build";
    ASSERT_TRUE(set(eStageValueTypeHssMode, Variant(std::uint32_t{0})));
    ASSERT_TRUE(set(eStageValueTypeHssGap, Variant(600.0F)));
    ASSERT_TRUE(set(eStageValueTypeHssRate, Variant(50.0F)));
    EXPECT_EQ(ask(eQuorixFunctionMsgCode_HssCheckValues).vUint32, 0U);
    ASSERT_TRUE(eventually([&] {
        return (ask(eQuorixFunctionMsgCode_GetStatus).vUint64 & (3ull << 52)) == (3ull << 52);
    }));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_HssApplyValues).vBoolean);
    ASSERT_TRUE(
        ask(eQuorixFunctionMsgCode_StartMotors, Variant(true), Variant(std::uint32_t{6})).vBoolean);
    EXPECT_TRUE(eventually([&] {
        return withDrive([](const sim::HssCardModel& d) { return d.runMode() == 0; }) &&
               (ask(eQuorixFunctionMsgCode_GetStatus).vUint64 & kRotationStopped) == 0;
    }));
    // 50 x 600 / 7500 turns per second.
    EXPECT_NEAR(withDrive([](const sim::HssCardModel& d) { return d.rotationVelocity(); }), 4.0,
                1e-6);

    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_HssStop).vBoolean);
    EXPECT_TRUE(eventually(
        [&] { return (ask(eQuorixFunctionMsgCode_GetStatus).vUint64 & kRotationStopped) != 0; }));
    EXPECT_EQ(withDrive([](const sim::HssCardModel& d) { return d.runMode(); }), -1);
}

TEST_F(SimShearStageApi, SensorCalibrationsCompleteOnTheBoxsMarks)
{
    if (!shearStage())
        GTEST_SKIP() << "the library has no shear cell stage for group 8 in this build";
    struct Case
    {
        std::uint32_t type;
        double gapAfter; // where the box's gap ends up
    };
    // Type 0 drives down to the zero-limit switch; type 1 up past 2450 um.
    const Case cases[] = {{0, 0.0}, {1, 2500.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(eventually([&] {
            return (ask(eQuorixFunctionMsgCode_GetStatus).vUint64 & (3ull << 52)) == (3ull << 52);
        }));
        ASSERT_TRUE(ask(eQuorixFunctionMsgCode_HssSensorCal, Variant(c.type)).vBoolean);
        EXPECT_TRUE(eventually([&] { return value(eStageValueTypeHssSensorCalDone).vBoolean; }));
        EXPECT_TRUE(value(eStageValueTypeHssSensorCalSuccess).vBoolean);
        EXPECT_TRUE(eventually([&] {
            return withDrive([&](const sim::HssCardModel& d) {
                return !d.gapMoving() && std::fabs(d.gap() - c.gapAfter) < 60.0;
            });
        }));
    }
}

TEST_F(SimShearStageApi, ClosingDuringACalibrationEndsItsTimer)
{
    if (!shearStage())
        GTEST_SKIP() << "the library has no shear cell stage for group 8 in this build";
    ASSERT_TRUE(eventually([&] {
        return (ask(eQuorixFunctionMsgCode_GetStatus).vUint64 & (3ull << 52)) == (3ull << 52);
    }));
    // Type 2 reaches its mark only after its first one-second tick.
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_HssSensorCal, Variant(std::uint32_t{2})).vBoolean);
    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle_, result));
    EXPECT_TRUE(result.vBoolean);
    handle_ = 0;
}

} // namespace
} // namespace QuorixSDK::apitest
