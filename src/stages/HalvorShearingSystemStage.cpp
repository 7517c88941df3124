/*
 * Keeps the shear cell's readings in a ValueTable built from a 204-byte layout and answers values,
 * resolutions, resets and data-log rows from it, falling back to Stage for anything the table does
 * not own. parseReply copies each status reply into the block under the table's lock. It rewrites
 * five status-word bits from program 1's controller flags and snapshots both program records, then
 * hands them to the controller only after the lock is released. Every non-null reply then logs a
 * row while recording and reaches Stage::parseReply.
 */
#include "stages/HalvorShearingSystemStage.h"

#include "comms/Command.h"
#include "comms/Payload.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace QuorixSDK {

namespace {

constexpr std::uint16_t kTopTemp = 0;
constexpr std::uint16_t kBaseTemp = 4;
constexpr std::uint16_t kGapPos = 12;
constexpr std::uint16_t kBlue = 16;
constexpr std::uint16_t kGreen = 20;
constexpr std::uint16_t kPink = 24;
// Read by no value row and no column. Only reset writes it.
constexpr std::uint16_t kUnanswered = 28;
constexpr std::uint16_t kShearTime = 32;
constexpr std::uint16_t kForce = 36;
constexpr std::uint16_t kStatus = 48;
constexpr std::uint16_t kProgram1 = 92;
constexpr std::uint16_t kProgram2 = 132;
constexpr std::uint16_t kWaterCooling = 172;
// 172 + 32 = 204, so the record ends exactly at the block's end.
constexpr std::uint16_t kWaterCoolingBytes = 32;

/// Where program 1's ControllerStatus sits in the block.
constexpr std::size_t kProgram1Status = kProgram1 + offsetof(Running, status);

/// Status word bit <- ControllerStatus bit of program 1.
struct StatusBitSource
{
    // Bit index in the status word at offset 48.
    std::uint8_t statusBit;
    // Bit index in program 1's 64-bit flags, which are built from two u32 reads with the lower
    // address as the low half.
    std::uint8_t controllerBit;
};
// For example, controller flag 53 clear clears status bit 3 even when the reply set it.
constexpr std::array<StatusBitSource, 5> kRewrittenBits{{
    {0, 52}, // hssRotMotorStopped
    {3, 53}, // hssGapMotorStopped
    {4, 54}, // hssLidOn
    {5, 55}, // hssRefLimit
    {6, 56}, // hssZeroLimit
}};

constexpr ValueRow floatValue(StageValueType type, std::uint16_t offset)
{
    return {.type = type, .reading = ValueReading::eFloat, .offset = offset};
}

// The places and step are what getResolution reports. The gap position passes 0 and 0, so its
// resolution is 0 in every mode.
constexpr ValueRow resolved(StageValueType type, std::uint16_t offset, float places, float step)
{
    ValueRow row = floatValue(type, offset);
    row.hasResolution = true;
    row.places = places;
    row.step = step;
    return row;
}

constexpr std::array<ValueRow, 12> kValues{{
    resolved(eStageValueTypeHeater1Temp, kTopTemp, 2.0F, 0.01F),
    resolved(eStageValueTypeHeater2Temp, kBaseTemp, 2.0F, 0.01F),
    resolved(eStageValueTypeHssGapPos, kGapPos, 0.0F, 0.0F),
    floatValue(eStageValueTypeBlueSignal, kBlue),
    floatValue(eStageValueTypeGreenSignal, kGreen),
    floatValue(eStageValueTypePinkSignal, kPink),
    floatValue(eStageValueTypeHssShearTime, kShearTime),
    floatValue(eStageValueTypeHssForce, kForce),
    {.type = eStageValueTypeHssStatus, .reading = ValueReading::eUint32, .offset = kStatus},
    {.type = eStageValueTypeWaterCoolingData,
     .reading = ValueReading::eRecordAnswered,
     .offset = kWaterCooling,
     .bytes = kWaterCoolingBytes},
    floatValue(eStageValueTypeWaterCoolingTemp, kWaterCooling),
}};

constexpr DataColumn floatColumn(const char* header, std::uint16_t offset)
{
    return {header, ColumnFormat::eFloat, offset, 0};
}

// The column order differs from the block order. The four WCP columns read the water-cooling
// record's first four floats at 172, 176, 180 and 184.
constexpr std::array<DataColumn, 13> kColumns{{
    floatColumn("Blue Signal", kBlue),
    floatColumn("Pink Signal", kPink),
    floatColumn("Green Signal", kGreen),
    floatColumn("GapPos", kGapPos),
    floatColumn("Top Temp", kTopTemp),
    floatColumn("Base Temp", kBaseTemp),
    {"Status", ColumnFormat::eUnsigned, kStatus, 0},
    floatColumn("Force", kForce),
    floatColumn("Share Time", kShearTime),
    floatColumn("WCP Water Cooling Temp", kWaterCooling),
    floatColumn("WCP Fan rpm", kWaterCooling + 4),
    floatColumn("WCP Current (A)", kWaterCooling + 8),
    floatColumn("WCP Voltage (Vdc)", kWaterCooling + 12),
}};

constexpr ValueTableLayout kLayout{{kShearStageBlockSize, 0, 0}, kValues, kColumns};

// The two plate temperatures and the unanswered reading at 28.
constexpr std::array<std::uint16_t, 3> kResetOffsets{kTopTemp, kBaseTemp, kUnanswered};
constexpr float kResetTemperature = 25.0F;

} // namespace

