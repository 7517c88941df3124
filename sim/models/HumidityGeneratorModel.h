// HumidityGeneratorModel: the humidity generator on the simulated box's bus.
//
// It identifies itself with its unit record (0x04D6, 112 bytes) and its
// cable's record (0x04D7, 132 bytes), both details records at their start.
// Its readings travel in the humidity record of the stage's status reply,
// which this model fills: while humidity control runs (parameter 0x03C8 not
// 0) the relative humidity approaches the set point (0x039A) as a first-order
// lag of 20 s, at most 2 %RH a second; stopped, it drifts back to the room's
// humidity with a lag of 60 s.  Desiccant conditioning (0x03D7 = the seconds
// asked for) runs for one simulated second per minute asked for, counting
// the dry time, and ends by itself.  The settings 0x039B to 0x039E are
// reported back as they were written.  The status flags humidityCtrlStarted
// and desiccantConditioning follow the two states.
#pragma once

#include "BusDeviceModel.h"

namespace QuorixSDK::sim {

class HumidityGeneratorModel : public BusDeviceModel
{
public:
    explicit HumidityGeneratorModel(ModelHost& host);

    std::optional<std::vector<Command>> handle(const Command& request) override;
    void onParameter(uint16_t id, uint32_t bits) override;
    void advance(double seconds) override;
    void adjustStatus(uint64_t& status) const override;
    void adjustReadings(SimReadings& readings) const override;

    /// Relative humidity now, %.
    double humidity() const { return humidity_; }
    bool running() const { return running_; }
    bool conditioning() const { return conditioningLeft_ > 0.0; }

    /// The room's relative humidity the generator starts at and drifts to.
    static constexpr double kRoomHumidity = 40.0;
    /// Simulated seconds of conditioning per second asked for.
    static constexpr double kConditioningScale = 1.0 / 60.0;

private:
    double humidity_ = kRoomHumidity;
    float setPoint_ = 0.0f;
    bool running_ = false;
    double conditioningLeft_ = 0.0;
    double dryTime_ = 0.0;
    int32_t setDryTime_ = 0;
    int32_t setSwapTime_ = 0;
    float tubeSetPoint_ = 0.0f;
    float waterSetPoint_ = 0.0f;
    double waterTemp_ = 22.0;
};

} // namespace QuorixSDK::sim
