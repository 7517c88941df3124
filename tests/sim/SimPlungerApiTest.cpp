// The plunger end to end: a simulated plunger unit on USB, opened and driven
// through the public C interface only.  A plunge script moves the two axes
// in order with its pause between them and runs a glow cycle; the functions
// switch the unit's flags; and when the unit withholds what a step waits for
// (a stalled axis, a glow that never starts, a status output never
// reported), the step ends by its deadline, the script stops and the
// application hears of it.  Simulated time runs fast; every wait has a
// deadline.
#include "models/PlungerStageModel.h"
#include "sim/SimApiTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

using Clock = std::chrono::steady_clock;

/// The box's step records: requests with (ID, value) pairs, oldest first.
struct Block
{
    double time;
    std::vector<std::pair<std::uint16_t, float>> pairs;
};

class SimPlungerApi : public SimBoxApiTest
{
protected:
    void SetUp() override
    {
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Plunger);
        sim::applyProfile(sim::SimProfile::PlungerStage, config);
        ASSERT_NO_FATAL_FAILURE(openBox(config, 20.0));
        // A short glow: 0.2 s of pump-down, 2 simulated seconds of discharge.
        ASSERT_TRUE(set(eStageValueTypePlungerGlowParam1003, 200.0F));
        ASSERT_TRUE(set(eStageValueTypePlungerGlowParam1004, 2.0F));
    }

    bool run(std::vector<PlungerScriptCommand> steps)
    {
        return ask(eQuorixFunctionMsgCode_PlungerExecuteScript,
                   Variant(static_cast<std::uint32_t>(steps.size())), pointer(steps.data()))
            .vBoolean;
    }
    bool executing() { return ask(eQuorixFunctionMsgCode_PlungerIsExecutingScript).vBoolean; }
    /// The 0x0301 blocks the box received, oldest first.
    std::vector<Block> blocks()
    {
        std::vector<Block> out;
        for (const sim::WireRecord& r : box_->device().wireLog().records(sim::WireEvent::Request)) {
            MultiCommand block;
            if (r.command != eCMDC55_SETPARAMETERS || !MultiCommand::fromBytes(r.payload, block))
                continue;
            Block b{r.time, {}};
            for (std::size_t i = 0; i < block.parameterCount(); ++i)
                b.pairs.emplace_back(block.ids[i], block.floatAt(i));
            out.push_back(b);
        }
        return out;
    }
    static bool eventually(const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + kPatience;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::size_t scriptErrors() const
    {
        std::size_t n = 0;
        for (const auto& e : Recorder::instance().errors())
            n += e.code == eSDKErrorPlungerScriptStepFailed ? 1 : 0;
        return n;
    }
};

TEST_F(SimPlungerApi, APlungeScriptMovesTheAxesInOrderWithItsPauseAndGlows)
{
    ASSERT_TRUE(run({{0, 5000.0F, 1200.0F},
                     {5, 200.0F, 0.0F},
                     {1, 5000.0F, 300.0F},
                     {4, 1.0F, 0.0F},
                     {0, 5000.0F, 1200.0F}})); // already there
    EXPECT_TRUE(executing());
    ASSERT_TRUE(eventually([&] { return !executing(); }));
    EXPECT_EQ(scriptErrors(), 0u);

    EXPECT_FLOAT_EQ(value(eStageValueTypePlungerValue233).vFloat32, 1200.0F);
    EXPECT_FLOAT_EQ(value(eStageValueTypePlungerValue232).vFloat32, 300.0F);
    const auto target = withBox([](sim::SimController& m) { return m.parameter(0x0389); });
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(std::bit_cast<float>(*target), 1200.0F);

    // The box got the steps in order; axis 2 left at least the pause after
    // axis 1's move.
    std::vector<std::uint16_t> firstIds;
    std::vector<double> times;
    for (const Block& b : blocks()) {
        if (b.pairs.empty())
            continue;
        firstIds.push_back(b.pairs.front().first);
        times.push_back(b.time);
    }
    // The two settings writes of SetUp send nothing: the first block is the move.
    ASSERT_EQ(firstIds, std::vector<std::uint16_t>({0x038C, 0x038D, 0x0392, 0x038C}));
    EXPECT_GE(times[1] - times[0], 0.2);
}

