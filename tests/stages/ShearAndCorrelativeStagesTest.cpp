// The shear cell stage (group 8) and the correlative microscopy stage
// (group 11): which value each answers from which block offset, the status
// bits each rewrites, short and long status replies, the correlative stage's
// commands and settings, reset and the data-log columns.
#include "StageTestSupport.h"
#include "comms/Command.h"
#include "comms/Payload.h"
#include "controller/FakeController.h"
#include "stages/CorrelativeMicroscopyStage.h"
#include "stages/HalvorShearingSystemStage.h"
#include "stages/StageFactory.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace QuorixSDK {
namespace {

using stagetest::markedPayload;
using stagetest::statusReply;
using test::FakeController;
using test::SentCommand;

// Tells expectAnswers how to derive each expected value from the same payload the stage parsed.
enum class Kind
{
    F,   ///< float at the offset, vFloat32
    U,   ///< u32 at the offset, vUint32
    W,   ///< the 32-byte water-cooling record at the offset
    Bit, ///< vBoolean: bit `offset` of the status word
};

// One reading to check. For Kind::Bit the offset is a bit number within the status word, not a
// byte offset.
struct Answer
{
    StageValueType value;
    Kind kind;
    std::size_t offset;
};

/// Checks every answer against a payload whose bytes tell where they came
/// from.
void expectAnswers(IStage& stage, const std::vector<std::uint8_t>& payload,
                   const std::vector<Answer>& answers, std::size_t statusOffset = 0)
{
    // Each expected value is read back from the payload at the answer's offset, so the tables
    // carry no numbers and a wrong offset in the stage shows as a mismatch.
    for (const Answer& a : answers) {
        SCOPED_TRACE(testing::Message() << "value " << a.value);
        Variant out;
        // Only water-cooling reads get a record buffer: getValue copies 32 bytes into in.vPtr and
        // reports success in vBoolean.
        std::uint8_t record[32] = {};
        Variant in;
        if (a.kind == Kind::W)
            in.vPtr = record;
        // An ASSERT here returns from expectAnswers, skipping the remaining answers.
        ASSERT_TRUE(stage.getValue(a.value, in, out));
        switch (a.kind) {
        case Kind::F:
            EXPECT_EQ(out.vFloat32, readF32(payload, a.offset).value());
            break;
        case Kind::U:
            EXPECT_EQ(out.vUint32, readU32(payload, a.offset).value());
            break;
        case Kind::W:
            EXPECT_TRUE(out.vBoolean);
            // Compares all 32 bytes, so a record copied from a wrong offset or cut short fails.
            EXPECT_EQ(std::memcmp(record, payload.data() + a.offset, sizeof record), 0);
            break;
        case Kind::Bit:
            // statusOffset must point at the stage's status word (40 for the correlative stage),
            // and the payload must already hold that word as the stage rewrites it.
            EXPECT_EQ(out.vBoolean,
                      ((readU32(payload, statusOffset).value() >> a.offset) & 1U) != 0);
            break;
        }
    }
}

// Each value must be refused; what out holds afterwards is not checked.
void expectUnanswered(IStage& stage, std::initializer_list<StageValueType> values)
{
    for (StageValueType value : values) {
        Variant out;
        EXPECT_FALSE(stage.getValue(value, Variant(), out)) << "value " << value;
    }
}

struct ResolutionCase
{
    StageValueType value;
    float places;
    float step;
};

// Selector 0 asks for decimal places and 7 for the step; a heater temperature, for example, gives
// 2 places and a 0.01 step.
void expectResolutions(IStage& stage, const std::vector<ResolutionCase>& cases)
{
    for (const ResolutionCase& c : cases) {
        Variant places;
        Variant step;
        EXPECT_TRUE(stage.getResolution(c.value, places, 0)) << c.value;
        EXPECT_TRUE(stage.getResolution(c.value, step, 7)) << c.value;
        EXPECT_EQ(places.vFloat32, c.places) << c.value;
        EXPECT_EQ(step.vFloat32, c.step) << c.value;
    }
}

std::vector<std::string> recordOne(Stage& stage, const std::string& name, const Command& reply)
{
    // The manual clock makes the row's timestamp independent of wall time.
    stage.setClock(&stagetest::ManualClock::read);
    // Logging is allowed only for this one recording and switched off again, so other tests run
    // with it off.
    SetAllowDataLogging(true);
    stage.startDataRecording(stagetest::tempDir() + "/" + name + ".csv");
    // The clock moves 1000 before the single reply; callers expect exactly a header and one row
    // back.
    stagetest::ManualClock::advance(1000);
    stage.parseReply(&reply);
    stage.stopDataRecording();
    SetAllowDataLogging(false);
    // dataFileName() names the file that the recording wrote.
    return stagetest::splitLines(stagetest::readFile(stage.dataFileName()));
}

std::string floatText(float value)
{
    char buffer[64];
    // "%f" gives six decimals, so 36.5 prints as 36.500000, which is how rows are expected to
    // print floats.
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}

class StageFixture : public ::testing::Test
{
protected:
    // Builds the stage through the factory and casts it to the concrete type. EXPECT is used
    // because ASSERT cannot return a value, so each test asserts the pointer itself.
    template <class Concrete> Concrete* make(StageGroup group)
    {
        stage_ = StageFactory::getInstance()->create(group, &controller_);
        auto* concrete = dynamic_cast<Concrete*>(stage_.get());
        EXPECT_NE(concrete, nullptr) << "group " << group;
        return concrete;
    }

