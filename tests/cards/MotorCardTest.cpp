// The motor card: which values each axis answers, its limits by stage and
// connection, when a setting is sent and when only kept, the parameter
// blocks of start() and stop() per axis, the tensile axis's modes, the
// motor information record, the refusal of non-finite numbers, the "no
// target yet" state, and concurrent use from callers and the receive thread.
#include "cards/MotorCard.h"
#include "cards/CardFactory.h"
#include "cards/CardTestSupport.h"
#include "comms/Command.h"
#include "controller/ComponentLookup.h"
#include "controller/ControllerTestSupport.h"
#include "controller/FakeController.h"
#include "controller/ITensileStage.h"
#include "include/NullStage.h"
#include "stages/StageTestSupport.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace QuorixSDK {
namespace {

using test::FakeController;
using test::SentCommand;

// Registers the log environment with gtest, which takes ownership of it; the constant only exists
// so the registration runs during static initialisation, before any test, and the captured log
// lines that logged() searches are available.
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new stagetest::LogEnvironment);

// NaN and infinity are used both as written values and as data words, so the non-finite tests can
// check that a limit of infinity does not let an infinite write through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Lets the tables list value numbers as plain unsigned integers and convert them at the call, so
// the rows stay short and readable.
StageValueType value(unsigned number)
{
    return static_cast<StageValueType>(number);
}

// --- doubles ---------------------------------------------------------------------------------

/// The stage operations every double shares; getValue and getResolution
/// answer from `answers`.
template <class Base> class StageDouble : public test::NullStage<Base>
{
public:
    // The group given here is what type() reports, so one double can stand in for a tensile,
    // tensile V2, motor-driven or standard stage; the card's limits and its tensile start both
    // depend on that group.
    explicit StageDouble(StageGroup group) : group_(group) {}

    // Keyed by value number. A missing key makes getValue and getResolution return false. The map
    // is not locked, so tests fill it before any thread or card call uses the stage.
    std::map<unsigned, float> answers; ///< set before the card uses the stage

    StageGroup type() override { return group_; }
    // Adds the requested mode to the stored answer. With answers {65: 4.0}, mode 1 yields 5.0,
    // which the "jaw velocity: the stage's resolution" limit case expects, and mode 0 yields 4.0.
    bool getResolution(StageValueType t, Variant& out, std::uint32_t mode) override
    {
        const auto it = answers.find(t);
        if (it == answers.end())
            return false;
        out.vFloat32 = it->second + static_cast<float>(mode);
        return true;
    }
    // The input Variant is ignored: the answer depends only on the value number.
    bool getValue(StageValueType t, Variant, Variant& out) override
    {
        const auto it = answers.find(t);
        if (it == answers.end())
            return false;
        out.vFloat32 = it->second;
        return true;
    }

private:
    StageGroup group_;
};

// Its state fields are atomics because the concurrency test starts and stops a card on this stage
// from several threads at once. The counters let tests check whether the card touched the cycle
// bookkeeping.
class TensileStageDouble : public StageDouble<ITensileStage>
{
public:
    explicit TensileStageDouble(StageGroup group = eStageGroupTensileTest) : StageDouble(group) {}

    // Each isXModeEnabled query compares this single field, so exactly one mode reports enabled at
    // a time. The default is relax, for which tensile start sends nothing.
    std::atomic<TSTMode> mode{eTSTModeRelax};
    std::atomic<bool> preparingHoming{false};
    // Starts true, so the cycle sequence is armed unless a test clears it.
    // StartFollowsTheStageModeAndTheExtents clears it to keep the bookkeeping out of its cases.
    std::atomic<bool> initialise{true};
    std::atomic<std::uint32_t> cyclesRemaining{0};
    std::atomic<float> referencePosition{0.0F};
    std::atomic<bool> referenceDirection{false};
    // Counts every call to setCycleInitialise, including calls made through
    // initialiseCycleSequence. The stop test requires exactly one.
    std::atomic<int> cycleInitialiseSets{0};
    // Incremented by each of the three cycle setters. A disarmed start must leave it unchanged,
    // and an armed cycle start must raise it.
    std::atomic<int> bookkeepingCalls{0};

    void calibrateDistance() override {}
    void calibrateForce(std::uint16_t) override {}
    void zeroForce() override {}
    void zeroPosition() override {}
    bool isVelocityModeEnabled() override { return mode == eTSTModeVelocity; }
    bool isStepModeEnabled() override { return mode == eTSTModeStep; }
    bool isCycleModeEnabled() override { return mode == eTSTModeCycle; }
    bool isForceModeEnabled() override { return mode == eTSTModeForce; }
    bool isRelaxModeEnabled() override { return mode == eTSTModeRelax; }
    bool isStopModeEnabled() override { return mode == eTSTModeStop; }
    void setCycleInitialise() override
    {
        initialise = true;
        ++cycleInitialiseSets;
    }
    void unsetCycleInitialise() override { initialise = false; }
    bool cycleInitialise() override { return initialise; }
    // Routed through setCycleInitialise so that this path is counted as well.
    void initialiseCycleSequence() override { setCycleInitialise(); }
    void setCyclesRemaining(std::uint32_t cycles) override
    {
        cyclesRemaining = cycles;
        ++bookkeepingCalls;
    }
    std::uint32_t getCyclesRemaining() override { return cyclesRemaining; }
    void setCycleReferencePosition(float position) override
    {
        referencePosition = position;
        ++bookkeepingCalls;
    }
    float getCycleReferencePosition() override { return referencePosition; }
    void setCycleReferenceDirection(bool direction) override
    {
        referenceDirection = direction;
        ++bookkeepingCalls;
    }
    bool getCycleReferenceDirection() override { return referenceDirection; }
    std::uint32_t getInfo(void*, std::uint32_t) override { return 0; }
    void home() override {}
    bool isHoming() override { return false; }
    // Returns the preparingHoming flag. The "homing passes the extent" case sets it so that a
    // closing start at the minimum extent goes out anyway.
    bool prepareHoming() override { return preparingHoming; }
    void cancelHoming() override {}
};

/// A controller whose routed values, maximum of value 65 and stage a test
/// sets; it records what it is asked to send.
class MotorController : public FakeController
{
public:
    // Returned by getStage. Null means no stage. The test owns the stage object, so it must
    // outlive every card call made through this controller.
    IStage* stage = nullptr;

    // Answers for getValue on any value number; numbers with no entry give a default Variant. The
    // mutex matters because cards read routed values from several threads in the concurrency test.
    void setRouted(unsigned number, Variant answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        routed_[number] = answer;
    }
    // Reads program state 1, changes only the three motor-stopped flags and writes the record
    // back, so its other fields keep their values. The writes table uses these flags to decide
    // whether a setting is sent or kept.
    void setMotorsStopped(bool x, bool y, bool z)
    {
        Running record = getProgramState(1);
        record.status.flag.motorStoppedX = x ? 1 : 0;
        record.status.flag.motorStoppedY = y ? 1 : 0;
        record.status.flag.motorStoppedZ = z ? 1 : 0;
        setProgramState(1, record);
    }
    // Sets bit 1 (0x02) of the connection's stage flags without clearing the others. This is the
    // bit the velocity-floor table describes as allowing negative velocities.
    void allowNegativeVelocities()
    {
        ConnectionInformation info = getConnectionInformation();
        info.stageFlags |= 0x02U;
        setConnectionInformation(info);
    }

    IStage* getStage() override { return stage; }
    Variant getValue(StageValueType type, Variant) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = routed_.find(type);
        return it != routed_.end() ? it->second : Variant();
    }
    // Only value 65 (TstMotorVel) gets a maximum; every other number gives a default Variant. With
    // a maximum of 20, the writes table accepts 20.0 and refuses 20.5.
    Variant getMaxValue(StageValueType type) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return type == eStageValueTypeTstMotorVel ? Variant(maxMotorVelocity_) : Variant();
    }
    void setMaxMotorVelocity(float maximum)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        maxMotorVelocity_ = maximum;
    }

