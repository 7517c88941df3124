#include "cards/MotorCard.h"

#include "comms/Command.h"
#include "comms/Payload.h"
#include "controller/ComponentLookup.h"
#include "controller/ITensileStage.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace QuorixSDK {

namespace {

// --- the axes --------------------------------------------------------------------------------

constexpr std::uint16_t kActualPositionId = 0x03B6;

// clang-format off
constexpr MotorAxisRow kAxes[] = {
    // axis              codes           board                         motion flag            start                first   second  stop    done                                 info                               actual                                command                          command ID  first is a position
    {MotorAxis::eX,      {10500, 10535}, eOptionBoardTypeMotorX,       MotorMotionFlag::eX,   MotorStart::ePair,   0x038C, 0x0389, 0x038F, eStageValueTypeMotorDoneX,      eStageValueTypeMotorInfoX,      eStageValueTypeMotorActualX,      eStageValueTypeMotorCommandX, 0x0398, true},
    {MotorAxis::eY,      {10501, 10536}, eOptionBoardTypeMotorY,       MotorMotionFlag::eY,   MotorStart::ePair,   0x038D, 0x038A, 0x0390, eStageValueTypeMotorDoneY,      eStageValueTypeMotorInfoY,      eStageValueTypeMotorActualY,      eStageValueTypeMotorCommandY, 0x0399, true},
    {MotorAxis::eZ,      {10502, 10537}, eOptionBoardTypeMotorZ,       MotorMotionFlag::eZ,   MotorStart::ePair,   0x038E, 0x038B, 0x0391, eStageValueTypeMotorDoneZ,      eStageValueTypeMotorInfoZ,      eStageValueTypeMotorActualZ,      kNoMotorValue,                0,      true},
    {MotorAxis::eValve,  {10510, 10539}, eOptionBoardTypeMotorValve,   MotorMotionFlag::eNone,MotorStart::eNothing,0x0394, 0x0393, 0,      eStageValueTypeValveMotorDone,  eStageValueTypeValveMotorInfo,  eStageValueTypeValveMotorActual,  kNoMotorValue,                0,      true},
    {MotorAxis::eTensile,{10509, 10538}, eOptionBoardTypeMotorTensile, MotorMotionFlag::eZ,   MotorStart::eTensile,0x03A6, 0x03A5, 0x03A9, eStageValueTypeTstMotorDone,    eStageValueTypeTstMotorInfo,    eStageValueTypeTstMotorActual,    kNoMotorValue,                0,      false},
    {MotorAxis::e10511,  {10511, 10540}, eOptionBoardTypeMotor10511,   MotorMotionFlag::eX,   MotorStart::ePair,   0x038C, 0x0389, 0x038F, eStageValueTypeMotor10511Done,  eStageValueTypeMotor10511Info,  eStageValueTypeMotor10511Actual,  kNoMotorValue,                0,      true},
    {MotorAxis::e10522,  {10522, 10541}, eOptionBoardTypeMotor10522,   MotorMotionFlag::eNone,MotorStart::eNothing,0,      0,      0,      eStageValueTypeMotor10522Done,  eStageValueTypeMotor10522Info,  eStageValueTypeMotor10522Actual,  kNoMotorValue,                0,      true},
};
// clang-format on

} // namespace

// --- the two settings of each axis -----------------------------------------------------------

/// Where a limit of a setting comes from.
enum MotorBound : std::uint8_t
{
    eBoundNone,               ///< no such limit (not answered / not writable)
    eBoundZero,               ///< 0.0
    eBoundTravelMaximum,      ///< data word 84
    eBoundTravelMinimum,      ///< data word 88
    eBoundVelocityMaximum,    ///< data word 64
    eBoundVelocityMinimum,    ///< minus data word 64 under a motor-driven stage, else 0.0
    eBoundVelocityWriteFloor, ///< -20000.0 when the connection allows it, else as above
    eBoundValveMinimum,       ///< 0.0005
    eBoundValveMaximum,       ///< 2000.0
    eBoundControllerMaximum,  ///< the controller's maximum of value 65
};

