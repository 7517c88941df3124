// The vacuum card: its set point (kept within its range, sent at once
// outside it or when the stage's valve runs in auto mode, refused when not
// finite), start and stop, the card setting, the three-word records, flags
// and gauge tests with their index rules, its limits, a card without a
// slot, the third block taken only for the card's own slot, and writes
// racing start() and replies.
#include "cards/VacuumCard.h"
#include "cards/CardFactory.h"
#include "cards/CardTestSupport.h"
#include "comms/Command.h"
#include "controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

using cardtest::blockWith;
using cardtest::readParameters;
using cardtest::RoutingController;
using cardtest::slotReply;
using test::SentCommand;

// Builds vacuum cards through the card factory against a RoutingController, which records every
// command sent; some tests add a test stage whose valve status puts the card in auto mode. Values
// go in through setValue, start and stop, and parseReply with blocks made by slotReply and
// blockWith. They come out through getValue, the limit queries and the recorded commands, whose
// parameter blocks readParameters decodes. The helpers vacuum and setPoint reach the card's own
// type and read its kept set point, which every new card holds at 10. Card code 10504 is the
// default, and several tests use 10519.
constexpr std::uint16_t kSlot = 2;
// A card made with this slot refuses the card setting and every set-point write (see
// ACardWithoutASlotOwnsNeitherSetting).
constexpr std::uint16_t kNoSlot = 0xFFFF;

// By default this gives a 10504 card in slot 2. The controller may be null, as it is for tests
// that only read values or feed replies.
CardPtr makeCard(IController* controller, std::uint16_t code = 10504, std::uint16_t slot = kSlot)
{
    return CardFactory::getInstance()->create(code, slot, controller);
}

VacuumCard& vacuum(CardPtr& card)
{
    // A card of another type shows up as an EXPECT_NE failure in the calling test.
    auto* v = dynamic_cast<VacuumCard*>(card.get());
    EXPECT_NE(v, nullptr);
    return *v;
}

float setPoint(ICard& card)
{
    Variant out;
    // getValue must succeed for the set point, and the float comes back in vFloat32.
    EXPECT_TRUE(card.getValue(eStageValueTypeVacuumSetPoint, Variant(), out));
    return out.vFloat32;
}

// --- the set point --------------------------------------------------------------------

struct SetPointCase // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    const char* name;
    float written;
    int stageGroup; // -1: no stage
    // valveAnswers decides whether the stage answers the valve status at all, and valveStatus is
    // the value it answers.
    bool valveAnswers;
    std::uint32_t valveStatus;
    // accepted is setValue's result. kept says whether the card's set point becomes the written
    // value; otherwise it stays at 10. sent says whether exactly one parameter command goes out.
    bool accepted;
    bool kept;
    bool sent;
};

constexpr float kInf = std::numeric_limits<float>::infinity();

// The kept range is 0.0005 to 2000 inclusive. A value outside it is accepted and sent at once but
// not kept. A value inside it is sent only for a vacuum or temperature-controlled vacuum stage
// whose valve status has the 8 bit set: 0xF7 sets every low bit except that one and sends nothing,
// while 0xF includes it and sends. NaN and both infinities are refused and never sent, even in
// auto mode.
const SetPointCase kSetPointCases[] = {
    {"above the kept range", 2500.0F, -1, false, 0, true, false, true},
    {"just above the kept range", 2000.5F, -1, false, 0, true, false, true},
    {"below the kept range", 0.0004F, -1, false, 0, true, false, true},
    {"negative", -1.0F, -1, false, 0, true, false, true},
    {"zero", 0.0F, -1, false, 0, true, false, true},
    {"lowest kept", 0.0005F, -1, false, 0, true, true, false},
    {"highest kept", 2000.0F, -1, false, 0, true, true, false},
    {"vacuum stage, valve manual", 50.0F, eStageGroupVacuum, true, 0, true, true, false},
    {"vacuum stage, valve auto", 50.0F, eStageGroupVacuum, true, 8, true, true, true},
    {"vacuum stage, other valve bits", 50.0F, eStageGroupVacuum, true, 0xF7, true, true, false},
    {"temperature vacuum stage, auto", 50.0F, eStageGroupTemperatureControlledVacuum, true, 0xF,
     true, true, true},
    {"other stage, auto bit set", 50.0F, eStageGroupStandard, true, 8, true, true, false},
    {"vacuum stage without a valve status", 50.0F, eStageGroupVacuum, false, 0, true, true, false},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), eStageGroupVacuum, true, 8, false, false,
     false},
    {"infinity", kInf, -1, false, 0, false, false, false},
    {"minus infinity", -kInf, eStageGroupVacuum, true, 8, false, false, false},
};

