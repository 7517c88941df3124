// The option cards of a simulated box: every card code of the public table
// answers its own slot-information requests (param1 = its slot) with blocks
// of its kind's sizes, a details record that names it, and the flags and
// settings of its kind; the video card takes its three commands; muted
// slots, patches and codes without a model behave as documented.  Expected
// request codes and block sizes are written down here from the card table,
// not taken from the models.

#include "SimTestSupport.h"
#include "models/VtoCardModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace QuorixSDK::sim::test {
namespace {

struct Block
{
    uint16_t request;
    uint16_t size;
};

/// Each kind's requests, in order, with the block each reads.
const std::map<OptionBoardType, std::vector<Block>>& kindBlocks()
{
    // The motor data block holds the axis words up to the move status at
    // byte 144.
    static const std::vector<Block> motor{{0x04C6, 112}, {0x04C7, 148}};
    static const std::vector<Block> vacuum{{0x04CA, 112}, {0x04CB, 80}};
    static const std::map<OptionBoardType, std::vector<Block>> table = {
        {eOptionBoardTypeHSS, {{0x04D4, 172}, {0x04D5, 160}}},
        {eOptionBoardTypeDSC, {{0x04C8, 112}, {0x04C9, 68}}},
        {eOptionBoardTypeDTC, {{0x04CE, 112}, {0x04CF, 152}}},
        {eOptionBoardTypeMotorX, motor},
        {eOptionBoardTypeMotorY, motor},
        {eOptionBoardTypeMotorZ, motor},
        {eOptionBoardTypeMotorValve, motor},
        {eOptionBoardTypeMotorTensile, motor},
        {eOptionBoardTypeMotor10511, motor},
        {eOptionBoardTypeMotor10522, motor},
        {eOptionBoardTypeRS232, {{0x04D2, 112}, {0x04D3, 68}}},
        {eOptionBoardTypeTST, {{0x04CC, 112}, {0x04CD, 144}}},
        {eOptionBoardTypeTTC, {{0x04EF, 156}}},
        {eOptionBoardTypeVacuum, vacuum},
        {eOptionBoardTypeVacuum10519, {{0x04CA, 112}, {0x04CB, 80}, {0x04E9, 80}}},
        {eOptionBoardTypeVTO, {{0x04D0, 112}, {0x04D1, 104}}},
    };
    return table;
}

struct CardCode
{
    uint16_t code;
    OptionBoardType type;
};

std::vector<CardCode> everyCardCode()
{
    std::vector<CardCode> codes;
#define QX_CARD_CODE(cardCode, typeName) codes.push_back({cardCode, eOptionBoardType##typeName});
    QUORIX_OPTION_BOARD_CARD_CODES(QX_CARD_CODE)
#undef QX_CARD_CODE
    return codes;
}

SimConfig withCards(std::array<uint16_t, 4> slots)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    config.cardSlots = slots;
    return config;
}

std::string textAt(const Command& reply, size_t offset, size_t width)
{
    const auto p = reply.payload();
    if (!fieldFits(p.size(), offset, width)) {
        return {};
    }
    const char* begin = reinterpret_cast<const char*>(p.data() + offset);
    return std::string(begin, strnlen(begin, width));
}

TEST(SimCards, EveryCardCodeAnswersItsOwnSlotRequestsWithItsDetails)
{
    for (const CardCode& card : everyCardCode()) {
        SCOPED_TRACE(card.code);
        SimController box(withCards({0, 0, card.code, 0}));
        ASSERT_NE(box.card(2), nullptr);
        EXPECT_EQ(box.card(2)->code(), card.code);
        const std::vector<Block>& blocks = kindBlocks().at(card.type);
        for (const Block& block : blocks) {
            SCOPED_TRACE(block.request);
            const Command reply = ask(box, block.request, 2);
            EXPECT_EQ(reply.command, block.request);
            EXPECT_EQ(reply.param1, 2);
            EXPECT_EQ(reply.length, block.size);
        }
        // The information block starts with the details record.
        const Command info = ask(box, blocks.front().request, 2);
        EXPECT_EQ(wordAt(info, 0), card.code);
        EXPECT_FALSE(textAt(info, 4, 25).empty());
        EXPECT_FALSE(textAt(info, 29, 17).empty());
        EXPECT_FALSE(textAt(info, 46, 6).empty());
        // The same request for another slot is no card's: an empty reply and
        // a note, as for any request without a behaviour.
        const Command other = ask(box, blocks.front().request, 1);
        EXPECT_EQ(other.length, 0);
        EXPECT_EQ(box.unmodelledCount(), 1u);
    }
}

