// The tensile test card: the layout it picks from the controller's firmware
// (read within its field, compared as a decimal), the values whose words
// move with the layout, the load cell ranges and the limits it takes from
// the controller, the force settings (refused out of range or not finite;
// sent only while the Z axis moves), the switches and raw words and what
// they send, its reply-size log lines, and a force write through a real
// controller's routing, which the card runs again from inside setValue.
#include "cards/TstCard.h"
#include "cards/CardFactory.h"
#include "cards/CardTestSupport.h"
#include "comms/Command.h"
#include "controller/ControllerTestSupport.h"
#include "controller/FirmwareVersion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

using cardtest::blockWith;
using cardtest::captureLog;
using cardtest::floatBits;
using cardtest::loggedTexts;
using cardtest::readParameters;
using cardtest::RoutingController;
using cardtest::slotReply;
using test::SentCommand;

[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new stagetest::LogEnvironment);

// The slot every card in these tests is created in. Slot replies are built for it, and a reply for
// kSlot + 1 shows that data addressed to another slot is ignored.
constexpr std::uint16_t kSlot = 1;
// These are model codes passed to setFirmware. Per the layout table, kC56 at V1.35 or later and
// kC56Other at V1.35 get the second layout; kC55 stays on the first layout at any firmware shown.
constexpr std::uint32_t kC56 = 10014;
constexpr std::uint32_t kC56Other = 10015;
constexpr std::uint32_t kC55 = 10013;

// Creates a card through the factory singleton at kSlot with the given code. The controller may be
// null, which several tests use to see how the card behaves with no limits to ask for and nowhere
// to send.
CardPtr makeCard(IController* controller, std::uint16_t code = 10503)
{
    return CardFactory::getInstance()->create(code, kSlot, controller);
}

/// A card initialised on a controller with the given firmware: first layout
/// on a C55, second on a C56 at 2.0.
CardPtr initialisedCard(RoutingController& controller, bool secondLayout)
{
    // V2.00 reads as 2.0, which is above the 1.35 threshold that the layout table shows for a C56.
    // So here the model alone decides which layout init picks.
    controller.setFirmware(secondLayout ? kC56 : kC55, "V2.00");
    CardPtr card = makeCard(&controller);
    // init sends the two slot-information requests. A test that counts later sends must take its
    // starting count after this call, as the raw-word test does with before.
    card->init();
    return card;
}

// --- the layout ----------------------------------------------------------------------

std::string versionLine(const char* version, int layout)
{
    // This is the exact warning init logs. The version is printed with six decimals, so callers
    // pass text such as "1.350000" and not the firmware string itself.
    return std::string("TstCard: The controller firmware is v") + version + ", using version " +
           std::to_string(layout) + " information format.";
}

// For each case this checks four things: which layout init picks from the model and firmware, the
// single warning it logs, that exactly two requests go out, and that both carry kSlot.
TEST(TstCardLayout, TheFirmwareAndModelChooseTheLayout)
{
    struct Case // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
    {
        std::uint32_t model;
        const char* firmware;
        std::uint32_t layout;
        const char* logged;
    };
    // The second layout needs a C56 model and a firmware of at least 1.35, compared as a decimal.
    // V1.3499999999 therefore stays on layout 1 although it prints as 1.350000. Leading spaces,
    // trailing words and exponents such as V0.135e1 still parse. Model 0 stays on layout 1. Text
    // that yields no number logs 0.000000 and falls back to layout 1.
    const Case cases[] = {
        {kC56, "V1.34", 1, "1.340000"},
        {kC56Other, "V1.35", 2, "1.350000"},
        {kC56, "V1.35", 2, "1.350000"},
        {kC56, "V1.350", 2, "1.350000"},
        {kC56, "V1.351", 2, "1.351000"},
        {kC56, "V1.36", 2, "1.360000"},
        {kC56, "V1.4", 2, "1.400000"},
        {kC56, "V10.0", 2, "10.000000"},
        {kC56, "V2", 2, "2.000000"},
        {kC56, "V0.135e1", 2, "1.350000"},
        {kC56, "V 1.35 beta", 2, "1.350000"},
        // Rounds to the same float as 1.35, yet is below it.
        {kC56, "V1.3499999999", 1, "1.350000"},
        {kC56, "V1.3", 1, "1.300000"},
        {kC56, "V0.99", 1, "0.990000"},
        {kC56, "V-1.5", 1, "-1.500000"},
        {kC55, "V2.00", 1, "2.000000"},
        {kC55, "V9.99", 1, "9.990000"},
        {0, "V1.35", 1, "1.350000"},
        {kC56, "Vbeta", 1, "0.000000"},
        {kC56, "V", 1, "0.000000"},
        {kC56, "", 1, "0.000000"},
    };
    // Each case gets a fresh controller, so the sent list holds only this case's two requests.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.model << " '" << c.firmware << "'");
        RoutingController controller;
        controller.setFirmware(c.model, c.firmware);
        CardPtr card = makeCard(&controller);
        ASSERT_NE(card, nullptr);
        // Before init runs, getVersion reports the first layout.
        EXPECT_EQ(card->getVersion(), 1U); // until init decides
        // The log is captured just before init, so loggedTexts sees only the lines init writes.
        captureLog();
        card->init();
        EXPECT_EQ(card->getVersion(), c.layout);
        // Exactly one warning is expected; a second line from init would fail the comparison.
        EXPECT_EQ(loggedTexts("Warning"),
                  std::vector<std::string>{versionLine(c.logged, static_cast<int>(c.layout))});
        // Then the two requests, for the card's slot.
        const std::vector<SentCommand> sent = controller.sentCommands();
        ASSERT_EQ(sent.size(), 2U);
        EXPECT_EQ(sent[0].command, eCMDC5X_GETTSTSLOTINFO1);
        EXPECT_EQ(sent[1].command, eCMDC5X_GETTSTSLOTINFO2);
        EXPECT_EQ(sent[0].param1, kSlot);
        EXPECT_EQ(sent[1].param1, kSlot);
    }
}