private:
    std::mutex mutex_;
    std::map<unsigned, Variant> routed_;
    float maxMotorVelocity_ = 0.0F;
};

// --- helpers ---------------------------------------------------------------------------------

/// The data words of a 0x04C7 reply; all others are 0.
using DataWords = std::vector<std::pair<std::size_t, float>>;

// Builds the 148-byte payload all zero, then copies each float and each word as 4 raw bytes at its
// byte offset. Words are copied after floats, so a word wins where both use the same offset. For
// example, {64, 50.0F} fills bytes 64 to 67. Tests pass the card's own slot.
Command dataReply(std::uint16_t slot, const DataWords& floats,
                  const std::vector<std::pair<std::size_t, std::uint32_t>>& words = {})
{
    std::vector<std::uint8_t> payload(148, 0);
    for (const auto& [offset, number] : floats)
        std::memcpy(payload.data() + offset, &number, 4);
    for (const auto& [offset, word] : words)
        std::memcpy(payload.data() + offset, &word, 4);
    Command c = Command::make(eCMDC5X_GETMOTORSLOTINFO2, slot);
    c.setPayload(payload);
    return c;
}

// The controller may be null, as several tests pass; the factory is expected to return a card for
// every code the tables use, which EachCodeAnswersItsAxisValuesOnly asserts.
CardPtr makeCard(std::uint16_t code, IController* controller, std::uint16_t slot = 1)
{
    return CardFactory::getInstance()->create(code, slot, controller);
}

// A reference dynamic_cast throws std::bad_cast if the card is not a MotorCard, so a wrong code
// fails the test instead of dereferencing null.
MotorCard& motor(CardPtr& card)
{
    return dynamic_cast<MotorCard&>(*card);
}

/// A sent 0x0301 block as (ID, value) pairs, up to its 0 ID.
std::vector<std::pair<std::uint16_t, float>> parameters(const SentCommand& sent)
{
    std::vector<std::pair<std::uint16_t, float>> out;
    MultiCommand block;
    // Anything that is not a full-size, reply-expecting SETPARAMETERS command that parses becomes
    // the single pair (0xFFFF, NaN). Because NaN compares unequal even to itself, this pair can
    // never equal an expected block, and the concurrency test can detect it by its 0xFFFF ID.
    if (sent.command != eCMDC55_SETPARAMETERS || sent.length != MultiCommand::kSize ||
        !sent.expectReply || !MultiCommand::fromBytes(sent.data, block)) {
        out.emplace_back(0xFFFF, kNaN); // shows up as a mismatch
        return out;
    }
    // Pairs each ID with the float stored at the same index, so a block compares by both the order
    // and the values of its settings.
    for (std::size_t i = 0; i < block.parameterCount(); ++i)
        out.emplace_back(block.ids[i], block.floatAt(i));
    return out;
}

using Block = std::vector<std::pair<std::uint16_t, float>>;

/// The parameter blocks sent since `from`.
std::vector<Block> blocksSince(const MotorController& controller, std::size_t from)
{
    // Works on a copy of the sent commands. Every command from index `from` on is treated as a
    // parameter block, so any other kind of command sent in that range shows up as a mismatching
    // pair.
    std::vector<Block> blocks;
    const std::vector<SentCommand> sent = controller.sentCommands();
    for (std::size_t i = from; i < sent.size(); ++i)
        blocks.push_back(parameters(sent[i]));
    return blocks;
}

// A substring match over every captured line. Callers run cardtest::captureLog first so that the
// lines come from the case under test.
bool logged(const std::string& text)
{
    for (const std::string& line : stagetest::LogLines::instance().lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// --- which values each axis answers ----------------------------------------------------------

// Every value some motor card answers.
constexpr unsigned kMotorValues[] = {
    17,  18,  20,  21,  23,  24,  29,  30,  32,  33,  65,  66,  135, 136, 137, 138, 139, 140, 141,
    142, 143, 144, 145, 146, 147, 148, 155, 156, 157, 158, 159, 160, 161, 187, 188, 202, 203};
// Values whose minimum every motor card code answers, whatever its own axis. For example, the Y
// card 10501 answers the X velocity minimum 18 with -40 on a motor-driven stage.
constexpr unsigned kAnyCardMinimum[] = {18, 21, 24, 33, 66, 203};

// One row per axis, covering both of its card codes. The sets list the value numbers each kind of
// call must accept; every other value in kMotorValues must be refused.
struct AxisCase // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    std::vector<std::uint16_t> codes;
    std::set<unsigned> reads;       // getValue answers
    std::set<unsigned> writes;      // setValue accepts (a value within its limits)
    std::set<unsigned> limits;      // getMaxValue answers (getMinValue too, plus kAnyCardMinimum)
    std::set<unsigned> resolutions; // getResolution answers
    // The value numbers of the axis's done flag and of its actual position; both are read back at
    // the end of each code's loop.
    unsigned done, actual;
};

// clang-format off
const AxisCase kAxisCases[] = {
    {{10500, 10535}, {17, 18, 135, 142, 155}, {17, 18, 155, 187}, {17, 18}, {17, 18}, 135, 155},
    {{10501, 10536}, {20, 21, 136, 143, 156}, {20, 21, 156, 188}, {20, 21}, {20, 21}, 136, 156},
    {{10502, 10537}, {23, 24, 137, 144, 157}, {23, 24, 157}, {23, 24}, {23, 24}, 137, 157},
    {{10510, 10539}, {29, 30, 138, 145, 160}, {29, 30, 160}, {29, 30}, {29, 30}, 138, 160},
    {{10509, 10538}, {65, 66, 140, 147, 158}, {65, 66, 158}, {65, 66}, {65, 66}, 140, 158},
    {{10511, 10540}, {32, 33, 141, 148, 159}, {32, 33, 159}, {32, 33}, {32, 33}, 141, 159},
    {{10522, 10541}, {139, 146, 161}, {161}, {202, 203}, {}, 139, 161},
};
// clang-format on

TEST(MotorCardAxes, EachCodeAnswersItsAxisValuesOnly)
{
    for (const AxisCase& c : kAxisCases) {
        for (std::uint16_t code : c.codes) {
            SCOPED_TRACE(code);
            MotorController controller;
            TensileStageDouble stage;
            // The stage answers value 65 with 3.0, and the controller's velocity maximum is 100,
            // so on the tensile axis both the read of 65 and the 0.5 write to it can succeed.
            stage.answers = {{65, 3.0F}};
            controller.stage = &stage;
            controller.setMaxMotorVelocity(100.0F);
            CardPtr card = makeCard(code, &controller);
            ASSERT_NE(card, nullptr);
            // Word 64 is 50 and word 84 is 100 (the velocity and travel maxima), word 88 is 1,
            // word 96 is 7.5, and status word 144 is 1, so the done flag reads true.
            const Command r =
                dataReply(1, {{64, 50.0F}, {84, 100.0F}, {88, 1.0F}, {96, 7.5F}}, {{144, 1}});
            card->parseReply(&r);
            // Passed in through in.vPtr on every read, so that any value that fills a motor
            // information record has a buffer of the full record size to write into.
            std::array<std::uint8_t, kMotorInfoRecordBytes> record{};
            for (unsigned number : kMotorValues) {
                SCOPED_TRACE(number);
                Variant out;
                Variant in;
                in.vPtr = record.data();
                // Each call's result is compared with set membership: a member must be answered
                // and every other value refused, on each of the two codes.
                EXPECT_EQ(card->getValue(value(number), in, out), c.reads.count(number) == 1);
                // Writes 0.5 to every value, including the axis's actual position; that write is
                // what the final read of c.actual checks.
                EXPECT_EQ(card->setValue(value(number), Variant(0.5F)),
                          c.writes.count(number) == 1);
                EXPECT_EQ(card->getMaxValue(value(number), out), c.limits.count(number) == 1);
                const bool anyMinimum =
                    std::ranges::find(kAnyCardMinimum, number) != std::end(kAnyCardMinimum);
                // The minimum is also answered for values in kAnyCardMinimum that belong to other
                // axes.
                EXPECT_EQ(card->getMinValue(value(number), out),
                          c.limits.count(number) == 1 || anyMinimum);
                EXPECT_EQ(card->getResolution(value(number), out, 0),
                          c.resolutions.count(number) == 1);
            }
            Variant out;
            // A heater value is outside every motor axis, so no motor card answers it.
            EXPECT_FALSE(card->getValue(eStageValueTypeHeater1Temp, Variant(), out));
            // True because the reply set status word 144 to exactly 1.
            EXPECT_TRUE(card->getValue(value(c.done), Variant(), out));
            EXPECT_TRUE(out.vBoolean);
            // The writes above set the actual position to 0.5.
            EXPECT_TRUE(card->getValue(value(c.actual), Variant(), out));
            EXPECT_FLOAT_EQ(out.vFloat32, 0.5F);
        }
    }
}

TEST(MotorCardAxes, TheDoneFlagIsTheLastDataWordEqualToOne)
{
    // The data block is 148 bytes: its last word, at 144, is the status.
    for (std::uint32_t status : {0U, 1U, 2U, 0x101U}) {
        // No controller is needed for parsing a reply or reading the done flag.
        CardPtr card = makeCard(10500, nullptr);
        const Command r = dataReply(1, {}, {{144, status}});
        card->parseReply(&r);
        Variant out;
        ASSERT_TRUE(card->getValue(eStageValueTypeMotorDoneX, Variant(), out));
        // Only the value 1 counts. 0x101 reads false even though its low bit is set, so the whole
        // word is compared, not one bit.
        EXPECT_EQ(out.vBoolean, status == 1) << status;
    }
}

// --- limits and resolutions ------------------------------------------------------------------

enum class Query
{
    // The two resolution queries pass mode 0 or mode 1 to getResolution. The stage double adds the
    // mode to its answer, which lets the cases tell the two apart.
    eMax,
    eMin,
    eResolution0,
    eResolution1
};

struct LimitCase // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    const char* name;
    std::uint16_t code;
    unsigned number;
    Query query;
    std::optional<StageGroup> stage;
    float expected;
    // Defaults to true. Rows marked false check only the refusal, and their expected value is then
    // not compared.
    bool answered = true;
};

