#include "stages/TemperatureStage.h"

#include "comms/Command.h"
#include "comms/Payload.h"

#include <algorithm>
#include <cstring>

namespace QuorixSDK {

namespace {

constexpr std::size_t kHumidityRecordBytes = 52;
constexpr std::size_t kWaterCoolingRecordBytes = 32;
constexpr std::size_t kProgramRecordBytes = sizeof(Running);

template <std::size_t... N> constexpr auto join(const std::array<DataColumn, N>&... parts)
{
    std::array<DataColumn, (N + ...)> out{};
    std::size_t next = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(next)),
      next += N),
     ...);
    return out;
}

constexpr DataColumn floatColumn(const char* header, std::uint16_t offset)
{
    return {header, ColumnFormat::eFloat, offset, 0};
}

/// The three signal columns: blue, pink, green (the block holds blue, green,
/// pink).
constexpr std::array<DataColumn, 3> signalColumns(std::uint16_t blue, std::uint16_t green,
                                                  std::uint16_t pink)
{
    return {{floatColumn("Blue Signal", blue), floatColumn("Pink Signal", pink),
             floatColumn("Green Signal", green)}};
}

/// The twelve humidity columns of the 52-byte record at `base`, in the order
/// the data log writes them.
constexpr std::array<DataColumn, 12> humidityColumns(std::uint16_t base)
{
    auto at = [base](std::uint16_t offset) { return static_cast<std::uint16_t>(base + offset); };
    return {{
        {"Humidity: Column Dry Mode Count Time (s)", ColumnFormat::eInt, at(44), 0},
        {"Humidity: Dry Time (s)", ColumnFormat::eInt, at(12), 0},
        {"Humidity: RH", ColumnFormat::eFloat, at(0), 0},
        {"Humidity: RH Set Point", ColumnFormat::eFloat, at(4), 0},
        {"Humidity: RH Temp (C)", ColumnFormat::eFloat, at(8), 0},
        {"Humidity: Set Dry Time (s)", ColumnFormat::eInt, at(16), 0},
        {"Humidity: Set Swap Time (s)", ColumnFormat::eInt, at(24), 0},
        {"Humidity: Swap Time (s)", ColumnFormat::eInt, at(20), 0},
        {"Humidity: Tube Percent", ColumnFormat::eFloat, at(28), 0},
        {"Humidity: Tube Setpoint", ColumnFormat::eFloat, at(32), 0},
        {"Humidity: Water Setpoint", ColumnFormat::eFloat, at(40), 0},
        {"Humidity: Water Temp", ColumnFormat::eFloat, at(36), 0},
    }};
}

/// The four columns of the 32-byte water-cooling record at `base`.
constexpr std::array<DataColumn, 4> waterCoolingColumns(std::uint16_t base)
{
    return {{
        floatColumn("WCP Water Cooling Temp", base),
        floatColumn("WCP Fan rpm", static_cast<std::uint16_t>(base + 4)),
        floatColumn("WCP Current (A)", static_cast<std::uint16_t>(base + 8)),
        floatColumn("WCP Voltage (Vdc)", static_cast<std::uint16_t>(base + 12)),
    }};
}

// --- StandardStage (0) and TemperatureControlledStage (9) ------------------

constexpr std::array<BlockValue, 9> kStandardValues{{
    {eStageValueTypeHeater1Temp, BlockReading::eFloat, 0},
    {eStageValueTypeBlueSignal, BlockReading::eFloat, 4},
    {eStageValueTypeGreenSignal, BlockReading::eFloat, 8},
    {eStageValueTypePinkSignal, BlockReading::eFloat, 12},
    {eStageValueTypeHeater2Temp, BlockReading::eFloat, 16},
    {eStageValueTypeHeater3Temp, BlockReading::eFloat, 20},
    {eStageValueTypeHumidityData, BlockReading::eHumidity, 104},
    {eStageValueTypeWaterCoolingData, BlockReading::eWaterCooling, 156},
    {eStageValueTypeWaterCoolingTemp, BlockReading::eFloat, 156},
}};
// Heater 3 is the sixth entry; the temperature-controlled stage has none.
constexpr std::array<BlockValue, 8> kTemperatureControlledValues{{
    kStandardValues[0],
    kStandardValues[1],
    kStandardValues[2],
    kStandardValues[3],
    kStandardValues[4],
    kStandardValues[6],
    kStandardValues[7],
    kStandardValues[8],
}};
constexpr std::array<ValueResolution, 3> kStandardResolutions{{
    {eStageValueTypeHeater1Temp, 2.0F, 0.01F},
    {eStageValueTypeHeater2Temp, 2.0F, 0.01F},
    {eStageValueTypeHeater3Temp, 2.0F, 0.01F},
}};
constexpr std::array<ValueResolution, 2> kTemperatureControlledResolutions{{
    {eStageValueTypeHeater1Temp, 1.0F, 0.1F},
    {eStageValueTypeHeater2Temp, 1.0F, 0.1F},
}};
constexpr std::array<std::uint16_t, 3> kStandardReset{0, 16, 20};
constexpr std::array<std::uint16_t, 2> kTemperatureControlledReset{0, 16};
constexpr auto kStandardColumns = join(
    signalColumns(4, 8, 12),
    std::array<DataColumn, 3>{{floatColumn("Heater 1 Temp", 0), floatColumn("Heater 2 Temp", 16),
                               floatColumn("Heater 3 Temp", 20)}},
    humidityColumns(104), waterCoolingColumns(156));
