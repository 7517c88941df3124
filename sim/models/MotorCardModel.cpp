#include "MotorCardModel.h"

#include "comms/Payload.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

namespace QuorixSDK::sim {

namespace {

// The data block runs to the move status at byte 144.
constexpr uint16_t kDataSize = 148;

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETMOTORSLOTINFO1, 112}, {eCMDC5X_GETMOTORSLOTINFO2, kDataSize}}};

// Data block words.
constexpr size_t kMaxSpeedWord = 64;
constexpr size_t kTravelMaxWord = 84;
constexpr size_t kTravelMinWord = 88;
constexpr size_t kPositionWord = 96;
constexpr size_t kMoveStatusWord = 144;

// Parameters every axis, or the valve and the tensile jaws, take.
constexpr uint16_t kActualPosition = 0x03B6;
constexpr uint16_t kVacuumRun = 0x0395;
constexpr uint16_t kTensileSpeed = 0x03A6;
constexpr uint16_t kTensileDistance = 0x03A5;
constexpr uint16_t kTensileStop = 0x03A9;
constexpr uint16_t kTensileContinuous = 0x03AF;
constexpr uint16_t kTensileStep = 0x03B0;
constexpr uint16_t kTensileCycle = 0x03B1;
constexpr std::array<uint16_t, 4> kTensileForce{0x03AC, 0x03AD, 0x03AE, 0x03A3};

// Valve status word of the vacuum stage's status reply.
constexpr uint32_t kValveClosed = 1u << 0;
constexpr uint32_t kValveOpen = 1u << 1;
constexpr uint32_t kValveMoveDone = 1u << 2;
constexpr uint32_t kValveAuto = 1u << 3;

constexpr uint64_t bit(unsigned n)
{
    return 1ull << n;
}

struct AxisRow
{
    MotorAxis axis;
    std::array<uint16_t, 2> codes;
    uint16_t target;   ///< 0: the axis takes no target
    uint16_t velocity; ///< 0: none
    uint16_t stop;     ///< 0: none
    uint64_t stoppedBit;
    uint64_t minBit;
    uint64_t maxBit;
    // What the drive reports when the box is made.
    float maxSpeed;
    float travelMin;
    float travelMax;
    float position;
};

// clang-format off
constexpr std::array<AxisRow, 7> kAxes{{
    //  axis                codes            target  veloc.  stop    stopped  min      max     speed  min   max      at
    {MotorAxis::X,          {10500, 10535}, 0x038C, 0x0389, 0x038F, bit(43), bit(41), bit(42), 1000, 0, 50000, 1250},
    {MotorAxis::Y,          {10501, 10536}, 0x038D, 0x038A, 0x0390, bit(46), bit(44), bit(45), 1000, 0, 50000, 1250},
    {MotorAxis::Z,          {10502, 10537}, 0x038E, 0x038B, 0x0391, bit(49), bit(47), bit(48), 1000, 0, 50000, 1250},
    {MotorAxis::Valve,      {10510, 10539}, 0x0394, 0x0393, 0,      0,       bit(7),  bit(8),  2000, 0, 100,   0},
    {MotorAxis::Tensile,    {10509, 10538}, 0,      0,      kTensileStop,
                                                                    bit(49), bit(47), bit(48), 1000, 0, 50000, 1250},
    {MotorAxis::Motor10511, {10511, 10540}, 0x038C, 0x0389, 0x038F, bit(43), bit(41), bit(42), 1000, 0, 50000, 1250},
    {MotorAxis::Motor10522, {10522, 10541}, 0,      0,      0,      0,       0,       0,       1000, 0, 50000, 1250},
}};
// clang-format on

const AxisRow& rowOf(uint16_t code)
{
    for (const AxisRow& row : kAxes) {
        if (row.codes[0] == code || row.codes[1] == code) {
            return row;
        }
    }
    return kAxes.back(); // a code of the range without an axis of its own stands still
}

const AxisRow& rowOf(MotorAxis axis)
{
    for (const AxisRow& row : kAxes) {
        if (row.axis == axis) {
            return row;
        }
    }
    return kAxes.back();
}

float asFloat(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

} // namespace

