// CalorimetryStageModel: the stage side of a box with a calorimetry stage
// (groups 3 and 15): the heater program of a temperature stage with a sample
// in the cell that melts.
//
// The cell's heat flow follows the heating rate: the sample's heat capacity
// takes kHeatCapacity mJ per degree, and while the stage heats through the
// sample's transition (kTransition, a melting peak kTransitionWidth wide)
// the latent heat kLatentHeat adds a peak.  So a ramp through the
// transition draws a baseline proportional to the rate with a peak at the
// transition; an idle or holding stage reports no heat flow.  Cooling gives
// the heat capacity's part only (the melt does not freeze back in the cell).
//
// The three gain words the library sends (0x0301 with 0x03E6 three times,
// in order) amplify the channels: word 1 the calorimetry count (counts per
// microwatt), word 2 the power (per milliwatt); word 3 is taken and kept but
// scales nothing.  A word of 0 is the box's default, 1.  The modulation
// record (0x0329, 12 bytes, its selector as param1) is acknowledged and
// kept.
//
// Status reply, by version (offsets in bytes):
//
//     version   size  heater1  power  count  blue green pink  heater2  prog1  water
//     1.0 (3)   136   0        -      4      8    12    16    20       64     104
//     2.0 (15)  144   0        4      8      12   16    20    24       72     112
//
// Thread safety: none; the owner serialises.
#pragma once

#include "TemperatureStageModel.h"

#include <array>
#include <cstdint>

namespace QuorixSDK::sim {

class CalorimetryStageModel : public TemperatureStageModel
{
public:
    static constexpr float kTransition = 80.0f;     ///< melting point, degrees C
    static constexpr float kTransitionWidth = 1.5f; ///< standard deviation, degrees C
    static constexpr double kHeatCapacity = 2.0;    ///< mJ per degree C
    static constexpr double kLatentHeat = 40.0;     ///< mJ
    static constexpr uint16_t kGainParameter = 0x03E6;

    CalorimetryStageModel(ModelHost& host, uint16_t group);

    /// 0x0300 in the version's layout, 0x0329 (modulation); the rest as a
    /// temperature stage.
    std::optional<std::vector<Command>> handle(const Command& request) override;
    void onParameters(std::span<const SimParameter> block) override;
    std::vector<uint8_t> statusPayload() const override;

    /// Heat flow into the sample now, mW.
    double heatFlow() const;
    /// The gains in force (1 where the word is 0).
    std::array<uint32_t, 3> gains() const { return gains_; }
    const std::array<uint8_t, 12>& modulation() const { return modulation_; }
    unsigned modulationCount() const { return modulationCount_; }

private:
    bool version2_;
    std::array<uint32_t, 3> gains_{1, 1, 1};
    std::array<uint8_t, 12> modulation_{};
    unsigned modulationCount_ = 0;
};

} // namespace QuorixSDK::sim