constexpr auto kTemperatureControlledColumns = join(
    signalColumns(4, 8, 12),
    std::array<DataColumn, 2>{{floatColumn("Heater 1 Temp", 0), floatColumn("Heater 2 Temp", 16)}},
    humidityColumns(104), waterCoolingColumns(156));

// --- PeltierStage (1) -------------------------------------------------------

constexpr std::array<BlockValue, 9> kPeltierValues{{
    {eStageValueTypeHeater1Temp, BlockReading::eFloat, 0},
    {eStageValueTypeWaterCoolingTemp, BlockReading::eFloat, 4},
    {eStageValueTypeBlueSignal, BlockReading::eFloat, 8},
    {eStageValueTypeGreenSignal, BlockReading::eFloat, 12},
    {eStageValueTypePinkSignal, BlockReading::eFloat, 16},
    {eStageValueTypeHeater2Temp, BlockReading::eFloat, 20},
    {eStageValueTypeHumidityData, BlockReading::eHumidity, 104},
    {eStageValueTypeWaterCoolingData, BlockReading::eWaterCooling, 156},
}};
constexpr std::array<ValueResolution, 3> kPeltierResolutions{{
    {eStageValueTypeHeater1Temp, 2.0F, 0.01F},
    {eStageValueTypeHeater2Temp, 2.0F, 0.01F},
    {eStageValueTypeWaterCoolingTemp, 1.0F, 0.1F},
}};
constexpr std::array<std::uint16_t, 2> kPeltierReset{0, 20};
constexpr auto kPeltierColumns = join(
    signalColumns(8, 12, 16),
    std::array<DataColumn, 2>{{floatColumn("Heater 1 Temp", 0), floatColumn("Heater 2 Temp", 20)}},
    humidityColumns(104), std::array<DataColumn, 1>{{floatColumn("Water Cooling Temp", 4)}},
    waterCoolingColumns(156));

// --- GradientStage (2) ------------------------------------------------------

constexpr std::array<BlockValue, 8> kGradientValues{{
    {eStageValueTypeHeater1Temp, BlockReading::eFloat, 0},
    {eStageValueTypeHeater2Temp, BlockReading::eFloat, 4}, // the reference temperature
    {eStageValueTypeBlueSignal, BlockReading::eFloat, 16},
    {eStageValueTypeGreenSignal, BlockReading::eFloat, 20},
    {eStageValueTypePinkSignal, BlockReading::eFloat, 24},
    {eStageValueTypeWaterCoolingData, BlockReading::eWaterCooling, 160},
    {eStageValueTypeWaterCoolingTemp, BlockReading::eFloat, 160},
    {eStageValueTypeGradientPos, BlockReading::eZeroUnowned, 0},
}};
constexpr std::array<ValueResolution, 3> kGradientResolutions{{
    {eStageValueTypeHeater1Temp, 2.0F, 0.01F},
    {eStageValueTypeHeater2Temp, 2.0F, 0.01F},
    {eStageValueTypeGradientPos, 1.0F, 0.1F},
}};
// Heater 1 and the reading at 28 that no value answers.
constexpr std::array<std::uint16_t, 2> kGradientReset{0, 28};
constexpr auto kGradientColumns = join(
    signalColumns(16, 20, 24),
    std::array<DataColumn, 2>{{floatColumn("Heater 1 Temp", 0), floatColumn("Reference Temp", 4)}},
    waterCoolingColumns(160));

// --- PressureStage (5) ------------------------------------------------------

