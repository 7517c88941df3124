// The option cards: the code table (class, creation line, requests, blocks),
// the simple cards' values before and after their replies, the slot check
// on replies, the cut of long replies, and the video card's writes alone and
// through a controller's routing.
#include "cards/CardBase.h"
#include "cards/CardFactory.h"
#include "cards/DscCard.h"
#include "cards/DtcCard.h"
#include "cards/HssCard.h"
#include "cards/MotorCard.h"
#include "cards/RS232Card.h"
#include "cards/TstCard.h"
#include "cards/TtcCard.h"
#include "cards/VacuumCard.h"
#include "cards/VtoCard.h"
#include "comms/Command.h"
#include "controller/ControllerTestSupport.h"
#include "controller/FakeController.h"
#include "stages/StageTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

namespace QuorixSDK {
namespace {

using test::FakeController;
using test::SentCommand;

// Registered at namespace scope, so gtest sets this environment up before any test in the file
// runs.
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new stagetest::LogEnvironment);

// The second argument of make carries the slot, so the card in that slot is the only one that
// takes the payload.
Command slotReply(std::uint16_t code, std::uint16_t slot, const std::vector<std::uint8_t>& payload)
{
    Command c = Command::make(code, slot);
    c.setPayload(payload);
    return c;
}

/// `size` bytes, all zero but the u32 `word` at `offset`.
std::vector<std::uint8_t> wordAt(std::size_t size, std::size_t offset, std::uint32_t word)
{
    // Bytes go in little-endian order, and any past size are dropped: wordAt(6, 4, 0x11223344)
    // gives 00 00 00 00 44 33.
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < 4 && offset + i < size; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    return bytes;
}

template <class Card> bool is(ICard& card)
{
    // True when the card's dynamic type is Card or a class derived from it.
    return dynamic_cast<Card*>(&card) != nullptr;
}

struct ClassCheck
{
    const char* name;
    bool (*is)(ICard&);
};

// Name-to-check table for isClass; a name missing here falls through to the exact CardBase test.
constexpr ClassCheck kClasses[] = {
    {"DscCard", &is<DscCard>},       {"DtcCard", &is<DtcCard>}, {"MotorCard", &is<MotorCard>},
    {"RS232Card", &is<RS232Card>},   {"TstCard", &is<TstCard>}, {"TtcCard", &is<TtcCard>},
    {"VacuumCard", &is<VacuumCard>}, {"VtoCard", &is<VtoCard>}, {"HssCard", &is<HssCard>},
};

bool isClass(ICard& card, const std::string& name)
{
    // A name found here settles the answer by its own check alone, without trying CardBase.
    for (const ClassCheck& check : kClasses)
        if (name == check.name)
            return check.is(card);
    // A family without a class of its own reports through the common card.
    return typeid(card) == typeid(CardBase);
}

std::vector<std::string> loggedLines()
{
    std::vector<std::string> texts;
    for (const std::string& line : stagetest::LogLines::instance().lines()) {
        // Everything up to and including "] Info: " is cut; lines of any other severity are kept
        // whole, so an unexpected warning still shows up in a comparison.
        const std::size_t at = line.find("] Info: ");
        texts.push_back(at == std::string::npos ? line : line.substr(at + 8));
    }
    return texts;
}

// --- the code table ------------------------------------------------------------------

struct CodeCase // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    std::uint16_t code;
    const char* className; // null: no card
    // The only log line creation may write, compared after the cut made in loggedLines.
    const char* line;
    // The requests init must send, in this order, each one addressed to the card's slot.
    std::vector<std::uint16_t> requests;
    std::uint32_t recordBytes; // all blocks together
};

// Shared log texts for the families that have several codes in the table.
const char* const kMotor = "Extension Card Creation: Motor Card (MDS Card)";
const char* const kVacuum = "Extension Card Creation: Vacuum Card (VAC Card)";
const char* const kTensile = "Extension Card Creation: Tensile Test Card (TST Card)";
const char* const kShear = "Extension Card Creation: Halvor Shearing System Card (HSS Card)";

