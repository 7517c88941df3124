/*
 * Models a tensile test stage on top of the temperature stage. Parameter blocks set the jaw speed
 * and distance, set the zero points, and start or stop moves. `advance` runs the heater and then
 * moves the jaws through `travel`, which stops at targets, the reference switch or the hard stops.
 * The status request is answered with the 220-byte `tensileStatus` instead of the inherited
 * layout, and all other commands fall through to the base. Positions are kept in raw axis
 * micrometres and reported in millimetres. Force is derived from the extension past the clamp
 * point, and counters and the lowest/highest excursion record the motion.
 */
#include "TensileStageModel.h"

#include "comms/Payload.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace QuorixSDK::sim {

namespace {

// std::copy below writes without bounds checks, so every record must end by byte 220: the 40-byte
// program record at 96 ends at 136, the 52-byte humidity record ends at 188, and 32 bytes remain
// for water cooling.
constexpr size_t kStatusSize = 220;
// Status block places.
constexpr size_t kHeater1 = 0;
constexpr size_t kForce = 4;
constexpr size_t kPosition = 8;
constexpr size_t kSpeed = 12;
constexpr size_t kStrain = 16;
constexpr size_t kStress = 20;
constexpr size_t kBlue = 24;
constexpr size_t kGreen = 28;
constexpr size_t kPink = 32;
constexpr size_t kHeater2 = 36;
constexpr size_t kJawGap = 44;
constexpr size_t kStatusWord = 48;
constexpr size_t kRawPosition = 56;
constexpr size_t kProgram = 96;
constexpr size_t kHumidity = 136;
constexpr size_t kWaterCooling = 188;
// Bits of the 32-bit status word at offset 48.
constexpr uint32_t kMoveDone = 1u << 2;
constexpr uint32_t kAtHardStop = 1u << 3;

// Parameters of 0x0301 the jaws take.
constexpr uint16_t kSpeedId = 0x03A6;
constexpr uint16_t kDistanceId = 0x03A5;
constexpr uint16_t kStopId = 0x03A9;
constexpr uint16_t kContinuousId = 0x03AF;
constexpr uint16_t kStepId = 0x03B0;
constexpr uint16_t kCycleId = 0x03B1;
constexpr uint16_t kZeroPositionId = 0x03AA;
constexpr uint16_t kZeroForceId = 0x03AB;
constexpr uint16_t kSampleWidthId = 0x03B8;

/// Micrometres per reported millimetre.
constexpr double kMicrometres = 1000.0;
/// The jaw gap when the raw axis stands at 0, millimetres.
constexpr double kGapAtZero = 10.0;

// Linear search of the known load cells. An unknown code gives range 0, which clamps every force
// to 0 before the offset is subtracted.
float loadCellRange(uint32_t code)
{
    for (const LoadCell& cell : loadCells()) {
        if (cell.code == code) {
            return cell.range;
        }
    }
    return 0.0f; // a cell the box does not know reads nothing
}

} // namespace

// Position and both excursion bounds start at the clamp point, so the sample starts unstretched
// and reports zero force.
TensileStageModel::TensileStageModel(ModelHost& host)
    : TemperatureStageModel(host), host_(host), position_(host.config().tensile.startPosition),
      lowest_(position_), highest_(position_)
{}

std::optional<std::vector<Command>> TensileStageModel::handle(const Command& request)
{
    switch (request.command) {
    case eCMDC55_GETSTATUS: {
        Command r = Command::make(request.command);
        r.setPayload(tensileStatus());
        return std::vector<Command>{r};
    }
    // Calibration commands are acknowledged but change nothing in the model.
    case eCMDC55_TSTCALIBRATEDISTANCE:
    case eCMDC55_TSTCALIBRATEFORCE:
        return std::vector<Command>{acknowledgement(request)};
    default:
        return TemperatureStageModel::handle(request);
    }
}

