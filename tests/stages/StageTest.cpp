// The base stage: ramp values and their ranges, heating commands, stage
// commands, identity texts, configuration and cable limit, creation lines,
// and the recording protocol (file, header, row cadence, stop, permission,
// two stages recording at once).
#include "StageTestSupport.h"
#include "comms/Command.h"
#include "controller/FakeController.h"
#include "stages/StageFactory.h"
#include "stages/TemperatureStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace QuorixSDK {
namespace {

using stagetest::ManualClock;
using test::FakeController;
using test::SentCommand;

// The variable exists only so that registering the environment runs during static initialisation,
// before any test; gtest owns the environment object from then on.
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new stagetest::LogEnvironment);

// A quiet NaN for the rejected cases below; its negation at the rate cases also covers a NaN with
// the sign bit set.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The connection information the fake controller reports: the stage temperature bounds -196 and
// 600 become the limit range, and maxRampRate 150 becomes the top of the rate range.
ConnectionInformation identity()
{
    // Value-initialised, so every byte of the name and serial fields not written by memcpy below
    // stays zero.
    ConnectionInformation info{};
    info.stageMinTemp = -196.0F;
    info.stageMaxTemp = 600.0F;
    info.maxRampRate = 150.0F;
    // No terminator is copied, so a reader that stops at a NUL would still see all 25 bytes; the
    // name test expects exactly 25 bytes copied into a 100-byte buffer.
    std::memcpy(info.stageName, "ABCDEFGHIJKLMNOPQRSTUVWXY", 25); // all 25 bytes used
    // 17 bytes with no terminator; the zeroed rest of the field is what the serial test sees after
    // byte 17.
    std::memcpy(info.stageSerial, "SERIAL-0123456789", 17);
    return info;
}

/// The (ID, value) pairs of a 0x0301 parameter block.
std::vector<std::pair<std::uint16_t, float>> parameters(const SentCommand& sent)
{
    // An empty list is returned when the bytes don't parse as a block, so a comparison with an
    // expected list fails instead of reading garbage.
    std::vector<std::pair<std::uint16_t, float>> list;
    MultiCommand block;
    if (!MultiCommand::fromBytes(sent.data, block))
        return list;
    // Pairs each parameter ID with its value read as a float, in block order, so the tests also
    // check the order of the parameters.
    for (std::size_t i = 0; i < block.parameterCount(); ++i)
        list.emplace_back(block.ids[i], block.floatAt(i));
    return list;
}

// Standard stage on a fake controller that records every command; controller_ is declared before
// stage_, so the stage that points at it is destroyed first.
class StageBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        controller_.setConnectionInformation(identity());
        stage_ = StageFactory::getInstance()->create(eStageGroupStandard, &controller_);
        ASSERT_NE(stage_, nullptr);
    }
    // Switches the stage between its stopped and running behaviour by setting or clearing the
    // running flag of program 1 in the fake controller.
    void setHeating(bool running)
    {
        // Reads the current record first, so only runFlags changes and the other fields stay as
        // they were.
        Running record = controller_.getProgramState(1);
        record.runFlags = running ? QUORIX_RUNNING_FLAG_PROGRAM_RUNNING : 0;
        controller_.setProgramState(1, record);
    }

    FakeController controller_;
    StagePtr stage_;
};

