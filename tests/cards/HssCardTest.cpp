// The shear cell card: the check of a run's values (error bits over a table
// of records, non-finite fields included), its values and limits, the data
// record, the interlocks of every motion operation, what apply, start, stop
// and the jogs send, the sensor calibration types with their timer, and a
// card closed or destroyed while a calibration runs.
#include "cards/HssCard.h"
#include "cards/CardFactory.h"
#include "cards/CardTestSupport.h"
#include "comms/Command.h"
#include "controller/IShearStage.h"
#include "include/NullStage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace QuorixSDK {
namespace {

using cardtest::blockWith;
using cardtest::floatBits;
using cardtest::readParameters;
using cardtest::slotReply;

// Slot the fixture's card sits in; replies must carry it to land.
constexpr std::uint16_t kSlot = 1;
// Non-finite inputs used by the check and setter cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// A shear cell stage reporting a measured gap and a status word.
class ShearStage : public test::NullStage<>, public IShearStage
{
public:
    // Atomic because the calibration timer reads these while a test changes them.
    std::atomic<float> gap{1000.0F};
    // Bit 6 set here is what lets a type 0 calibration reach its mark.
    std::atomic<std::uint32_t> status{0};

    StageGroup type() override { return eStageGroupHSS; }
    // Only the gap and the status are answered; every other value is refused.
    bool getValue(StageValueType type, Variant, Variant& out) override
    {
        if (type == eStageValueTypeHssGapPos) {
            out.vFloat32 = gap.load();
            return true;
        }
        if (type == eStageValueTypeHssStatus) {
            out.vUint32 = status.load();
            return true;
        }
        return false;
    }
};

/// A controller whose value routing reaches the card under test, as the
/// controller's routing does for the card's own values.
class ShearController : public test::FakeController
{
public:
    // Set after the card is made and cleared while one is replaced, so limit routing answers empty
    // Variants then.
    ICard* card = nullptr;
    IStage* stage = nullptr;