TEST_F(SimPlungerApi, AStepTheUnitNeverAnswersEndsByItsDeadlineAndIsReported)
{
    struct Case
    {
        const char* name;
        std::function<void(sim::SimConfig&)> withhold;
        PlungerScriptCommand step;
    };
    const Case cases[] = {
        {"stalled axis 1",
         [](sim::SimConfig& c) { c.plunger.stalledAxes[0] = true; },
         {0, 5000.0F, 500.0F}},
        {"stalled axis 2",
         [](sim::SimConfig& c) { c.plunger.stalledAxes[1] = true; },
         {1, 5000.0F, 500.0F}},
        {"glow never starts",
         [](sim::SimConfig& c) { c.plunger.glowStuck = true; },
         {4, 1.0F, 0.0F}},
        {"status output never reported",
         [](sim::SimConfig& c) { c.plunger.statusOutputStuck = true; },
         {2, 500.0F, 1.0F}},
    };
    // A glow of 0.2 s: its deadline is twice that and the slack.
    ASSERT_TRUE(set(eStageValueTypePlungerGlowParam1003, 0.0F));
    ASSERT_TRUE(set(eStageValueTypePlungerGlowParam1004, 0.2F));
    std::size_t failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withBox([&](sim::SimController& m) { c.withhold(m.mutableConfig()); });
        const auto started = Clock::now();
        ASSERT_TRUE(run({c.step, {3, 0.0F, 0.0F}}));
        ASSERT_TRUE(Recorder::instance().waitFor(Recorder::Kind::Error, ++failures,
                                                 eSDKErrorPlungerScriptStepFailed));
        ASSERT_TRUE(eventually([&] { return !executing(); }));
        // Every deadline here is under two seconds: the step's own time and
        // the slack of a few status polls.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
        const auto sent = blocks();
        ASSERT_FALSE(sent.empty());
        EXPECT_NE(sent.back().pairs.front().first, 0x03CC) << "the script stopped";
        withBox(
            [](sim::SimController& m) { m.mutableConfig().plunger = sim::SimPlungerOptions{}; });
    }
}

TEST_F(SimPlungerApi, TheFunctionsSwitchTheUnit)
{
    const auto statusWord = [&] { return value(eStageValueTypePlungerValue244).vUint32; };
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_PlungerSuction, Variant(true)).vBoolean);
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_PlungerLiquidNitrogen, Variant(true)).vBoolean);
    ASSERT_TRUE(eventually([&] { return (statusWord() & 3u) == 3u; }));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_PlungerSuction, Variant(false)).vBoolean);
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_PlungerLiquidNitrogen, Variant(false)).vBoolean);
    ASSERT_TRUE(eventually([&] { return (statusWord() & 3u) == 0u; }));

    // The bath cools toward its set point; the auto-fill shows as running.
    ASSERT_TRUE(set(eStageValueTypePlungerEthaneBathTemp, -20.0F));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_PlungerEthaneBath, Variant(true)).vBoolean);
    ASSERT_TRUE(
        eventually([&] { return value(eStageValueTypePlungerEthaneBathTemp).vFloat32 < 24.0F; }));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_PlungerEthaneAutoFill, Variant(true)).vBoolean);
    ASSERT_TRUE(eventually([&] { return value(eStageValueTypePlungerFlag231).vBoolean; }));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_PlungerEthaneAutoFill, Variant(false)).vBoolean);
    ASSERT_TRUE(eventually([&] { return !value(eStageValueTypePlungerFlag231).vBoolean; }));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_PlungerEthaneBath, Variant(false)).vBoolean);
    EXPECT_TRUE(Recorder::instance().errors().empty());
}

TEST_F(SimPlungerApi, ClosingDuringAScriptEndsIt)
{
    withBox([](sim::SimController& m) { m.mutableConfig().plunger.statusOutputStuck = true; });
    ASSERT_TRUE(run({{2, 600000.0F, 1.0F}}));
    ASSERT_TRUE(executing());
    const auto started = Clock::now();
    Variant result;
    ASSERT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle_, result));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_LT(Clock::now() - started, kPatience);
    EXPECT_EQ(scriptErrors(), 0u) << "a close is no failure of the step";
}

} // namespace
} // namespace QuorixSDK::apitest
