// The calorimetry stages (groups 3, 15), the freeze-drying stage (16) and the
// motor-driven stage (6): per group, which values are answered from which
// block offset, their resolutions, reset, the program records handed to the
// controller, the data-log columns; then each family's own operations (gain
// and modulation, the gauge index and parameter 997, the motor setting).
#include "StageTestSupport.h"
#include "StageValueChecks.h"
#include "comms/Payload.h"
#include "controller/FakeController.h"
#include "stages/CalorimetryStage.h"
#include "stages/FreezeDryingStage.h"
#include "stages/MotorDrivenStage.h"
#include "stages/StageFactory.h"
#include "system/ValueCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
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
using stagetest::Column;
using stagetest::humidityColumns;
using stagetest::Kind;
using stagetest::Resolution;
using stagetest::wcpColumns;

// --- the expected tables ------------------------------------------------------

struct GroupCase
{
    // Used only as the test-name suffix, through the name generator passed to
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    StageGroup group;
    // Searched for as a substring of the captured log lines right after the factory creates the
    // stage.
    const char* creationLine;
    // Reply length the group keeps; the program-record and data-log tests build payloads of
    // exactly this many bytes, and every value and column offset below must end inside it.
    std::size_t cap;
    // Each entry gives the catalogue value number, the kind of answer and the byte offset it is
    // read from; any value missing from this list must be refused by getValue.
    std::vector<Answer> answers;
    std::vector<Resolution> resolutions; // besides the base's values 1 and 2
    // Offsets whose float answers must read 25.0 after reset(); float answers at other offsets are
    // not checked there.
    std::vector<std::size_t> resetOffsets;
    std::vector<Column> columns; // without the six PROG columns
    // Offsets where putProgramRecords writes a record; the controller must receive one record per
    // offset, so FreezeDrying expects two and the other groups one.
    std::vector<std::size_t> programOffsets;
};

const std::vector<GroupCase>& groupCases()
{
    // Built once on first call. Most V2 offsets sit 4 bytes past V1's because value 100 takes
    // offset 4; for example value 45 moves from 4 to 8 and the reset offset of value 5 from 20 to
    // 24.
    static const std::vector<GroupCase> cases = {
        {"CalorimetryV1",
         eStageGroupDSC,
         "Stage Creation: Differential Scanning Calorimetry v1.0 (DSC)",
         136,
         {{0, Kind::F, 0},
          {45, Kind::F, 4},
          {46, Kind::F, 8},
          {47, Kind::F, 12},
          {48, Kind::F, 16},
          {5, Kind::F, 20},
          {252, Kind::W, 104},
          {10, Kind::F, 104}},
         {{0, 2.0F, 0.01F}, {5, 2.0F, 0.01F}, {45, 0.0F, 0.0F}},
         {0, 20},
         {{"Blue Signal", 8, 'f'},
          {"Pink Signal", 16, 'f'},
          {"Green Signal", 12, 'f'},
          {"Heater 1 Temp", 0, 'f'},
          {"Heater 2 Temp", 20, 'f'},
          {"DSC Count", 4, 'f'},
          {"Water Cooling Temp", 104, 'f'}},
         {64}},
        {"CalorimetryV2",
         eStageGroupDSCV2,
         "Stage Creation: Differential Scanning Calorimetry v2.0 (DSC)",
         144,
         {{0, Kind::F, 0},
          {100, Kind::F, 4},
          {45, Kind::F, 8},
          {46, Kind::F, 12},
          {47, Kind::F, 16},
          {48, Kind::F, 20},
          {5, Kind::F, 24},
          {252, Kind::W, 112},
          {10, Kind::F, 112}},
         {{0, 2.0F, 0.01F}, {5, 2.0F, 0.01F}, {45, 0.0F, 0.0F}},
         {0, 24},
         cat({{{"Blue Signal", 12, 'f'},
               {"Pink Signal", 20, 'f'},
               {"Green Signal", 16, 'f'},
               {"Heater 1 Temp", 0, 'f'},
               {"Heater 2 Temp", 24, 'f'},
               {"DSC Count", 8, 'f'},
               {"DSC Power", 4, 'f'}},
              wcpColumns(112)}),
         {72}},
        {"FreezeDrying",
         eStageGroupFreezeDryingVialSystem,
         "Stage Creation: Freeze Drying Vial System (FDVS)",
         200,
         {{0, Kind::F, 0},
          {12, Kind::F, 4}, // gauge index 0 (the table's read passes index 0)
          {46, Kind::F, 12},
          {47, Kind::F, 16},
          {48, Kind::F, 20},
          {5, Kind::F, 24},
          {44, Kind::F, 28},
          {51, Kind::F, 32},
          {196, Kind::F, 40},
          {27, Kind::U, 44},
          {252, Kind::W, 168},
          {10, Kind::F, 168}},
         {{0, 2.0F, 0.01F}, {5, 2.0F, 0.01F}, {44, 2.0F, 0.01F}, {51, 2.0F, 0.01F}},
         {0, 24, 28, 32},
         {},
         {88, 128}},
        {"MotorDriven",
         eStageGroupMotorDriven,
         "Stage Creation: Motor Driven System (MDS)",
         204,
         {{0, Kind::F, 0},
          {16, Kind::F, 4},
          {19, Kind::F, 8},
          {22, Kind::F, 12},
          {46, Kind::F, 16},
          {47, Kind::F, 20},
          {48, Kind::F, 24},
          {5, Kind::F, 28},
          {25, Kind::U, 36},
          {133, Kind::H, 120},
          {252, Kind::W, 172},
          {10, Kind::F, 172}},
         {{0, 2.0F, 0.01F}, {5, 2.0F, 0.01F}, {16, 1.0F, 0.1F}, {19, 1.0F, 0.1F}, {22, 1.0F, 0.1F}},
         {0, 28},
         cat({{{"Blue Signal", 16, 'f'},
               {"Pink Signal", 24, 'f'},
               {"Green Signal", 20, 'f'},
               {"Heater 1 Temp", 0, 'f'},
               {"Heater 2 Temp", 28, 'f'},
               {"X", 4, 'f'},
               {"Y", 8, 'f'},
               {"Z", 12, 'f'},
               {"Status", 36, 'u'}},
              humidityColumns(120),
              wcpColumns(172)}),
         {80}},
    };
    return cases;
}

