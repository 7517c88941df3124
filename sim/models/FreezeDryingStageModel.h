// FreezeDryingStageModel: the stage side of a box with a freeze-drying vial
// system (group 16): the shelf is heater program 1 of a temperature stage,
// and the chamber has a vacuum pump with two gauges.
//
// Parameter 997 (0x03E5) is the chamber's pressure set point in mbar: a
// value above 0 opens the pump valve and the chamber pumps down toward the
// set point, falling by kPumpRate of the difference per second; 0 closes
// the valve and the chamber vents back to atmosphere (kAtmosphere) at the
// same pace.  Gauge 1 reads the chamber, gauge 2 the condenser side, which
// the pump reaches first (kCondenserFraction of the chamber's pressure
// while pumping).  The box reports the set point back (the reading at 40)
// and the valve status word: bit 0 closed, bit 1 open.
//
// Status reply (200 bytes): shelf temperature 0, gauge 1 at 4, gauge 2 at
// 8, blue/green/pink 12/16/20, heaters 2 to 4 at 24/28/32 (the other
// shelves, from the configured readings: heater 2, heater 3, heater 3),
// set point 40, valve status 44, program 1 at 88, program 2 (idle) at 128,
// the water-cooling record at 168.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "TemperatureStageModel.h"

#include <cstdint>

namespace QuorixSDK::sim {

class FreezeDryingStageModel : public TemperatureStageModel
{
public:
    static constexpr uint16_t kSetPointParameter = 0x03E5;
    static constexpr double kAtmosphere = 1000.0;     ///< mbar
    static constexpr double kPumpRate = 0.2;          ///< fraction of the difference per second
    static constexpr double kCondenserFraction = 0.8; ///< gauge 2 against gauge 1 while pumping
    static constexpr uint32_t kValveClosed = 1u << 0;
    static constexpr uint32_t kValveOpen = 1u << 1;

    explicit FreezeDryingStageModel(ModelHost& host);

    std::optional<std::vector<Command>> handle(const Command& request) override;
    void onParameter(uint16_t id, uint32_t bits) override;
    void advance(double seconds) override;
    std::vector<uint8_t> statusPayload() const override;

    double chamberPressure() const { return chamber_; }
    bool pumping() const { return setPoint_ > 0.0f; }

private:
    float setPoint_ = 0.0f;
    double chamber_ = kAtmosphere;
};

} // namespace QuorixSDK::sim