// One row per code; a null className means create must answer null and log nothing. Only 10519
// asks for a third block, 0x04E9, yet every vacuum code's record is 112 + 80 + 80 = 272 bytes.
const CodeCase kCodeCases[] = {
    {10500, "MotorCard", kMotor, {0x04C6, 0x04C7}, 112 + 148},
    {10502, "MotorCard", kMotor, {0x04C6, 0x04C7}, 112 + 148},
    {10509, "MotorCard", kMotor, {0x04C6, 0x04C7}, 112 + 148},
    {10511, "MotorCard", kMotor, {0x04C6, 0x04C7}, 112 + 148},
    {10522, "MotorCard", kMotor, {0x04C6, 0x04C7}, 112 + 148},
    {10535, "MotorCard", kMotor, {0x04C6, 0x04C7}, 112 + 148},
    {10541, "MotorCard", kMotor, {0x04C6, 0x04C7}, 112 + 148},
    {10503, "TstCard", kTensile, {0x04CC, 0x04CD}, 112 + 144},
    {10530, "TstCard", kTensile, {0x04CC, 0x04CD}, 112 + 144},
    {10504, "VacuumCard", kVacuum, {0x04CA, 0x04CB}, 112 + 80 + 80},
    {10517, "VacuumCard", kVacuum, {0x04CA, 0x04CB}, 112 + 80 + 80},
    {10519, "VacuumCard", kVacuum, {0x04CA, 0x04CB, 0x04E9}, 112 + 80 + 80},
    {10520, "VacuumCard", kVacuum, {0x04CA, 0x04CB}, 112 + 80 + 80},
    {10505,
     "DtcCard",
     "Extension Card Creation: Duel Thermal Couple Card (DTC Card)",
     {0x04CE, 0x04CF},
     112 + 152},
    {10532,
     "DtcCard",
     "Extension Card Creation: Duel Thermal Couple Card (DTC Card)",
     {0x04CE, 0x04CF},
     112 + 152},
    {10506,
     "VtoCard",
     "Extension Card Creation: OSD Video Card (VTO Card)",
     {0x04D0, 0x04D1},
     112 + 104},
    {10507,
     "DscCard",
     "Extension Card Creation: Differential Scanning Calorimetry Card (DSC Card)",
     {0x04C8, 0x04C9},
     112 + 68},
    {10531,
     "DscCard",
     "Extension Card Creation: Differential Scanning Calorimetry Card (DSC Card)",
     {0x04C8, 0x04C9},
     112 + 68},
    {10512,
     "RS232Card",
     "Extension Card Creation: RS232 Card (RS232 Card)",
     {0x04D2, 0x04D3},
     112 + 68},
    {10534,
     "RS232Card",
     "Extension Card Creation: RS232 Card (RS232 Card)",
     {0x04D2, 0x04D3},
     112 + 68},
    {10513, "HssCard", kShear, {0x04D4, 0x04D5}, 172 + 160},
    {10533, "HssCard", kShear, {0x04D4, 0x04D5}, 172 + 160},
    {10521,
     "TtcCard",
     "Extension Card Creation: Triple Thermocouple Card (TTC Card)",
     {0x04EF},
     156},
    {0, nullptr, nullptr, {}, 0},
    {10508, nullptr, nullptr, {}, 0},
    {10514, nullptr, nullptr, {}, 0},
    {10518, nullptr, nullptr, {}, 0},
    {10529, nullptr, nullptr, {}, 0},
    {10542, nullptr, nullptr, {}, 0},
};

