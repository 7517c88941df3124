// The plunger stage (group 18): its readings and settings, the start and
// stop blocks of its functions (all written once, without a reply), the
// auto-fill following the reported state, and its script thread — steps
// that end by what the unit reports, and waits that end by their deadline,
// a cancel or a close when the unit never reports it.
#include "stages/PlungerStage.h"
#include "StageTestSupport.h"
#include "controller/FakeController.h"
#include "stages/StageFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

// Registering during static initialisation hands the LogEnvironment to gtest, which owns it and
// runs it around the whole test run; the constant exists only to force the call, hence
// [[maybe_unused]].
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new stagetest::LogEnvironment);

using stagetest::LogLines;
using stagetest::statusReply;
using test::SentCommand;
using Clock = std::chrono::steady_clock;

// Upper bound for every wait in this file: what is waited on takes milliseconds, so reaching ten
// seconds means a hang, and the lifetime test also checks that stopThreads() returns well inside
// it.
constexpr auto kPatience = std::chrono::seconds(10);

/// A controller that also records error events and tells a waiting test
/// about every command.
class RecordingController : public test::FakeController
{
public:
    // The stage's script thread may send commands. The base records each command first and only
    // then are waiters woken, so a waiter re-checking sentCommands() sees the new one.
    void sendCommand(std::uint16_t command, std::uint16_t length, std::uint16_t param1,
                     std::uint16_t param2, const void* data, bool expectReply) override
    {
        FakeController::sendCommand(command, length, param1, param2, data, expectReply);
        // Without this notification, waitForCommands would only notice a new command at its
        // ten-second deadline.
        changed_.notify_all();
    }
    // The code is stored under the lock, and the lock is released before the notification so the
    // woken waiter can take it at once.
    void postErrorEvent(std::uint32_t code) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(code);
        }
        changed_.notify_all();
    }
    // Returns a copy taken under the lock, so the test can compare it while the script thread may
    // still post.
    std::vector<std::uint32_t> errors() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    /// Waits until `done()` holds; false after kPatience.
    bool waitFor(const std::function<bool()>& done)
    {
        // wait_until checks the predicate under the lock. The predicate drops the lock around
        // done() because done() may call errors(), which locks this same non-recursive mutex and
        // would otherwise deadlock.
        std::unique_lock<std::mutex> lock(mutex_);
        // The deadline is absolute, so spurious wake-ups do not extend it. The result is the
        // predicate's last value, which is false only when done() still fails at the deadline.
        return changed_.wait_until(lock, Clock::now() + kPatience, [&] {
            lock.unlock();
            const bool met = done();
            lock.lock();
            return met;
        });
    }
    // Uses at-least rather than exactly, so commands sent after the count is reached do not make
    // the wait miss.
    bool waitForCommands(std::size_t count)
    {
        return waitFor([&] { return sentCommands().size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint32_t> errors_;
};

/// Polls `done` until it holds or kPatience passes.
bool eventually(const std::function<bool()>& done)
{
    // Polling every 2 ms serves states that nothing notifies about, such as isExecutingScript()
    // turning false. done() is checked before the deadline, so a condition met late still counts.
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// The plunger's status block as the test lays it out.
struct Status
{
    // Starts all zero, so every reading and flag a test does not set reads 0. The setters chain by
    // returning *this.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kPlungerBlockSize, 0);
    Status& f(std::size_t offset, float value)
    {
        writeF32(bytes, offset, value);
        return *this;
    }
    Status& u(std::size_t offset, std::uint32_t value)
    {
        writeU32(bytes, offset, value);
        return *this;
    }
    // Position float at 76 or 100 and status word at 88 or 112, where the value 4 marks the axis
    // at rest. These are the offsets the readings test finds for values 233, 246, 232 and 247.
    Status& axis1(float position, bool atRest) { return f(76, position).u(88, atRest ? 4U : 0U); }
    Status& axis2(float position, bool atRest) { return f(100, position).u(112, atRest ? 4U : 0U); }
    // Bit 17 of the word at 184 (value 243) marks the glow discharge idle; a zero word reports it
    // running.
    Status& glowIdle(bool idle) { return u(184, idle ? 1U << 17 : 0U); }
    // Feeds the reply straight into parseReply on the calling thread, so the stage holds the new
    // state when to() returns, with no controller round trip.
    void to(PlungerStage& stage) const
    {
        const Command reply = statusReply(bytes);
        stage.parseReply(&reply);
    }
};

/// The (ID, value) pairs of a 0x0301 block.
std::vector<std::pair<std::uint16_t, float>> pairsOf(const SentCommand& sent)
{
    // Any command other than a parameter block, or one whose bytes do not decode, gives an empty
    // list. This is how the case tables express a stop command as {}.
    std::vector<std::pair<std::uint16_t, float>> pairs;
    MultiCommand block;
    if (sent.command != eCMDC55_SETPARAMETERS || !MultiCommand::fromBytes(sent.data, block))
        return pairs;
    // Pairs keep the block's order and its duplicates (0x03DE appears twice in the incubator
    // start), so comparing whole lists checks both.
    for (std::size_t i = 0; i < block.parameterCount(); ++i)
        pairs.emplace_back(block.ids[i], block.floatAt(i));
    return pairs;
}

using Pairs = std::vector<std::pair<std::uint16_t, float>>;

class PlungerStageTest : public ::testing::Test
{
protected:
    // LogLines is a singleton shared by all tests, so clearing it here limits logged() to what
    // this test produced.
    void SetUp() override { LogLines::instance().clear(); }

    // Declared before the stage so it is built first and destroyed last: the stage holds its
    // address, and its script thread may still send while the stage shuts down.
    RecordingController controller;
    PlungerStage stage{eStageGroupPlunger, &controller};

    /// Runs a script and waits for it to end.
    void runToEnd(std::vector<PlungerScriptCommand> steps)
    {
        // A failing ASSERT here returns only from this helper, not from the calling test.
        ASSERT_TRUE(stage.executeScript(static_cast<std::uint32_t>(steps.size()), steps.data()));
        // The script runs on its own thread, so its end has to be polled.
        ASSERT_TRUE(eventually([&] { return !stage.isExecutingScript(); }));
    }
    bool logged(const std::string& text) const
    {
        // A substring match against any line logged since the last clear.
        for (const std::string& line : LogLines::instance().lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// --- values ------------------------------------------------------------------

TEST_F(PlungerStageTest, ReadingsComeFromTheirOffsetsOfTheStatusBlock)
{
    Status status;
    // Every four-byte slot gets its offset plus 0.5, so a float reading names where it came from:
    // offset 76 reads 76.5.
    for (std::size_t k = 0; k + 4 <= kPlungerBlockSize; k += 4)
        status.f(k, static_cast<float>(k) + 0.5F);
    // Four slots are overwritten with words whose hex digits spell their own decimal offset,
    // marking the word readings.
    status.u(60, 0x60).u(88, 0x88).u(112, 0x112).u(184, 0x184);
    status.to(stage);

    struct Case
    {
        StageValueType value;
        std::size_t offset;
    };
    // Values 225 and 226 both map to offset 28 here, while the two counters 652A and 652B map to
    // 40 and 44.
    const Case floats[] = {
        {eStageValueTypePlungerIncubatorTemp, 0},   {eStageValueTypePlungerEthaneBathTemp, 4},
        {eStageValueTypePlungerValue220, 8},        {eStageValueTypePlungerValue221, 12},
        {eStageValueTypePlungerValue222, 16},       {eStageValueTypePlungerValue223, 20},
        {eStageValueTypePlungerValue224, 24},       {eStageValueTypePlungerValue225, 28},
        {eStageValueTypePlungerValue226, 28},       {eStageValueTypePlungerCommand652A, 40},
        {eStageValueTypePlungerCommand652B, 44},    {eStageValueTypePlungerValue245, 64},
        {eStageValueTypePlungerValue233, 76},       {eStageValueTypePlungerValue232, 100},
        {eStageValueTypePlungerGlowParam1004, 160}, {eStageValueTypePlungerGlowParam1003, 164},
        {eStageValueTypePlungerGlowParam1002, 168}, {eStageValueTypePlungerGlowParam914, 172},
    };
    for (const Case& c : floats) {
        Variant out{};
        EXPECT_TRUE(stage.getValue(c.value, Variant{}, out)) << c.value;
        // Exact equality holds because an offset plus 0.5 is an exact float.
        EXPECT_EQ(out.vFloat32, static_cast<float>(c.offset) + 0.5F) << c.value;
    }
    // For words, the offset field holds the expected word, not an offset.
    const Case words[] = {{eStageValueTypePlungerValue244, 0x60},
                          {eStageValueTypePlungerValue246, 0x88},
                          {eStageValueTypePlungerValue247, 0x112},
                          {eStageValueTypePlungerValue243, 0x184}};
    for (const Case& c : words) {
        Variant out{};
        EXPECT_TRUE(stage.getValue(c.value, Variant{}, out)) << c.value;
        EXPECT_EQ(out.vUint32, c.offset) << c.value;
    }
}

TEST_F(PlungerStageTest, SettingsAreStoredAndNotSentAndTheMeasuredSetPointsStayReadings)
{
    // The measured incubator temperature, 21.5, sits at offset 0 before any setting is stored.
    Status().f(0, 21.5F).to(stage);
    // Setting the incubator temperature stores a set point, yet its reading stays the measured
    // one, while value 241 reads back what was stored.
    EXPECT_TRUE(stage.setValue(eStageValueTypePlungerIncubatorTemp, Variant(37.0F)));
    EXPECT_TRUE(stage.setValue(eStageValueTypePlungerSuctionParam1000, Variant(75.0F)));
    EXPECT_TRUE(controller.sentCommands().empty()) << "a setting is sent by its start only";

    Variant out{};
    EXPECT_TRUE(stage.getValue(eStageValueTypePlungerIncubatorTemp, Variant{}, out));
    EXPECT_EQ(out.vFloat32, 21.5F) << "value 218 reads the incubator's temperature";
    EXPECT_TRUE(stage.getValue(eStageValueTypePlungerSuctionParam1000, Variant{}, out));
    EXPECT_EQ(out.vFloat32, 75.0F) << "value 241 reads the stored setting";

    // startIncubator writes the stored 37.0 as its third pair, ID 0x0383, where a fresh stage
    // sends 28.0 as in the function table below.
    stage.startIncubator();
    const Pairs pairs = pairsOf(controller.sentCommands().at(0));
    EXPECT_EQ(pairs.at(2), (std::pair<std::uint16_t, float>{0x0383, 37.0F}));

    // A setting that is no number never reaches the unit.
    const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity()};
    // NaN and infinity are both refused, and the stored setting keeps its earlier 12.0.
    for (float value : bad)
        EXPECT_FALSE(stage.setValue(eStageValueTypePlungerGlowParam1004, Variant(value)));
    EXPECT_EQ(stage.setting(PlungerSetting::eGlow1004), 12.0F);
}

TEST_F(PlungerStageTest, ValuesItDoesNotAnswerAndTheEmptyHumidityRecord)
{
    std::uint8_t record[52];
    // Filled with 0xAB so the loop below proves getValue zeroed all 52 bytes even though it
    // reports no answer.
    std::memset(record, 0xAB, sizeof record);
    Variant in{};
    in.vPtr = record;
    Variant out{};
    EXPECT_FALSE(stage.getValue(eStageValueTypeHumidityData, in, out));
    for (std::uint8_t b : record)
        ASSERT_EQ(b, 0);
    // Reserved 227 and the heater temperature are not plunger readings. Value 233 is a reading
    // only, so setting it is refused.
    EXPECT_FALSE(stage.getValue(eStageValueTypeReserved227, Variant{}, out));
    EXPECT_FALSE(stage.getValue(eStageValueTypeHeater1Temp, Variant{}, out));
    EXPECT_FALSE(stage.setValue(eStageValueTypePlungerValue233, Variant(1.0F)));
}

TEST_F(PlungerStageTest, CountersAreSentOnceAndRefusedWhenNoCount)
{
    // Zero is a valid count; only negative and NaN counts are refused. Refused ones send nothing,
    // which is why exactly two commands follow.
    EXPECT_TRUE(stage.setValue(eStageValueTypePlungerCommand652A, Variant(12.0F)));
    EXPECT_TRUE(stage.setValue(eStageValueTypePlungerCommand652B, Variant(0.0F)));
    for (float bad : {-1.0F, std::nanf("")})
        EXPECT_FALSE(stage.setValue(eStageValueTypePlungerCommand652A, Variant(bad)));
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, eCMDC5X_IMAGINGSTATIONSET);
    // param1 picks the counter: 0 for 652A and 1 for 652B. Each carries its count as a four-byte
    // float with no reply expected.
    EXPECT_EQ(sent[0].param1, 0);
    EXPECT_EQ(sent[1].param1, 1);
    EXPECT_EQ(sent[0].length, 4);
    float carried = 0;
    // memcpy reads the float in host byte order.
    std::memcpy(&carried, sent[0].data.data(), 4);
    EXPECT_EQ(carried, 12.0F);
    EXPECT_FALSE(sent[0].expectReply);
}

TEST_F(PlungerStageTest, StatusHandsOverProgramsLogsCountersAndResetRestoresReadings)
{
    Status status;
    // The run-flag byte sits 20 bytes into each program record (records at 188 and 228), and
    // parseReply hands the records to the controller as programs 1 and 2.
    status.bytes[188 + 20] = 0x40; // program 1 runs
    status.bytes[228 + 20] = 0x01;
    // The 7.0 at 44 is logged as Tx [7] and the NaN at 40 as Rx [-1]. Offsets 0, 28 and 76 are set
    // so that reset() can be seen to restore some readings and not others.
    status.f(44, 7.0F).f(40, std::nanf("")).f(0, -3.0F).f(28, -4.0F).f(76, 9.0F);
    status.to(stage);
    EXPECT_EQ(controller.getProgramState(1).runFlags, 0x40);
    EXPECT_EQ(controller.getProgramState(2).runFlags, 0x01);
    EXPECT_TRUE(logged("parseReply - Tx  [7]"));
    EXPECT_TRUE(logged("parseReply - Rx  [-1]")) << "a counter that is no number";

    // reset() puts offsets 0 and 28 back to 25.0, replacing the -3 and -4 just parsed, while axis
    // 1 keeps 9.0.
    stage.reset();
    Variant out{};
    for (StageValueType value :
         {eStageValueTypePlungerIncubatorTemp, eStageValueTypePlungerValue225}) {
        stage.getValue(value, Variant{}, out);
        EXPECT_EQ(out.vFloat32, 25.0F) << value;
    }
    stage.getValue(eStageValueTypePlungerValue233, Variant{}, out);
    EXPECT_EQ(out.vFloat32, 9.0F) << "the axes are not readings reset() restores";
}

TEST_F(PlungerStageTest, TheFactoryMakesItForGroup18)
{
    // The factory builds group 18 as a stage implementing IPlungerStage and logs its creation
    // line.
    StagePtr made = StageFactory::getInstance()->create(eStageGroupPlunger, &controller);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<IPlungerStage*>(made.get()), nullptr);
    EXPECT_TRUE(logged("Stage Creation: Plunger Stage (PLG)"));
    // Tears down the factory singleton that this test brought up through getInstance().
    StageFactory::destroy();
}

// --- the functions -------------------------------------------------------------

TEST_F(PlungerStageTest, EachFunctionStartsAndStopsWithItsBlockWithoutAReply)
{
    // Each case pairs a member-function pointer with the one command it must send; an empty pairs
    // list stands for a STOP command.
    struct Case
    {
        const char* name;
        void (PlungerStage::*operation)();
        std::uint16_t command;
        std::uint16_t param1;
        Pairs pairs;
    };
    // 0x03D1 is 0 in the incubator block and 1 in the ethane-bath block, matching the param1 that
    // each function's STOP uses.
    const Case cases[] = {
        {"start incubator",
         &PlungerStage::startIncubator,
         eCMDC55_SETPARAMETERS,
         0,
         {{0x03D1, 0.0F},
          {0x0382, 15.0F},
          {0x0383, 28.0F},
          {0x0384, 200000.0F},
          {0x03DE, 1000.0F},
          {0x03DE, 5000.0F},
          {0x03E9, 1.0F},
          {0x0380, 0.0F}}},
        {"stop incubator", &PlungerStage::stopIncubator, eCMDC55_STOP, 0, {}},
        {"start ethane bath",
         &PlungerStage::startEthaneBath,
         eCMDC55_SETPARAMETERS,
         0,
         {{0x03D1, 1.0F}, {0x0382, 15.0F}, {0x0383, -182.0F}, {0x0384, 200000.0F}, {0x0380, 0.0F}}},
        {"stop ethane bath", &PlungerStage::stopEthaneBath, eCMDC55_STOP, 1, {}},
        {"start suction",
         &PlungerStage::startSuction,
         eCMDC55_SETPARAMETERS,
         0,
         {{0x03E9, 0.0F}, {0x03E8, 50.0F}}},
        {"stop suction",
         &PlungerStage::stopSuction,
         eCMDC55_SETPARAMETERS,
         0,
         {{0x03E9, 1.0F}, {0x03E8, 0.0F}}},
        {"start nitrogen",
         &PlungerStage::startLiquidNitrogen,
         eCMDC55_SETPARAMETERS,
         0,
         {{0x03EF, 1.0F}}},
        {"stop nitrogen",
         &PlungerStage::stopLiquidNitrogen,
         eCMDC55_SETPARAMETERS,
         0,
         {{0x03EF, 0.0F}}},
    };
    // A fresh controller and stage per case, so sentCommands() holds only that case's command.
    for (const Case& c : cases) {
        RecordingController own;
        PlungerStage plunger(eStageGroupPlunger, &own);
        (plunger.*c.operation)();
        const auto sent = own.sentCommands();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].command, c.command) << c.name;
        EXPECT_EQ(sent[0].param1, c.param1) << c.name;
        EXPECT_FALSE(sent[0].expectReply) << c.name;
        // Comparing the whole list checks IDs, values, order and duplicates at once.
        EXPECT_EQ(pairsOf(sent[0]), c.pairs) << c.name;
    }
}

TEST_F(PlungerStageTest, AutoFillFollowsTheReportedState)
{
    struct Case
    {
        const char* name;
        // The byte written at offset 57, which the stage exposes as flag 231.
        std::uint8_t reported;
        void (PlungerStage::*operation)();
        Pairs sent; ///< empty: nothing
    };
    const Case cases[] = {
        {"start while stopped",
         0,
         &PlungerStage::startEthaneAutoFill,
         {{0x03F1, -145.0F},
          {0x03F2, -150.0F},
          {0x03F3, 3000.0F},
          {0x03F4, 8000.0F},
          {0x03F0, 1.0F}}},
        {"start while running", 1, &PlungerStage::startEthaneAutoFill, {}},
        {"stop while running", 1, &PlungerStage::stopEthaneAutoFill, {{0x03F0, 0.0F}}},
        {"stop while stopped", 0, &PlungerStage::stopEthaneAutoFill, {}},
    };
    for (const Case& c : cases) {
        RecordingController own;
        PlungerStage plunger(eStageGroupPlunger, &own);
        Status status;
        status.bytes[57] = c.reported;
        status.u(60, 0xFFFFFFFFU); // the next word does not count
        status.to(plunger);
        Variant out{};
        // The flag follows byte 57 alone, despite the all-ones word at 60.
        EXPECT_TRUE(plunger.getValue(eStageValueTypePlungerFlag231, Variant{}, out));
        EXPECT_EQ(out.vBoolean, c.reported != 0) << c.name;
        (plunger.*c.operation)();
        // A start is sent only from the stopped state and a stop only from the running state; the
        // other two cases send nothing at all.
        const auto sent = own.sentCommands();
        if (c.sent.empty()) {
            EXPECT_TRUE(sent.empty()) << c.name;
        } else {
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(pairsOf(sent[0]), c.sent) << c.name;
        }
    }
}

// --- the script thread ---------------------------------------------------------------

TEST_F(PlungerStageTest, StepsThatCannotBeWaitedOnRefuseTheWholeScript)
{
    // Each bad step follows a valid step of type 3, so a refusal covers the whole script before
    // any step runs.
    const float nan = std::nanf("");
    struct Case
    {
        const char* name;
        PlungerScriptCommand bad;
    };
    // Step fields as these cases use them: the type (0 and 1 move an axis, 2 waits for a status
    // state, 3 sends 0x03CC, 4 glow, 5 pause), then the velocity, wait or pause length, then the
    // target or state.
    const Case cases[] = {
        {"move to NaN", {0, 500.0F, nan}},
        {"move without velocity", {1, 0.0F, 10.0F}},
        {"move backwards in time", {0, -5.0F, 10.0F}},
        {"status state 0.5", {2, 0.0F, 0.5F}},
        {"status with negative wait", {2, -1.0F, 1.0F}},
        {"glow NaN", {4, nan, 0.0F}},
        {"negative pause", {5, -1.0F, 0.0F}},
        {"infinite pause", {5, std::numeric_limits<float>::infinity(), 0.0F}},
    };
    for (const Case& c : cases) {
        const PlungerScriptCommand script[] = {{3, 0.0F, 0.0F}, c.bad};
        // Every case is refused, and no script is left running.
        EXPECT_FALSE(stage.executeScript(2, script)) << c.name;
        EXPECT_FALSE(stage.isExecutingScript()) << c.name;
    }
    // Step 1 was valid in every case, so an empty command list shows that all steps are checked
    // before the first one is sent.
    EXPECT_TRUE(controller.sentCommands().empty()) << "no step of a refused script runs";
    // Steps are numbered from 1 in the log.
    EXPECT_TRUE(logged("Plunger script refused: step 2"));
    // A null step array and a zero count are refused too.
    EXPECT_FALSE(stage.executeScript(1, nullptr));
    const PlungerScriptCommand one{3, 0.0F, 0.0F};
    EXPECT_FALSE(stage.executeScript(0, &one));
}

TEST_F(PlungerStageTest, AMoveAlreadyAtItsTargetIsSentAndDoesNotWait)
{
    // Axis 1 is already at rest at 1200, which is the move's target.
    Status().axis1(1200.0F, true).to(stage);
    runToEnd({{0, 500.0F, 1200.0F}, {3, 0.0F, 0.0F}});
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 2u);
    // A move sends its velocity as 0x038C and its target as 0x0389 without a reply, then step 3
    // follows at once.
    EXPECT_EQ(pairsOf(sent[0]), (Pairs{{0x038C, 500.0F}, {0x0389, 1200.0F}}));
    EXPECT_FALSE(sent[0].expectReply);
    EXPECT_EQ(pairsOf(sent[1]), (Pairs{{0x03CC, 0.0F}}));
    EXPECT_TRUE(controller.errors().empty());
}