enum class MotorReading : std::uint8_t
{
    eNone,   ///< not readable
    eStored, ///< the card's own setting
    eStage,  ///< passed to the stage (the measured jaw velocity)
};

enum class MotorSending : std::uint8_t
{
    eWhenMoving, ///< at once only while the axis moves; otherwise kept for start()
    eAlways,
};

enum class MotorResolution : std::uint8_t
{
    eNone,
    eSteps, ///< 1 decimal place, step 0.1
    eStage, ///< the stage's resolution of the value
    eZero,  ///< 0.0 whatever the mode
};

struct MotorSettingRow
{
    StageValueType value;
    MotorAxis axis;
    bool first; ///< the first setting (target_), else the second (velocity_)
    MotorReading reading;
    MotorBound maximum; ///< getMaxValue
    MotorBound minimum; ///< getMinValue
    MotorBound lower;   ///< a write below it is refused; eBoundNone: not writable
    MotorBound upper;   ///< a write above it is refused
    MotorSending sending;
    MotorResolution resolution;
};

namespace {

// Value 33, the 10511 card's second setting, follows the X axis's velocity
// rule: it is range-checked like value 18, always stored, and sent (0x0389)
// while the X axis moves, which is the flag its first setting (value 32) and
// its start() go by.  Storing it only while X stands and sending it by the Z
// flag would let a write answer true and be lost, or reach a moving X axis
// through the wrong flag.
//
// The writes of the first settings accept 0 up to the maximum, not the
// answered minimum (data word 88): the box takes positions from 0.
// clang-format off
constexpr MotorSettingRow kSettings[] = {
    // value                                  axis                 first  reading                 maximum                minimum                lower                     upper                    sending                     resolution
    {eStageValueTypeMotorSetPointX,      MotorAxis::eX,       true,  MotorReading::eStored, eBoundTravelMaximum,   eBoundTravelMinimum,   eBoundZero,               eBoundTravelMaximum,     MotorSending::eWhenMoving, MotorResolution::eSteps},
    {eStageValueTypeMotorVelX,           MotorAxis::eX,       false, MotorReading::eStored, eBoundVelocityMaximum, eBoundVelocityMinimum, eBoundVelocityWriteFloor, eBoundVelocityMaximum,   MotorSending::eWhenMoving, MotorResolution::eSteps},
    {eStageValueTypeMotorSetPointY,      MotorAxis::eY,       true,  MotorReading::eStored, eBoundTravelMaximum,   eBoundTravelMinimum,   eBoundZero,               eBoundTravelMaximum,     MotorSending::eWhenMoving, MotorResolution::eSteps},
    {eStageValueTypeMotorVelY,           MotorAxis::eY,       false, MotorReading::eStored, eBoundVelocityMaximum, eBoundVelocityMinimum, eBoundVelocityWriteFloor, eBoundVelocityMaximum,   MotorSending::eWhenMoving, MotorResolution::eSteps},
    {eStageValueTypeMotorSetPointZ,      MotorAxis::eZ,       true,  MotorReading::eStored, eBoundTravelMaximum,   eBoundTravelMinimum,   eBoundZero,               eBoundTravelMaximum,     MotorSending::eWhenMoving, MotorResolution::eSteps},
    {eStageValueTypeMotorVelZ,           MotorAxis::eZ,       false, MotorReading::eStored, eBoundVelocityMaximum, eBoundVelocityMinimum, eBoundVelocityWriteFloor, eBoundVelocityMaximum,   MotorSending::eWhenMoving, MotorResolution::eSteps},
    {eStageValueTypeValveMotorSetPoint,  MotorAxis::eValve,   true,  MotorReading::eStored, eBoundTravelMaximum,   eBoundTravelMinimum,   eBoundZero,               eBoundTravelMaximum,     MotorSending::eAlways,     MotorResolution::eSteps},
    {eStageValueTypeValveMotorVel,       MotorAxis::eValve,   false, MotorReading::eStored, eBoundValveMaximum,    eBoundValveMinimum,    eBoundValveMinimum,       eBoundValveMaximum,      MotorSending::eAlways,     MotorResolution::eSteps},
    {eStageValueTypeMotor10511SetPoint,  MotorAxis::e10511,   true,  MotorReading::eStored, eBoundTravelMaximum,   eBoundTravelMinimum,   eBoundZero,               eBoundTravelMaximum,     MotorSending::eWhenMoving, MotorResolution::eSteps},
    {eStageValueTypeMotor10511Vel,       MotorAxis::e10511,   false, MotorReading::eStored, eBoundVelocityMaximum, eBoundVelocityMinimum, eBoundVelocityWriteFloor, eBoundVelocityMaximum,   MotorSending::eWhenMoving, MotorResolution::eSteps},
    {eStageValueTypeTstMotorVel,         MotorAxis::eTensile, true,  MotorReading::eStage,  eBoundTravelMaximum,   eBoundTravelMinimum,   eBoundZero,               eBoundControllerMaximum, MotorSending::eWhenMoving, MotorResolution::eStage},
    {eStageValueTypeTstMotorDistance,    MotorAxis::eTensile, false, MotorReading::eStored, eBoundVelocityMaximum, eBoundVelocityMinimum, eBoundZero,               eBoundVelocityMaximum,   MotorSending::eWhenMoving, MotorResolution::eZero},
    {eStageValueTypeMotor10522SetPoint,  MotorAxis::e10522,   true,  MotorReading::eNone,   eBoundTravelMaximum,   eBoundTravelMinimum,   eBoundNone,               eBoundNone,              MotorSending::eAlways,     MotorResolution::eNone},
    {eStageValueTypeMotor10522Vel,       MotorAxis::e10522,   false, MotorReading::eNone,   eBoundVelocityMaximum, eBoundVelocityMinimum, eBoundNone,               eBoundNone,              MotorSending::eAlways,     MotorResolution::eNone},
};
// clang-format on

const MotorSettingRow* findSetting(StageValueType type)
{
    for (const MotorSettingRow& row : kSettings) {
        if (row.value == type) {
            return &row;
        }
    }
    return nullptr;
}

// --- data block words ------------------------------------------------------------------------

constexpr std::size_t kDataBlockBytes = 148;
constexpr std::size_t kVelocityMaximumWord = 64;
constexpr std::size_t kTravelMaximumWord = 84;
constexpr std::size_t kTravelMinimumWord = 88;
constexpr std::size_t kActualPositionWord = 96;
constexpr std::size_t kStatusWord = 144;

/// How one field of the motor information record is made from the data block.
enum class InfoField : std::uint8_t
{
    eWord,       ///< the 32-bit word as it is
    eByteIsOne,  ///< one byte: 1 when the word equals 1
    eByteNonZero ///< one byte: 1 when the word is not 0
};

struct InfoRow
{
    std::uint8_t recordOffset;
    std::uint8_t dataOffset;
    InfoField field;
};

// Every record byte not listed stays 0 (bytes 36 to 39 are the float 0.0).
constexpr InfoRow kInfoRecord[] = {
    {0, 64, InfoField::eWord},        {4, 68, InfoField::eWord},
    {8, 80, InfoField::eWord},        {12, 84, InfoField::eWord},
    {16, 88, InfoField::eWord},       {20, 92, InfoField::eWord},
    {24, 96, InfoField::eWord},       {28, 100, InfoField::eWord},
    {32, 104, InfoField::eWord},      {40, 120, InfoField::eByteIsOne},
    {41, 124, InfoField::eByteIsOne}, {42, 128, InfoField::eByteNonZero},
    {44, 132, InfoField::eWord},      {48, 136, InfoField::eByteIsOne},
    {49, 140, InfoField::eByteIsOne},
};

// --- the tensile axis ------------------------------------------------------------------------

constexpr std::array<StageGroup, 2> kTensileGroups{eStageGroupTensileTest,
                                                   eStageGroupTensileTestV2};

/// The table modes start() serves, asked in this order.
struct TensileModeRow
{
    bool (ITensileStage::*enabled)();
    TSTMode mode;
    /// Parameter that carries the direction (1.0 closing, 0.0 opening);
    /// 0: the mode sends no direction.
    std::uint16_t directionId;
};

constexpr TensileModeRow kTensileModes[] = {
    {&ITensileStage::isForceModeEnabled, eTSTModeForce, 0},
    {&ITensileStage::isCycleModeEnabled, eTSTModeCycle, 0x03B1},
    {&ITensileStage::isStepModeEnabled, eTSTModeStep, 0x03B0},
    {&ITensileStage::isVelocityModeEnabled, eTSTModeVelocity, 0x03AF},
};

/// Force mode: each parameter carries one of the tensile card's force values.
constexpr std::pair<std::uint16_t, StageValueType> kForceParameters[] = {
    {0x03AC, eStageValueTypeTstForceSetting1},
    {0x03AD, eStageValueTypeTstForceSetting2},
    {0x03AE, eStageValueTypeTstForceSetting3},
    {0x03A3, eStageValueTypeTstForceSetPoint},
};

void logInformation(const char* text)
{
    if (Log* log = Log::getInstance()) {
        log->writeInformationText(text);
    }
}

} // namespace