TEST(VacuumSetPoint, KeptInItsRangeAndSentOutsideItOrInAutoMode)
{
    // Each case gets a fresh controller and card, so the list of sent commands starts empty.
    for (const SetPointCase& c : kSetPointCases) {
        SCOPED_TRACE(c.name);
        RoutingController controller;
        std::unique_ptr<test::FakeStage> stage;
        // With a negative group there is no stage, so the range alone decides whether anything is
        // sent.
        if (c.stageGroup >= 0) {
            stage = std::make_unique<test::FakeStage>(static_cast<StageGroup>(c.stageGroup));
            if (c.valveAnswers)
                stage->behaviour.own(eStageValueTypeVacuumValveStatus, c.valveStatus);
            controller.setStage(stage.get());
        }
        CardPtr card = makeCard(&controller);
        // Every new card starts with a set point of 10.
        EXPECT_EQ(setPoint(*card), 10.0F);

        EXPECT_EQ(card->setValue(eStageValueTypeVacuumSetPoint, Variant(c.written)), c.accepted);
        // A refused or unkept value leaves the initial 10 in place.
        EXPECT_EQ(setPoint(*card), c.kept ? c.written : 10.0F);
        const std::vector<SentCommand> sent = controller.sentCommands();
        if (!c.sent) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // A sent write is one command holding one parameter, id 0x0392, with the written value
        // itself. For an out-of-range write that is the value the card did not keep.
        ASSERT_EQ(sent.size(), 1U);
        const cardtest::ParameterBlock block = readParameters(sent[0]);
        EXPECT_TRUE(block.wellFormed);
        EXPECT_EQ(block.ids, std::vector<std::uint16_t>{0x0392});
        EXPECT_EQ(block.values[0], c.written);
    }
}

TEST(VacuumSetPoint, StartAndStopSendTheKeptSetPoint)
{
    RoutingController controller;
    CardPtr card = makeCard(&controller);
    struct Step
    {
        float written; // NaN: no write this step
        bool start;
        // sentSetPoint is the set point that the start or stop command of this step must carry.
        float sentSetPoint;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    // Trace: start sends 10. Writing 50 keeps it and sends nothing, since there is no stage. The
    // next start sends 50. Writing 2500 sends 2500 at once without keeping it, so the start after
    // it still sends 50. The final stop sends 50 again.
    const Step steps[] = {
        {none, true, 10.0F},                           // the initial set point
        {50.0F, false, 50.0F},                         // kept (nothing sent without auto mode)
        {none, true, 50.0F},   {2500.0F, true, 50.0F}, // sent at once, not kept
        {none, false, 50.0F},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.written << (step.start ? " start" : " stop"));
        if (!std::isnan(step.written)) {
            EXPECT_TRUE(card->setValue(eStageValueTypeVacuumSetPoint, Variant(step.written)));
        }
        // The count is taken after the write, so an out-of-range write's own command is not
        // counted and start or stop must add exactly one.
        const std::size_t before = controller.sentCommands().size();
        if (step.start)
            vacuum(card).start();
        else
            vacuum(card).stop();
        const std::vector<SentCommand> sent = controller.sentCommands();
        ASSERT_EQ(sent.size(), before + 1);
        const cardtest::ParameterBlock block = readParameters(sent.back());
        EXPECT_TRUE(block.wellFormed);
        // Both start and stop carry the kept set point under 0x0392, plus 1 for start or 0 for
        // stop under 0x0395.
        EXPECT_EQ(block.ids, (std::vector<std::uint16_t>{0x0392, 0x0395}));
        EXPECT_EQ(block.values, (std::vector<float>{step.sentSetPoint, step.start ? 1.0F : 0.0F}));
    }
    // Without a controller there is nothing to send to.
    CardPtr alone = makeCard(nullptr);
    vacuum(alone).start();
    vacuum(alone).stop();
}

