// The message dispatcher: which codes exist, what a guarded row leaves when
// its guard fails, the rows that compute something themselves (clamps,
// translations, record offsets, the program-control condition, the raw
// commands), the stage rows against a recording stage, the unguarded
// process-wide switches and the USB device list against in-process boxes.
#include "ApiTestSupport.h"

#include "comms/Command.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

// Fixture for dispatcher tests. `controller_` is a non-owning pointer into the controller that
// `registerController` took over. `handle_` stays 0 until `connect` succeeds.
class DispatcherTest : public ApiTest
{
protected:
    /// An initialised library with one registered DispatchController.
    void connect(bool withStage = true)
    {
        initialise();
        auto controller = std::make_unique<DispatchController>();
        // The raw pointer must be taken before the `std::move` below. After the move the
        // `unique_ptr` is empty and `get()` would return null.
        controller_ = controller.get();
        // The stage is optional so that `StageRowsNeedAStage` can connect a controller without
        // one. The recording stage reports `eStageGroupStandard` as its group, which row 58 reads
        // back later.
        if (withStage)
            controller_->setStage(std::make_unique<RecordingStage>(eStageGroupStandard));
        handle_ = registerController(std::move(controller));
        // A failed ASSERT here returns only from this helper. The calling test then carries on
        // with `handle_` at 0.
        ASSERT_NE(handle_, 0u);
    }

    // The record starts value-initialised, so every field that `edit` does not set is zero when it
    // reaches the controller.
    void setInfo(const std::function<void(ConnectionInformation&)>& edit)
    {
        ConnectionInformation info{};
        edit(info);
        controller_->setConnectionInformation(info);
    }

    DispatchController* controller_ = nullptr;
    std::uint64_t handle_ = 0;
};

// --- codes ------------------------------------------------------------------

TEST_F(DispatcherTest, UnassignedCodesAndANullResultAreRefusedWithoutTouchingAnything)
{
    // Each code below is either outside the assigned range or one of the gaps inside it. Each must
    // answer false and leave the whole eight-byte result exactly as poisoned.
    connect();
    for (std::uint32_t code :
         {0u, 94u, 122u, 123u, 124u, 125u, 126u, 127u, 133u, 1000u, 0xFFFFFFFFu}) {
        Variant result = poisoned();
        EXPECT_FALSE(message(code, handle_, result)) << code;
        // This compares against a fresh `poisoned()`, which relies on `poisoned()` giving the same
        // pattern on every call.
        EXPECT_EQ(result.vUint64, poisoned().vUint64) << code;
    }
    // A null result pointer is refused even for an assigned code on a live handle, in both the
    // Variant form and the common form.
    EXPECT_FALSE(quorixProcessMessage(eQuorixFunctionMsgCode_GetStatus, handle_, nullptr, Variant(),
                                      Variant(), Variant()));
    EXPECT_FALSE(
        quorixProcessMessageCommon(eQuorixFunctionMsgCode_GetStatus, handle_, nullptr, 0, 0, 0));
}

// --- guards --------------------------------------------------------------------

struct GuardCase
{
    // The message code of a row that checks a handle or stage before doing its work.
    std::uint32_t code;
    // How much of the poisoned result a row overwrites before its guard fails. Bytes outside that
    // part must still hold the poison.
    enum
    {
        False,  // vBoolean false, bytes 1..7 untouched
        Zero32, // vUint32 0, bytes 4..7 untouched
        Zero64, // all eight bytes 0
        Keep,   // untouched
    } preset;
};

// Every guarded inline row, and the handler rows, on an unknown handle: the
// row runs (true) and leaves its preset; the two water-cooling rows answer
// false.
const GuardCase kGuardCases[] = {
    {3, GuardCase::Zero64},   {4, GuardCase::Zero32},  {7, GuardCase::Zero64},
    {8, GuardCase::Zero64},   {11, GuardCase::Zero64}, {12, GuardCase::Zero64},
    {13, GuardCase::Zero64},  {14, GuardCase::False},  {15, GuardCase::False},
    {16, GuardCase::False},   {17, GuardCase::False},  {20, GuardCase::False},
    {21, GuardCase::Zero64},  {22, GuardCase::False},  {30, GuardCase::Zero32},
    {34, GuardCase::False},   {41, GuardCase::Keep},   {42, GuardCase::Keep},
    {43, GuardCase::Zero64},  {44, GuardCase::False},  {49, GuardCase::Zero32},
    {50, GuardCase::Zero32},  {54, GuardCase::Zero32}, {58, GuardCase::Zero32},
    {59, GuardCase::False},   {67, GuardCase::False},  {69, GuardCase::False},
    {71, GuardCase::False},   {73, GuardCase::False},  {74, GuardCase::False},
    {76, GuardCase::Zero32},  {86, GuardCase::False},  {89, GuardCase::False},
    {92, GuardCase::Zero32},  {93, GuardCase::Zero32}, {95, GuardCase::Zero32},
    {97, GuardCase::Zero32},  {102, GuardCase::False}, {104, GuardCase::False},
    {109, GuardCase::False},  {110, GuardCase::False}, {113, GuardCase::False},
    {114, GuardCase::Zero32}, {118, GuardCase::False}, {121, GuardCase::Keep},
    {129, GuardCase::False},
};