const Answer* findAnswer(const GroupCase& c, std::uint32_t value)
{
    // A null result means the group does not answer that value.
    return stagetest::findAnswer(c.answers, value);
}

/// The value the stage answers outside its block (motor setting 62).
bool ownSetting(const GroupCase& c, std::uint32_t value)
{
    // Only the motor-driven group answers value 62 itself, outside its block, so the offset test
    // skips it for that group alone; every other group gets false.
    return c.group == eStageGroupMotorDriven && value == eStageValueTypeStageMotorSetting;
}

// Each parameter gets a new stage from the factory, bound to a FakeController owned by the
// fixture.
class FamilyStages : public ::testing::TestWithParam<GroupCase>
{
protected:
    void SetUp() override
    {
        // Cleared before creation so that a creation line logged by an earlier test cannot satisfy
        // the check in this one.
        stagetest::LogLines::instance().clear();
        stage_ = StageFactory::getInstance()->create(GetParam().group, &controller_);
        ASSERT_NE(stage_, nullptr);
    }
    void TearDown() override
    {
        stage_.reset();
        // The stage is released before the factory singleton it came from is torn down.
        StageFactory::destroy();
    }

    FakeController controller_;
    StagePtr stage_;
};

TEST_P(FamilyStages, CreationLineAndValuesFromTheirOffsets)
{
    const GroupCase& c = GetParam();
    EXPECT_EQ(stage_->type(), c.group);
    const auto lines = stagetest::LogLines::instance().lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(c.creationLine) != std::string::npos;
    }));

    // A full-capacity marked payload, so that every answer's expected bytes can be recomputed from
    // it by expectAnswer.
    const auto payload = markedPayload(kCommandPayloadCapacity);
    const Command status = statusReply(payload);
    stage_->parseReply(&status);

    for (const StageValueInfo& info : ValueCatalogue::all()) {
        const std::uint32_t v = info.number();
        SCOPED_TRACE(::testing::Message() << "value " << v << " " << info.name);
        // Heater 1 rate and limit are not checked here, and neither is the motor setting on the
        // motor-driven group.
        if (v == eStageValueTypeHeater1Rate || v == eStageValueTypeHeater1Limit || ownSetting(c, v))
            continue;
        // Filled with 0xAA and passed both as the input pointer and to expectAnswer, so the check
        // can tell which bytes the stage wrote into the caller's buffer.
        std::array<std::uint8_t, 64> buffer{};
        buffer.fill(0xAA);
        Variant in;
        in.vPtr = buffer.data();
        // The vacuum value takes a gauge index instead of a pointer; this assignment replaces the
        // whole Variant, so vPtr is not passed for it. Index 0 is read from offset 4, as in the
        // FreezeDrying table.
        if (v == eStageValueTypeVacuum)
            in = Variant(0U); // the gauge index
        Variant out;
        const bool answered = stage_->getValue(info.type, in, out);
        const Answer* a = findAnswer(c, v);
        // A value absent from the group's table must be refused outright.
        if (a == nullptr) {
            EXPECT_FALSE(answered);
            continue;
        }
        stagetest::expectAnswer(info, *a, answered, out, buffer, payload);
    }
}

