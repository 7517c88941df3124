// The temperature stage family: per group, which values are answered from
// which block offset in which Variant member, with what resolution and
// limits; status replies as the simulated box lays them out; reset; the
// data-log columns and rows.
#include "stages/TemperatureStage.h"
#include "StageTestSupport.h"
#include "StageValueChecks.h"
#include "controller/FakeController.h"
#include "stages/StageFactory.h"
#include "system/ValueCatalogue.h"

#include "SimController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace QuorixSDK {
namespace {

using stagetest::markedPayload;
using stagetest::statusReply;
using test::FakeController;

using stagetest::Answer;
using stagetest::cat;
using stagetest::headers;
using stagetest::humidityColumns;
using stagetest::Kind;
using stagetest::Resolution;
using stagetest::wcpColumns;

// --- the expected tables ------------------------------------------------------

struct GroupCase
{
    // The stage group the factory builds for this case; type() must report it back unchanged.
    StageGroup group;
    // Only PrintTo uses it here, so that a failing case is shown under this text instead of a byte
    // dump.
    const char* creationLine;
    // The length of the status reply the simulated box sends for this group, checked at the sim
    // test. The reset and data-log tests also build their marked payload to exactly this size.
    std::size_t cap;
    // Each value this group answers, with its kind and its byte offset in the status block. A
    // catalogue value missing from this list must be refused by getValue and must leave the
    // caller's buffer untouched.
    std::vector<Answer> answers;
    std::vector<Resolution> resolutions; // besides the base's values 1 and 2
    // The float values that read 25 after reset(); every other float answer keeps the reading it
    // last took from the block.
    std::vector<std::uint32_t> resetValues;
    std::vector<std::string> columns; // without the six PROG columns
    // Block offsets of the program records. The first is program 1; only the gradient group has a
    // second one, for program 2.
    std::vector<std::size_t> programOffsets;
};

// The header order is Blue, Pink, Green, but byValue maps them to values 46, 48, 47, so column
// order does not follow value numbers.
const std::vector<std::string> kSignals = {"Blue Signal", "Pink Signal", "Green Signal"};
// The records' columns in the header's order (their offsets are the
// records' own: the row checks add the record's place in the block).
const std::vector<std::string> kHumidity = headers(humidityColumns(0));
// Built at offset 0 only for the header names; the data-log test rebuilds these columns at the
// record's real offset in each group.
const std::vector<std::string> kWcp = headers(wcpColumns(0));
// These four columns come from the valve status word. With status 13 written into the block, the
// row expects 1, 1, 1, 0 in this order.
const std::vector<std::string> kVacuumStates = {"Vacuum State: Auto Mode",
                                                "Vacuum State: Move Done", "Vacuum State: Closed",
                                                "Vacuum State: Open"};

// Shared by both vacuum groups. Values 252 (the water-cooling record) and 10 share offset 112, so
// value 10 reads the record's first float; the sim test relies on this and expects 16.5 for value
// 10.
const std::vector<Answer> kVacuumAnswers = {
    {0, Kind::F, 0},  {12, Kind::F, 4},  {46, Kind::F, 8},  {47, Kind::F, 12},   {48, Kind::F, 16},
    {5, Kind::F, 20}, {28, Kind::F, 24}, {27, Kind::U, 28}, {252, Kind::W, 112}, {10, Kind::F, 112},
};
// Both vacuum groups also share these; value 12 differs from the rest in both fields.
const std::vector<Resolution> kVacuumResolutions = {
    {0, 2.0F, 0.01F}, {5, 2.0F, 0.01F}, {12, 3.0F, 0.001F}, {28, 1.0F, 0.1F}};
// Both vacuum groups share one column list; the valve status and the four state columns appear
// only here.
const std::vector<std::string> kVacuumColumns =
    cat({kSignals,
         {"Heater 1 Temp", "Heater 2 Temp", "Vacuum", "Vacuum Motor Valve Pos",
          "Vacuum Motor Valve Status"},
         kWcp,
         kVacuumStates});

// A function-local static, so the table is built once on first use and shared by ValuesIn and the
// sim-bytes loop. In the gradient case, programOffsets 80 and 120 leave a 40-byte record each: 120
// + 40 = 160, inside the 192-byte cap that the layout test checks.
const std::vector<GroupCase>& groupCases()
{
    static const std::vector<GroupCase> cases = {
        {eStageGroupStandard,
         "Stage Creation: Standard",
         188,
         {{0, Kind::F, 0},
          {46, Kind::F, 4},
          {47, Kind::F, 8},
          {48, Kind::F, 12},
          {5, Kind::F, 16},
          {44, Kind::F, 20},
          {133, Kind::H, 104},
          {252, Kind::W, 156},
          {10, Kind::F, 156}},
         {{0, 2.0F, 0.01F}, {5, 2.0F, 0.01F}, {44, 2.0F, 0.01F}},
         {0, 5, 44},
         cat({kSignals, {"Heater 1 Temp", "Heater 2 Temp", "Heater 3 Temp"}, kHumidity, kWcp}),
         {64}},
        {eStageGroupTemperatureControlled,
         "Stage Creation: Temperature Controlled (TC)",
         188,
         {{0, Kind::F, 0},
          {46, Kind::F, 4},
          {47, Kind::F, 8},
          {48, Kind::F, 12},
          {5, Kind::F, 16},
          {133, Kind::H, 104},
          {252, Kind::W, 156},
          {10, Kind::F, 156}},
         {{0, 1.0F, 0.1F}, {5, 1.0F, 0.1F}},
         {0, 5},
         cat({kSignals, {"Heater 1 Temp", "Heater 2 Temp"}, kHumidity, kWcp}),
         {64}},
        {eStageGroupPeltier,
         "Stage Creation: Peltier Stage (PE)",
         188,
         {{0, Kind::F, 0},
          {10, Kind::F, 4},
          {46, Kind::F, 8},
          {47, Kind::F, 12},
          {48, Kind::F, 16},
          {5, Kind::F, 20},
          {133, Kind::H, 104},
          {252, Kind::W, 156}},
         {{0, 2.0F, 0.01F}, {5, 2.0F, 0.01F}, {10, 1.0F, 0.1F}},
         {0, 5},
         cat({kSignals,
              {"Heater 1 Temp", "Heater 2 Temp"},
              kHumidity,
              {"Water Cooling Temp"},
              kWcp}),
         {64}},
        {eStageGroupGradient,
         "Stage Creation: Gradient Stage (GS)",
         192,
         {{0, Kind::F, 0},
          {5, Kind::F, 4},
          {46, Kind::F, 16},
          {47, Kind::F, 20},
          {48, Kind::F, 24},
          {252, Kind::W, 160},
          {10, Kind::F, 160},
          {31, Kind::Z, 0}},
         {{0, 2.0F, 0.01F}, {5, 2.0F, 0.01F}, {31, 1.0F, 0.1F}},
         {0},
         cat({kSignals, {"Heater 1 Temp", "Reference Temp"}, kWcp}),
         {80, 120}},
        {eStageGroupPressure,
         "Stage Creation: Pressure Stage (P)",
         136,
         {{0, Kind::F, 0},
          {134, Kind::F, 4},
          {46, Kind::F, 8},
          {47, Kind::F, 12},
          {48, Kind::F, 16},
          {5, Kind::F, 20},
          {252, Kind::W, 104},
          {10, Kind::F, 104}},
         {{0, 2.0F, 0.01F}, {5, 2.0F, 0.01F}},
         {0, 5},
         cat({kSignals, {"Heater 1 Temp", "Heater 2 Temp", "Pressure"}, kWcp}),
         {64}},
        {eStageGroupVacuum,
         "Stage Creation: Vacuum Stage (VAC)",
         144,
         kVacuumAnswers,
         kVacuumResolutions,
         {0, 5},
         kVacuumColumns,
         {72}},
        {eStageGroupTemperatureControlledVacuum,
         "Stage Creation: Temperature Controlled Vacuum (TC-VAC)",
         144,
         kVacuumAnswers,
         kVacuumResolutions,
         {0, 5},
         kVacuumColumns,
         {72}},
    };
    return cases;
}

// Returns null when the group does not answer `value`; callers use null to mean the value must be
// refused.
const Answer* findAnswer(const GroupCase& c, std::uint32_t value)
{
    return stagetest::findAnswer(c.answers, value);
}

// The identity record the stage reads its limits from. ResolutionsAndLimits expects -196 and 600
// back as value 2's range and 150 as value 1's maximum.
ConnectionInformation limits()
{
    ConnectionInformation info{};
    info.stageMinTemp = -196.0F;
    info.stageMaxTemp = 600.0F;
    info.maxRampRate = 150.0F;
    // "HS600" plus its terminator must fit stageName.
    std::strcpy(info.stageName, "HS600");
    return info;
}

// Each test gets a fresh FakeController and a stage made by the factory for the parameter's group.
class TemperatureStages : public ::testing::TestWithParam<GroupCase>
{
protected:
    void SetUp() override
    {
        // Set before the stage is created, so the limits are in place for every later query.
        controller_.setConnectionInformation(limits());
        stage_ = StageFactory::getInstance()->create(GetParam().group, &controller_);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // stage_.
        ASSERT_NE(stage_, nullptr);
    }