TEST(SimCards, SimpleCardsCarryTheFlagsOfTheirKind)
{
    // DSC, DTC, RS232, TTC in slots 1 to 4; the video card separately.
    SimController box(withCards({10531, 10505, 10534, 10521}));
    struct Case
    {
        uint16_t request;
        uint16_t slot;
        size_t offset;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x04C9, 0, 64, 1},  // DSC flag word equals 1
        {0x04CF, 1, 144, 1}, // DTC thermocouple 1
        {0x04CF, 1, 148, 1}, // DTC thermocouple 2
        {0x04D3, 2, 64, 1},  // RS232 enabled
        {0x04EF, 3, 140, 1}, // TTC inputs 1 to 3 connected, 4 free
        {0x04EF, 3, 144, 1}, {0x04EF, 3, 148, 1}, {0x04EF, 3, 152, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.request << std::dec << " @" << c.offset);
        EXPECT_EQ(wordAt(ask(box, c.request, c.slot), c.offset), c.expected);
    }

    // The cards with settings of their own report plausible ones: a motor
    // standing at 1250 within its travel, its move done; the tensile card's
    // load cell; the vacuum card's gauge.
    SimController others(withCards({10500, 10530, 10519, 10513}));
    const Command motor = ask(others, 0x04C7, 0);
    EXPECT_EQ(readF32(motor.payload(), 96).value_or(0), 1250.0f);
    EXPECT_GT(readF32(motor.payload(), 84).value_or(0), 1250.0f);
    EXPECT_EQ(wordAt(motor, 144), 1u);
    EXPECT_EQ(wordAt(ask(others, 0x04CD, 1), 0), 20201u);
    EXPECT_EQ(wordAt(ask(others, 0x04CB, 2), 0), 20101u);
    EXPECT_EQ(wordAt(ask(others, 0x04E9, 2), 76), 1u);
    EXPECT_GT(readF32(ask(others, 0x04D5, 3).payload(), 56).value_or(0), 0.0f);
    // The devices behind a card lie in its record (the blocks end to end)
    // at 116 and 188: past the 112-byte information block, in the data
    // block from bytes 4 and 76, clear of the flags.
    const Command dtcData = ask(box, 0x04CF, 1);
    EXPECT_EQ(textAt(dtcData, 4, 25), "DTC sensor 1");
    EXPECT_EQ(textAt(dtcData, 76, 25), "DTC sensor 2");
    EXPECT_EQ(textAt(dtcData, 76 + 42, 6), "1.0");
    EXPECT_EQ(textAt(ask(box, 0x04C9, 0), 4, 25), "DSC sensor 1");

    // Two cards of one kind answer each for its own slot.
    SimController twins(withCards({10505, 0, 10532, 0}));
    EXPECT_NE(textAt(ask(twins, 0x04CE, 0), 29, 17), textAt(ask(twins, 0x04CE, 2), 29, 17));
}

TEST(SimCards, TheVideoCardTakesItsCommandsAndReportsTheNewSetting)
{
    SimController box(withCards({0, 10506, 0, 0}));
    EXPECT_EQ(wordAt(ask(box, 0x04D1, 1), 0), 1u);  // overlay on
    EXPECT_EQ(wordAt(ask(box, 0x04D0, 1), 64), 3u); // the setting it starts with

    const auto set = box.handle(Command::make(0x0311, 7, 0));
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].command, 0x0311);
    EXPECT_EQ(set[0].param1, 7);
    EXPECT_EQ(set[0].length, 0);
    EXPECT_EQ(wordAt(ask(box, 0x04D0, 1), 64), 7u);

    EXPECT_EQ(box.handle(Command::make(0x030F, 28, 0)).at(0).command, 0x030F);
    EXPECT_EQ(box.handle(Command::make(0x0310, 10, 0)).at(0).command, 0x0310);
    const auto* video = box.cardAs<VtoCardModel>(1);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->setting(), 7u);
    EXPECT_EQ(video->commands311(), 1u);
    EXPECT_EQ(video->last30F(), 28);
    EXPECT_EQ(video->last310(), 10);
    EXPECT_EQ(box.unmodelledCount(), 0u);

    // Without a video card the commands have no behaviour.
    SimController bare(withCards({0, 0, 0, 0}));
    bare.handle(Command::make(0x0311, 7, 0));
    EXPECT_EQ(bare.unmodelledCount(), 1u);
}