TEST(TstCardLayout, AFirmwareFieldWithoutTerminatorIsReadWithinItsWidth)
{
    // 20 characters and no terminator; the record's next bytes are digits.
    // Read past its width the number would be 19999 (second layout).
    ConnectionInformation info{};
    // The connection record is filled by hand rather than through setFirmware, so the firmware
    // field can use its full width with no terminating zero.
    info.controllerModel = kC56;
    const char field[] = "V0000000000000000001";
    // Sizing the literal minus its terminator against the field makes the memcpy copy exactly the
    // 20 characters and nothing else.
    static_assert(sizeof field - 1 == sizeof info.controllerFirmwareVersion);
    std::memcpy(info.controllerFirmwareVersion, field, sizeof info.controllerFirmwareVersion);
    info.controllerWord72 = 0x39393939U; // "9999"
    RoutingController controller;
    controller.setConnectionInformation(info);
    CardPtr card = makeCard(&controller);
    captureLog();
    card->init();
    // Layout 1 and a logged 1.000000 prove the parse stopped at the field's end. The 19 digits
    // after the V read as 1.
    EXPECT_EQ(card->getVersion(), 1U);
    EXPECT_EQ(loggedTexts("Warning"), std::vector<std::string>{versionLine("1.000000", 1)});
}

// This test calls FirmwareVersion directly: fromNumber parses each text, and isAtLeast compares
// the two as decimals.
TEST(TstCardLayout, VersionsCompareAsDecimals)
{
    struct Case
    {
        const char* version;
        const char* minimum;
        bool atLeast;
    };
    // Some worked results. "1.3499999999" is not at least "1.35", and "2.929999999" is not at
    // least "2.93", even though float rounding would blur both pairs. "01.350" equals 1.35 despite
    // the extra zeros. "-0" counts as at least "0". "135e-2" equals 1.35. "1e99999999" compares as
    // large rather than failing. Empty or non-numeric text is never at least 1.35.
    const Case cases[] = {
        {"1.35", "1.35", true},
        {"1.3499999999", "1.35", false},
        {"1.35000001", "1.35", true},
        {"01.350", "1.35", true},
        {"1.32", "1.32", true},
        {"1.31", "1.32", false},
        {"2.93", "2.93", true},
        {"2.929999999", "2.93", false},
        {"10", "9.99", true},
        {"0", "0.0", true},
        {"-0", "0", true},
        {"-1", "0", false},
        {"135e-2", "1.35", true},
        {"1.34e0", "1.35", false},
        {"1e99999999", "1.35", true},
        {"", "1.35", false},
        {"x", "1.35", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << " >= " << c.minimum);
        EXPECT_EQ(FirmwareVersion::fromNumber(c.version).isAtLeast(
                      FirmwareVersion::fromNumber(c.minimum)),
                  c.atLeast);
    }
}

// --- values that move with the layout -------------------------------------------------

