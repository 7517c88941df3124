// CorrelativeCommands: `quorix crx`, the cryo correlative microscopy stage
// (stage group 11).
//
//   quorix crx [state]                 the state the box reports, its light,
//                                      dewar fills, condenser LED and errors
//   quorix crx led [LEVEL]             the condenser LED level (0 to 100, 0
//                                      switches it off)
//   quorix crx switch NAME on|off      the stage's switch commands: light,
//                                      319, 31a, 332; --until-state N waits
//                                      until the box reports state N
//
// Everything goes through the public API: the stage's values (CrxStatus,
// CrxLight, CrxCondenserLedLevel, ...) and the controller-error message,
// whose code the library derives from the stage's error word.
//
// Thread safety: main thread only.
#pragma once

#include "FamilyVerbs.h"

namespace quorix_tool {

/// Adds `crx` to the tool.
std::vector<Verb> addCorrelativeVerbs(CLI::App& app, const VerbContext& context);

} // namespace quorix_tool