TEST_F(StageBase, RampRateAndLimitRanges)
{
    struct Case
    {
        StageValueType type;
        float value;
        bool accepted;
    };
    // Rate is accepted in [0.01, 150], with 150 taken from identity(); limit is accepted in [-196,
    // 600]; NaN and infinities fail both. For example, 0.0099 lies just below the rate floor.
    const Case cases[] = {
        {eStageValueTypeHeater1Rate, 0.01F, true},
        {eStageValueTypeHeater1Rate, 150.0F, true}, // the reported maximum
        {eStageValueTypeHeater1Rate, 20.0F, true},
        {eStageValueTypeHeater1Rate, 0.0099F, false},
        {eStageValueTypeHeater1Rate, 0.0F, false},
        {eStageValueTypeHeater1Rate, -5.0F, false},
        {eStageValueTypeHeater1Rate, 150.01F, false},
        {eStageValueTypeHeater1Rate, kNaN, false},
        {eStageValueTypeHeater1Rate, -kNaN, false},
        {eStageValueTypeHeater1Rate, std::numeric_limits<float>::infinity(), false},
        {eStageValueTypeHeater1Limit, -196.0F, true},
        {eStageValueTypeHeater1Limit, 600.0F, true},
        {eStageValueTypeHeater1Limit, 37.5F, true},
        {eStageValueTypeHeater1Limit, -196.5F, false},
        {eStageValueTypeHeater1Limit, 600.5F, false},
        {eStageValueTypeHeater1Limit, kNaN, false},
        {eStageValueTypeHeater1Limit, -std::numeric_limits<float>::infinity(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "value " << c.type << " = " << c.value);
        Variant before;
        // The value before the set, so a refused set can be shown to leave it as it was.
        ASSERT_TRUE(stage_->getValue(c.type, Variant{}, before));
        EXPECT_EQ(stage_->setValue(c.type, Variant(c.value)), c.accepted);
        Variant after;
        ASSERT_TRUE(stage_->getValue(c.type, Variant{}, after));
        if (c.accepted) {
            EXPECT_EQ(after.vFloat32, c.value);
        } else {
            // Compares bit patterns rather than floats, so the check also holds if the stored
            // value is NaN and tells -0 from 0.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(after.vFloat32),
                      std::bit_cast<std::uint32_t>(before.vFloat32))
                << "unchanged";
        }
    }
    EXPECT_TRUE(controller_.sentCommands().empty()) << "nothing is sent while heating is off";

    // Without a controller nothing is accepted.
    StagePtr orphan = StageFactory::getInstance()->create(eStageGroupStandard, nullptr);
    EXPECT_FALSE(orphan->setValue(eStageValueTypeHeater1Rate, Variant(10.0F)));
    EXPECT_FALSE(orphan->setValue(eStageValueTypeHeater1Limit, Variant(10.0F)));
    EXPECT_FALSE(orphan->startHeating());
    EXPECT_FALSE(orphan->stopHeating());
    Variant out;
    // With no controller there is no reported maximum, so the rate maximum and the limit minimum
    // fail, while the rate minimum is the fixed 0.01 and is still answered.
    EXPECT_FALSE(orphan->getMaxValue(eStageValueTypeHeater1Rate, out));
    EXPECT_TRUE(orphan->getMinValue(eStageValueTypeHeater1Rate, out));
    EXPECT_FLOAT_EQ(out.vFloat32, 0.01F);
    EXPECT_FALSE(orphan->getMinValue(eStageValueTypeHeater1Limit, out));
}