    // Declared before stage_, so it is destroyed after it; the stage holds a pointer to this
    // controller.
    FakeController controller_;
    StagePtr stage_;
};

// gtest calls this to print the parameter in failure messages.
void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.creationLine;
}

// gtest test names allow only letters, digits and underscores, so the numeric group is used
// instead of the creation line, e.g. "group3".
std::string groupName(const ::testing::TestParamInfo<GroupCase>& info)
{
    return "group" + std::to_string(static_cast<unsigned>(info.param.group));
}

// Every value 0 to 252: answered or not, from which offset, in which member.
TEST_P(TemperatureStages, ValueTableAgainstTheCatalogue)
{
    const GroupCase& c = GetParam();
    EXPECT_EQ(stage_->type(), c.group);
    // A full-capacity marked payload: every offset has a known reading. Judging by the later
    // checks, a float at offset o reads o + 0.5.
    const auto payload = markedPayload(kCommandPayloadCapacity);
    const Command status = statusReply(payload);
    // One status reply fills the block before any value is read.
    stage_->parseReply(&status);

    for (const StageValueInfo& info : ValueCatalogue::all()) {
        const std::uint32_t v = info.number();
        SCOPED_TRACE(::testing::Message() << "value " << v << " " << info.name);
        std::array<std::uint8_t, 64> buffer{};
        // The 0xAA fill lets the test see any byte that getValue writes.
        buffer.fill(0xAA);
        Variant in;
        // Record values (humidity, water cooling) are copied into the buffer that in.vPtr points
        // at.
        in.vPtr = buffer.data();
        Variant out;
        const bool answered = stage_->getValue(info.type, in, out);
        const Answer* a = findAnswer(c, v);
        // Every group answers these two whatever its table says, so only the answer flag is
        // checked.
        if (v == eStageValueTypeHeater1Rate || v == eStageValueTypeHeater1Limit) {
            EXPECT_TRUE(answered);
            continue;
        }
        if (a == nullptr) {
            EXPECT_FALSE(answered);
            // The zero fill must stop at 52 bytes: byte 52 still holding 0xAA shows the write is
            // not longer.
            if (v == eStageValueTypeHumidityData) {
                // The base answers the humidity record with zeros.
                EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 52,
                                        [](std::uint8_t b) { return b == 0; }));
                EXPECT_EQ(buffer[52], 0xAA);
            } else {
                // Any other refused value must leave the whole buffer as it was.
                EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(),
                                        [](std::uint8_t b) { return b == 0xAA; }));
            }
            continue;
        }
        // Compares the answer against the payload at the table's offset, by kind.
        stagetest::expectAnswer(info, *a, answered, out, buffer, payload);
    }
}

