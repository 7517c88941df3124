// TensileCommands: `quorix tensile ...`, the tensile test stage's verbs.
//
//   quorix tensile set  [--mode M] [--velocity V] [--distance D]
//                       [--min-extent X] [--max-extent X] [--cycles N]
//                       [--direction open|close]
//   quorix tensile run  [the same settings] [--interval S] [--timeout S]
//   quorix tensile stop
//   quorix tensile home [--timeout S]
//   quorix tensile zero force|position
//
// `run` applies the settings, starts the jaw motor (message 20, motor 5)
// and prints the raw position and the force live, with the cycles done of
// the total in cycle mode, until the box reports the move done; Ctrl-C
// stops the jaws before the tool ends.  The jaw control thread of the
// library keeps the jaws inside the extents meanwhile.
//
// Thread safety: main thread only.
#pragma once

#include "FamilyVerbs.h"

namespace quorix_tool {

/// Adds `quorix tensile` to the tool.
std::vector<Verb> addTensileVerbs(CLI::App& app, const VerbContext& context);

} // namespace quorix_tool