TEST_F(StageBase, HeatingCommands)
{
    // Default ramp: 0x0382 = 10, 0x0383 = 0, 0x0380 = 0, in that order.
    EXPECT_TRUE(stage_->startHeating());
    // One set-parameters block per start. Comparing the second start below shows that 0x0382
    // carries the rate and 0x0383 the limit.
    auto sent = controller_.sentCommands();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].command, eCMDC55_SETPARAMETERS);
    // The length is the fixed block size, whatever the number of parameters in it.
    EXPECT_EQ(sent[0].length, MultiCommand::kSize);
    EXPECT_EQ(sent[0].param1, 0);
    EXPECT_EQ(sent[0].param2, 0);
    EXPECT_TRUE(sent[0].expectReply);
    EXPECT_EQ(parameters(sent[0]), (std::vector<std::pair<std::uint16_t, float>>{
                                       {0x0382, 10.0F}, {0x0383, 0.0F}, {0x0380, 0.0F}}));

    // Stopped: a stop is refused without a command.
    EXPECT_FALSE(stage_->stopHeating());
    // Still the single start command: the refused stop sent nothing.
    EXPECT_EQ(controller_.sentCommands().size(), 1U);

    // A new rate while stopped is kept for the next start.
    EXPECT_TRUE(stage_->setValue(eStageValueTypeHeater1Rate, Variant(25.0F)));
    EXPECT_TRUE(stage_->setValue(eStageValueTypeHeater1Limit, Variant(-20.0F)));
    EXPECT_EQ(controller_.sentCommands().size(), 1U);
    EXPECT_TRUE(stage_->startHeating());
    sent = controller_.sentCommands();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(parameters(sent[1]), (std::vector<std::pair<std::uint16_t, float>>{
                                       {0x0382, 25.0F}, {0x0383, -20.0F}, {0x0380, 0.0F}}));

    // Running: start answers true without a command; a new rate or limit is
    // sent at once, alone; stop sends 0x0303.
    setHeating(true);
    EXPECT_TRUE(stage_->startHeating());
    EXPECT_EQ(controller_.sentCommands().size(), 2U);
    EXPECT_TRUE(stage_->setValue(eStageValueTypeHeater1Rate, Variant(30.0F)));
    EXPECT_FALSE(stage_->setValue(eStageValueTypeHeater1Rate, Variant(kNaN)));
    EXPECT_TRUE(stage_->setValue(eStageValueTypeHeater1Limit, Variant(100.0F)));
    EXPECT_TRUE(stage_->stopHeating());
    sent = controller_.sentCommands();
    // Five commands: the two starts, one for rate 30, one for limit 100 and the stop. The NaN rate
    // was refused and sent nothing.
    ASSERT_EQ(sent.size(), 5U);
    EXPECT_EQ(sent[2].command, eCMDC55_SETPARAMETERS);
    // Each change while running goes out as a block holding that single parameter.
    EXPECT_EQ(parameters(sent[2]), (std::vector<std::pair<std::uint16_t, float>>{{0x0382, 30.0F}}));
    EXPECT_EQ(parameters(sent[3]),
              (std::vector<std::pair<std::uint16_t, float>>{{0x0383, 100.0F}}));
    // The stop carries no payload and no parameters, yet still expects a reply.
    EXPECT_EQ(sent[4].command, eCMDC55_STOP);
    EXPECT_EQ(sent[4].length, 0);
    EXPECT_EQ(sent[4].param1, 0);
    EXPECT_EQ(sent[4].param2, 0);
    EXPECT_TRUE(sent[4].data.empty());
    EXPECT_TRUE(sent[4].expectReply);
}

TEST_F(StageBase, StageCommands)
{
    struct Case
    {
        Variant value;
        StageValueType type;
        std::uint16_t command;
        std::uint16_t param2;
    };
    // Low byte zero and every other byte 0xFF, so it must be treated as false (param2 0) even
    // though the whole value is non-zero.
    Variant junk;
    junk.vUint64 = 0xFFFFFFFFFFFFFF00ULL; // byte 0 alone decides a bool
    // The 33C on and off values ignore their argument and pick param2 1 or 0 by type; 33A and 33B
    // take param2 from the bool in the value.
    const Case cases[] = {
        {Variant{}, eStageValueTypeStageCommand33COn, eCMDC55_STAGESETVALUE3, 1},
        {Variant{}, eStageValueTypeStageCommand33COff, eCMDC55_STAGESETVALUE3, 0},
        {Variant(true), eStageValueTypeStageCommand33A, eCMDC55_STAGESETVALUE1, 1},
        {Variant(false), eStageValueTypeStageCommand33A, eCMDC55_STAGESETVALUE1, 0},
        {junk, eStageValueTypeStageCommand33A, eCMDC55_STAGESETVALUE1, 0},
        {Variant(true), eStageValueTypeStageCommand33B, eCMDC55_STAGESETVALUE2, 1},
        {Variant(false), eStageValueTypeStageCommand33B, eCMDC55_STAGESETVALUE2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "value " << c.type);
        const std::size_t before = controller_.sentCommands().size();
        EXPECT_TRUE(stage_->setValue(c.type, c.value));
        const auto sent = controller_.sentCommands();
        // Each set sends exactly one command without a payload, whether or not heating is running.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().command, c.command);
        EXPECT_EQ(sent.back().param1, 0);
        EXPECT_EQ(sent.back().param2, c.param2);
        EXPECT_EQ(sent.back().length, 0);
    }
    // Other values are not the stage's to write.
    for (StageValueType type : {eStageValueTypeHeater1Temp, eStageValueTypeHeater2Temp,
                                eStageValueTypeHumidityData, eStageValueTypeWaterCoolingData}) {
        // Readings are only answered by the stage, so setting any of them is refused.
        EXPECT_FALSE(stage_->setValue(type, Variant(1.0F))) << type;
    }
    StagePtr orphan = StageFactory::getInstance()->create(eStageGroupStandard, nullptr);
    // A stage command also needs a controller to send through.
    EXPECT_FALSE(orphan->setValue(eStageValueTypeStageCommand33COn, Variant{}));
}

