// The plunger messages (103 to 106, 115 to 118) through the dispatcher: each
// reaches its operation of a group-18 stage; a stage of another group, or
// none, is not called and the result stays false.
#include "StartStopFakes.h"
#include "controller/IPlungerStage.h"
#include "include/NullStage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

/// A plunger that writes each call into its journal.
class JournalPlunger final : public test::NullStage<>, public IPlungerStage
{
public:
    JournalPlunger(StageGroup group, Journal& journal) : group_(group), journal_(journal) {}

    StageGroup type() override { return group_; }
    // Records the count and the first command's type, or 99 when no commands are given; with the
    // two steps sent by the script test this writes "script 2 5".
    bool executeScript(std::uint32_t count, const PlungerScriptCommand* commands) override
    {
        journal_.push_back("script " + std::to_string(count) + " " +
                           std::to_string(commands != nullptr ? commands[0].type : 99));
        return scriptAnswer;
    }
    // Message 118 is expected to report this answer back to the caller.
    bool isExecutingScript() override { return executing; }
    void startIncubator() override { journal_.push_back("start incubator"); }
    void stopIncubator() override { journal_.push_back("stop incubator"); }
    bool startGlowCycle() override
    {
        journal_.push_back("start glow");
        return glowAnswer;
    }
    bool stopGlowCycle() override
    {
        journal_.push_back("stop glow");
        return glowAnswer;
    }
    void startEthaneBath() override { journal_.push_back("start bath"); }
    void stopEthaneBath() override { journal_.push_back("stop bath"); }
    void startEthaneAutoFill() override { journal_.push_back("start fill"); }
    void stopEthaneAutoFill() override { journal_.push_back("stop fill"); }
    void startSuction() override { journal_.push_back("start suction"); }
    void stopSuction() override { journal_.push_back("stop suction"); }
    void startLiquidNitrogen() override { journal_.push_back("start nitrogen"); }
    void stopLiquidNitrogen() override { journal_.push_back("stop nitrogen"); }

    // Public answers that the tests flip between true and false to show the dispatcher passes the
    // stage's answer on instead of a fixed value.
    bool scriptAnswer = true;
    bool glowAnswer = true;
    bool executing = false;

private:
    StageGroup group_;
    Journal& journal_;
};

class PlungerMessagesTest : public ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        initialise();
    }
    // The controller takes ownership of the stage; when asked, the raw pointer is handed out so a
    // test can change the stage's answers after registration.
    std::uint64_t connect(StageGroup group, JournalPlunger** plunger = nullptr)
    {
        auto controller = std::make_unique<SlotsController>();
        auto stage = std::make_unique<JournalPlunger>(group, journal_);
        // Taken before the move, since `stage` is empty once moved into the controller.
        if (plunger != nullptr)
            *plunger = stage.get();
        controller->setStage(std::move(stage));
        return registerController(std::move(controller));
    }

    Journal journal_;
};

// Covers the twelve on/off cases of 104 to 106 and 115 to 117; 103 and 118 carry other arguments
// and are tested separately.
TEST_F(PlungerMessagesTest, EachSwitchReachesItsOperation)
{
    struct Case
    {
        std::uint32_t code;
        bool start;
        const char* call;
    };
    const Case cases[] = {
        {104, true, "start incubator"}, {104, false, "stop incubator"},
        {105, true, "start bath"},      {105, false, "stop bath"},
        {106, true, "start glow"},      {106, false, "stop glow"},
        {115, true, "start suction"},   {115, false, "stop suction"},
        {116, true, "start fill"},      {116, false, "stop fill"},
        {117, true, "start nitrogen"},  {117, false, "stop nitrogen"},
    };
    const std::uint64_t handle = connect(eStageGroupPlunger);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Cleared per case so each case sees only its own call.
        journal_.clear();
        Variant result = poisoned();
        EXPECT_TRUE(message(c.code, handle, result, Variant(c.start)));
        // Incubator, bath, suction, fill and nitrogen return void, yet the result must still be
        // true: it reports that the plunger was reached.
        EXPECT_TRUE(result.vBoolean);
        // Exactly one entry: the flag chooses start or stop, and no other operation runs.
        EXPECT_EQ(journal_, Journal{c.call});
    }
}

// Script (103), glow (106) and the executing query (118) must each report the stage's own answer,
// both true and false.
TEST_F(PlungerMessagesTest, ScriptsAndTheGlowAnswerWhatTheStageAnswers)
{
    JournalPlunger* plunger = nullptr;
    const std::uint64_t handle = connect(eStageGroupPlunger, &plunger);
    const PlungerScriptCommand steps[] = {{5, 10.0F, 0.0F}, {3, 0.0F, 0.0F}};
    for (bool answer : {true, false}) {
        plunger->scriptAnswer = answer;
        plunger->glowAnswer = answer;
        plunger->executing = answer;
        Variant result = poisoned();
        // `pointer` takes a non-const pointer, hence the cast; the stage only reads the commands.
        EXPECT_TRUE(message(103, handle, result, Variant(2u),
                            pointer(const_cast<PlungerScriptCommand*>(steps))));
        EXPECT_EQ(result.vBoolean, answer);
        EXPECT_TRUE(message(106, handle, result, Variant(true)));
        EXPECT_EQ(result.vBoolean, answer) << "a glow refused is not reported as started";
        EXPECT_TRUE(message(118, handle, result));
        EXPECT_EQ(result.vBoolean, answer);
    }
    // The first entry comes from the first pass: count 2 and the type 5 of `steps[0]`.
    EXPECT_EQ(journal_.front(), "script 2 5");
}

TEST_F(PlungerMessagesTest, OtherStagesAreNotCalled)
{
    // This stage is also a JournalPlunger writing into the shared journal, so an empty journal
    // shows the group, not just the interface, decides the call.
    const std::uint64_t other = connect(eStageGroupStandard);
    auto bare = std::make_unique<SlotsController>();
    const std::uint64_t stageless = registerController(std::move(bare));
    // Handle 0 matches no registered controller; every code must still return true from `message`
    // with a false result.
    for (std::uint64_t handle : {other, stageless, std::uint64_t{0}}) {
        for (std::uint32_t code : {103u, 104u, 105u, 106u, 115u, 116u, 117u, 118u}) {
            Variant result = poisoned();
            EXPECT_TRUE(message(code, handle, result, Variant(true)));
            EXPECT_FALSE(result.vBoolean) << code;
        }
    }
    // No operation of the standard-group plunger ran for any code or handle.
    EXPECT_TRUE(journal_.empty());
}

} // namespace
} // namespace QuorixSDK::apitest
