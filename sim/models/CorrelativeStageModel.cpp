/*
 * Models a stage with a chamber and a dewar alongside its heater program. handle answers status
 * itself, tries command for the set-value requests this stage keeps, and passes the rest to
 * TemperatureStageModel. advance runs the inherited heater first, then moves the chamber and dewar
 * temperatures at fixed rates according to a cooling state that the second set-value command
 * drives. correlativePayload packs these with the program status and a stage status word built
 * from the state and the switches.
 */
#include "CorrelativeStageModel.h"

#include "comms/Payload.h"

#include <algorithm>
#include <array>
#include <bit>

namespace QuorixSDK::sim {

namespace {

// Byte offsets in the status reply; position holds one float per axis from 16, and the program
// status takes two words, at 32 and 36.
constexpr size_t kBridgeTemp = 0;
constexpr size_t kChamberTemp = 4;
constexpr size_t kDewarTemp = 8;
constexpr size_t kBaseTemp = 12;
constexpr size_t kPosition = 16;
constexpr size_t kProgramStatus = 32;
constexpr size_t kStageStatus = 40;
constexpr size_t kErrorWord = 44;
constexpr size_t kDewarTopTemp = 48;

// These bits are ORed over the state's numeric value in the stage status word.
constexpr uint32_t kLightBit = 1u << 8;
constexpr uint32_t kSampleDewarFillBit = 1u << 9;
constexpr uint32_t kMainDewarFillBit = 1u << 10;
/// The top of the dewar stays this much warmer than its bottom.
constexpr double kDewarTopOffset = 5.0;

} // namespace

// Chamber and dewar both start at ambient; the error word is 1 only when the configuration sets
// controllerError.
CorrelativeStageModel::CorrelativeStageModel(ModelHost& host)
    : TemperatureStageModel(host, OwnStatusLayout{}), chamber_(host.config().ambient),
      dewar_(host.config().ambient), errorWord_(host.config().controllerError ? 1U : 0U)
{}

std::optional<std::vector<Command>> CorrelativeStageModel::handle(const Command& request)
{
    if (request.command == eCMDC55_GETSTATUS) {
        Command r = Command::make(request.command);
        r.setPayload(correlativePayload());
        return std::vector<Command>{r};
    }
    // command answers nullopt for codes it does not keep, so those fall through to the temperature
    // stage.
    if (auto replies = command(request)) {
        return replies;
    }
    return TemperatureStageModel::handle(request);
}

std::optional<std::vector<Command>> CorrelativeStageModel::command(const Command& request)
{
    // For the switch commands, any non-zero param1 means on.
    const bool on = request.param1 != 0;
    switch (request.command) {
    case eCMDC55_CRXSETVALUE1:
        light_ = on;
        break;
    case eCMDC55_CRXSETVALUE2:
        // On starts cooling only from Idle or Warming, and off starts warming only from Cooling or
        // Cold; a repeated command leaves the state as it is.
        if (on && (state_ == State::Idle || state_ == State::Warming)) {
            state_ = State::Cooling;
        } else if (!on && (state_ == State::Cooling || state_ == State::Cold)) {
            state_ = State::Warming;
        }
        break;
    case eCMDC55_CRXSETVALUE3:
        mainFill_ = on;
        break;
    case eCMDC55_CRXSETVALUE4:
        ledOn_ = on;
        // When readF32 yields no value, the previous level is kept.
        ledLevel_ = readF32(request.payload(), 0).value_or(ledLevel_);
        break;
    case eCMDC55_MOTORSETVALUE1:
        setting62_ = request.param1;
        break;
    case eCMDC55_MOTORSETVALUE2:
        setting63_ = request.param1;
        break;
    case eCMDC55_CRXSETVALUE5:
        command330_ = request.param1;
        break;
    case eCMDC55_CRXSETVALUE6:
        command331_ = readU32(request.payload(), 0).value_or(command331_);
        break;
    case eCMDC55_CRXSETVALUE7:
        command332_ = on;
        break;
    default:
        return std::nullopt;
    }
    return std::vector<Command>{acknowledgement(request)};
}

// Moves by at most step towards target, never past it, and reports arrival; for example 20 towards
// -190 with a step of 15 gives 5, not yet arrived.
bool CorrelativeStageModel::approach(double& temperature, double target, double step)
{
    if (temperature > target) {
        temperature = std::max(target, temperature - step);
    } else {
        temperature = std::min(target, temperature + step);
    }
    // Exact equality holds because the clamp assigns target itself.
    return temperature == target;
}

void CorrelativeStageModel::advance(double seconds)
{
    // The heater program advances first; the chamber and dewar below do not depend on it.
    TemperatureStageModel::advance(seconds);
    const double minutes = seconds / 60.0;
    const double ambient = host().config().ambient;
    switch (state_) {
    case State::Cooling: {
        // Both are moved on every call; one that has already arrived stays put and keeps reporting
        // arrival, so the state changes only once both are there.
        const bool chamberCold = approach(chamber_, kColdTemperature, kCoolingRate * minutes);
        const bool dewarCold = approach(dewar_, kColdTemperature, kCoolingRate * minutes);
        if (chamberCold && dewarCold) {
            state_ = State::Cold;
        }
        break;
    }
    case State::Warming: {
        const bool chamberWarm = approach(chamber_, ambient, kWarmingRate * minutes);
        const bool dewarWarm = approach(dewar_, ambient, kWarmingRate * minutes);
        if (chamberWarm && dewarWarm) {
            state_ = State::Idle;
        }
        break;
    }
    case State::Idle:
    case State::Cold:
        break;
    }
}

uint32_t CorrelativeStageModel::stageStatusWord() const
{
    uint32_t word = static_cast<uint32_t>(state_);
    word |= light_ ? kLightBit : 0;
    // The sample dewar fill bit is set only while cooling, and it clears once the state reaches
    // Cold.
    word |= state_ == State::Cooling ? kSampleDewarFillBit : 0;
    word |= mainFill_ ? kMainDewarFillBit : 0;
    return word;
}

std::vector<uint8_t> CorrelativeStageModel::correlativePayload() const
{
    std::vector<uint8_t> payload(kStatusBytes, 0);
    std::span<uint8_t> p(payload);
    writeF32(p, kBridgeTemp, thermal().temperature());
    writeF32(p, kChamberTemp, static_cast<float>(chamber_));
    writeF32(p, kDewarTemp, static_cast<float>(dewar_));
    writeF32(p, kBaseTemp, host().config().ambient);
    const SimReadings in = host().liveReadings();
    for (size_t axis = 0; axis < in.axisPosition.size(); ++axis) {
        writeF32(p, kPosition + 4 * axis, in.axisPosition[axis]);
    }
    const uint64_t status = statusWord();
    // The 64-bit program status is split across two words, the low word at 32 and the high word at
    // 36.
    writeU32(p, kProgramStatus, static_cast<uint32_t>(status));
    writeU32(p, kProgramStatus + 4, static_cast<uint32_t>(status >> 32));
    writeU32(p, kStageStatus, stageStatusWord());
    writeU32(p, kErrorWord, errorWord_);
    // The dewar top is always reported kDewarTopOffset degrees above the dewar.
    writeF32(p, kDewarTopTemp, static_cast<float>(dewar_ + kDewarTopOffset));
    return payload;
}

} // namespace QuorixSDK::sim
