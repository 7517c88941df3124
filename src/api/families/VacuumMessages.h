// The vacuum message (17): switches the vacuum control of the controller's
// vacuum card on or off.
//
// The card is found by its slot code (ComponentLookup's kVacuumCardCodes):
// the first slot 1 to 4 whose code names a vacuum card decides, whether or
// not it holds a card object of the vacuum family; the slots after it are not
// looked at.
//
// Thread safety: any application thread; the functions keep no state and
// the card queues its commands under its own lock.
#pragma once

#include <cstdint>

namespace QuorixSDK {

class IController;

/// Starts (or stops) the vacuum card of the first slot reporting a vacuum
/// code.  True when that slot held a vacuum card; the card's commands are
/// only queued.
bool startVacuum(IController& controller, bool start);

/// The handler of message 17: the common guard of the handlers (library
/// initialised, a controller under `handle`, its stage), then startVacuum.
/// False when the guard fails.
bool quorixStartVacuum(std::uint64_t handle, bool start);

} // namespace QuorixSDK