    IStage* getStage() override { return stage; }
    // Forwards to the card, so limits asked of the controller are the card's own, such as the gap
    // maximum 2500 from dataBlock.
    Variant getMaxValue(StageValueType type) override
    {
        Variant out;
        if (card != nullptr)
            card->getMaxValue(type, out);
        return out;
    }
    Variant getMinValue(StageValueType type) override
    {
        Variant out;
        if (card != nullptr)
            card->getMinValue(type, out);
        return out;
    }
    // runFlags 0x40 marks heating, and each stopped bit is cleared while its motor moves.
    void setMotors(bool heating, bool rotationStopped, bool gapStopped)
    {
        Running record = getProgramState(1);
        record.runFlags = heating ? 0x40 : 0;
        record.status.flag.hssRotMotorStopped = rotationStopped ? 1 : 0;
        record.status.flag.hssGapMotorStopped = gapStopped ? 1 : 0;
        setProgramState(1, record);
    }
    /// Every single-parameter block sent so far, as (ID, value).
    std::vector<std::pair<std::uint16_t, float>> parameters() const
    {
        // Run blocks of several IDs are left out, so only single sends appear, in the order they
        // went out.
        std::vector<std::pair<std::uint16_t, float>> out;
        for (const test::SentCommand& sent : sentCommands()) {
            const cardtest::ParameterBlock block = readParameters(sent);
            if (block.wellFormed && block.ids.size() == 1)
                out.emplace_back(block.ids[0], block.values[0]);
        }
        return out;
    }
    /// The blocks of more than one parameter.
    std::vector<std::vector<std::uint16_t>> runBlocks() const
    {
        std::vector<std::vector<std::uint16_t>> out;
        for (const test::SentCommand& sent : sentCommands()) {
            const cardtest::ParameterBlock block = readParameters(sent);
            if (block.wellFormed && block.ids.size() > 1)
                out.push_back(block.ids);
        }
        return out;
    }
    // Counts single-parameter sends of one ID; multi-parameter run blocks are not counted.
    int count(std::uint16_t id) const
    {
        int n = 0;
        for (const auto& [sentId, value] : parameters())
            n += sentId == id ? 1 : 0;
        return n;
    }
};

/// The card's limits as a box reports them: rotation velocity 0.01 to 100,
/// gap up to 2500, the limits of value 90 1 to 10.
std::vector<std::uint8_t> dataBlock()
{
    // Offsets 20 and 24 hold the rotation velocity's maximum and minimum, 56 the gap maximum, and
    // 72 and 76 value 90's maximum and minimum.
    return blockWith(160, {{20, floatBits(100.0F)},
                           {24, floatBits(0.01F)},
                           {56, floatBits(2500.0F)},
                           {72, floatBits(10.0F)},
                           {76, floatBits(1.0F)}});
}

class HssCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from card 10513 in kSlot with box_ as its controller.
        card_ = CardFactory::getInstance()->create(10513, kSlot, &box_);
        hss_ = dynamic_cast<HssCard*>(card_.get());
        ASSERT_NE(hss_, nullptr);
        // box_.card is set only after create returns, so any routing during creation answers
        // empty.
        box_.card = card_.get();
        box_.stage = &stage_;
        // Idle motors: nothing heats and both stopped bits are set, so no interlock refuses.
        box_.setMotors(false, true, true);
        const Command reply = slotReply(eCMDC5X_GETHSSSLOTINFO2, kSlot, dataBlock());
        // The data block must land before any test reads limits such as the gap maximum.
        card_->parseReply(&reply);
    }

    bool set(StageValueType type, float value)
    {
        Variant v;
        v.vFloat32 = value;
        return card_->setValue(type, v);
    }
    // The setters run in this order, and each must accept its value; checkValues() with no record
    // then checks this edit copy.
    void edit(const HSSVars& vars)
    {
        Variant mode;
        mode.vUint32 = vars.shearMode;
        ASSERT_TRUE(card_->setValue(eStageValueTypeHssMode, mode));
        ASSERT_TRUE(set(eStageValueTypeHssGap, vars.gap));
        ASSERT_TRUE(set(eStageValueTypeHssStrain, vars.strain));
        ASSERT_TRUE(set(eStageValueTypeHssRate, vars.shearRate));
        ASSERT_TRUE(set(eStageValueTypeHssFrequency, vars.frequency));
    }
    // Fails the test if the card does not own the flag, and answers its vBoolean.
    bool flag(StageValueType type)
    {
        Variant out;
        EXPECT_TRUE(card_->getValue(type, Variant(), out));
        return out.vBoolean;
    }
    /// Waits up to `seconds` for the calibration to report done.
    bool waitDone(double seconds)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Yields rather than sleeping so that done is seen soon after the timer sets it; one more
        // read after the deadline closes the gap.
        while (std::chrono::steady_clock::now() < deadline) {
            if (flag(eStageValueTypeHssSensorCalDone))
                return true;
            std::this_thread::yield();
        }
        return flag(eStageValueTypeHssSensorCalDone);
    }

    // Declared before card_, so card_ is destroyed first while the controller and stage it points
    // to still exist.
    ShearController box_;
    ShearStage stage_;
    CardPtr card_;
    HssCard* hss_ = nullptr;
};

// Mode 0, gap 500, strain 100, rate 10, frequency 1 gives a velocity of 10 × 500 / 7500 ≈ 0.67,
// within 0.01 to 100.
constexpr HSSVars kGoodRun{0, 500.0F, 100.0F, 10.0F, 1.0F, 1, {}};

HSSVars run(std::uint32_t mode, float gap, float strain, float rate, float frequency)
{
    return HSSVars{mode, gap, strain, rate, frequency, 0, {}};
}

// --- check ------------------------------------------------------------------------------------

