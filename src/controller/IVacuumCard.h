// The vacuum card family: the start-vacuum message switches the vacuum
// control on and off through it.
#pragma once

#include "controller/ICard.h"

#include <cstdint>

namespace QuorixSDK {

class IVacuumCard : public virtual ICard
{
public:
    /// Starts vacuum control at the card's set point.  Thread-safe: yes.
    virtual void start() = 0;
    /// Stops vacuum control.  Thread-safe: yes.
    virtual void stop() = 0;

protected:
    IVacuumCard() = default;
};

} // namespace QuorixSDK