void TensileStageModel::onParameters(std::span<const SimParameter> block)
{
    // The base sees the whole block first, so heater parameters in the same block take effect as
    // well.
    TemperatureStageModel::onParameters(block);
    auto value = [](const SimParameter& p) { return std::bit_cast<float>(p.bits); };
    // Settings first, so a move in the same block uses them; a stop beats a
    // move in the same block.
    bool stop = false;
    for (const SimParameter& p : block) {
        switch (p.id) {
        case kSpeedId:
            // A non-finite speed becomes 0, which startMove then refuses. Sign is dropped because
            // direction comes from the move parameter: -250 gives 250.
            speed_ = std::isfinite(value(p)) ? std::fabs(static_cast<double>(value(p))) : 0.0;
            break;
        case kDistanceId:
            distance_ = std::isfinite(value(p)) ? std::fabs(static_cast<double>(value(p))) : 0.0;
            break;
        case kStopId:
            stop = true;
            break;
        case kZeroPositionId:
            // The reported position is position_ minus this offset, so it reads 0 right after
            // zeroing.
            zeroOffset_ = position_;
            break;
        case kZeroForceId:
            // Cleared before force() is read, so the new offset is the raw force rather than the
            // raw force minus the old offset; the force reported next reads 0.
            forceOffset_ = 0.0;
            forceOffset_ = force();
            break;
        case kSampleWidthId:
            sampleWidth_ = value(p);
            break;
        default:
            break;
        }
    }
    // A stop ends handling before the move loop, so no move in the same block starts.
    if (stop) {
        ++stopsReceived_;
        halt();
        return;
    }
    for (const SimParameter& p : block) {
        // Any nonzero value means closing toward the minimum, and 0.0 opens. With several move
        // parameters in one block, each startMove overwrites the previous one, so the last wins.
        const bool closing = value(p) != 0.0f;
        switch (p.id) {
        case kContinuousId:
            startMove(Move::Continuous, closing);
            break;
        case kStepId:
            startMove(Move::Step, closing);
            break;
        case kCycleId:
            startMove(Move::Cycle, closing);
            break;
        default:
            break;
        }
    }
}

void TensileStageModel::startMove(Move move, bool closing)
{
    // A zero speed would make travel divide by zero, so the move is refused and noted, and any
    // current move is left unchanged.
    if (speed_ <= 0.0) {
        host_.note("tensile jaws: a move at speed 0 does not start");
        return;
    }
    const double sign = closing ? -1.0 : 1.0;
    // A reversal is counted only after a first move, compared with the direction of the previously
    // started move.
    if (started_ && closing != lastClosing_) {
        ++reversals_;
    }
    started_ = true;
    lastClosing_ = closing;
    move_ = move;
    closing_ = closing;
    moving_ = true;
    // Clears the hard-stop status bit until the next crash.
    atHardStop_ = false;
    if (move == Move::Step) {
        // Step target: from 5000 with distance 200, closing gives 4800. A continuous move leaves
        // target_ untouched, and travel ignores it.
        target_ = position_ + sign * distance_;
    } else if (move == Move::Cycle) {
        // A cycle runs between its start point and start ± distance, heading for the far end
        // first.
        cycleEnds_[0] = position_;
        cycleEnds_[1] = position_ + sign * distance_;
        target_ = cycleEnds_[1];
    }
}

void TensileStageModel::halt()
{
    moving_ = false;
    move_ = Move::None;
}

void TensileStageModel::advance(double seconds)
{
    // The heater advances first; the excursion and break checks then use the position after the
    // whole step.
    TemperatureStageModel::advance(seconds);
    travel(seconds);
    lowest_ = std::min(lowest_, position_);
    highest_ = std::max(highest_, position_);
    // The sample breaks once stretched past its limit; it stays broken.
    const SimTensile& t = host_.config().tensile;
    // Only extension past the clamp point counts, so compression never breaks the sample. The
    // check runs after the step, so a sample that passes its limit mid-step breaks at the step's
    // end.
    if (!broken_ && position_ - t.startPosition > t.breakExtension) {
        broken_ = true;
        host_.note("tensile sample broke");
    }
}

void TensileStageModel::travel(double seconds)
{
    const SimTensile& t = host_.config().tensile;
    // A cycle may turn several times within one long step.
    for (int leg = 0; leg < 64 && moving_ && seconds > 0.0; ++leg) {
        const double sign = closing_ ? -1.0 : 1.0;
        // By default the leg ends at the hard stop in the direction of travel.
        double end =
            closing_ ? static_cast<double>(t.hardStopMin) : static_cast<double>(t.hardStopMax);
        enum class Meets
        {
            HardStop,
            Target,
            Switch,
        } meets = Meets::HardStop;
        // The target replaces the end only if it lies before the hard stop. A target beyond the
        // hard stop still ends the move as a crash.
        if (move_ != Move::Continuous && (closing_ ? target_ > end : target_ < end)) {
            end = target_;
            meets = Meets::Target;
        }
        // Only a closing continuous move that is above the switch, with the switch before the
        // lower hard stop, ends at the switch.
        if (move_ == Move::Continuous && closing_ && position_ > t.referenceSwitch &&
            t.referenceSwitch > end) {
            end = t.referenceSwitch;
            meets = Meets::Switch;
        }
        // Distance left to the end, clamped to 0 when already past it. At speed 100, a room of 50
        // needs 0.5 s; a 2 s step then leaves 1.5 s for the next leg.
        const double room = std::max(0.0, (end - position_) * sign);
        const double needed = room / speed_;
        // Too little time to reach the end: the jaws move partway and the step is used up.
        if (needed > seconds) {
            position_ += sign * speed_ * seconds;
            return;
        }
        position_ = end;
        seconds -= needed;
        switch (meets) {
        case Meets::HardStop: {
            halt();
            atHardStop_ = true;
            // A crash halts the jaws, sets the status bit and counts toward crashes().
            ++crashes_;
            char text[96];
            std::snprintf(text, sizeof text, "tensile jaws crashed into the %s hard stop at %.1f",
                          closing_ ? "lower" : "upper", position_);
            host_.note(text);
            return;
        }
        case Meets::Switch:
            halt();
            host_.note("tensile jaws: reference switch reached");
            return;
        case Meets::Target:
            if (move_ == Move::Cycle) {
                // Turn at the end and head for the other one.
                closing_ = !closing_;
                // Alternates between the two ends. The exact comparison holds because target_ is
                // always assigned from cycleEnds_.
                target_ = target_ == cycleEnds_[1] ? cycleEnds_[0] : cycleEnds_[1];
                ++turns_;
            } else {
                halt();
                return;
            }
            break;
        }
    }
}