TEST_F(HssCardTest, CheckValuesAnswersTheErrorBitsOfARecord)
{
    struct Case
    {
        const char* what;
        HSSVars vars;
        // The full error mask checkValues must answer, all bits together.
        std::uint8_t bits;
    };
    // Derived rotation velocity: rate x gap / 7500, within 0.01 to 100.
    const Case cases[] = {
        {"oscillation well inside its strain bound", run(2, 500, 100, 10, 1.0F), 0},
        {"steady shear", run(0, 500, 0, 10, 0), 0},
        {"mode 4 and above", run(5, 500, 100, 10, 1.0F), 0x01},
        {"gap below 5", run(3, 4, 0, 0, 0), 0x02},
        {"gap above the card's maximum", run(3, 2600, 0, 0, 0), 0x02},
        {"mode 3 tests only the gap", run(3, 500, -5, 1e6F, 0), 0},
        {"velocity too high", run(0, 500, 0, 15000, 0), 0x08},
        {"velocity too low", run(1, 500, 10, 0.001F, 0), 0x08},
        {"strain above 40000 in mode 1", run(1, 500, 50000, 10, 0), 0x04},
        {"negative strain in mode 1", run(1, 500, -1, 10, 0), 0x04},
        {"strain past the oscillation bound", run(2, 2000, 1000, 10, 1.0F), 0x14},
        {"mode 2 bad gap marks the oscillation too", run(2, 2, 100, 10000, 1.0F), 0x12},
        {"mode 2 frequency 0", run(2, 500, 100, 10, 0), 0x14},
        {"mode 2 frequency above 9.9", run(2, 500, 1, 10, 20), 0x14},
        {"NaN gap", run(3, kNaN, 0, 0, 0), 0x02},
        {"NaN rate, even in mode 3", run(3, 500, 0, kNaN, 0), 0x08},
        {"infinite strain in mode 0", run(0, 500, kInf, 10, 0), 0x04},
        {"NaN frequency in mode 0", run(0, 500, 0, 10, kNaN), 0x04},
        {"NaN frequency in mode 2", run(2, 500, 100, 10, kNaN), 0x14},
    };
    // Worked cases: rate 15000 at gap 500 gives 1000, over 100, so 0x08. Rate 0.001 gives about
    // 0.00007, under 0.01. For "mode 2 bad gap" the velocity 10000 × 2 / 7500 ≈ 2.7 is in range,
    // so only 0x02 and 0x10 are set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hss_->checkValues(c.vars), c.bits);
    }
}

TEST_F(HssCardTest, CheckValuesWithoutAShearStageAnswersBitZero)
{
    // A stage that is not an IShearStage counts the same as none, and both give 0x01.
    test::NullStage<IStage> plain;
    box_.stage = &plain;
    EXPECT_EQ(hss_->checkValues(kGoodRun), 0x01);
    box_.stage = nullptr;
    EXPECT_EQ(hss_->checkValues(kGoodRun), 0x01);
}

TEST_F(HssCardTest, CheckValuesWithoutARecordChecksTheEditCopy)
{
    // Gap 0 fails the gap test (0x02) and gives velocity 0, which is under 0.01 (0x08).
    EXPECT_EQ(hss_->checkValues(), 0x0A); // nothing edited: gap 0, so no velocity
    edit(kGoodRun);
    EXPECT_EQ(hss_->checkValues(), 0);
    ASSERT_TRUE(set(eStageValueTypeHssRate, 14000.0F));
    // 14000 × 500 / 7500 ≈ 933, over 100, so only the velocity bit is set.
    EXPECT_EQ(hss_->checkValues(), 0x08);
}

// --- values -----------------------------------------------------------------------------------

TEST_F(HssCardTest, SettingsAreStoredOnlyWithinTheirLimitsAndSendNothing)
{
    struct Case
    {
        StageValueType type;
        float value;
        bool stored;
    };
    // The gap spans 5 to the data block's 2500, NaN and infinity are refused, and a refused value
    // leaves the stored one unchanged.
    const Case cases[] = {
        {eStageValueTypeHssGap, 5.0F, true},         {eStageValueTypeHssGap, 2500.0F, true},
        {eStageValueTypeHssGap, 2500.5F, false},     {eStageValueTypeHssGap, 4.9F, false},
        {eStageValueTypeHssStrain, 0.1F, true},      {eStageValueTypeHssStrain, 0.05F, false},
        {eStageValueTypeHssRate, 15000.0F, true},    {eStageValueTypeHssRate, 15001.0F, false},
        {eStageValueTypeHssFrequency, 9.9F, true},   {eStageValueTypeHssFrequency, 0.0F, false},
        {eStageValueTypeHssJogRotVel, -10.0F, true}, {eStageValueTypeHssJogRotVel, 10.5F, false},
        {eStageValueTypeHssJogGap, 100.0F, true},    {eStageValueTypeHssJogGap, 3000.0F, false},
        {eStageValueTypeHssGapVel, 0.0F, true},      {eStageValueTypeHssGapVel, 301.0F, false},
        {eStageValueTypeHssRotVel, 10.0F, true},     {eStageValueTypeHssRotVel, -0.1F, false},
        {eStageValueTypeHssJogGapVel, 150.0F, true}, {eStageValueTypeHssJogGapVel, 400.0F, false},
        {eStageValueTypeHssGap, kNaN, false},        {eStageValueTypeHssRotVel, kInf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.type << " = " << c.value);
        Variant before;
        // before is read on each pass, so a refusal is checked against whatever the previous case
        // stored.
        ASSERT_TRUE(card_->getValue(c.type, Variant(), before));
        EXPECT_EQ(set(c.type, c.value), c.stored);
        Variant after;
        ASSERT_TRUE(card_->getValue(c.type, Variant(), after));
        EXPECT_EQ(after.vFloat32, c.stored ? c.value : before.vFloat32);
    }
    // Setting values only stores them: not one command went out.
    EXPECT_TRUE(box_.sentCommands().empty());
}

