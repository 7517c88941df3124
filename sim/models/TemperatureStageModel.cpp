/*
 * Models the controller side of a temperature stage: parameter writes drive a ThermalModel heater
 * program and its LNP pump, and the stage answers the status and stop commands from that state.
 * `handle` builds the status reply with `statusPayload`. That method writes the heater temperature
 * and the host's live readings at the offsets of the stage group's StatusLayout, and embeds the
 * 40-byte record from `programRecord`, which in turn carries `statusWord`. `statusWord` ORs the
 * heater and pump bits into the motors-stopped base and hands the word to the host to add the
 * cards' part. Any other command is left unanswered as nullopt.
 */
#include "TemperatureStageModel.h"

#include "StatusLayout.h"
#include "comms/Payload.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <span>

namespace QuorixSDK::sim {

namespace {

// Program record fields.
constexpr size_t kRunLnpSpeed = 4;
// Byte offsets in the 40-byte program record: the floats at 4, 8 and 12 take four bytes each, and
// the 8-byte status word at 32 ends exactly at byte 40.
constexpr size_t kRunVoltage = 8;
constexpr size_t kRunCurrent = 12;
constexpr size_t kRunFlags = 20;
constexpr size_t kRunErrorFlags = 23;
constexpr size_t kRunStatus = 32;
// Bit of the flags byte at offset 20, set while the heater program runs.
constexpr uint8_t kRunFlagHeating = 0x40;

// A negative offset marks a field the group's layout does not carry, so it is skipped rather than
// cast to a huge size_t.
void putFloat(std::span<uint8_t> bytes, int16_t offset, float value)
{
    if (offset >= 0) {
        writeF32(bytes, static_cast<size_t>(offset), value);
    }
}

// The last field is true only when the configured bus devices include a LiquidNitrogenPump.
ThermalParams thermalParams(const SimConfig& config)
{
    return ThermalParams{config.ambient, config.identity.stageMinTemp, config.identity.stageMaxTemp,
                         config.identity.maxRampRate,
                         config.busDevices.count(SimBusDevice::LiquidNitrogenPump) > 0};
}

} // namespace

TemperatureStageModel::TemperatureStageModel(ModelHost& host)
    : host_(host), thermal_(thermalParams(host.config())),
      controllerError_(host.config().controllerError)
{
    const SimConfig& config = host_.config();
    // Imaging stations are exempt. For any other kind, a group without a layout answers status
    // with an empty payload, so this is noted once here rather than at every request.
    if (config.kind != SimKind::ImagingStation && statusLayout(config.stageGroup) == nullptr) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "status layout of stage group %u not modelled: empty status",
                      static_cast<unsigned>(config.stageGroup));
        host_.note(text);
    }
}

// Skips the layout check, so a derived stage that builds its own status reply gets no note about a
// layout it never uses.
TemperatureStageModel::TemperatureStageModel(ModelHost& host, OwnStatusLayout)
    : host_(host), thermal_(thermalParams(host.config())),
      controllerError_(host.config().controllerError)
{}

std::optional<std::vector<Command>> TemperatureStageModel::handle(const Command& request)
{
    switch (request.command) {
    case eCMDC55_GETSTATUS: {
        Command r = Command::make(request.command);
        r.setPayload(statusPayload());
        return std::vector<Command>{r};
    }
    case eCMDC55_STOP:
        // Only param1 0 stops program 1; any other value is still acknowledged but leaves the
        // heater running.
        if (request.param1 == 0) {
            thermal_.stop();
        }
        return std::vector<Command>{acknowledgement(request)};
    default:
        return std::nullopt;
    }
}

void TemperatureStageModel::onParameter(uint16_t id, uint32_t bits)
{
    // Parameters arrive as raw IEEE bits, and bit_cast reinterprets them rather than converting.
    // kStartHeating ignores the value entirely, so any bits start the program.
    const float value = std::bit_cast<float>(bits);
    switch (id) {
    case parameter_ids::kStartHeating:
        thermal_.start();
        break;
    case parameter_ids::kHeater1Rate:
        thermal_.setRampRate(value);
        break;
    case parameter_ids::kHeater1Limit:
        thermal_.setLimit(value);
        break;
    case parameter_ids::kLnpSpeed:
        thermal_.setLnpCommand(value);
        break;
    default:
        break; // not the stage's
    }
}