TEST_F(PlungerStageTest, AMoveOverBetweenTwoPollsCompletesAtItsTarget)
{
    // Axis 2 is never reported moving: the next status already has it at
    // rest at the target.
    Status().axis2(0.0F, true).to(stage);
    // Type 1 moves axis 2 to 5.0 at 1000 units per second.
    const PlungerScriptCommand script[] = {{1, 1000.0F, 5.0F}, {3, 0.0F, 0.0F}};
    ASSERT_TRUE(stage.executeScript(2, script));
    // Waiting for the move command before sending the new status makes the thread see that status
    // only after it has sent the move.
    ASSERT_TRUE(controller.waitForCommands(1));
    // Axis 2 at rest at exactly its target ends the step, although it was never seen moving.
    Status().axis2(5.0F, true).to(stage);
    ASSERT_TRUE(eventually([&] { return !stage.isExecutingScript(); }));
    // Two commands: the move, then step 3.
    EXPECT_EQ(controller.sentCommands().size(), 2u) << "the script went on";
    EXPECT_TRUE(controller.errors().empty());
}

TEST_F(PlungerStageTest, AMoveSeenRunningEndsWhenTheAxisRests)
{
    Status().axis1(0.0F, true).to(stage);
    const PlungerScriptCommand script[] = {{0, 1000.0F, 100.0F}, {3, 0.0F, 0.0F}};
    ASSERT_TRUE(stage.executeScript(2, script));
    ASSERT_TRUE(controller.waitForCommands(1));
    // Not at rest at 40, so the step keeps waiting.
    Status().axis1(40.0F, false).to(stage);
    EXPECT_TRUE(stage.isExecutingScript()) << "the axis runs";
    // Stopped short of the target (the unit's own limit): the move is over.
    Status().axis1(99.0F, true).to(stage);
    // At rest at 99 after having been seen running ends the step, even though it stopped short of
    // 100.
    ASSERT_TRUE(eventually([&] { return !stage.isExecutingScript(); }));
    EXPECT_EQ(controller.sentCommands().size(), 2u);
}

