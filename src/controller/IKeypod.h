// The hand-held keypad on the instrument bus (device type 3).
#pragma once

#include "controller/IInstrumentBusDevice.h"

#include <cstdint>

namespace QuorixSDK {

class IKeypod : public IInstrumentBusDevice
{
public:
    /// Copies the 104-byte details record; answers the bytes copied.
    virtual std::uint32_t getData(void* buffer, std::uint32_t length) = 0;

protected:
    IKeypod() = default;
};

} // namespace QuorixSDK