TEST(VacuumSetPoint, LimitsAndResolutionAreNarrowerThanTheKeptRange)
{
    CardPtr card = makeCard(nullptr);
    Variant out;
    // The reported limits are 0.001 to 100, with resolution 3 at index 0 and 0.001 at index 2.
    // Both limits are narrower than the 0.0005 to 2000 range that setValue keeps.
    EXPECT_TRUE(card->getMaxValue(eStageValueTypeVacuumSetPoint, out));
    EXPECT_EQ(out.vFloat32, 100.0F);
    EXPECT_TRUE(card->getMinValue(eStageValueTypeVacuumSetPoint, out));
    EXPECT_EQ(out.vFloat32, 0.001F);
    EXPECT_TRUE(card->getResolution(eStageValueTypeVacuumSetPoint, out, 0));
    EXPECT_EQ(out.vFloat32, 3.0F);
    EXPECT_TRUE(card->getResolution(eStageValueTypeVacuumSetPoint, out, 2));
    EXPECT_EQ(out.vFloat32, 0.001F);
    // Only the set point has limits or a resolution. Each of these other values answers false to
    // all three queries.
    for (StageValueType other : {eStageValueTypeVacuumCardSetting, eStageValueTypeVacuumCardData1,
                                 eStageValueTypeVacuumGauge20101, eStageValueTypeVacuum}) {
        EXPECT_FALSE(card->getMaxValue(other, out)) << other;
        EXPECT_FALSE(card->getMinValue(other, out)) << other;
        EXPECT_FALSE(card->getResolution(other, out, 0)) << other;
    }
    // Kept although above the reported maximum.
    EXPECT_TRUE(card->setValue(eStageValueTypeVacuumSetPoint, Variant(150.0F)));
    EXPECT_EQ(setPoint(*card), 150.0F);
}

// --- the card setting and a card without a slot ----------------------------------------------

TEST(VacuumCardSetting, IsKeptWholeAndSentAsItsLow16Bits)
{
    RoutingController controller;
    CardPtr card = makeCard(&controller);
    // All 32 bits of 0x00070005 are kept. The single command carries only the low half, 0x0005, in
    // param1, has no data and expects a reply.
    EXPECT_TRUE(card->setValue(eStageValueTypeVacuumCardSetting, Variant(0x00070005U)));
    Variant out;
    EXPECT_TRUE(card->getValue(eStageValueTypeVacuumCardSetting, Variant(), out));
    EXPECT_EQ(out.vUint32, 0x00070005U);
    const std::vector<SentCommand> sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].command, eCMDC55_SETVACUUMVALUE);
    EXPECT_EQ(sent[0].param1, 0x0005);
    EXPECT_EQ(sent[0].length, 0);
    EXPECT_TRUE(sent[0].expectReply);
    // The information block's word, as the next reply brings it.
    const Command info =
        slotReply(eCMDC5X_GETVACSLOTINFO1, kSlot, blockWith(112, {{64, 0x12345678U}}));
    card->parseReply(&info);
    EXPECT_TRUE(card->getValue(eStageValueTypeVacuumCardSetting, Variant(), out));
    EXPECT_EQ(out.vUint32, 0x12345678U);
}

TEST(VacuumCardSetting, ACardWithoutASlotOwnsNeitherSetting)
{
    RoutingController controller;
    // In slot 0xFFFF the setting can be neither read nor written. Set-point writes fail whether in
    // range or not, the set point stays 10, and nothing is sent.
    CardPtr card = makeCard(&controller, 10504, kNoSlot);
    Variant out;
    EXPECT_FALSE(card->getValue(eStageValueTypeVacuumCardSetting, Variant(), out));
    EXPECT_FALSE(card->setValue(eStageValueTypeVacuumCardSetting, Variant(3U)));
    EXPECT_FALSE(card->setValue(eStageValueTypeVacuumSetPoint, Variant(50.0F)));
    EXPECT_FALSE(card->setValue(eStageValueTypeVacuumSetPoint, Variant(2500.0F)));
    EXPECT_EQ(setPoint(*card), 10.0F);
    EXPECT_TRUE(controller.sentCommands().empty());
}

// --- records, flags, gauges ---------------------------------------------------------------------

