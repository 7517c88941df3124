// The tensile stage messages: calibrate distance (23), set the mode (24),
// zero force (25) and position (26), calibrate force (88) and home (129).
//
// Each reaches the stage only when it reports group 7 or 14 and is a tensile
// test stage (ComponentLookup's findStage); for any other stage nothing is
// called and the message answers false.  Message 20's tensile rule (the
// cycle initialisation before the jaw motor starts) lives with the other
// motor rules in MotorMessages.
//
// Thread safety: any application thread; the stage queues its commands.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>

namespace QuorixSDK {

class IController;
class ITensileStage;

/// The controller's stage as a tensile test stage, or null.
ITensileStage* findTensileStage(IController& controller);

/// 88: `calibrateForce(value)`; true when the stage is tensile.
bool calibrateTensileForce(IController& controller, std::uint16_t value);
/// 129: `home()`; true when the stage is tensile.
bool homeTensileStage(IController& controller);

/// The handlers of messages 23 to 26: the common guard (library
/// initialised, a controller under `handle`, its stage), then the stage's
/// operation.  True when the stage is tensile (24 whatever value 132's
/// write answers); false otherwise, with nothing called.
bool quorixTstCalibrateDistance(std::uint64_t handle);
bool quorixTstSetMode(std::uint64_t handle, TSTMode mode);
bool quorixTstZeroForce(std::uint64_t handle);
bool quorixTstZeroPosition(std::uint64_t handle);

} // namespace QuorixSDK