    // Declared before stage_, so it outlives the stage that holds its address.
    FakeController controller_;
    StagePtr stage_;
};

// --- the shear cell stage ---------------------------------------------------------

constexpr std::size_t kShearProgram1 = 92;
// The two program records start 40 bytes apart. Zeroing 80 bytes from 92 clears both, up to 172
// where the water-cooling record begins.
constexpr std::size_t kShearProgram2 = 132;
// Byte offset of the word read as value HssStatus.
constexpr std::size_t kShearStatus = 48;

// WaterCoolingTemp reads the first float of the 32-byte water-cooling record at 172.
const std::vector<Answer> kShearAnswers = {
    {eStageValueTypeHeater1Temp, Kind::F, 0},
    {eStageValueTypeHeater2Temp, Kind::F, 4},
    {eStageValueTypeHssGapPos, Kind::F, 12},
    {eStageValueTypeBlueSignal, Kind::F, 16},
    {eStageValueTypeGreenSignal, Kind::F, 20},
    {eStageValueTypePinkSignal, Kind::F, 24},
    {eStageValueTypeHssShearTime, Kind::F, 32},
    {eStageValueTypeHssForce, Kind::F, 36},
    {eStageValueTypeHssStatus, Kind::U, 48},
    {eStageValueTypeWaterCoolingData, Kind::W, 172},
    {eStageValueTypeWaterCoolingTemp, Kind::F, 172},
};

class ShearStage : public StageFixture
{
protected:
    // Group 8 must come back from the factory as HalvorShearingSystemStage.
    void SetUp() override { shear_ = make<HalvorShearingSystemStage>(eStageGroupHSS); }
    HalvorShearingSystemStage* shear_ = nullptr;
};

TEST_F(ShearStage, AnswersEachReadingFromItsOffset)
{
    ASSERT_NE(shear_, nullptr);
    // The program records carry no status flags, so the status word keeps
    // the reply's bits but the five rewritten ones.
    std::vector<std::uint8_t> payload = markedPayload(kShearStageBlockSize);
    // In a marked payload the slot at offset k reads k + 0.5, as the expected 36.5 at offset 36
    // shows. Zeroing both program records leaves program 1 with no flags.
    std::memset(payload.data() + kShearProgram1, 0, 80);
    const Command reply = statusReply(payload);
    shear_->parseReply(&reply);
    // The stage rewrites bits 0, 3, 4, 5 and 6 (mask 0x79). With no flags in program 1 all five
    // read 0, so the expected word is the marked word with them cleared.
    writeU32(payload, kShearStatus, readU32(payload, kShearStatus).value() & ~0x79U);
    expectAnswers(*shear_, payload, kShearAnswers);
    // Heaters 3 and 4, the motor, the correlative status and error, and the gap setting are not
    // shear readings.
    expectUnanswered(*shear_, {eStageValueTypeHeater3Temp, eStageValueTypeHeater4Temp,
                               eStageValueTypeMotorPosX, eStageValueTypeCrxStatus,
                               eStageValueTypeCrxError, eStageValueTypeHssGap});
    // HssGapPos has zero places and a zero step; the rate's resolution comes from the base class.
    expectResolutions(*shear_, {{eStageValueTypeHeater1Temp, 2.0F, 0.01F},
                                {eStageValueTypeHeater2Temp, 2.0F, 0.01F},
                                {eStageValueTypeHssGapPos, 0.0F, 0.0F},
                                {eStageValueTypeHeater1Rate, 2.0F, 0.01F}}); // the base's
}

TEST_F(ShearStage, StatusBitsFollowTheControllerFlagsOfProgramOne)
{
    ASSERT_NE(shear_, nullptr);
    struct Case
    {
        const char* what;
        std::uint32_t replyStatus;
        std::uint64_t controllerFlags;
        std::uint32_t expected;
    };
    // Bits 52 to 56 of program 1's controller status are the five flags that map onto the stage's
    // status word.
    constexpr std::uint64_t kAllFive = 0x1FULL << 52;
    // Bit 52 becomes bit 0, bits 53 and 54 become bits 3 and 4, and bits 55 and 56 become bits 5
    // and 6. For example, a full word with all five clear gives 0xFFFFFFFF & ~0x79 = 0xFFFFFF86,
    // and reply 0x06 with 55 and 56 set gives 0x66.
    const Case cases[] = {
        {"all five set over a clear word", 0, kAllFive, 0x79},
        {"all five clear over a full word", 0xFFFFFFFF, 0, 0xFFFFFF86},
        {"rotation stopped only", 0x100, 1ULL << 52, 0x101},
        {"gap stopped and lid on", 0, (1ULL << 53) | (1ULL << 54), 0x18},
        {"reference and zero limits", 0x06, (1ULL << 55) | (1ULL << 56), 0x66},
        {"other controller bits change nothing", 0x02, ~kAllFive, 0x02},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> payload(kShearStageBlockSize, 0);
        writeU32(payload, kShearStatus, c.replyStatus);
        // Running is copied whole to program 1's offset, so its layout must match the reply's
        // record.
        Running program1{};
        program1.status.value = c.controllerFlags;
        // Distinct voltages show that each record reaches the controller as its own program.
        program1.voltage = 3.0F;
        std::memcpy(payload.data() + kShearProgram1, &program1, sizeof program1);
        Running program2{};
        program2.voltage = 7.0F;
        std::memcpy(payload.data() + kShearProgram2, &program2, sizeof program2);
        const Command reply = statusReply(payload);
        shear_->parseReply(&reply);
        Variant out;
        ASSERT_TRUE(shear_->getValue(eStageValueTypeHssStatus, Variant(), out));
        EXPECT_EQ(out.vUint32, c.expected) << c.what;
        // Program 1's status reaches the controller as it arrived; only the stage's own status
        // word is rewritten.
        EXPECT_EQ(controller_.getProgramState(1).status.value, c.controllerFlags) << c.what;
        EXPECT_EQ(controller_.getProgramState(1).voltage, 3.0F) << c.what;
        EXPECT_EQ(controller_.getProgramState(2).voltage, 7.0F) << c.what;
    }
}

TEST_F(ShearStage, LongRepliesAreCutAndShortOnesKeepTheRest)
{
    ASSERT_NE(shear_, nullptr);
    // 260 bytes, longer than the block; reading the water-cooling record, the block's last field,
    // shows the extra bytes do no harm.
    const std::vector<std::uint8_t> full = markedPayload(260);
    const Command longReply = statusReply(full);
    shear_->parseReply(&longReply);
    std::uint8_t record[32] = {};
    Variant in;
    in.vPtr = record;
    Variant out;
    ASSERT_TRUE(shear_->getValue(eStageValueTypeWaterCoolingData, in, out));
    EXPECT_EQ(std::memcmp(record, full.data() + 172, sizeof record), 0); // ends at 204

    // An 8-byte reply covers only the two heater temperatures.
    std::vector<std::uint8_t> shorter(8, 0);
    writeF32(shorter, 4, -5.0F);
    const Command shortReply = statusReply(shorter);
    shear_->parseReply(&shortReply);
    // stage_ is the same object, seen through the base pointer.
    EXPECT_EQ(stage_->getValue(eStageValueTypeHeater2Temp, Variant(), out), true);
    EXPECT_EQ(out.vFloat32, -5.0F);
    // Force at 36 was not in the short reply, so it keeps the 36.5 from the long one.
    ASSERT_TRUE(shear_->getValue(eStageValueTypeHssForce, Variant(), out));
    EXPECT_EQ(out.vFloat32, 36.5F); // from the reply before
}

TEST_F(ShearStage, StartsAndResetsAtAmbient)
{
    ASSERT_NE(shear_, nullptr);
    Variant out;
    // Before any reply, heater 1 reads 25.0 and heater 2 reads 0.0.
    ASSERT_TRUE(shear_->getValue(eStageValueTypeHeater1Temp, Variant(), out));
    EXPECT_EQ(out.vFloat32, 25.0F); // before any reply
    ASSERT_TRUE(shear_->getValue(eStageValueTypeHeater2Temp, Variant(), out));
    EXPECT_EQ(out.vFloat32, 0.0F);

    const Command reply = statusReply(markedPayload(kShearStageBlockSize));
    shear_->parseReply(&reply);
    // reset() puts both heater temperatures to 25.0 and leaves other readings as parsed.
    shear_->reset();
    for (StageValueType value : {eStageValueTypeHeater1Temp, eStageValueTypeHeater2Temp}) {
        ASSERT_TRUE(shear_->getValue(value, Variant(), out));
        EXPECT_EQ(out.vFloat32, 25.0F) << value;
    }
    ASSERT_TRUE(shear_->getValue(eStageValueTypeHssGapPos, Variant(), out));
    EXPECT_EQ(out.vFloat32, 12.5F); // not a temperature
}

TEST_F(ShearStage, DataLogHeaderAndRow)
{
    ASSERT_NE(shear_, nullptr);
    std::vector<std::uint8_t> payload = markedPayload(kShearStageBlockSize);
    // With the program records zeroed, no status bit is rewritten.
    std::memset(payload.data() + kShearProgram1, 0, 80);
    // 0x80000002 has neither of its bits among the five rewritten ones, so the Status column
    // prints it unchanged as the unsigned decimal 2147483650.
    writeU32(payload, kShearStatus, 0x80000002);
    const auto lines = recordOne(*shear_, "shear", statusReply(payload));
    ASSERT_EQ(lines.size(), 2U);
    // The stage's own columns come first, followed by the program columns that Stage defines.
    std::vector<std::string> header = {"Blue Signal",      "Pink Signal",
                                       "Green Signal",     "GapPos",
                                       "Top Temp",         "Base Temp",
                                       "Status",           "Force",
                                       "Share Time",       "WCP Water Cooling Temp",
                                       "WCP Fan rpm",      "WCP Current (A)",
                                       "WCP Voltage (Vdc)"};
    for (const char* column : Stage::kProgramColumns)
        header.emplace_back(column);
    EXPECT_EQ(stagetest::splitColumns(lines[0]), header);
    const auto row = stagetest::splitColumns(lines[1]);
    ASSERT_EQ(row.size(), header.size());
    // The first six columns come from offsets 16, 24, 20, 12, 0 and 4 (blue, pink, green, gap
    // position, top and base temperature), not in block order.
    const std::size_t floats[] = {16, 24, 20, 12, 0, 4};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(row[i], floatText(readF32(payload, floats[i]).value())) << header[i];
    EXPECT_EQ(row[6], "2147483650");
    // Force comes from 36, shear time from 32 and water-cooling temperature from 172; columns 10
    // and 11 are not checked, and column 12 is the float at 184.
    EXPECT_EQ(row[7], floatText(36.5F));
    EXPECT_EQ(row[8], floatText(32.5F));
    EXPECT_EQ(row[9], floatText(172.5F));
    EXPECT_EQ(row[12], floatText(184.5F));
}

// --- the correlative microscopy stage ------------------------------------------------

constexpr std::size_t kCrxStatus = 40;
// The error word lies right after the status word at 40, whose low byte holds the state number.
constexpr std::size_t kCrxError = 44;

class CorrelativeStage : public StageFixture
{
protected:
    void SetUp() override
    {
        // Group 11 must come back from the factory as CorrelativeMicroscopyStage.
        crx_ = make<CorrelativeMicroscopyStage>(eStageGroupCorrelativeMicroscopy);
    }
    /// A status reply of `size` bytes with the state number `state` and the
    /// switch bits `bits` in the status word.
    static std::vector<std::uint8_t> payloadWith(std::uint8_t state, std::uint32_t bits,
                                                 std::size_t size = kCorrelativeStatusBytes)
    {
        // A marked payload with the state number in the low byte and the switch bits above it;
        // bits passed in the low byte would mix into the state.
        std::vector<std::uint8_t> payload = markedPayload(size);
        writeU32(payload, kCrxStatus, bits | state);
        return payload;
    }
    std::vector<SentCommand> sendOf(StageValueType type, Variant value, bool accepted = true)
    {
        // Counts the commands before the call and returns only the ones after it, so earlier sends
        // in the same test are not included.
        const std::size_t before = controller_.sentCommands().size();
        // Also checks that setValue's result matches whether the value should be accepted.
        EXPECT_EQ(crx_->setValue(type, value), accepted) << type;
        auto sent = controller_.sentCommands();
        return {sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()};
    }
    std::uint32_t u32(StageValueType type)
    {
        Variant out;
        // Flags the test as failed, without stopping it, when the value is not answered.
        EXPECT_TRUE(crx_->getValue(type, Variant(), out)) << type;
        return out.vUint32;
    }
    CorrelativeMicroscopyStage* crx_ = nullptr;
};

TEST_F(CorrelativeStage, AnswersEachReadingFromItsOffset)
{
    ASSERT_NE(crx_, nullptr);
    // Bits 8 and 10 are the light and the main dewar fill, with state 0.
    std::vector<std::uint8_t> payload = payloadWith(0, 0x500); // light, main dewar
    const Command reply = statusReply(payload);
    crx_->parseReply(&reply);
    // The stage rewrites state 0 as bit 0, so the expected word becomes 0x501.
    payload[kCrxStatus] = 0x01; // state 0 as its bit
    expectAnswers(*crx_, payload,
                  {{eStageValueTypeHeater1Temp, Kind::F, 0},
                   {eStageValueTypeHeater2Temp, Kind::F, 4},
                   {eStageValueTypeHeater3Temp, Kind::F, 8},
                   {eStageValueTypeHeater4Temp, Kind::F, 12},
                   {eStageValueTypeMotorPosX, Kind::F, 16},
                   {eStageValueTypeMotorPosY, Kind::F, 20},
                   {eStageValueTypeMotorPosZ, Kind::F, 24},
                   {eStageValueTypeCrxStatus, Kind::U, 40},
                   {eStageValueTypeCrxError, Kind::U, 44},
                   {eStageValueTypeCrxDewarTopTemp, Kind::F, 48},
                   {eStageValueTypeCrxLight, Kind::Bit, 8},
                   {eStageValueTypeCrxSampleDewarFill, Kind::Bit, 9},
                   {eStageValueTypeCrxMainDewarFill, Kind::Bit, 10}},
                  kCrxStatus);
    // getLastError() reports the error word at 44.
    EXPECT_EQ(crx_->getLastError(), readU32(payload, kCrxError).value());
    // The readings the correlative stage does not have.
    expectUnanswered(*crx_, {eStageValueTypeWaterCoolingTemp, eStageValueTypeBlueSignal,
                             eStageValueTypeGreenSignal, eStageValueTypePinkSignal,
                             eStageValueTypeWaterCoolingData, eStageValueTypeHssStatus});
    std::uint8_t record[32] = {};
    Variant in;
    in.vPtr = record;
    Variant out;
    // Even with a record buffer, the water-cooling record is refused: this stage has none.
    EXPECT_FALSE(crx_->getValue(eStageValueTypeWaterCoolingData, in, out));
    // Motor positions have one place and a 0.1 step; the light switch has neither.
    expectResolutions(*crx_, {{eStageValueTypeHeater1Temp, 2.0F, 0.01F},
                              {eStageValueTypeHeater2Temp, 2.0F, 0.01F},
                              {eStageValueTypeHeater3Temp, 2.0F, 0.01F},
                              {eStageValueTypeHeater4Temp, 2.0F, 0.01F},
                              {eStageValueTypeMotorPosX, 1.0F, 0.1F},
                              {eStageValueTypeMotorPosY, 1.0F, 0.1F},
                              {eStageValueTypeMotorPosZ, 1.0F, 0.1F},
                              {eStageValueTypeCrxLight, 0.0F, 0.0F}});
}

TEST_F(CorrelativeStage, TheStateNumberBecomesItsBit)
{
    ASSERT_NE(crx_, nullptr);
    struct Case
    {
        std::uint8_t state;
        std::uint32_t expected; // the low byte kept
    };
    // A state n below 8 becomes bit n of the low byte (3 becomes 0x08, 7 becomes 0x80); 8 and
    // above leave the low byte 0.
    const Case cases[] = {{0, 0x01}, {1, 0x02}, {3, 0x08}, {7, 0x80}, {8, 0}, {9, 0}, {255, 0}};
    for (const Case& c : cases) {
        const Command reply = statusReply(payloadWith(c.state, 0x200));
        crx_->parseReply(&reply);
        // The switch bit 0x200 survives every rewrite.
        EXPECT_EQ(u32(eStageValueTypeCrxStatus), 0x200 | c.expected) << int{c.state};
        Variant fill;
        // Bit 9 reads as the sample dewar fill whatever the state.
        ASSERT_TRUE(crx_->getValue(eStageValueTypeCrxSampleDewarFill, Variant(), fill));
        EXPECT_TRUE(fill.vBoolean);
    }
}

// A reply that stops before the status word leaves the state kept from the
// last one as it was, and one that stops before program 1's status hands
// the controller nothing.
TEST_F(CorrelativeStage, ShortRepliesConvertOnlyWhatArrived)
{
    ASSERT_NE(crx_, nullptr);
    const Command first = statusReply(payloadWith(3, 0x100));
    crx_->parseReply(&first);
    // State 3 with bit 8 gives 0x108.
    ASSERT_EQ(u32(eStageValueTypeCrxStatus), 0x108U);

    struct Case
    {
        std::size_t size;
        std::uint32_t expectedStatus;
        bool statusHanded;
    };
    const Case cases[] = {
        {0, 0x108, false}, {36, 0x108, false}, {40, 0x108, true}, {41, 0x102, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Program 1 is preset with a known status and voltage before each case, so a change to
        // either shows.
        Running before = controller_.getProgramState(1);
        before.status.value = 0xABCD;
        before.voltage = 9.0F;
        controller_.setProgramState(1, before);
        std::vector<std::uint8_t> payload = payloadWith(1, 0, 88);
        // The low word 0x11 at 32 and the high word 0x22 at 36 combine to 0x2200000011 when handed
        // over.
        writeU32(payload, 32, 0x11);
        writeU32(payload, 36, 0x22);
        // Resizing before statusReply makes the reply itself this short.
        payload.resize(c.size);
        const Command reply = statusReply(payload);
        crx_->parseReply(&reply);
        EXPECT_EQ(u32(eStageValueTypeCrxStatus), c.expectedStatus);
        const Running after = controller_.getProgramState(1);
        EXPECT_EQ(after.status.value, c.statusHanded ? 0x2200000011ULL : 0xABCDULL);
        EXPECT_EQ(after.voltage, 9.0F); // only the status is the stage's
        // Put the state back for the next case.
        crx_->parseReply(&first);
    }
}

TEST_F(CorrelativeStage, LongRepliesStopBeforeTheSettings)
{
    ASSERT_NE(crx_, nullptr);
    // At 120 bytes the marked bytes run past the status fields.
    std::vector<std::uint8_t> payload = payloadWith(2, 0, 120);
    const Command reply = statusReply(payload);
    crx_->parseReply(&reply);
    // The settings keep their own values (LED 0, setting 63 at its initial 1, motor 0) rather than
    // the marked bytes.
    EXPECT_EQ(u32(eStageValueTypeCrxCondenserLedLevel), 0U);
    EXPECT_EQ(u32(eStageValueTypeCrxSetting63), 1U);
    EXPECT_EQ(u32(eStageValueTypeStageMotorSetting), 0U);
}

TEST_F(CorrelativeStage, CommandsCarryTheirValues)
{
    ASSERT_NE(crx_, nullptr);
    struct Case
    {
        StageValueType type;
        Variant value;
        std::uint16_t command;
        std::uint16_t param1;
        std::vector<std::uint8_t> data;
    };
    // Boolean values go out as param1 1 or 0 with no data; 331 carries the u32 as four
    // little-endian bytes; for 330, param1 takes the low 16 bits, so 0x10007 sends 7.
    const Case cases[] = {
        {eStageValueTypeCrxLight, Variant(true), 0x0318, 1, {}},
        {eStageValueTypeCrxLight, Variant(false), 0x0318, 0, {}},
        {eStageValueTypeCrxCommand319, Variant(true), 0x0319, 1, {}},
        {eStageValueTypeCrxCommand31A, Variant(false), 0x031A, 0, {}},
        {eStageValueTypeCrxCommand332, Variant(true), 0x0332, 1, {}},
        {eStageValueTypeCrxCommand331, Variant(0x12345678U), 0x0331, 0, {0x78, 0x56, 0x34, 0x12}},
        {eStageValueTypeCrxCommand330, Variant(0x10007U), 0x0330, 7, {}},
    };
    for (const Case& c : cases) {
        const auto sent = sendOf(c.type, c.value);
        ASSERT_EQ(sent.size(), 1U) << c.type;
        EXPECT_EQ(sent[0].command, c.command);
        EXPECT_EQ(sent[0].param1, c.param1) << c.type;
        EXPECT_EQ(sent[0].param2, 0U);
        // The length counts only the data bytes carried.
        EXPECT_EQ(sent[0].length, c.data.size());
        EXPECT_EQ(sent[0].data, c.data) << c.type;
        // Every correlative command here expects a reply, unlike the plunger's blocks.
        EXPECT_TRUE(sent[0].expectReply);
    }
}

TEST_F(CorrelativeStage, SettingsWithinTheirLimits)
{
    ASSERT_NE(crx_, nullptr);
    struct Case
    {
        StageValueType type;
        std::uint32_t value;
        bool accepted;
        std::uint16_t command;
        std::uint16_t param1;
        std::uint16_t param2;
        std::uint32_t readBack;
    };
    // The LED level is sent as 0x031B carrying the level as a float, with params 1 and 1 above 0
    // and 0 and 0 at 0. Over 100 is refused and the last level is kept; only the low 16 bits
    // count, so 0x10014 is 20. Motor and setting 63 take only 0 or 1 and send no data.
    const Case cases[] = {
        {eStageValueTypeCrxCondenserLedLevel, 50, true, 0x031B, 1, 1, 50},
        {eStageValueTypeCrxCondenserLedLevel, 100, true, 0x031B, 1, 1, 100},
        {eStageValueTypeCrxCondenserLedLevel, 101, false, 0, 0, 0, 100},
        {eStageValueTypeCrxCondenserLedLevel, 0, true, 0x031B, 0, 0, 0},
        {eStageValueTypeCrxCondenserLedLevel, 0x10014, true, 0x031B, 1, 1, 20}, // 16 bits
        {eStageValueTypeStageMotorSetting, 1, true, 0x032A, 1, 0, 1},
        {eStageValueTypeStageMotorSetting, 2, false, 0, 0, 0, 1},
        {eStageValueTypeStageMotorSetting, 0, true, 0x032A, 0, 0, 0},
        {eStageValueTypeCrxSetting63, 0, true, 0x032B, 0, 0, 0},
        {eStageValueTypeCrxSetting63, 2, false, 0, 0, 0, 0},
        {eStageValueTypeCrxSetting63, 1, true, 0x032B, 1, 0, 1},
    };
    // Setting 63 reads 1 before anything has been set.
    EXPECT_EQ(u32(eStageValueTypeCrxSetting63), 1U); // its initial value
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " = " << c.value);
        const auto sent = sendOf(c.type, Variant(c.value), c.accepted);
        // A refused value leaves the read-back at the last accepted one.
        EXPECT_EQ(u32(c.type), c.readBack);
        if (!c.accepted) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].command, c.command);
        EXPECT_EQ(sent[0].param1, c.param1);
        EXPECT_EQ(sent[0].param2, c.param2);
        if (c.command == 0x031B) {
            ASSERT_EQ(sent[0].data.size(), 4U);
            // The float carried equals the stored level.
            EXPECT_EQ(readF32(sent[0].data, 0).value(), static_cast<float>(c.readBack));
        } else {
            EXPECT_TRUE(sent[0].data.empty());
        }
    }
    // The level is truncated on the way out: a stored 50.0 reads 50.
    (void)sendOf(eStageValueTypeCrxCondenserLedLevel, Variant(50U));
    EXPECT_EQ(u32(eStageValueTypeCrxCondenserLedLevel), 50U);
}