TEST(VacuumReadings, RecordsCopyThreeWordsIntoTheCallersBuffer)
{
    struct Case
    {
        StageValueType value;
        std::uint16_t reply;
    };
    const Case cases[] = {
        {eStageValueTypeVacuumCardData1, eCMDC5X_GETVACSLOTINFO2},
        {eStageValueTypeVacuumCardData2, eCMDC5X_GETVACSLOTINFO3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Replies are fed directly, so a 10519 card with no controller is enough here.
        CardPtr card = makeCard(nullptr, 10519);
        std::array<std::uint32_t, 4> buffer{};
        // The buffer is one word longer than a record and filled with 0xCC bytes, so an overrun
        // into the fourth word would show.
        buffer.fill(0xCCCCCCCCU);
        Variant in;
        in.vPtr = buffer.data();
        Variant out;
        // out is preset to all ones so the test can see that getValue clears vUint64 to 0 when it
        // answers.
        out.vUint64 = ~0ULL;
        EXPECT_TRUE(card->getValue(c.value, in, out));
        EXPECT_EQ(out.vUint64, 0U);
        // Before any reply arrives, the three copied words are all zero.
        EXPECT_EQ(buffer, (std::array<std::uint32_t, 4>{0, 0, 0, 0xCCCCCCCCU}));

        // The 80-byte block sets words at bytes 60 to 76. Only bytes 64, 68 and 72 reach the
        // buffer; the 9 at 60 and the 1 at 76 lie outside the record.
        const Command r = slotReply(
            c.reply, kSlot, blockWith(80, {{60, 9}, {64, 0x11}, {68, 0x22}, {72, 0x33}, {76, 1}}));
        card->parseReply(&r);
        out.vUint64 = ~0ULL;
        EXPECT_TRUE(card->getValue(c.value, in, out));
        EXPECT_EQ(out.vUint64, 0U);
        EXPECT_EQ(buffer, (std::array<std::uint32_t, 4>{0x11, 0x22, 0x33, 0xCCCCCCCCU}));

        // No buffer: still answered, with a zero result.
        out.vUint64 = ~0ULL;
        EXPECT_TRUE(card->getValue(c.value, Variant(), out));
        EXPECT_EQ(out.vUint64, 0U);
    }
}

TEST(VacuumReadings, FlagsAndGaugeTestsFollowTheirIndexRules)
{
    struct Case
    {
        std::uint32_t gaugeCode; // data word 0
        std::uint32_t dataFlag;  // data word 76
        std::uint32_t thirdFlag; // third-block word 76
        StageValueType value;
        std::uint32_t index;
        bool answer;
    };
    // Flag1 follows data word 76 (7 reads true) and Flag2 follows third-block word 76 (0x100 reads
    // true). At index 0 a gauge test only matches data word 0 against its code. Index 1 also needs
    // the data flag. Index 2 needs the third flag but not the data flag. Index 3 and 0xFFFFFFFF
    // answer false even with both flags set.
    const Case cases[] = {
        {0, 0, 0, eStageValueTypeVacuumCardFlag1, 0, false},
        {0, 7, 0, eStageValueTypeVacuumCardFlag1, 0, true},
        {0, 0, 0, eStageValueTypeVacuumCardFlag2, 0, false},
        {0, 0, 0x100, eStageValueTypeVacuumCardFlag2, 0, true},
        {20101, 0, 0, eStageValueTypeVacuumGauge20101, 0, true},
        {20101, 0, 0, eStageValueTypeVacuumGauge20106, 0, false},
        {20106, 0, 0, eStageValueTypeVacuumGauge20106, 0, true},
        {20101, 0, 1, eStageValueTypeVacuumGauge20101, 1, false}, // needs the data flag
        {20101, 1, 0, eStageValueTypeVacuumGauge20101, 1, true},
        {20106, 1, 0, eStageValueTypeVacuumGauge20101, 1, false},
        {20101, 1, 0, eStageValueTypeVacuumGauge20101, 2, false}, // needs the third flag
        {20106, 0, 1, eStageValueTypeVacuumGauge20106, 2, true},  // the data block's code
        {20101, 1, 1, eStageValueTypeVacuumGauge20101, 3, false},
        {20101, 1, 1, eStageValueTypeVacuumGauge20101, 0xFFFFFFFFU, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.value << " index " << c.index << " gauge " << c.gaugeCode << " flags "
                     << c.dataFlag << "/" << c.thirdFlag);
        CardPtr card = makeCard(nullptr, 10519);
        const Command data = slotReply(eCMDC5X_GETVACSLOTINFO2, kSlot,
                                       blockWith(80, {{0, c.gaugeCode}, {76, c.dataFlag}}));
        const Command third = slotReply(eCMDC5X_GETVACSLOTINFO3, kSlot,
                                        blockWith(80, {{0, 20106}, {76, c.thirdFlag}}));
        card->parseReply(&data);
        card->parseReply(&third);
        Variant out;
        out.vUint32 = 0xFFFFFFFFU;
        // Every case is answered, and the result is read from vBoolean.
        EXPECT_TRUE(card->getValue(c.value, Variant(c.index), out));
        EXPECT_EQ(out.vBoolean, c.answer);
    }
}

TEST(VacuumReplies, AThirdBlockIsTakenOnlyByTheCardOfItsSlot)
{
    // Every card sees a broadcast 0x04E9; the one in the reply's slot takes it.
    CardPtr inSlot0 = makeCard(nullptr, 10504, 0);
    // The cards have different codes and slots. Both get the same slot-2 reply, and only the
    // slot-2 card's Flag2 turns true.
    CardPtr inSlot2 = makeCard(nullptr, 10519, 2);
    const Command third = slotReply(eCMDC5X_GETVACSLOTINFO3, 2, blockWith(80, {{76, 1}}));
    for (ICard* card : {inSlot0.get(), inSlot2.get()})
        card->parseReply(&third);
    Variant out;
    EXPECT_TRUE(inSlot0->getValue(eStageValueTypeVacuumCardFlag2, Variant(), out));
    EXPECT_FALSE(out.vBoolean);
    EXPECT_TRUE(inSlot2->getValue(eStageValueTypeVacuumCardFlag2, Variant(), out));
    EXPECT_TRUE(out.vBoolean);
    // A 10504 card, never asked for it, takes its own slot's third block.
    const Command own = slotReply(eCMDC5X_GETVACSLOTINFO3, 0, blockWith(80, {{76, 1}}));
    inSlot0->parseReply(&own);
    EXPECT_TRUE(inSlot0->getValue(eStageValueTypeVacuumCardFlag2, Variant(), out));
    EXPECT_TRUE(out.vBoolean);
}

// --- racing writers --------------------------------------------------------------------------

TEST(VacuumConcurrency, TheLastSetPointSentIsTheOneKept)
{
    // In auto mode every kept set point is sent; start() sends the kept one.
    // Whatever the interleaving, the last 0x0392 to leave is the kept value.
    RoutingController controller;
    test::FakeStage stage(eStageGroupVacuum);
    // Valve status 8 on a vacuum stage is auto mode, so every in-range write is sent.
    stage.behaviour.own(eStageValueTypeVacuumValveStatus, 8);
    controller.setStage(&stage);
    CardPtr card = makeCard(&controller, 10519);
    constexpr int kRounds = 2000;
    // The two writers use overlapping ranges, starting at 1 and at 1000.5 and going up by 1 each
    // round.
    auto writer = [&](float base) {
        for (int i = 0; i < kRounds; ++i)
            card->setValue(eStageValueTypeVacuumSetPoint, Variant(base + static_cast<float>(i)));
    };
    std::thread first(writer, 1.0F);
    std::thread second(writer, 1000.5F);
    std::thread starter([&] {
        for (int i = 0; i < kRounds; ++i)
            vacuum(card).start();
    });
    // Replies change data word 76 on every round while the writes and starts are running.
    std::thread receive([&] {
        for (int i = 0; i < kRounds; ++i) {
            const Command r = slotReply(eCMDC5X_GETVACSLOTINFO2, kSlot,
                                        blockWith(80, {{76, static_cast<std::uint32_t>(i)}}));
            card->parseReply(&r);
        }
    });
    for (std::thread* t : {&first, &second, &starter, &receive})
        t->join();
    const std::vector<SentCommand> sent = controller.sentCommands();
    // The expected count is three per round: one for each writer's setValue and one for each
    // start. Parsing replies sends nothing.
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(3 * kRounds));
    // The first parameter of the final command is the set point, and it must equal the kept one.
    EXPECT_EQ(readParameters(sent.back()).values[0], setPoint(*card));
}