TEST(SimCards, MutedSlotsPatchesAndUnknownCodes)
{
    SimConfig config = withCards({10505, 10506, 10508, 0});
    config.mutedCardSlots[1] = true;
    config.cardPatches.push_back({0, 1, 148, {0, 0, 0, 0}});    // DTC thermocouple 2 off
    config.cardPatches.push_back({0, 1, 150, {1, 2, 3, 4, 5}}); // runs past the block: noted
    SimController box(config);

    EXPECT_EQ(wordAt(ask(box, 0x04CF, 0), 144), 1u);
    EXPECT_EQ(wordAt(ask(box, 0x04CF, 0), 148), 0u);
    // The muted video card never answers its slot information.
    EXPECT_TRUE(box.handle(Command::make(0x04D0, 1, 0)).empty());
    EXPECT_TRUE(box.handle(Command::make(0x04D1, 1, 0)).empty());
    // 10508 is reported in its slot but has no model.
    EXPECT_EQ(box.card(2), nullptr);
    EXPECT_EQ(ask(box, 0x04C1, 0).payload()[4], 10508 & 0xFF);

    const auto& notes = box.notes();
    const auto mentions = [&notes](const std::string& text) {
        return std::any_of(notes.begin(), notes.end(),
                           [&](const std::string& n) { return n.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(mentions("card code 10508 in slot 2 not modelled"));
    EXPECT_TRUE(mentions("lies outside block 1 of slot 0"));
    EXPECT_TRUE(mentions("slot 1 is muted"));
}

class SimCardsOnTheWire : public ::testing::TestWithParam<const Framing*>
{};

TEST_P(SimCardsOnTheWire, FourCardsAnswerThroughTheFraming)
{
    SimDevice device(withCards({10507, 10505, 10521, 10506}), *GetParam());
    const HostRead slots = hostRead(*GetParam(), exchange(device, Command::make(0x04C1)));
    ASSERT_EQ(slots.status, ReassemblyStatus::eComplete);
    EXPECT_EQ(payloadOf(slots.reply),
              Expected(8).u16(0, 10507).u16(2, 10505).u16(4, 10521).u16(6, 10506).bytes());

    const struct
    {
        uint16_t request;
        uint16_t slot;
        uint16_t length;
    } requests[] = {{0x04C8, 0, 112}, {0x04C9, 0, 68},  {0x04CE, 1, 112}, {0x04CF, 1, 152},
                    {0x04EF, 2, 156}, {0x04D0, 3, 112}, {0x04D1, 3, 104}};
    for (const auto& r : requests) {
        SCOPED_TRACE(r.request);
        const HostRead read =
            hostRead(*GetParam(), exchange(device, Command::make(r.request, r.slot, 0)));
        ASSERT_EQ(read.status, ReassemblyStatus::eComplete);
        EXPECT_EQ(read.reply.command, r.request);
        EXPECT_EQ(read.reply.param1, r.slot);
        EXPECT_EQ(read.reply.length, r.length);
    }
    // A fault plan silences one card's information like any reply.
    device.faults().silenceNext(1, 0x04CE);
    EXPECT_TRUE(exchange(device, Command::make(0x04CE, 1, 0)).empty());
}

INSTANTIATE_TEST_SUITE_P(Framings, SimCardsOnTheWire,
                         ::testing::Values(&kSerialFraming, &kUsbFraming),
                         [](const ::testing::TestParamInfo<const Framing*>& p) {
                             return std::string(p.param->name);
                         });

} // namespace
} // namespace QuorixSDK::sim::test