TEST_F(PlungerStageTest, AWaitTheUnitNeverAnswersTimesOutStopsTheScriptAndIsReported)
{
    struct Case
    {
        const char* name;
        PlungerScriptCommand step;
        std::function<void(PlungerStage&)> setUp;
    };
    // Status bit: waits up to 300 ms for state 1, which never comes. Stalled axis: the axis never
    // leaves 0, and the deadline is twice 10 units at 100 per second, 0.2 s, plus slack. Glow: the
    // discharge stays idle.
    const Case cases[] = {
        // The status output is never reported (its bit stays 0).
        {"status bit", {2, 300.0F, 1.0F}, [](PlungerStage&) {}},
        // The axis never moves: twice 10 units at 100/s, and the slack.
        {"stalled axis",
         {0, 100.0F, 10.0F},
         [](PlungerStage& s) { Status().axis1(0.0F, true).to(s); }},
        // The discharge never starts.
        {"glow",
         {4, 1.0F, 0.0F},
         [](PlungerStage& s) {
             s.setValue(eStageValueTypePlungerGlowParam1004, Variant(0.0F));
             s.setValue(eStageValueTypePlungerGlowParam1003, Variant(0.0F));
             Status().glowIdle(true).to(s);
         }},
    };
    for (const Case& c : cases) {
        // The fixture clears the log only once, so each case clears it again for its own "timed
        // out after" check.
        LogLines::instance().clear();
        RecordingController own;
        PlungerStage plunger(eStageGroupPlunger, &own);
        // setUp runs before the script starts, so the stage already holds that status when the
        // step begins.
        c.setUp(plunger);
        const PlungerScriptCommand script[] = {c.step, {3, 0.0F, 0.0F}};
        ASSERT_TRUE(plunger.executeScript(2, script)) << c.name;
        // The step failure arrives as an error event, waited for through the controller's
        // notification.
        ASSERT_TRUE(own.waitFor([&] { return !own.errors().empty(); })) << c.name;
        // Exactly one error, eSDKErrorPlungerScriptStepFailed, per timed-out step.
        EXPECT_EQ(own.errors(), std::vector<std::uint32_t>{eSDKErrorPlungerScriptStepFailed})
            << c.name;
        ASSERT_TRUE(eventually([&] { return !plunger.isExecutingScript(); })) << c.name;
        // Only the step's own command was sent; the following step 3 never ran, so a timeout ends
        // the script.
        EXPECT_EQ(own.sentCommands().size(), 1u) << c.name << ": the next step never ran";
        EXPECT_TRUE(logged("timed out after")) << c.name;
    }
}