// Data words of every case: velocity maximum 64 = 40, travel 84 = 900, 88 = 10.
// clang-format off
const LimitCase kLimitCases[] = {
    {"travel maximum", 10500, 17, Query::eMax, std::nullopt, 900.0F},
    {"travel minimum", 10501, 20, Query::eMin, std::nullopt, 10.0F},
    {"velocity maximum", 10502, 24, Query::eMax, std::nullopt, 40.0F},
    {"velocity minimum without a stage", 10500, 18, Query::eMin, std::nullopt, 0.0F},
    {"velocity minimum, temperature stage", 10500, 18, Query::eMin, eStageGroupStandard, 0.0F},
    {"velocity minimum, motor-driven stage", 10500, 18, Query::eMin, eStageGroupMotorDriven, -40.0F},
    {"a Y card answers the X velocity minimum", 10501, 18, Query::eMin, eStageGroupMotorDriven, -40.0F},
    {"a valve card answers the distance minimum", 10510, 66, Query::eMin, eStageGroupMotorDriven, -40.0F},
    {"but not another axis's travel minimum", 10501, 17, Query::eMin, std::nullopt, 0.0F, false},
    {"valve velocity maximum", 10510, 30, Query::eMax, std::nullopt, 2000.0F},
    {"valve velocity minimum", 10510, 30, Query::eMin, std::nullopt, 0.0005F},
    {"valve travel maximum", 10539, 29, Query::eMax, std::nullopt, 900.0F},
    {"10511 travel", 10511, 32, Query::eMax, std::nullopt, 900.0F},
    {"10511 velocity", 10540, 33, Query::eMax, std::nullopt, 40.0F},
    {"10522 travel", 10522, 202, Query::eMin, std::nullopt, 10.0F},
    {"10522 velocity", 10541, 203, Query::eMax, std::nullopt, 40.0F},
    {"jaw velocity maximum", 10509, 65, Query::eMax, std::nullopt, 900.0F},
    {"distance maximum", 10538, 66, Query::eMax, std::nullopt, 40.0F},
    {"places", 10500, 17, Query::eResolution0, std::nullopt, 1.0F},
    {"step", 10536, 21, Query::eResolution1, std::nullopt, 0.1F},
    {"valve step", 10510, 30, Query::eResolution1, std::nullopt, 0.1F},
    {"jaw velocity: the stage's resolution", 10509, 65, Query::eResolution1, eStageGroupTensileTest, 5.0F},
    {"jaw velocity without a stage", 10509, 65, Query::eResolution0, std::nullopt, 0.0F, false},
    {"distance: none", 10509, 66, Query::eResolution1, std::nullopt, 0.0F},
};
// clang-format on

TEST(MotorCardLimits, AnswerByAxisStageAndDataWords)
{
    // Worked examples from the table: the motor-driven velocity minimum is the negated word 64
    // (-40); the valve velocity limits 2000 and 0.0005 do not come from any data word; value 65's
    // maximum follows word 84 (900), and value 66's maximum follows word 64 (40).
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.name);
        MotorController controller;
        // The group falls back to standard only to construct the double. The stage is attached
        // only when the case names a group, so nullopt means getStage returns null.
        TensileStageDouble stage(c.stage.value_or(eStageGroupStandard));
        // With mode 1, the "jaw velocity: the stage's resolution" case reads 4 + 1 = 5.
        stage.answers = {{65, 4.0F}}; // resolution: 4 + mode
        if (c.stage)
            controller.stage = &stage;
        CardPtr card = makeCard(c.code, &controller);
        const Command r = dataReply(1, {{64, 40.0F}, {84, 900.0F}, {88, 10.0F}});
        card->parseReply(&r);
        Variant out;
        bool answered = false;
        switch (c.query) {
        case Query::eMax:
            answered = card->getMaxValue(value(c.number), out);
            break;
        case Query::eMin:
            answered = card->getMinValue(value(c.number), out);
            break;
        case Query::eResolution0:
            answered = card->getResolution(value(c.number), out, 0);
            break;
        case Query::eResolution1:
            answered = card->getResolution(value(c.number), out, 1);
            break;
        }
        // When a query is refused, `out` is left as it was, so its value is compared only for
        // answered cases.
        EXPECT_EQ(answered, c.answered);
        if (c.answered) {
            EXPECT_FLOAT_EQ(out.vFloat32, c.expected);
        }
    }
}

struct VelocityFloorCase // NOLINT(clang-analyzer-optin.performance.Padding)
{
    const char* name;
    StageGroup stage;
    // Set through MotorController::allowNegativeVelocities.
    bool negativeAllowed; // connection information byte 189 bit 1
    float maximum;        // data word 64
    // Written to X velocity (value 18) on card 10500. Its read-back must equal it when accepted
    // and stay 0 otherwise.
    float written;
    bool accepted;
};

// clang-format off
const VelocityFloorCase kVelocityFloorCases[] = {
    {"temperature stage", eStageGroupStandard, false, 50.0F, -10.0F, false},
    {"motor-driven stage", eStageGroupMotorDriven, false, 50.0F, -10.0F, true},
    {"motor-driven stage, maximum too small", eStageGroupMotorDriven, false, 5.0F, -10.0F, false},
    {"motor-driven stage, at the minimum", eStageGroupMotorDriven, false, 10.0F, -10.0F, true},
    {"connection allows it", eStageGroupStandard, true, 5.0F, -10.0F, true},
    {"connection allows down to -20000", eStageGroupMotorDriven, true, 50.0F, -20000.0F, true},
    {"but not below", eStageGroupStandard, true, 50.0F, -20000.5F, false},
    {"above the maximum", eStageGroupMotorDriven, false, 50.0F, 50.5F, false},
};
// clang-format on