const MotorAxisRow* findMotorAxis(std::uint16_t typeCode) noexcept
{
    for (const MotorAxisRow& row : kAxes) {
        if (row.codes[0] == typeCode || row.codes[1] == typeCode) {
            return &row;
        }
    }
    return nullptr;
}

MotorCard::MotorCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                     IController* controller)
    : CardBase(row, typeCode, slot, controller), axis_([typeCode]() -> const MotorAxisRow& {
          const MotorAxisRow* found = findMotorAxis(typeCode);
          return found != nullptr ? *found : kAxes[0];
      }())
{}

// --- readings --------------------------------------------------------------------------------

float MotorCard::dataFloat(std::size_t offset)
{
    return std::bit_cast<float>(values().readU32(eCardBlockData, offset));
}

float MotorCard::bound(MotorBound which)
{
    IController* const c = controller();
    switch (which) {
    case eBoundNone:
    case eBoundZero:
        return 0.0F;
    case eBoundTravelMaximum:
        return dataFloat(kTravelMaximumWord);
    case eBoundTravelMinimum:
        return dataFloat(kTravelMinimumWord);
    case eBoundVelocityMaximum:
        return dataFloat(kVelocityMaximumWord);
    case eBoundVelocityMinimum: {
        // Motor-driven stages run their axes both ways.
        IStage* stage = c != nullptr ? c->getStage() : nullptr;
        return stage != nullptr && stage->type() == eStageGroupMotorDriven
                   ? -dataFloat(kVelocityMaximumWord)
                   : 0.0F;
    }
    case eBoundVelocityWriteFloor:
        if (c != nullptr && (c->getConnectionInformation().stageFlags & 0x02U) != 0) {
            return -20000.0F;
        }
        return bound(eBoundVelocityMinimum);
    case eBoundValveMinimum:
        return 0.0005F;
    case eBoundValveMaximum:
        return 2000.0F;
    case eBoundControllerMaximum:
        // Routed like any query: whoever answers value 65's maximum for the
        // application limits the write too.
        return c != nullptr ? c->getMaxValue(eStageValueTypeTstMotorVel).vFloat32
                            : dataFloat(kTravelMaximumWord);
    }
    return 0.0F;
}