TEST_P(TemperatureStages, ResolutionsAndLimits)
{
    // Any mode but 0 asks for the step.
    stagetest::expectResolutions(*stage_, GetParam().resolutions, 7);
    // Checks every catalogue value, so a limit on any value other than 1 or 2 fails the test.
    for (const StageValueInfo& info : ValueCatalogue::all()) {
        const std::uint32_t v = info.number();
        SCOPED_TRACE(::testing::Message() << "value " << v << " " << info.name);
        // Limits: the ramp values only, from the identity record.
        Variant max;
        Variant min;
        const bool hasMax = stage_->getMaxValue(info.type, max);
        const bool hasMin = stage_->getMinValue(info.type, min);
        // Only values 1 and 2 have limits; every other value must refuse both getMaxValue and
        // getMinValue.
        EXPECT_EQ(hasMax, v == 1 || v == 2);
        EXPECT_EQ(hasMin, v == 1 || v == 2);
        if (v == 1) {
            // Value 1's maximum is maxRampRate from limits(); its minimum of 0.01 does not come
            // from limits().
            EXPECT_FLOAT_EQ(max.vFloat32, 150.0F);
            EXPECT_FLOAT_EQ(min.vFloat32, 0.01F);
        } else if (v == 2) {
            // Value 2 takes its range from the stage temperatures in limits().
            EXPECT_FLOAT_EQ(max.vFloat32, 600.0F);
            EXPECT_FLOAT_EQ(min.vFloat32, -196.0F);
        }
    }
}

