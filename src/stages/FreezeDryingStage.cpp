/*
 * Describes the freeze-drying vial stage to the shared temperature-stage code through one constant
 * layout, and answers the two values that layout cannot express. The layout names a 200-byte block
 * with programs at 88 and 128, the value rows and the offsets that reset restores, and gives no
 * data columns. getValue reads the vacuum value from whichever gauge the caller's index selects,
 * and setValue sends value 195 as parameter 997 in a parameter block.
 */
#include "stages/FreezeDryingStage.h"

#include "comms/Command.h"

#include <array>

namespace QuorixSDK {

namespace {

using namespace stage_rows;

// Block size, used both as the layout's first number and as the value table's block size.
constexpr std::uint16_t kCap = 200;
constexpr std::uint16_t kGauge1 = 4;
constexpr std::uint16_t kGauge2 = 8;
// Both the water-cooling record row and the water-cooling temperature row read from here, so the
// temperature is the record's first float.
constexpr std::uint16_t kWaterCooling = 168;

// Value 12 is answered in getValue (it needs the gauge index); the row here
// only keeps the value in the table's list of what the stage owns.
constexpr std::array<ValueRow, 11> kValues{{
    heater(eStageValueTypeHeater1Temp, 0),
    floatValue(eStageValueTypeBlueSignal, 12),
    floatValue(eStageValueTypeGreenSignal, 16),
    floatValue(eStageValueTypePinkSignal, 20),
    heater(eStageValueTypeHeater2Temp, 24),
    heater(eStageValueTypeHeater3Temp, 28),
    heater(eStageValueTypeHeater4Temp, 32),
    floatValue(eStageValueTypeFdvsValue196, 40),
    {.type = eStageValueTypeVacuumValveStatus, .reading = ValueReading::eUint32, .offset = 44},
    waterCoolingRecord(kWaterCooling),
    floatValue(eStageValueTypeWaterCoolingTemp, kWaterCooling),
}};
// Offsets of the four heater rows above, which reset puts back.
constexpr std::array<std::uint16_t, 4> kReset{0, 24, 28, 32};

} // namespace

// clang-format off
constinit const TemperatureStageLayout kFreezeDryingStageLayout{
    "Stage Creation: Freeze Drying Vial System (FDVS)", kCap, 88, 128,
    {{kCap, 0, 0}, kValues, {}}, kReset, false};
// clang-format on

FreezeDryingVialSystemStage::FreezeDryingVialSystemStage(StageGroup group, IController* controller)
    : TemperatureStage(group, controller, kFreezeDryingStageLayout)
{}

bool FreezeDryingVialSystemStage::getValue(StageValueType type, Variant in, Variant& out)
{
    if (type != eStageValueTypeVacuum) {
        return TemperatureStage::getValue(type, in, out);
    }
    std::uint16_t offset = 0;
    // Indexes 0 and 1 both select gauge 1. For example, an index of 2 reads the float at offset 8,
    // and an index of 3 returns false.
    switch (in.vUint32) {
    case 0:
    case 1:
        offset = kGauge1;
        break;
    case 2:
        offset = kGauge2;
        break;
    default:
        return false; // no such gauge
    }
    float reading = 0.0F;
    // Reads four bytes of block 0. On failure out is left untouched.
    if (!valueTable().copyOut(0, offset, &reading, sizeof reading)) {
        return false;
    }
    out = Variant(reading);
    return true;
}

bool FreezeDryingVialSystemStage::setValue(StageValueType type, Variant value)
{
    if (type != eStageValueTypeFdvsParam997) {
        return TemperatureStage::setValue(type, value);
    }
    IController* owner = controller();
    if (owner == nullptr) {
        return false;
    }
    MultiCommand block;
    // The value's raw 32 bits go into the block whatever type the Variant holds.
    block.addBits(kParameterFreezeDrying997, value.vUint32);
    const auto bytes = block.toBytes();
    owner->sendCommand(eCMDC55_SETPARAMETERS, static_cast<std::uint16_t>(bytes.size()), 0, 0,
                       bytes.data(), true);
    return true;
}

} // namespace QuorixSDK