bool MotorCard::getMaxValue(StageValueType type, Variant& out)
{
    const MotorSettingRow* row = findSetting(type);
    if (row == nullptr || row->axis != axis_.axis || row->maximum == eBoundNone) {
        return false;
    }
    out.vFloat32 = bound(row->maximum);
    return true;
}

bool MotorCard::getMinValue(StageValueType type, Variant& out)
{
    const MotorSettingRow* row = findSetting(type);
    if (row == nullptr || row->minimum == eBoundNone) {
        return false;
    }
    // The velocity minimum depends on the stage, not the axis: any motor
    // card answers it.
    if (row->axis != axis_.axis && row->minimum != eBoundVelocityMinimum) {
        return false;
    }
    out.vFloat32 = bound(row->minimum);
    return true;
}

bool MotorCard::getResolution(StageValueType type, Variant& out, std::uint32_t mode)
{
    const MotorSettingRow* row = findSetting(type);
    if (row == nullptr || row->axis != axis_.axis) {
        return false;
    }
    switch (row->resolution) {
    case MotorResolution::eNone:
        return false;
    case MotorResolution::eSteps:
        out.vFloat32 = mode == 0 ? 1.0F : 0.1F;
        return true;
    case MotorResolution::eZero:
        out.vFloat32 = 0.0F;
        return true;
    case MotorResolution::eStage: {
        IStage* stage = controller() != nullptr ? controller()->getStage() : nullptr;
        return stage != nullptr && stage->getResolution(type, out, mode);
    }
    }
    return false;
}

