// LiquidNitrogenPumpModel: the liquid nitrogen pump on the simulated box's
// bus.  It identifies itself (0x04C5, 64 bytes).  Its speed is the stage's
// business: the thermal model takes the pump parameter 0x0388 (255
// automatic, else a manual speed 0 to 100), runs the pump and lets the stage
// cool below ambient while a pump is fitted (see ThermalModel).
#pragma once

#include "BusDeviceModel.h"

namespace QuorixSDK::sim {

class LiquidNitrogenPumpModel : public BusDeviceModel
{
public:
    explicit LiquidNitrogenPumpModel(ModelHost& host)
        : BusDeviceModel(host, SimBusDevice::LiquidNitrogenPump)
    {}
    std::optional<std::vector<Command>> handle(const Command& request) override;
};

} // namespace QuorixSDK::sim