TEST(TstCardValues, Flag126AndValue205ComeFromTheirLayoutsWords)
{
    // Each case has a 112-byte information block and a 144-byte data block, with words placed by
    // blockWith at the given offsets. It also gives the expected flag 126 and value 205 for one
    // layout.
    struct Case // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
    {
        bool secondLayout;
        std::vector<std::uint8_t> information;
        std::vector<std::uint8_t> data;
        bool flag126;
        std::uint32_t value205;
    };
    // In both layouts the flag's word reads true at 1 and false at 2 or 3. Value 205 is expected
    // back bit for bit, including NaN patterns that no float conversion should touch.
    const Case cases[] = {
        // First layout: 205 at information 84, the flag at data 84.
        {false, blockWith(112, {{84, 0x7FC00001U}}), blockWith(144, {{84, 1}, {88, 0}}), true,
         0x7FC00001U},
        {false, blockWith(112, {{84, 5}}), blockWith(144, {{84, 2}, {88, 1}}), false, 5},
        // Second layout: 205 at data 84, the flag at data 88.
        {true, blockWith(112, {{84, 5}}), blockWith(144, {{84, 0xFF800001U}, {88, 1}}), true,
         0xFF800001U},
        {true, blockWith(112, {{84, 5}}), blockWith(144, {{84, 1}, {88, 3}}), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "second layout " << c.secondLayout << " 205 " << c.value205);
        RoutingController controller;
        CardPtr card = initialisedCard(controller, c.secondLayout);
        Variant out;
        EXPECT_TRUE(card->getValue(eStageValueTypeTstCardFlag126, Variant(), out));
        // With no reply yet, getValue still answers true, and the flag reads false.
        EXPECT_FALSE(out.vBoolean); // nothing has arrived
        const Command info = slotReply(eCMDC5X_GETTSTSLOTINFO1, kSlot, c.information);
        const Command data = slotReply(eCMDC5X_GETTSTSLOTINFO2, kSlot, c.data);
        // The information reply and the data reply each fill their own block, so both must arrive
        // before the values below are read.
        card->parseReply(&info);
        card->parseReply(&data);
        out = Variant();
        EXPECT_TRUE(card->getValue(eStageValueTypeTstCardFlag126, Variant(), out));
        EXPECT_EQ(out.vBoolean, c.flag126);
        out = Variant();
        EXPECT_TRUE(card->getValue(eStageValueTypeTstCardValue205, Variant(), out));
        EXPECT_EQ(out.vUint32, c.value205); // the bits as they came, NaN patterns too
    }
}

TEST(TstCardValues, RawWordWritesLandInTheirLayoutsWordAndTravelWhole)
{
    // Each case writes a raw word to value 205 or value 217. It then checks where the word lands
    // in the 256-byte record, how it reads back, and the one command it sends.
    struct Case // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
    {
        bool secondLayout;
        StageValueType value;
        std::size_t recordOffset; // in the record: information 0-111, data 112-255
        std::uint16_t command;
    };
    // Value 205 moves with the layout: information offset 84 in the first, data offset 84 (record
    // offset 196) in the second. Value 217 stays at data offset 64 (record offset 176) in both
    // layouts.
    const Case cases[] = {
        {false, eStageValueTypeTstCardValue205, 84, eCMDC5X_SETTSTVALUE1},
        {true, eStageValueTypeTstCardValue205, 112 + 84, eCMDC5X_SETTSTVALUE1},
        {false, eStageValueTypeTstCardValue217, 112 + 64, eCMDC5X_SETTSTVALUE3},
        {true, eStageValueTypeTstCardValue217, 112 + 64, eCMDC5X_SETTSTVALUE3},
    };
    // A signalling NaN is used because passing it through a float could change its bits. The
    // checks below require the exact word.
    constexpr std::uint32_t kWord = 0x7F800001U; // a signalling NaN's bits
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " second layout " << c.secondLayout);
        RoutingController controller;
        CardPtr card = initialisedCard(controller, c.secondLayout);
        // before already counts init's two requests, so only the write's own command is compared.
        const std::size_t before = controller.sentCommands().size();
        EXPECT_TRUE(card->setValue(c.value, Variant(kWord)));

        std::array<std::uint8_t, 256> record{};
        // A 256-byte buffer receives the whole record: the 112 information bytes first, then the
        // 144 data bytes.
        ASSERT_EQ(card->getInfo(record.data(), record.size()), 256U);
        std::array<std::uint8_t, 256> expected{};
        std::memcpy(expected.data() + c.recordOffset, &kWord, 4);
        // Every other byte stays zero, which shows the write touched only its own four bytes.
        EXPECT_EQ(record, expected);
        Variant out;
        EXPECT_TRUE(card->getValue(c.value, Variant(), out));
        EXPECT_EQ(out.vUint32, kWord);

        const std::vector<SentCommand> sent = controller.sentCommands();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().command, c.command);
        EXPECT_EQ(sent.back().length, 4);
        EXPECT_EQ(sent.back().param1, 0);
        // The payload is the word in little-endian order, so 0x7F800001 goes out as 01 00 80 7F.
        // The length is 4 and param1 is 0.
        EXPECT_EQ(sent.back().data, (std::vector<std::uint8_t>{0x01, 0x00, 0x80, 0x7F}));
        EXPECT_TRUE(sent.back().expectReply);
    }
}

// --- load cell and limits ----------------------------------------------------------------

