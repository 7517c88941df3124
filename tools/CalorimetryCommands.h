// CalorimetryCommands: `quorix calorimetry ...`, the verbs of a calorimetry
// stage (groups 3 and 15).
//
//   calorimetry gain W1 W2 W3     the three gain words (controller words 1 to
//                                 3), sent to the stage with message 44
//   calorimetry modulation SEL [--settings HEX]
//                                 the modulation record (message 48): its
//                                 selector byte and eight setting bytes
//   calorimetry record FILE --to T [--rate R] [--timeout S]
//                                 a heating run: records the stage's
//                                 readings to FILE while the heater ramps
//                                 to T, then stops the heater and reports
//                                 the largest calorimetry count and the
//                                 temperature it was seen at
//
// The motors of a motor-driven stage need no verbs of their own: move, jog
// and halt drive its X, Y and Z cards.
//
// Thread safety: main thread only.
#pragma once

#include "FamilyVerbs.h"

namespace quorix_tool {

/// Adds the calorimetry verbs.
std::vector<Verb> addCalorimetryVerbs(CLI::App& app, const VerbContext& context);

} // namespace quorix_tool