uint64_t TemperatureStageModel::statusWord() const
{
    // The base always carries the motors-stopped bits; the heater and pump bits are added before
    // the host merges in the cards' and bus devices' state.
    uint64_t status = status_bits::kMotorsStopped;
    if (controllerError_) {
        status |= status_bits::kControllerError;
    }
    if (thermal_.running()) {
        status |= status_bits::kHeater1Started;
    }
    if (thermal_.atLimit()) {
        status |= status_bits::kHeater1RampSetPoint;
    }
    // Any positive commanded pump speed sets the pump-on bit; zero or a negative speed leaves it
    // clear.
    if (thermal_.lnpSpeed() > 0.0f) {
        status |= status_bits::kLnpCoolingPumpOn;
    }
    if (thermal_.lnpAuto()) {
        status |= status_bits::kLnpCoolingPumpAuto;
    }
    // The cards' and bus devices' part: moving motors, vacuum control,
    // humidity control.
    return host_.liveStatus(status);
}

std::array<uint8_t, 40> TemperatureStageModel::programRecord() const
{
    // Value-initialized, so the unwritten bytes (0–3, 16–19, 21–22 and 24–31) report zero.
    std::array<uint8_t, 40> record{};
    std::span<uint8_t> r(record);
    writeF32(r, kRunLnpSpeed, thermal_.lnpSpeed());
    writeF32(r, kRunVoltage, thermal_.voltage());
    writeF32(r, kRunCurrent, thermal_.current());
    writeU8(r, kRunFlags, thermal_.running() ? kRunFlagHeating : 0);
    // The error byte holds only 0 or 1.
    writeU8(r, kRunErrorFlags, controllerError_ ? 1 : 0);
    const uint64_t status = statusWord();
    // memcpy stores the 8-byte word in the platform's native byte order.
    std::memcpy(record.data() + kRunStatus, &status, sizeof status);
    return record;
}

std::vector<uint8_t> TemperatureStageModel::statusPayload() const
{
    const SimConfig& config = host_.config();
    // The layout is looked up on every call rather than cached at construction.
    const StatusLayout* layout = statusLayout(config.stageGroup);
    if (layout == nullptr) {
        // No layout gives an empty payload, matching the note given at construction.
        return {};
    }
    // Zero-filled to the layout's size, so fields this group does not carry read 0.
    std::vector<uint8_t> payload(layout->size, 0);
    std::span<uint8_t> p(payload);
    const SimReadings in = host_.liveReadings();
    // Only heater 1 comes from this model's thermal program; every other value is the host's live
    // reading.
    putFloat(p, layout->heater1, thermal_.temperature());
    putFloat(p, layout->heater2, in.heater2Temp);
    putFloat(p, layout->heater3, in.heater3Temp);
    putFloat(p, layout->blue, in.blueSignal);
    putFloat(p, layout->green, in.greenSignal);
    putFloat(p, layout->pink, in.pinkSignal);
    putFloat(p, layout->waterTemp, in.waterCoolingTemp);
    putFloat(p, layout->referenceTemp, in.referenceTemp);
    putFloat(p, layout->gradientAux, in.gradientAux);
    putFloat(p, layout->vacuum, in.vacuum);
    putFloat(p, layout->pressure, in.pressure);
    putFloat(p, layout->valvePosition, in.valvePosition);
    // The valve status is a 32-bit integer word, so it needs its own presence check instead of
    // putFloat.
    if (layout->valveStatus >= 0) {
        writeU32(p, static_cast<size_t>(layout->valveStatus), in.valveStatus);
    }
    if (layout->program1 >= 0) {
        const auto record = programRecord();
        copyPrefix(p.subspan(static_cast<size_t>(layout->program1)), record);
    }
    if (layout->program2 >= 0) {
        // Program 2 is idle: only the status word with the motors stopped.
        std::array<uint8_t, 40> idle{};
        const uint64_t status = status_bits::kMotorsStopped;
        std::memcpy(idle.data() + kRunStatus, &status, sizeof status);
        copyPrefix(p.subspan(static_cast<size_t>(layout->program2)), idle);
    }
    if (layout->humidity >= 0) {
        // The humidity generator's model fills the record (liveReadings).
        const std::array<uint8_t, 52>& humidity = in.humidity;
        copyPrefix(p.subspan(static_cast<size_t>(layout->humidity)), humidity);
    }
    if (layout->waterCooling >= 0) {
        copyPrefix(p.subspan(static_cast<size_t>(layout->waterCooling)), in.waterCooling);
    }
    return payload;
}

} // namespace QuorixSDK::sim