TEST_F(HssCardTest, ModeAndDirection)
{
    Variant v;
    v.vUint32 = 2;
    ASSERT_TRUE(card_->setValue(eStageValueTypeHssMode, v));
    Variant out;
    ASSERT_TRUE(card_->getValue(eStageValueTypeHssMode, Variant(), out));
    // The mode is written as vUint32 but reads back as vFloat32.
    EXPECT_EQ(out.vFloat32, 2.0F);
    v.vUint32 = 7;
    // setValue accepts mode 7, yet getValue then answers false for the mode.
    EXPECT_TRUE(card_->setValue(eStageValueTypeHssMode, v));
    EXPECT_FALSE(card_->getValue(eStageValueTypeHssMode, Variant(), out));

    // The direction goes out at once only while a run holds program 1.
    v = Variant();
    v.vBoolean = true;
    ASSERT_TRUE(card_->setValue(eStageValueTypeHssDirection, v));
    EXPECT_TRUE(flag(eStageValueTypeHssDirection));
    EXPECT_TRUE(box_.sentCommands().empty());
    // runFlags 0x40 with the rotation turning: now a direction change goes out at once as
    // parameter 0x03C0.
    box_.setMotors(true, false, true);
    v.vBoolean = false;
    ASSERT_TRUE(card_->setValue(eStageValueTypeHssDirection, v));
    EXPECT_FALSE(flag(eStageValueTypeHssDirection));
    EXPECT_EQ(box_.parameters(), (std::vector<std::pair<std::uint16_t, float>>{{0x03C0, 0.0F}}));
}