TEST(CardTable, EachCodeMakesItsClassWithItsLineRequestsAndBlocks)
{
    CardFactory* factory = CardFactory::getInstance();
    ASSERT_NE(factory, nullptr);
    // The sink is set once before the loop; each case clears the lines, so only that case's
    // creation line is compared.
    Log::setEventSink(&stagetest::LogLines::sink);
    for (const CodeCase& c : kCodeCases) {
        SCOPED_TRACE(c.code);
        // Each case gets its own controller, so sentCommands holds only this card's requests.
        FakeController controller;
        stagetest::LogLines::instance().clear();
        // Slot 2 must come back as param1 of every request init sends.
        CardPtr card = factory->create(c.code, 2, &controller);
        if (c.className == nullptr) {
            EXPECT_EQ(card, nullptr);
            EXPECT_TRUE(loggedLines().empty());
            continue;
        }
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->type(), c.code);
        EXPECT_TRUE(isClass(*card, c.className)) << c.className;
        // The table's row for this code must name the class the card actually is.
        EXPECT_EQ(findCardRow(c.code)->className, std::string(c.className));
        EXPECT_EQ(loggedLines(), std::vector<std::string>{c.line});
        EXPECT_EQ(card->getVersion(), 1U);

        card->init();
        const std::vector<SentCommand> sent = controller.sentCommands();
        ASSERT_EQ(sent.size(), c.requests.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].command, c.requests[i]) << i;
            EXPECT_EQ(sent[i].param1, 2) << i;
            EXPECT_EQ(sent[i].param2, 0) << i;
            EXPECT_EQ(sent[i].length, 0) << i;
            EXPECT_TRUE(sent[i].expectReply) << i;
        }
        std::array<std::uint8_t, 600> record{};
        // 600 bytes is more than any record here (the largest is 172 + 160 = 332), so the answer
        // is the whole record.
        EXPECT_EQ(card->getInfo(record.data(), record.size()), c.recordBytes);
        // A smaller buffer caps the copy, and the answer is the buffer's size rather than the
        // record's.
        EXPECT_EQ(card->getInfo(record.data(), 10), 10U);
        // A null buffer copies nothing and answers 0, whatever size is passed.
        EXPECT_EQ(card->getInfo(nullptr, 100), 0U);
    }
}

TEST(CardTable, ACardWithoutAControllerSendsNothing)
{
    CardPtr card = CardFactory::getInstance()->create(10506, 0, nullptr);
    ASSERT_NE(card, nullptr);
    // With no controller, init has nowhere to send to and must still return normally.
    card->init(); // nothing to send to: no crash, nothing else to see
    // A write command has nothing to go through, so setValue answers false.
    EXPECT_FALSE(card->setValue(eStageValueTypeVtoCommand30F, Variant()));
}

// --- the simple cards' values ------------------------------------------------------------

struct ValueCase // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    std::uint16_t code;
    StageValueType value;
    std::uint16_t reply;  // the reply that carries the word
    std::size_t size;     // its payload size
    std::size_t offset;   // where the word sits
    std::uint32_t word;   // what is sent there
    std::uint32_t answer; // vUint32 after the reply (flags: 0 or 1)
    // False for a value another card type owns: getValue then answers false both before and after
    // the reply.
    bool owns = true;
};

// Each row sends one reply with word at offset and expects answer. The DSC flag needs exactly 1,
// while the other flags read 1 for 7, 0x100, 5 and 0x80000000 alike. Flag 2 of 10532 stays 0
// because its word sits at flag 1's offset, 144.
const ValueCase kValueCases[] = {
    {10507, eStageValueTypeDscCardFlag, 0x04C9, 68, 64, 1, 1},
    {10531, eStageValueTypeDscCardFlag, 0x04C9, 68, 64, 2, 0}, // exactly 1 only
    {10505, eStageValueTypeDtcFlag1, 0x04CF, 152, 144, 7, 1},
    {10505, eStageValueTypeDtcFlag2, 0x04CF, 152, 148, 0x100, 1},
    {10532, eStageValueTypeDtcFlag2, 0x04CF, 152, 144, 7, 0}, // the other flag's word
    {10512, eStageValueTypeRs232CardFlag, 0x04D3, 68, 64, 5, 1},
    {10521, eStageValueTypeTtcFlag1, 0x04EF, 156, 140, 1, 1},
    {10521, eStageValueTypeTtcFlag2, 0x04EF, 156, 144, 1, 1},
    {10521, eStageValueTypeTtcFlag3, 0x04EF, 156, 148, 1, 1},
    {10521, eStageValueTypeTtcFlag4, 0x04EF, 156, 152, 0x80000000U, 1},
    {10506, eStageValueTypeVtoCardFlag, 0x04D1, 104, 0, 3, 1},
    {10506, eStageValueTypeVtoSetting, 0x04D0, 112, 64, 0x12345678U, 0x12345678U},
    {10506, eStageValueTypeDtcFlag1, 0x04CF, 152, 144, 7, 0, false}, // another card's value
};

