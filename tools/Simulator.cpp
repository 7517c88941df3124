/*
 * Turns a `--simulate` spec into a simulator configuration and runs that box on a pseudo-terminal.
 * `makeConfig` tries the spec as a box kind first, then as a ready-made profile, then as a stage
 * group, and fills a `SimConfig` for the first reading that parses. `checkSpec` reruns that parse
 * only to explain a failure. The constructor builds the configuration, places the extra cards,
 * starts the `SerialSim`, sets its time scale and composes the notice text. Any failure is left in
 * `error_` with `sim_` null, so `portPath` then returns an empty string.
 */
#include "Simulator.h"

#include "Names.h"
#include "SerialSim.h"

namespace quorix_tool {
namespace {

using QuorixSDK::sim::SimConfig;
using QuorixSDK::sim::SimKind;

// StageConfig bits a stage of each modelled group reports, so that the
// tool's monitor shows the readings the group has.
constexpr uint64_t kBit = 1;
// The three bits the vacuum, pressure, HSS and gradient stages below share, combined with their
// own bits.
constexpr uint64_t kHeater1 = (kBit << 0) | (kBit << 26) | (kBit << 27);

bool makeConfig(const std::string& spec, SimConfig& config)
{
    SimKind kind = SimKind::Standard;
    // An empty spec skips `parseKind` and keeps the standard kind.
    if (spec.empty() || QuorixSDK::sim::parseKind(spec, kind)) {
        config = SimConfig::forKind(kind);
        // The imaging station parses as a kind but is refused here, with `config` already filled,
        // so `checkSpec` can tell it apart from an unknown spec by `config.kind`.
        return kind != SimKind::ImagingStation;
    }
    // A ready-made stage with its cards, as quorix-sim's --profile makes it.
    if (QuorixSDK::sim::SimProfile profile{}; QuorixSDK::sim::parseProfile(spec, profile)) {
        config = SimConfig::forKind(SimKind::Standard);
        QuorixSDK::sim::applyProfile(profile, config);
        return true;
    }
    uint32_t group = 0;
    if (!parseStageGroup(spec, group)) {
        return false;
    }
    config = SimConfig::forKind(SimKind::Standard);
    // Stage group numbers are narrowed to the 16-bit field.
    config.stageGroup = static_cast<uint16_t>(group);
    switch (group) {
    case eStageGroupVacuum:
    case eStageGroupTemperatureControlledVacuum:
        config.stageConfig = kHeater1 | (kBit << 48);
        break;
    case eStageGroupPressure:
        config.stageConfig = kHeater1 | (kBit << 25);
        break;
    case eStageGroupPeltier:
        config.stageConfig = (kBit << 2) | (kBit << 26) | (kBit << 27) | (kBit << 46);
        break;
    case eStageGroupHSS:
        config.stageConfig = kHeater1 | (kBit << 8) | (kBit << 36); // hss300Stage, heater2
        break;
    case eStageGroupGradient:
        config.stageConfig = (kBit << 3) | kHeater1 | (kBit << 36);
        break;
    // Other groups keep the standard kind's own `stageConfig`.
    default:
        break;
    }
    return true;
}

} // namespace

std::string Simulator::boxNames()
{
    return "a stage group name or number (vacuum, 4, peltier, ...), a box kind (standard, "
           "crx170, plunger) or a ready-made box: " +
           QuorixSDK::sim::profileNames();
}

std::string Simulator::checkSpec(const std::string& spec)
{
    SimConfig config;
    // Parses the spec a second time only to find out why it failed; a spec that parses gives an
    // empty string.
    if (makeConfig(spec, config)) {
        return {};
    }
    if (config.kind == SimKind::ImagingStation) {
        return "the imaging station is reached over USB only; the simulated box is on a serial "
               "line";
    }
    return "unknown simulated box '" + spec + "' (" + boxNames() + ")";
}

std::string Simulator::checkCard(const std::string& placement)
{
    // The placement is tried on a throwaway configuration; only its success and the reason matter.
    SimConfig scratch;
    std::string error;
    return QuorixSDK::sim::placeCard(placement, scratch, error) ? std::string() : error;
}

Simulator::Simulator(const std::string& spec, double speed, const std::vector<std::string>& cards)
{
    SimConfig config;
    if (!makeConfig(spec, config)) {
        error_ = checkSpec(spec);
        return;
    }
    for (const std::string& card : cards) {
        // `placeCard` writes its reason straight into `error_`; `sim_` stays null, so the box
        // never starts with a partial card set.
        if (!QuorixSDK::sim::placeCard(card, config, error_)) {
            return;
        }
    }
    sim_ = std::make_unique<QuorixSDK::sim::SerialSim>(config);
    if (!sim_->ok()) {
        error_ = "cannot start the simulated controller: " + sim_->error();
        // Dropping the failed simulator keeps `portPath` returning empty whenever `error_` is set.
        sim_.reset();
        return;
    }
    sim_->device().setTimeScale(speed);
    description_ = std::string(QuorixSDK::sim::kindName(config.kind)) + " controller " +
                   config.identity.serial + ", stage group " + std::to_string(config.stageGroup) +
                   " (" + stageGroupName(config.stageGroup) + ")";
}

Simulator::~Simulator() = default;

std::string Simulator::portPath() const
{
    return sim_ ? sim_->portPath() : std::string();
}

} // namespace quorix_tool