TEST(MotorCardLimits, VelocityWritesGoNegativeOnlyWhereAllowed)
{
    // Worked cases: on a motor-driven stage, the floor is minus word 64, inclusive. A maximum of
    // 10 accepts -10, while a maximum of 5 refuses it. With the connection bit set, the floor is
    // -20000 whatever the maximum: -20000 passes and -20000.5 fails.
    for (const VelocityFloorCase& c : kVelocityFloorCases) {
        SCOPED_TRACE(c.name);
        MotorController controller;
        TensileStageDouble stage(c.stage);
        controller.stage = &stage;
        if (c.negativeAllowed)
            controller.allowNegativeVelocities();
        CardPtr card = makeCard(10500, &controller);
        const Command r = dataReply(1, {{64, c.maximum}});
        card->parseReply(&r);
        EXPECT_EQ(card->setValue(eStageValueTypeMotorVelX, Variant(c.written)), c.accepted);
        Variant out;
        ASSERT_TRUE(card->getValue(eStageValueTypeMotorVelX, Variant(), out));
        // A refused write stores nothing, so the velocity still reads its starting value of 0.
        EXPECT_FLOAT_EQ(out.vFloat32, c.accepted ? c.written : 0.0F);
    }
}

// --- stored or sent --------------------------------------------------------------------------

struct WriteCase // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    const char* name;
    std::uint16_t code;
    unsigned number;
    float written;
    // The motor-stopped flags for X, Y and Z, written into program state 1 before the card is
    // made.
    bool stoppedX, stoppedY, stoppedZ;
    bool accepted;
    // When not empty, the one parameter block the write must send at once.
    Block sent; // empty: nothing sent
};

// Data words: velocity maximum 50, travel maximum 100.  The controller's
// maximum of value 65 is 20.
// clang-format off
const WriteCase kWriteCases[] = {
    {"X target, X stands", 10500, 17, 5.0F, true, false, false, true, {}},
    {"X target, X moves", 10500, 17, 5.0F, false, true, true, true, {{0x038C, 5.0F}}},
    {"X velocity, X moves", 10535, 18, 7.0F, false, true, true, true, {{0x0389, 7.0F}}},
    {"Y target goes by the Y flag", 10501, 20, 6.0F, false, true, false, true, {}},
    {"Y velocity, Y moves", 10536, 21, 6.0F, true, false, true, true, {{0x038A, 6.0F}}},
    {"Z target, Z moves", 10502, 23, 8.0F, true, true, false, true, {{0x038E, 8.0F}}},
    {"Z velocity, Z stands", 10537, 24, 8.0F, false, false, true, true, {}},
    {"target above the maximum", 10500, 17, 100.5F, false, false, false, false, {}},
    {"negative target", 10500, 17, -1.0F, false, false, false, false, {}},
    {"valve target always goes", 10510, 29, 9.0F, true, true, true, true, {{0x0394, 9.0F}}},
    {"valve velocity always goes", 10539, 30, 2000.0F, true, true, true, true, {{0x0393, 2000.0F}}},
    {"valve velocity below 0.0005", 10510, 30, 0.0F, true, true, true, false, {}},
    {"10511 target goes by the X flag", 10511, 32, 4.0F, false, true, true, true, {{0x038C, 4.0F}}},
    {"10511 target, X stands", 10540, 32, 4.0F, true, false, false, true, {}},
    {"10511 velocity goes by the X flag", 10511, 33, 3.0F, false, true, true, true, {{0x0389, 3.0F}}},
    {"10511 velocity, X stands, Z moves", 10511, 33, 3.0F, true, true, false, true, {}},
    {"10511 velocity above the maximum", 10511, 33, 51.0F, false, false, false, false, {}},
    {"jaw velocity goes by the Z flag", 10509, 65, 20.0F, true, true, false, true, {{0x03A6, 20.0F}}},
    {"jaw velocity above the controller's maximum", 10509, 65, 20.5F, false, false, false, false, {}},
    {"jaw velocity, Z stands", 10538, 65, 2.0F, false, false, true, true, {}},
    {"distance, Z moves", 10509, 66, 50.0F, true, true, false, true, {{0x03A5, 50.0F}}},
    {"distance below 0", 10509, 66, -1.0F, false, false, false, false, {}},
    {"actual position X", 10500, 155, -3.5F, true, true, true, true, {{0x03B6, -3.5F}}},
    {"actual position Y", 10501, 156, 1.0F, false, false, false, true, {{0x03B6, 1.0F}}},
    {"actual position Z", 10502, 157, 1.0F, true, true, true, true, {{0x03B6, 1.0F}}},
    {"actual position tensile", 10509, 158, 1.0F, true, true, true, true, {{0x03B6, 1.0F}}},
    {"actual position 10511", 10511, 159, 1.0F, true, true, true, true, {{0x03B6, 1.0F}}},
    {"actual position valve", 10510, 160, 1.0F, true, true, true, true, {{0x03B6, 1.0F}}},
    {"actual position 10522", 10522, 161, 1e9F, true, true, true, true, {{0x03B6, 1e9F}}},
    {"X command", 10500, 187, 99.0F, true, true, true, true, {{0x0398, 0.0F}}},
    {"Y command", 10501, 188, 99.0F, true, true, true, true, {{0x0399, 0.0F}}},
};
// clang-format on

TEST(MotorCardWrites, AreSentWhileTheAxisMovesAndOtherwiseKept)
{
    // Per the table, positioning writes go out only while their own axis moves (Y by Y, 10511 by
    // X, the jaw velocity and distance by Z). Valve writes go out whatever the flags. Every
    // actual-position write goes out as 0x03B6, and the X and Y commands send 0.0 whatever number
    // was written.
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        MotorController controller;
        controller.setMotorsStopped(c.stoppedX, c.stoppedY, c.stoppedZ);
        // Bounds value 65: the table accepts 20.0 and refuses 20.5.
        controller.setMaxMotorVelocity(20.0F);
        CardPtr card = makeCard(c.code, &controller);
        const Command r = dataReply(1, {{64, 50.0F}, {84, 100.0F}});
        card->parseReply(&r);
        EXPECT_EQ(card->setValue(value(c.number), Variant(c.written)), c.accepted);
        // Starting at index 0 is enough because parsing the reply sends nothing, which the rows
        // that expect no block confirm.
        const std::vector<Block> sent = blocksSince(controller, 0);
        if (c.sent.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            // A write that goes out sends exactly one block holding only its own setting.
            ASSERT_EQ(sent.size(), 1U);
            EXPECT_EQ(sent[0], c.sent);
        }
    }
}

TEST(MotorCardWrites, AKeptSettingGoesOutWithStart)
{
    MotorController controller; // all axes stand
    CardPtr card = makeCard(10500, &controller);
    // Word 96 gives the actual position, here 30; it is not used, because the target is written
    // below.
    const Command r = dataReply(1, {{64, 50.0F}, {84, 100.0F}, {96, 30.0F}});
    card->parseReply(&r);
    ASSERT_TRUE(card->setValue(eStageValueTypeMotorVelX, Variant(12.0F)));
    ASSERT_TRUE(card->setValue(eStageValueTypeMotorSetPointX, Variant(5.0F)));
    // Both writes are kept because X stands.
    EXPECT_TRUE(controller.sentCommands().empty());
    motor(card).start();
    // Start sends one block with the target first and the velocity second; the order and values
    // must match exactly.
    EXPECT_EQ(blocksSince(controller, 0), (std::vector<Block>{{{0x038C, 5.0F}, {0x0389, 12.0F}}}));
}