TEST(SimpleCards, AnswerTheirValuesFromTheirBlocks)
{
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(::testing::Message() << c.code << " value " << c.value);
        // Slot 1 and no controller: the reply below uses the same slot so it lands.
        CardPtr card = CardFactory::getInstance()->create(c.code, 1, nullptr);
        ASSERT_NE(card, nullptr);
        Variant out;
        EXPECT_EQ(card->getValue(c.value, Variant(), out), c.owns);
        // out stays zero even when the card does not own the value.
        EXPECT_EQ(out.vUint32, 0U); // zero blocks until the reply

        const Command r = slotReply(c.reply, 1, wordAt(c.size, c.offset, c.word));
        card->parseReply(&r);
        out = Variant();
        // The ownership answer is the same after the reply as before it.
        EXPECT_EQ(card->getValue(c.value, Variant(), out), c.owns);
        EXPECT_EQ(out.vUint32, c.answer);
        // Simple cards have no limits and no resolutions.
        EXPECT_FALSE(card->getMaxValue(c.value, out));
        EXPECT_FALSE(card->getMinValue(c.value, out));
        EXPECT_FALSE(card->getResolution(c.value, out, 0));
        // Heater 1 temperature belongs to none of these cards, so each one refuses it.
        EXPECT_FALSE(card->getValue(eStageValueTypeHeater1Temp, Variant(), out));
    }
}

// --- replies: slots and sizes ------------------------------------------------------------------

TEST(CardReplies, OnlyTheCardsOwnSlotAndCodesFillItsBlocks)
{
    // Code 10519 is a vacuum card whose 272-byte record holds the information block at 0, the
    // second block at 112 and the third at 192.
    CardPtr card = CardFactory::getInstance()->create(10519, 2, nullptr);
    ASSERT_NE(card, nullptr);
    const auto record = [&] {
        std::array<std::uint8_t, 272> bytes{};
        card->getInfo(bytes.data(), bytes.size());
        return bytes;
    };
    struct Case
    {
        std::uint16_t code;
        std::uint16_t slot;
        std::size_t payload;   // bytes of 0xAB sent
        std::size_t start;     // where they should land; npos: nowhere
        std::size_t landBytes; // how many
    };
    // The largest size_t marks a reply that must change nothing.
    constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
    // Cases run in order on one card and expected accumulates. After the 300-byte reply, bytes 0
    // to 111 are 0xAB; the 10-byte reply adds 112 to 121; the last reply adds 192 to 271, leaving
    // 122 to 191 at zero.
    const Case cases[] = {
        {0x04CA, 1, 112, kNowhere, 0}, // another slot's information block
        {0x04E9, 3, 80, kNowhere, 0},  // another slot's third block, broadcast to all
        {0x04C8, 2, 68, kNowhere, 0},  // another kind of card's block
        {0x0300, 2, 100, kNowhere, 0}, // not a slot block at all
        {0x04CA, 2, 300, 0, 112},      // too long: cut to the block
        {0x04CB, 2, 10, 112, 10},      // short: the rest stays as it was
        {0x04E9, 2, 80, 192, 80},      // its own third block, whichever way it came
    };
    std::array<std::uint8_t, 272> expected{};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << " slot " << c.slot);
        const Command r = slotReply(c.code, c.slot, std::vector<std::uint8_t>(c.payload, 0xAB));
        card->parseReply(&r);
        if (c.start != kNowhere)
            std::memset(expected.data() + c.start, 0xAB, c.landBytes);
        // The whole record is compared after every reply, so a stray write anywhere fails the case
        // that made it.
        EXPECT_EQ(record(), expected);
    }
    // A null reply is dropped without touching the blocks.
    card->parseReply(nullptr); // ignored
    EXPECT_EQ(record(), expected);
}

TEST(CardReplies, ASecondShorterReplyLeavesTheRestOfTheBlock)
{
    CardPtr card = CardFactory::getInstance()->create(10505, 0, nullptr);
    ASSERT_NE(card, nullptr);
    // The first reply is a full 152-byte block with 9 in flag 2's word at offset 148.
    Command r = slotReply(0x04CF, 0, wordAt(152, 148, 9));
    card->parseReply(&r);
    // This 8-byte reply rewrites bytes 0 to 7 only, so flag 2's word keeps its 9 and reads true.
    r = slotReply(0x04CF, 0, wordAt(8, 0, 1));
    card->parseReply(&r);
    Variant out;
    EXPECT_TRUE(card->getValue(eStageValueTypeDtcFlag2, Variant(), out));
    EXPECT_TRUE(out.vBoolean);
}