TEST_F(PlungerStageTest, AGlowStopWhileIdleEndsAtOnceAndAGlowRunsItsCourse)
{
    Status().glowIdle(true).to(stage);
    // stopGlowCycle() sends the glow block ending in 0x03EE = 0. With the discharge already idle,
    // the script it starts ends without waiting.
    ASSERT_TRUE(stage.stopGlowCycle());
    ASSERT_TRUE(eventually([&] { return !stage.isExecutingScript(); }));
    ASSERT_EQ(controller.sentCommands().size(), 1u);
    EXPECT_EQ(
        pairsOf(controller.sentCommands()[0]),
        (Pairs{{0x0392, 1.6F}, {0x03EC, 12.0F}, {0x03EA, 1.0F}, {0x03EB, 500.0F}, {0x03EE, 0.0F}}));

    // A start sends the same block ending in 0x03EE = 1, and the thread then watches the idle bit.
    ASSERT_TRUE(stage.startGlowCycle());
    ASSERT_TRUE(controller.waitForCommands(2));
    EXPECT_EQ(pairsOf(controller.sentCommands()[1]).back(),
              (std::pair<std::uint16_t, float>{0x03EE, 1.0F}));
    Status().glowIdle(false).to(stage);
    // scriptLooks() counts the thread's looks at the status. Two more looks ensure at least one
    // began after the running state was parsed, since a look already under way at that moment may
    // have read the earlier state.
    const std::uint64_t seen = stage.scriptLooks();
    ASSERT_TRUE(eventually([&] { return stage.scriptLooks() >= seen + 2; }))
        << "the thread looked at the running discharge";
    EXPECT_TRUE(stage.isExecutingScript());
    // Idle again ends the glow without an error.
    Status().glowIdle(true).to(stage);
    ASSERT_TRUE(eventually([&] { return !stage.isExecutingScript(); }));
    EXPECT_TRUE(controller.errors().empty());
}