TEST_P(TemperatureStages, StatusRepliesAreCutToTheCapAndShortOnesKeepTheRest)
{
    const GroupCase& c = GetParam();
    // A long reply: the program record(s) at the class's offsets reach the
    // controller, bytes beyond the cap reach nothing.
    std::vector<std::uint8_t> payload = markedPayload(kCommandPayloadCapacity);
    // Writes a recognisable program record at each of the group's program offsets, over the marked
    // bytes.
    stagetest::putProgramRecords(payload, c.programOffsets);
    Command status = statusReply(payload);
    stage_->parseReply(&status);
    // One record is handed over for most groups, two for the gradient group.
    stagetest::expectProgramRecords(controller_, c.programOffsets.size());
    if (c.programOffsets.size() == 1) {
        // For single-record groups, program 2's state stays at its zero default.
        EXPECT_EQ(controller_.getProgramState(2).voltage, 0.0F) << "program 2 is not handed over";
    }

    // A reply with a length beyond the record is clipped, not followed.
    status.length = 0xFFFF;
    // Nothing is asserted here; the short-reply checks below show that the stage is still usable
    // afterwards.
    stage_->parseReply(&status);

    // An 8-byte reply replaces the first two readings only.
    std::vector<std::uint8_t> shortPayload(8, 0);
    // Only offsets 0 and 4 get new readings, so they can be told apart from the marked o + 0.5
    // values.
    writeF32(shortPayload, 0, -40.0F);
    writeF32(shortPayload, 4, -41.0F);
    const Command shortStatus = statusReply(shortPayload);
    stage_->parseReply(&shortStatus);
    // For the standard group, value 46 at offset 4 now reads -41, and value 47 at offset 8 keeps
    // 8.5 from the long reply.
    for (const Answer& a : c.answers) {
        if (a.kind != Kind::F)
            continue;
        Variant out;
        // Float values need no input buffer, so an empty Variant is passed.
        ASSERT_TRUE(stage_->getValue(static_cast<StageValueType>(a.value), Variant{}, out));
        const float expected = a.offset == 0   ? -40.0F
                               : a.offset == 4 ? -41.0F
                                               : static_cast<float>(a.offset) + 0.5F;
        EXPECT_FLOAT_EQ(out.vFloat32, expected) << "value " << a.value;
    }
}

TEST_P(TemperatureStages, ResetPutsTheHeaterTemperaturesBackTo25)
{
    const GroupCase& c = GetParam();
    // The payload is exactly cap bytes, so every answered offset holds a marked reading before the
    // reset.
    const Command status = statusReply(markedPayload(c.cap));
    stage_->parseReply(&status);
    stage_->reset();
    for (const Answer& a : c.answers) {
        if (a.kind != Kind::F)
            continue;
        Variant out;
        stage_->getValue(static_cast<StageValueType>(a.value), Variant{}, out);
        const bool isReset =
            std::find(c.resetValues.begin(), c.resetValues.end(), a.value) != c.resetValues.end();
        // Standard resets values 0, 5 and 44 to 25, while value 46 at offset 4 stays 4.5. The
        // gradient group resets only value 0, so its value 5 at offset 4 stays 4.5.
        EXPECT_FLOAT_EQ(out.vFloat32, isReset ? 25.0F : static_cast<float>(a.offset) + 0.5F)
            << "value " << a.value;
    }
    // The next status reply replaces them again.
    stage_->parseReply(&status);
    Variant h1;
    stage_->getValue(eStageValueTypeHeater1Temp, Variant{}, h1);
    // Heater 1 sits at offset 0 in every group, so the replayed reply gives 0.5 again.
    EXPECT_FLOAT_EQ(h1.vFloat32, 0.5F);
}

