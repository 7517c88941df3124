// VacuumCommands: `quorix vacuum start` and `quorix vacuum stop`, vacuum
// control of the box's vacuum card.
//
// The set point is the vacuum card's (value VacuumSetPoint); message 17
// (StartVacuum) starts or stops control on the first vacuum card, sending
// the set point with it.  That control runs shows in the controller status
// (vacuumCtrlStarted); the pressure reached is the stage's gauge reading
// (value Vacuum), which vacuum stages report.
//
// Thread safety: main thread only.
#pragma once

#include "Commands.h"

#include <optional>

namespace quorix_tool {

struct VacuumOptions
{
    bool start = true;              // vacuum start, or vacuum stop
    std::optional<float> setpoint;  // --setpoint MBAR; default the card's
    bool wait = false;              // --wait
    double timeout = 0;             // seconds, 0 = the default wait
    float tolerancePercent = 10.0f; // --tolerance: reached within this share of the set point
};

/// `quorix vacuum start|stop`.
int runVacuum(Session& session, const OutputOptions& out, const VacuumOptions& options);

} // namespace quorix_tool