TEST(TstCardLimits, LoadCellCodesGiveTheirRanges)
{
    struct Case
    {
        std::uint32_t code;
        float range;
    };
    // Codes 20200 to 20204 map to the ranges shown. Codes 20205, 0 and 20199 are outside that set
    // and give 0.0.
    const Case cases[] = {
        {20200, 20.0F},  {20201, 200.0F}, {20202, 2.0F}, {20203, 500.0F},
        {20204, 600.0F}, {20205, 0.0F},   {0, 0.0F},     {20199, 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // No controller is needed, because the range comes only from word 0 of the data block.
        CardPtr card = makeCard(nullptr);
        Variant out;
        // out is set to -1 first, so the 0.0 read before any reply shows that getValue wrote the
        // output.
        out.vFloat32 = -1.0F;
        EXPECT_TRUE(card->getValue(eStageValueTypeTstLoadCellRange, Variant(), out));
        EXPECT_EQ(out.vFloat32, 0.0F); // before the data block
        const Command data =
            slotReply(eCMDC5X_GETTSTSLOTINFO2, kSlot, blockWith(144, {{0, c.code}}));
        card->parseReply(&data);
        EXPECT_TRUE(card->getValue(eStageValueTypeTstLoadCellRange, Variant(), out));
        EXPECT_EQ(out.vFloat32, c.range);
    }
}

TEST(TstCardLimits, LimitsAndResolutionsOfTheForceValues)
{
    RoutingController controller;
    // Only the force's limits, ±500, are given to the controller. The set point and the load cell
    // range report them as their maximum and minimum.
    controller.setLimits(eStageValueTypeTstForce, -500.0F, 500.0F);
    CardPtr card = makeCard(&controller);
    struct Case // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
    {
        StageValueType value;
        bool hasMax;
        float max;
        bool hasMin;
        float min;
        bool hasResolution;
    };
    // Setting 1 reports a maximum of 500 and settings 2 and 3 report 50, none of them with a
    // minimum. The force itself, switch 1 and value 205 are not answered at all.
    const Case cases[] = {
        {eStageValueTypeTstForceSetPoint, true, 500.0F, true, -500.0F, true},
        {eStageValueTypeTstLoadCellRange, true, 500.0F, true, -500.0F, true},
        {eStageValueTypeTstForceSetting1, true, 500.0F, false, 0.0F, true},
        {eStageValueTypeTstForceSetting2, true, 50.0F, false, 0.0F, true},
        {eStageValueTypeTstForceSetting3, true, 50.0F, false, 0.0F, true},
        {eStageValueTypeTstForce, false, 0.0F, false, 0.0F, false},
        {eStageValueTypeTstCardSwitch1, false, 0.0F, false, 0.0F, false},
        {eStageValueTypeTstCardValue205, false, 0.0F, false, 0.0F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Variant out;
        EXPECT_EQ(card->getMaxValue(c.value, out), c.hasMax);
        // An unanswered query leaves the default-constructed output at 0.0, so this check also
        // holds for the false rows.
        EXPECT_EQ(out.vFloat32, c.max);
        out = Variant();
        EXPECT_EQ(card->getMinValue(c.value, out), c.hasMin);
        EXPECT_EQ(out.vFloat32, c.min);
        // Both modes, 0 and 1, are asked. The types that have a resolution report 0 in vUint64 and
        // return true; the others return false.
        for (std::uint32_t mode : {0U, 1U}) {
            out.vFloat32 = 7.0F;
            EXPECT_EQ(card->getResolution(c.value, out, mode), c.hasResolution);
            if (c.hasResolution) {
                EXPECT_EQ(out.vUint64, 0U) << mode;
            }
        }
    }
}

// --- the force settings -------------------------------------------------------------------

struct ForceCase
{
    // name is used only as the SCOPED_TRACE label.
    const char* name;
    StageValueType value;
    float written;
    bool zMoving;
    bool accepted;
    std::uint16_t parameter; // 0: nothing sent
};

// A write is refused if it is above the item's maximum, below zero for a setting, outside the load
// cell range for the set point, or NaN or infinite. The boundary values 500 and 0 are accepted. An
// accepted write is sent only while Z moves, each value under its own parameter ID.
const ForceCase kForceCases[] = {
    {"setting 1 above its limit", eStageValueTypeTstForceSetting1, 600.0F, true, false, 0},
    {"setting 1 below zero", eStageValueTypeTstForceSetting1, -1.0F, true, false, 0},
    {"setting 1, Z standing", eStageValueTypeTstForceSetting1, 400.0F, false, true, 0},
    {"setting 1, Z moving", eStageValueTypeTstForceSetting1, 400.0F, true, true, 0x03AC},
    {"setting 1 at its limit", eStageValueTypeTstForceSetting1, 500.0F, true, true, 0x03AC},
    {"setting 1 at zero", eStageValueTypeTstForceSetting1, 0.0F, true, true, 0x03AC},
    {"setting 2, Z moving", eStageValueTypeTstForceSetting2, 25.0F, true, true, 0x03AD},
    {"setting 2 above its limit", eStageValueTypeTstForceSetting2, 50.5F, true, false, 0},
    {"setting 3, Z moving", eStageValueTypeTstForceSetting3, 50.0F, true, true, 0x03AE},
    {"setting 3, Z standing", eStageValueTypeTstForceSetting3, 1.0F, false, true, 0},
    {"set point, Z moving", eStageValueTypeTstForceSetPoint, -200.0F, true, true, 0x03A3},
    {"set point, Z standing", eStageValueTypeTstForceSetPoint, 200.0F, false, true, 0},
    {"set point above the load cell", eStageValueTypeTstForceSetPoint, 201.0F, true, false, 0},
    {"set point below the load cell", eStageValueTypeTstForceSetPoint, -201.0F, true, false, 0},
    {"set point NaN", eStageValueTypeTstForceSetPoint, std::nanf(""), true, false, 0},
    {"setting 1 NaN", eStageValueTypeTstForceSetting1, std::nanf(""), true, false, 0},
    {"setting 2 infinite", eStageValueTypeTstForceSetting2, std::numeric_limits<float>::infinity(),
     true, false, 0},
    {"set point minus infinity", eStageValueTypeTstForceSetPoint,
     -std::numeric_limits<float>::infinity(), true, false, 0},
};

TEST(TstCardForce, SettingsAreCheckedStoredAndSentWhileZMoves)
{
    for (const ForceCase& c : kForceCases) {
        SCOPED_TRACE(c.name);
        RoutingController controller;
        // The routing's answers: the load cell range for 67, the card's own
        // maxima for 69-71 (another object could answer first).
        controller.setLimits(eStageValueTypeTstForce, -200.0F, 200.0F);
        controller.setLimits(eStageValueTypeTstForceSetting1, 0.0F, 500.0F);
        controller.setLimits(eStageValueTypeTstForceSetting2, 0.0F, 50.0F);
        controller.setLimits(eStageValueTypeTstForceSetting3, 0.0F, 50.0F);
        controller.setZMoving(c.zMoving);
        CardPtr card = makeCard(&controller);

        // A value already there, to see a refused write change nothing.
        constexpr float kBefore = 3.0F;
        // Words 72, 76 and 80 are seeded with 3.0 as floats; these are the settings' stored
        // values. The card was never initialised, so nothing has been sent yet.
        const Command info = slotReply(eCMDC5X_GETTSTSLOTINFO1, kSlot,
                                       blockWith(112, {{72, floatBits(kBefore)},
                                                       {76, floatBits(kBefore)},
                                                       {80, floatBits(kBefore)}}));
        card->parseReply(&info);
        // The set point gets no seeded word from that reply. It is therefore written to 3.0 with Z
        // standing, which stores the value without sending, and then the case's Z state is
        // restored.
        if (c.value == eStageValueTypeTstForceSetPoint) {
            controller.setZMoving(false);
            ASSERT_TRUE(card->setValue(c.value, Variant(kBefore)));
            controller.setZMoving(c.zMoving);
        }

        EXPECT_EQ(card->setValue(c.value, Variant(c.written)), c.accepted);
        Variant out;
        EXPECT_TRUE(card->getValue(c.value, Variant(), out));
        // An accepted write reads back as written even when Z stands and nothing was sent. A
        // refused write leaves 3.0.
        EXPECT_EQ(out.vFloat32, c.accepted ? c.written : kBefore);

        const std::vector<SentCommand> sent = controller.sentCommands();
        if (c.parameter == 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1U);
        // readParameters decodes the single sent command into its IDs and float values.
        const cardtest::ParameterBlock block = readParameters(sent[0]);
        EXPECT_TRUE(block.wellFormed);
        EXPECT_EQ(block.ids, std::vector<std::uint16_t>{c.parameter}); // ID entry 1 stays 0
        // Every accepted send in this table carries 20.0 as a second value after the written
        // force.
        EXPECT_EQ(block.values, (std::vector<float>{c.written, 20.0F}));
    }
}

TEST(TstCardForce, WithoutALoadCellOnlyZeroIsASetPoint)
{
    // A controller with no stage answers zero limits for the force.
    RoutingController controller;
    // With no stage, the force's limits are zero, so the set point's range is [0, 0]: 0.5 is
    // refused and 0.0 is accepted.
    CardPtr card = makeCard(&controller);
    EXPECT_FALSE(card->setValue(eStageValueTypeTstForceSetPoint, Variant(0.5F)));
    EXPECT_TRUE(card->setValue(eStageValueTypeTstForceSetPoint, Variant(0.0F)));
    // Without a controller at all the same, and nothing to send to.
    CardPtr alone = makeCard(nullptr);
    // With no controller, setting 1 accepts only 0 as well. 1.0 is refused.
    EXPECT_FALSE(alone->setValue(eStageValueTypeTstForceSetting1, Variant(1.0F)));
    EXPECT_TRUE(alone->setValue(eStageValueTypeTstForceSetting1, Variant(0.0F)));
}

TEST(TstCardForce, RacingWritersLeaveTheLastSentSettingStored)
{
    // While the Z axis moves every accepted setting is sent; whatever the
    // interleaving of two writers and the replies that rewrite the block,
    // the last setting to leave is the one the card holds.
    RoutingController controller;
    // Every written value fits within these limits, so all writes are accepted. With Z moving,
    // each one is sent.
    controller.setLimits(eStageValueTypeTstForce, 0.0F, 5000.0F);
    controller.setLimits(eStageValueTypeTstForceSetting1, 0.0F, 500.0F);
    controller.setZMoving(true);
    CardPtr card = makeCard(&controller);
    constexpr int kRounds = 2000;
    // Each writer cycles through 200 values. The set point writers start at 1.0 and 2500.5, giving
    // 1–200 and 2500.5–2699.5, so a stored value shows which writer it came from. Setting 1 runs
    // from 0.25 to 199.25, under its 500 maximum.
    auto writer = [&](StageValueType value, float base) {
        for (int i = 0; i < kRounds; ++i)
            card->setValue(value, Variant(base + static_cast<float>(i % 200)));
    };
    std::thread first(writer, eStageValueTypeTstForceSetPoint, 1.0F);
    std::thread second(writer, eStageValueTypeTstForceSetPoint, 2500.5F);
    std::thread third(writer, eStageValueTypeTstForceSetting1, 0.25F);
    // The reader polls the set point and value 205 alongside the writers. It only adds contention;
    // its results are not checked.
    std::thread reader([&] {
        Variant out;
        for (int i = 0; i < kRounds; ++i) {
            card->getValue(eStageValueTypeTstForceSetPoint, Variant(), out);
            card->getValue(eStageValueTypeTstCardValue205, Variant(), out);
        }
    });
    for (std::thread* t : {&first, &second, &third, &reader})
        t->join();

    const std::vector<SentCommand> sent = controller.sentCommands();
    // All 6000 writes were accepted and sent: 2000 from each of the three writers.
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(3 * kRounds));
    std::map<std::uint16_t, float> lastSent;
    for (const SentCommand& command : sent) {
        const cardtest::ParameterBlock block = readParameters(command);
        ASSERT_TRUE(block.wellFormed);
        ASSERT_EQ(block.ids.size(), 1U);
        // The map keeps the last value sent for each ID. The stored values must match those, so
        // storing and sending stay in the same order under contention.
        lastSent[block.ids[0]] = block.values[0];
    }
    Variant out;
    ASSERT_TRUE(card->getValue(eStageValueTypeTstForceSetPoint, Variant(), out));
    EXPECT_EQ(lastSent[0x03A3], out.vFloat32);
    ASSERT_TRUE(card->getValue(eStageValueTypeTstForceSetting1, Variant(), out));
    EXPECT_EQ(lastSent[0x03AC], out.vFloat32);
}

// --- switches and the flag ----------------------------------------------------------------

TEST(TstCardSwitches, WritesKeepTheLowByteAndSendIt)
{
    struct Case
    {
        StageValueType value;
        std::uint32_t written;
        std::size_t offset; // information block
        std::uint32_t stored;
        std::uint16_t command;
        std::uint16_t param1;
        bool reads; // vBoolean afterwards
    };
    // Switches 1–4 keep only the low byte: 0x1FF stores 0xFF, 0x100 stores 0 and reads false,
    // 0xAB02 stores 2. The stored byte replaces the whole seeded 0xEE word and goes out as param1
    // with no payload. Commands 206 and 207 write 1 or 0 at offset 104.
    const Case cases[] = {
        {eStageValueTypeTstCardSwitch1, 0x1FF, 64, 0xFF, eCMDC55_SETTSTVALUE2, 0xFF, true},
        {eStageValueTypeTstCardSwitch1, 0x100, 64, 0x00, eCMDC55_SETTSTVALUE2, 0x00, false},
        {eStageValueTypeTstCardSwitch2, 1, 92, 1, eCMDC55_SETTSTVALUE3, 1, true},
        {eStageValueTypeTstCardSwitch3, 0xAB02, 96, 2, eCMDC55_SETTSTVALUE1, 2, true},
        {eStageValueTypeTstCardSwitch4, 0x80, 100, 0x80, eCMDC55_SETTSTVALUE4, 0x80, true},
        // 206 and 207 ignore the value: the flag on, off.
        {eStageValueTypeTstCardCommandOn, 0, 104, 1, eCMDC5X_SETTSTVALUE2, 1, true},
        {eStageValueTypeTstCardCommandOff, 1, 104, 0, eCMDC5X_SETTSTVALUE2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " = " << c.written);
        RoutingController controller;
        CardPtr card = makeCard(&controller);
        // Every byte of the word set first, to see the whole word written.
        const Command info =
            slotReply(eCMDC5X_GETTSTSLOTINFO1, kSlot, blockWith(112, {{c.offset, 0xEEEEEEEEU}}));
        card->parseReply(&info);
        // No init ran, so the switch command is the only thing sent.
        EXPECT_TRUE(card->setValue(c.value, Variant(c.written)));

        std::array<std::uint8_t, 112> record{};
        // Only the 112-byte information block is fetched, since every word in this table lives
        // there.
        card->getInfo(record.data(), record.size());
        std::uint32_t word = 0;
        std::memcpy(&word, record.data() + c.offset, 4);
        EXPECT_EQ(word, c.stored);
        // Commands on and off have no readable value of their own, so their effect is read through
        // flag 208, which shares offset 104.
        const StageValueType reading = c.offset == 104 ? eStageValueTypeTstCardFlag208 : c.value;
        Variant out;
        EXPECT_TRUE(card->getValue(reading, Variant(), out));
        EXPECT_EQ(out.vBoolean, c.reads);

        const std::vector<SentCommand> sent = controller.sentCommands();
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].command, c.command);
        EXPECT_EQ(sent[0].param1, c.param1);
        EXPECT_EQ(sent[0].length, 0);
        EXPECT_TRUE(sent[0].expectReply);
    }
}

