/*
 * Simulates the freeze-drying stage's chamber pressure and builds its own 200-byte status reply.
 * The set point parameter decides whether the pump runs. advance moves the pressure exponentially
 * toward the set point, or toward atmosphere when the valve is closed. statusPayload packs that
 * pressure with the shelf temperature and the host's live readings. All other commands and
 * parameters go to TemperatureStageModel.
 */
#include "FreezeDryingStageModel.h"

#include "comms/Payload.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace QuorixSDK::sim {

namespace {

constexpr size_t kSize = 200;
constexpr size_t kRunStatus = 32;

} // namespace

FreezeDryingStageModel::FreezeDryingStageModel(ModelHost& host)
    : TemperatureStageModel(host, OwnStatusLayout{})
{}

std::optional<std::vector<Command>> FreezeDryingStageModel::handle(const Command& request)
{
    // Only the status request is answered here, so that it uses this stage's layout; everything
    // else is left to the base class.
    if (request.command == eCMDC55_GETSTATUS) {
        Command r = Command::make(request.command);
        r.setPayload(statusPayload());
        return std::vector<Command>{r};
    }
    return TemperatureStageModel::handle(request);
}

void FreezeDryingStageModel::onParameter(uint16_t id, uint32_t bits)
{
    if (id != kSetPointParameter) {
        TemperatureStageModel::onParameter(id, bits);
        return;
    }
    const float value = std::bit_cast<float>(bits);
    // A set point that is not a pressure (NaN, negative) closes the valve.
    setPoint_ = std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

void FreezeDryingStageModel::advance(double seconds)
{
    TemperatureStageModel::advance(seconds);
    // The base class advances first; a zero, negative or NaN step then leaves the pressure as it
    // is.
    if (!(seconds > 0.0)) {
        return;
    }
    // Worked example: chamber 1000 mbar, set point 10, one second gives 10 + 990 × e^-0.2 ≈ 820.5
    // mbar.
    const double goal = pumping() ? static_cast<double>(setPoint_) : kAtmosphere;
    // Closed form of the exponential approach, so any step length is exact.
    chamber_ = goal + (chamber_ - goal) * std::exp(-kPumpRate * seconds);
}

std::vector<uint8_t> FreezeDryingStageModel::statusPayload() const
{
    std::vector<uint8_t> payload(kSize, 0);
    std::span<uint8_t> p(payload);
    const SimReadings in = host().liveReadings();
    const auto chamber = static_cast<float>(chamber_);
    writeF32(p, 0, thermal().temperature());
    writeF32(p, 4, chamber);
    // Gauge 2 reads 80 mbar when the chamber is at 100 mbar while pumping; with the valve closed,
    // both gauges show the chamber.
    writeF32(p, 8, pumping() ? static_cast<float>(chamber_ * kCondenserFraction) : chamber);
    writeF32(p, 12, in.blueSignal);
    writeF32(p, 16, in.greenSignal);
    writeF32(p, 20, in.pinkSignal);
    writeF32(p, 24, in.heater2Temp);
    writeF32(p, 28, in.heater3Temp);
    writeF32(p, 32, in.heater3Temp);
    writeF32(p, 40, setPoint_);
    writeU32(p, 44, pumping() ? kValveOpen : kValveClosed);
    // Program 1's record from the base class is copied in from byte 88.
    copyPrefix(p.subspan(88), programRecord());
    // Program 2 is reported idle: a zeroed 40-byte record whose only content is the motors-stopped
    // bits at its run-status offset 32.
    std::array<uint8_t, 40> idle{};
    const uint64_t status = status_bits::kMotorsStopped;
    std::memcpy(idle.data() + kRunStatus, &status, sizeof status);
    copyPrefix(p.subspan(128), idle);
    copyPrefix(p.subspan(168), in.waterCooling);
    return payload;
}

} // namespace QuorixSDK::sim
