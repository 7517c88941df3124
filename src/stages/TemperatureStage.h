// The temperature stage family: heated (or cooled) sample stages whose
// readings arrive in the controller's periodic status reply 0x0300 and whose
// heating is the base stage's ramp.
//
//   group  class                              status block
//     0    StandardStage                      188 bytes, program 1 at 64
//     1    PeltierStage                       188 bytes, program 1 at 64
//     2    GradientStage                      192 bytes, programs 1, 2 at 80, 120
//     4    VacuumStage                        144 bytes, program 1 at 72
//     5    PressureStage                      136 bytes, program 1 at 64
//     9    TemperatureControlledStage         188 bytes, program 1 at 64
//    13    TemperatureControlledVacuumStage   as VacuumStage
//
// The classes differ only in data: where each reading sits in their value
// block (a copy of the last status payload), which values they answer and
// with what resolution, which heater temperatures reset() puts back to 25.0,
// and which columns they write to the data log.  TemperatureStage does the
// work from one TemperatureStageLayout per class (TemperatureStage.cpp); the
// block, its values and its columns are a ValueTable, the machinery cards and
// bus devices share.
//
// Thread safety: as Stage.  The value block is read and written under the
// table's lock, a leaf, so a reading or a whole record copied for the
// application never mixes two replies; the program-state records are handed
// to the controller after that lock is released, on the receive thread.
#pragma once

#include "controller/ValueTable.h"
#include "stages/Stage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace QuorixSDK {

/// Builders of the family's value rows and data-log columns, shared by every
/// stage whose status block follows the temperature family's pattern.
namespace stage_rows {

inline constexpr std::uint16_t kHumidityRecordBytes = 52;
inline constexpr std::uint16_t kWaterCoolingRecordBytes = 32;
inline constexpr std::size_t kProgramRecordBytes = sizeof(Running);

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

constexpr ValueRow floatValue(StageValueType type, std::uint16_t offset)
{
    return {.type = type, .reading = ValueReading::eFloat, .offset = offset};
}

/// A float value with its resolution: decimal places (mode 0) and step.
constexpr ValueRow resolved(StageValueType type, std::uint16_t offset, float places, float step)
{
    ValueRow row = floatValue(type, offset);
    row.hasResolution = true;
    row.places = places;
    row.step = step;
    return row;
}

constexpr ValueRow heater(StageValueType type, std::uint16_t offset)
{
    return resolved(type, offset, 2.0F, 0.01F);
}

/// The 52-byte humidity record (value 133); without a buffer, false.
constexpr ValueRow humidityRecord(std::uint16_t offset)
{
    return {.type = eStageValueTypeHumidityData,
            .reading = ValueReading::eRecord,
            .offset = offset,
            .bytes = kHumidityRecordBytes};
}

/// The 32-byte water-cooling record (value 252); without a buffer, true
/// with vBoolean false.
constexpr ValueRow waterCoolingRecord(std::uint16_t offset)
{
    return {.type = eStageValueTypeWaterCoolingData,
            .reading = ValueReading::eRecordAnswered,
            .offset = offset,
            .bytes = kWaterCoolingRecordBytes};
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

} // namespace stage_rows

/// Everything that tells one class of the family from another.
struct TemperatureStageLayout
{
    const char* creationLine;
    /// Payload bytes of a status reply copied into the block.
    std::uint16_t cap;
    /// Block offsets of the program records handed to the controller; -1: none.
    std::int16_t program1;
    std::int16_t program2;
    /// The status block (block 0), the values read from it with their
    /// resolutions, and the data-log columns.
    ValueTableLayout table;
    /// Heater temperatures reset() sets to 25.0.
    std::span<const std::uint16_t> resetOffsets;
    /// Clear the block at construction and start the reset temperatures at
    /// 25.0 (the vacuum classes); the others start with a zero block.
    bool startAtAmbient;
};

/// The status block of the seven temperature classes.  Each layout sizes
/// its own block (ValueTableLayout::blockBytes, up to the table's capacity):
/// stages of the same pattern with longer status replies (calorimetry,
/// freeze-drying, motor-driven) give theirs without touching this one.
inline constexpr std::size_t kTemperatureBlockSize = 192;
/// Temperature reset() restores, degrees C.
inline constexpr float kResetTemperature = 25.0F;

class TemperatureStage : public Stage
{
public:
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    /// Heater temperatures back to 25.0 until the next status reply.
    /// Thread-safe: yes (takes only the value lock).
    void reset() override;
    void configureDataHeader() override;
    /// 0x0300: the payload (at most the class's cap) replaces the start of
    /// the block and the program records go to the controller.  Every reply
    /// then pushes the row while recording.  Thread-safe: the receive thread.
    void parseReply(const Command* reply) override;

    const TemperatureStageLayout& layout() const { return layout_; }

protected:
    /// The layout's block must fit the value table and hold the cap.
    TemperatureStage(StageGroup group, IController* controller,
                     const TemperatureStageLayout& layout);

    /// The status block, for classes that answer a value the rows cannot
    /// describe (a reading chosen by an argument).
    const ValueTable& valueTable() const { return table_; }

private:
    const TemperatureStageLayout& layout_;
    ValueTable table_; ///< the status block under the table's own lock
};

/// The layouts of the seven classes (TemperatureStage.cpp).
extern const TemperatureStageLayout kStandardStageLayout;
extern const TemperatureStageLayout kTemperatureControlledStageLayout;
extern const TemperatureStageLayout kPeltierStageLayout;
extern const TemperatureStageLayout kGradientStageLayout;
extern const TemperatureStageLayout kVacuumStageLayout;
extern const TemperatureStageLayout kTemperatureControlledVacuumStageLayout;
extern const TemperatureStageLayout kPressureStageLayout;

class StandardStage : public TemperatureStage
{
public:
    StandardStage(StageGroup group, IController* controller);
};

class TemperatureControlledStage : public TemperatureStage
{
public:
    TemperatureControlledStage(StageGroup group, IController* controller);
};

class PeltierStage : public TemperatureStage
{
public:
    PeltierStage(StageGroup group, IController* controller);
};

class GradientStage : public TemperatureStage
{
public:
    GradientStage(StageGroup group, IController* controller);
};

class PressureStage : public TemperatureStage
{
public:
    PressureStage(StageGroup group, IController* controller);
};

class VacuumStage : public TemperatureStage
{
public:
    VacuumStage(StageGroup group, IController* controller);

protected:
    VacuumStage(StageGroup group, IController* controller, const TemperatureStageLayout& layout);
};

/// A VacuumStage in all but its group and creation line.
class TemperatureControlledVacuumStage : public VacuumStage
{
public:
    TemperatureControlledVacuumStage(StageGroup group, IController* controller);
};

} // namespace QuorixSDK