// The result and a fresh poisoned pattern are copied into byte arrays. That way each preset can
// check exactly which of the eight bytes changed and which kept the poison.
void expectPreset(const GuardCase& c, const Variant& result)
{
    const Variant before = ApiTest::poisoned();
    std::uint8_t got[8], was[8];
    std::memcpy(got, &result, 8);
    std::memcpy(was, &before, 8);
    switch (c.preset) {
    case GuardCase::False:
        EXPECT_EQ(got[0], 0) << c.code;
        EXPECT_EQ(0, std::memcmp(got + 1, was + 1, 7)) << c.code;
        break;
    // `vUint32` shares the first four bytes of the union. A zeroed word with the poison intact in
    // bytes 4 to 7 shows the row wrote a 32-bit value and nothing wider.
    case GuardCase::Zero32:
        EXPECT_EQ(result.vUint32, 0u) << c.code;
        EXPECT_EQ(0, std::memcmp(got + 4, was + 4, 4)) << c.code;
        break;
    case GuardCase::Zero64:
        EXPECT_EQ(result.vUint64, 0u) << c.code;
        break;
    case GuardCase::Keep:
        EXPECT_EQ(result.vUint64, before.vUint64) << c.code;
        break;
    }
}

// `handle_ + 1000` names no registered controller. Every row must still report that it ran (true),
// leave only its preset, and send no command to the live controller.
TEST_F(DispatcherTest, GuardedRowsLeaveTheirPresetOnAnUnknownHandle)
{
    connect();
    for (const GuardCase& c : kGuardCases) {
        Variant result = poisoned();
        EXPECT_TRUE(message(c.code, handle_ + 1000, result, Variant(1u), Variant(1u))) << c.code;
        expectPreset(c, result);
    }
    EXPECT_TRUE(controller_->sentCommands().empty());
}

// With no `initialise()` call, handle 1 cannot be registered, so every guard fails the same way as
// for an unknown handle.
TEST_F(DispatcherTest, GuardedRowsLeaveTheirPresetBeforeInitialisation)
{
    for (const GuardCase& c : kGuardCases) {
        Variant result = poisoned();
        EXPECT_TRUE(message(c.code, 1, result, Variant(1u), Variant(1u))) << c.code;
        expectPreset(c, result);
    }
    // Nothing was created by the refused calls.
    EXPECT_EQ(hid_->inits(), 0u);
}

// The controller has no stage, so each stage row must fail its guard. The low-byte mask accepts
// both a false boolean and a zero word, whichever preset the row uses.
TEST_F(DispatcherTest, StageRowsNeedAStage)
{
    connect(false);
    for (std::uint32_t code : {8u, 9u, 10u, 16u, 43u, 58u, 109u, 110u, 113u, 114u}) {
        Variant result = poisoned();
        EXPECT_TRUE(message(code, handle_, result)) << code;
        EXPECT_EQ(result.vUint32 & 0xFFu, 0u) << code;
    }
}

// Rows 131 and 132 answer false and leave the result whole. This holds even with a CW56 bus device
// present, unlike the guarded rows, which answer true.
TEST_F(DispatcherTest, WaterCoolingRowsAnswerFalseAndLeaveTheResult)
{
    connect();
    controller_->addBusDevice(eBusDeviceCW56, 1);
    for (std::uint32_t code : {131u, 132u}) {
        Variant result = poisoned();
        EXPECT_FALSE(message(code, handle_, result)) << code;
        EXPECT_EQ(result.vUint64, poisoned().vUint64) << code;
    }
}

// --- buffers ---------------------------------------------------------------------

TEST_F(DispatcherTest, BuffersAreClearedBeforeTheGuardAndNullBuffersAreSafe)
{
    // `cleared` is the number of leading bytes a row zeroes before its guard. The card and bus
    // sizes 26, 18 and 7 are the field widths 25, 17 and 6 used by the card tests, each plus one
    // terminator byte.
    struct BufferCase
    {
        std::uint32_t code;
        std::size_t cleared;
    };
    // The text handlers and 37 to 40 clear the stated size (p2 = 20); the card
    // and bus rows their fixed sizes.
    const BufferCase cases[] = {{5, 20},  {6, 20},  {9, 20},  {10, 20}, {37, 20}, {38, 20},
                                {39, 20}, {40, 20}, {51, 26}, {52, 18}, {53, 7},  {55, 26},
                                {56, 18}, {57, 7},  {60, 26}, {61, 18}, {62, 7},  {63, 7},
                                {64, 26}, {65, 18}, {66, 7}};
    // The library is initialised but handle 77 is never registered. Each row clears its buffer and
    // then fails its guard with a false result.
    initialise();
    for (const BufferCase& c : cases) {
        // The buffer is 40 bytes of 0xEE, longer than any cleared size. A row that clears past its
        // stated or fixed size would overwrite a byte that must stay 0xEE.
        std::vector<std::uint8_t> buffer(40, 0xEE);
        Variant result = poisoned();
        EXPECT_TRUE(message(c.code, 77, result, pointer(buffer.data()), Variant(20u)));
        EXPECT_FALSE(result.vBoolean) << c.code;
        for (std::size_t i = 0; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], i < c.cleared ? 0 : 0xEE) << c.code << " byte " << i;
        // The same rows with a null buffer must skip the clearing and still return true.
        EXPECT_TRUE(message(c.code, 77, result, pointer(nullptr), Variant(20u))) << c.code;
    }
    // Rows that write a caller's record refuse a null one on a live handle.
    auto controller = std::make_unique<DispatchController>();
    const std::uint64_t handle = registerController(std::move(controller));
    Variant size;
    size.vUint64 = 8;
    for (std::uint32_t code : {5u, 6u, 37u, 68u, 77u, 96u, 108u, 120u, 121u, 130u}) {
        Variant result = poisoned();
        EXPECT_TRUE(message(code, handle, result, pointer(nullptr), size, size)) << code;
    }
    Variant result = poisoned();
    // Row 75 takes the program index in p1 and the record pointer in p2. A null record gives a
    // false result.
    EXPECT_TRUE(message(75, handle, result, Variant(1u), pointer(nullptr)));
    EXPECT_FALSE(result.vBoolean);
}