/// A controller whose queue always holds an LED command.
class BusyLedController : public FakeController
{
public:
    // Claims an LED command is always waiting in the queue.
    bool CommandExist(std::uint16_t command) override { return command == 0x031B; }
};

// A new level must reach the box even while an earlier one still waits in
// the queue: holding it back would leave the LED at the superseded level.
TEST(CorrelativeStageLed, ALevelIsSentWhileAnEarlierOneIsQueued)
{
    BusyLedController controller;
    StagePtr stage =
        StageFactory::getInstance()->create(eStageGroupCorrelativeMicroscopy, &controller);
    ASSERT_NE(stage, nullptr);
    // The first level is sent despite the LED command reported as queued.
    ASSERT_TRUE(stage->setValue(eStageValueTypeCrxCondenserLedLevel, Variant(30U)));
    // The second one is sent too, so both reach the controller in order.
    ASSERT_TRUE(stage->setValue(eStageValueTypeCrxCondenserLedLevel, Variant(60U)));
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(readF32(sent[0].data, 0).value(), 30.0F);
    EXPECT_EQ(readF32(sent[1].data, 0).value(), 60.0F); // the last one wins on the box
    Variant out;
    ASSERT_TRUE(stage->getValue(eStageValueTypeCrxCondenserLedLevel, Variant(), out));
    // The stored level follows the last one sent.
    EXPECT_EQ(out.vUint32, 60U);
}