TEST_P(TemperatureStages, BeforeTheFirstStatusOnlyVacuumStagesStartAt25)
{
    const GroupCase& c = GetParam();
    const bool vacuum =
        c.group == eStageGroupVacuum || c.group == eStageGroupTemperatureControlledVacuum;
    // Values 0 and 5 are the two readings every group answers at offsets 0 and 4 or further on.
    for (std::uint32_t v : {0U, 5U}) {
        Variant out;
        ASSERT_TRUE(stage_->getValue(static_cast<StageValueType>(v), Variant{}, out));
        // Non-vacuum groups read 0 until their first status reply arrives.
        EXPECT_FLOAT_EQ(out.vFloat32, vacuum ? 25.0F : 0.0F) << "value " << v;
    }
}

TEST_P(TemperatureStages, RecordRequestsWithoutABufferWriteNothing)
{
    Variant in; // null vPtr
    Variant out;
    // Preset to true so the test can see getValue clear it: the water-cooling request answers true
    // but reports false when no buffer is given.
    out.vBoolean = true;
    EXPECT_TRUE(stage_->getValue(eStageValueTypeWaterCoolingData, in, out));
    EXPECT_FALSE(out.vBoolean);
    EXPECT_FALSE(stage_->getValue(eStageValueTypeHumidityData, in, out));
}

