// The tensile stage profile end to end: a simulated box on USB with the
// tensile stage, its jaw motor card and its tensile card, driven through the
// public C interface only.  Velocity, step and cycle tests run on the box's
// jaw axis; the jaw control thread stops them at the extents even when the
// line loses stop commands (the box's fault plan drops them): the jaws never
// reach the mechanical hard stops a little past the extents.  Homing ends at
// the box's reference switch; closing the connection in the middle of a
// cycle is clean.  Every wait is on the box's state or the library's
// events, with a deadline.
#include "models/TensileStageModel.h"
#include "sim/SimApiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace QuorixSDK::apitest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kStopParameter = 0x03A9;
constexpr std::uint32_t kTensileMotor = 5;
// The jaws start at 1000; the test's extents are 500 and 3000, the box's
// hard stops 1500 beyond them (the margin ahead of an extent is 0.2 s of
// travel: 400 at the test's velocity).
constexpr float kStart = 1000.0F;
constexpr float kMinExtent = 500.0F;
constexpr float kMaxExtent = 3000.0F;
constexpr float kVelocity = 2000.0F;

class SimTensileStageApi : public SimBoxApiTest
{
protected:
    void SetUp() override
    {
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        sim::applyProfile(sim::SimProfile::TensileStage, config);
        config.tensile.startPosition = kStart;
        config.tensile.hardStopMin = kMinExtent - 1500.0F;
        config.tensile.hardStopMax = kMaxExtent + 1500.0F;
        config.tensile.referenceSwitch = kMinExtent - 1000.0F;
        // A refused message reads as a zero result here, not as a failure:
        // the set-up polls the jaw control until the library reports it on.
        refusalsFail_ = false;
        ASSERT_NO_FATAL_FAILURE(openBox(config, 1.0));
        ASSERT_TRUE(waitFor([&] { return value(eStageValueTypeTstJawControlEnabled).vBoolean; }));
        ASSERT_TRUE(set(eStageValueTypeTstMinExtent, Variant(kMinExtent)));
        ASSERT_TRUE(set(eStageValueTypeTstMaxExtent, Variant(kMaxExtent)));
    }

    void mode(TSTMode m)
    {
        Variant v;
        v.vTSTMode = m;
        ASSERT_TRUE(ask(eQuorixFunctionMsgCode_TstSetMode, v).vBoolean);
    }
    /// Direction, velocity (and distance), then message 20 for the jaws.
    void run(bool closing, float distance = 0.0F, float velocity = kVelocity)
    {
        Variant direction;
        direction.vBoolean = closing;
        ASSERT_TRUE(set(eStageValueTypeTstTableDirection, direction));
        ASSERT_TRUE(set(eStageValueTypeTstMotorVel, Variant(velocity)));
        ASSERT_TRUE(set(eStageValueTypeTstMotorDistance, Variant(distance)));
        ASSERT_TRUE(ask(eQuorixFunctionMsgCode_StartMotors, Variant(true), Variant(kTensileMotor))
                        .vBoolean);
    }
    template <typename F> auto jaws(F&& f)
    {
        return withBox([&](sim::SimController& m) {
            return f(dynamic_cast<sim::TensileStageModel&>(m.temperatureStage()));
        });
    }
    bool moving()
    {
        return jaws([](sim::TensileStageModel& s) { return s.moving(); });
    }
    double position()
    {
        return jaws([](sim::TensileStageModel& s) { return s.position(); });
    }
    unsigned crashes()
    {
        return jaws([](sim::TensileStageModel& s) { return s.crashes(); });
    }
    /// Polls `done` every millisecond until it holds or the deadline passes.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds deadline = kPatience)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    /// Waits for a move to begin on the box and to end there.
    void waitForMove()
    {
        ASSERT_TRUE(waitFor([&] { return moving(); }));
        ASSERT_TRUE(waitFor([&] { return !moving(); }));
    }
};

