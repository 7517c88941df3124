// The plunger messages (103 to 106, 115 to 118): scripts, and the start and
// stop of the plunger's functions, on a controller whose stage is a plunger
// (group 18).
//
//   message  p1               p2                      operation
//   103      vUint32 count    vPtr PlungerScriptCommand*  executeScript
//   104      vBoolean start                           incubator
//   105      vBoolean start                           ethane bath
//   106      vBoolean start                           glow cycle
//   115      vBoolean start                           suction
//   116      vBoolean start                           ethane auto-fill
//   117      vBoolean start                           liquid nitrogen
//   118                                               isExecutingScript
//
// Each handler answers std::nullopt when the controller has no plunger stage
// (the dispatcher then leaves its preset result, false).  The switches that
// only queue their blocks answer true; a script answers whether it was
// queued (a refused step, a null array or no script thread: false); the glow
// cycle answers whether it was carried out (a start while a script runs is
// refused rather than reported as done).
//
// Thread safety: any application thread; the functions keep no state.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>
#include <optional>

namespace QuorixSDK {

class IController;

/// One plunger message: (controller, p1, p2) to its result.
using PlungerHandler = std::optional<bool> (*)(IController& controller, Variant p1, Variant p2);

std::optional<bool> plungerExecuteScript(IController& controller, Variant p1, Variant p2);
std::optional<bool> plungerIncubator(IController& controller, Variant p1, Variant p2);
std::optional<bool> plungerEthaneBath(IController& controller, Variant p1, Variant p2);
std::optional<bool> plungerGlowCycle(IController& controller, Variant p1, Variant p2);
std::optional<bool> plungerSuction(IController& controller, Variant p1, Variant p2);
std::optional<bool> plungerEthaneAutoFill(IController& controller, Variant p1, Variant p2);
std::optional<bool> plungerLiquidNitrogen(IController& controller, Variant p1, Variant p2);
std::optional<bool> plungerIsExecutingScript(IController& controller, Variant p1, Variant p2);

} // namespace QuorixSDK
