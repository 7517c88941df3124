// KeypadModel: the hand-held keypad on the simulated box's bus.  It only
// identifies itself (0x04DC, 104 bytes).
#pragma once

#include "BusDeviceModel.h"

namespace QuorixSDK::sim {

class KeypadModel : public BusDeviceModel
{
public:
    explicit KeypadModel(ModelHost& host) : BusDeviceModel(host, SimBusDevice::Keypod) {}
    std::optional<std::vector<Command>> handle(const Command& request) override;
};

} // namespace QuorixSDK::sim