HalvorShearingSystemStage::HalvorShearingSystemStage(StageGroup group, IController* controller)
    : Stage(group, controller), table_(kLayout)
{
    // Only the top plate is seeded here, and later replies overwrite it.
    table_.writeFloat(0, kTopTemp, kResetTemperature);
    logCreation("Stage Creation: Halvor Shearing System (HSS)");
}

bool HalvorShearingSystemStage::getValue(StageValueType type, Variant in, Variant& out)
{
    // A value the table owns is answered only by the table, even when the table then returns
    // false.
    if (table_.find(type) == nullptr) {
        return Stage::getValue(type, in, out);
    }
    return table_.getValue(type, in, out);
}

bool HalvorShearingSystemStage::getResolution(StageValueType type, Variant& out, std::uint32_t mode)
{
    // Stage is asked only when the table declines, because || short-circuits.
    return table_.getResolution(type, out, mode) || Stage::getResolution(type, out, mode);
}

void HalvorShearingSystemStage::reset()
{
    for (std::uint16_t offset : kResetOffsets) {
        table_.writeFloat(0, offset, kResetTemperature);
    }
}

void HalvorShearingSystemStage::configureDataHeader()
{
    table_.pushHeader(dataRecording());
}

void HalvorShearingSystemStage::parseReply(const Command* reply)
{
    // A null reply is dropped entirely: no row is logged and Stage never sees it.
    if (reply == nullptr) {
        return;
    }
    // Only the status reply changes the block. Other replies go straight to logging.
    if (reply->command == eCMDC55_GETSTATUS) {
        // Local copies, so the records can be handed over after the lambda has released the
        // table's lock.
        std::array<Running, 2> programs{};
        table_.update(0, [&](std::span<std::uint8_t> block) {
            // Replaces the start of the block. Bytes past the payload keep their earlier values.
            copyPrefix(block, reply->payload());
            // The controller's own flags win over the reply's copy of them:
            // they are what the card's moves and the limit switches set.
            const std::uint64_t flags =
                readU32(block, kProgram1Status).value_or(0) |
                (std::uint64_t{readU32(block, kProgram1Status + 4).value_or(0)} << 32);
            // A failed read counts as 0, and all five bits are then set from the flags.
            std::uint32_t status = readU32(block, kStatus).value_or(0);
            for (const StatusBitSource& bit : kRewrittenBits) {
                const std::uint32_t mask = 1U << bit.statusBit;
                status =
                    ((flags >> bit.controllerBit) & 1U) != 0 ? (status | mask) : (status & ~mask);
            }
            // Written back before the program records are copied, so the block holds the rewritten
            // word.
            writeU32(block, kStatus, status);
            std::memcpy(&programs[0], block.data() + kProgram1, sizeof(Running));
            std::memcpy(&programs[1], block.data() + kProgram2, sizeof(Running));
        });
        // Handed over outside the table's lock: the controller takes its
        // program-state lock here and calls reset() with it held.
        if (IController* owner = controller(); owner != nullptr) {
            // Program numbers 1 and 2 match the records at 92 and 132.
            owner->setProgramState(1, programs[0]);
            owner->setProgramState(2, programs[1]);
        }
    }
    // Held across the recording check and the push so that they see one state. It also stays held
    // through Stage::parseReply.
    std::lock_guard<std::mutex> lock(dataLogMutex());
    if (isRecording()) {
        table_.pushRow(dataRecording());
    }
    Stage::parseReply(reply);
}

} // namespace QuorixSDK
