/*
 * Simulates the bus water-cooling pump. handle answers the details and parameter commands, and the
 * parameter block sets running_. advance moves waterTemp_ toward 18 C while running, or toward the
 * configured ambient otherwise. adjustReadings fills the cooling record from both.
 */
#include "WaterCoolingModel.h"

#include "TemperatureStageModel.h"
#include "comms/Payload.h"

#include <cmath>

namespace QuorixSDK::sim {

namespace {

constexpr size_t kDetailsSize = 96;
constexpr double kLag = 90.0; // s
constexpr float kFanRpm = 2400.0f;
constexpr float kCurrent = 1.2f;
constexpr float kVoltage = 24.0f;

} // namespace

WaterCoolingModel::WaterCoolingModel(ModelHost& host)
    : BusDeviceModel(host, SimBusDevice::WaterCoolingPump), waterTemp_(host.config().ambient)
{}

std::optional<std::vector<Command>> WaterCoolingModel::handle(const Command& request)
{
    switch (request.command) {
    case eCMDC55_CWDETAILS:
        return std::vector<Command>{
            replyWith(request, detailsRecord(kDetailsSize, host_.config().waterCoolingPump))};
    case eCMDC55_CWSETPARAMETERS: {
        MultiCommand block;
        // An unparsable block is noted but still acknowledged; if the run id appears twice, the
        // last value wins.
        if (MultiCommand::fromBytes(request.payload(), block)) {
            for (size_t i = 0; i < block.parameterCount(); ++i) {
                if (block.ids[i] == parameter_ids::kWaterPumpRun) {
                    running_ = block.values[i] != 0;
                }
            }
        } else {
            host_.note("0x0340 without a whole parameter block ignored");
        }
        return std::vector<Command>{acknowledgement(request)};
    }
    default:
        return std::nullopt;
    }
}

void WaterCoolingModel::advance(double seconds)
{
    const double target = running_ ? kCooledWater : host_.config().ambient;
    // Exponential lag: running from 25 C for 90 s gives 18 + 7·e^-1 ≈ 20.6 C.
    waterTemp_ = target + (waterTemp_ - target) * std::exp(-seconds / kLag);
}

void WaterCoolingModel::adjustReadings(SimReadings& readings) const
{
    std::span<uint8_t> r(readings.waterCooling);
    // The first 16 bytes of the record hold temperature, fan, current and voltage; the last three
    // read 0 while stopped.
    writeF32(r, 0, static_cast<float>(waterTemp_));
    writeF32(r, 4, running_ ? kFanRpm : 0.0f);
    writeF32(r, 8, running_ ? kCurrent : 0.0f);
    writeF32(r, 12, running_ ? kVoltage : 0.0f);
}

} // namespace QuorixSDK::sim