TEST_F(CorrelativeStage, LimitsAndIndexedTables)
{
    ASSERT_NE(crx_, nullptr);
    struct Limit
    {
        StageValueType type;
        bool asFloat;
        float minimum;
        float maximum;
    };
    // The LED and motor limits are u32, while setting 63's limits are floats.
    const Limit limits[] = {{eStageValueTypeCrxCondenserLedLevel, false, 0, 100},
                            {eStageValueTypeStageMotorSetting, false, 0, 1},
                            {eStageValueTypeCrxSetting63, true, 0.0F, 1.0F}};
    for (const Limit& l : limits) {
        Variant minimum;
        Variant maximum;
        ASSERT_TRUE(crx_->getMinValue(l.type, minimum));
        ASSERT_TRUE(crx_->getMaxValue(l.type, maximum));
        if (l.asFloat) {
            EXPECT_EQ(minimum.vFloat32, l.minimum);
            EXPECT_EQ(maximum.vFloat32, l.maximum);
        } else {
            EXPECT_EQ(minimum.vUint32, static_cast<std::uint32_t>(l.minimum)) << l.type;
            EXPECT_EQ(maximum.vUint32, static_cast<std::uint32_t>(l.maximum)) << l.type;
        }
    }
    struct Indexed
    {
        StageValueType type;
        std::uint32_t index;
        bool answered;
        float expected;
    };
    // Array A answers indices 0 to 3 and refuses 4; array B refuses the index 0xFFFFFFFF.
    const Indexed indexed[] = {
        {eStageValueTypeCrxArrayA, 0, true, 0.0F},
        {eStageValueTypeCrxArrayA, 2, true, 5400.0F},
        {eStageValueTypeCrxArrayA, 3, true, 9400.0F},
        {eStageValueTypeCrxArrayA, 4, false, 0.0F},
        {eStageValueTypeCrxArrayB, 1, true, 1400.0F},
        {eStageValueTypeCrxArrayB, 3, true, 1400.0F},
        {eStageValueTypeCrxArrayB, 0xFFFFFFFF, false, 0.0F},
    };
    for (const Indexed& c : indexed) {
        Variant out;
        // Preset to -1 so that the expected 0.0 for a refused index shows getValue still writes
        // out when it refuses.
        out.vFloat32 = -1.0F;
        EXPECT_EQ(crx_->getValue(c.type, Variant(c.index), out), c.answered) << c.index;
        EXPECT_EQ(out.vFloat32, c.expected) << c.type << "[" << c.index << "]";
    }
}