bool MotorCard::readInfoRecord(void* buffer)
{
    std::array<std::uint8_t, kDataBlockBytes> data{};
    // One copy of the block: the record never mixes two replies.
    if (!values().copyOut(eCardBlockData, 0, data.data(), data.size())) {
        return false;
    }
    std::array<std::uint8_t, kMotorInfoRecordBytes> record{};
    for (const InfoRow& row : kInfoRecord) {
        const std::uint32_t word = readU32(data, row.dataOffset).value_or(0);
        switch (row.field) {
        case InfoField::eWord:
            writeU32(record, row.recordOffset, word);
            break;
        case InfoField::eByteIsOne:
            record[row.recordOffset] = word == 1 ? 1 : 0;
            break;
        case InfoField::eByteNonZero:
            record[row.recordOffset] = word != 0 ? 1 : 0;
            break;
        }
    }
    std::memcpy(buffer, record.data(), record.size());
    return true;
}

bool MotorCard::getValue(StageValueType type, Variant in, Variant& out)
{
    if (const MotorSettingRow* row = findSetting(type); row != nullptr) {
        if (row->axis != axis_.axis) {
            return false;
        }
        switch (row->reading) {
        case MotorReading::eNone:
            return false;
        case MotorReading::eStage: {
            IStage* stage = controller() != nullptr ? controller()->getStage() : nullptr;
            return stage != nullptr && stage->getValue(type, in, out);
        }
        case MotorReading::eStored:
            break;
        }
        std::lock_guard<std::mutex> lock(settingsMutex_);
        if (!row->first) {
            out.vFloat32 = velocity_;
            return true;
        }
        // The first read of an unset target answers where the axis is and
        // keeps that as the target.  Before the data block has arrived the
        // position is unknown and nothing is adopted.
        if (!targetSet_ && positionKnown_.load()) {
            target_ = dataFloat(kActualPositionWord);
            targetSet_ = true;
        }
        out.vFloat32 = target_;
        return true;
    }
    if (type == axis_.done) {
        requestData();
        out.vBoolean = values().readU32(eCardBlockData, kStatusWord) == 1;
        return true;
    }
    if (type == axis_.actual) {
        requestData();
        out.vFloat32 = dataFloat(kActualPositionWord);
        return true;
    }
    if (type == axis_.info) {
        requestData();
        if (in.vPtr == nullptr || !readInfoRecord(in.vPtr)) {
            return false;
        }
        out = Variant();
        return true;
    }
    return false;
}

void MotorCard::requestData()
{
    // The box reports an axis's position and move status only in the card's
    // data block, which it sends when asked; the status poll does not carry
    // it.  Without asking again, these values would answer where the axis
    // stood at connection for as long as the connection lasts.  A read asks
    // for the block again and answers the last one received; at most one
    // request waits in the queue, however often the application reads.
    IController* const c = controller();
    if (c != nullptr && !c->CommandExist(eCMDC5X_GETMOTORSLOTINFO2)) {
        c->sendCommand(eCMDC5X_GETMOTORSLOTINFO2, 0, slot(), 0, nullptr, true);
    }
}

// --- writes ----------------------------------------------------------------------------------