TEST_F(HssCardTest, LimitsComeFromTheCardOrItsDataBlock)
{
    struct Case
    {
        StageValueType type;
        bool hasMax;
        float max;
        bool hasMin;
        float min;
    };
    // The mode has only a maximum and the direction only a minimum. The gap's maximum and the
    // rotation and value 90 limits come from dataBlock, and the calibration flag has neither.
    const Case cases[] = {
        {eStageValueTypeHssMode, true, 3.0F, false, 0},
        {eStageValueTypeHssGap, true, 2500.0F, true, 5.0F},
        {eStageValueTypeHssDirection, false, 0, true, 0.0F},
        {eStageValueTypeHssRotVelLimits, true, 100.0F, true, 0.01F},
        {eStageValueTypeHssCardLimits90, true, 10.0F, true, 1.0F},
        {eStageValueTypeHssSensorCalDone, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Variant out;
        EXPECT_EQ(card_->getMaxValue(c.type, out), c.hasMax);
        if (c.hasMax) {
            EXPECT_EQ(out.vFloat32, c.max);
        }
        EXPECT_EQ(card_->getMinValue(c.type, out), c.hasMin);
        if (c.hasMin) {
            EXPECT_EQ(out.vFloat32, c.min);
        }
    }
    Variant out;
    out.vFloat32 = 9.0F;
    // Strain's resolution is answered for index 1 and overwrites the 9 in out with 0.
    EXPECT_TRUE(card_->getResolution(eStageValueTypeHssStrain, out, 1));
    EXPECT_EQ(out.vFloat32, 0.0F);
    // The rotation limits have a maximum and a minimum but no value of their own.
    EXPECT_FALSE(card_->getValue(eStageValueTypeHssRotVelLimits, Variant(), out));
}

TEST_F(HssCardTest, TheDataRecordIsBuiltFromTheDataBlock)
{
    // Each word sits at a known data offset so its place in the record can be traced: 4 → 0, 44 →
    // 24, 56 → 32, 96 → 56, 120 → 68. The flag words 48, 52, 100 and 116 become single bytes 28,
    // 29, 60 and 64, which are 1 only for a word of 1.
    std::vector<std::uint8_t> data = blockWith(160, {{4, 0x11111111U},
                                                     {44, 0x22222222U},
                                                     {48, 1},
                                                     {52, 2},
                                                     {56, floatBits(2500.0F)},
                                                     {96, 0x33333333U},
                                                     {100, 1},
                                                     {116, 1},
                                                     {120, 0x44444444U}});
    const Command reply = slotReply(eCMDC5X_GETHSSSLOTINFO2, kSlot, data);
    card_->parseReply(&reply);

    // Filled with 0xEE so bytes left unset would show; record[30] reading 0 shows that unlisted
    // bytes are written as 0.
    std::vector<std::uint8_t> record(kHssCardRecordBytes, 0xEE);
    Variant in;
    // The caller's buffer reaches the card through the input Variant's vPtr.
    in.vPtr = record.data();
    Variant out;
    out.vUint32 = 5;
    ASSERT_TRUE(card_->getValue(eStageValueTypeHssCardData, in, out));
    // out is cleared whole: vUint32 was 5 before, and vUint64 reads 0 after.
    EXPECT_EQ(out.vUint64, 0U);
    const auto word = [&](std::size_t at) {
        std::uint32_t w = 0;
        std::memcpy(&w, record.data() + at, 4);
        return w;
    };
    EXPECT_EQ(word(0), 0x11111111U);
    EXPECT_EQ(word(24), 0x22222222U);
    EXPECT_EQ(record[28], 1); // word 48 = 1
    EXPECT_EQ(record[29], 0); // word 52 = 2: not 1
    EXPECT_EQ(word(32), floatBits(2500.0F));
    EXPECT_EQ(word(56), 0x33333333U);
    EXPECT_EQ(record[60], 1);
    EXPECT_EQ(record[61], 0);
    EXPECT_EQ(record[64], 1);
    EXPECT_EQ(word(68), 0x44444444U);
    EXPECT_EQ(record[30], 0); // unlisted bytes are 0

    in.vPtr = nullptr;
    // Without a buffer the card data is refused.
    EXPECT_FALSE(card_->getValue(eStageValueTypeHssCardData, in, out));
}

// --- interlocks -------------------------------------------------------------------------------

TEST_F(HssCardTest, MotionOperationsAreRefusedByTheirInterlocksAndSendNothing)
{
    struct Motors
    {
        bool heating;
        bool rotationStopped;
        bool gapStopped;
    };
    // A moving motor has its stopped bit cleared; heating is runFlags 0x40.
    constexpr Motors kIdle{false, true, true};
    constexpr Motors kHeating{true, true, true};
    constexpr Motors kRotating{false, false, true};
    constexpr Motors kGapMoving{false, true, false};
    struct Case
    {
        const char* what;
        Motors motors;
        std::function<bool(HssCard&)> operation;
        bool answer;
    };
    const auto reference = [](HssCard& c) { return c.gotoReference(); };
    const auto jogGap = [](HssCard& c) { return c.startJogGap(true); };
    const auto jogRot = [](HssCard& c) { return c.startJogRot(true); };
    const auto calibrate = [](HssCard& c) { return c.sensorCal(3); };
    const auto apply = [](HssCard& c) { return c.applyValues(); };
    const Case cases[] = {
        {"reference, idle", kIdle, reference, true},
        {"reference while heating", kHeating, reference, false},
        {"reference while rotating", kRotating, reference, false},
        {"reference while the gap moves", kGapMoving, reference, false},
        {"gap jog, idle", kIdle, jogGap, true},
        {"gap jog while heating", kHeating, jogGap, false},
        {"gap jog while rotating", kRotating, jogGap, false},
        {"gap jog while the gap moves", kGapMoving, jogGap, false},
        {"rotation jog, idle", kIdle, jogRot, true},
        {"rotation jog while heating", kHeating, jogRot, false},
        {"rotation jog while rotating", kRotating, jogRot, false},
        {"rotation jog while the gap moves", kGapMoving, jogRot, false},
        {"calibration, idle", kIdle, calibrate, true},
        {"calibration while heating", kHeating, calibrate, false},
        {"calibration while rotating", kRotating, calibrate, false},
        {"calibration while the gap moves", kGapMoving, calibrate, false},
        {"apply while the gap moves", kGapMoving, apply, false},
    };
    // Each case gets a fresh card 10533, so edits and jogs from earlier cases do not carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first so box_ routes to no card while card_ is being replaced.
        box_.card = nullptr;
        card_ = CardFactory::getInstance()->create(10533, kSlot, &box_);
        hss_ = dynamic_cast<HssCard*>(card_.get());
        ASSERT_NE(hss_, nullptr);
        box_.card = card_.get();
        const Command reply = slotReply(eCMDC5X_GETHSSSLOTINFO2, kSlot, dataBlock());
        card_->parseReply(&reply);
        edit(kGoodRun);
        box_.setMotors(c.motors.heating, c.motors.rotationStopped, c.motors.gapStopped);
        const std::size_t before = box_.sentCommands().size();
        // An accepted operation must send at least one command, and a refused one sends none.
        EXPECT_EQ(c.operation(*hss_), c.answer);
        if (c.answer) {
            EXPECT_GT(box_.sentCommands().size(), before);
        } else {
            EXPECT_EQ(box_.sentCommands().size(), before);
        }
    }
}