TEST_F(SimTensileStageApi, VelocityTestsStopAtTheExtentsEvenWhenStopsAreLost)
{
    struct Case
    {
        const char* what;
        bool closing;
        int dropped; ///< stop commands the line loses
        float extent;
    };
    const Case cases[] = {
        {"opening", false, 0, kMaxExtent},
        {"closing", true, 0, kMinExtent},
        {"opening, two stops lost", false, 2, kMaxExtent},
        {"closing, one stop lost", true, 1, kMinExtent},
    };
    ASSERT_NO_FATAL_FAILURE(mode(eTSTModeVelocity));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box_->device().faults().dropParameterNext(c.dropped, kStopParameter);
        const std::uint64_t droppedBefore = box_->device().faults().droppedParameterBlocks();
        ASSERT_NO_FATAL_FAILURE(run(c.closing));
        ASSERT_NO_FATAL_FAILURE(waitForMove());
        EXPECT_EQ(crashes(), 0U) << "the jaws reached a hard stop";
        EXPECT_EQ(box_->device().faults().droppedParameterBlocks() - droppedBefore,
                  static_cast<std::uint64_t>(c.dropped));
        const double at = position();
        // Stopped a margin ahead of the extent, or past it by less than the
        // way to the hard stop when stops were lost.
        if (c.closing)
            EXPECT_LT(at, kMinExtent + 400.0F + 200.0F);
        else
            EXPECT_GT(at, kMaxExtent - 400.0F - 200.0F);
        if (c.dropped == 0) {
            EXPECT_TRUE(c.closing ? at >= c.extent : at <= c.extent) << at;
        }
    }
    // The warning is written after the stop is queued, so the box can come
    // to rest before it is delivered.
    EXPECT_TRUE(Recorder::instance().waitForLines("stop sent again", 3))
        << Recorder::instance().lineCount("stop sent again") << " resends logged";
}

TEST_F(SimTensileStageApi, WithoutJawControlTheJawsCrashIntoTheHardStop)
{
    // The witness of the tests above: a run past the extent does show.
    ASSERT_TRUE(set(eStageValueTypeTstJawControlDisable, Variant(true)));
    ASSERT_NO_FATAL_FAILURE(mode(eTSTModeVelocity));
    ASSERT_NO_FATAL_FAILURE(run(false));
    ASSERT_NO_FATAL_FAILURE(waitForMove());
    EXPECT_EQ(crashes(), 1U);
    EXPECT_NEAR(position(), kMaxExtent + 1500.0F, 1.0);
    ASSERT_TRUE(
        waitFor([&] { return (value(eStageValueTypeTstMotorStatus).vUint32 & 0x8U) != 0; }));
    const auto notes = withBox([](sim::SimController& m) { return m.notes(); });
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
        return n.find("crashed into the upper hard stop") != std::string::npos;
    }));
}

TEST_F(SimTensileStageApi, AStepMovesItsDistanceAndStretchesTheSample)
{
    ASSERT_NO_FATAL_FAILURE(mode(eTSTModeStep));
    ASSERT_NO_FATAL_FAILURE(run(false, 500.0F));
    ASSERT_NO_FATAL_FAILURE(waitForMove());
    EXPECT_NEAR(position(), kStart + 500.0F, 1.0);
    // The sample: 0.02 N per micrometre, on a 200 N cell.
    ASSERT_TRUE(waitFor([&] {
        return std::fabs(value(eStageValueTypeTstForce).vFloat32 - 10.0F) < 0.1F &&
               std::fabs(value(eStageValueTypeTstRawMotorPos).vFloat32 - 1500.0F) < 1.0F;
    }));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_TstZeroForce).vBoolean);
    ASSERT_TRUE(
        waitFor([&] { return std::fabs(value(eStageValueTypeTstForce).vFloat32) < 0.01F; }));
    EXPECT_FLOAT_EQ(value(eStageValueTypeTstLoadCellRange).vFloat32, 200.0F);
    EXPECT_EQ(crashes(), 0U);
}