constexpr std::array<BlockValue, 8> kPressureValues{{
    {eStageValueTypeHeater1Temp, BlockReading::eFloat, 0},
    {eStageValueTypePressure, BlockReading::eFloat, 4},
    {eStageValueTypeBlueSignal, BlockReading::eFloat, 8},
    {eStageValueTypeGreenSignal, BlockReading::eFloat, 12},
    {eStageValueTypePinkSignal, BlockReading::eFloat, 16},
    {eStageValueTypeHeater2Temp, BlockReading::eFloat, 20},
    {eStageValueTypeWaterCoolingData, BlockReading::eWaterCooling, 104},
    {eStageValueTypeWaterCoolingTemp, BlockReading::eFloat, 104},
}};
constexpr std::array<ValueResolution, 2> kHeaterResolutions{{
    {eStageValueTypeHeater1Temp, 2.0F, 0.01F},
    {eStageValueTypeHeater2Temp, 2.0F, 0.01F},
}};
constexpr std::array<std::uint16_t, 2> kPressureReset{0, 20};
constexpr auto kPressureColumns =
    join(signalColumns(8, 12, 16),
         std::array<DataColumn, 3>{{floatColumn("Heater 1 Temp", 0),
                                    floatColumn("Heater 2 Temp", 20), floatColumn("Pressure", 4)}},
         waterCoolingColumns(104));

// --- VacuumStage (4) and TemperatureControlledVacuumStage (13) --------------

constexpr std::array<BlockValue, 10> kVacuumValues{{
    {eStageValueTypeHeater1Temp, BlockReading::eFloat, 0},
    {eStageValueTypeVacuum, BlockReading::eFloat, 4},
    {eStageValueTypeBlueSignal, BlockReading::eFloat, 8},
    {eStageValueTypeGreenSignal, BlockReading::eFloat, 12},
    {eStageValueTypePinkSignal, BlockReading::eFloat, 16},
    {eStageValueTypeHeater2Temp, BlockReading::eFloat, 20},
    {eStageValueTypeVacuumValvePos, BlockReading::eFloat, 24},
    {eStageValueTypeVacuumValveStatus, BlockReading::eUint32, 28},
    {eStageValueTypeWaterCoolingData, BlockReading::eWaterCooling, 112},
    {eStageValueTypeWaterCoolingTemp, BlockReading::eFloat, 112},
}};
constexpr std::array<ValueResolution, 4> kVacuumResolutions{{
    {eStageValueTypeHeater1Temp, 2.0F, 0.01F},
    {eStageValueTypeHeater2Temp, 2.0F, 0.01F},
    {eStageValueTypeVacuum, 3.0F, 0.001F},
    {eStageValueTypeVacuumValvePos, 1.0F, 0.1F},
}};
constexpr std::array<std::uint16_t, 2> kVacuumReset{0, 20};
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

} // namespace

// clang-format off
constinit const TemperatureStageLayout kStandardStageLayout{
    "Stage Creation: Standard", 188, 64, -1,
    kStandardValues, kStandardResolutions, kStandardReset, kStandardColumns, false};
constinit const TemperatureStageLayout kTemperatureControlledStageLayout{
    "Stage Creation: Temperature Controlled (TC)", 188, 64, -1,
    kTemperatureControlledValues, kTemperatureControlledResolutions, kTemperatureControlledReset,
    kTemperatureControlledColumns, false};
constinit const TemperatureStageLayout kPeltierStageLayout{
    "Stage Creation: Peltier Stage (PE)", 188, 64, -1,
    kPeltierValues, kPeltierResolutions, kPeltierReset, kPeltierColumns, false};
constinit const TemperatureStageLayout kGradientStageLayout{
    "Stage Creation: Gradient Stage (GS)", 192, 80, 120,
    kGradientValues, kGradientResolutions, kGradientReset, kGradientColumns, false};
constinit const TemperatureStageLayout kPressureStageLayout{
    "Stage Creation: Pressure Stage (P)", 136, 64, -1,
    kPressureValues, kHeaterResolutions, kPressureReset, kPressureColumns, false};
constinit const TemperatureStageLayout kVacuumStageLayout{
    "Stage Creation: Vacuum Stage (VAC)", 144, 72, -1,
    kVacuumValues, kVacuumResolutions, kVacuumReset, kVacuumColumns, true};
constinit const TemperatureStageLayout kTemperatureControlledVacuumStageLayout{
    "Stage Creation: Temperature Controlled Vacuum (TC-VAC)", 144, 72, -1,
    kVacuumValues, kVacuumResolutions, kVacuumReset, kVacuumColumns, true};
// clang-format on

TemperatureStage::TemperatureStage(StageGroup group, IController* controller,
                                   const TemperatureStageLayout& layout)
    : Stage(group, controller), layout_(layout)
{
    if (layout_.startAtAmbient) {
        for (std::uint16_t offset : layout_.resetOffsets) {
            writeF32(block_, offset, kResetTemperature);
        }
    }
    logCreation(layout_.creationLine);
}

const BlockValue* TemperatureStage::findValue(StageValueType type) const
{
    for (const BlockValue& value : layout_.values) {
        if (value.type == type) {
            return &value;
        }
    }
    return nullptr;
}

