// The water cooling pump on the instrument bus (device type 5).
#pragma once

#include "controller/IInstrumentBusDevice.h"

#include <cstdint>

namespace QuorixSDK {

class IWaterPump : public IInstrumentBusDevice
{
public:
    /// Copies the 32-byte cooling record; answers the bytes copied.
    virtual std::uint32_t getUnitData(void* buffer, std::uint32_t length) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

protected:
    IWaterPump() = default;
};

} // namespace QuorixSDK