TEST(CorrelativeStageAlone, WithoutAControllerNothingIsSent)
{
    // Without a controller the stage can still be built, but it has nowhere to send.
    StagePtr stage = StageFactory::getInstance()->create(eStageGroupCorrelativeMicroscopy, nullptr);
    ASSERT_NE(stage, nullptr);
    for (StageValueType type : {eStageValueTypeCrxLight, eStageValueTypeCrxCondenserLedLevel,
                                eStageValueTypeStageMotorSetting, eStageValueTypeCrxSetting63,
                                eStageValueTypeCrxCommand331}) {
        // Every setting that would send a command is refused.
        EXPECT_FALSE(stage->setValue(type, Variant(1U))) << type;
    }
    Variant out;
    ASSERT_TRUE(stage->getValue(eStageValueTypeCrxCondenserLedLevel, Variant(), out));
    // A refused level is not stored, so the reading stays 0.
    EXPECT_EQ(out.vUint32, 0U);
}

TEST_F(CorrelativeStage, ResetAndDataLog)
{
    ASSERT_NE(crx_, nullptr);
    (void)sendOf(eStageValueTypeCrxCondenserLedLevel, Variant(42U));
    std::vector<std::uint8_t> payload = payloadWith(3, 0x300); // light, sample dewar
    // The level 42 set just before lands in the Condenser LED Level column.
    const auto lines = recordOne(*crx_, "crx", statusReply(payload));
    ASSERT_EQ(lines.size(), 2U);
    std::vector<std::string> header = {"Bridge Temp",         "Chamber Temp",  "Dewar Temp",
                                       "Base Temp",           "X Position",    "Y Position",
                                       "Z Position",          "Light",         "SampleDewarFill",
                                       "Main Dewar Fill",     "Status",        "Error",
                                       "Condenser LED Level", "Dewar Top Temp"};
    for (const char* column : Stage::kProgramColumns)
        header.emplace_back(column);
    EXPECT_EQ(stagetest::splitColumns(lines[0]), header);
    const auto row = stagetest::splitColumns(lines[1]);
    ASSERT_EQ(row.size(), header.size());
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(row[i], floatText(static_cast<float>(4 * i) + 0.5F)) << header[i];
    // Switch bits 8 and 9 are set and bit 10 is clear, logged as 1, 1 and 0.
    EXPECT_EQ(row[7], "1");
    EXPECT_EQ(row[8], "1");
    EXPECT_EQ(row[9], "0");
    // State 3 written as bit 3, over the switch bits 0x300.
    EXPECT_EQ(row[10], std::to_string(0x308)); // state 3 as its bit
    // The error column prints the error word as an unsigned decimal.
    EXPECT_EQ(row[11], std::to_string(readU32(payload, kCrxError).value()));
    EXPECT_EQ(row[12], floatText(42.0F));
    EXPECT_EQ(row[13], floatText(48.5F));

    // reset() brings the four heater temperatures back to 25.0.
    crx_->reset();
    Variant out;
    for (StageValueType value : {eStageValueTypeHeater1Temp, eStageValueTypeHeater2Temp,
                                 eStageValueTypeHeater3Temp, eStageValueTypeHeater4Temp}) {
        ASSERT_TRUE(crx_->getValue(value, Variant(), out));
        EXPECT_EQ(out.vFloat32, 25.0F) << value;
    }
    ASSERT_TRUE(crx_->getValue(eStageValueTypeCrxDewarTopTemp, Variant(), out));
    // The dewar top temperature is left as parsed by reset().
    EXPECT_EQ(out.vFloat32, 48.5F);
}

} // namespace
} // namespace QuorixSDK
