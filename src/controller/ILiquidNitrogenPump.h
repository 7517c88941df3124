// The liquid nitrogen pump on the instrument bus (device type 2).
#pragma once

#include "controller/IInstrumentBusDevice.h"

#include <cstdint>

namespace QuorixSDK {

class ILiquidNitrogenPump : public IInstrumentBusDevice
{
public:
    /// Copies the 64-byte details record; answers the bytes copied.
    virtual std::uint32_t getData(void* buffer, std::uint32_t length) = 0;
    /// Automatic (true) or manual speed.
    virtual bool setMode(bool automatic) = 0;
    virtual bool setSpeed(std::uint32_t speed) = 0;

protected:
    ILiquidNitrogenPump() = default;
};

} // namespace QuorixSDK