MotorCardModel::MotorCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"Motor", "QX Motor Drive Card", kBlocks, 0, 1}),
      axis_(rowOf(code).axis)
{
    const AxisRow& row = rowOf(axis_);
    putFloat(kDataBlock, kMaxSpeedWord, row.maxSpeed);
    putFloat(kDataBlock, kTravelMaxWord, row.travelMax);
    putFloat(kDataBlock, kTravelMinWord, row.travelMin);
    position_ = row.position;
    target_ = position_;
    report();
}

MotorCardModel::Limits MotorCardModel::limits() const
{
    // Read from the block at every use: a card patch may narrow the travel.
    const auto at = [this](size_t offset) {
        return static_cast<double>(std::bit_cast<float>(word(kDataBlock, offset)));
    };
    Limits l{at(kTravelMinWord), at(kTravelMaxWord), at(kMaxSpeedWord)};
    if (!(l.min <= l.max)) {
        l.max = l.min; // a reversed (or NaN) travel pins the axis
    }
    if (!(l.maxSpeed >= 0.0)) {
        l.maxSpeed = 0.0;
    }
    return l;
}

void MotorCardModel::noteOnce(bool& said, const char* text)
{
    if (!said) {
        said = true;
        char line[160];
        std::snprintf(line, sizeof line, "motor card in slot %u: %s", static_cast<unsigned>(slot()),
                      text);
        host().note(line);
    }
}

void MotorCardModel::setSpeed(float value)
{
    const double magnitude = std::fabs(static_cast<double>(value));
    speed_ = std::isfinite(magnitude) ? std::min(magnitude, limits().maxSpeed) : 0.0;
}

void MotorCardModel::moveTo(double target)
{
    const Limits l = limits();
    if (!std::isfinite(target)) {
        host().note("motor: a target that is not a number is ignored");
        return;
    }
    target_ = std::clamp(target, l.min, l.max);
    if (target_ == position_) {
        moving_ = false;
    } else if (speed_ <= 0.0) {
        moving_ = false;
        char line[96];
        std::snprintf(line, sizeof line,
                      "motor card in slot %u: a move at velocity 0 does not start",
                      static_cast<unsigned>(slot()));
        host().note(line);
    } else {
        moving_ = true;
    }
    report();
}

void MotorCardModel::halt()
{
    moving_ = false;
    cycling_ = false;
    target_ = position_;
    report();
}

void MotorCardModel::valveAuto(bool on)
{
    autoMode_ = on;
    const Limits l = limits();
    if (speed_ <= 0.0) {
        speed_ = std::min(static_cast<double>(kAutoValveSpeed), l.maxSpeed);
    }
    moveTo(on ? l.max : l.min);
}

void MotorCardModel::tensileParameter(uint16_t id, float value)
{
    const Limits l = limits();
    // Direction 1.0 closes toward the travel minimum, 0.0 opens toward the
    // maximum.
    const double sign = value != 0.0f ? -1.0 : 1.0;
    switch (id) {
    case kTensileSpeed:
        setSpeed(value);
        break;
    case kTensileDistance:
        distance_ = std::isfinite(value) ? std::fabs(static_cast<double>(value)) : 0.0;
        break;
    case kTensileContinuous:
        cycling_ = false;
        moveTo(sign < 0 ? l.min : l.max);
        break;
    case kTensileStep:
        cycling_ = false;
        moveTo(position_ + sign * distance_);
        break;
    case kTensileCycle:
        cycleEnds_[0] = position_;
        cycleEnds_[1] = std::clamp(position_ + sign * distance_, l.min, l.max);
        cycling_ = cycleEnds_[1] != position_;
        moveTo(cycleEnds_[1]);
        break;
    default:
        if (std::find(kTensileForce.begin(), kTensileForce.end(), id) != kTensileForce.end()) {
            noteOnce(saidForce_, "force control is not modelled: the jaws stand");
        }
        break;
    }
}