TEST(TstCardSwitches, Flag208IsOnlyExactlyOne)
{
    // Flag 208 reads true for a word of 1 and false for 2 and for 0. The card needs no controller
    // here, only the parsed reply.
    for (const auto& [word, on] : {std::pair{1U, true}, {2U, false}, {0U, false}}) {
        CardPtr card = makeCard(nullptr);
        const Command info =
            slotReply(eCMDC5X_GETTSTSLOTINFO1, kSlot, blockWith(112, {{104, word}}));
        card->parseReply(&info);
        Variant out;
        EXPECT_TRUE(card->getValue(eStageValueTypeTstCardFlag208, Variant(), out));
        EXPECT_EQ(out.vBoolean, on) << word;
    }
}

TEST(TstCardValues, ValuesOfOtherCardsAreNotAnswered)
{
    RoutingController controller;
    CardPtr card = makeCard(&controller);
    // The force, vacuum, heater and VTO values belong to other parts, so the card refuses to read
    // or write them.
    for (StageValueType value : {eStageValueTypeTstForce, eStageValueTypeVacuumSetPoint,
                                 eStageValueTypeHeater1Temp, eStageValueTypeVtoSetting}) {
        Variant out;
        EXPECT_FALSE(card->getValue(value, Variant(), out)) << value;
        EXPECT_FALSE(card->setValue(value, Variant(1.0F))) << value;
    }
    // Flag 126 and the load cell range can be read but not written.
    EXPECT_FALSE(card->setValue(eStageValueTypeTstCardFlag126, Variant(1U)));
    EXPECT_FALSE(card->setValue(eStageValueTypeTstLoadCellRange, Variant(1.0F)));
    // Refused writes send nothing.
    EXPECT_TRUE(controller.sentCommands().empty());
}