// --- through a controller ----------------------------------------------------------------

TEST(VacuumRouting, AVacuumStagesAutoValveSendsTheSetPointAtOnce)
{
    using namespace std::chrono_literals;
    // The simulator is given a vacuum stage with valve status 8 and a 10504 card in the first card
    // slot.
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    config.stageGroup = eStageGroupVacuum;
    config.readings.valveStatus = 8;
    config.cardSlots = {10504, 0, 0, 0};
    test::SimTransportController controller(config, ComponentFactories::standard());
    const CommsInfo info = test::usbInfo(2);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_NE(dynamic_cast<VacuumCard*>(controller.getCard(1)), nullptr);
    // A status request followed by waitIdle makes the controller see valve status 8 before the
    // write, so the card acts in auto mode.
    controller.sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    ASSERT_TRUE(controller.waitIdle(5000ms));
    ASSERT_EQ(controller.getValue(eStageValueTypeVacuumValveStatus, Variant()).vUint32, 8U);

    EXPECT_TRUE(controller.setValue(eStageValueTypeVacuumSetPoint, Variant(50.0F)));
    ASSERT_TRUE(controller.waitIdle(5000ms));
    EXPECT_EQ(controller.getValue(eStageValueTypeVacuumSetPoint, Variant()).vFloat32, 50.0F);
    // The parameter command is the last request the simulator received, so the write was sent at
    // once.
    EXPECT_EQ(controller.requests().back(), eCMDC55_SETPARAMETERS);
    controller.stop();
}

} // namespace
} // namespace QuorixSDK
