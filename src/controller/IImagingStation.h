// The imaging station on the instrument bus (device type 4).
#pragma once

#include "controller/IInstrumentBusDevice.h"

#include <cstdint>

namespace QuorixSDK {

class IImagingStation : public IInstrumentBusDevice
{
public:
    /// Copies the 224-byte details record; answers the bytes copied.
    virtual std::uint32_t getData(void* buffer, std::uint32_t length) = 0;
    /// Copies the 12-byte USB status record; answers the bytes copied.
    virtual std::uint32_t getUsbStatus(void* buffer, std::uint32_t length) = 0;

protected:
    IImagingStation() = default;
};

} // namespace QuorixSDK