// --- replies ------------------------------------------------------------------------------------

TEST(TstCardReplies, SizesAreLoggedAndBlocksFilled)
{
    struct Case
    {
        std::uint16_t code;
        std::size_t bytes;
        std::vector<std::string> warnings;
        std::vector<std::string> infos;
        std::size_t start; // where the bytes land in the record
        std::size_t lands;
    };
    const std::string info1 = "TstCard[Line 507]: While parsing reply eCMDC5X_GETTSTSLOTINFO1 the "
                              "size of this message was ";
    const std::string info2 = "TstCard[Line 521]: While parsing reply eCMDC5X_GETTSTSLOTINFO2 the "
                              "size of this message was ";
    // An information reply of any size other than 112 logs a warning and copies at most 112 bytes:
    // 100 bytes fill 100 and leave the rest zero, and 130 bytes fill 112. A data reply always logs
    // its size at Info level, even the expected 144. Its bytes start at record offset 112, and a
    // 20-byte reply fills just 20.
    const Case cases[] = {
        {eCMDC5X_GETTSTSLOTINFO1,
         100,
         {info1 + "100 bytes when expected to be 112 bytes"},
         {},
         0,
         100},
        {eCMDC5X_GETTSTSLOTINFO1, 112, {}, {}, 0, 112},
        {eCMDC5X_GETTSTSLOTINFO1,
         130,
         {info1 + "130 bytes when expected to be 112 bytes"},
         {},
         0,
         112},
        {eCMDC5X_GETTSTSLOTINFO2, 144, {}, {info2 + "144 bytes"}, 112, 144},
        {eCMDC5X_GETTSTSLOTINFO2, 20, {}, {info2 + "20 bytes"}, 112, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << std::dec << " " << c.bytes);
        // Each case uses a fresh card with no controller, so the record starts all zero.
        CardPtr card = makeCard(nullptr);
        captureLog();
        const Command r = slotReply(c.code, kSlot, std::vector<std::uint8_t>(c.bytes, 0x5A));
        card->parseReply(&r);
        EXPECT_EQ(loggedTexts("Warning"), c.warnings);
        EXPECT_EQ(loggedTexts("Info"), c.infos);
        std::array<std::uint8_t, 256> record{};
        card->getInfo(record.data(), record.size());
        std::array<std::uint8_t, 256> expected{};
        // Bytes outside the landed range must still be zero, which shows an oversized reply
        // spilled nowhere.
        std::memset(expected.data() + c.start, 0x5A, c.lands);
        EXPECT_EQ(record, expected);
    }
    // Another slot's reply is neither taken nor logged.
    CardPtr card = makeCard(nullptr);
    captureLog();
    // A reply for the next slot, followed by a null reply, must leave the record empty and log no
    // warning.
    const Command other =
        slotReply(eCMDC5X_GETTSTSLOTINFO1, kSlot + 1, std::vector<std::uint8_t>(10, 1));
    card->parseReply(&other);
    card->parseReply(nullptr);
    EXPECT_TRUE(loggedTexts("Warning").empty());
    std::array<std::uint8_t, 256> record{};
    card->getInfo(record.data(), record.size());
    EXPECT_EQ(record, (std::array<std::uint8_t, 256>{}));
}