void MotorCardModel::onParameters(std::span<const SimParameter> block)
{
    const AxisRow& row = rowOf(axis_);
    for (const SimParameter& p : block) {
        if (p.id == kActualPosition && std::isfinite(asFloat(p.bits))) {
            position_ = asFloat(p.bits);
            if (!moving_) {
                target_ = position_;
            }
            report();
        }
    }
    // A stop beats whatever else the block carries: the library sends the
    // target 0.0 along with it, which is not a place to go.
    const bool stop = row.stop != 0 && std::any_of(block.begin(), block.end(),
                                                   [&](const auto& p) { return p.id == row.stop; });
    if (stop) {
        halt();
        return;
    }
    if (axis_ == MotorAxis::Tensile) {
        // Speed and distance first, so that a move in the same block uses
        // them whatever the order.
        const auto setting = [](uint16_t id) {
            return id == kTensileSpeed || id == kTensileDistance;
        };
        for (const bool settings : {true, false}) {
            for (const SimParameter& p : block) {
                if (setting(p.id) == settings) {
                    tensileParameter(p.id, asFloat(p.bits));
                }
            }
        }
        return;
    }
    // The velocity first, so that a (target, velocity) pair starts at the
    // new speed whatever their order in the block.
    for (const SimParameter& p : block) {
        if (row.velocity != 0 && p.id == row.velocity) {
            setSpeed(asFloat(p.bits));
        }
    }
    for (const SimParameter& p : block) {
        if (axis_ == MotorAxis::Valve && p.id == kVacuumRun) {
            valveAuto(asFloat(p.bits) != 0.0f);
        } else if (row.target != 0 && p.id == row.target) {
            if (autoMode_) {
                noteOnce(saidAuto_, "the valve is in auto mode: its target is ignored");
            } else {
                moveTo(asFloat(p.bits));
            }
        }
    }
}

bool MotorCardModel::stalled() const
{
    const auto& configured = host().config().stalledMotorSlots;
    return stalled_ || (slot() < configured.size() && configured[slot()]);
}

void MotorCardModel::advance(double seconds)
{
    if (stalled()) {
        return;
    }
    double left = seconds;
    // A cycle turns at its ends within one step, so the path does not
    // depend on how time is cut up.
    while (moving_ && left > 0.0 && speed_ > 0.0) {
        const double distance = target_ - position_;
        const double needed = std::fabs(distance) / speed_;
        if (needed > left) {
            position_ += std::copysign(speed_ * left, distance);
            break;
        }
        position_ = target_;
        left -= needed;
        if (cycling_) {
            target_ = target_ == cycleEnds_[1] ? cycleEnds_[0] : cycleEnds_[1];
        } else {
            moving_ = false;
        }
    }
    report();
}

void MotorCardModel::report()
{
    putFloat(kDataBlock, kPositionWord, static_cast<float>(position_));
    putWord(kDataBlock, kMoveStatusWord, moving_ ? 0u : 1u);
}

void MotorCardModel::adjustStatus(uint64_t& status) const
{
    const AxisRow& row = rowOf(axis_);
    if (moving_) {
        status &= ~row.stoppedBit;
    }
    const Limits l = limits();
    if (position_ <= l.min) {
        status |= row.minBit;
    }
    if (position_ >= l.max) {
        status |= row.maxBit;
    }
}

void MotorCardModel::adjustReadings(SimReadings& readings) const
{
    // The positioning axes: where the table stands, as a motor-driven
    // stage reports it.
    constexpr MotorAxis kTableAxes[] = {MotorAxis::X, MotorAxis::Y, MotorAxis::Z};
    for (size_t i = 0; i < std::size(kTableAxes); ++i) {
        if (axis_ == kTableAxes[i]) {
            readings.axisPosition[i] = static_cast<float>(position_);
        }
    }
    if (axis_ != MotorAxis::Valve) {
        return;
    }
    const Limits l = limits();
    uint32_t status =
        readings.valveStatus & ~(kValveClosed | kValveOpen | kValveMoveDone | kValveAuto);
    status |= position_ <= l.min ? kValveClosed : 0u;
    status |= position_ >= l.max ? kValveOpen : 0u;
    status |= moving_ ? 0u : kValveMoveDone;
    status |= autoMode_ ? kValveAuto : 0u;
    readings.valveStatus = status;
    readings.valvePosition = static_cast<float>(position_);
}

} // namespace QuorixSDK::sim
