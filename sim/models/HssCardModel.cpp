/*
 * Simulates the shear cell drive behind the first shear cell card. Parameter blocks set the run
 * settings and start runs, jogs, reference moves and gap overrides. advance moves the gap at the
 * gap velocity and ends strain runs. adjustStatus and adjustReadings publish the drive's state.
 * Every entry point except advance checks drives() first; a second card therefore never starts a
 * gap move or a run, and its advance does nothing.
 */
#include "HssCardModel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETHSSSLOTINFO1, 172}, {eCMDC5X_GETHSSSLOTINFO2, 160}}};

// Parameter ids matched in onParameters.
constexpr uint16_t kMode = 0x03BA;
constexpr uint16_t kGap = 0x03BB;
constexpr uint16_t kGapVelocity = 0x03BC;
constexpr uint16_t kStrain = 0x03BD;
constexpr uint16_t kRate = 0x03BE;
constexpr uint16_t kFrequency = 0x03BF;
constexpr uint16_t kDirection = 0x03C0;
constexpr uint16_t kVelocity = 0x03C1;
constexpr uint16_t kTorque = 0x03C2;
constexpr uint16_t kReference = 0x03C3;
constexpr uint16_t kCalibrationStart = 0x03C4;
constexpr uint16_t kOverride = 0x03C5;
constexpr uint16_t kCalibrationEnd = 0x03C6;

// Drive bits of the 64-bit status word; adjustStatus rewrites all of them.
constexpr uint64_t kRotationStopped = 1ull << 52;
constexpr uint64_t kGapStopped = 1ull << 53;
constexpr uint64_t kLidOn = 1ull << 54;
constexpr uint64_t kReferenceLimit = 1ull << 55;
constexpr uint64_t kZeroLimit = 1ull << 56;

/// The run's rotation velocity, turns per second: rate x gap / 7500.
constexpr double kRateGapDivisor = 7500.0;
/// The reference switch answers within this distance of its place.
constexpr double kSwitchBand = 0.5;

constexpr uint16_t kFirstCode = 10513;
constexpr uint16_t kSecondCode = 10533;

} // namespace

HssCardModel::HssCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"HSS", "QX Shear Cell Card", kBlocks, 0, 1})
{
    putFloat(kDataBlock, 20, 100.0f); // rotation velocity maximum, minimum
    putFloat(kDataBlock, 24, 0.01f);
    putFloat(kDataBlock, 56, 2500.0f); // the largest gap of a run
    putFloat(kDataBlock, 72, 10.0f);   // maximum, minimum of the card limits 90
    putFloat(kDataBlock, 76, 0.0f);
}

// Walks the configured slots in order and stops at the first shear cell code; the result is
// whether that slot is this card's. With no such code configured, the answer is false.
bool HssCardModel::drives() const
{
    const auto& slots = host().config().cardSlots;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == kFirstCode || slots[i] == kSecondCode) {
            return i == slot();
        }
    }
    return false;
}

void HssCardModel::moveGap(double target)
{
    // The target is clamped into 0..kGapTravel, so 3500 becomes 3000. With a gap velocity of 0, or
    // the gap already at the target, nothing moves.
    gapTarget_ = std::clamp(target, 0.0, kGapTravel);
    gapMoving_ = gapVelocity_ > 0.0 && gapTarget_ != gap_;
}

void HssCardModel::stopRotation()
{
    rotating_ = false;
    running_ = false;
    rotationVelocity_ = 0.0;
}

// Restarts the run clock and sends the gap to the run gap. Example: rate 750, gap 1000, direction
// 0 gives 750 × 1000 / 7500 = 100 turns/s. Mode 3 never turns. Oscillation turns whenever the
// frequency is above 0; the other modes need a non-zero velocity, or the run is dropped with a
// note.
void HssCardModel::startRun()
{
    running_ = true;
    runTime_ = 0.0;
    moveGap(runGap_);
    if (runMode_ == 3) {
        rotating_ = false;
        return;
    }
    const double sign = direction_ ? -1.0 : 1.0;
    rotationVelocity_ = sign * rate_ * runGap_ / kRateGapDivisor;
    rotating_ = runMode_ == 2 ? frequency_ > 0.0f : rotationVelocity_ != 0.0;
    if (!rotating_) {
        host().note("shear: a run that would not turn the plate stands");
        running_ = false;
    }
}