TEST_F(DispatcherTest, VersionFieldsCopyAtMostSixBytesOfTheStatedSize)
{
    connect();
    // The firmware string is seven characters long, one more than the six the rows copy.
    setInfo([](ConnectionInformation& info) {
        std::memcpy(info.controllerFirmwareVersion, "V3.10.7", 7);
        std::memcpy(info.stageHardwareVersion, "H2", 2);
    });
    char small[8];
    std::memset(small, 'x', sizeof small);
    Variant result = poisoned();
    // A stated size of 3 copies min(6, 3) = 3 bytes, "V3.". No terminator is written beyond the
    // stated size, so bytes 3 to 7 keep their 'x'.
    EXPECT_TRUE(message(37, handle_, result, pointer(small), Variant(3u)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_EQ(std::string(small, 8), std::string("V3.xxxxx"));

    char large[24];
    std::memset(large, 'x', sizeof large);
    // A stated size of 20 copies six bytes, "V3.10.", and zeroes bytes 6 to 19. Byte 20 is past
    // the stated size and keeps its 'x'.
    EXPECT_TRUE(message(37, handle_, result, pointer(large), Variant(20u)));
    EXPECT_EQ(std::string(large, 6), "V3.10.");
    for (int i = 6; i < 20; ++i)
        EXPECT_EQ(large[i], 0) << i;
    EXPECT_EQ(large[20], 'x');

    // The two-character stage hardware version ends in the zeroes of the cleared field, so it
    // reads back as a terminated string.
    EXPECT_TRUE(message(40, handle_, result, pointer(large), Variant(20u)));
    EXPECT_STREQ(large, "H2");
}

// --- controller rows -------------------------------------------------------------

TEST_F(DispatcherTest, DataRateIsClampedAndAnUnknownHandleLeavesTheResult)
{
    connect();
    // The rate written through row 42 is clamped to the range 5 to 1000 and read back through row
    // 41. For example, 0 and 4 become 5, and 5000 becomes 1000.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 5}, {4, 5}, {5, 5}, {500, 500}, {1000, 1000}, {5000, 1000}};
    for (const auto& [asked, set] : cases) {
        Variant result;
        EXPECT_TRUE(message(42, handle_, result, Variant(asked)));
        EXPECT_TRUE(result.vBoolean);
        EXPECT_TRUE(message(41, handle_, result));
        EXPECT_EQ(result.vUint32, set) << asked;
    }
}

TEST_F(DispatcherTest, OptionBoardTypeTranslatesTheSlotCode)
{
    connect();
    // Only the codes 10519 and 10513 translate to board types. Slot 3's code 12345, slot 4 with no
    // code and slot 9 all give 0.
    controller_->setSlotCode(1, 10519);
    controller_->setSlotCode(2, 10513);
    controller_->setSlotCode(3, 12345);
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1, eOptionBoardTypeVacuum10519}, {2, eOptionBoardTypeHSS}, {3, 0}, {4, 0}, {9, 0}};
    for (const auto& [slot, type] : cases) {
        Variant result = poisoned();
        EXPECT_TRUE(message(49, handle_, result, Variant(slot)));
        EXPECT_EQ(result.vUint32, type) << slot;
    }
}

TEST_F(DispatcherTest, ControllerTypeTestsTheModelCode)
{
    connect();
    struct Case
    {
        std::uint32_t model;
        ControllerType type;
        bool answer;
    };
    // Model 0 counts as a C55 but not as "any" controller. 10014 is "any" and not a C55. 10015 is
    // a C56 and 10013 is not. Each model-specific type matches only its own model, and type value
    // 5 matches nothing.
    const Case cases[] = {
        {0, eControllerTypeC55, true},
        {0, eControllerTypeAny, false},
        {10014, eControllerTypeAny, true},
        {10014, eControllerTypeC55, false},
        {10015, eControllerTypeC56, true},
        {10013, eControllerTypeC56, false},
        {10014, eControllerTypeModel10014, true},
        {10015, eControllerTypeModel10014, false},
        {10015, eControllerTypeModel10015, true},
        {10015, static_cast<ControllerType>(5), false},
    };
    for (const Case& c : cases) {
        // The lambda captures `c` by reference, so each pass replaces the model before row 67 is
        // asked.
        setInfo([&](ConnectionInformation& info) { info.controllerModel = c.model; });
        Variant result = poisoned();
        EXPECT_TRUE(message(67, handle_, result, Variant(c.type)));
        EXPECT_EQ(result.vBoolean, c.answer) << c.model << " " << c.type;
    }
}