bool MotorCard::axisMoves()
{
    IController* const c = controller();
    if (c == nullptr) {
        return false;
    }
    const ControllerStatusFlags flags = c->getProgramState(1).status.flag;
    switch (axis_.flag) {
    case MotorMotionFlag::eNone:
        return true;
    case MotorMotionFlag::eX:
        return flags.motorStoppedX == 0;
    case MotorMotionFlag::eY:
        return flags.motorStoppedY == 0;
    case MotorMotionFlag::eZ:
        return flags.motorStoppedZ == 0;
    }
    return false;
}

void MotorCard::sendParameters(std::initializer_list<std::pair<std::uint16_t, float>> parameters)
{
    IController* const c = controller();
    if (c == nullptr) {
        return;
    }
    MultiCommand block;
    for (const auto& [id, value] : parameters) {
        block.addFloat(id, value);
    }
    const auto bytes = block.toBytes();
    c->sendCommand(eCMDC55_SETPARAMETERS, static_cast<std::uint16_t>(bytes.size()), 0, 0,
                   bytes.data(), true);
}

bool MotorCard::writeSetting(const MotorSettingRow& setting, float value)
{
    // Limits come from the box (and may be anything it sends); one test that
    // a NaN or an infinity on either side fails.
    if (!std::isfinite(value)) {
        return false;
    }
    const float lower = bound(setting.lower);
    const float upper = bound(setting.upper);
    if (!(value >= lower && value <= upper)) {
        return false;
    }
    const bool send = setting.sending == MotorSending::eAlways || axisMoves();
    std::lock_guard<std::mutex> lock(settingsMutex_);
    if (setting.first) {
        target_ = value;
        targetSet_ = true;
    } else {
        velocity_ = value;
    }
    if (send) {
        sendParameters({{setting.first ? axis_.firstId : axis_.secondId, value}});
    }
    return true;
}