TEST_P(FamilyStages, ResolutionsOfTheirValues)
{
    // Only the values listed in the case are compared; the base's values 1 and 2 are not part of
    // the table.
    stagetest::expectResolutions(*stage_, GetParam().resolutions, 1);
}

TEST_P(FamilyStages, LongRepliesAreCutToTheCapAndResetRestoresTheHeaters)
{
    const GroupCase& c = GetParam();
    // A reply longer than the cap: the bytes past the cap are not taken,
    // so a second, shorter reply leaves them as they were (zero).
    const auto payload = markedPayload(kCommandPayloadCapacity);
    // The first reply is longer than any cap, so only the first cap bytes are kept.
    const Command status = statusReply(payload);
    stage_->parseReply(&status);
    std::vector<std::uint8_t> shortPayload(8, 0);
    // Heater 1 temperature lives at offset 0 in every group, so the 8-byte reply's first float
    // must be what the next read returns.
    writeF32(shortPayload, 0, 99.0F);
    const Command shortStatus = statusReply(shortPayload);
    stage_->parseReply(&shortStatus);
    Variant out;
    ASSERT_TRUE(stage_->getValue(eStageValueTypeHeater1Temp, Variant(), out));
    EXPECT_FLOAT_EQ(out.vFloat32, 99.0F);

    // Trace for CalorimetryV1: reset offsets {0, 20} select values 0 and 5, and both must read
    // 25.0. Value 252 also sits at offset 104, but it is of kind W, so it is skipped.
    stage_->reset();
    for (const Answer& a : c.answers) {
        const bool reset = std::find(c.resetOffsets.begin(), c.resetOffsets.end(), a.offset) !=
                           c.resetOffsets.end();
        if (a.kind != Kind::F || !reset)
            continue;
        SCOPED_TRACE(::testing::Message() << "value " << a.value);
        // Index 0 is harmless for values that ignore the input, and it selects a gauge if the
        // value is the vacuum.
        Variant in = Variant(0U);
        ASSERT_TRUE(stage_->getValue(static_cast<StageValueType>(a.value), in, out));
        EXPECT_FLOAT_EQ(out.vFloat32, 25.0F);
    }
}

TEST_P(FamilyStages, ProgramRecordsReachTheController)
{
    const GroupCase& c = GetParam();
    // Zero-filled up to the cap, so the only non-zero content is the records placed at the program
    // offsets.
    std::vector<std::uint8_t> payload(c.cap, 0);
    stagetest::putProgramRecords(payload, c.programOffsets);
    const Command status = statusReply(payload);
    stage_->parseReply(&status);
    stagetest::expectProgramRecords(controller_, c.programOffsets.size());
}

/// A controller that reads the stage's block while the stage hands it a
/// program record, from another thread, as the application's thread may.
/// Were the record handed over with the block locked, the read would wait.
class ReadingController : public FakeController
{
public:
    // Records the call as the base does, then reads the same stage from a second thread and waits
    // up to five seconds for that read to finish.
    void setProgramState(std::uint32_t program, const Running& record) override
    {
        FakeController::setProgramState(program, record);
        if (stage_ == nullptr)
            return;
        // Kept past the call, so its end is never waited on in here.
        reads_.push_back(std::async(std::launch::async, [stage = stage_] {
            Variant out;
            stage->getValue(eStageValueTypeHeater1Temp, Variant(), out);
        }));
        // Five seconds is far longer than an uncontended read needs; a lock held across this call
        // would leave the read unfinished and the future not ready.
        const bool ready =
            reads_.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // Sticky: one stalled read is enough to fail the test, even if later reads finish in time.
        blocked_ = blocked_ || !ready;
    }
    // Left null until the test sets it, so records handed over during construction are recorded
    // without a read.
    IStage* stage_ = nullptr;
    bool blocked_ = false;
    // Futures returned by std::async block in their destructors, so they are held here rather than
    // destroyed inside setProgramState.
    std::vector<std::future<void>> reads_;
};

