/*
 * Defines the constant layouts of the two calorimetry stage versions and the settings commands
 * they send. Each layout is a TemperatureStageLayout built from stage_rows helpers: one status
 * block whose values, data-log columns and reset offsets are byte offsets into it. The two stage
 * classes differ only in the layout they hand to CalorimetryStage. The settings methods fetch the
 * controller on each call and queue a command through it, doing nothing when the stage has none.
 */
#include "stages/CalorimetryStage.h"

#include "comms/Command.h"

#include <array>

namespace QuorixSDK {

namespace {

using namespace stage_rows;

/// The count reads as a whole number: no places, no step, in every mode.
constexpr ValueRow countValue(std::uint16_t offset)
{
    return resolved(eStageValueTypeDscCount, offset, 0.0F, 0.0F);
}

// --- version 1.0 (group 3) --------------------------------------------------

constexpr std::uint16_t kV1Cap = 136;
// The water-cooling record row and the water-cooling temperature row both start at this offset.
constexpr std::uint16_t kV1WaterCooling = 104;
constexpr std::array<ValueRow, 8> kV1Values{{
    heater(eStageValueTypeHeater1Temp, 0),
    countValue(4),
    floatValue(eStageValueTypeBlueSignal, 8),
    floatValue(eStageValueTypeGreenSignal, 12),
    floatValue(eStageValueTypePinkSignal, 16),
    heater(eStageValueTypeHeater2Temp, 20),
    waterCoolingRecord(kV1WaterCooling),
    floatValue(eStageValueTypeWaterCoolingTemp, kV1WaterCooling),
}};
// Column order here is the CSV header order; version 1.0 logs water cooling as one float column.
constexpr auto kV1Columns =
    join(signalColumns(8, 12, 16), std::array<DataColumn, 4>{{
                                       floatColumn("Heater 1 Temp", 0),
                                       floatColumn("Heater 2 Temp", 20),
                                       floatColumn("DSC Count", 4),
                                       floatColumn("Water Cooling Temp", kV1WaterCooling),
                                   }});
// Reset touches the two heater temperatures at 0 and 20.
constexpr std::array<std::uint16_t, 2> kV1Reset{0, 20};

// --- version 2.0 (group 15) -------------------------------------------------

constexpr std::uint16_t kV2Cap = 144;
// Version 2.0 puts the power at 4, so the count and signals move up by 4, heater 2 moves to 24 and
// the water-cooling part moves to 112 in a block 8 bytes longer.
constexpr std::uint16_t kV2WaterCooling = 112;
constexpr std::array<ValueRow, 9> kV2Values{{
    heater(eStageValueTypeHeater1Temp, 0),
    floatValue(eStageValueTypeDscPower, 4),
    countValue(8),
    floatValue(eStageValueTypeBlueSignal, 12),
    floatValue(eStageValueTypeGreenSignal, 16),
    floatValue(eStageValueTypePinkSignal, 20),
    heater(eStageValueTypeHeater2Temp, 24),
    waterCoolingRecord(kV2WaterCooling),
    floatValue(eStageValueTypeWaterCoolingTemp, kV2WaterCooling),
}};
constexpr auto kV2Columns = join(signalColumns(12, 16, 20),
                                 std::array<DataColumn, 4>{{
                                     floatColumn("Heater 1 Temp", 0),
                                     floatColumn("Heater 2 Temp", 24),
                                     floatColumn("DSC Count", 8),
                                     floatColumn("DSC Power", 4),
                                 }},
                                 waterCoolingColumns(kV2WaterCooling));
constexpr std::array<std::uint16_t, 2> kV2Reset{0, 24};

} // namespace

// clang-format off
constinit const TemperatureStageLayout kCalorimetryStageLayout{
    "Stage Creation: Differential Scanning Calorimetry v1.0 (DSC)", kV1Cap, 64, -1,
    {{kV1Cap, 0, 0}, kV1Values, kV1Columns}, kV1Reset, false};
// Both layouts name one block of the cap size and leave blocks 1 and 2 empty.
constinit const TemperatureStageLayout kCalorimetryV2StageLayout{
    "Stage Creation: Differential Scanning Calorimetry v2.0 (DSC)", kV2Cap, 72, -1,
    {{kV2Cap, 0, 0}, kV2Values, kV2Columns}, kV2Reset, false};
// clang-format on

CalorimetryStage::CalorimetryStage(StageGroup group, IController* controller,
                                   const TemperatureStageLayout& layout)
    : TemperatureStage(group, controller, layout)
{}

void CalorimetryStage::sendGainValues()
{
    IController* owner = controller();
    if (owner == nullptr) {
        return;
    }
    // The connection information is taken as it stands at call time.
    const ConnectionInformation info = owner->getConnectionInformation();
    MultiCommand block;
    // All three words go under the same parameter ID in one block, in word order, so the
    // controller receives them as one command.
    for (std::size_t word = 0; word < 3; ++word) {
        // The words go out as the controller reported them: raw bits.
        block.addBits(kParameterCalorimetryGain, info.controllerWords[word]);
    }
    const auto bytes = block.toBytes();
    // The block's size is narrowed to 16 bits for the length field.
    owner->sendCommand(eCMDC55_SETPARAMETERS, static_cast<std::uint16_t>(bytes.size()), 0, 0,
                       bytes.data(), true);
}

bool CalorimetryStage::sendModulationData(const DSCModulationData* data)
{
    IController* owner = controller();
    if (owner == nullptr || data == nullptr) {
        return false;
    }
    // The record is passed as a raw pointer with a fixed length of kModulationDataBytes, so `data`
    // must point to at least that many bytes; true means queued, not acknowledged.
    owner->sendCommand(eCMDC55_DSCMODULATION, kModulationDataBytes, data->selector, 0, data, true);
    return true;
}

DifferentialScanningCalorimetryStage::DifferentialScanningCalorimetryStage(StageGroup group,
                                                                           IController* controller)
    : CalorimetryStage(group, controller, kCalorimetryStageLayout)
{}

DifferentialScanningCalorimetryV2Stage::DifferentialScanningCalorimetryV2Stage(
    StageGroup group, IController* controller)
    : CalorimetryStage(group, controller, kCalorimetryV2StageLayout)
{}

} // namespace QuorixSDK