TEST_F(StageBase, NameAndSerialFillTheWholeBuffer)
{
    struct Case
    {
        bool serial;
        std::uint32_t length;
        std::size_t copied;
    };
    // Each case is buffer length and bytes expected from the field. For example, a name with
    // length 100 copies 25 bytes and zero-fills bytes 25 to 99; with length 10 exactly 10 bytes
    // are copied and no terminator is written; with length 0 nothing is touched, yet the call
    // still succeeds.
    const Case cases[] = {
        {false, 10, 10}, {false, 100, 25}, {true, 10, 10}, {true, 100, 17}, {false, 0, 0}};
    const ConnectionInformation info = identity();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.serial ? "serial " : "name ") << c.length);
        std::array<char, 128> buffer{};
        // The '#' fill shows any byte written at or past the given length.
        buffer.fill('#');
        const bool ok = c.serial ? stage_->getSerial(buffer.data(), c.length)
                                 : stage_->getName(buffer.data(), c.length);
        EXPECT_TRUE(ok);
        const char* field = c.serial ? info.stageSerial : info.stageName;
        EXPECT_EQ(std::memcmp(buffer.data(), field, c.copied), 0);
        // Bytes between the copied text and the length must be zeros: the whole given buffer is
        // filled.
        for (std::size_t i = c.copied; i < c.length; ++i)
            EXPECT_EQ(buffer[i], '\0') << "byte " << i;
        for (std::size_t i = c.length; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '#') << "byte " << i << " is beyond the buffer";
    }
    // A null buffer is refused even when its length is non-zero.
    EXPECT_FALSE(stage_->getName(nullptr, 10));
    StagePtr orphan = StageFactory::getInstance()->create(eStageGroupStandard, nullptr);
    char buffer[32];
    EXPECT_FALSE(orphan->getName(buffer, sizeof buffer));
    EXPECT_FALSE(orphan->getSerial(buffer, sizeof buffer));
}

TEST_F(StageBase, ConfigurationAndCableLimitReplies)
{
    Command config = Command::make(eCMDC5X_GETSTAGECONFIG);
    // Bytes 1 to 16, so the parsed value shows which bytes were read and in what order.
    std::vector<std::uint8_t> bytes(16);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    config.setPayload(bytes);
    stage_->parseReply(&config);
    // Only the first 8 bytes are used, read least significant first: byte 0x01 ends up as the
    // lowest byte and 0x08 as the highest.
    EXPECT_EQ(stage_->getStageConfig().value, 0x0807060504030201ULL);

    Command limit = Command::make(eCMDC5X_GETSTAGECABLELIMIT);
    // Two little-endian 32-bit words, 7 and 9; the first becomes the low half and the second the
    // high half, giving 0x0000000900000007.
    const std::uint8_t words[8] = {7, 0, 0, 0, 9, 0, 0, 0};
    limit.setPayload(words);
    stage_->parseReply(&limit);
    EXPECT_EQ(stage_->getStageCableLimit(), (std::uint64_t{9} << 32) | 7U);

    stage_->parseReply(nullptr); // ignored
    // Other replies leave both alone.
    Command other = Command::make(eCMDC55_STOP);
    other.setPayload(bytes);
    stage_->parseReply(&other);
    EXPECT_EQ(stage_->getStageConfig().value, 0x0807060504030201ULL);
    EXPECT_EQ(stage_->getStageCableLimit(), (std::uint64_t{9} << 32) | 7U);
}

TEST_F(StageBase, StopAcknowledgementResetsTheTemperatures)
{
    // Every word of the marked payload ends in .5, so no heater can read exactly 25.0 before the
    // reset.
    std::vector<std::uint8_t> payload = stagetest::markedPayload(188);
    const Command status = stagetest::statusReply(payload);
    stage_->parseReply(&status);
    stage_->reset(); // what the controller does on the reply to 0x0303
    for (StageValueType type :
         {eStageValueTypeHeater1Temp, eStageValueTypeHeater2Temp, eStageValueTypeHeater3Temp}) {
        Variant out;
        ASSERT_TRUE(stage_->getValue(type, Variant{}, out));
        EXPECT_FLOAT_EQ(out.vFloat32, 25.0F) << type;
    }
}