TEST(MotorCardWrites, SettingTheActualPositionMovesTheTargetOfPositioningAxesOnly)
{
    // One controller serves both cards in the loop, which is why each iteration counts the
    // commands already sent.
    MotorController controller;
    controller.setMaxMotorVelocity(100.0F);
    TensileStageDouble stage;
    // Cycle mode, with the sequence armed by default, makes the tensile start send a block, so its
    // first pair can be checked.
    stage.mode = eTSTModeCycle;
    controller.stage = &stage;
    for (std::uint16_t code : {10500, 10509}) {
        SCOPED_TRACE(code);
        CardPtr card = makeCard(code, &controller);
        const Command r = dataReply(1, {{64, 50.0F}, {84, 100.0F}});
        card->parseReply(&r);
        const bool tensile = code == 10509;
        ASSERT_TRUE(card->setValue(
            tensile ? eStageValueTypeTstMotorVel : eStageValueTypeMotorSetPointX, Variant(10.0F)));
        ASSERT_TRUE(card->setValue(
            tensile ? eStageValueTypeTstMotorActual : eStageValueTypeMotorActualX, Variant(42.0F)));
        // Taken after the writes because an actual-position write sends its own 0x03B6 block at
        // once, as the writes table shows.
        const std::size_t before = controller.sentCommands().size();
        motor(card).start();
        const std::vector<Block> sent = blocksSince(controller, before);
        // Worked result: on X, the 42 written as the actual position replaces the kept target of
        // 10. On the tensile card, the kept jaw velocity stays 10.
        ASSERT_EQ(sent.size(), 1U);
        // On the tensile card the first setting is the jaw velocity: a new
        // position must not become a speed.
        EXPECT_EQ(sent[0][0], std::make_pair(static_cast<std::uint16_t>(tensile ? 0x03A6 : 0x038C),
                                             tensile ? 10.0F : 42.0F));
    }
}

// --- non-finite numbers ----------------------------------------------------------------------

struct NonFiniteCase
{
    std::uint16_t code;
    unsigned number;
};

// clang-format off
const NonFiniteCase kNonFiniteCases[] = {
    {10500, 17},  {10500, 18},  {10501, 20},  {10501, 21},  {10502, 23},
    {10502, 24},  {10510, 29},  {10510, 30},  {10511, 32},  {10511, 33},
    {10509, 65},  {10509, 66},  {10500, 155}, {10501, 156}, {10502, 157},
    {10509, 158}, {10511, 159}, {10510, 160}, {10522, 161},
};
// clang-format on

TEST(MotorCardWrites, NonFiniteNumbersAreRefusedAndNothingIsSent)
{
    for (const NonFiniteCase& c : kNonFiniteCases) {
        for (float bad : {kNaN, kInf, -kInf}) {
            SCOPED_TRACE(::testing::Message() << c.code << " value " << c.number << " " << bad);
            MotorController controller;
            controller.setMotorsStopped(false, false, false); // everything would be sent
            // With negative velocities allowed, no floor can explain a refusal, so only the
            // non-finite number can be the reason.
            controller.allowNegativeVelocities();
            // Limits that an infinity would pass.
            controller.setMaxMotorVelocity(kInf);
            CardPtr card = makeCard(c.code, &controller);
            // Infinite maxima in words 64 and 84 would admit +inf by range alone. The finite
            // actual position of 2.0 gives target reads a finite value to fall back on.
            const Command r = dataReply(1, {{64, kInf}, {84, kInf}, {96, 2.0F}});
            card->parseReply(&r);
            EXPECT_FALSE(card->setValue(value(c.number), Variant(bad)));
            EXPECT_TRUE(controller.sentCommands().empty());
            Variant out;
            // A read that answers after the refused write must still be finite, which shows that
            // the bad number was not stored.
            if (card->getValue(value(c.number), Variant(), out) && c.number != 65) {
                EXPECT_TRUE(std::isfinite(out.vFloat32));
            }
        }
    }
}

// --- the target before it is set -------------------------------------------------------------

TEST(MotorCardTarget, TheFirstReadAnswersTheActualPositionAndKeepsIt)
{
    // No target has been written, so the first read falls back on word 96 (12.5). That value
    // becomes the target: the later reply of 40 does not move it, and start sends 12.5 with the
    // unwritten velocity as 0.
    MotorController controller;
    CardPtr card = makeCard(10500, &controller);
    const Command r = dataReply(1, {{64, 50.0F}, {84, 100.0F}, {96, 12.5F}});
    card->parseReply(&r);
    Variant out;
    ASSERT_TRUE(card->getValue(eStageValueTypeMotorSetPointX, Variant(), out));
    EXPECT_FLOAT_EQ(out.vFloat32, 12.5F);
    // The axis moves on; the target stays where it was read.
    const Command later = dataReply(1, {{64, 50.0F}, {84, 100.0F}, {96, 40.0F}});
    card->parseReply(&later);
    ASSERT_TRUE(card->getValue(eStageValueTypeMotorSetPointX, Variant(), out));
    EXPECT_FLOAT_EQ(out.vFloat32, 12.5F);
    motor(card).start();
    EXPECT_EQ(blocksSince(controller, 0), (std::vector<Block>{{{0x038C, 12.5F}, {0x0389, 0.0F}}}));
}

TEST(MotorCardTarget, AStartWithoutATargetHoldsTheAxisWhereItIs)
{
    MotorController controller;
    CardPtr card = makeCard(10501, &controller);
    // Nothing known yet: nothing to send, certainly not a move to 0.
    motor(card).start();
    EXPECT_TRUE(controller.sentCommands().empty());
    // The data block without word 96 does not tell the position either.
    Command shortReply = Command::make(eCMDC5X_GETMOTORSLOTINFO2, 1);
    // A 64-byte payload ends before byte 96, so it carries no actual position, and start must
    // still send nothing.
    shortReply.setPayload(std::vector<std::uint8_t>(64, 0));
    card->parseReply(&shortReply);
    motor(card).start();
    EXPECT_TRUE(controller.sentCommands().empty());

    const Command r = dataReply(1, {{96, 33.0F}});
    card->parseReply(&r);
    motor(card).start();
    // Y's IDs are 0x038D for the target and 0x038A for the velocity, the fallback target being the
    // 33 from word 96.
    EXPECT_EQ(blocksSince(controller, 0), (std::vector<Block>{{{0x038D, 33.0F}, {0x038A, 0.0F}}}));
}

// A written 0 must not be taken for "no target": start sends 0, not the actual position 25.
TEST(MotorCardTarget, ZeroIsATargetLikeAnyOther)
{
    MotorController controller;
    CardPtr card = makeCard(10502, &controller);
    const Command r = dataReply(1, {{64, 50.0F}, {84, 100.0F}, {96, 25.0F}});
    card->parseReply(&r);
    ASSERT_TRUE(card->setValue(eStageValueTypeMotorSetPointZ, Variant(0.0F)));
    Variant out;
    ASSERT_TRUE(card->getValue(eStageValueTypeMotorSetPointZ, Variant(), out));
    EXPECT_FLOAT_EQ(out.vFloat32, 0.0F);
    motor(card).start();
    EXPECT_EQ(blocksSince(controller, 0), (std::vector<Block>{{{0x038E, 0.0F}, {0x038B, 0.0F}}}));
}

// stop() sends its own block first, then forgets the target. The read therefore falls back on word
// 96 again, and the later start sends that value as the second block.
TEST(MotorCardTarget, AStopForgetsTheTarget)
{
    MotorController controller;
    CardPtr card = makeCard(10500, &controller);
    const Command r = dataReply(1, {{64, 50.0F}, {84, 100.0F}, {96, 25.0F}});
    card->parseReply(&r);
    ASSERT_TRUE(card->setValue(eStageValueTypeMotorSetPointX, Variant(80.0F)));
    motor(card).stop();
    Variant out;
    ASSERT_TRUE(card->getValue(eStageValueTypeMotorSetPointX, Variant(), out));
    EXPECT_FLOAT_EQ(out.vFloat32, 25.0F); // where the axis is, not 0 and not 80
    motor(card).start();
    const std::vector<Block> sent = blocksSince(controller, 0);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1], (Block{{0x038C, 25.0F}, {0x0389, 0.0F}}));
}

// --- start and stop per axis -----------------------------------------------------------------

struct StartStopCase // NOLINT(clang-analyzer-optin.performance.Padding)
{
    // The card code under test; both codes of an axis appear as separate rows.
    std::uint16_t code;
    // The single block start must send after the writes; an empty block means start sends nothing.
    Block start; // empty: nothing
    // The single block stop must send; zero target and zero at the axis's second ID for
    // positioning axes.
    Block stop;
};

