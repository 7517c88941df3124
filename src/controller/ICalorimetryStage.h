// The calorimetry stage family (both versions): the calorimetry messages
// send their settings through it.  Commands are only queued.
#pragma once

#include "controller/IStage.h"

#include <cstdint>

// Records of the public interface, declared there at global scope.
struct DSCModulationData;

namespace QuorixSDK {

class ICalorimetryStage : public IStage
{
public:
    virtual void sendGainValues() = 0;
    virtual void sendPowerValues() = 0;
    virtual void sendBaselinePowerValues() = 0;
    virtual void sendTuaValues() = 0;
    /// Sends the modulation record; null sends nothing.
    virtual void sendModulationData(const DSCModulationData* data) = 0;

protected:
    ICalorimetryStage() = default;
};

} // namespace QuorixSDK
