/*
 * Runs the correlative microscopy stage on one status block held in a ValueTable. Some values come
 * from the table's rows, while status bits, two constant index tables, the LED level and two
 * 16-bit settings are decoded here first. getValue, the limit and resolution queries and setValue
 * check these local tables before the table and then Stage. parseReply copies each status reply
 * into block 0 under the table's lock and turns the state byte into a bit. It hands the program
 * status to the controller after that lock is released, then pushes a data-log row under the
 * stage's data-log lock. Writes that store a value use table_.update so the store and its queued
 * command are one step.
 */
#include "stages/CorrelativeMicroscopyStage.h"

#include "comms/Command.h"
#include "comms/Payload.h"

#include <array>
#include <cmath>
#include <cstring>

namespace QuorixSDK {

namespace {

constexpr std::uint16_t kBridgeTemp = 0;
constexpr std::uint16_t kChamberTemp = 4;
constexpr std::uint16_t kDewarTemp = 8;
constexpr std::uint16_t kBaseTemp = 12;
constexpr std::uint16_t kPosX = 16;
constexpr std::uint16_t kPosY = 20;
constexpr std::uint16_t kPosZ = 24;
constexpr std::uint16_t kProgramStatus = 32;
constexpr std::uint16_t kStatus = 40;
constexpr std::uint16_t kError = 44;
constexpr std::uint16_t kDewarTopTemp = 48;
constexpr std::uint16_t kLedLevel = 88;
// The two settings are u16s sharing the word at 92: getValue answers setting 63 from its low half
// and the motor setting from its high half, the u16 at 94.
constexpr std::uint16_t kSetting63 = 92;
constexpr std::uint16_t kSetting62 = 94;

/// Status word bits of the light and the two dewar fills.
constexpr std::uint8_t kLightBit = 8;
constexpr std::uint8_t kSampleDewarFillBit = 9;
constexpr std::uint8_t kMainDewarFillBit = 10;
/// State numbers the low byte can hold as a bit.
constexpr std::uint32_t kStateCount = 8;

constexpr float kResetTemperature = 25.0F;
constexpr float kLedMinimum = 0.0F;
constexpr float kLedMaximum = 100.0F;

// Resolution is answered only when places is non-zero, so the dewar-top row, with no places,
// answers none.
constexpr ValueRow floatValue(StageValueType type, std::uint16_t offset, float places = 0.0F,
                              float step = 0.0F)
{
    return {.type = type,
            .reading = ValueReading::eFloat,
            .offset = offset,
            .hasResolution = places != 0.0F,
            .places = places,
            .step = step};
}

// Every row sits in block 0; status and error are answered as raw u32 words.
constexpr std::array<ValueRow, 11> kValues{{
    floatValue(eStageValueTypeHeater1Temp, kBridgeTemp, 2.0F, 0.01F),
    floatValue(eStageValueTypeHeater2Temp, kChamberTemp, 2.0F, 0.01F),
    floatValue(eStageValueTypeHeater3Temp, kDewarTemp, 2.0F, 0.01F),
    floatValue(eStageValueTypeHeater4Temp, kBaseTemp, 2.0F, 0.01F),
    floatValue(eStageValueTypeMotorPosX, kPosX, 1.0F, 0.1F),
    floatValue(eStageValueTypeMotorPosY, kPosY, 1.0F, 0.1F),
    floatValue(eStageValueTypeMotorPosZ, kPosZ, 1.0F, 0.1F),
    {.type = eStageValueTypeCrxStatus, .reading = ValueReading::eUint32, .offset = kStatus},
    {.type = eStageValueTypeCrxError, .reading = ValueReading::eUint32, .offset = kError},
    floatValue(eStageValueTypeCrxDewarTopTemp, kDewarTopTemp),
    // The light's resolution; its reading is a bit of the status word.
    {.type = eStageValueTypeCrxLight, .hasResolution = true},
}};

constexpr DataColumn floatColumn(const char* header, std::uint16_t offset)
{
    return {header, ColumnFormat::eFloat, offset, 0};
}

// The bit columns read the status word after parseReply has turned its low byte into a state bit;
// bits 8 to 10 are kept as the reply gave them.
constexpr std::array<DataColumn, 14> kColumns{{
    floatColumn("Bridge Temp", kBridgeTemp),
    floatColumn("Chamber Temp", kChamberTemp),
    floatColumn("Dewar Temp", kDewarTemp),
    floatColumn("Base Temp", kBaseTemp),
    floatColumn("X Position", kPosX),
    floatColumn("Y Position", kPosY),
    floatColumn("Z Position", kPosZ),
    {"Light", ColumnFormat::eBit, kStatus, kLightBit},
    {"SampleDewarFill", ColumnFormat::eBit, kStatus, kSampleDewarFillBit},
    {"Main Dewar Fill", ColumnFormat::eBit, kStatus, kMainDewarFillBit},
    {"Status", ColumnFormat::eUnsigned, kStatus, 0},
    {"Error", ColumnFormat::eUnsigned, kError, 0},
    floatColumn("Condenser LED Level", kLedLevel),
    floatColumn("Dewar Top Temp", kDewarTopTemp),
}};

// One block of kCorrelativeBlockSize; blocks 1 and 2 are empty.
constexpr ValueTableLayout kLayout{{kCorrelativeBlockSize, 0, 0}, kValues, kColumns};

constexpr std::array<std::uint16_t, 4> kResetOffsets{kBridgeTemp, kChamberTemp, kDewarTemp,
                                                     kBaseTemp};

/// Status bits answered as bools.
struct StatusFlag
{
    StageValueType type;
    std::uint8_t bit;
};
constexpr std::array<StatusFlag, 3> kStatusFlags{{
    {eStageValueTypeCrxLight, kLightBit},
    {eStageValueTypeCrxSampleDewarFill, kSampleDewarFillBit},
    {eStageValueTypeCrxMainDewarFill, kMainDewarFillBit},
}};

/// The two constant tables answered by index.
struct IndexedTable
{
    StageValueType type;
    std::array<float, 4> values;
};
// Indexed by in.vUint32, from 0 to 3.
constexpr std::array<IndexedTable, 2> kIndexedTables{{
    {eStageValueTypeCrxArrayA, {0.0F, 1400.0F, 5400.0F, 9400.0F}},
    {eStageValueTypeCrxArrayB, {0.0F, 1400.0F, 1400.0F, 1400.0F}},
}};

/// Switch commands whose param1 is the value's bool as 0 or 1.
struct SwitchCommand
{
    StageValueType type;
    std::uint16_t command;
};
constexpr std::array<SwitchCommand, 4> kSwitches{{
    {eStageValueTypeCrxLight, eCMDC55_CRXSETVALUE1},
    {eStageValueTypeCrxCommand319, eCMDC55_CRXSETVALUE2},
    {eStageValueTypeCrxCommand31A, eCMDC55_CRXSETVALUE3},
    {eStageValueTypeCrxCommand332, eCMDC55_CRXSETVALUE7},
}};

/// The limits of the three settings: answered as u16, but for setting 63,
/// whose limits are floats.
struct SettingLimits
{
    StageValueType type;
    float minimum;
    float maximum;
    bool asFloat;
};
// The LED level and motor setting limits are answered as u32, while setting 63's are answered as
// floats.
constexpr std::array<SettingLimits, 3> kSettingLimits{{
    {eStageValueTypeCrxCondenserLedLevel, kLedMinimum, kLedMaximum, false},
    {eStageValueTypeStageMotorSetting, 0.0F, 1.0F, false},
    {eStageValueTypeCrxSetting63, 0.0F, 1.0F, true},
}};

const SettingLimits* settingLimits(StageValueType type)
{
    for (const SettingLimits& limits : kSettingLimits) {
        if (limits.type == type) {
            return &limits;
        }
    }
    return nullptr;
}

void answerLimit(const SettingLimits& limits, float value, Variant& out)
{
    if (limits.asFloat) {
        out.vFloat32 = value;
    } else {
        // Truncates, so 100.0 is answered as 100.
        out.vUint32 = static_cast<std::uint32_t>(value);
    }
}

} // namespace

CorrelativeMicroscopyStage::CorrelativeMicroscopyStage(StageGroup group, IController* controller)
    : Stage(group, controller), table_(kLayout)
{
    // Starting values: the LED level is 0, setting 63 is 1 and setting 62 is 0, so they are
    // answered before any reply, until something overwrites them.
    table_.update(0, [](std::span<std::uint8_t> block) {
        writeF32(block, kLedLevel, 0.0F);
        writeU16(block, kSetting63, 1);
        writeU16(block, kSetting62, 0);
    });
    logCreation("Stage Creation: Correlative Microscopy Stage (CRX)");
}

bool CorrelativeMicroscopyStage::getValue(StageValueType type, Variant in, Variant& out)
{
    for (const StatusFlag& flag : kStatusFlags) {
        if (flag.type == type) {
            // Each read takes the table's lock on its own; the bit is taken from the stored status
            // word.
            out.vBoolean = ((table_.readU32(0, kStatus) >> flag.bit) & 1U) != 0;
            return true;
        }
    }
    for (const IndexedTable& indexed : kIndexedTables) {
        if (indexed.type == type) {
            // An index of 4 or more answers 0.0 and false.
            if (in.vUint32 >= indexed.values.size()) {
                out.vFloat32 = 0.0F;
                return false;
            }
            out.vFloat32 = indexed.values[in.vUint32];
            return true;
        }
    }
    switch (type) {
    case eStageValueTypeCrxCondenserLedLevel: {
        float level = 0.0F;
        // If the copy fails, level stays 0; a stored 37.9 is answered as 37.
        table_.copyOut(0, kLedLevel, &level, sizeof level);
        // Stored only from 0 to 100, so the truncation always fits.
        out.vUint32 = static_cast<std::uint16_t>(level);
        return true;
    }
    case eStageValueTypeStageMotorSetting:
        out.vUint32 = table_.readU32(0, kSetting63) >> 16; // the u16 at 94
        return true;
    case eStageValueTypeCrxSetting63:
        out.vUint32 = table_.readU32(0, kSetting63) & 0xFFFFU;
        return true;
    default:
        break;
    }
    // Rows with no reading, such as the light's resolution row, fall through to Stage for their
    // value.
    const ValueRow* row = table_.find(type);
    if (row == nullptr || row->reading == ValueReading::eNone) {
        return Stage::getValue(type, in, out);
    }
    return table_.getValue(type, in, out);
}

bool CorrelativeMicroscopyStage::getMaxValue(StageValueType type, Variant& out)
{
    if (const SettingLimits* limits = settingLimits(type)) {
        answerLimit(*limits, limits->maximum, out);
        return true;
    }
    return Stage::getMaxValue(type, out);
}

bool CorrelativeMicroscopyStage::getMinValue(StageValueType type, Variant& out)
{
    if (const SettingLimits* limits = settingLimits(type)) {
        answerLimit(*limits, limits->minimum, out);
        return true;
    }
    return Stage::getMinValue(type, out);
}

bool CorrelativeMicroscopyStage::getResolution(StageValueType type, Variant& out,
                                               std::uint32_t mode)
{
    // The table's resolution comes first, and Stage answers only what the table has no resolution
    // for.
    return table_.getResolution(type, out, mode) || Stage::getResolution(type, out, mode);
}

bool CorrelativeMicroscopyStage::setValue(StageValueType type, Variant value)
{
    IController* owner = controller();
    // Switch writes store nothing in the table: the light keeps answering the status bit from the
    // last reply.
    for (const SwitchCommand& entry : kSwitches) {
        if (entry.type == type) {
            if (owner == nullptr) {
                return false;
            }
            owner->sendCommand(entry.command, 0, value.vBoolean ? 1 : 0, 0, nullptr, true);
            return true;
        }
    }
    switch (type) {
    case eStageValueTypeCrxCondenserLedLevel:
        return setLedLevel(value);
    case eStageValueTypeStageMotorSetting:
        return setSetting(kSetting62, eCMDC55_MOTORSETVALUE1, value, 0.0F, 1.0F);
    case eStageValueTypeCrxSetting63:
        return setSetting(kSetting63, eCMDC55_MOTORSETVALUE2, value, 0.0F, 1.0F);
    case eStageValueTypeCrxCommand331: {
        if (owner == nullptr) {
            return false;
        }
        // The full 32-bit value travels as a 4-byte payload; the local copy gives sendCommand an
        // address.
        const std::uint32_t word = value.vUint32;
        owner->sendCommand(eCMDC55_CRXSETVALUE6, sizeof word, 0, 0, &word, true);
        return true;
    }
    case eStageValueTypeCrxCommand330:
        if (owner == nullptr) {
            return false;
        }
        // Only the low 16 bits are sent as param1.
        owner->sendCommand(eCMDC55_CRXSETVALUE5, 0, static_cast<std::uint16_t>(value.vUint32), 0,
                           nullptr, true);
        return true;
    default:
        return Stage::setValue(type, value);
    }
}

bool CorrelativeMicroscopyStage::setLedLevel(Variant value)
{
    IController* owner = controller();
    // Only the low 16 bits of the value count; 50 becomes 50.0 and is checked against 0 to 100.
    const auto level = static_cast<float>(static_cast<std::uint16_t>(value.vUint32));
    if (owner == nullptr || level < kLedMinimum || level > kLedMaximum) {
        return false;
    }
    // The minimum switches the LED off; any other level switches it on at
    // that level.  Each level is sent even while an earlier 0x031B still
    // waits in the queue: the queued one carries the old level, and holding
    // the new one back would leave the LED at a level the application has
    // already replaced.
    const std::uint16_t on = level > kLedMinimum ? 1 : 0;
    // The float is stored and its 4 bytes are queued as the payload inside one table lock; on goes
    // in both param1 and param2.
    table_.update(0, [&](std::span<std::uint8_t> block) {
        writeF32(block, kLedLevel, level);
        owner->sendCommand(eCMDC55_CRXSETVALUE4, sizeof level, on, on, &level, true);
    });
    return true;
}

bool CorrelativeMicroscopyStage::setSetting(std::uint16_t offset, std::uint16_t command,
                                            Variant value, float minimum, float maximum)
{
    IController* owner = controller();
    // The value is cut to 16 bits and then checked as a float against the range, so with 0 to 1
    // only 0 and 1 pass.
    const auto setting = static_cast<std::uint16_t>(value.vUint32);
    const auto asFloat = static_cast<float>(setting);
    if (owner == nullptr || asFloat < minimum || asFloat > maximum) {
        return false;
    }
    table_.update(0, [&](std::span<std::uint8_t> block) {
        writeU16(block, offset, setting);
        owner->sendCommand(command, 0, setting, 0, nullptr, true);
    });
    return true;
}

void CorrelativeMicroscopyStage::reset()
{
    for (std::uint16_t offset : kResetOffsets) {
        // Only the four temperatures return to 25.0; positions, status and settings keep their
        // values.
        table_.writeFloat(0, offset, kResetTemperature);
    }
}

void CorrelativeMicroscopyStage::configureDataHeader()
{
    table_.pushHeader(dataRecording());
}

std::uint32_t CorrelativeMicroscopyStage::getLastError() const
{
    // The raw error word of the last status reply, or 0 before any.
    return table_.readU32(0, kError);
}

void CorrelativeMicroscopyStage::parseReply(const Command* reply)
{
    if (reply == nullptr) {
        return;
    }
    if (reply->command == eCMDC55_GETSTATUS) {
        bool statusArrived = false;
        // Filled inside the lock and used after it, only when statusArrived is set.
        ControllerStatus programStatus{};
        table_.update(0, [&](std::span<std::uint8_t> block) {
            const std::size_t copied =
                copyPrefix(block.first(kCorrelativeStatusBytes), reply->payload());
            // Only bytes that arrived are converted: the low byte kept from
            // an earlier reply is already a state bit, and converting it again
            // would turn state 3 (0x08) into no state at all.
            if (copied > kStatus) {
                // State 3 becomes 0x08, and state 9 becomes 0.
                const std::uint8_t state = block[kStatus];
                block[kStatus] = state < kStateCount ? static_cast<std::uint8_t>(1U << state) : 0;
            }
            // The program status is taken only when the reply reached its last byte; it is copied
            // from the block after the state conversion, which lies past it.
            if (copied >= kProgramStatus + sizeof programStatus) {
                std::memcpy(&programStatus, block.data() + kProgramStatus, sizeof programStatus);
                statusArrived = true;
            }
        });
        // Handed over outside the table's lock: the controller takes its
        // program-state lock here and calls reset() with it held.
        if (IController* owner = controller(); owner != nullptr && statusArrived) {
            // Read, change, write of program 1: only its status is replaced.
            Running program = owner->getProgramState(1);
            program.status = programStatus;
            owner->setProgramState(1, program);
        }
    }
    // Every reply, not only status replies, logs a row; the data-log lock is taken before pushRow
    // takes the table's lock.
    std::lock_guard<std::mutex> lock(dataLogMutex());
    if (isRecording()) {
        table_.pushRow(dataRecording());
    }
    // Stage sees every non-null reply, after the row has been logged.
    Stage::parseReply(reply);
}

} // namespace QuorixSDK
