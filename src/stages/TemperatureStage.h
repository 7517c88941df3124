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

#include <array>
#include <cstdint>
#include <span>

namespace QuorixSDK {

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
