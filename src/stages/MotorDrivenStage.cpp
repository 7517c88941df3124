/*
 * Describes the motor-driven stage to the shared temperature-stage code with one constant layout:
 * a 204-byte block holding two heaters, three axis positions, the signals, a status word and the
 * humidity and water-cooling records, with program 1 at 80. Value 62, the stage's motor setting,
 * lives outside the block in motorSetting_. getValue, getMaxValue and getMinValue answer it
 * directly, and setValue checks it against the limits routed through the controller before storing
 * it and sending it to the box. Every other value goes to TemperatureStage.
 */
#include "stages/MotorDrivenStage.h"

#include "comms/Command.h"

#include <array>

namespace QuorixSDK {

namespace {

using namespace stage_rows;

constexpr std::uint16_t kCap = 204;
constexpr std::uint16_t kStatusWord = 36;
constexpr std::uint16_t kHumidity = 120;
constexpr std::uint16_t kWaterCooling = 172;

// The setting's range is 0 to 1, inclusive.
constexpr std::uint16_t kSettingMinimum = 0;
constexpr std::uint16_t kSettingMaximum = 1;

/// An axis position: one decimal place, steps of 0.1.
constexpr ValueRow axis(StageValueType type, std::uint16_t offset)
{
    // An axis position reads with one decimal place in steps of 0.1.
    return resolved(type, offset, 1.0F, 0.1F);
}

constexpr std::array<ValueRow, 13> kValues{{
    heater(eStageValueTypeHeater1Temp, 0),
    axis(eStageValueTypeMotorPosX, 4),
    axis(eStageValueTypeMotorPosY, 8),
    axis(eStageValueTypeMotorPosZ, 12),
    floatValue(eStageValueTypeBlueSignal, 16),
    floatValue(eStageValueTypeGreenSignal, 20),
    floatValue(eStageValueTypePinkSignal, 24),
    heater(eStageValueTypeHeater2Temp, 28),
    {.type = eStageValueTypeMotorStatus, .reading = ValueReading::eUint32, .offset = kStatusWord},
    humidityRecord(kHumidity),
    waterCoolingRecord(kWaterCooling),
    floatValue(eStageValueTypeWaterCoolingTemp, kWaterCooling),
    // Value 62 is the stage's own setting, answered outside the block.
}};
// The static_assert below pins the joined total at 25 columns: 3 signal columns, 6 listed here,
// and the humidity and water-cooling columns.
constexpr auto kColumns = join(signalColumns(16, 20, 24),
                               std::array<DataColumn, 6>{{
                                   floatColumn("Heater 1 Temp", 0),
                                   floatColumn("Heater 2 Temp", 28),
                                   floatColumn("X", 4),
                                   floatColumn("Y", 8),
                                   floatColumn("Z", 12),
                                   {"Status", ColumnFormat::eUnsigned, kStatusWord, 0},
                               }},
                               humidityColumns(kHumidity), waterCoolingColumns(kWaterCooling));
static_assert(kColumns.size() == 25);
// The two heater offsets, 0 and 28.
constexpr std::array<std::uint16_t, 2> kReset{0, 28};

} // namespace

// clang-format off
constinit const TemperatureStageLayout kMotorDrivenStageLayout{
    "Stage Creation: Motor Driven System (MDS)", kCap, 80, -1,
    {{kCap, 0, 0}, kValues, kColumns}, kReset, false};
// clang-format on

MotorDrivenStage::MotorDrivenStage(StageGroup group, IController* controller)
    : TemperatureStage(group, controller, kMotorDrivenStageLayout)
{}

bool MotorDrivenStage::getValue(StageValueType type, Variant in, Variant& out)
{
    if (type != eStageValueTypeStageMotorSetting) {
        return TemperatureStage::getValue(type, in, out);
    }
    // The atomic load lets this run on any thread without the table's lock.
    out = Variant(static_cast<std::uint32_t>(motorSetting_.load()));
    return true;
}

bool MotorDrivenStage::getMaxValue(StageValueType type, Variant& out)
{
    if (type != eStageValueTypeStageMotorSetting) {
        return TemperatureStage::getMaxValue(type, out);
    }
    // Both limits are widened to u32 to match how getValue reports the setting.
    out = Variant(static_cast<std::uint32_t>(kSettingMaximum));
    return true;
}

bool MotorDrivenStage::getMinValue(StageValueType type, Variant& out)
{
    if (type != eStageValueTypeStageMotorSetting) {
        return TemperatureStage::getMinValue(type, out);
    }
    out = Variant(static_cast<std::uint32_t>(kSettingMinimum));
    return true;
}

bool MotorDrivenStage::setValue(StageValueType type, Variant value)
{
    if (type != eStageValueTypeStageMotorSetting) {
        return TemperatureStage::setValue(type, value);
    }
    // Without a controller the setting is neither stored nor sent.
    IController* owner = controller();
    if (owner == nullptr) {
        return false;
    }
    // The limits come through the controller's routing, as for any value:
    // a card or device that owned 62 would decide them.
    const auto low = static_cast<std::uint16_t>(owner->getMinValue(type).vUint32 & 0xFFFFu);
    const auto high = static_cast<std::uint16_t>(owner->getMaxValue(type).vUint32 & 0xFFFFu);
    const auto setting = static_cast<std::uint16_t>(value.vUint32 & 0xFFFFu);
    // For example, a value of 2 is above the high limit of 1, so nothing is stored or sent.
    if (setting < low || setting > high) {
        return false;
    }
    // Stored before sending, so getValue reports the new setting at once.
    motorSetting_.store(setting);
    // The setting travels as the command's third argument, with no payload.
    owner->sendCommand(eCMDC55_MOTORSETVALUE1, 0, setting, 0, nullptr, true);
    return true;
}

} // namespace QuorixSDK
