// The plunger stage family: its script system and the switches of its
// incubator, glow cycle, ethane bath and fill, suction and nitrogen supply.
// Commands are only queued; every operation is thread-safe.
#pragma once

#include "controller/IStage.h"

#include <cstdint>

// A record of the public interface, declared there at global scope.
struct PlungerScriptCommand;

namespace QuorixSDK {

class IPlungerStage : public IStage
{
public:
    /// Queues `count` script commands from `commands` and starts the
    /// script; false while one runs or for a null array.
    virtual bool executeScript(std::uint32_t count, const PlungerScriptCommand* commands) = 0;
    virtual bool isExecutingScript() = 0;
    virtual void startIncubator() = 0;
    virtual void stopIncubator() = 0;
    virtual void startGlowCycle() = 0;
    virtual void stopGlowCycle() = 0;
    virtual void startEthaneBath() = 0;
    virtual void stopEthaneBath() = 0;
    virtual void startEthaneAutoFill() = 0;
    virtual void stopEthaneAutoFill() = 0;
    virtual void startSuction() = 0;
    virtual void stopSuction() = 0;
    virtual void startLiquidNitrogen() = 0;
    virtual void stopLiquidNitrogen() = 0;

protected:
    IPlungerStage() = default;
};

} // namespace QuorixSDK