// --- through a controller's routing ---------------------------------------------------------

/// A tensile stage that answers the force's range from a 500 N load cell.
class LoadCellStage : public test::FakeStage
{
public:
    // Building the stage in the tensile group is what lets the routing test below install it as
    // the controller's stage.
    LoadCellStage() : FakeStage(eStageGroupTensileTest) {}
    bool getMaxValue(StageValueType type, Variant& out) override
    {
        return forceLimit(type, 500.0F, out);
    }
    bool getMinValue(StageValueType type, Variant& out) override
    {
        return forceLimit(type, 0.0F, out);
    }

private:
    // Only the force is answered: it gets the given limit, and any other type returns false with
    // out untouched.
    static bool forceLimit(StageValueType type, float limit, Variant& out)
    {
        if (type != eStageValueTypeTstForce)
            return false;
        out.vFloat32 = limit;
        return true;
    }
};

TEST(TstCardRouting, AForceWriteRunsTheRoutingAgainFromInsideTheCard)
{
    using namespace std::chrono_literals;
    ComponentFactories factories;
    // The factories hand the controller this stage and real cards from the card factory.
    factories.createStage = [](StageGroup, IController*) { return StagePtr(new LoadCellStage); };
    factories.createCard = [](std::uint16_t code, std::uint16_t slot, IController* owner) {
        return CardFactory::getInstance()->create(code, slot, owner);
    };
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    config.stageGroup = eStageGroupTensileTest;
    // Card 10503 sits in the second of the four slots. Model 10015 at V1.35 is a second-layout
    // pair from the layout table, so the card should report layout 2.
    config.cardSlots = {0, 10503, 0, 0};
    config.identity.modelCode = 10015;
    config.identity.firmware = "V1.35";
    test::SimTransportController controller(config, factories);
    const CommsInfo info = test::usbInfo(2);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    // This waits up to five seconds for the configuration exchange to finish before the card is
    // looked up.
    ASSERT_TRUE(controller.waitIdle(5000ms));
    auto* card = dynamic_cast<TstCard*>(controller.getCard(2));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->getVersion(), 2U);
    ASSERT_NE(dynamic_cast<LoadCellStage*>(controller.getStage()), nullptr);

    // All three maxima come from the stage's 500 N load cell through the controller's routing.
    EXPECT_EQ(controller.getMaxValue(eStageValueTypeTstForceSetPoint).vFloat32, 500.0F);
    EXPECT_EQ(controller.getMaxValue(eStageValueTypeTstLoadCellRange).vFloat32, 500.0F);
    EXPECT_EQ(controller.getMaxValue(eStageValueTypeTstForceSetting1).vFloat32, 500.0F);
    // While the controller routes each setValue into the card, the card asks the same controller
    // for the force's limits. So 450 and 400 pass, 600 fails both times, and the accepted values
    // read back.
    EXPECT_TRUE(controller.setValue(eStageValueTypeTstForceSetPoint, Variant(450.0F)));
    EXPECT_FALSE(controller.setValue(eStageValueTypeTstForceSetPoint, Variant(600.0F)));
    EXPECT_TRUE(controller.setValue(eStageValueTypeTstForceSetting1, Variant(400.0F)));
    EXPECT_FALSE(controller.setValue(eStageValueTypeTstForceSetting1, Variant(600.0F)));
    EXPECT_EQ(controller.getValue(eStageValueTypeTstForceSetPoint, Variant()).vFloat32, 450.0F);
    EXPECT_EQ(controller.getValue(eStageValueTypeTstForceSetting1, Variant()).vFloat32, 400.0F);
    // The transport is stopped before the controller goes out of scope.
    controller.stop();
}

} // namespace
} // namespace QuorixSDK