// Target 5 and velocity 6 written while the axes stand.
// clang-format off
const StartStopCase kStartStopCases[] = {
    {10500, {{0x038C, 5.0F}, {0x0389, 6.0F}}, {{0x038C, 0.0F}, {0x038F, 0.0F}}},
    {10535, {{0x038C, 5.0F}, {0x0389, 6.0F}}, {{0x038C, 0.0F}, {0x038F, 0.0F}}},
    {10501, {{0x038D, 5.0F}, {0x038A, 6.0F}}, {{0x038D, 0.0F}, {0x0390, 0.0F}}},
    {10536, {{0x038D, 5.0F}, {0x038A, 6.0F}}, {{0x038D, 0.0F}, {0x0390, 0.0F}}},
    {10502, {{0x038E, 5.0F}, {0x038B, 6.0F}}, {{0x038E, 0.0F}, {0x0391, 0.0F}}},
    {10537, {{0x038E, 5.0F}, {0x038B, 6.0F}}, {{0x038E, 0.0F}, {0x0391, 0.0F}}},
    {10511, {{0x038C, 5.0F}, {0x0389, 6.0F}}, {{0x038C, 0.0F}, {0x038F, 0.0F}}},
    {10540, {{0x038C, 5.0F}, {0x0389, 6.0F}}, {{0x038C, 0.0F}, {0x038F, 0.0F}}},
    {10510, {}, {}},
    {10539, {}, {}},
    {10522, {}, {}},
    {10541, {}, {}},
};
// clang-format on

TEST(MotorCardStartStop, SendTheAxisParameterBlocks)
{
    for (const StartStopCase& c : kStartStopCases) {
        SCOPED_TRACE(c.code);
        MotorController controller;
        CardPtr card = makeCard(c.code, &controller);
        const Command r = dataReply(1, {{64, 50.0F}, {84, 100.0F}, {96, 1.0F}});
        card->parseReply(&r);
        // Finds the axis row for the code, so the test can pick that axis's writable values.
        const AxisCase* axis = nullptr;
        for (const AxisCase& a : kAxisCases)
            if (std::ranges::find(a.codes, c.code) != a.codes.end())
                axis = &a;
        ASSERT_NE(axis, nullptr);
        // The axis's first and second settings are the two smallest of its
        // settable values (the valve's are always sent at once).
        const std::size_t written = controller.sentCommands().size();
        // The 10522 axis is skipped because its smallest limit value, 202, is not writable (only
        // 161 is). For X, the first two values are 17 and 18, which receive 5 and 6.
        if (c.code != 10522 && c.code != 10541) {
            const unsigned first = *axis->limits.begin();
            ASSERT_TRUE(card->setValue(value(first), Variant(5.0F)));
            ASSERT_TRUE(card->setValue(value(first + 1), Variant(6.0F)));
        }
        const std::size_t before = controller.sentCommands().size();
        if (c.start.empty()) {
            // Checked only where start sends nothing: the two valve writes go out at once (two
            // commands), while the 10522 axis writes nothing.
            EXPECT_EQ(before - written, c.code == 10510 || c.code == 10539 ? 2U : 0U);
        }
        motor(card).start();
        std::vector<Block> sent = blocksSince(controller, before);
        EXPECT_EQ(sent, c.start.empty() ? std::vector<Block>{} : std::vector<Block>{c.start});
        const std::size_t afterStart = controller.sentCommands().size();
        motor(card).stop();
        sent = blocksSince(controller, afterStart);
        EXPECT_EQ(sent, c.stop.empty() ? std::vector<Block>{} : std::vector<Block>{c.stop});
    }
}

TEST(MotorCardStartStop, WithoutAControllerNothingHappens)
{
    // The actual-position write is accepted with no controller to send it to. With no target set,
    // the target read then falls back on that 3.
    CardPtr card = makeCard(10500, nullptr);
    ASSERT_TRUE(card->setValue(eStageValueTypeMotorActualX, Variant(3.0F)));
    motor(card).start();
    motor(card).stop();
    Variant out;
    ASSERT_TRUE(card->getValue(eStageValueTypeMotorSetPointX, Variant(), out));
    EXPECT_FLOAT_EQ(out.vFloat32, 3.0F); // stop() without a controller changes nothing
}

// --- the tensile axis ------------------------------------------------------------------------

struct TensileCase // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    const char* name;
    TSTMode mode;
    // Routed as value 120 through TensileRig::place.
    bool closing;
    // Routed as values 211, 210 and 209. Position NaN tests an unreadable position.
    float position, minExtent, maxExtent;
    // Copied into the stage's preparingHoming, which prepareHoming returns.
    bool homing;
    Block sent; // empty: nothing
    // A log line that must appear after start; null skips the check.
    const char* line = nullptr;
};

// Jaw velocity 7 and distance 3 are kept on the card; force values 68 to 71
// are 68.5, 69.5, 70.5 and 71.5.
// clang-format off
const TensileCase kTensileCases[] = {
    {"velocity, opening", eTSTModeVelocity, false, 500.0F, 0.0F, 88000.0F, false, {{0x03A6, 7.0F}, {0x03A5, 3.0F}, {0x03AF, 0.0F}}, "DEBUG: TST MotorCard - Sent Move Command"},
    {"velocity, closing", eTSTModeVelocity, true, 500.0F, 0.0F, 88000.0F, false, {{0x03A6, 7.0F}, {0x03A5, 3.0F}, {0x03AF, 1.0F}}},
    {"velocity, closing at the minimum extent", eTSTModeVelocity, true, 0.0F, 0.0F, 88000.0F, false, {}},
    {"velocity, homing passes the extent", eTSTModeVelocity, true, 0.0F, 0.0F, 88000.0F, true, {{0x03A6, 7.0F}, {0x03A5, 3.0F}, {0x03AF, 1.0F}}, "DEBUG: TST MotorCard - preparing homing"},
    {"step, opening", eTSTModeStep, false, 500.0F, 0.0F, 88000.0F, false, {{0x03A6, 7.0F}, {0x03A5, 3.0F}, {0x03B0, 0.0F}}},
    {"step, opening at the maximum extent", eTSTModeStep, false, 88000.0F, 0.0F, 88000.0F, false, {}},
    {"step, opening beyond the maximum extent", eTSTModeStep, false, 90000.0F, 0.0F, 88000.0F, false, {}},
    {"step, closing beyond the maximum extent", eTSTModeStep, true, 90000.0F, 0.0F, 88000.0F, false, {{0x03A6, 7.0F}, {0x03A5, 3.0F}, {0x03B0, 1.0F}}},
    {"step, unreadable position", eTSTModeStep, true, kNaN, 0.0F, 88000.0F, false, {}},
    {"cycle ignores the extents", eTSTModeCycle, false, 90000.0F, 0.0F, 88000.0F, false, {{0x03A6, 7.0F}, {0x03A5, 3.0F}, {0x03B1, 0.0F}}},
    {"cycle, closing", eTSTModeCycle, true, 10.0F, 0.0F, 88000.0F, false, {{0x03A6, 7.0F}, {0x03A5, 3.0F}, {0x03B1, 1.0F}}},
    {"force", eTSTModeForce, true, 10.0F, 0.0F, 88000.0F, false, {{0x03AC, 69.5F}, {0x03AD, 70.5F}, {0x03AE, 71.5F}, {0x03A3, 68.5F}}},
    {"force, blocked", eTSTModeForce, true, 0.0F, 5.0F, 88000.0F, false, {}},
    {"relax", eTSTModeRelax, false, 10.0F, 0.0F, 88000.0F, false, {}},
    {"stop", eTSTModeStop, false, 10.0F, 0.0F, 88000.0F, false, {}},
};
// clang-format on

/// A tensile card in slot 2 of a controller with a tensile stage.
struct TensileRig
{
    // Declared in this order so that they are destroyed in reverse: the card goes first, while the
    // controller and stage it points to still exist.
    MotorController controller;
    TensileStageDouble stage;
    CardPtr card;

