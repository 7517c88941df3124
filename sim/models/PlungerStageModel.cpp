/*
 * Simulates the stage side of a cryo plunger unit. handle answers the status request and the stop.
 * onParameters applies each 0x0301 block to two axes, two temperature programs, the ethane fill,
 * the status outputs and the glow discharge. advance then moves axes, temperatures, ethane level
 * and the glow countdown on by simulated time. A block only arms this state (targets, running
 * programs, glow time left), so a status read straight after a block still shows the old positions
 * and temperatures. statusPayload reads the shared state into a 268-byte reply without changing
 * it.
 */
#include "PlungerStageModel.h"

#include "comms/Payload.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace QuorixSDK::sim {

namespace {

// Parameters the unit acts on.
constexpr uint16_t kStart = 0x0380;
constexpr uint16_t kRate = 0x0382;
constexpr uint16_t kSetPoint = 0x0383;
constexpr uint16_t kSelect = 0x03D1;
constexpr uint16_t kStatusOutput = 0x03D0;
constexpr uint16_t kSuction = 0x03E8;
constexpr uint16_t kSuctionValve = 0x03E9;
constexpr uint16_t kNitrogen = 0x03EF;
constexpr uint16_t kAutoFill = 0x03F0;
constexpr uint16_t kGlowRun = 0x03EE;
constexpr uint16_t kGlowSeconds = 0x03EC;
constexpr uint16_t kGlowPumpDown = 0x03EB;
constexpr uint16_t kGlow1002 = 0x03EA;
constexpr uint16_t kGlow914 = 0x0392;

struct AxisIds
{
    uint16_t velocity;
    uint16_t target;
};
// Index 0 is axis 1 and index 1 is axis 2; each pair is the velocity ID, then the target ID.
constexpr AxisIds kAxisIds[2] = {{0x038C, 0x0389}, {0x038D, 0x038A}};

// Status block offsets.
constexpr size_t kIncubatorTemp = 0;
constexpr size_t kBathTemp = 4;
constexpr size_t kEthaneLevel = 8;
constexpr size_t kRxCounter = 40;
constexpr size_t kTxCounter = 44;
constexpr size_t kAutoFillByte = 57;
constexpr size_t kStatusWord = 60;
constexpr size_t kAxisPosition[2] = {76, 100};
constexpr size_t kAxisStatus[2] = {88, 112};
constexpr size_t kGlowReported = 160; // four floats: 1004, 1003, 1002, 914
constexpr size_t kGlowStatus = 184;
// Incubator record at 188, bath record at 228; only the run-flag byte at offset 20 of each is
// written, and the rest stays zero.
constexpr size_t kProgramRecord[2] = {188, 228};

// Program record fields.
constexpr size_t kRunFlags = 20;
constexpr uint8_t kRunFlagRunning = 0x40;

constexpr uint32_t kAtRest = 1U << 2;
constexpr uint32_t kGlowIdle = 1U << 17;
constexpr uint32_t kSuctionOn = 1U << 0;
constexpr uint32_t kNitrogenOn = 1U << 1;
constexpr uint32_t kOutputOn = 1U << 2;

/// Moves `value` toward `goal` by at most `step` (>= 0).
float approach(float value, float goal, double step)
{
    // Snapping exactly to goal when within one step is what lets callers end a move by testing
    // position != target.
    const double gap = double{goal} - double{value};
    if (std::fabs(gap) <= step) {
        return goal;
    }
    return static_cast<float>(double{value} + (gap > 0 ? step : -step));
}

float floatOf(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

} // namespace

// Both programs start at the configured ambient temperature, with set points 28 and -182 and the
// default rate of 15 degrees per minute.
PlungerStageModel::PlungerStageModel(ModelHost& host)
    : host_(host), programs_{{{host.config().ambient, 28.0f}, {host.config().ambient, -182.0f}}}
{
    glowReported_ = {12.0f, 500.0f, 1.0f, 1.6f};
}

bool PlungerStageModel::glowStuck() const
{
    return host_.config().plunger.glowStuck;
}

bool PlungerStageModel::axisStalled(size_t axis) const
{
    return host_.config().plunger.stalledAxes[axis % 2];
}

std::optional<std::vector<Command>> PlungerStageModel::handle(const Command& request)
{
    switch (request.command) {
    case eCMDC55_GETSTATUS: {
        // Counted before the payload is built, so the reply's counters already include this
        // request: after three status requests the reply reports 3 and 3.
        requests_ += 1.0f;
        replies_ += 1.0f;
        Command reply = Command::make(request.command);
        reply.setPayload(statusPayload());
        return std::vector<Command>{reply};
    }
    case eCMDC55_STOP:
        requests_ += 1.0f;
        // An out-of-range param1 stops nothing but is still counted and, unless silentStop is set,
        // acknowledged.
        if (request.param1 < programs_.size()) {
            programs_[request.param1].running = false;
        }
        if (host_.config().plunger.silentStop) {
            // With silentStop the request is counted as received but not as replied, so the
            // counter at 40 pulls ahead of the one at 44.
            return std::vector<Command>{}; // taken, not answered
        }
        replies_ += 1.0f;
        return std::vector<Command>{acknowledgement(request)};
    default:
        return std::nullopt;
    }
}

void PlungerStageModel::onParameters(std::span<const SimParameter> block)
{
    requests_ += 1.0f;
    replies_ += 1.0f; // the controller acknowledges the block
    // Axis values are collected across the whole block and applied after it, so a target and a
    // velocity in either order start one move.
    std::array<std::optional<float>, 2> velocity;
    std::array<std::optional<float>, 2> target;
    std::optional<float> glowRun;
    bool start = false;
    for (const SimParameter& p : block) {
        const float value = floatOf(p.bits);
        for (size_t axis = 0; axis < 2; ++axis) {
            if (p.id == kAxisIds[axis].velocity) {
                velocity[axis] = value;
            } else if (p.id == kAxisIds[axis].target) {
                target[axis] = value;
            }
        }
        switch (p.id) {
        case kSelect:
            // kSelect acts where it stands in the block: a rate or set point before it goes to the
            // previously selected program, one after it to the new one, and the start goes to the
            // program selected last.
            selected_ = value != 0.0f ? 1 : 0;
            break;
        case kRate:
            programs_[selected_].rate = value;
            break;
        case kSetPoint:
            programs_[selected_].setPoint = value;
            break;
        case kStart:
            start = true;
            break;
        case kStatusOutput:
            if (!host_.config().plunger.statusOutputStuck) {
                statusOutput_ = value != 0.0f;
            }
            break;
        case kSuction:
            suction_ = value;
            break;
        case kSuctionValve:
            suctionValve_ = value;
            break;
        case kNitrogen:
            nitrogen_ = value != 0.0f;
            break;
        case kAutoFill:
            autoFill_ = value != 0.0f;
            // Switching auto-fill off ends a fill in progress; switching it on starts nothing
            // here, since advance starts the fill once the level is below kFillLow.
            filling_ = filling_ && autoFill_;
            break;
        case kGlowSeconds:
            glowReported_[0] = value;
            break;
        case kGlowPumpDown:
            glowReported_[1] = value;
            break;
        case kGlow1002:
            glowReported_[2] = value;
            break;
        case kGlow914:
            glowReported_[3] = value;
            break;
        case kGlowRun:
            glowRun = value;
            break;
        default:
            break;
        }
    }
    if (start) {
        programs_[selected_].running = true;
    }
    for (size_t axis = 0; axis < 2; ++axis) {
        Axis& a = axes_[axis];
        if (velocity[axis]) {
            a.velocity = std::fabs(*velocity[axis]);
        }
        // A non-finite target is dropped. moving is recomputed only when a target arrives, so a
        // velocity alone neither starts nor stops an axis.
        if (target[axis] && std::isfinite(*target[axis])) {
            a.target = *target[axis];
            a.moving = !axisStalled(axis) && a.velocity > 0.0f && a.position != a.target;
        }
    }
    // The settings are read after the loop, so they count wherever they sit in the block: 500 ms
    // of pump-down and 12 s of discharge give 12.5 s. A run of 0 ends the glow even when glowStuck
    // blocks starts.
    if (glowRun) {
        if (*glowRun == 0.0f) {
            glowLeft_ = 0.0;
        } else if (!glowStuck()) {
            const double pumpDown = std::max(0.0, double{glowReported_[1]}) / 1000.0;
            const double discharge = std::max(0.0, double{glowReported_[0]});
            glowLeft_ = pumpDown + discharge;
        }
    }
}

void PlungerStageModel::advance(double seconds)
{
    for (size_t axis = 0; axis < 2; ++axis) {
        Axis& a = axes_[axis];
        if (a.moving) {
            // Velocity 2 over 0.25 s moves 0.5 units; the last step lands exactly on the target,
            // which clears moving.
            a.position = approach(a.position, a.target, double{a.velocity} * seconds);
            a.moving = a.position != a.target;
        }
    }
    const float ambient = host_.config().ambient;
    for (Program& p : programs_) {
        // The rate is per minute and negative rates count as zero: 15 over 2 s is a 0.5 degree
        // step. A stopped program heads back to ambient at the same rate.
        const double step = std::max(0.0, double{p.rate}) / 60.0 * seconds;
        p.temperature = approach(p.temperature, p.running ? p.setPoint : ambient, step);
    }
    if (programs_[1].running) {
        ethaneLevel_ = std::max(0.0f, ethaneLevel_ - static_cast<float>(kBoilOff * seconds));
    }
    // Hysteresis: the fill starts below kFillLow and runs on to kFillHigh. From 59 at 5 per cent
    // per second, one second reaches 64 and filling continues.
    if (autoFill_ && ethaneLevel_ < kFillLow) {
        filling_ = true;
    }
    if (filling_) {
        ethaneLevel_ = std::min(kFillHigh, ethaneLevel_ + static_cast<float>(kFillRate * seconds));
        filling_ = ethaneLevel_ < kFillHigh;
    }
    glowLeft_ = std::max(0.0, glowLeft_ - seconds);
}

std::vector<uint8_t> PlungerStageModel::statusPayload() const
{
    std::vector<uint8_t> payload(kStatusBytes, 0);
    std::span<uint8_t> p(payload);
    writeF32(p, kIncubatorTemp, programs_[0].temperature);
    writeF32(p, kBathTemp, programs_[1].temperature);
    writeF32(p, kEthaneLevel, ethaneLevel_);
    writeF32(p, kRxCounter, requests_);
    writeF32(p, kTxCounter, replies_);
    writeU8(p, kAutoFillByte, autoFill_ ? 1 : 0);
    uint32_t status = 0;
    // The valve starts at 1, so suction reports off until a block sets the valve to 0 with suction
    // above 0.
    if (suction_ > 0.0f && suctionValve_ == 0.0f) {
        status |= kSuctionOn;
    }
    if (nitrogen_) {
        status |= kNitrogenOn;
    }
    if (statusOutput_) {
        status |= kOutputOn;
    }
    writeU32(p, kStatusWord, status);
    for (size_t axis = 0; axis < 2; ++axis) {
        writeF32(p, kAxisPosition[axis], axes_[axis].position);
        writeU32(p, kAxisStatus[axis], axes_[axis].moving ? 0 : kAtRest);
    }
    for (size_t i = 0; i < glowReported_.size(); ++i) {
        writeF32(p, kGlowReported + 4 * i, glowReported_[i]);
    }
    writeU32(p, kGlowStatus, glowRunning() ? 0 : kGlowIdle);
    for (size_t program = 0; program < 2; ++program) {
        writeU8(p, kProgramRecord[program] + kRunFlags,
                programs_[program].running ? kRunFlagRunning : 0);
    }
    return payload;
}

} // namespace QuorixSDK::sim