// --- run --------------------------------------------------------------------------------------

TEST_F(HssCardTest, StartWithAFailingAppliedRecordSendsNothing)
{
    // The applied record stays zero until applyValues succeeds, so its gap 0 fails the check.
    EXPECT_FALSE(hss_->start()); // nothing applied: gap 0
    EXPECT_TRUE(box_.sentCommands().empty());
}

TEST_F(HssCardTest, ApplyThenStartSendsTheVelocitiesAndTheRun)
{
    edit(kGoodRun);
    ASSERT_TRUE(hss_->applyValues());
    // With rotation and gap stopped, apply only stores the record.
    EXPECT_TRUE(box_.sentCommands().empty()); // nothing runs: apply only stores
    ASSERT_TRUE(hss_->start());
    // start sends 300 and 0.5 as single parameters, then one block of six IDs.
    EXPECT_EQ(box_.parameters(),
              (std::vector<std::pair<std::uint16_t, float>>{{0x03BC, 300.0F}, {0x03C1, 0.5F}}));
    ASSERT_EQ(box_.runBlocks().size(), 1U);
    EXPECT_EQ(box_.runBlocks()[0],
              (std::vector<std::uint16_t>{0x03BA, 0x03BB, 0x03BD, 0x03BE, 0x03BF, 0x03C0}));
    MultiCommand block;
    ASSERT_TRUE(MultiCommand::fromBytes(box_.sentCommands().back().data, block));
    EXPECT_EQ(block.floatAt(0), 0.0F);   // mode
    EXPECT_EQ(block.floatAt(1), 500.0F); // gap
    EXPECT_EQ(block.floatAt(5), 0.0F);   // direction: not edited
}

TEST_F(HssCardTest, ApplyWhileAShearRunsRestartsItWithTheNewValues)
{
    edit(kGoodRun);
    // rotationStopped is false, so a shear counts as running and apply sends one run block.
    box_.setMotors(false, false, true);
    ASSERT_TRUE(hss_->applyValues());
    EXPECT_EQ(box_.runBlocks().size(), 1U);
}

TEST_F(HssCardTest, ApplyRefusedLeavesTheAppliedRecord)
{
    // Trace: the first apply stores gap 500. A gap of 2000 is refused while the gap motor moves.
    // Rate 15000 then gives 15000 × 2000 / 7500 = 4000, over 100, so the check refuses it. start
    // still sends the 500 stored first.
    edit(kGoodRun);
    ASSERT_TRUE(hss_->applyValues());
    ASSERT_TRUE(set(eStageValueTypeHssGap, 2000.0F));
    box_.setMotors(false, true, false); // the gap motor moves
    EXPECT_FALSE(hss_->applyValues());
    ASSERT_TRUE(set(eStageValueTypeHssRate, 15000.0F)); // fails the velocity test
    box_.setMotors(false, true, true);
    EXPECT_FALSE(hss_->applyValues());
    ASSERT_TRUE(hss_->start());
    MultiCommand block;
    ASSERT_TRUE(MultiCommand::fromBytes(box_.sentCommands().back().data, block));
    EXPECT_EQ(block.floatAt(1), 500.0F);
}

TEST_F(HssCardTest, StartDuringARotationJogLeavesTheAxesMoving)
{
    edit(kGoodRun);
    ASSERT_TRUE(hss_->applyValues());
    // The jog sends this 2 as 0x03C1, the first of the three counted below.
    ASSERT_TRUE(set(eStageValueTypeHssJogRotVel, 2.0F));
    ASSERT_TRUE(hss_->startJogRot(true));
    box_.setMotors(false, false, true); // the jog turns the plate
    ASSERT_TRUE(hss_->start());
    const auto sent = box_.parameters();
    // The jog's end (velocity 0) comes before the run's velocities.
    float lastVelocity = -1.0F;
    float lastGapVelocity = -1.0F;
    for (const auto& [id, value] : sent) {
        if (id == 0x03C1)
            lastVelocity = value;
        if (id == 0x03BC)
            lastGapVelocity = value;
    }
    // The last sends are the run's, 0.5 and 300, after the jog's 2 and the jog's end 0.
    EXPECT_EQ(lastVelocity, 0.5F);
    EXPECT_EQ(lastGapVelocity, 300.0F);
    EXPECT_EQ(box_.count(0x03C1), 3); // jog, jog end, run
    // No jog is left: ending one now is refused while the plate turns.
    EXPECT_FALSE(hss_->startJogRot(false));
}

