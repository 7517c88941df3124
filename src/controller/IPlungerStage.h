// The plunger stage family: its script system and the switches of its
// incubator, glow cycle, ethane bath and fill, suction and nitrogen supply.
// Commands are only queued; every operation is thread-safe.
//
// A side interface, not an IStage: the plunger stage is a Stage (the common
// base of every stage class) and offers this besides, so the message
// handlers reach it from the controller's stage with a dynamic_cast.
#pragma once

#include <cstdint>

// A record of the public interface, declared there at global scope.
struct PlungerScriptCommand;

namespace QuorixSDK {

class IPlungerStage
{
public:
    /// Checks every step of the script (a step the unit cannot be waited on
    /// safely refuses the whole script, with a log line naming it); a script
    /// already running gives up its remaining steps, the call waits (bounded)
    /// for its running step to end; then the steps are queued and started.
    /// False for a null array, no steps, a refused step or without a script
    /// thread.
    virtual bool executeScript(std::uint32_t count, const PlungerScriptCommand* commands) = 0;
    virtual bool isExecutingScript() = 0;
    virtual void startIncubator() = 0;
    virtual void stopIncubator() = 0;
    /// Runs one glow step on the script thread; false while a script runs
    /// (the script is left alone) or without a script thread.
    virtual bool startGlowCycle() = 0;
    /// Stops a running script (its queue and the step in progress) and runs
    /// the glow stop step; false without a script thread.
    virtual bool stopGlowCycle() = 0;
    virtual void startEthaneBath() = 0;
    virtual void stopEthaneBath() = 0;
    virtual void startEthaneAutoFill() = 0;
    virtual void stopEthaneAutoFill() = 0;
    virtual void startSuction() = 0;
    virtual void stopSuction() = 0;
    virtual void startLiquidNitrogen() = 0;
    virtual void stopLiquidNitrogen() = 0;

    IPlungerStage(const IPlungerStage&) = delete;
    IPlungerStage& operator=(const IPlungerStage&) = delete;

protected:
    IPlungerStage() = default;
    virtual ~IPlungerStage() = default;
};

} // namespace QuorixSDK