    // Slot 2 with a matching reply, so the tensile card is checked in a slot other than the
    // default 1.
    explicit TensileRig(StageGroup group = eStageGroupTensileTest) : stage(group)
    {
        controller.stage = &stage;
        controller.setMaxMotorVelocity(100.0F);
        card = makeCard(10509, &controller, 2);
        const Command r = dataReply(2, {{64, 50.0F}, {84, 100.0F}});
        card->parseReply(&r);
        // Kept while Z stands.
        EXPECT_TRUE(card->setValue(eStageValueTypeTstMotorVel, Variant(7.0F)));
        EXPECT_TRUE(card->setValue(eStageValueTypeTstMotorDistance, Variant(3.0F)));
        EXPECT_TRUE(controller.sentCommands().empty());
        // Values 68 to 71 answer n + 0.5, so a force block shows which routed value went to which
        // ID: 69.5, 70.5 and 71.5 first, and 68.5 last at 0x03A3.
        for (unsigned force = 68; force <= 71; ++force)
            controller.setRouted(force, Variant(static_cast<float>(force) + 0.5F));
    }
    // Sets value 120 to the closing flag, 211 to the position, 210 to the minimum extent and 209
    // to the maximum extent.
    void place(bool closing, float position, float minExtent, float maxExtent)
    {
        controller.setRouted(120, Variant(closing));
        controller.setRouted(211, Variant(position));
        controller.setRouted(210, Variant(minExtent));
        controller.setRouted(209, Variant(maxExtent));
    }
};

TEST(MotorCardTensile, StartFollowsTheStageModeAndTheExtents)
{
    // Worked cases: a closing start at the minimum extent is blocked unless homing is being
    // prepared. Opening at or beyond the maximum is blocked, but closing from beyond it goes out.
    // A NaN position blocks. Cycle ignores the extents. The third pair carries 1 for closing and 0
    // for opening.
    for (const TensileCase& c : kTensileCases) {
        SCOPED_TRACE(c.name);
        // Captures the log before each case, so its expected line can be searched for.
        cardtest::captureLog();
        TensileRig rig;
        rig.stage.mode = c.mode;
        rig.stage.preparingHoming = c.homing;
        rig.stage.initialise = false; // the cycle bookkeeping has its own test
        rig.place(c.closing, c.position, c.minExtent, c.maxExtent);
        motor(rig.card).start();
        const std::vector<Block> sent = blocksSince(rig.controller, 0);
        EXPECT_EQ(sent, c.sent.empty() ? std::vector<Block>{} : std::vector<Block>{c.sent});
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line));
        }
        // With the sequence disarmed, no case may touch the cycle bookkeeping.
        EXPECT_EQ(rig.stage.bookkeepingCalls.load(), 0);
    }
}

TEST(MotorCardTensile, AV2StageIsATensileStageToo)
{
    TensileRig rig(eStageGroupTensileTestV2);
    rig.stage.mode = eTSTModeStep;
    rig.place(false, 10.0F, 0.0F, 100.0F);
    motor(rig.card).start();
    // The V2 group is enough for the step start to send its block.
    EXPECT_EQ(rig.controller.sentCommands().size(), 1U);
}

TEST(MotorCardTensile, ACycleStartBeginsTheSequenceWhenArmed)
{
    // The fields this test expects: 6 cycles remaining, reference position 1000 and direction 1
    // (closing).
    const std::string line = "TST Start Motor: Start Cycle Mode <6, 1000.000000, 1>";
    for (std::uint32_t level : {0U, 1U, 2U}) {
        SCOPED_TRACE(level);
        cardtest::captureLog();
        SetLoggingLevel(level);
        TensileRig rig;
        rig.stage.mode = eTSTModeCycle;
        rig.place(true, 1000.0F, 0.0F, 88000.0F);
        // With value 215 routed as 3, the test expects the stage to be told 6 cycles remaining.
        rig.controller.setRouted(215, Variant(3U));
        motor(rig.card).start();
        EXPECT_EQ(rig.stage.cyclesRemaining.load(), 6U);
        EXPECT_FLOAT_EQ(rig.stage.referencePosition.load(), 1000.0F);
        EXPECT_TRUE(rig.stage.referenceDirection.load());
        // Only logging level 1 prints the line; levels 0 and 2 must not.
        EXPECT_EQ(logged(line), level == 1);
        // The armed start sends the single cycle block as well as doing the bookkeeping.
        EXPECT_EQ(rig.controller.sentCommands().size(), 1U);

        // A restart inside the sequence (disarmed) keeps the bookkeeping.
        rig.stage.unsetCycleInitialise();
        rig.place(false, 800.0F, 0.0F, 88000.0F);
        const int calls = rig.stage.bookkeepingCalls.load();
        motor(rig.card).start();
        EXPECT_EQ(rig.stage.bookkeepingCalls.load(), calls);
        EXPECT_EQ(rig.stage.cyclesRemaining.load(), 6U);
        // Skips the first start's block. The second start opens, so 0x03B1 carries 0.
        EXPECT_EQ(blocksSince(rig.controller, 1),
                  (std::vector<Block>{{{0x03A6, 7.0F}, {0x03A5, 3.0F}, {0x03B1, 0.0F}}}));
    }
    // Restores level 0 so that later tests are not left at level 2.
    SetLoggingLevel(0);
}

TEST(MotorCardTensile, StopZeroesTheJawVelocityAndArmsTheCycleSequence)
{
    TensileRig rig;
    // Disarmed first, so the check below shows that stop itself re-arms the sequence, with exactly
    // one setCycleInitialise call.
    rig.stage.unsetCycleInitialise();
    motor(rig.card).stop();
    EXPECT_EQ(blocksSince(rig.controller, 0),
              (std::vector<Block>{{{0x03A6, 0.0F}, {0x03A9, 0.0F}}}));
    EXPECT_TRUE(rig.stage.cycleInitialise());
    EXPECT_EQ(rig.stage.cycleInitialiseSets.load(), 1);
    // The next start runs at the velocity written since, or at 0.
    rig.stage.mode = eTSTModeStep;
    rig.place(false, 10.0F, 0.0F, 100.0F);
    motor(rig.card).start();
    // The jaw velocity is 0 because stop zeroed the kept 7. The distance keeps its 3.
    EXPECT_EQ(blocksSince(rig.controller, 1),
              (std::vector<Block>{{{0x03A6, 0.0F}, {0x03A5, 3.0F}, {0x03B0, 0.0F}}}));
}

TEST(MotorCardTensile, WithoutATensileStageStartDoesNothingAndStopOnlySends)
{
    MotorController controller;
    // Tried both with no stage and with a motor-driven stage that is not tensile; neither lets
    // start send.
    StageDouble<IStage> other(eStageGroupMotorDriven);
    for (IStage* stage : {static_cast<IStage*>(nullptr), static_cast<IStage*>(&other)}) {
        controller.stage = stage;
        // Uses the other tensile code, 10538. The controller is reused, so each iteration counts
        // from `before`.
        CardPtr card = makeCard(10538, &controller);
        const std::size_t before = controller.sentCommands().size();
        motor(card).start();
        EXPECT_EQ(controller.sentCommands().size(), before);
        motor(card).stop();
        EXPECT_EQ(blocksSince(controller, before),
                  (std::vector<Block>{{{0x03A6, 0.0F}, {0x03A9, 0.0F}}}));
    }
}

TEST(MotorCardTensile, TheJawVelocityReadsFromTheStage)
{
    MotorController controller;
    CardPtr card = makeCard(10509, &controller);
    Variant out;
    // Without a stage there is nothing to read the jaw velocity from, so the read is refused.
    EXPECT_FALSE(card->getValue(eStageValueTypeTstMotorVel, Variant(), out)); // no stage
    TensileStageDouble stage;
    stage.answers = {{65, 12.25F}};
    controller.stage = &stage;
    ASSERT_TRUE(card->getValue(eStageValueTypeTstMotorVel, Variant(), out));
    EXPECT_FLOAT_EQ(out.vFloat32, 12.25F);
}