// The header names the class's columns, then the six PROG columns; a row
// holds each column's reading from the block in its format.
TEST_P(TemperatureStages, DataLogHeaderAndRow)
{
    const GroupCase& c = GetParam();
    // setClock and the recording calls are used through Stage, not through the StagePtr's
    // interface type.
    auto* stage = static_cast<Stage*>(stage_.get());
    // A manual clock keeps the row independent of real time.
    stage->setClock(&stagetest::ManualClock::read);
    // Logging is switched on for the whole process and off again after recording, so other tests
    // are not affected.
    SetAllowDataLogging(true);
    const std::string base = stagetest::tempDir() + "/group" + std::to_string(c.group);
    stage->startDataRecording(base + ".csv");
    // rfind(base, 0) == 0 is a prefix test; the stage may add to the name after base.
    EXPECT_EQ(stage->dataFileName().rfind(base, 0), 0U) << stage->dataFileName();

    std::vector<std::uint8_t> payload = markedPayload(c.cap);
    // Only the vacuum groups answer the valve status; other groups keep the marked bytes there.
    const Answer* status = findAnswer(c, eStageValueTypeVacuumValveStatus);
    if (status != nullptr)
        writeU32(payload, status->offset, 13); // auto mode, move done, closed
    // Program 1 is copied raw into the block at the first program offset; program 2 is set on the
    // controller, and for the gradient group it is also copied into the block.
    Running program1{};
    program1.voltage = 12.5F;
    program1.current = 1.25F;
    program1.lnpSpeed = 40.0F;
    Running program2{};
    program2.voltage = 2.0F;
    controller_.setProgramState(2, program2);
    std::memcpy(payload.data() + c.programOffsets[0], &program1, sizeof program1);
    if (c.programOffsets.size() > 1) // the gradient stage reports program 2 as well
        std::memcpy(payload.data() + c.programOffsets[1], &program2, sizeof program2);
    const Command reply = statusReply(payload);
    stagetest::ManualClock::advance(1000);
    stage->parseReply(&reply);
    // Recording stops before the file is read back below.
    stage->stopDataRecording();
    SetAllowDataLogging(false);

    // Where each column's value sits, told by the value it shows.
    const std::map<std::string, std::uint32_t> byValue = {
        {"Blue Signal", 46},
        {"Pink Signal", 48},
        {"Green Signal", 47},
        {"Heater 1 Temp", 0},
        {"Heater 2 Temp", 5},
        {"Heater 3 Temp", 44},
        {"Reference Temp", 5},
        {"Water Cooling Temp", 10},
        {"Pressure", 134},
        {"Vacuum", 12},
        {"Vacuum Motor Valve Pos", 28},
    };
    // The records' columns where the group has the record.
    std::map<std::string, stagetest::Column> inRecords;
    // The record columns are rebuilt at the record's offset in this group, so a humidity column at
    // record offset r reads block offset 104 + r in the standard group.
    for (const auto& [value, columns] :
         {std::pair{133U, &humidityColumns}, std::pair{252U, &wcpColumns}}) {
        if (const Answer* record = findAnswer(c, value); record != nullptr) {
            for (const stagetest::Column& column : columns(record->offset))
                inRecords.emplace(column.header, column);
        }
    }
    // Formats with %f to match the row's text, e.g. 0.5 becomes "0.500000".
    auto floatAt = [&](std::size_t offset) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f",
                      static_cast<double>(readF32(payload, offset).value()));
        return std::string(buffer);
    };
    // A column whose value the group does not answer fails the test and falls back to offset 0.
    auto offsetOf = [&](std::uint32_t value) -> std::size_t {
        const Answer* a = findAnswer(c, value);
        if (a == nullptr) {
            ADD_FAILURE() << "no value " << value;
            return 0;
        }
        return a->offset;
    };
    std::vector<std::string> expected;
    // Walks the columns in header order, so the expected row lines up with the file's row column
    // by column.
    for (const std::string& column : c.columns) {
        if (const auto it = byValue.find(column); it != byValue.end()) {
            expected.push_back(floatAt(offsetOf(it->second)));
        } else if (const auto r = inRecords.find(column); r != inRecords.end()) {
            expected.push_back(stagetest::columnText(r->second, payload));
        } else if (column == "Vacuum Motor Valve Status") {
            // The status column shows the raw word written into the block.
            expected.push_back("13");
        } else if (column == "Vacuum State: Auto Mode" || column == "Vacuum State: Move Done" ||
                   column == "Vacuum State: Closed") {
            expected.push_back("1");
        } else if (column == "Vacuum State: Open") {
            expected.push_back("0");
        } else {
            ADD_FAILURE() << "unexpected column " << column;
        }
    }
    // The six PROG values: 12.5, 1.25 and 40 were set in program1, and 2.0 is the voltage given to
    // program2; the remaining two fields were left at zero.
    for (const char* v : {"12.500000", "1.250000", "40.000000", "2.000000", "0.000000", "0.000000"})
        expected.emplace_back(v);

    // The header is the class's columns followed by the six program columns.
    std::vector<std::string> header = c.columns;
    for (const char* column : Stage::kProgramColumns)
        header.emplace_back(column);
    const auto lines = stagetest::splitLines(stagetest::readFile(stage->dataFileName()));
    // One parsed reply gives one row under the header.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(stagetest::splitColumns(lines[0]), header);
    EXPECT_EQ(stagetest::splitColumns(lines[1]), expected);
}

// One instance per entry of groupCases(), named by groupName.
INSTANTIATE_TEST_SUITE_P(Groups, TemperatureStages, ::testing::ValuesIn(groupCases()), groupName);

// --- status bytes from the simulated box --------------------------------------