bool MotorCard::writeActualPosition(float value)
{
    if (!std::isfinite(value)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(settingsMutex_);
    values().writeFloat(eCardBlockData, kActualPositionWord, value);
    positionKnown_ = true;
    if (axis_.firstIsPosition) {
        target_ = value;
        targetSet_ = true;
    }
    sendParameters({{kActualPositionId, value}});
    return true;
}

bool MotorCard::setValue(StageValueType type, Variant value)
{
    if (const MotorSettingRow* row = findSetting(type); row != nullptr) {
        return row->axis == axis_.axis && row->lower != eBoundNone &&
               writeSetting(*row, value.vFloat32);
    }
    if (type == axis_.actual) {
        return writeActualPosition(value.vFloat32);
    }
    if (type == axis_.command && axis_.commandId != 0) {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        velocity_ = 0.0F;
        sendParameters({{axis_.commandId, 0.0F}});
        return true;
    }
    return false;
}

void MotorCard::parseReply(const Command* reply)
{
    CardBase::parseReply(reply);
    if (reply != nullptr && reply->param1 == slot() &&
        reply->command == eCMDC5X_GETMOTORSLOTINFO2 && reply->length >= kActualPositionWord + 4) {
        positionKnown_ = true;
    }
}

// --- start and stop --------------------------------------------------------------------------

void MotorCard::start()
{
    IController* const c = controller();
    if (c == nullptr) {
        return;
    }
    switch (axis_.start) {
    case MotorStart::eNothing:
        return;
    case MotorStart::eTensile:
        if (ITensileStage* stage = findStage<ITensileStage>(*c, kTensileGroups)) {
            startTensile(*stage);
        }
        return;
    case MotorStart::ePair:
        break;
    }
    std::lock_guard<std::mutex> lock(settingsMutex_);
    if (!targetSet_) {
        // No target: hold the axis where it is rather than drive it to 0.
        // While even the position is unknown there is nothing safe to send.
        if (!positionKnown_.load()) {
            if (Log* log = Log::getInstance()) {
                log->writeWarning("Motor card in slot %u: start without a target or a known "
                                  "position; nothing sent.",
                                  static_cast<unsigned>(slot()));
            }
            return;
        }
        target_ = dataFloat(kActualPositionWord);
        targetSet_ = true;
    }
    sendParameters({{axis_.firstId, target_}, {axis_.secondId, velocity_}});
}

void MotorCard::startTensile(ITensileStage& stage)
{
    IController& c = *controller();
    const bool closing = c.getValue(eStageValueTypeTstTableDirection, Variant()).vBoolean;
    const float minExtent = c.getValue(eStageValueTypeTstMinExtent, Variant()).vFloat32;
    const float maxExtent = c.getValue(eStageValueTypeTstMaxExtent, Variant()).vFloat32;
    const float position = c.getValue(eStageValueTypeTstRawMotorPos, Variant()).vFloat32;
    // A move towards an extent the jaws have reached is blocked.  Written so
    // that an unreadable (NaN) position or extent blocks it too: the move
    // cannot be shown to stay inside the extents.
    const bool blocked = closing ? !(minExtent < position) : !(position < maxExtent);
    const float direction = closing ? 1.0F : 0.0F;

    const TensileModeRow* mode = nullptr;
    for (const TensileModeRow& row : kTensileModes) {
        if ((stage.*row.enabled)()) {
            mode = &row;
            break;
        }
    }
    if (mode == nullptr) {
        return; // relax and stop: the motor stays
    }

    switch (mode->mode) {
    case eTSTModeForce: {
        if (blocked) {
            return;
        }
        std::array<float, std::size(kForceParameters)> force{};
        for (std::size_t i = 0; i < force.size(); ++i) {
            force[i] = c.getValue(kForceParameters[i].second, Variant()).vFloat32;
        }
        sendParameters({{kForceParameters[0].first, force[0]},
                        {kForceParameters[1].first, force[1]},
                        {kForceParameters[2].first, force[2]},
                        {kForceParameters[3].first, force[3]}});
        return;
    }
    case eTSTModeCycle:
        // The cycle runs between its own turning points; the jaw control
        // thread keeps it inside the extents.
        if (stage.cycleInitialise()) {
            const std::uint32_t count = c.getValue(eStageValueTypeTstCycleCount, Variant()).vUint32;
            const std::uint32_t halfCycles = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                std::uint64_t{count} * 2U, std::numeric_limits<std::uint32_t>::max()));
            const float reference = c.getValue(eStageValueTypeTstRawMotorPos, Variant()).vFloat32;
            stage.setCyclesRemaining(halfCycles);
            stage.setCycleReferencePosition(reference);
            stage.setCycleReferenceDirection(closing);
            if (LoggingLevel() == 1) {
                if (Log* log = Log::getInstance()) {
                    log->writeInformation("TST Start Motor: Start Cycle Mode <%d, %f, %d>",
                                          static_cast<int>(halfCycles),
                                          static_cast<double>(reference), closing ? 1 : 0);
                }
            }
        }
        break;
    case eTSTModeStep:
        if (blocked) {
            return;
        }
        break;
    case eTSTModeVelocity: {
        // The homing move runs towards the extent on purpose.
        const bool homing = stage.prepareHoming();
        if (homing) {
            logInformation("DEBUG: TST MotorCard - preparing homing");
        }
        if (blocked && !homing) {
            return;
        }
        break;
    }
    default:
        return;
    }
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        sendParameters({{axis_.firstId, target_},
                        {axis_.secondId, velocity_},
                        {mode->directionId, direction}});
    }
    if (mode->mode == eTSTModeVelocity) {
        logInformation("DEBUG: TST MotorCard - Sent Move Command");
    }
}

void MotorCard::stop()
{
    IController* const c = controller();
    if (c == nullptr || axis_.stopId == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        // A stopped axis has no target any more: the next start holds it
        // where it stopped unless a new target is written.
        target_ = 0.0F;
        targetSet_ = false;
        sendParameters({{axis_.firstId, 0.0F}, {axis_.stopId, 0.0F}});
    }
    if (axis_.start == MotorStart::eTensile) {
        if (ITensileStage* stage = findStage<ITensileStage>(*c, kTensileGroups)) {
            stage->setCycleInitialise();
        }
    }
}

} // namespace QuorixSDK