TEST_F(SimTensileStageApi, AForceTestMovesTheJawsUntilTheSampleCarriesTheSetPoint)
{
    ASSERT_NO_FATAL_FAILURE(mode(eTSTModeForce));
    ASSERT_TRUE(set(eStageValueTypeTstForceSetPoint, Variant(20.0F)));
    ASSERT_NO_FATAL_FAILURE(run(false, 0.0F, 1000.0F));
    ASSERT_NO_FATAL_FAILURE(waitForMove());
    // 0.02 N per micrometre: 20 N at 1000 past the clamping point.
    EXPECT_NEAR(position(), kStart + 1000.0F, 1.0);
    ASSERT_TRUE(
        waitFor([&] { return std::fabs(value(eStageValueTypeTstForce).vFloat32 - 20.0F) < 0.1F; }));
    EXPECT_EQ(crashes(), 0U);
}

TEST_F(SimTensileStageApi, ACycleTestRunsItsCyclesBetweenItsTurningPoints)
{
    ASSERT_NO_FATAL_FAILURE(mode(eTSTModeCycle));
    ASSERT_TRUE(set(eStageValueTypeTstCycleCount, Variant(2U)));
    // 1000 per second: each end is turned 200 ahead (1400 and 1200).
    ASSERT_NO_FATAL_FAILURE(run(false, 600.0F, 1000.0F));
    ASSERT_TRUE(waitFor(
        [&] { return jaws([](sim::TensileStageModel& s) { return s.position(); }) > 1300.0; }));
    ASSERT_TRUE(waitFor([&] { return value(eStageValueTypeTstCyclesRemaining).vUint32 == 1; }));
    // Four stops (three turns and the last one); 216 counts whole cycles.
    ASSERT_TRUE(waitFor([&] {
        return jaws(
            [](sim::TensileStageModel& s) { return s.stopsReceived() >= 4 && !s.moving(); });
    }));
    EXPECT_EQ(value(eStageValueTypeTstCyclesRemaining).vUint32, 0U);
    // Four half cycles: ended on the closing side, stopped from 1200 on
    // (how far past it depends on the reply timing).
    EXPECT_EQ(crashes(), 0U);
    EXPECT_LT(position(), kStart + 250.0);
    EXPECT_GT(position(), kMinExtent);
    EXPECT_GT(jaws([](sim::TensileStageModel& s) { return s.highest(); }), kStart + 300.0)
        << "the jaws turned at the opening end";
    EXPECT_EQ(jaws([](sim::TensileStageModel& s) { return s.stopsReceived(); }), 4U);
}

TEST_F(SimTensileStageApi, HomingEndsAtTheReferenceSwitch)
{
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_TstHome).vBoolean);
    ASSERT_NO_FATAL_FAILURE(waitForMove());
    EXPECT_NEAR(position(), kMinExtent - 1000.0F, 1.0);
    EXPECT_EQ(crashes(), 0U);
    EXPECT_EQ(value(eStageValueTypeTstMode).vTSTMode, eTSTModeVelocity);
}

TEST_F(SimTensileStageApi, ClosingInTheMiddleOfACycleIsClean)
{
    ASSERT_NO_FATAL_FAILURE(mode(eTSTModeCycle));
    ASSERT_TRUE(set(eStageValueTypeTstCycleCount, Variant(0U))); // until stopped
    ASSERT_NO_FATAL_FAILURE(run(true, 300.0F));
    ASSERT_TRUE(waitFor(
        [&] { return jaws([](sim::TensileStageModel& s) { return s.stopsReceived(); }) >= 2; }));
    Variant result;
    ASSERT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle_, result));
    ASSERT_TRUE(Recorder::instance().drain());
    EXPECT_EQ(Recorder::instance().lineCount("Tensile Test (TST) device closed."), 1U);
    EXPECT_EQ(
        Recorder::instance().lineCount("TSTControlThread: Terminated tensile jaw control thread."),
        1U);
    EXPECT_EQ(crashes(), 0U);
}

} // namespace
} // namespace QuorixSDK::apitest
