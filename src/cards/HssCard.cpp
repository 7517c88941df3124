/*
 * Drives the shear card: it holds editable run settings, checks them against limits, applies a
 * checked copy and sends it to the controller as float parameters in set-parameter commands.
 * Limits come from constants or from floats in the card's 160-byte data block. setValue edits
 * editVars_, applyValues copies a checked snapshot into appliedVars_, and start() sends that copy;
 * jogs and stop send velocities and the measured gap. A sensor calibration runs on a repeating
 * Timer whose tick polls the stage until a mark is seen or a tick limit passes. mutex_ guards the
 * settings and calibration state, while timerMutex_ guards the timer and is always taken before
 * mutex_.
 */
#include "cards/HssCard.h"

#include "comms/Command.h"
#include "comms/Payload.h"
#include "controller/ComponentLookup.h"
#include "controller/IShearStage.h"
#include "system/Timer.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace QuorixSDK {

namespace {

// --- parameters of 0x0301 ----------------------------------------------------------------

constexpr std::uint16_t kParameterMode = 0x03BA;
// Parameter identifiers; each is sent with one float in a MultiCommand block, either alone by
// sendParameter or together in start().
constexpr std::uint16_t kParameterGap = 0x03BB;
constexpr std::uint16_t kParameterGapVelocity = 0x03BC;
constexpr std::uint16_t kParameterStrain = 0x03BD;
constexpr std::uint16_t kParameterRate = 0x03BE;
constexpr std::uint16_t kParameterFrequency = 0x03BF;
constexpr std::uint16_t kParameterDirection = 0x03C0;
constexpr std::uint16_t kParameterVelocity = 0x03C1;
constexpr std::uint16_t kParameterTorque = 0x03C2;
constexpr std::uint16_t kParameterReference = 0x03C3;
constexpr std::uint16_t kParameterCalibrationStart = 0x03C4;
constexpr std::uint16_t kParameterGapOverride = 0x03C5;
constexpr std::uint16_t kParameterCalibrationEnd = 0x03C6;

// --- the data block ------------------------------------------------------------------------

constexpr std::size_t kDataBlockBytes = 160;
// Byte offsets into the data block of floats that dataFloat reads for the velocity range, the gap
// maximum and the card-limits value.
constexpr std::size_t kVelocityMaximumWord = 20;
constexpr std::size_t kVelocityMinimumWord = 24;
constexpr std::size_t kGapMaximumWord = 56;
constexpr std::size_t kLimits90MaximumWord = 72;
constexpr std::size_t kLimits90MinimumWord = 76;

// Constant bounds shared by the limit table and checkValues.
constexpr float kGapMinimum = 5.0F;
constexpr float kStrainMaximum = 40000.0F;
constexpr float kFrequencyMinimum = 0.01F;
constexpr float kFrequencyMaximum = 9.9F;
// Valid modes are 0 to 3; a stored mode of 4 or more makes checkValues report no shear stage and
// makes reading the mode fail.
constexpr std::uint32_t kModeCount = 4;
/// rate x gap / kRateGapDivisor: the rotation velocity a run asks for.
constexpr float kRateGapDivisor = 7500.0F;
/// Oscillation: gap / kStrainGapDivisor x strain must not pass
/// kOscillationFactor / frequency - kOscillationOffset.
constexpr float kStrainGapDivisor = 750000.0F;
// Example: at frequency 1.0 the bound is 1.7376 / 1.0 - 0.08 = 1.6576; gap 750 with strain 1000
// gives 750 / 750000 x 1000 = 1.0, which passes.
constexpr float kOscillationFactor = 1.7376F;
constexpr float kOscillationOffset = 0.08F;

// The run-flag bit of program 1 that motors() reports as heating.
constexpr std::uint8_t kHeatingFlag = 0x40;

// --- the values' limits --------------------------------------------------------------------

enum class BoundKind : std::uint8_t
{
    eNone,     ///< not answered
    eConstant, ///< `constant`
    eDataWord, ///< the float at `word` of the data block
};

// A limit taken either as a fixed number or from a data-block float at the time of the query.
struct Bound
{
    // eNone makes getMaxValue or getMinValue answer false for that side.
    BoundKind kind = BoundKind::eNone;
    float constant = 0.0F;
    std::uint16_t word = 0;
};

constexpr Bound constant(float value)
{
    return {BoundKind::eConstant, value, 0};
}
constexpr Bound dataWord(std::uint16_t word)
{
    return {BoundKind::eDataWord, 0.0F, word};
}

// The limits of one value type: its maximum, its minimum and whether it has a resolution.
struct LimitRow
{
    StageValueType type;
    Bound maximum;
    Bound minimum;
    bool resolution; ///< answers the resolution 0.0 whatever the mode
};

// Example: the gap's maximum is read from byte 56 of the data block at each query, and its minimum
// is always 5.0; direction has no maximum, and mode has neither a minimum nor a resolution.
constexpr LimitRow kLimits[] = {
    {eStageValueTypeHssMode, constant(3.0F), {}, false},
    {eStageValueTypeHssGap, dataWord(kGapMaximumWord), constant(kGapMinimum), true},
    {eStageValueTypeHssStrain, constant(kStrainMaximum), constant(0.1F), true},
    {eStageValueTypeHssRate, constant(15000.0F), constant(0.003F), true},
    {eStageValueTypeHssFrequency, constant(kFrequencyMaximum), constant(kFrequencyMinimum), true},
    {eStageValueTypeHssDirection, {}, constant(0.0F), true},
    {eStageValueTypeHssJogRotVel, constant(10.0F), constant(-10.0F), true},
    {eStageValueTypeHssJogGap, dataWord(kGapMaximumWord), constant(kGapMinimum), true},
    {eStageValueTypeHssGapVel, constant(300.0F), constant(0.0F), true},
    {eStageValueTypeHssRotVel, constant(10.0F), constant(0.0F), true},
    {eStageValueTypeHssRotVelLimits, dataWord(kVelocityMaximumWord), dataWord(kVelocityMinimumWord),
     false},
    {eStageValueTypeHssCardLimits90, dataWord(kLimits90MaximumWord), dataWord(kLimits90MinimumWord),
     false},
};

// Returns the first row of the type, or null when the type has no limits.
const LimitRow* findLimits(StageValueType type)
{
    for (const LimitRow& row : kLimits) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

/// The float settings: the value whose limits a write must keep.
struct SettingRow
{
    // The value type a write stores.
    StageValueType type;
    // The type whose limits the write must meet; jog gap velocity has no limit row and borrows the
    // gap velocity's limits.
    StageValueType limitsOf;
};

// Every type listed here has a case in settingOf, so the getValue and setValue paths that find a
// row never dereference null.
constexpr SettingRow kSettings[] = {
    {eStageValueTypeHssGap, eStageValueTypeHssGap},
    {eStageValueTypeHssStrain, eStageValueTypeHssStrain},
    {eStageValueTypeHssRate, eStageValueTypeHssRate},
    {eStageValueTypeHssFrequency, eStageValueTypeHssFrequency},
    {eStageValueTypeHssJogRotVel, eStageValueTypeHssJogRotVel},
    {eStageValueTypeHssJogGap, eStageValueTypeHssJogGap},
    {eStageValueTypeHssGapVel, eStageValueTypeHssGapVel},
    {eStageValueTypeHssRotVel, eStageValueTypeHssRotVel},
    {eStageValueTypeHssJogGapVel, eStageValueTypeHssGapVel},
};

// Returns null for the mode, the direction and other types that are not float settings.
const SettingRow* findSetting(StageValueType type)
{
    for (const SettingRow& row : kSettings) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

// --- the data record (value 91) ------------------------------------------------------------

enum class RecordField : std::uint8_t
{
    eWord,      ///< the 32-bit word as it is
    eByteIsOne, ///< one byte: 1 when the word equals 1
};

// Copies one data-block word into the data record, either whole or reduced to a 0/1 byte.
struct RecordRow
{
    // Byte offset in the record of kHssCardRecordBytes bytes.
    std::uint8_t recordOffset;
    std::uint8_t dataOffset;
    RecordField field;
};

// Every record byte not listed stays 0.
constexpr RecordRow kRecord[] = {
    {0, 4, RecordField::eWord},         {4, 16, RecordField::eWord},
    {8, 20, RecordField::eWord},        {12, 24, RecordField::eWord},
    {16, 28, RecordField::eWord},       {20, 32, RecordField::eWord},
    {24, 44, RecordField::eWord},       {28, 48, RecordField::eByteIsOne},
    {29, 52, RecordField::eByteIsOne},  {32, 56, RecordField::eWord},
    {36, 68, RecordField::eWord},       {40, 72, RecordField::eWord},
    {44, 76, RecordField::eWord},       {48, 80, RecordField::eWord},
    {52, 84, RecordField::eWord},       {56, 96, RecordField::eWord},
    {60, 100, RecordField::eByteIsOne}, {61, 104, RecordField::eByteIsOne},
    {62, 108, RecordField::eByteIsOne}, {63, 112, RecordField::eByteIsOne},
    {64, 116, RecordField::eByteIsOne}, {68, 120, RecordField::eWord},
};

// --- sensor calibration --------------------------------------------------------------------

/// How a calibration ends successfully.
enum class CalibrationMark : std::uint8_t
{
    eNone,      ///< no timer: the calibration only moves the gap
    eZeroLimit, ///< the stage's status word (value 86) reports its zero limit
    eGapAbove,  ///< the measured gap (value 75) passes `gap`
};

// How one calibration type runs: its tick, the gap override it sends, whether it sends the start
// parameter, and how success is recognized.
struct CalibrationRow
{
    std::uint32_t type;
    // The timer interval in milliseconds; 0 for the untimed type.
    std::uint32_t tickMs;
    // The value sent with the gap-override parameter when the calibration begins.
    float overrideGap;
    bool sendStart; ///< sends the calibration start (0x03C4) first
    CalibrationMark mark;
    // The threshold used only by eGapAbove; success needs the measured gap to be strictly greater.
    float gap;
};

// Every calibration has its own tick: a type 1 or 2 calibration that
// followed a type 0 one would otherwise run at the 100 ms tick and give up
// after 11 s instead of 110 s.
constexpr CalibrationRow kCalibrations[] = {
    {0, 100, -3250.0F, false, CalibrationMark::eZeroLimit, 0.0F},
    {1, 1000, 2500.0F, true, CalibrationMark::eGapAbove, 2450.0F},
    {2, 1000, 2750.0F, false, CalibrationMark::eGapAbove, 2700.0F},
    {3, 0, 2500.0F, false, CalibrationMark::eNone, 0.0F},
};
// Bit 6 of the status value, tested by the eZeroLimit mark.
constexpr std::uint32_t kZeroLimitStatusBit = 1U << 6;

// Null for an unknown type, which makes sensorCal refuse it.
const CalibrationRow* findCalibration(std::uint32_t type)
{
    for (const CalibrationRow& row : kCalibrations) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

// The stage group passed to findStage when looking up the shear stage.
constexpr std::array<StageGroup, 1> kShearGroups{eStageGroupHSS};

// Reads a float member through a pointer-to-member so NaN and infinity can be tested field by
// field.
bool finite(const HSSVars& vars, float HSSVars::*field)
{
    return std::isfinite(vars.*field);
}

} // namespace

// No value table is passed to CardBase; this card's values are answered by the getters below.
HssCard::HssCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                 IController* controller)
    : CardBase(row, typeCode, slot, controller)
{}

// Called qualified, so this class's version runs even though the call is made during destruction.
HssCard::~HssCard()
{
    // The tick uses the card: it must have ended before any member goes.
    HssCard::stopThreads();
}

// --- helpers ----------------------------------------------------------------------------------

float HssCard::dataFloat(std::size_t offset)
{
    // Reinterprets the 32-bit word at the byte offset as float bits.
    return std::bit_cast<float>(values().readU32(eCardBlockData, offset));
}

// With no controller it reports not heating and both motors stopped, so the idle-only operations
// are not blocked by the missing controller.
HssCard::Motors HssCard::motors()
{
    IController* const c = controller();
    if (c == nullptr) {
        return {false, true, true};
    }
    // The state of program 1, whose run flags and motor-stopped bits are read below.
    const Running state = c->getProgramState(1);
    return {(state.runFlags & kHeatingFlag) != 0, state.status.flag.hssRotMotorStopped != 0,
            state.status.flag.hssGapMotorStopped != 0};
}

IStage* HssCard::shearStage()
{
    IController* const c = controller();
    // The controller's stage, when it reports a shear group and is a shear
    // cell stage; one lookup, so the answer is the stage that was checked.
    IShearStage* const stage = c != nullptr ? findStage<IShearStage>(*c, kShearGroups) : nullptr;
    // Cross-casts the shear stage to IStage; null when there is no controller, no matching stage,
    // or the stage is not an IStage.
    return dynamic_cast<IStage*>(stage);
}

// Returns 0 when the stage does not answer the gap position.
float HssCard::measuredGap(IStage& stage)
{
    Variant gap;
    return stage.getValue(eStageValueTypeHssGapPos, Variant(), gap) ? gap.vFloat32 : 0.0F;
}

// Sends one command that carries a single float parameter; with no controller nothing is sent.
void HssCard::sendParameter(std::uint16_t id, float value)
{
    IController* const c = controller();
    if (c == nullptr) {
        return;
    }
    MultiCommand block;
    block.addFloat(id, value);
    const auto bytes = block.toBytes();
    // The block's byte count is passed as a 16-bit length.
    c->sendCommand(eCMDC55_SETPARAMETERS, static_cast<std::uint16_t>(bytes.size()), 0, 0,
                   bytes.data(), true);
}

void HssCard::sendGapVel(float value)
{
    sendParameter(kParameterGapVelocity, value);
}

void HssCard::sendGapOverride(float value)
{
    sendParameter(kParameterGapOverride, value);
}

void HssCard::sendGap(float value)
{
    sendParameter(kParameterGap, value);
}

void HssCard::sendVel(float value)
{
    sendParameter(kParameterVelocity, value);
}

void HssCard::sendRate(float value)
{
    sendParameter(kParameterRate, value);
}

void HssCard::sendFrequency(float value)
{
    sendParameter(kParameterFrequency, value);
}

void HssCard::sendStrain(float value)
{
    sendParameter(kParameterStrain, value);
}

// The flag goes out as the float 1.0 or 0.0.
void HssCard::sendDirection(bool value)
{
    sendParameter(kParameterDirection, value ? 1.0F : 0.0F);
}

// The torque is converted to float like every other parameter.
void HssCard::sendMotorTorque(std::uint32_t value)
{
    sendParameter(kParameterTorque, static_cast<float>(value));
}

// --- values -----------------------------------------------------------------------------------

bool HssCard::getMaxValue(StageValueType type, Variant& out)
{
    // Example: for the gap the answer is the float at data-block byte 56; for the mode it is the
    // constant 3.0.
    const LimitRow* row = findLimits(type);
    if (row == nullptr || row->maximum.kind == BoundKind::eNone) {
        return false;
    }
    out.vFloat32 = row->maximum.kind == BoundKind::eConstant ? row->maximum.constant
                                                             : dataFloat(row->maximum.word);
    return true;
}

bool HssCard::getMinValue(StageValueType type, Variant& out)
{
    const LimitRow* row = findLimits(type);
    if (row == nullptr || row->minimum.kind == BoundKind::eNone) {
        return false;
    }
    out.vFloat32 = row->minimum.kind == BoundKind::eConstant ? row->minimum.constant
                                                             : dataFloat(row->minimum.word);
    return true;
}

// The mode is ignored: every row with a resolution answers 0.0.
bool HssCard::getResolution(StageValueType type, Variant& out, std::uint32_t /*mode*/)
{
    const LimitRow* row = findLimits(type);
    if (row == nullptr || !row->resolution) {
        return false;
    }
    out.vFloat32 = 0.0F;
    return true;
}

// Returns a pointer into this card's settings; callers must hold mutex_ while they read or write
// through it.
float* HssCard::settingOf(StageValueType type)
{
    switch (type) {
    case eStageValueTypeHssGap:
        return &editVars_.gap;
    case eStageValueTypeHssStrain:
        return &editVars_.strain;
    case eStageValueTypeHssRate:
        return &editVars_.shearRate;
    case eStageValueTypeHssFrequency:
        return &editVars_.frequency;
    case eStageValueTypeHssJogRotVel:
        return &jogRotVelocity_;
    case eStageValueTypeHssJogGap:
        return &jogGap_;
    case eStageValueTypeHssGapVel:
        return &gapVelocity_;
    case eStageValueTypeHssRotVel:
        return &rotVelocity_;
    case eStageValueTypeHssJogGapVel:
        return &jogGapVelocity_;
    default:
        return nullptr;
    }
}

// buffer must hold kHssCardRecordBytes bytes; the whole record is written even when fields are 0.
bool HssCard::readRecord(void* buffer)
{
    std::array<std::uint8_t, kDataBlockBytes> data{};
    // One copy of the block: the record never mixes two replies.
    if (!values().copyOut(eCardBlockData, 0, data.data(), data.size())) {
        return false;
    }
    std::array<std::uint8_t, kHssCardRecordBytes> record{};
    for (const RecordRow& row : kRecord) {
        // An offset the copy cannot supply is read as 0.
        const std::uint32_t word = readU32(data, row.dataOffset).value_or(0);
        if (row.field == RecordField::eWord) {
            writeU32(record, row.recordOffset, word);
        } else {
            // Only a word of exactly 1 gives 1, so a word of 2 gives 0.
            record[row.recordOffset] = word == 1 ? 1 : 0;
        }
    }
    std::memcpy(buffer, record.data(), record.size());
    return true;
}

bool HssCard::getValue(StageValueType type, Variant in, Variant& out)
{
    // All float settings share one locked read through settingOf.
    if (findSetting(type) != nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        out.vFloat32 = *settingOf(type);
        return true;
    }
    switch (type) {
    case eStageValueTypeHssMode: {
        std::lock_guard<std::mutex> lock(mutex_);
        // A mode stored out of range (setValue does not check it) is read back as a failure.
        if (editVars_.shearMode >= kModeCount) {
            return false;
        }
        out.vFloat32 = static_cast<float>(editVars_.shearMode);
        return true;
    }
    case eStageValueTypeHssDirection: {
        std::lock_guard<std::mutex> lock(mutex_);
        out.vBoolean = editVars_.direction != 0;
        return true;
    }
    case eStageValueTypeHssSensorCalDone: {
        std::lock_guard<std::mutex> lock(mutex_);
        out.vBoolean = calDone_;
        return true;
    }
    case eStageValueTypeHssSensorCalSuccess: {
        std::lock_guard<std::mutex> lock(mutex_);
        out.vBoolean = calSuccess_;
        return true;
    }
    case eStageValueTypeHssCardData:
        // The caller passes the record buffer in in.vPtr; out is cleared because the result goes
        // to the buffer.
        if (in.vPtr == nullptr || !readRecord(in.vPtr)) {
            return false;
        }
        out = Variant();
        return true;
    default:
        return false;
    }
}

bool HssCard::inLimits(StageValueType type, float value)
{
    // Routed like any query: whoever answers the limits for the application
    // limits the write too (this card, for its own values).
    Variant maximum;
    Variant minimum;
    // With a controller both limits come from it; without one they come from this card's table.
    if (IController* const c = controller()) {
        maximum = c->getMaxValue(type);
        minimum = c->getMinValue(type);
    } else {
        getMaxValue(type, maximum);
        getMinValue(type, minimum);
    }
    // Written so that a NaN fails.
    return value >= minimum.vFloat32 && value <= maximum.vFloat32;
}

// The limit check runs before mutex_ is taken, since it may query the controller.
bool HssCard::setValue(StageValueType type, Variant value)
{
    if (const SettingRow* row = findSetting(type)) {
        if (!inLimits(row->limitsOf, value.vFloat32)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        *settingOf(type) = value.vFloat32;
        return true;
    }
    if (type == eStageValueTypeHssMode) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored without a range check; checkValues and getValue reject a mode of 4 or more.
        editVars_.shearMode = value.vUint32;
        return true;
    }
    if (type == eStageValueTypeHssDirection) {
        // While a run holds program 1 the new direction goes out at once.
        const bool running = motors().heating;
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the low byte of the value is kept.
        editVars_.direction = static_cast<std::uint8_t>(value.vUint32 & 0xFFU);
        if (running) {
            sendDirection(editVars_.direction != 0);
        }
        return true;
    }
    return false;
}

// --- the run ----------------------------------------------------------------------------------

std::uint8_t HssCard::checkValues()
{
    // Checks a snapshot taken under the lock, so the fields tested belong together.
    HSSVars vars{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        vars = editVars_;
    }
    return checkValues(vars);
}

// Returns 0 when every test passes, or a mask of the failing groups.
std::uint8_t HssCard::checkValues(const HSSVars& vars)
{
    if (shearStage() == nullptr || vars.shearMode >= kModeCount) {
        return eHssCheckNoShearStage;
    }
    std::uint8_t bits = 0;
    // Example: rate 150 with gap 500 gives 150 x 500 / 7500 = 10.
    const float velocity = vars.shearRate * vars.gap / kRateGapDivisor;
    // The tests are written so that a NaN fails them; a field that is not
    // finite fails whether or not the mode uses it, as start() sends them all.
    if (!(vars.gap >= kGapMinimum && vars.gap <= dataFloat(kGapMaximumWord))) {
        bits |= eHssCheckGap;
    }
    const bool velocityOk =
        velocity >= dataFloat(kVelocityMinimumWord) && velocity <= dataFloat(kVelocityMaximumWord);
    // Modes 0 to 2 need this velocity inside the data block's range; mode 3 skips that test but
    // still needs a finite rate.
    if (!finite(vars, &HSSVars::shearRate) || (vars.shearMode <= 2 && !velocityOk)) {
        bits |= eHssCheckVelocity;
    }
    if (!finite(vars, &HSSVars::strain) || !finite(vars, &HSSVars::frequency)) {
        bits |= eHssCheckStrain;
    }
    // In mode 1 the strain must lie within 0 to 40000.
    if (vars.shearMode == 1 && !(vars.strain >= 0.0F && vars.strain <= kStrainMaximum)) {
        bits |= eHssCheckStrain;
    }
    if (vars.shearMode == 2) {
        // The frequency is tested first: at 0 the bound below is infinite.
        const bool frequencyOk =
            vars.frequency >= kFrequencyMinimum && vars.frequency <= kFrequencyMaximum;
        if (!frequencyOk || !(vars.gap / kStrainGapDivisor * vars.strain <=
                              kOscillationFactor / vars.frequency - kOscillationOffset)) {
            bits |= eHssCheckStrain;
        }
        // In mode 2 any failing bit, including a gap or velocity failure, also sets the
        // oscillation bit.
        if (bits != 0) {
            bits |= eHssCheckOscillation;
        }
    }
    return bits;
}

bool HssCard::applyValues()
{
    // The motor state is read before the snapshot and the check.
    const Motors state = motors();
    HSSVars vars{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        vars = editVars_;
    }
    // The copy checked is the copy applied, whatever a writer does meanwhile.
    if (checkValues(vars) != 0 || !state.gapStopped) {
        // A moving gap motor applies nothing, so the answer says so.
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        appliedVars_ = vars;
    }
    // While rotation runs, the newly applied values are sent at once through start().
    if (!state.rotationStopped) {
        // A shear runs: it takes the new values at once.
        start();
    }
    return true;
}

bool HssCard::start()
{
    HSSVars applied{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        applied = appliedVars_;
    }
    // The applied copy is checked again, so an applied set that later fails (for example after the
    // data block's limits change) is not sent.
    if (checkValues(applied) != 0) {
        return false;
    }
    const Motors state = motors();
    IStage* const stage = shearStage();
    // The stage and its gap are queried before the lock is taken.
    const float gap = stage != nullptr ? measuredGap(*stage) : 0.0F;
    std::lock_guard<std::mutex> lock(mutex_);
    // A jog in progress ends first: ending it sends velocity 0, which must
    // not come after the run's velocities, or the run would not move.
    if (jogState_ != 0 && !state.rotationStopped) {
        sendVel(0.0F);
        if (stage != nullptr) {
            sendGapVel(0.0F);
            sendGap(gap);
        }
    }
    // Any jog is over once the run's values are sent.
    jogState_ = 0;
    sendGapVel(gapVelocity_);
    sendVel(rotVelocity_);
    if (IController* const c = controller()) {
        MultiCommand block;
        block.addFloat(kParameterMode, applied.shearMode < kModeCount
                                           ? static_cast<float>(applied.shearMode)
                                           : 0.0F);
        block.addFloat(kParameterGap, applied.gap);
        block.addFloat(kParameterStrain, applied.strain);
        block.addFloat(kParameterRate, applied.shearRate);
        block.addFloat(kParameterFrequency, applied.frequency);
        block.addFloat(kParameterDirection, applied.direction != 0 ? 1.0F : 0.0F);
        const auto bytes = block.toBytes();
        c->sendCommand(eCMDC55_SETPARAMETERS, static_cast<std::uint16_t>(bytes.size()), 0, 0,
                       bytes.data(), true);
    }
    return true;
}

// Holds the gap where it is by sending the measured gap as the target with zero velocities;
// without a stage nothing is sent.
bool HssCard::stop()
{
    IStage* const stage = shearStage();
    if (stage == nullptr) {
        return false;
    }
    const float gap = measuredGap(*stage);
    std::lock_guard<std::mutex> lock(mutex_);
    sendGapVel(0.0F);
    sendGap(gap);
    sendVel(0.0F);
    return true;
}

// Only while nothing heats and both motors are stopped.
bool HssCard::gotoReference()
{
    const Motors state = motors();
    if (state.heating || !state.rotationStopped || !state.gapStopped) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sendGapVel(gapVelocity_);
    sendVel(rotVelocity_);
    sendParameter(kParameterReference, 0.0F);
    return true;
}

// jogState_ is 0 for no jog, 1 for a rotation jog and 2 for a gap jog.
bool HssCard::startJogGap(bool start)
{
    const Motors state = motors();
    IStage* const stage = shearStage();
    const float gap = stage != nullptr ? measuredGap(*stage) : 0.0F;
    std::lock_guard<std::mutex> lock(mutex_);
    // A moving gap motor may be stopped only when a jog moves it.
    if (state.heating || (!state.gapStopped && jogState_ == 0)) {
        return false;
    }
    if (!start) {
        // Stopping needs the stage's measured gap as the new target.
        if (stage == nullptr) {
            return false;
        }
        jogState_ = 0;
        sendGapVel(0.0F);
        sendGap(gap);
        return true;
    }
    // A gap jog starts only while rotation is stopped.
    if (!state.rotationStopped) {
        return false;
    }
    jogState_ = 2;
    sendGapVel(jogGapVelocity_);
    sendGap(jogGap_);
    return true;
}

bool HssCard::startJogRot(bool start)
{
    const Motors state = motors();
    std::lock_guard<std::mutex> lock(mutex_);
    // A moving rotation motor may be stopped only when a jog moves it.
    if (state.heating || (!state.rotationStopped && jogState_ == 0)) {
        return false;
    }
    if (!start) {
        jogState_ = 0;
        sendVel(0.0F);
        return true;
    }
    // A rotation jog starts only while the gap motor is stopped.
    if (!state.gapStopped) {
        return false;
    }
    jogState_ = 1;
    sendVel(jogRotVelocity_);
    return true;
}

// --- sensor calibration ---------------------------------------------------------------------

bool HssCard::calibrationRunning()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calRunning_;
}

// Starts a calibration only for a known type, while nothing heats, both motors are stopped and no
// calibration runs.
bool HssCard::sensorCal(std::uint32_t type)
{
    const CalibrationRow* row = findCalibration(type);
    if (row == nullptr) {
        return false;
    }
    const Motors state = motors();
    if (state.heating || !state.rotationStopped || !state.gapStopped) {
        return false;
    }
    // timerMutex_ is taken before calibrationRunning() takes mutex_, the same order stopThreads
    // uses.
    std::lock_guard<std::mutex> timerLock(timerMutex_);
    if (calibrationRunning()) {
        return false;
    }
    // Type 3 is untimed: it sends the gap velocity and override, leaves calRunning_ false and
    // never sets done or success.
    const bool timed = row->mark != CalibrationMark::eNone;
    if (timed) {
        if (threadsStopped_) {
            return false;
        }
        // The last calibration's timer has had its final tick; its thread
        // ends at once and is joined here (the tick never takes this lock).
        calTimer_.reset();
        calTimer_.reset(new (std::nothrow) Timer);
        if (!calTimer_) {
            return false;
        }
        calTimer_->addCallback(&HssCard::callbackTimer, this);
        calTimer_->setMode(Timer::eTimerModeRepeat);
        // Each row sets its own interval, so a new timer never keeps the last calibration's tick.
        calTimer_->setInterval(row->tickMs);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calCount_ = 0;
        calType_ = type;
        calDone_ = false;
        calSuccess_ = false;
        calRunning_ = timed;
        if (row->sendStart) {
            sendParameter(kParameterCalibrationStart, 0.0F);
        }
        sendGapVel(gapVelocity_);
        sendGapOverride(row->overrideGap);
    }
    // The state is set before the timer starts, so the first tick finds the calibration running.
    if (timed && !calTimer_->start()) {
        // No tick will come: the calibration ends as failed at once.
        std::lock_guard<std::mutex> lock(mutex_);
        calRunning_ = false;
        calDone_ = true;
        sendParameter(kParameterCalibrationEnd, 0.0F);
    }
    return true;
}

// Returns true only on the tick that ends the calibration.
bool HssCard::callbackCalibrateSensor()
{
    std::uint32_t type = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!calRunning_) {
            return false;
        }
        type = calType_;
    }
    const CalibrationRow* row = findCalibration(type);
    // The stage is asked before the lock is taken.
    bool marked = false;
    if (IStage* const stage = shearStage(); stage != nullptr && row != nullptr) {
        if (row->mark == CalibrationMark::eZeroLimit) {
            Variant status;
            marked = stage->getValue(eStageValueTypeHssStatus, Variant(), status) &&
                     (status.vUint32 & kZeroLimitStatusBit) != 0;
        } else if (row->mark == CalibrationMark::eGapAbove) {
            marked = measuredGap(*stage) > row->gap;
        }
    }
    // The calibration is checked again under the lock, since another calibration may have replaced
    // it while the stage was queried.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!calRunning_ || calType_ != type) {
        return false;
    }
    ++calCount_;
    // Without the mark the calibration fails after kCalibrationTicks ticks, so its time limit is
    // that count times the row's tickMs.
    if (!marked && calCount_ < kCalibrationTicks) {
        return false;
    }
    calSuccess_ = marked;
    calDone_ = true;
    calRunning_ = false;
    sendParameter(kParameterCalibrationEnd, 0.0F);
    return true;
}

// card is the this pointer registered with addCallback in sensorCal.
void HssCard::callbackTimer(Timer* timer, void* card)
{
    auto* self = static_cast<HssCard*>(card);
    if (self == nullptr) {
        return;
    }
    self->callbackCalibrateSensor();
    // Ended by this tick or otherwise: no calibration is left to watch.
    if (!self->calibrationRunning() && timer != nullptr) {
        timer->stop();
    }
}

// After this call sensorCal refuses timed calibrations, and the timer is moved out under the lock.
void HssCard::stopThreads()
{
    std::unique_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        threadsStopped_ = true;
        timer = std::move(calTimer_);
    }
    // Joined outside the lock; the tick takes only the settings lock.
    timer.reset();
}

} // namespace QuorixSDK