// --- the video card's writes ---------------------------------------------------------------------

TEST(VtoCard, WritesSendTheirCommandsAndAnswerFalse)
{
    FakeController controller;
    // Slot 3 here, while the param1 values checked below come from the value written or from
    // constants.
    CardPtr card = CardFactory::getInstance()->create(10506, 3, &controller);
    ASSERT_NE(card, nullptr);
    struct Case
    {
        StageValueType value;
        std::uint32_t written;
        std::uint16_t command;
        std::uint16_t param1;
    };
    // Writing the setting 0x00070005 sends param1 0x0005, its low 16 bits. The two commands send
    // 28 and 10 whatever value is passed.
    const Case cases[] = {
        {eStageValueTypeVtoSetting, 0x00070005U, 0x0311, 0x0005}, // low 16 bits
        {eStageValueTypeVtoCommand30F, 99, 0x030F, 28},
        {eStageValueTypeVtoCommand310, 99, 0x0310, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::size_t before = controller.sentCommands().size();
        // Every write answers false even though its command goes out.
        EXPECT_FALSE(card->setValue(c.value, Variant(c.written)));
        const std::vector<SentCommand> sent = controller.sentCommands();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().command, c.command);
        EXPECT_EQ(sent.back().param1, c.param1);
        // Each write sends a command with no payload and expects a reply.
        EXPECT_EQ(sent.back().length, 0);
        EXPECT_TRUE(sent.back().expectReply);
    }
    // The setting was stored whole; the commands store nothing.
    Variant out;
    // The stored setting is the whole 32-bit value, not the 16 bits that were sent.
    EXPECT_TRUE(card->getValue(eStageValueTypeVtoSetting, Variant(), out));
    EXPECT_EQ(out.vUint32, 0x00070005U);
    EXPECT_FALSE(card->getValue(eStageValueTypeVtoCommand30F, Variant(), out));
    // A value the card does not own sends nothing.
    const std::size_t before = controller.sentCommands().size();
    EXPECT_FALSE(card->setValue(eStageValueTypeDtcFlag1, Variant(1U)));
    EXPECT_EQ(controller.sentCommands().size(), before);
}

TEST(VtoCard, TheControllersRoutingStillAnswersFalseForTheSetting)
{
    using namespace std::chrono_literals;
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    // 10506 is the second entry of the slot list; after configuration getCard(2) must be a
    // VtoCard.
    config.cardSlots = {0, 10506, 0, 0};
    test::SimTransportController controller(config, ComponentFactories::standard());
    const CommsInfo info = test::usbInfo(2);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    // Each wait is bounded at 5 s, so a lost reply fails the test instead of hanging it.
    ASSERT_TRUE(controller.waitIdle(5000ms));
    ASSERT_NE(dynamic_cast<VtoCard*>(controller.getCard(2)), nullptr);

    // Through the controller, setValue answers false just as the card does, yet 42 is stored and
    // reads back below.
    EXPECT_FALSE(controller.setValue(eStageValueTypeVtoSetting, Variant(42U)));
    ASSERT_TRUE(controller.waitIdle(5000ms));
    EXPECT_EQ(controller.getValue(eStageValueTypeVtoSetting, Variant()).vUint32, 42U);
    EXPECT_FALSE(controller.setValue(eStageValueTypeVtoCommand310, Variant()));
    ASSERT_TRUE(controller.waitIdle(5000ms));
    const std::vector<std::uint16_t> requests = controller.requests();
    // Only the last two requests are compared, so the configuration's requests before them do not
    // matter.
    const std::vector<std::uint16_t> last(requests.end() - 2, requests.end());
    EXPECT_EQ(last, (std::vector<std::uint16_t>{0x0311, 0x0310}));
    controller.stop();
}

} // namespace
} // namespace QuorixSDK