TEST_F(HssCardTest, StopAndJogsSendTheirTargets)
{
    // Stop and a gap jog's end both send this measured 812 as the target, so the gap holds where
    // it is.
    stage_.gap = 812.0F;
    ASSERT_TRUE(set(eStageValueTypeHssJogGap, 1500.0F));
    ASSERT_TRUE(set(eStageValueTypeHssJogGapVel, 50.0F));
    ASSERT_TRUE(set(eStageValueTypeHssJogRotVel, -3.0F));
    using Sent = std::vector<std::pair<std::uint16_t, float>>;
    struct Case
    {
        const char* what;
        std::function<bool(HssCard&)> operation;
        Sent sent;
    };
    // Cases run in order on one card; only what each case sends after the previous one is
    // compared.
    const Case cases[] = {
        {"stop", [](HssCard& c) { return c.stop(); },
         Sent{{0x03BC, 0.0F}, {0x03BB, 812.0F}, {0x03C1, 0.0F}}},
        {"gap jog", [](HssCard& c) { return c.startJogGap(true); },
         Sent{{0x03BC, 50.0F}, {0x03BB, 1500.0F}}},
        {"gap jog end", [](HssCard& c) { return c.startJogGap(false); },
         Sent{{0x03BC, 0.0F}, {0x03BB, 812.0F}}},
        {"rotation jog", [](HssCard& c) { return c.startJogRot(true); }, Sent{{0x03C1, -3.0F}}},
        {"rotation jog end", [](HssCard& c) { return c.startJogRot(false); }, Sent{{0x03C1, 0.0F}}},
        {"reference", [](HssCard& c) { return c.gotoReference(); },
         Sent{{0x03BC, 300.0F}, {0x03C1, 0.5F}, {0x03C3, 0.0F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = box_.parameters().size();
        ASSERT_TRUE(c.operation(*hss_));
        const Sent all = box_.parameters();
        // The slice starts at the count taken before the operation, leaving earlier sends out.
        EXPECT_EQ(Sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent);
    }

    // Without a shear stage there is no gap to hold: stop and a jog's end
    // send nothing.
    box_.stage = nullptr;
    // With no stage, stop and the gap jog's end answer false instead of sending.
    const std::size_t before = box_.sentCommands().size();
    EXPECT_FALSE(hss_->stop());
    EXPECT_FALSE(hss_->startJogGap(false));
    EXPECT_EQ(box_.sentCommands().size(), before);
}

TEST_F(HssCardTest, SingleSendsCarryTheirParameter)
{
    // Each call sends one block whose value is its argument as a float: true becomes 1.0 and 42
    // becomes 42.0.
    hss_->sendGapOverride(-12.5F);
    hss_->sendRate(3.0F);
    hss_->sendFrequency(1.5F);
    hss_->sendStrain(7.0F);
    hss_->sendDirection(true);
    hss_->sendMotorTorque(42);
    EXPECT_EQ(box_.parameters(), (std::vector<std::pair<std::uint16_t, float>>{{0x03C5, -12.5F},
                                                                               {0x03BE, 3.0F},
                                                                               {0x03BF, 1.5F},
                                                                               {0x03BD, 7.0F},
                                                                               {0x03C0, 1.0F},
                                                                               {0x03C2, 42.0F}}));
}

// --- sensor calibration ---------------------------------------------------------------------

TEST_F(HssCardTest, CalibrationTypesSendTheirStartAndOverride)
{
    using Sent = std::vector<std::pair<std::uint16_t, float>>;
    struct Case
    {
        std::uint32_t type;
        bool answer;
        Sent sent;
    };
    // Type 1 first sends 0x03C4 with 0. Types 0 to 3 then send 300 and a 0x03C5 target of their
    // own, while type 4 is refused and sends nothing.
    const Case cases[] = {
        {0, true, Sent{{0x03BC, 300.0F}, {0x03C5, -3250.0F}}},
        {1, true, Sent{{0x03C4, 0.0F}, {0x03BC, 300.0F}, {0x03C5, 2500.0F}}},
        {2, true, Sent{{0x03BC, 300.0F}, {0x03C5, 2750.0F}}},
        {3, true, Sent{{0x03BC, 300.0F}, {0x03C5, 2500.0F}}},
        {4, false, Sent{}},
    };
    stage_.gap = 0.0F; // no calibration reaches its mark
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // reset first destroys the previous card, with its running calibration, before the new one
        // is made.
        card_.reset();
        card_ = CardFactory::getInstance()->create(10513, kSlot, &box_);
        hss_ = dynamic_cast<HssCard*>(card_.get());
        // Only one card at a time answers the box's limit routing.
        box_.card = card_.get();
        const std::size_t before = box_.parameters().size();
        EXPECT_EQ(hss_->sensorCal(c.type), c.answer);
        const Sent all = box_.parameters();
        EXPECT_EQ(Sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent);
        // Gap 0 never reaches a mark, so no type is done.
        EXPECT_FALSE(flag(eStageValueTypeHssSensorCalDone));
    }
    // Type 3 runs no timer: there is nothing for a tick to end.
    EXPECT_FALSE(hss_->callbackCalibrateSensor());
}

TEST_F(HssCardTest, ACalibrationReachingItsMarkSucceeds)
{
    stage_.status = 1U << 6; // the zero limit
    ASSERT_TRUE(hss_->sensorCal(0));
    EXPECT_FALSE(hss_->sensorCal(0)); // one at a time
    ASSERT_TRUE(waitDone(10.0));
    EXPECT_TRUE(flag(eStageValueTypeHssSensorCalSuccess));
    // 0x03C6 goes out once as a calibration ends.
    EXPECT_EQ(box_.count(0x03C6), 1);

    // The next calibration keeps its own tick: a type 1 takes at least one
    // second, however fast the type 0 before it ticked.
    stage_.gap = 2460.0F;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(hss_->sensorCal(1));
    EXPECT_FALSE(flag(eStageValueTypeHssSensorCalDone));
    ASSERT_TRUE(waitDone(20.0));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_TRUE(flag(eStageValueTypeHssSensorCalSuccess));
    // Each ended calibration sent one 0x03C6, so two in all.
    EXPECT_EQ(box_.count(0x03C6), 2);
}

TEST_F(HssCardTest, ACalibrationThatNeverReachesItsMarkFailsAfterItsLastTick)
{
    stage_.gap = 2000.0F; // never above 2450
    ASSERT_TRUE(hss_->sensorCal(1));
    // The ticks are driven here rather than waited for (110 s); the timer's
    // own first tick (after 1 s) may share in the count.
    int ticks = 0;
    // Bounded at 200 so a calibration that never ends fails the test instead of hanging it; each
    // call stands for one tick.
    while (!hss_->callbackCalibrateSensor() && ticks < 200)
        ++ticks;
    EXPECT_LT(ticks, static_cast<int>(HssCard::kCalibrationTicks));
    EXPECT_TRUE(flag(eStageValueTypeHssSensorCalDone));
    // Ending on its last tick counts as done but not as success.
    EXPECT_FALSE(flag(eStageValueTypeHssSensorCalSuccess));
    EXPECT_EQ(box_.count(0x03C6), 1);
    EXPECT_FALSE(hss_->callbackCalibrateSensor()); // ended: no tick ends it again
}

TEST_F(HssCardTest, ClosingOrDestroyingDuringACalibrationJoinsItsTimer)
{
    // Gap 0: the calibration never ends by itself, so stopThreads finds it still running.
    stage_.gap = 0.0F;
    ASSERT_TRUE(hss_->sensorCal(0));
    std::atomic<bool> stopReading{false};
    // This thread reads the done flag while stopThreads runs, so the stop and the reads overlap.
    std::thread reader([&] {
        while (!stopReading.load()) {
            Variant out;
            card_->getValue(eStageValueTypeHssSensorCalDone, Variant(), out);
        }
    });
    card_->stopThreads();
    EXPECT_FALSE(hss_->sensorCal(0)); // still running, and no timer any more
    stopReading = true;
    reader.join();
    // A second stopThreads, with the timer already gone, must return normally.
    card_->stopThreads(); // idempotent

    // A card destroyed with its calibration running.
    CardPtr other = CardFactory::getInstance()->create(10533, 2, &box_);
    auto* second = dynamic_cast<HssCard*>(other.get());
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->sensorCal(0));
    // Destroying the card must end its calibration's timer; the test passes only if this reset
    // returns.
    other.reset();
}

} // namespace
} // namespace QuorixSDK
