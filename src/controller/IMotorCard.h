// The motor card family: one motor axis (X, Y, Z, the tensile jaw motor, the
// vacuum valve motor).  The motor message, the tensile stage and its jaw
// control thread drive it through these operations.
#pragma once

#include "controller/ICard.h"

#include <cstdint>

namespace QuorixSDK {

class IMotorCard : public virtual ICard
{
public:
    /// Writes the axis's settings so that the axis moves; commands are only
    /// queued.  Thread-safe: yes.
    virtual void start() = 0;
    /// Stops the axis.  Thread-safe: yes.
    virtual void stop() = 0;

protected:
    IMotorCard() = default;
};

} // namespace QuorixSDK
