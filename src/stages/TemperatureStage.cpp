/*
 * Describes each temperature stage class as one constant layout and runs every layout through the
 * single TemperatureStage. A layout gives the creation log line, how many status payload bytes to
 * keep, where the program records sit, a ValueTableLayout (block sizes, value rows, data-log
 * columns), the heater offsets reset() writes back, and whether to start those heaters at 25.0.
 * The constructor copies the layout's table into a ValueTable. parseReply refills block 0 from
 * each status reply, passes the program records to the controller, then logs a row while
 * recording. getValue and getResolution ask the table first and fall back to Stage; the subclasses
 * only pick a layout.
 */
#include "stages/TemperatureStage.h"

#include "comms/Command.h"
#include "comms/Payload.h"

#include <algorithm>
#include <cstring>

namespace QuorixSDK {

namespace {

using namespace stage_rows;

// --- StandardStage (0) and TemperatureControlledStage (9) ------------------

constexpr std::array<ValueRow, 9> kStandardValues{{
    heater(eStageValueTypeHeater1Temp, 0),
    floatValue(eStageValueTypeBlueSignal, 4),
    floatValue(eStageValueTypeGreenSignal, 8),
    floatValue(eStageValueTypePinkSignal, 12),
    heater(eStageValueTypeHeater2Temp, 16),
    heater(eStageValueTypeHeater3Temp, 20),
    humidityRecord(104),
    waterCoolingRecord(156),
    floatValue(eStageValueTypeWaterCoolingTemp, 156),
}};
// No heater 3, and the heaters read to one decimal place.
constexpr std::array<ValueRow, 8> kTemperatureControlledValues{{
    resolved(eStageValueTypeHeater1Temp, 0, 1.0F, 0.1F),
    kStandardValues[1],
    kStandardValues[2],
    kStandardValues[3],
    resolved(eStageValueTypeHeater2Temp, 16, 1.0F, 0.1F),
    kStandardValues[6],
    kStandardValues[7],
    kStandardValues[8],
}};
// Heater 1, 2 and 3 at offsets 0, 16 and 20, the same offsets as the three heater rows in
// kStandardValues.
constexpr std::array<std::uint16_t, 3> kStandardReset{0, 16, 20};
// Only heaters 1 and 2: the TC rows have no heater 3, so offset 20 is left alone.
constexpr std::array<std::uint16_t, 2> kTemperatureControlledReset{0, 16};
// join lays the parts end to end in argument order, and that order is the log's column order: 3
// signal, 3 heater, 12 humidity and 4 water-cooling columns, 22 in all. signalColumns takes blue,
// green, pink offsets but writes the columns blue, pink, green.
constexpr auto kStandardColumns = join(
    signalColumns(4, 8, 12),
    std::array<DataColumn, 3>{{floatColumn("Heater 1 Temp", 0), floatColumn("Heater 2 Temp", 16),
                               floatColumn("Heater 3 Temp", 20)}},
    humidityColumns(104), waterCoolingColumns(156));
// The standard order with one heater column fewer: 3 + 2 + 12 + 4 = 21 columns.
constexpr auto kTemperatureControlledColumns = join(
    signalColumns(4, 8, 12),
    std::array<DataColumn, 2>{{floatColumn("Heater 1 Temp", 0), floatColumn("Heater 2 Temp", 16)}},
    humidityColumns(104), waterCoolingColumns(156));

// --- PeltierStage (1) -------------------------------------------------------

constexpr std::array<ValueRow, 8> kPeltierValues{{
    heater(eStageValueTypeHeater1Temp, 0),
    resolved(eStageValueTypeWaterCoolingTemp, 4, 1.0F, 0.1F),
    floatValue(eStageValueTypeBlueSignal, 8),
    floatValue(eStageValueTypeGreenSignal, 12),
    floatValue(eStageValueTypePinkSignal, 16),
    heater(eStageValueTypeHeater2Temp, 20),
    humidityRecord(104),
    waterCoolingRecord(156),
}};
// Heater 2 is at 20 here because the water-cooling temperature takes offset 4 and pushes the
// signals to 8, 12 and 16.
constexpr std::array<std::uint16_t, 2> kPeltierReset{0, 20};
// The lone Water Cooling Temp column at 4 is placed after the humidity columns and before the four
// record columns at 156: 3 + 2 + 12 + 1 + 4 = 22.
constexpr auto kPeltierColumns = join(
    signalColumns(8, 12, 16),
    std::array<DataColumn, 2>{{floatColumn("Heater 1 Temp", 0), floatColumn("Heater 2 Temp", 20)}},
    humidityColumns(104), std::array<DataColumn, 1>{{floatColumn("Water Cooling Temp", 4)}},
    waterCoolingColumns(156));

// --- GradientStage (2) ------------------------------------------------------

constexpr std::array<ValueRow, 8> kGradientValues{{
    heater(eStageValueTypeHeater1Temp, 0),
    heater(eStageValueTypeHeater2Temp, 4), // the reference temperature
    floatValue(eStageValueTypeBlueSignal, 16),
    floatValue(eStageValueTypeGreenSignal, 20),
    floatValue(eStageValueTypePinkSignal, 24),
    waterCoolingRecord(160),
    floatValue(eStageValueTypeWaterCoolingTemp, 160),
    {.type = eStageValueTypeGradientPos,
     .reading = ValueReading::eZeroUnowned,
     .hasResolution = true,
     .places = 1.0F,
     .step = 0.1F},
}};
// Heater 1 and the reading at 28 that no value answers.
constexpr std::array<std::uint16_t, 2> kGradientReset{0, 28};
// No humidity columns, as the gradient rows have no humidity record; the second heater at 4 is
// logged as Reference Temp. 3 + 2 + 4 = 9 columns.
constexpr auto kGradientColumns = join(
    signalColumns(16, 20, 24),
    std::array<DataColumn, 2>{{floatColumn("Heater 1 Temp", 0), floatColumn("Reference Temp", 4)}},
    waterCoolingColumns(160));

// --- PressureStage (5) ------------------------------------------------------

constexpr std::array<ValueRow, 8> kPressureValues{{
    heater(eStageValueTypeHeater1Temp, 0),
    floatValue(eStageValueTypePressure, 4),
    floatValue(eStageValueTypeBlueSignal, 8),
    floatValue(eStageValueTypeGreenSignal, 12),
    floatValue(eStageValueTypePinkSignal, 16),
    heater(eStageValueTypeHeater2Temp, 20),
    waterCoolingRecord(104),
    floatValue(eStageValueTypeWaterCoolingTemp, 104),
}};
// Heaters at 0 and 20; offset 4 holds the pressure reading, so it is not reset.
constexpr std::array<std::uint16_t, 2> kPressureReset{0, 20};
// The Pressure column at 4 follows both heater columns; there are no humidity columns and the
// water-cooling record starts at 104.
constexpr auto kPressureColumns =
    join(signalColumns(8, 12, 16),
         std::array<DataColumn, 3>{{floatColumn("Heater 1 Temp", 0),
                                    floatColumn("Heater 2 Temp", 20), floatColumn("Pressure", 4)}},
         waterCoolingColumns(104));

// --- VacuumStage (4) and TemperatureControlledVacuumStage (13) --------------

constexpr std::array<ValueRow, 10> kVacuumValues{{
    heater(eStageValueTypeHeater1Temp, 0),
    resolved(eStageValueTypeVacuum, 4, 3.0F, 0.001F),
    floatValue(eStageValueTypeBlueSignal, 8),
    floatValue(eStageValueTypeGreenSignal, 12),
    floatValue(eStageValueTypePinkSignal, 16),
    heater(eStageValueTypeHeater2Temp, 20),
    resolved(eStageValueTypeVacuumValvePos, 24, 1.0F, 0.1F),
    {.type = eStageValueTypeVacuumValveStatus, .reading = ValueReading::eUint32, .offset = 28},
    waterCoolingRecord(112),
    floatValue(eStageValueTypeWaterCoolingTemp, 112),
}};
// Heaters at 0 and 20; the vacuum, valve position and valve status at 4, 24 and 28 keep their last
// reply's values.
constexpr std::array<std::uint16_t, 2> kVacuumReset{0, 20};
// The valve status word at 28 is logged once as an unsigned number and then as four single bits,
// whose indices are the last field: 3, 2, 0 and 1. 3 + 5 + 4 + 4 = 16 columns.
constexpr auto kVacuumColumns =
    join(signalColumns(8, 12, 16),
         std::array<DataColumn, 5>{{
             floatColumn("Heater 1 Temp", 0),
             floatColumn("Heater 2 Temp", 20),
             floatColumn("Vacuum", 4),
             floatColumn("Vacuum Motor Valve Pos", 24),
             {"Vacuum Motor Valve Status", ColumnFormat::eUnsigned, 28, 0},
         }},
         waterCoolingColumns(112),
         std::array<DataColumn, 4>{{
             {"Vacuum State: Auto Mode", ColumnFormat::eBit, 28, 3},
             {"Vacuum State: Move Done", ColumnFormat::eBit, 28, 2},
             {"Vacuum State: Closed", ColumnFormat::eBit, 28, 0},
             {"Vacuum State: Open", ColumnFormat::eBit, 28, 1},
         }});

// Block 0 is 192 bytes for all seven layouts and the other blocks are empty. Each layout's cap
// (188, 192, 136 or 144) is at most this size.
constexpr std::array<std::uint16_t, kMaxValueBlocks> kStatusBlock{kTemperatureBlockSize, 0, 0};

} // namespace

// clang-format off
constinit const TemperatureStageLayout kStandardStageLayout{
    "Stage Creation: Standard", 188, 64, -1,
    {kStatusBlock, kStandardValues, kStandardColumns}, kStandardReset, false};
// Fields in order: creation line, cap 188, program 1 at 64, -1 for no program 2, the table, the
// reset offsets, and false, so construction writes no reset temperatures.
constinit const TemperatureStageLayout kTemperatureControlledStageLayout{
    "Stage Creation: Temperature Controlled (TC)", 188, 64, -1,
    {kStatusBlock, kTemperatureControlledValues, kTemperatureControlledColumns},
    kTemperatureControlledReset, false};
// Same cap and program offset as the standard layout; only the rows, columns and reset offsets
// differ.
constinit const TemperatureStageLayout kPeltierStageLayout{
    "Stage Creation: Peltier Stage (PE)", 188, 64, -1,
    {kStatusBlock, kPeltierValues, kPeltierColumns}, kPeltierReset, false};
// The cap of 192 fills the whole block, and two program records are passed on, from 80 and 120.
constinit const TemperatureStageLayout kGradientStageLayout{
    "Stage Creation: Gradient Stage (GS)", 192, 80, 120,
    {kStatusBlock, kGradientValues, kGradientColumns}, kGradientReset, false};
// Only the first 136 bytes of a status payload are kept; program 1 is at 64.
constinit const TemperatureStageLayout kPressureStageLayout{
    "Stage Creation: Pressure Stage (P)", 136, 64, -1,
    {kStatusBlock, kPressureValues, kPressureColumns}, kPressureReset, false};
// startAtAmbient is true, so the constructor writes 25.0 at offsets 0 and 20 before any reply
// arrives.
constinit const TemperatureStageLayout kVacuumStageLayout{
    "Stage Creation: Vacuum Stage (VAC)", 144, 72, -1,
    {kStatusBlock, kVacuumValues, kVacuumColumns}, kVacuumReset, true};
// Shares every table with the vacuum layout; only the creation line differs.
constinit const TemperatureStageLayout kTemperatureControlledVacuumStageLayout{
    "Stage Creation: Temperature Controlled Vacuum (TC-VAC)", 144, 72, -1,
    {kStatusBlock, kVacuumValues, kVacuumColumns}, kVacuumReset, true};
// clang-format on

TemperatureStage::TemperatureStage(StageGroup group, IController* controller,
                                   const TemperatureStageLayout& layout)
    : Stage(group, controller), layout_(layout), table_(layout.table)
{
    // Only the two vacuum layouts set this. The others leave the heater readings as the ValueTable
    // starts them until the first status reply.
    if (layout_.startAtAmbient) {
        for (std::uint16_t offset : layout_.resetOffsets) {
            table_.writeFloat(0, offset, kResetTemperature);
        }
    }
    // Logged after the table is built, so the stage can already answer values.
    logCreation(layout_.creationLine);
}

// find tells whether the layout has a row for the type. Only types without a row reach
// Stage::getValue, so a row's answer, false included, is final.
bool TemperatureStage::getValue(StageValueType type, Variant in, Variant& out)
{
    if (table_.find(type) == nullptr) {
        return Stage::getValue(type, in, out);
    }
    return table_.getValue(type, in, out);
}

// The table's answer wins. Stage is asked only when the table returns false, for example for a
// type whose row has no resolution.
bool TemperatureStage::getResolution(StageValueType type, Variant& out, std::uint32_t mode)
{
    return table_.getResolution(type, out, mode) || Stage::getResolution(type, out, mode);
}

// Each status reply refills the block from offset 0 and every cap covers these offsets, so the
// 25.0 values last only until the next reply.
void TemperatureStage::reset()
{
    for (std::uint16_t offset : layout_.resetOffsets) {
        table_.writeFloat(0, offset, kResetTemperature);
    }
}

// The header comes from the layout's columns, in the order join built them.
void TemperatureStage::configureDataHeader()
{
    table_.pushHeader(dataRecording());
}

void TemperatureStage::parseReply(const Command* reply)
{
    // A null reply returns at once: no row is logged and Stage::parseReply is not called.
    if (reply == nullptr) {
        return;
    }
    // Only status replies change the block. Any other reply still logs a row and goes to
    // Stage::parseReply.
    if (reply->command == eCMDC55_GETSTATUS) {
        // A longer payload is cut to the cap; a shorter one leaves the rest
        // of the block as it was.
        table_.fill(0, reply->payload(), layout_.cap);
        // Handed over outside the table's lock: the controller takes its
        // program-state lock here and calls reset() with it held.
        IController* owner = controller();
        // program2 is -1 in every layout but the gradient one; a negative offset is skipped. The
        // loop does not run at all without a controller.
        const std::int16_t offsets[2] = {layout_.program1, layout_.program2};
        for (std::uint32_t program = 1; owner != nullptr && program <= 2; ++program) {
            const std::int16_t offset = offsets[program - 1];
            Running record{};
            // When copyOut fails, that program's state is simply not passed on and the loop goes
            // to the next one.
            if (offset >= 0 &&
                table_.copyOut(0, static_cast<std::size_t>(offset), &record, kProgramRecordBytes)) {
                owner->setProgramState(program, record);
            }
        }
    }
    // Taken only after the program records have been handed over, so setProgramState never runs
    // while this lock is held.
    std::lock_guard<std::mutex> lock(dataLogMutex());
    if (isRecording()) {
        table_.pushRow(dataRecording());
    }
    // The base parse runs for every non-null reply, after the row has been logged.
    Stage::parseReply(reply);
}

// Each class constructor only picks its layout; the layouts are constinit, so they exist before
// any stage is made.
StandardStage::StandardStage(StageGroup group, IController* controller)
    : TemperatureStage(group, controller, kStandardStageLayout)
{}

TemperatureControlledStage::TemperatureControlledStage(StageGroup group, IController* controller)
    : TemperatureStage(group, controller, kTemperatureControlledStageLayout)
{}

PeltierStage::PeltierStage(StageGroup group, IController* controller)
    : TemperatureStage(group, controller, kPeltierStageLayout)
{}

GradientStage::GradientStage(StageGroup group, IController* controller)
    : TemperatureStage(group, controller, kGradientStageLayout)
{}

PressureStage::PressureStage(StageGroup group, IController* controller)
    : TemperatureStage(group, controller, kPressureStageLayout)
{}

VacuumStage::VacuumStage(StageGroup group, IController* controller)
    : TemperatureStage(group, controller, kVacuumStageLayout)
{}

// Protected, so TemperatureControlledVacuumStage can be a VacuumStage with its own layout.
VacuumStage::VacuumStage(StageGroup group, IController* controller,
                         const TemperatureStageLayout& layout)
    : TemperatureStage(group, controller, layout)
{}

// Goes through VacuumStage with the TC-VAC layout, which differs from the vacuum layout only in
// its creation line.
TemperatureControlledVacuumStage::TemperatureControlledVacuumStage(StageGroup group,
                                                                   IController* controller)
    : VacuumStage(group, controller, kTemperatureControlledVacuumStageLayout)
{}

} // namespace QuorixSDK
