/*
 * Builds the stage side of a motor-driven stage box. It answers the status request with its own
 * 204-byte layout and stores the motor setting from 0x032A. Every other command goes to the
 * temperature stage base. Axis positions come from the host's live readings, and the per-axis
 * stopped bits come from the controller status word.
 */
#include "MotorDrivenStageModel.h"

#include "comms/Payload.h"

namespace QuorixSDK::sim {

namespace {

// Byte size of the status reply; fields not written below stay zero.
constexpr size_t kSize = 204;
/// ControllerStatus motorStopped bits of X, Y and Z.
constexpr uint64_t kStoppedBits[3] = {1ull << 43, 1ull << 46, 1ull << 49};

} // namespace

MotorDrivenStageModel::MotorDrivenStageModel(ModelHost& host)
    : TemperatureStageModel(host, OwnStatusLayout{})
{}

std::optional<std::vector<Command>> MotorDrivenStageModel::handle(const Command& request)
{
    switch (request.command) {
    // Answered here instead of by the base, so the reply carries this stage's own layout.
    case eCMDC55_GETSTATUS: {
        Command r = Command::make(request.command);
        r.setPayload(statusPayload());
        return std::vector<Command>{r};
    }
    // Only param1 is kept; a later setting replaces an earlier one.
    case eCMDC55_MOTORSETVALUE1:
        motorSetting_ = request.param1;
        return std::vector<Command>{acknowledgement(request)};
    default:
        return TemperatureStageModel::handle(request);
    }
}

// Axis i sets bit i of the word at byte 36 when its motorStopped bit is set. For example, a status
// with bits 43 and 49 set gives 0b101 = 5 (X and Z stand, Y moves).
std::vector<uint8_t> MotorDrivenStageModel::statusPayload() const
{
    std::vector<uint8_t> payload(kSize, 0);
    std::span<uint8_t> p(payload);
    const SimReadings in = host().liveReadings();
    const uint64_t status = statusWord();
    uint32_t axes = 0;
    for (size_t i = 0; i < 3; ++i) {
        writeF32(p, 4 + 4 * i, in.axisPosition[i]);
        axes |= (status & kStoppedBits[i]) != 0 ? (1u << i) : 0u;
    }
    writeF32(p, 0, thermal().temperature());
    writeF32(p, 16, in.blueSignal);
    writeF32(p, 20, in.greenSignal);
    writeF32(p, 24, in.pinkSignal);
    writeF32(p, 28, in.heater2Temp);
    writeU32(p, 36, axes);
    // Only a prefix of each record is copied, so a longer record cannot overrun the next field.
    copyPrefix(p.subspan(80), programRecord());
    copyPrefix(p.subspan(120), in.humidity);
    copyPrefix(p.subspan(172), in.waterCooling);
    return payload;
}

} // namespace QuorixSDK::sim
