// The humidity generator on the instrument bus (device type 1).
#pragma once

#include "controller/IInstrumentBusDevice.h"

#include <cstdint>

namespace QuorixSDK {

class IHumidityController : public IInstrumentBusDevice
{
public:
    /// Copies the 52-byte humidity record: min(`length`, 52) bytes taken
    /// whole under the device's lock; answers the bytes copied.
    virtual std::uint32_t getUnitData(void* buffer, std::uint32_t length) = 0;
    /// False (nothing sent) when humidity control already is in that state.
    virtual bool startHumidity(bool start) = 0;
    virtual bool startHumidityDesiccantConditioning(bool start) = 0;

protected:
    IHumidityController() = default;
};

} // namespace QuorixSDK