TEST(StageCreation, EachClassWritesItsCreationLine)
{
    const std::pair<StageGroup, const char*> cases[] = {
        {eStageGroupStandard, "Stage Creation: Standard"},
        {eStageGroupPeltier, "Stage Creation: Peltier Stage (PE)"},
        {eStageGroupGradient, "Stage Creation: Gradient Stage (GS)"},
        {eStageGroupVacuum, "Stage Creation: Vacuum Stage (VAC)"},
        {eStageGroupPressure, "Stage Creation: Pressure Stage (P)"},
        {eStageGroupTemperatureControlled, "Stage Creation: Temperature Controlled (TC)"},
        {eStageGroupTemperatureControlledVacuum,
         "Stage Creation: Temperature Controlled Vacuum (TC-VAC)"},
        {eStageGroupHSS, "Stage Creation: Halvor Shearing System (HSS)"},
        {eStageGroupCorrelativeMicroscopy, "Stage Creation: Correlative Microscopy Stage (CRX)"},
        {eStageGroupDSC, "Stage Creation: Differential Scanning Calorimetry v1.0 (DSC)"},
        {eStageGroupDSCV2, "Stage Creation: Differential Scanning Calorimetry v2.0 (DSC)"},
        {eStageGroupFreezeDryingVialSystem, "Stage Creation: Freeze Drying Vial System (FDVS)"},
        {eStageGroupMotorDriven, "Stage Creation: Motor Driven System (MDS)"},
    };
    // The callback system, once created, takes the log's sink over.
    Log::setEventSink(&stagetest::LogLines::sink);
    for (const auto& [group, line] : cases) {
        SCOPED_TRACE(line);
        // Cleared before each creation, so the check below sees only the line of this one
        // creation.
        stagetest::LogLines::instance().clear();
        // Creation needs no controller; the line is written by the constructor path alone.
        StagePtr stage = StageFactory::getInstance()->create(group, nullptr);
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->type(), group);
        const auto lines = stagetest::LogLines::instance().lines();
        ASSERT_EQ(lines.size(), 1U);
        // The line must begin with the time prefix and end with the Info tag and the class's text.
        EXPECT_EQ(lines[0].rfind("Time(us)[", 0), 0U);
        const std::string suffix = std::string("] Info: ") + line;
        // Guards the substr below, whose start would wrap around if the line were shorter than the
        // suffix.
        ASSERT_GE(lines[0].size(), suffix.size());
        EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix);
    }
    stagetest::LogLines::instance().clear();
    // A group the table has no row for makes nothing and writes nothing.
    for (std::uint32_t group = 0; group <= 19; ++group) {
        // Group numbers 0 to 19 that have a table row are skipped; only the others must fail.
        const auto rows = stageTable();
        if (std::any_of(rows.begin(), rows.end(),
                        [group](const StageTableRow& row) { return row.group == group; }))
            continue;
        EXPECT_EQ(StageFactory::getInstance()->create(static_cast<StageGroup>(group), nullptr),
                  nullptr)
            << group;
    }
    // Failed creations write no line at all.
    EXPECT_TRUE(stagetest::LogLines::instance().lines().empty());
}

// --- recording ------------------------------------------------------------------

class StageRecording : public StageBase
{
protected:
    void SetUp() override
    {
        StageBase::SetUp();
        SetAllowDataLogging(true);
        // The logging interval is now measured by ManualClock, so rows appear only when a test
        // advances it. That clock is shared by every test and never reset, so tests rely on
        // differences, not absolute times.
        stage()->setClock(&ManualClock::read);
    }
    // Turns permission off again, so tests outside this fixture start without it.
    void TearDown() override { SetAllowDataLogging(false); }
    // The factory returns the interface; this cast assumes a Stage object in order to reach
    // setClock, the file name and the logger rate.
    Stage* stage() { return static_cast<Stage*>(stage_.get()); }
    std::vector<std::string> rows()
    {
        // Re-reads the whole file on every call, so a count taken before and after a reply shows
        // whether that reply wrote a row.
        return stagetest::splitLines(stagetest::readFile(stage()->dataFileName()));
    }
};

