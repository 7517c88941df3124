/*
 * Simulates the humidity generator on the bus. It answers its two details requests and takes its
 * settings from parameters. Each advance moves the humidity, the conditioning time and the water
 * temperature. adjustStatus and adjustReadings then publish that state into the status word and
 * the readings' humidity record, so they always report the values of the last step.
 */
#include "HumidityGeneratorModel.h"

#include "TemperatureStageModel.h"
#include "comms/Payload.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace QuorixSDK::sim {

namespace {

constexpr size_t kUnitRecordSize = 112;
constexpr size_t kCableRecordSize = 132;

constexpr uint16_t kSetDryTime = 0x039B;
constexpr uint16_t kSetSwapTime = 0x039C;
constexpr uint16_t kTubeSetPoint = 0x039D;
constexpr uint16_t kWaterSetPoint = 0x039E;

constexpr double kRunningLag = 20.0; // s
constexpr double kStoppedLag = 60.0; // s
constexpr double kMaxRate = 2.0;     // %RH per second
constexpr double kWaterLag = 120.0;  // s
constexpr float kSensorTemperature = 23.5f;

// Humidity record layout (52 bytes).
constexpr size_t kRh = 0;
constexpr size_t kRhSetPoint = 4;
constexpr size_t kRhTemp = 8;
constexpr size_t kDryTime = 12;
constexpr size_t kSetDryTimeAt = 16;
constexpr size_t kSwapTime = 20;
constexpr size_t kSetSwapTimeAt = 24;
constexpr size_t kTubePercent = 28;
constexpr size_t kTubeSetPointAt = 32;
constexpr size_t kWaterTemp = 36;
constexpr size_t kWaterSetPointAt = 40;
constexpr size_t kState0 = 48;
constexpr size_t kState1 = 49;
constexpr uint8_t kControlRuns = 0x40;
constexpr uint8_t kConditioningRuns = 0x04;

// First-order lag in closed form, exact for any step. Example: value 40, target 60, lag 20 s and 1
// s give 60 − 20 × e^-0.05 ≈ 40.98.
double approach(double value, double target, double lag, double seconds)
{
    return target + (value - target) * std::exp(-seconds / lag);
}

} // namespace

HumidityGeneratorModel::HumidityGeneratorModel(ModelHost& host)
    : BusDeviceModel(host, SimBusDevice::HumidityGenerator)
{}

std::optional<std::vector<Command>> HumidityGeneratorModel::handle(const Command& request)
{
    const SimConfig& config = host_.config();
    switch (request.command) {
    // Both details requests are answered from the host's configuration; commands this model does
    // not own return nothing.
    case eCMDC5X_GETHGDATA:
        return std::vector<Command>{
            replyWith(request, detailsRecord(kUnitRecordSize, config.humidityGenerator))};
    case eCMDC5X_GETHGVALUES:
        return std::vector<Command>{
            replyWith(request, detailsRecord(kCableRecordSize, config.humidityCable))};
    default:
        return std::nullopt;
    }
}

void HumidityGeneratorModel::onParameter(uint16_t id, uint32_t bits)
{
    const float value = std::bit_cast<float>(bits);
    switch (id) {
    case parameter_ids::kHumiditySetPoint:
        // A NaN or infinite set point keeps the old one; other values are clamped to 0..100.
        if (std::isfinite(value)) {
            setPoint_ = std::clamp(value, 0.0f, 100.0f);
        }
        break;
    case parameter_ids::kHumidityStart:
        // Any non-zero value, NaN included, starts control; only 0 stops it.
        running_ = value != 0.0f;
        break;
    case parameter_ids::kDesiccantConditioning:
        // The seconds asked for become simulated seconds, so 600 gives 10; a zero, negative or NaN
        // value cancels conditioning.
        conditioningLeft_ = std::isfinite(value) && value > 0.0f ? value * kConditioningScale : 0.0;
        break;
    case kSetDryTime:
        // The two times are integers, so their raw bits are reinterpreted rather than read as a
        // float.
        setDryTime_ = std::bit_cast<int32_t>(bits);
        break;
    case kSetSwapTime:
        setSwapTime_ = std::bit_cast<int32_t>(bits);
        break;
    case kTubeSetPoint:
        tubeSetPoint_ = value;
        break;
    case kWaterSetPoint:
        waterSetPoint_ = value;
        break;
    default:
        break;
    }
}

void HumidityGeneratorModel::advance(double seconds)
{
    const double target = running_ ? setPoint_ : kRoomHumidity;
    const double lagged =
        approach(humidity_, target, running_ ? kRunningLag : kStoppedLag, seconds);
    // The lag gives the ideal step and the clamp caps it at 2 %RH a second. Example: from 40
    // toward 100, one second, the lag asks for 42.93, and the cap gives 42.
    const double step = std::clamp(lagged - humidity_, -kMaxRate * seconds, kMaxRate * seconds);
    humidity_ = std::clamp(humidity_ + step, 0.0, 100.0);
    if (conditioningLeft_ > 0.0) {
        // Conditioning never overruns: with 0.5 s left and a 1 s step, only 0.5 s goes to dry time
        // and conditioning ends.
        const double ran = std::min(seconds, conditioningLeft_);
        conditioningLeft_ -= ran;
        dryTime_ += ran;
    }
    // The water temperature moves only while running with a positive set point; otherwise it
    // holds.
    if (running_ && waterSetPoint_ > 0.0f) {
        waterTemp_ = approach(waterTemp_, waterSetPoint_, kWaterLag, seconds);
    }
}

void HumidityGeneratorModel::adjustStatus(uint64_t& status) const
{
    if (running_) {
        status |= status_bits::kHumidityCtrlStarted;
    }
    if (conditioning()) {
        status |= status_bits::kDesiccantConditioning;
    }
}

void HumidityGeneratorModel::adjustReadings(SimReadings& readings) const
{
    std::span<uint8_t> r(readings.humidity);
    writeF32(r, kRh, static_cast<float>(humidity_));
    writeF32(r, kRhSetPoint, setPoint_);
    writeF32(r, kRhTemp, kSensorTemperature);
    // The dry time is truncated to whole seconds.
    writeU32(r, kDryTime, static_cast<uint32_t>(static_cast<int32_t>(dryTime_)));
    writeU32(r, kSetDryTimeAt, static_cast<uint32_t>(setDryTime_));
    // The swap time is always reported as 0.
    writeU32(r, kSwapTime, 0);
    writeU32(r, kSetSwapTimeAt, static_cast<uint32_t>(setSwapTime_));
    // The tube reading mirrors the humidity only while control runs.
    writeF32(r, kTubePercent, running_ ? static_cast<float>(humidity_) : 0.0f);
    writeF32(r, kTubeSetPointAt, tubeSetPoint_);
    writeF32(r, kWaterTemp, static_cast<float>(waterTemp_));
    writeF32(r, kWaterSetPointAt, waterSetPoint_);
    // Only the two flag bits change; the other bits of the state bytes are kept as found in the
    // readings.
    uint8_t state0 = r[kState0];
    uint8_t state1 = r[kState1];
    state0 = running_ ? (state0 | kControlRuns) : (state0 & ~kControlRuns);
    state1 = conditioning() ? (state1 | kConditioningRuns) : (state1 & ~kConditioningRuns);
    r[kState0] = state0;
    r[kState1] = state1;
}

} // namespace QuorixSDK::sim