TEST_F(PlungerStageTest, StoppingTheGlowDuringAScriptStopsTheScriptWhileStartingIsRefused)
{
    Status().glowIdle(true).to(stage);
    // A 60 s pause keeps the script running for the whole test.
    const PlungerScriptCommand script[] = {{5, 60000.0F, 0.0F}, {3, 0.0F, 0.0F}};
    ASSERT_TRUE(stage.executeScript(2, script));
    EXPECT_FALSE(stage.startGlowCycle()) << "a glow cannot join a running script";
    EXPECT_TRUE(stage.isExecutingScript());

    // stopGlowCycle() also cancels the running script, so its pause ends early.
    ASSERT_TRUE(stage.stopGlowCycle());
    ASSERT_TRUE(eventually([&] { return !stage.isExecutingScript(); }));
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 1u) << "only the glow stop: the script's reset step never ran";
    EXPECT_EQ(pairsOf(sent[0]).back(), (std::pair<std::uint16_t, float>{0x03EE, 0.0F}));
    EXPECT_TRUE(controller.errors().empty()) << "a stop asked for is no failure";
}

TEST_F(PlungerStageTest, ANewScriptReplacesTheRunningOne)
{
    // The first script pauses 60 s, then would wait for a status state.
    const PlungerScriptCommand first[] = {{5, 60000.0F, 0.0F}, {2, 0.0F, 1.0F}};
    ASSERT_TRUE(stage.executeScript(2, first));
    const PlungerScriptCommand second[] = {{3, 0.0F, 0.0F}};
    // Accepted while the first script runs; the first ends without sending anything.
    ASSERT_TRUE(stage.executeScript(1, second));
    ASSERT_TRUE(eventually([&] { return !stage.isExecutingScript(); }));
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 1u);
    // Only the second script's step 3 was sent.
    EXPECT_EQ(pairsOf(sent[0]), (Pairs{{0x03CC, 0.0F}}));
}