TEST_P(FamilyStages, ProgramRecordsAreHandedOverWithTheBlockUnlocked)
{
    ReadingController controller;
    StagePtr stage = StageFactory::getInstance()->create(GetParam().group, &controller);
    ASSERT_NE(stage, nullptr);
    // Set only after creation, because the stage pointer does not exist before the factory
    // returns.
    controller.stage_ = stage.get();
    const Command status = statusReply(std::vector<std::uint8_t>(GetParam().cap, 0));
    stage->parseReply(&status);
    // A non-empty list shows that parsing a zero reply of the cap's length did hand at least one
    // record to the controller.
    EXPECT_FALSE(controller.reads_.empty());
    EXPECT_FALSE(controller.blocked_);
}

TEST_P(FamilyStages, DataLogHeaderAndRow)
{
    const GroupCase& c = GetParam();
    auto* stage = static_cast<Stage*>(stage_.get());
    // A manual clock keeps the row's timing under the test's control instead of the wall clock.
    stage->setClock(&stagetest::ManualClock::read);
    // Logging is enabled only for the span of this recording and disabled again before the file is
    // read.
    SetAllowDataLogging(true);
    // The group number goes into the file name, so each parameter writes its own file.
    const std::string base = stagetest::tempDir() + "/family" + std::to_string(c.group);
    stage->startDataRecording(base + ".csv");
    const auto payload = markedPayload(c.cap);
    const Command reply = statusReply(payload);
    // The clock is advanced before the reply is parsed, so the reply is written as the one data
    // row.
    stagetest::ManualClock::advance(1000);
    stage->parseReply(&reply);
    stage->stopDataRecording();
    SetAllowDataLogging(false);

    const auto lines = stagetest::splitLines(stagetest::readFile(stage->dataFileName()));
    // One header line plus the single row; any extra or missing row fails here.
    ASSERT_EQ(lines.size(), 2U) << stage->dataFileName();
    const auto header = stagetest::splitColumns(lines[0]);
    const auto row = stagetest::splitColumns(lines[1]);
    // The group's own columns come first and the six PROG columns after them; FreezeDrying has no
    // columns of its own, so it expects exactly six.
    ASSERT_EQ(header.size(), c.columns.size() + 6);
    ASSERT_EQ(row.size(), header.size());
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
        const Column& column = c.columns[i];
        SCOPED_TRACE(column.header);
        EXPECT_EQ(header[i], column.header);
        // The expected cell is formatted from the same payload, at the column's offset and with
        // its format letter.
        EXPECT_EQ(row[i], stagetest::columnText(column, payload));
    }
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(header[c.columns.size() + i], Stage::kProgramColumns[i]);
}

