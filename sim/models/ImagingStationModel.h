// ImagingStationModel: the imaging station on the simulated box's bus.  It
// identifies itself (0x04E6, 224 bytes) and acknowledges its command 0x0652,
// keeping the last 32-bit value it was sent.  (On the imaging-station kind of
// box its three status words answer the status request instead; see
// SimController.)
#pragma once

#include "BusDeviceModel.h"

#include <optional>

namespace QuorixSDK::sim {

class ImagingStationModel : public BusDeviceModel
{
public:
    explicit ImagingStationModel(ModelHost& host)
        : BusDeviceModel(host, SimBusDevice::ImagingStation)
    {}
    std::optional<std::vector<Command>> handle(const Command& request) override;

    /// The value of the last 0x0652 command, if any came.
    std::optional<uint32_t> lastCommand() const { return lastCommand_; }

private:
    std::optional<uint32_t> lastCommand_;
};

} // namespace QuorixSDK::sim