TEST_F(PlungerStageTest, PausesKeepTheOrderOfTheSteps)
{
    // Step 3, then a 150 ms pause, then a status wait for state 0 with no wait time.
    const PlungerScriptCommand script[] = {{3, 0.0F, 0.0F}, {5, 150.0F, 0.0F}, {2, 0.0F, 0.0F}};
    const auto started = Clock::now();
    ASSERT_TRUE(stage.executeScript(3, script));
    ASSERT_TRUE(eventually([&] { return !stage.isExecutingScript(); }));
    // The elapsed time shows the pause ran between the two commands.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(150));
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(pairsOf(sent[0]), (Pairs{{0x03CC, 0.0F}}));
    // The status step sends 0x03D0 carrying the state asked for, here 0.
    EXPECT_EQ(pairsOf(sent[1]), (Pairs{{0x03D0, 0.0F}}));
    EXPECT_TRUE(controller.errors().empty());
}

TEST(PlungerStageLifetime, StoppingTheThreadsEndsAWaitingStepAndLaterScriptsAreRefused)
{
    RecordingController controller;
    // Held on the heap so reset() can end its life in the middle of the test.
    auto stage = std::make_unique<PlungerStage>(eStageGroupPlunger, &controller);
    Status().axis1(0.0F, true).to(*stage);
    // A move the unit never makes: its deadline is far away.
    const PlungerScriptCommand script[] = {{0, 0.001F, 1000.0F}};
    ASSERT_TRUE(stage->executeScript(1, script));
    ASSERT_TRUE(controller.waitForCommands(1));
    const auto started = Clock::now();
    // stopThreads() ends the waiting step instead of letting it run to its deadline.
    stage->stopThreads();
    EXPECT_LT(Clock::now() - started, kPatience);
    EXPECT_FALSE(stage->isExecutingScript());
    // After stopThreads(), new scripts and glow starts are refused.
    EXPECT_FALSE(stage->executeScript(1, script));
    EXPECT_FALSE(stage->startGlowCycle());
    stage.reset(); // and the destructor after it
    EXPECT_TRUE(controller.errors().empty()) << "a close is no failure of the step";
}

TEST(PlungerStageLifetime, DestroyingTheStageDuringAScriptEndsItPromptly)
{
    RecordingController controller;
    auto stage = std::make_unique<PlungerStage>(eStageGroupPlunger, &controller);
    // A 600 s wait for a status state the unit never reports.
    const PlungerScriptCommand script[] = {{2, 600000.0F, 1.0F}};
    ASSERT_TRUE(stage->executeScript(1, script));
    ASSERT_TRUE(controller.waitForCommands(1));
    // Destruction has to end the waiting thread; the test passes simply by getting past this line.
    stage.reset();
    SUCCEED();
}

} // namespace
} // namespace QuorixSDK