TEST_F(DispatcherTest, RecordWordsComeFromTheirOffsets)
{
    connect();
    // Each field holds a value matching the offset in its name, so a row reading the wrong offset
    // returns a recognisably wrong number.
    setInfo([](ConnectionInformation& info) {
        info.controllerModel = 10015;
        info.controllerWord72 = 72;
        info.mainsFrequency = 8;
        info.controllerWord84 = 84;
        info.stageId = 96;
        info.stageWord160 = 160;
        info.stageByte188 = 0x11;
        info.stageFlags = 0x22;
        info.stageMinTemp = -196.0F;
        info.stageMaxTemp = 600.0F;
        info.maxRampRate = 150.0F;
        info.heater1LimitWord180 = 180;
        info.heater1LimitWord184 = 184;
        info.heater2MinTemp = -40.0F;
        info.heater2MaxTemp = 120.0F;
        info.heater2MaxRampRate = 30.0F;
        info.heater2LimitWord408 = 408;
        info.heater2LimitWord412 = 412;
    });
    Variant result;
    EXPECT_TRUE(message(95, handle_, result));
    EXPECT_EQ(result.vUint32, 10015u);
    EXPECT_TRUE(message(93, handle_, result));
    EXPECT_EQ(result.vUint32, 96u);
    EXPECT_TRUE(message(97, handle_, result));
    EXPECT_EQ(result.vUint32, 160u);
    EXPECT_TRUE(message(76, handle_, result));
    // Row 76 packs `stageByte188` into the low byte and `stageFlags` into the next one: 0x11 and
    // 0x22 give 0x2211.
    EXPECT_EQ(result.vUint32 & 0xFFFFu, 0x2211u);

    std::uint32_t words[3] = {};
    // Row 68 fills three consecutive words: the word at 72, the mains frequency, then the word at
    // 84.
    EXPECT_TRUE(message(68, handle_, result, pointer(words)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_EQ(words[0], 72u);
    EXPECT_EQ(words[1], 8u);
    EXPECT_EQ(words[2], 84u);

    float limits[5];
    // Row 77 writes five four-byte slots for the heater given in p2: three floats followed by two
    // 32-bit words.
    EXPECT_TRUE(message(77, handle_, result, pointer(limits), Variant(1u)));
    EXPECT_FLOAT_EQ(limits[0], -196.0F);
    EXPECT_FLOAT_EQ(limits[1], 600.0F);
    EXPECT_FLOAT_EQ(limits[2], 150.0F);
    std::uint32_t w[2];
    // The last two slots hold integers, so they are read out by `memcpy` rather than as floats.
    std::memcpy(w, limits + 3, sizeof w);
    EXPECT_EQ(w[0], 180u);
    EXPECT_EQ(w[1], 184u);
    EXPECT_TRUE(message(77, handle_, result, pointer(limits), Variant(2u)));
    EXPECT_FLOAT_EQ(limits[0], -40.0F);
    EXPECT_FLOAT_EQ(limits[2], 30.0F);
    std::memcpy(w, limits + 3, sizeof w);
    EXPECT_EQ(w[0], 408u);
    EXPECT_EQ(w[1], 412u);
    // The 0x55 fill makes it visible that row 77 zeroes all five slots for heater 3. It still
    // answers true.
    std::memset(limits, 0x55, sizeof limits);
    result = poisoned();
    EXPECT_TRUE(message(77, handle_, result, pointer(limits), Variant(3u)));
    EXPECT_TRUE(result.vBoolean);
    for (float f : limits)
        EXPECT_EQ(f, 0.0F);
}

TEST_F(DispatcherTest, ProgramControlIsSentOnlyWhileProgramOneRuns)
{
    connect();
    Variant result = poisoned();
    // Program 1 is not running yet. Row 89 answers false and queues nothing.
    EXPECT_TRUE(message(89, handle_, result, Variant(0x12345u), Variant(0x6u)));
    EXPECT_FALSE(result.vBoolean);
    EXPECT_TRUE(controller_->sentCommands().empty());

    // The program state is fetched, its run flags are changed, and the whole record is stored back
    // for program 1.
    Running running = controller_->getProgramState(1);
    running.runFlags = QUORIX_RUNNING_FLAG_PROGRAM_RUNNING;
    controller_->setProgramState(1, running);
    // Rows 89, 90 and 91 each send their own program-control command. All three are gated on
    // program 1 running.
    const std::pair<std::uint32_t, std::uint16_t> cases[] = {{89, eCMDC55_PROGRAMCONTROL1},
                                                             {90, eCMDC55_PROGRAMCONTROL2},
                                                             {91, eCMDC55_PROGRAMCONTROL3}};
    for (const auto& [code, command] : cases) {
        EXPECT_TRUE(message(code, handle_, result, Variant(0x12345u), Variant(0x6u)));
        EXPECT_TRUE(result.vBoolean);
        const test::SentCommand sent = controller_->sentCommands().back();
        EXPECT_EQ(sent.command, command);
        EXPECT_EQ(sent.length, 0);
        // Only the low 16 bits of p1 travel: 0x12345 is sent as 0x2345. The command carries no
        // data (length 0) and waits for a reply.
        EXPECT_EQ(sent.param1, 0x2345);
        EXPECT_EQ(sent.param2, 6);
        EXPECT_TRUE(sent.expectReply);
    }

    Running copy{};
    // Row 75 copies program 1's running record into the caller's record, including the flag set
    // above.
    EXPECT_TRUE(message(75, handle_, result, Variant(1u), pointer(&copy)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_EQ(copy.runFlags, QUORIX_RUNNING_FLAG_PROGRAM_RUNNING);
}

TEST_F(DispatcherTest, RawCommandResetsTheReplyStatusBeforeQueueing)
{
    connect();
    // This leaves a delivered reply in place, so the raw command must clear it. Otherwise row 121
    // would return a stale reply.
    controller_->deliverRawReply(); // a reply of an earlier command
    // The header words are the command, the data length, param1 and param2. The length of 4
    // selects all four data bytes.
    const std::uint16_t header[4] = {0x0601, 4, 7, 9};
    const std::uint8_t data[4] = {1, 2, 3, 4};
    Variant result = poisoned();
    EXPECT_TRUE(message(120, handle_, result, pointer(const_cast<std::uint16_t*>(header)),
                        pointer(const_cast<std::uint8_t*>(data))));
    EXPECT_TRUE(result.vBoolean);
    // Exactly one reset took place, and `heldAtLastSend` being false shows the status was already
    // cleared when the command was queued.
    EXPECT_EQ(controller_->replyResets(), 1);
    EXPECT_FALSE(controller_->heldAtLastSend());
    test::SentCommand sent = controller_->sentCommands().back();
    EXPECT_EQ(sent.command, 0x0601);
    EXPECT_EQ(sent.param1, 7);
    EXPECT_EQ(sent.param2, 9);
    EXPECT_EQ(sent.data, std::vector<std::uint8_t>({1, 2, 3, 4}));
    EXPECT_TRUE(sent.expectReply);

    std::uint32_t reply = 0;
    // No reply has arrived since the reset. Row 121 answers false and leaves the caller's word at
    // 0.
    EXPECT_TRUE(message(121, handle_, result, pointer(&reply), Variant(int32_t{4})));
    EXPECT_FALSE(result.vBoolean);
    EXPECT_EQ(reply, 0u);
    controller_->deliverRawReply();
    // Once a reply is delivered, row 121 copies four bytes of it into `reply`.
    EXPECT_TRUE(message(121, handle_, result, pointer(&reply), Variant(int32_t{4})));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_EQ(reply, 0x0601CAFEu);

    // 128 queues without waiting for a reply and leaves the status alone.
    EXPECT_TRUE(message(128, handle_, result, pointer(const_cast<std::uint16_t*>(header)),
                        pointer(nullptr)));
    sent = controller_->sentCommands().back();
    EXPECT_FALSE(sent.expectReply);
    EXPECT_EQ(controller_->replyResets(), 1);
}

// --- cards and bus devices --------------------------------------------------------

TEST_F(DispatcherTest, CardRowsCopyFieldsOfTheSlotCardsBlock)
{
    connect();
    PatternCard* vacuum = controller_->addCard(3, 10504);
    PatternCard* dtc = controller_->addCard(2, 10505);
    // The third argument gives the card layout. Layout 0 is the tensile case the table expects to
    // copy nothing.
    PatternCard* tensileOld = controller_->addCard(1, 10503, 0);
    PatternCard* video = controller_->addCard(4, 10506);
    (void)tensileOld;
    (void)video;

    struct Case // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
    {
        std::uint32_t code, slot, device;
        PatternCard* card;
        std::size_t offset, bytes;
        bool answer;
    };
    // Each row copies a field from the card's block. Device 0 uses offsets 4, 29 and 46 (4 + 25 =
    // 29, 29 + 17 = 46). Later devices sit 80 bytes apart on the vacuum card (116, then 196), and
    // device 2 on the DTC card starts at 188.
    const Case cases[] = {
        {51, 3, 0, vacuum, 4, 25, true},   {52, 3, 0, vacuum, 29, 17, true},
        {53, 3, 0, vacuum, 46, 6, true},   {55, 3, 1, vacuum, 116, 25, true},
        {56, 3, 1, vacuum, 141, 17, true}, {57, 3, 1, vacuum, 158, 6, true},
        {55, 3, 2, vacuum, 196, 25, true}, {56, 3, 2, vacuum, 221, 17, true},
        {57, 3, 2, vacuum, 238, 6, true},  {55, 2, 2, dtc, 188, 25, true},
        {56, 2, 2, dtc, 213, 17, true},    {57, 2, 2, dtc, 230, 6, true},
        {55, 3, 3, nullptr, 0, 0, false},  {55, 4, 1, nullptr, 0, 0, false},
        {55, 1, 1, nullptr, 0, 0, true}, // tensile card, layout 0: nothing, still true
        {51, 2, 0, dtc, 4, 25, true},      {51, 9, 0, nullptr, 0, 0, false},
    };
    // With no card or no such device, only the cleared first byte is checked. That shows the
    // clearing happened even when the answer was false.
    for (const Case& c : cases) {
        std::uint8_t buffer[32];
        std::memset(buffer, 0xEE, sizeof buffer);
        Variant result = poisoned();
        EXPECT_TRUE(
            message(c.code, handle_, result, pointer(buffer), Variant(c.slot), Variant(c.device)));
        EXPECT_EQ(result.vBoolean, c.answer) << c.code << "/" << c.slot << "/" << c.device;
        if (c.card != nullptr)
            EXPECT_EQ(0, std::memcmp(buffer, c.card->block().data() + c.offset, c.bytes))
                << c.code << "/" << c.slot << "/" << c.device;
        else
            EXPECT_EQ(buffer[0], 0) << c.code;
    }

    // Row 54 takes the slot in p2 and returns the card's device count. The video card and an empty
    // slot both give 0.
    const std::pair<std::uint32_t, std::uint32_t> counts[] = {
        {3, 2}, {2, 2}, {1, 1}, {4, 0}, {9, 0}};
    for (const auto& [slot, count] : counts) {
        Variant result = poisoned();
        EXPECT_TRUE(message(54, handle_, result, Variant(), Variant(slot)));
        EXPECT_EQ(result.vUint32, count) << slot;
    }
}

TEST_F(DispatcherTest, TheTensileCardsFirstDeviceNeedsLayoutOneOrTwo)
{
    connect();
    // A tensile card with layout 2 exposes device 1's name at offset 116, the same place as on the
    // vacuum card.
    PatternCard* card = controller_->addCard(2, 10530, 2);
    char name[26];
    Variant result;
    EXPECT_TRUE(message(55, handle_, result, pointer(name), Variant(2u), Variant(1u)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_EQ(0, std::memcmp(name, card->block().data() + 116, 25));
}

TEST_F(DispatcherTest, BusDeviceRowsTestPresenceAndCopyFields)
{
    connect();
    PatternBusDevice* hg = controller_->addBusDevice(eBusDeviceHG55, 21250);
    controller_->addBusDevice(eBusDeviceLNP, 9999); // identifier out of its range
    controller_->addBusDevice(eBusDeviceKeypod, 11500);
    controller_->addBusDevice(eBusDeviceImagingStation, 12099);
    controller_->addBusDevice(eBusDeviceCW56, 0);
    // Presence depends on the identifier as well as the type, so the LNP device with identifier
    // 9999 counts as absent. CW56 with identifier 0 still counts as present. The types 6 and 0 are
    // never present.
    const std::pair<std::uint32_t, bool> presence[] = {{eBusDeviceHG55, true},
                                                       {eBusDeviceLNP, false},
                                                       {eBusDeviceKeypod, true},
                                                       {eBusDeviceImagingStation, true},
                                                       {eBusDeviceCW56, true},
                                                       {6, false},
                                                       {0, false}};
    for (const auto& [type, present] : presence) {
        Variant result = poisoned();
        EXPECT_TRUE(message(59, handle_, result, Variant(type)));
        EXPECT_EQ(result.vBoolean, present) << type;
    }

    Variant result;
    // Row 92 returns the identifier given when the device was added.
    EXPECT_TRUE(message(92, handle_, result, Variant(std::uint32_t{eBusDeviceHG55})));
    EXPECT_EQ(result.vUint32, 21250u);

    // Each entry pairs a row with the offset and width of the field it copies from the bus
    // device's block.
    const std::pair<std::uint32_t, std::pair<std::size_t, std::size_t>> fields[] = {
        {60, {4, 25}}, {61, {29, 17}}, {62, {52, 6}}, {63, {46, 6}}};
    for (const auto& [code, field] : fields) {
        std::uint8_t buffer[32];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_TRUE(message(code, handle_, result, pointer(buffer),
                            Variant(std::uint32_t{eBusDeviceHG55})));
        EXPECT_TRUE(result.vBoolean) << code;
        EXPECT_EQ(0, std::memcmp(buffer, hg->block().data() + field.first, field.second)) << code;
        EXPECT_EQ(buffer[field.second], 0) << code; // the terminator byte was cleared
    }
}

// --- stage rows ---------------------------------------------------------------------

TEST_F(DispatcherTest, StageRowsReachTheStage)
{
    connect();
    // The stage pointer stays valid because the controller that owns it remains registered for the
    // whole test.
    RecordingStage* stage = controller_->stage();
    // Row 43 returns this 64-bit value unchanged, all eight bytes of it.
    stage->cableLimit = 0x4248000042C80000ULL;
    Variant result = poisoned();

    EXPECT_TRUE(message(16, handle_, result, Variant(true)));
    EXPECT_TRUE(result.vBoolean); // whatever the stage answered
    EXPECT_TRUE(message(16, handle_, result, Variant(false)));
    // One start and one stop show that p1 chose between starting and stopping the stage.
    EXPECT_EQ(stage->starts.load(), 1);
    EXPECT_EQ(stage->stops.load(), 1);

    EXPECT_TRUE(message(43, handle_, result));
    EXPECT_EQ(result.vUint64, 0x4248000042C80000ULL);
    EXPECT_TRUE(message(58, handle_, result));
    EXPECT_EQ(result.vUint32, static_cast<std::uint32_t>(eStageGroupStandard));

    char name[] = "run";
    EXPECT_TRUE(message(109, handle_, result, pointer(name)));
    EXPECT_TRUE(result.vBoolean);
    // A null name is still accepted and is recorded as an empty string.
    EXPECT_TRUE(message(109, handle_, result, pointer(nullptr)));
    EXPECT_EQ(stage->recordings(), std::vector<std::string>({"run", ""}));
    EXPECT_TRUE(message(110, handle_, result));
    EXPECT_EQ(stage->recordingStops.load(), 1);

    // Row 113 stores the value and row 114 returns it.
    EXPECT_TRUE(message(113, handle_, result, Variant(250u)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_TRUE(message(114, handle_, result));
    EXPECT_EQ(result.vUint32, 250u);

    char text[32];
    EXPECT_TRUE(message(10, handle_, result, pointer(text), Variant(32u)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_STREQ(text, "Recording stage");
    // With a stated size of 4, only four bytes are copied and no terminator is added, so exactly
    // four bytes are compared.
    EXPECT_TRUE(message(9, handle_, result, pointer(text), Variant(4u)));
    EXPECT_EQ(std::string(text, 4), "STG-");
}

TEST_F(DispatcherTest, DeviceSpecificRowsRunAndReportFailure)
{
    connect();
    // Each of these rows runs on the recording stage (true from dispatch) and reports false in the
    // result.
    for (std::uint32_t code :
         {17u, 18u, 19u, 20u,  23u,  24u,  25u,  26u,  27u,  28u,  29u,  31u, 32u, 33u,
          34u, 44u, 45u, 46u,  47u,  48u,  78u,  79u,  80u,  81u,  82u,  83u, 84u, 85u,
          86u, 87u, 88u, 103u, 104u, 105u, 106u, 115u, 116u, 117u, 118u, 129u}) {
        Variant result = poisoned();
        EXPECT_TRUE(message(code, handle_, result, Variant(true), Variant(1u))) << code;
        EXPECT_FALSE(result.vBoolean) << code;
    }
    Variant result = poisoned();
    // Row 30 reports a zero word instead.
    EXPECT_TRUE(message(30, handle_, result));
    EXPECT_EQ(result.vUint32, 0u);
}

// --- connection records ---------------------------------------------------------------

TEST_F(DispatcherTest, ConnectionRecordsAreCopiedOrZeroed)
{
    initialise();
    CommsInfo info{};
    // The serial record is built for a device path, and a USB record is filled in by hand. Both
    // are handed over at registration.
    quorixInitialiseSerialCommsInfo(&info, "/dev/ttyQX0");
    USBDeviceInfo device{};
    device.productID = 2;
    std::strcpy(device.serialNumber, "SIM00042");
    const std::uint64_t handle =
        registerController(std::make_unique<DispatchController>(), &info, &device);

    CommsInfo copy;
    std::memset(&copy, 0xEE, sizeof copy);
    Variant result = poisoned();
    EXPECT_TRUE(message(96, handle, result, pointer(&copy)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_EQ(0, std::memcmp(&copy, &info, sizeof info));
    USBDeviceInfo deviceCopy;
    EXPECT_TRUE(message(130, handle, result, pointer(&deviceCopy)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_EQ(0, std::memcmp(&deviceCopy, &device, sizeof device));

    std::memset(&copy, 0xEE, sizeof copy);
    // For an unknown handle, row 96 zeroes the record and answers false. Row 130 below also zeroes
    // its record but answers true.
    EXPECT_TRUE(message(96, handle + 1, result, pointer(&copy)));
    EXPECT_FALSE(result.vBoolean);
    const CommsInfo zeros{};
    EXPECT_EQ(0, std::memcmp(&copy, &zeros, sizeof copy));
    std::memset(&deviceCopy, 0xEE, sizeof deviceCopy);
    EXPECT_TRUE(message(130, handle + 1, result, pointer(&deviceCopy)));
    EXPECT_TRUE(result.vBoolean);
    const USBDeviceInfo noDevice{};
    EXPECT_EQ(0, std::memcmp(&deviceCopy, &noDevice, sizeof deviceCopy));
}

// --- process-wide switches ---------------------------------------------------------------

TEST_F(DispatcherTest, SwitchRowsFollowTheirRules)
{
    // These rows act on process-wide settings, so handle 0 is used throughout and never checked.
    Variant result = poisoned();
    // Before initialisation: data logging cannot be allowed, the log file
    // switch changes.
    EXPECT_TRUE(message(111, 0, result));
    EXPECT_FALSE(result.vBoolean);
    EXPECT_FALSE(AllowDataLogging());
    // Before initialisation, row 100 succeeds and `CreateLogFile` then reads false.
    EXPECT_TRUE(message(100, 0, result));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_FALSE(CreateLogFile());

    // A request for level 7 leaves level 3 and turns logging on. Row 36 below drops back to level
    // 0 and turns it off.
    EXPECT_TRUE(message(35, 0, result, Variant(7u)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_EQ(LoggingLevel(), 3u);
    EXPECT_TRUE(LoggingEnabled());
    EXPECT_TRUE(message(36, 0, result));
    EXPECT_EQ(LoggingLevel(), 0u);
    EXPECT_FALSE(LoggingEnabled());
    EXPECT_TRUE(message(119, 0, result, Variant(2u)));
    EXPECT_EQ(LoggingLevel(), 2u);
    EXPECT_TRUE(message(98, 0, result));
    EXPECT_TRUE(SerialLoopbackTesting());
    EXPECT_TRUE(message(99, 0, result));
    EXPECT_FALSE(SerialLoopbackTesting());

    ASSERT_TRUE(quorixInitialiseSDK(nullptr, nullptr, false));
    result = poisoned();
    // Once initialised, row 101 still answers true, but the log-file switch no longer changes.
    EXPECT_TRUE(message(101, 0, result));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_FALSE(CreateLogFile()); // unchanged once initialised
    // Data logging can only be allowed after initialisation. Row 112 withdraws it again.
    EXPECT_TRUE(message(111, 0, result));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_TRUE(AllowDataLogging());
    EXPECT_TRUE(message(112, 0, result));
    EXPECT_FALSE(AllowDataLogging());
}

TEST_F(DispatcherTest, CommonFormCopiesAllEightBytesOfAZeroStartedResult)
{
    connect();
    Variant result = poisoned();
    // A bool row writes one byte; the common form hands out its own zeroed
    // result whole.
    EXPECT_TRUE(quorixProcessMessageCommon(69, handle_, &result, 0, 0, 0));
    EXPECT_EQ(result.vUint64, 1u);
    // Parameters travel as the Variants' eight bytes.
    std::uint32_t words[3] = {};
    setInfo([](ConnectionInformation& info) { info.mainsFrequency = 8; });
    // The pointer travels as the integer value of the parameter's eight bytes.
    EXPECT_TRUE(quorixProcessMessageCommon(68, handle_, &result,
                                           reinterpret_cast<std::uintptr_t>(words), 0, 0));
    EXPECT_EQ(words[1], 8u);
    result = poisoned();
    // Even for the unassigned code 94, the common form writes back its zeroed result, unlike the
    // Variant form above, which leaves the poison.
    EXPECT_FALSE(quorixProcessMessageCommon(94, handle_, &result, 0, 0, 0));
    EXPECT_EQ(result.vUint64, 0u);
}

// --- USB device list -----------------------------------------------------------------------

TEST_F(DispatcherTest, DeviceListCountsEveryBoxAndCopiesUpToTheCapacity)
{
    // The three boxes are attached before `initialise()`, so they are already present when row 107
    // counts devices.
    for (const char* serial : {"SIM00001", "SIM00002", "SIM00003"}) {
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        config.identity.serial = serial;
        hid_->attach(config);
    }
    initialise();
    Variant result = poisoned();
    EXPECT_TRUE(message(107, 0, result, Variant(0u)));
    EXPECT_EQ(result.vUint32, 3u);

    USBDeviceInfo devices[2];
    std::memset(devices, 0xEE, sizeof devices);
    // With a capacity of 1 (p2), row 108 still returns the full count of 3 but writes only the
    // first entry.
    EXPECT_TRUE(message(108, 0, result, pointer(devices), Variant(1u), Variant(0u)));
    EXPECT_EQ(result.vUint32, 3u);
    // Only the serial prefix is checked, because the test does not rely on which box is listed
    // first.
    EXPECT_EQ(std::string(devices[0].serialNumber).rfind("SIM0000", 0), 0u);
    EXPECT_EQ(devices[1].vendorID, 0xEEEE); // beyond the capacity: untouched
}

// --- concurrency -------------------------------------------------------------------

TEST_F(DispatcherTest, MessagesRacingACloseOfTheirHandleNeverReachAFreedController)
{
    initialise();
    test::FakeController::Observer observer;
    // The observer records when the controller is destroyed and whether that happened while a call
    // was inside it.
    const std::uint64_t handle = registerController(
        std::make_unique<test::FakeController>(true, kControllerTransportUSB, &observer));
    ASSERT_NE(handle, 0u);

    std::promise<void> started;
    std::future<void> running = started.get_future();
    std::atomic<bool> stop{false};
    std::atomic<bool> first{false};
    // The caller thread keeps sending two messages on the handle until `stop`, so the close below
    // races live calls.
    std::thread caller([&] {
        while (!stop.load()) {
            Variant result;
            std::uint32_t words[3];
            quorixProcessMessage(eQuorixFunctionMsgCode_GetStatus, handle, &result, Variant(),
                                 Variant(), Variant());
            quorixProcessMessage(eQuorixFunctionMsgCode_GetControllerInfoWords, handle, &result,
                                 pointer(words), Variant(), Variant());
            // `exchange` makes sure `set_value` is called only once. A second call on the same
            // promise would throw.
            if (!first.exchange(true))
                started.set_value();
        }
    });
    // The close waits until at least one pass of the caller has finished, so calls are in flight
    // when it starts.
    EXPECT_EQ(running.wait_for(kPatience), std::future_status::ready);
    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle, result));
    EXPECT_TRUE(result.vBoolean);
    stop = true;
    caller.join();
    // The controller is destroyed exactly once and never while a racing call was inside it.
    EXPECT_EQ(observer.destroyed.load(), 1);
    EXPECT_FALSE(observer.destroyedDuringCall.load());
    // After the close, the handle answers as unknown, so the controller id reads 0.
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetControllerId, handle, result));
    EXPECT_EQ(result.vUint32, 0u);
}

} // namespace
} // namespace QuorixSDK::apitest
