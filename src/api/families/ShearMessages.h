// The shear cell card's messages: the handlers 29 to 34 (apply, check,
// reference, sensor calibration, gap and rotation jogs) and the inline
// messages 78 to 87 (single parameters sent straight to the card, and the
// stop).
//
// Each message reaches the card of the first slot 1 to 4 reporting a shear
// cell code (ComponentLookup's kShearCardCodes); that slot decides, whether
// or not it holds a shear cell card object, and the slots after it are not
// looked at.
//
// The handlers 29 and 31 to 34 pass the card's answer on: an apply the card
// refused (values failing the check, the gap motor moving) or an interlocked
// jog reads as false, not as done.  Message 30 answers the check's error
// bits in the low byte of a u32.  The inline messages answer true once the
// card is found; their sends have no answer of their own.
//
// Thread safety: any application thread; the functions keep no state and
// the card queues its commands under its own lock.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>

namespace QuorixSDK {

class IController;
class IShearCard;

/// The shear cell card of the first slot reporting a shear cell code; null
/// when there is none or its object is not a shear cell card.
IShearCard* findShearCard(IController& controller);

// --- handlers (common guard: initialised, a controller, its stage) -----------------------

/// 29: the card's applyValues(); false when refused or no card.
bool quorixHssApplyValues(std::uint64_t handle);
/// 30: the card's checkValues(*vars), or checkValues() for a null `vars`;
/// 0 without a card.  `vars` (an HSSVars, not necessarily aligned) is read
/// only once the card is found, so a refused message never touches it.
std::uint32_t quorixHssCheckValues(std::uint64_t handle, const void* vars);
/// 31: the card's gotoReference().
bool quorixHssGotoReference(std::uint64_t handle);
/// 32: the card's sensorCal(type).
bool quorixHssSensorCal(std::uint64_t handle, std::uint32_t type);
/// 33: the card's startJogGap(start).
bool quorixHssStartJogGap(std::uint64_t handle, bool start);
/// 34: the card's startJogRot(start).
bool quorixHssStartJogRot(std::uint64_t handle, bool start);

// --- inline messages 78 to 87 ------------------------------------------------------------

/// Carries out inline message `code` (78 to 87) with its argument `p1`:
/// true when the card was found (and the message is one of these codes).
bool shearCardMessage(IController& controller, std::uint32_t code, Variant p1);

} // namespace QuorixSDK
