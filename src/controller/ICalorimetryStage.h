// The calorimetry stage family (both versions): the calorimetry messages
// send their settings through it.  Commands are only queued.
//
// An interface beside IStage rather than below it: the calorimetry stages
// are stages of the temperature family (a Stage underneath), and a second
// IStage base would give them two of everything.  The messages find it from
// the controller's stage with a cross-cast (ComponentLookup's findStage).
#pragma once

#include <cstdint>

// Records of the public interface, declared there at global scope.
struct DSCModulationData;

namespace QuorixSDK {

class ICalorimetryStage
{
public:
    virtual ~ICalorimetryStage() = default;

    /// 0x0301 with controller words 1 to 3 of the connection information,
    /// each under the gain parameter.
    virtual void sendGainValues() = 0;
    /// The controller takes these settings otherwise: nothing is sent.
    virtual void sendPowerValues() = 0;
    virtual void sendBaselinePowerValues() = 0;
    virtual void sendTuaValues() = 0;
    /// Sends the modulation record; null sends nothing and answers false.
    virtual bool sendModulationData(const DSCModulationData* data) = 0;

    ICalorimetryStage(const ICalorimetryStage&) = delete;
    ICalorimetryStage& operator=(const ICalorimetryStage&) = delete;

protected:
    ICalorimetryStage() = default;
};

} // namespace QuorixSDK