// --- the motor information record ------------------------------------------------------------

TEST(MotorCardInfo, TheRecordCarriesTheDataWordsInItsLayout)
{
    CardPtr card = makeCard(10502, nullptr);
    // Word 124 is 2, so its byte in the record must be 0. Word 144, the status, does not appear in
    // the record.
    const Command r = dataReply(1, {{64, 1.5F}, {84, 2.5F}, {88, 3.5F}, {96, 4.5F}},
                                {{68, 0x11111111U},
                                 {80, 0x22222222U},
                                 {92, 0x33333333U},
                                 {100, 0x44444444U},
                                 {104, 0x55555555U},
                                 {120, 1},
                                 {124, 2}, // only exactly 1 counts
                                 {128, 0x100},
                                 {132, 0x66666666U},
                                 {136, 0},
                                 {140, 1},
                                 {144, 1}});
    card->parseReply(&r);

    // Four spare bytes filled with 0xEE detect any write past the record.
    std::array<std::uint8_t, kMotorInfoRecordBytes + 4> record{};
    record.fill(0xEE);
    Variant in;
    in.vPtr = record.data();
    Variant out;
    // Preset to a nonzero pattern, so the check below shows that the read sets `out` to 0.
    out.vUint64 = 0xDEADBEEFULL;
    ASSERT_TRUE(card->getValue(eStageValueTypeMotorInfoZ, in, out));
    EXPECT_EQ(out.vUint64, 0U);

    std::array<std::uint8_t, kMotorInfoRecordBytes> expected{};
    const auto put = [&](std::size_t at, auto word) { std::memcpy(&expected[at], &word, 4); };
    // The record interleaves floats and words: 64, 68, 80, 84, 88, 92, 96, 100 and 104 land at 0
    // to 32, a zero float goes at 36, then the flag bytes at 40 to 42, word 132 at 44 and the flag
    // bytes at 48 and 49.
    put(0, 1.5F);
    put(4, 0x11111111U);
    put(8, 0x22222222U);
    put(12, 2.5F);
    put(16, 3.5F);
    put(20, 0x33333333U);
    put(24, 4.5F);
    put(28, 0x44444444U);
    put(32, 0x55555555U);
    put(36, 0.0F);
    expected[40] = 1;
    expected[41] = 0;
    expected[42] = 1;
    put(44, 0x66666666U);
    expected[48] = 0;
    expected[49] = 1;
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + kMotorInfoRecordBytes),
              std::vector<std::uint8_t>(expected.begin(), expected.end()));
    // Nothing past the 52 bytes is written.
    EXPECT_EQ(record[kMotorInfoRecordBytes], 0xEE);

    EXPECT_FALSE(card->getValue(eStageValueTypeMotorInfoZ, Variant(), out)); // null pointer
    EXPECT_FALSE(card->getValue(eStageValueTypeMotorInfoX, in, out));        // another axis
}

// --- through a controller --------------------------------------------------------------------

TEST(MotorCardOnSim, TheControllerRoutesTheXAxisToItsCard)
{
    using namespace std::chrono_literals;
    // The standard simulated controller, configured with its own card slots.
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    config.cardSlots = {10501, 10500, 0, 0}; // the Y card comes first in the routing
    test::SimTransportController controller(config, ComponentFactories::standard());
    const CommsInfo info = test::usbInfo(2);
    // The configuration exchange runs asynchronously; waitIdle with a five-second limit makes the
    // test wait until the cards exist and have their data.
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_TRUE(controller.waitIdle(5000ms));
    // Found among the X card codes even though the Y card sits first in the slots.
    auto* x = findCard<IMotorCard>(controller, kMotorXCardCodes);
    ASSERT_NE(x, nullptr);

    // The box reports the axis at 1250 with a travel of 0 to 50000.
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeMotorSetPointX, Variant()).vFloat32,
                    1250.0F);
    EXPECT_FLOAT_EQ(controller.getMaxValue(eStageValueTypeMotorSetPointX).vFloat32, 50000.0F);
    EXPECT_TRUE(controller.getValue(eStageValueTypeMotorDoneX, Variant()).vBoolean);

    // Counts every SETPARAMETERS request the simulated transport has seen, so sends can be
    // measured as differences.
    const auto parameterWrites = [&] {
        const std::vector<std::uint16_t> requests = controller.requests();
        return std::ranges::count(requests, eCMDC55_SETPARAMETERS);
    };
    const auto before = parameterWrites();
    // The axis stands: the target is kept until the start.
    EXPECT_TRUE(controller.setValue(eStageValueTypeMotorSetPointX, Variant(2000.0F)));
    EXPECT_FALSE(controller.setValue(eStageValueTypeMotorSetPointX, Variant(kNaN)));
    ASSERT_TRUE(controller.waitIdle(5000ms));
    // The axis stands, so neither the accepted 2000 nor the refused NaN reached the transport.
    EXPECT_EQ(parameterWrites(), before);
    x->start();
    ASSERT_TRUE(controller.waitIdle(5000ms));
    // The start sends exactly one parameter request, carrying the kept target.
    EXPECT_EQ(parameterWrites(), before + 1);
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeMotorSetPointX, Variant()).vFloat32,
                    2000.0F);
    // Stops the simulated controller before it goes out of scope.
    controller.stop();
}

// --- concurrency -----------------------------------------------------------------------------

TEST(MotorCardConcurrency, CallersAndTheReceiveThreadShareTheCard)
{
    // Step mode with position 10 inside extents 0 to 100, so each tensile start really sends a
    // block.
    TensileRig rig;
    rig.stage.mode = eTSTModeStep;
    rig.place(false, 10.0F, 0.0F, 100.0F);
    MotorController xController;
    // A separate controller for the X card, so each card's sent commands can be checked on their
    // own.
    CardPtr x = makeCard(10500, &xController);
    // Counts the three threads, so none starts its loop until all are ready, which maximises the
    // overlap.
    std::latch go(3);
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    // Plays the receive thread, feeding both cards replies whose actual position changes every
    // round.
    threads.emplace_back([&] {
        go.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            const Command r =
                dataReply(2, {{64, 50.0F}, {84, 100.0F}, {96, static_cast<float>(i)}});
            rig.card->parseReply(&r);
            const Command rx =
                dataReply(1, {{64, 50.0F}, {84, 100.0F}, {96, static_cast<float>(i)}});
            x->parseReply(&rx);
        }
    });
    // Writes and starts on both cards; the results are ignored, since only the integrity of what
    // gets sent is checked.
    threads.emplace_back([&] {
        go.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            rig.card->setValue(eStageValueTypeTstMotorVel, Variant(static_cast<float>(i % 50)));
            motor(rig.card).start();
            x->setValue(eStageValueTypeMotorSetPointX, Variant(static_cast<float>(i % 50)));
            motor(x).start();
        }
    });
    // Stops and reads concurrently, including the tensile card's information record, which needs a
    // full-size buffer.
    threads.emplace_back([&] {
        go.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            motor(rig.card).stop();
            motor(x).stop();
            Variant out;
            x->getValue(eStageValueTypeMotorSetPointX, Variant(), out);
            std::array<std::uint8_t, kMotorInfoRecordBytes> record{};
            Variant in;
            in.vPtr = record.data();
            rig.card->getValue(eStageValueTypeTstMotorInfo, in, out);
        }
    });
    for (std::thread& t : threads)
        t.join();
    // Every parameter block that left is whole (the reads also ask for the
    // data block again).
    for (const MotorController* c : {&rig.controller, &xController})
        for (const SentCommand& sent : c->sentCommands()) {
            if (sent.command == eCMDC55_SETPARAMETERS) {
                // Parsing a block that is not full size yields the 0xFFFF mismatch pair, so a torn
                // or mixed block fails here.
                EXPECT_NE(parameters(sent).front().first, 0xFFFF);
            }
        }
}

} // namespace
} // namespace QuorixSDK