// Applies the block's parameters in order, then starts at most one run if the block carried a
// mode. Any gap in the block, before or after the mode, ends up as the run gap.
void HssCardModel::onParameters(std::span<const SimParameter> block)
{
    if (!drives()) {
        return;
    }
    bool run = false;
    for (const SimParameter& parameter : block) {
        const float value = std::bit_cast<float>(parameter.bits);
        // Non-finite values are skipped with a note; the rest of the block still applies.
        if (!std::isfinite(value)) {
            host().note("shear: a parameter that is not a number is ignored");
            continue;
        }
        switch (parameter.id) {
        case kMode:
            // The float is truncated and clamped: 5.7 gives 3, -1 gives 0.
            runMode_ = std::clamp(static_cast<int>(value), 0, 3);
            run = true;
            break;
        case kGap:
            runGap_ = value;
            // Before a mode in this block, the gap moves at once; after one, startRun moves it
            // instead.
            if (!run) {
                moveGap(value);
            }
            break;
        case kGapVelocity:
            gapVelocity_ = std::fabs(value);
            // A zero velocity halts the gap where it stands by making the target the current gap.
            if (gapVelocity_ == 0.0) {
                gapMoving_ = false;
                gapTarget_ = gap_;
            }
            break;
        case kStrain:
            strain_ = value;
            break;
        case kRate:
            rate_ = value;
            break;
        case kFrequency:
            frequency_ = value;
            break;
        case kDirection:
            direction_ = value != 0.0f;
            break;
        case kVelocity:
            // A velocity alone is a jog (or, 0, the end of a jog or a run).
            if (value == 0.0f) {
                stopRotation();
            } else if (!running_) {
                rotationVelocity_ = value;
                rotating_ = true;
            }
            break;
        case kTorque:
            torque_ = value;
            break;
        case kReference:
            stopRotation();
            moveGap(kReferenceGap);
            break;
        case kCalibrationStart:
            calibrating_ = true;
            break;
        case kOverride:
            moveGap(value);
            break;
        case kCalibrationEnd:
            calibrating_ = false;
            gapMoving_ = false;
            gapTarget_ = gap_;
            break;
        default:
            break;
        }
    }
    if (run) {
        startRun();
    }
}

void HssCardModel::advance(double seconds)
{
    if (gapMoving_) {
        const double step = gapVelocity_ * seconds;
        if (std::fabs(gapTarget_ - gap_) <= step) {
            gap_ = gapTarget_;
            gapMoving_ = false;
        } else {
            gap_ += gapTarget_ > gap_ ? step : -step;
        }
    }
    if (running_) {
        // Example: rate 0.5 and strain 10 stop the rotation once 20 simulated seconds of run time
        // have passed.
        runTime_ += seconds;
        // Shear to a strain: the strain grows at the shear rate.
        if (runMode_ == 1 && rate_ > 0.0f && runTime_ * rate_ >= strain_) {
            stopRotation();
        }
    }
}

void HssCardModel::adjustStatus(uint64_t& status) const
{
    if (!drives()) {
        return;
    }
    // The drive's bits are cleared first, so each is set only from the current state; the lid
    // always reads on.
    status &= ~(kRotationStopped | kGapStopped | kReferenceLimit | kZeroLimit);
    status |= kLidOn;
    status |= rotating_ ? 0 : kRotationStopped;
    status |= gapMoving_ ? 0 : kGapStopped;
    // The reference limit is set within 0.5 of 1000, so a gap of 999.6 sets it; the zero limit is
    // set at a gap of 0 or below.
    status |= std::fabs(gap_ - kReferenceGap) <= kSwitchBand ? kReferenceLimit : 0;
    status |= gap_ <= 0.0 ? kZeroLimit : 0;
}

void HssCardModel::adjustReadings(SimReadings& readings) const
{
    if (drives()) {
        // Only the card that drives the cell writes shearGap.
        readings.shearGap = static_cast<float>(gap_);
    }
}

} // namespace QuorixSDK::sim