TEST_F(StageRecording, HeaderThenOneRowPerLoggingInterval)
{
    const std::string base = stagetest::tempDir() + "/cadence";
    // The given ".txt" name is not used as is: the file name starts with the base and ends in
    // ".csv".
    stage()->startDataRecording(base + ".txt");
    const std::string name = stage()->dataFileName();
    ASSERT_EQ(name.rfind(base, 0), 0U);
    EXPECT_EQ(name.substr(name.size() - 4), ".csv");

    auto header = stagetest::splitColumns(rows().at(0));
    ASSERT_EQ(header.size(), 28U); // 22 columns of the class, 6 PROG columns
    EXPECT_EQ(header[0], "Blue Signal");
    EXPECT_EQ(header[21], "WCP Voltage (Vdc)");
    EXPECT_EQ(std::vector<std::string>(header.begin() + 22, header.end()),
              (std::vector<std::string>{"PROG 1: Voltage (V)", "PROG 1: Current (A)",
                                        "PROG 1: LNP Speed", "PROG 2: Voltage (V)",
                                        "PROG 2: Current (A)", "PROG 2: LNP Speed"}));

    // Logger rate 50 ms, a reply every 20 ms: a row with the first reply
    // after each 50 ms tick of the recording (60, 100, 160 ms), not every
    // third reply (which would drift to one row per 60 ms).
    EXPECT_EQ(stage()->getDataLoggerRate(), 50U);
    std::vector<std::uint8_t> payload(188, 0);
    std::vector<bool> written;
    // The clock advances 20 ms before each reply, so replies land at 20, 40 up to 180 ms. Reply 9
    // at 180 ms writes nothing because the next tick is at 200 ms.
    for (int reply = 1; reply <= 9; ++reply) {
        // Offset 0 of the status payload is what shows up in the Heater 1 column, so each row
        // names the reply that wrote it.
        writeF32(payload, 0, static_cast<float>(reply)); // heater 1 tells the reply
        const Command status = stagetest::statusReply(payload);
        ManualClock::advance(20);
        const std::size_t before = rows().size();
        stage_->parseReply(&status);
        written.push_back(rows().size() == before + 1);
    }
    EXPECT_EQ(written,
              (std::vector<bool>{false, false, true, false, true, false, false, true, false}));
    const auto all = rows();
    ASSERT_EQ(all.size(), 4U);
    // Rows are formatted with %f, so reply 3 reads "3.000000".
    const char* const heater1[] = {"3.000000", "5.000000", "8.000000"};
    for (std::size_t i = 1; i < all.size(); ++i) {
        const auto cells = stagetest::splitColumns(all[i]);
        ASSERT_EQ(cells.size(), 28U);
        EXPECT_EQ(cells[3], heater1[i - 1]); // "Heater 1 Temp"
    }

    // A row is pushed on every reply, not only on status: between two status
    // replies it repeats the last block.
    ManualClock::advance(60);
    const Command other = Command::make(eCMDC5X_GETSTAGECABLELIMIT);
    stage_->parseReply(&other);
    ASSERT_EQ(rows().size(), 5U);
    // Reply 9 wrote no row of its own, so 9.0 first appears here, copied from the last status
    // block.
    EXPECT_EQ(stagetest::splitColumns(rows().back())[3], "9.000000");

    // Stopped: no more rows, the file is complete.
    stage_->stopDataRecording();
    ManualClock::advance(60);
    const Command status = stagetest::statusReply(payload);
    stage_->parseReply(&status);
    // The status reply after the stop adds nothing, even with the interval overdue.
    EXPECT_EQ(rows().size(), 5U);
}

TEST_F(StageRecording, EveryRecordingGetsTheNextFileName)
{
    const std::string base = stagetest::tempDir() + "/again";
    stage()->startDataRecording(base);
    const std::string first = stage()->dataFileName();
    // Starting again moves to a new file; the first one is left with its header only.
    stage()->startDataRecording(base); // a new file without a stop in between
    const std::string second = stage()->dataFileName();
    stage()->stopDataRecording();
    EXPECT_NE(first, second);
    // The second file also holds only its header, since no reply arrived before the stop.
    EXPECT_EQ(rows().size(), 1U);
    EXPECT_EQ(stagetest::splitLines(stagetest::readFile(first)).size(), 1U);
}