// The case name becomes the instance suffix, for example
// Groups/FamilyStages.DataLogHeaderAndRow/MotorDriven.
INSTANTIATE_TEST_SUITE_P(Groups, FamilyStages, ::testing::ValuesIn(groupCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// --- calorimetry settings ------------------------------------------------------

TEST(CalorimetryStage, GainSendsControllerWordsOneToThreeUnderOneId)
{
    // Both calorimetry versions must behave the same; each loop pass creates a fresh controller
    // and stage.
    for (StageGroup group : {eStageGroupDSC, eStageGroupDSCV2}) {
        SCOPED_TRACE(group);
        FakeController controller;
        ConnectionInformation info{};
        info.controllerWords[0] = 7;
        info.controllerWords[1] = 0x40490FDBu; // any bits: sent unchanged
        info.controllerWords[2] = 3;
        info.controllerWords[3] = 99; // word 4 is not a gain
        controller.setConnectionInformation(info);
        StagePtr stage = StageFactory::getInstance()->create(group, &controller);
        auto* calorimetry = dynamic_cast<ICalorimetryStage*>(stage.get());
        ASSERT_NE(calorimetry, nullptr);

        // All four senders are called, but only the gain sender may produce a command.
        calorimetry->sendGainValues();
        calorimetry->sendPowerValues();
        calorimetry->sendBaselinePowerValues();
        calorimetry->sendTuaValues();
        const auto sent = controller.sentCommands();
        ASSERT_EQ(sent.size(), 1U) << "power, baseline and tau send nothing";
        EXPECT_EQ(sent[0].command, eCMDC55_SETPARAMETERS);
        EXPECT_TRUE(sent[0].expectReply);
        MultiCommand block;
        ASSERT_TRUE(MultiCommand::fromBytes(sent[0].data, block));
        // Words 1 to 3 become three parameters, all with the same gain id and in order; the fourth
        // word (99) must not appear.
        ASSERT_EQ(block.parameterCount(), 3U);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(block.ids[i], kParameterCalorimetryGain);
            EXPECT_EQ(block.bitsAt(i), info.controllerWords[i]);
        }
        // The factory is torn down on each pass, so the second group starts with a new singleton.
        StageFactory::destroy();
    }
}

TEST(CalorimetryStage, ModulationRecordGoesOutWhole)
{
    FakeController controller;
    StagePtr stage = StageFactory::getInstance()->create(eStageGroupDSC, &controller);
    auto* calorimetry = dynamic_cast<ICalorimetryStage*>(stage.get());
    ASSERT_NE(calorimetry, nullptr);
    DSCModulationData data{};
    // Each settings byte is distinct (0x10, 0x11, …), so a shift or reordering shows up in the
    // memcmp below.
    for (std::size_t i = 0; i < sizeof data.settings; ++i)
        data.settings[i] = static_cast<std::uint8_t>(0x10 + i);
    data.selector = 3;
    data.reserved9[2] = 0xEE;

    // A null record is refused before anything reaches the controller.
    EXPECT_FALSE(calorimetry->sendModulationData(nullptr));
    EXPECT_TRUE(controller.sentCommands().empty());
    EXPECT_TRUE(calorimetry->sendModulationData(&data));
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].command, eCMDC55_DSCMODULATION);
    // The command carries the record's first 12 bytes unchanged, with the selector (3) in param1
    // and 0 in param2.
    EXPECT_EQ(sent[0].length, 12);
    EXPECT_EQ(sent[0].param1, 3);
    EXPECT_EQ(sent[0].param2, 0);
    ASSERT_EQ(sent[0].data.size(), 12U);
    EXPECT_EQ(0, std::memcmp(sent[0].data.data(), &data, 12));
    StageFactory::destroy();
}

TEST(CalorimetryStage, WithoutAControllerNothingIsSent)
{
    // Built directly with a null controller, bypassing the factory.
    DifferentialScanningCalorimetryV2Stage stage(eStageGroupDSCV2, nullptr);
    DSCModulationData data{};
    stage.sendGainValues(); // must not reach through a null controller
    EXPECT_FALSE(stage.sendModulationData(&data));
}

// --- freeze-drying -------------------------------------------------------------

TEST(FreezeDryingStage, VacuumGaugeByIndex)
{
    FakeController controller;
    FreezeDryingVialSystemStage stage(eStageGroupFreezeDryingVialSystem, &controller);
    // 200 is the FreezeDrying cap from the table.
    const Command status = statusReply(markedPayload(200));
    stage.parseReply(&status);
    struct Case
    {
        std::uint32_t index;
        bool answered;
        float reading;
    };
    // Indexes 0 and 1 read the same reading and index 2 reads another; 3, 5 and the largest 32-bit
    // index are all refused.
    const Case cases[] = {{0, true, 4.5F},  {1, true, 4.5F},  {2, true, 8.5F},
                          {3, false, 0.0F}, {5, false, 0.0F}, {0xFFFFFFFFu, false, 0.0F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Variant out;
        EXPECT_EQ(stage.getValue(eStageValueTypeVacuum, Variant(c.index), out), c.answered);
        if (c.answered) {
            EXPECT_FLOAT_EQ(out.vFloat32, c.reading);
        }
    }
}

TEST(FreezeDryingStage, Parameter997SendsTheValueBits)
{
    FakeController controller;
    FreezeDryingVialSystemStage stage(eStageGroupFreezeDryingVialSystem, &controller);
    // The float 1.5 must travel as its bit pattern under the single parameter id, read back with
    // floatAt.
    EXPECT_TRUE(stage.setValue(eStageValueTypeFdvsParam997, Variant(1.5F)));
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].command, eCMDC55_SETPARAMETERS);
    MultiCommand block;
    ASSERT_TRUE(MultiCommand::fromBytes(sent[0].data, block));
    ASSERT_EQ(block.parameterCount(), 1U);
    EXPECT_EQ(block.ids[0], kParameterFreezeDrying997);
    EXPECT_FLOAT_EQ(block.floatAt(0), 1.5F);

    // Without a controller the write is refused.
    FreezeDryingVialSystemStage alone(eStageGroupFreezeDryingVialSystem, nullptr);
    EXPECT_FALSE(alone.setValue(eStageValueTypeFdvsParam997, Variant(1.5F)));
}

