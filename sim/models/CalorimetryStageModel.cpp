/*
 * Answers a calorimetry stage's status and modulation requests and leaves every other request to
 * TemperatureStageModel. The status reply uses one of two offset tables, chosen once from the
 * group. Its temperature and program record come from the inherited thermal model, its calorimetry
 * channels from heatFlow scaled by the gain words that onParameters stores, and its other readings
 * from the host's live readings.
 */
#include "CalorimetryStageModel.h"

#include "comms/Payload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace QuorixSDK::sim {

namespace {

struct Layout
{
    uint16_t size;
    int16_t power;
    uint16_t count;
    uint16_t blue;
    uint16_t green;
    uint16_t pink;
    uint16_t heater2;
    uint16_t program1;
    uint16_t waterCooling;
};

// Byte offsets of each field; a power of -1 marks the layout that has no power channel.
constexpr Layout kVersion1{136, -1, 4, 8, 12, 16, 20, 64, 104};
constexpr Layout kVersion2{144, 4, 8, 12, 16, 20, 24, 72, 112};

constexpr uint16_t kGroupVersion2 = 15;
constexpr double kMicrowattsPerMilliwatt = 1000.0;

} // namespace

CalorimetryStageModel::CalorimetryStageModel(ModelHost& host, uint16_t group)
    : TemperatureStageModel(host, OwnStatusLayout{}), version2_(group == kGroupVersion2)
{}

std::optional<std::vector<Command>> CalorimetryStageModel::handle(const Command& request)
{
    switch (request.command) {
    case eCMDC55_GETSTATUS: {
        Command r = Command::make(request.command);
        r.setPayload(statusPayload());
        return std::vector<Command>{r};
    }
    case eCMDC55_DSCMODULATION: {
        const auto payload = request.payload();
        // Cleared first, so a short record leaves zeros rather than the previous record's bytes;
        // bytes past 12 are ignored.
        modulation_.fill(0);
        std::copy_n(payload.begin(), std::min(payload.size(), modulation_.size()),
                    modulation_.begin());
        ++modulationCount_;
        return std::vector<Command>{acknowledgement(request)};
    }
    default:
        return TemperatureStageModel::handle(request);
    }
}

void CalorimetryStageModel::onParameters(std::span<const SimParameter> block)
{
    // The gain words come as one block with the ID repeated: the n-th
    // occurrence is word n.
    size_t word = 0;
    for (const SimParameter& parameter : block) {
        if (parameter.id == kGainParameter) {
            // Gain IDs after the third are counted but dropped, and a word of 0 is stored as 1.
            if (word < gains_.size()) {
                gains_[word] = parameter.bits == 0 ? 1 : parameter.bits;
            }
            ++word;
        } else {
            onParameter(parameter.id, parameter.bits);
        }
    }
}

double CalorimetryStageModel::heatFlow() const
{
    const ThermalModel& t = thermal();
    // Flow comes only from the ramp rate, so an idle or holding stage reports zero.
    if (!t.running() || t.atLimit()) {
        return 0.0;
    }
    // Degrees C per second, signed by the ramp's direction.
    const double rate = (t.temperature() < t.limit() ? 1.0 : -1.0) * t.rampRate() / 60.0;
    // Degrees per second times mJ per degree gives mW; at a 10 degree per minute heating ramp the
    // rate is 1/6 and the baseline about 0.33 mW.
    double flow = rate * kHeatCapacity;
    // Only heating adds the latent peak; at exactly 80 degrees it is 1/6 * 40 * 0.266, about 1.77
    // mW, for about 2.1 mW in all.
    if (rate > 0.0) {
        const double d = (t.temperature() - kTransition) / kTransitionWidth;
        const double peak =
            std::exp(-0.5 * d * d) / (kTransitionWidth * std::sqrt(2.0 * std::numbers::pi));
        flow += rate * kLatentHeat * peak;
    }
    return flow;
}

std::vector<uint8_t> CalorimetryStageModel::statusPayload() const
{
    const Layout& l = version2_ ? kVersion2 : kVersion1;
    std::vector<uint8_t> payload(l.size, 0);
    std::span<uint8_t> p(payload);
    const SimReadings in = host().liveReadings();
    const double flow = heatFlow();
    writeF32(p, 0, thermal().temperature());
    // mW times 1000 gives microwatts, then gain word 1; for example 2.1 mW with gain 1 writes
    // about 2100.
    writeF32(p, l.count, static_cast<float>(flow * kMicrowattsPerMilliwatt * gains_[0]));
    // Version 1 has no power field, so this write is skipped there.
    if (l.power >= 0) {
        writeF32(p, static_cast<size_t>(l.power), static_cast<float>(flow * gains_[1]));
    }
    writeF32(p, l.blue, in.blueSignal);
    writeF32(p, l.green, in.greenSignal);
    writeF32(p, l.pink, in.pinkSignal);
    writeF32(p, l.heater2, in.heater2Temp);
    copyPrefix(p.subspan(l.program1), programRecord());
    copyPrefix(p.subspan(l.waterCooling), in.waterCooling);
    return payload;
}

} // namespace QuorixSDK::sim
