// The tensile test stage family (both versions): modes, calibration, homing
// and the cycle bookkeeping its jaw control thread and the motor card share.
// Commands are only queued; every operation is thread-safe.
#pragma once

#include "controller/IStage.h"

#include <cstdint>

namespace QuorixSDK {

class ITensileStage : public IStage
{
public:
    virtual void calibrateDistance() = 0;
    virtual void calibrateForce(std::uint16_t value) = 0;
    virtual void zeroForce() = 0;
    virtual void zeroPosition() = 0;

    virtual bool isVelocityModeEnabled() = 0;
    virtual bool isStepModeEnabled() = 0;
    virtual bool isCycleModeEnabled() = 0;
    virtual bool isForceModeEnabled() = 0;
    virtual bool isRelaxModeEnabled() = 0;
    virtual bool isStopModeEnabled() = 0;

    virtual void setCycleInitialise() = 0;
    virtual void unsetCycleInitialise() = 0;
    virtual bool cycleInitialise() = 0;
    virtual void initialiseCycleSequence() = 0;
    virtual void setCyclesRemaining(std::uint32_t cycles) = 0;
    virtual std::uint32_t getCyclesRemaining() = 0;
    virtual void setCycleReferencePosition(float position) = 0;
    virtual float getCycleReferencePosition() = 0;
    virtual void setCycleReferenceDirection(bool direction) = 0;
    virtual bool getCycleReferenceDirection() = 0;

    /// Copies the stage's value block: min(`length`, block size) bytes taken
    /// whole under its lock; answers the bytes copied (0 for null).
    virtual std::uint32_t getInfo(void* buffer, std::uint32_t length) = 0;

    virtual void home() = 0;
    virtual bool isHoming() = 0;
    virtual bool prepareHoming() = 0;
    virtual void cancelHoming() = 0;

protected:
    ITensileStage() = default;
};

} // namespace QuorixSDK