// The box lays its status reply out per stage group; each stage reads its
// readings back from those bytes.
TEST(TemperatureStageOnSimBytes, EachGroupReadsWhatTheBoxReports)
{
    // Each group gets its own simulated box with readings that differ from one another, so a wrong
    // offset shows up as a wrong number.
    for (const GroupCase& c : groupCases()) {
        SCOPED_TRACE(::testing::Message() << "group " << c.group);
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        // The box lays out its reply by this group, which is why the reply length must equal the
        // case's cap.
        config.stageGroup = static_cast<std::uint16_t>(c.group);
        sim::SimReadings& r = config.readings;
        r.heater2Temp = 31.25F;
        r.heater3Temp = 32.5F;
        r.blueSignal = 1.5F;
        r.greenSignal = 2.5F;
        r.pinkSignal = 3.5F;
        r.waterCoolingTemp = 18.75F;
        r.referenceTemp = 27.0F;
        r.vacuum = 0.125F;
        r.pressure = 2.25F;
        r.valvePosition = 45.5F;
        r.valveStatus = 13;
        for (std::size_t i = 0; i < r.humidity.size(); ++i)
            r.humidity[i] = static_cast<std::uint8_t>(i + 1);
        for (std::size_t i = 0; i < r.waterCooling.size(); ++i)
            r.waterCooling[i] = static_cast<std::uint8_t>(0x80 + i);
        // Overwrites the record's first four bytes. Where value 10 shares the record's offset it
        // reads 16.5; the Peltier group reads its own 18.75 instead.
        writeF32(r.waterCooling, 0, 16.5F);
        sim::SimController box(config);
        // Heater 1's reading comes from the thermal model, hence 123 for value 0.
        box.thermal().setTemperature(123.0F);
        // Starting the thermal model is what sets the running flag checked at the end.
        box.thermal().start();

        FakeController controller;
        StagePtr stage = StageFactory::getInstance()->create(c.group, &controller);
        ASSERT_NE(stage, nullptr);
        const auto replies = box.handle(Command::make(eCMDC55_GETSTATUS));
        ASSERT_EQ(replies.size(), 1U);
        // The reply length must be the group's cap exactly.
        EXPECT_EQ(replies[0].length, c.cap);
        stage->parseReply(&replies[0]);

        const std::map<std::uint32_t, float> readings = {
            {0, 123.0F},
            {5, c.group == eStageGroupGradient ? 27.0F : 31.25F},
            {44, 32.5F},
            {46, 1.5F},
            {47, 2.5F},
            {48, 3.5F},
            {10, c.group == eStageGroupPeltier ? 18.75F : 16.5F},
            {12, 0.125F},
            {134, 2.25F},
            {28, 45.5F},
        };
        for (const Answer& a : c.answers) {
            Variant out;
            // The same 52-byte buffer goes with every value; float values ignore it.
            std::array<std::uint8_t, 52> record{};
            Variant in;
            in.vPtr = record.data();
            stage->getValue(static_cast<StageValueType>(a.value), in, out);
            if (a.kind == Kind::F) {
                EXPECT_FLOAT_EQ(out.vFloat32, readings.at(a.value)) << "value " << a.value;
            } else if (a.kind == Kind::U) {
                EXPECT_EQ(out.vUint32, 13U);
            } else if (a.kind == Kind::W) {
                // Only the first 32 bytes of the water-cooling record are compared.
                EXPECT_EQ(0, std::memcmp(record.data(), config.readings.waterCooling.data(), 32));
            } else if (a.kind == Kind::H) {
                // The box sets the state bits of the record itself (none run).
                EXPECT_EQ(0, std::memcmp(record.data(), config.readings.humidity.data(), 48));
            }
        }
        // The heating program's record reached the controller.
        EXPECT_NE(controller.getProgramState(1).runFlags & QUORIX_RUNNING_FLAG_PROGRAM_RUNNING, 0);
    }
}

TEST(TemperatureStageTable, LayoutsStayInsideTheirBlocks)
{
    // The seven layouts, one for each group in groupCases().
    for (const TemperatureStageLayout* layout :
         {&kStandardStageLayout, &kTemperatureControlledStageLayout, &kPeltierStageLayout,
          &kGradientStageLayout, &kPressureStageLayout, &kVacuumStageLayout,
          &kTemperatureControlledVacuumStageLayout}) {
        SCOPED_TRACE(layout->creationLine);
        EXPECT_LE(layout->cap, kTemperatureBlockSize);
        EXPECT_EQ(layout->table.blockBytes[0], kTemperatureBlockSize);
        for (const ValueRow& v : layout->table.values) {
            // A row with bytes 0 stands for a 4-byte value; with a cap of 188, a 4-byte value at
            // 184 is the last that fits.
            const std::size_t size = v.bytes != 0 ? v.bytes : 4;
            EXPECT_LE(v.offset + size, layout->cap) << "value " << v.type;
            // Every value row must read from block 0.
            EXPECT_EQ(v.block, 0) << "value " << v.type;
        }
        for (const DataColumn& column : layout->table.columns)
            EXPECT_LE(column.offset + 4U, layout->cap) << column.header;
        for (std::int16_t program : {layout->program1, layout->program2})
            EXPECT_LE(program + 40, static_cast<int>(layout->cap));
    }
}

} // namespace
} // namespace QuorixSDK