// --- motor-driven ----------------------------------------------------------------

/// Routes the limits of value 62 to the stage, as the controller's value
/// routing does when nothing else owns the value.
class RoutingController : public FakeController
{
public:
    // Forwards limit queries straight back to the stage; stage_ must be set before any query
    // arrives, because it is dereferenced unchecked.
    Variant getMaxValue(StageValueType type) override
    {
        Variant out;
        stage_->getMaxValue(type, out);
        return out;
    }
    Variant getMinValue(StageValueType type) override
    {
        Variant out;
        stage_->getMinValue(type, out);
        return out;
    }
    IStage* stage_ = nullptr;
};

TEST(MotorDrivenStage, MotorSettingWithinItsLimits)
{
    RoutingController controller;
    MotorDrivenStage stage(eStageGroupMotorDriven, &controller);
    // Wired right after construction, before any setValue asks the controller for limits.
    controller.stage_ = &stage;

    Variant out;
    // The setting starts at 0, and its limits are 0 to 1.
    ASSERT_TRUE(stage.getValue(eStageValueTypeStageMotorSetting, Variant(), out));
    EXPECT_EQ(out.vUint32, 0U) << "before the first write";
    ASSERT_TRUE(stage.getMaxValue(eStageValueTypeStageMotorSetting, out));
    EXPECT_EQ(out.vUint32, 1U);
    ASSERT_TRUE(stage.getMinValue(eStageValueTypeStageMotorSetting, out));
    EXPECT_EQ(out.vUint32, 0U);

    struct Case
    {
        std::uint32_t value;
        bool accepted;
        std::uint32_t readBack;
    };
    // Trace: 1 is accepted and sent; 2 is above the maximum, so it is refused, nothing is sent and
    // the value stays 1; 0 is accepted; 0x10001 is accepted and read back as 1, its low 16 bits.
    const Case cases[] = {{1, true, 1}, {2, false, 1}, {0, true, 0}, {0x10001u, true, 1}};
    std::size_t expectedSent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(stage.setValue(eStageValueTypeStageMotorSetting, Variant(c.value)), c.accepted);
        const auto sent = controller.sentCommands();
        if (c.accepted) {
            ++expectedSent;
            ASSERT_EQ(sent.size(), expectedSent);
            EXPECT_EQ(sent.back().command, eCMDC55_MOTORSETVALUE1);
            // The setting travels in param1, with no payload bytes.
            EXPECT_EQ(sent.back().param1, c.readBack);
            EXPECT_EQ(sent.back().length, 0);
        }
        // Refused writes leave the command count unchanged.
        EXPECT_EQ(sent.size(), expectedSent);
        ASSERT_TRUE(stage.getValue(eStageValueTypeStageMotorSetting, Variant(), out));
        EXPECT_EQ(out.vUint32, c.readBack);
    }
    // With a null controller even a value inside the limits is refused.
    MotorDrivenStage alone(eStageGroupMotorDriven, nullptr);
    EXPECT_FALSE(alone.setValue(eStageValueTypeStageMotorSetting, Variant(1U)));
}

TEST(MotorDrivenStage, HumidityRecordWithoutABufferIsRefused)
{
    FakeController controller;
    MotorDrivenStage stage(eStageGroupMotorDriven, &controller);
    Variant in;
    // The humidity record is copied into the caller's buffer, so a null pointer must be refused.
    in.vPtr = nullptr;
    Variant out;
    EXPECT_FALSE(stage.getValue(eStageValueTypeHumidityData, in, out));
}

TEST(FamilyLayouts, BlocksHoldTheirCapsAndEveryRow)
{
    for (const TemperatureStageLayout* layout :
         {&kCalorimetryStageLayout, &kCalorimetryV2StageLayout, &kFreezeDryingStageLayout,
          &kMotorDrivenStageLayout}) {
        SCOPED_TRACE(layout->creationLine);
        // The first block's size must equal the cap the reply is cut to.
        EXPECT_EQ(layout->table.blockBytes[0], layout->cap);
        EXPECT_LE(layout->table.recordBytes(), kValueTableCapacity);
        for (const ValueRow& v : layout->table.values)
            EXPECT_LE(v.offset + (v.bytes != 0 ? v.bytes : 4U), layout->cap) << v.type;
        for (const DataColumn& column : layout->table.columns)
            EXPECT_LE(column.offset + 4U, layout->cap) << column.header;
    }
}

} // namespace
} // namespace QuorixSDK
