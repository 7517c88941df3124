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
// work from one TemperatureStageLayout per class (TemperatureStage.cpp).
//
// Thread safety: as Stage.  The value block is read and written under
// valueMutex(), a leaf lock, so a reading or a whole record copied for the
// application never mixes two replies; the program-state records are handed
// to the controller after that lock is released, on the receive thread.
#pragma once

#include "stages/Stage.h"

#include <array>
#include <cstdint>
#include <span>

namespace QuorixSDK {

/// How a value of the family is read from the block.
enum class BlockReading : std::uint8_t
{
    eFloat,        ///< a float, answered in vFloat32
    eUint32,       ///< a u32, answered in vUint32
    eHumidity,     ///< the 52-byte humidity record, copied to in.vPtr
    eWaterCooling, ///< the 32-byte water-cooling record, copied to in.vPtr
    eZeroUnowned,  ///< answers 0.0 with false (a value the stage lists but cannot read)
};

/// One value a class answers from its block.
struct BlockValue
{
    StageValueType type;
    BlockReading reading;
    std::uint16_t offset;
};

/// Resolution of a value: decimal places (mode 0) and smallest step.
struct ValueResolution
{
    StageValueType type;
    float places;
    float step;
};

/// How a data-log column is pushed.
enum class ColumnFormat : std::uint8_t
{
    eFloat,    ///< "%f"
    eInt,      ///< "%d"
    eUnsigned, ///< "%u"
    eBit,      ///< one bit of a u32, "%u" as 0 or 1
};

/// One data-log column: its header text and where its value sits.
struct DataColumn
{
    const char* header = "";
    ColumnFormat format = ColumnFormat::eFloat;
    std::uint16_t offset = 0;
    std::uint8_t bit = 0;
};

/// Everything that tells one class of the family from another.
struct TemperatureStageLayout
{
    const char* creationLine;
    /// Payload bytes of a status reply copied into the block.
    std::uint16_t cap;
    /// Block offsets of the program records handed to the controller; -1: none.
    std::int16_t program1;
    std::int16_t program2;
    std::span<const BlockValue> values;
    std::span<const ValueResolution> resolutions;
    /// Heater temperatures reset() sets to 25.0.
    std::span<const std::uint16_t> resetOffsets;
    std::span<const DataColumn> columns;
    /// Clear the block at construction and start the reset temperatures at
    /// 25.0 (the vacuum classes); the others start with a zero block.
    bool startAtAmbient;
};

/// The largest status block of the family.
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
    TemperatureStage(StageGroup group, IController* controller,
                     const TemperatureStageLayout& layout);

private:
    const BlockValue* findValue(StageValueType type) const;
    void pushRow();

    const TemperatureStageLayout& layout_;
    std::array<std::uint8_t, kTemperatureBlockSize> block_{}; ///< under valueMutex()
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
