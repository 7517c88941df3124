// WaterCoolingModel: the water cooling pump on the simulated box's bus.
//
// It identifies itself (0x033F, 96 bytes) and runs while its parameter block
// 0x0340 says so (run flag 0x0880 not 0).  Its readings travel in the
// cooling record of the stage's status reply, which this model fills: while
// it runs the water cools towards 18 C with a lag of 90 s, the fan turns at
// 2400 rpm and the pump draws 1.2 A at 24 V; stopped, the water warms back to
// the box's ambient and fan, current and voltage read 0.
#pragma once

#include "BusDeviceModel.h"

namespace QuorixSDK::sim {

class WaterCoolingModel : public BusDeviceModel
{
public:
    explicit WaterCoolingModel(ModelHost& host);

    std::optional<std::vector<Command>> handle(const Command& request) override;
    void advance(double seconds) override;
    void adjustReadings(SimReadings& readings) const override;

    bool running() const { return running_; }
    double waterTemp() const { return waterTemp_; }

    static constexpr double kCooledWater = 18.0;

private:
    bool running_ = false;
    double waterTemp_;
};

} // namespace QuorixSDK::sim