bool TemperatureStage::getValue(StageValueType type, Variant in, Variant& out)
{
    const BlockValue* value = findValue(type);
    if (value == nullptr) {
        return Stage::getValue(type, in, out);
    }
    const std::span<const std::uint8_t> block(block_);
    switch (value->reading) {
    case BlockReading::eFloat: {
        std::lock_guard<std::mutex> lock(valueMutex());
        out.vFloat32 = readF32(block, value->offset).value_or(0.0F);
        return true;
    }
    case BlockReading::eUint32: {
        std::lock_guard<std::mutex> lock(valueMutex());
        out.vUint32 = readU32(block, value->offset).value_or(0);
        return true;
    }
    case BlockReading::eHumidity: {
        if (in.vPtr == nullptr) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(valueMutex());
            std::memcpy(in.vPtr, block_.data() + value->offset, kHumidityRecordBytes);
        }
        // A record value answers its copy in vBoolean, as the cooling record does.
        out.vBoolean = true;
        return true;
    }
    case BlockReading::eWaterCooling: {
        if (in.vPtr == nullptr) {
            out.vBoolean = false;
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(valueMutex());
            std::memcpy(in.vPtr, block_.data() + value->offset, kWaterCoolingRecordBytes);
        }
        out.vBoolean = true;
        return true;
    }
    case BlockReading::eZeroUnowned:
        out.vFloat32 = 0.0F;
        return false;
    }
    return false;
}

bool TemperatureStage::getResolution(StageValueType type, Variant& out, std::uint32_t mode)
{
    for (const ValueResolution& resolution : layout_.resolutions) {
        if (resolution.type == type) {
            out.vFloat32 = mode == 0 ? resolution.places : resolution.step;
            return true;
        }
    }
    return Stage::getResolution(type, out, mode);
}

void TemperatureStage::reset()
{
    std::lock_guard<std::mutex> lock(valueMutex());
    for (std::uint16_t offset : layout_.resetOffsets) {
        writeF32(block_, offset, kResetTemperature);
    }
}

void TemperatureStage::configureDataHeader()
{
    for (const DataColumn& column : layout_.columns) {
        dataRecording().pushValue("%s", column.header);
    }
}

void TemperatureStage::pushRow()
{
    std::array<std::uint8_t, kTemperatureBlockSize> block{};
    {
        std::lock_guard<std::mutex> lock(valueMutex());
        block = block_;
    }
    const std::span<const std::uint8_t> bytes(block);
    DataRecording& recording = dataRecording();
    for (const DataColumn& column : layout_.columns) {
        switch (column.format) {
        case ColumnFormat::eFloat:
            recording.pushValue(readF32(bytes, column.offset).value_or(0.0F));
            break;
        case ColumnFormat::eInt:
            recording.pushValue(static_cast<int>(readI32(bytes, column.offset).value_or(0)));
            break;
        case ColumnFormat::eUnsigned:
            recording.pushValue(static_cast<unsigned>(readU32(bytes, column.offset).value_or(0)));
            break;
        case ColumnFormat::eBit:
            recording.pushValue(static_cast<unsigned>(
                (readU32(bytes, column.offset).value_or(0) >> column.bit) & 1U));
            break;
        }
    }
}

void TemperatureStage::parseReply(const Command* reply)
{
    if (reply == nullptr) {
        return;
    }
    if (reply->command == eCMDC55_GETSTATUS) {
        std::array<Running, 2> programs{};
        {
            std::lock_guard<std::mutex> lock(valueMutex());
            // A longer payload is cut to the cap; a shorter one leaves the
            // rest of the block as it was.
            const auto payload = reply->payload();
            copyPrefix(std::span<std::uint8_t>(block_.data(), layout_.cap), payload);
            const std::int16_t offsets[2] = {layout_.program1, layout_.program2};
            for (std::size_t i = 0; i < 2; ++i) {
                if (offsets[i] >= 0) {
                    std::memcpy(&programs[i], block_.data() + offsets[i], kProgramRecordBytes);
                }
            }
        }
        // Handed over outside the value lock: the controller takes its
        // program-state lock here and calls reset() with it held.
        if (IController* owner = controller()) {
            if (layout_.program1 >= 0) {
                owner->setProgramState(1, programs[0]);
            }
            if (layout_.program2 >= 0) {
                owner->setProgramState(2, programs[1]);
            }
        }
    }
    std::lock_guard<std::mutex> lock(dataLogMutex());
    if (isRecording()) {
        pushRow();
    }
    Stage::parseReply(reply);
}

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

VacuumStage::VacuumStage(StageGroup group, IController* controller,
                         const TemperatureStageLayout& layout)
    : TemperatureStage(group, controller, layout)
{}

TemperatureControlledVacuumStage::TemperatureControlledVacuumStage(StageGroup group,
                                                                   IController* controller)
    : VacuumStage(group, controller, kTemperatureControlledVacuumStageLayout)
{}

} // namespace QuorixSDK