TEST_F(StageRecording, WithoutPermissionNoFileIsWritten)
{
    SetAllowDataLogging(false);
    const std::string base = stagetest::tempDir() + "/denied-stage";
    stage()->startDataRecording(base);
    EXPECT_EQ(stage()->dataFileName(), "");
    const Command status = stagetest::statusReply(std::vector<std::uint8_t>(188, 0));
    // 100 ms is past the 50 ms interval, so a row would be due if recording had started.
    ManualClock::advance(100);
    stage_->parseReply(&status);
    stage()->stopDataRecording();
    struct stat st
    {};
    // No file exists under the base with "0.csv" appended.
    EXPECT_NE(::stat((base + "0.csv").c_str(), &st), 0);
}

// Two connections recording at once: each stage writes its own intact file
// (run under TSan).  Each stage's replies arrive on a thread of their own.
TEST_F(StageRecording, TwoStagesRecordingAtOnceKeepTheirRowsApart)
{
    FakeController otherController;
    otherController.setConnectionInformation(identity());
    // A vacuum stage on its own controller, sharing the static ManualClock with the first stage.
    StagePtr vacuum = StageFactory::getInstance()->create(eStageGroupVacuum, &otherController);
    auto* second = static_cast<Stage*>(vacuum.get());
    second->setClock(&ManualClock::read);
    // With rate 0 every reply writes a row even though the clock never moves, giving one row per
    // reply.
    stage()->setDataLoggerRate(0);
    second->setDataLoggerRate(0);
    stage()->startDataRecording(stagetest::tempDir() + "/both-standard");
    second->startDataRecording(stagetest::tempDir() + "/both-vacuum");

    constexpr int kReplies = 200;
    // Each thread tags heater 1 with tag + i: 1000 to 1199 for one stage and 5000 to 5199 for the
    // other. The ranges never overlap, so a stray row from the other stage would show.
    auto feed = [](IStage* target, std::size_t size, float tag) {
        std::vector<std::uint8_t> payload(size, 0);
        for (int i = 0; i < kReplies; ++i) {
            writeF32(payload, 0, tag + static_cast<float>(i));
            const Command status = stagetest::statusReply(payload);
            target->parseReply(&status);
        }
    };
    // The standard stage takes a 188-byte status payload and the vacuum stage a 144-byte one.
    std::thread a(feed, stage_.get(), 188, 1000.0F);
    std::thread b(feed, vacuum.get(), 144, 5000.0F);
    // Both threads finish before either recording stops, so every reply has been handled.
    a.join();
    b.join();
    stage()->stopDataRecording();
    second->stopDataRecording();

    // The standard file has 28 columns, including the program columns, and the vacuum file 22;
    // Heater 1 sits in column 3 in both.
    const struct
    {
        std::string file;
        std::size_t columns;
        std::size_t heater1;
        float tag;
    } files[] = {{stage()->dataFileName(), 28, 3, 1000.0F},
                 {second->dataFileName(), 22, 3, 5000.0F}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const auto lines = stagetest::splitLines(stagetest::readFile(f.file));
        // Header plus exactly one row per reply: no row lost, none duplicated.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kReplies) + 1);
        EXPECT_EQ(stagetest::splitColumns(lines[0]).size(), f.columns);
        for (int i = 0; i < kReplies; ++i) {
            const auto cells = stagetest::splitColumns(lines[static_cast<std::size_t>(i) + 1]);
            ASSERT_EQ(cells.size(), f.columns) << "row " << i;
            char expected[32];
            // Formatted the way the stage writes cells, so reply 7 of the standard stage gives
            // "1007.000000".
            std::snprintf(expected, sizeof expected, "%f",
                          static_cast<double>(f.tag + static_cast<float>(i)));
            // Row i must hold tag + i, which proves the rows are in reply order and belong to this
            // stage only.
            ASSERT_EQ(cells[f.heater1], expected) << "row " << i;
        }
    }
}

} // namespace
} // namespace QuorixSDK