// With stiffness 2 and yield force 100, yield comes at extension 50; an extension of 70 gives 100
// + 20·2·0.1 = 104.
double TensileStageModel::force() const
{
    const SimTensile& t = host_.config().tensile;
    if (broken_) {
        return 0.0;
    }
    const double extension = position_ - static_cast<double>(t.startPosition);
    const double yieldExtension =
        t.stiffness > 0.0f ? static_cast<double>(t.yieldForce / t.stiffness) : 0.0;
    double f = 0.0;
    if (extension <= yieldExtension) {
        f = extension * t.stiffness;
    } else {
        f = t.yieldForce + (extension - yieldExtension) * t.stiffness * 0.1;
    }
    // Group 14 keeps negative (compressive) force; every other group cuts it at 0.
    if (host_.config().stageGroup != 14) {
        f = std::max(f, 0.0); // the TST load cell reads tension only
    }
    const double range = loadCellRange(host_.config().loadCell);
    // The offset is subtracted after clamping, so the reported force can exceed the range by the
    // offset.
    return std::clamp(f, -range, range) - forceOffset_;
}

std::vector<uint8_t> TensileStageModel::tensileStatus() const
{
    const SimTensile& t = host_.config().tensile;
    std::vector<uint8_t> payload(kStatusSize, 0);
    std::span<uint8_t> p(payload);
    const SimReadings in = host_.liveReadings();
    const double f = force();
    // Gauge length in mm, never below 1. A start of 5000 µm gives 15 mm, so an extension of 1500
    // µm reads as strain 0.1.
    const double length =
        std::max(1.0, static_cast<double>(t.startPosition) / kMicrometres + kGapAtZero);
    const double extension = (position_ - t.startPosition) / kMicrometres;
    writeF32(p, kHeater1, thermal().temperature());
    writeF32(p, kForce, static_cast<float>(f));
    writeF32(p, kPosition, static_cast<float>((position_ - zeroOffset_) / kMicrometres));
    writeF32(p, kSpeed, moving_ ? static_cast<float>(speed_) : 0.0f);
    writeF32(p, kStrain, broken_ ? 0.0f : static_cast<float>(extension / length));
    writeF32(p, kStress, sampleWidth_ > 0.0f ? static_cast<float>(f / sampleWidth_) : 0.0f);
    writeF32(p, kBlue, in.blueSignal);
    writeF32(p, kGreen, in.greenSignal);
    writeF32(p, kPink, in.pinkSignal);
    writeF32(p, kHeater2, in.heater2Temp);
    writeF32(p, kJawGap, static_cast<float>(position_ / kMicrometres + kGapAtZero));
    // Move-done is set whenever the jaws stand still; the hard-stop bit lasts until the next move.
    writeU32(p, kStatusWord, (moving_ ? 0u : kMoveDone) | (atHardStop_ ? kAtHardStop : 0u));
    writeF32(p, kRawPosition, static_cast<float>(position_ / kMicrometres));
    const auto record = programRecord();
    // Copied at fixed offsets; the size of kStatusSize keeps all three records inside the payload.
    std::copy(record.begin(), record.end(), payload.begin() + kProgram);
    std::copy(in.humidity.begin(), in.humidity.end(), payload.begin() + kHumidity);
    std::copy(in.waterCooling.begin(), in.waterCooling.end(), payload.begin() + kWaterCooling);
    return payload;
}

} // namespace QuorixSDK::sim
