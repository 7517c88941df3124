// ShearCommands: `quorix shear ...`, the shear cell card of the connected
// box.
//
//   shear [show]                 the run being edited, the velocities, jog
//                                settings, calibration state, motors, gap
//   shear set [RUN OPTIONS]      edits the run (values HssMode ... HssDirection)
//   shear check [RUN OPTIONS]    checks the edited run, or the edited run with
//                                the options laid over it (message 30), and
//                                names each failed test
//   shear apply [RUN OPTIONS]    edits, then applies (message 29)
//   shear start [RUN OPTIONS]    edits, applies and starts the run (message
//                                20, motor 6): the library keeps the applied
//                                run per process, so a start applies its own
//   shear stop                   stops the motors (message 86)
//   shear jog gap UM | rotation TURNS_PER_S | gap stop | rotation stop
//   shear reference              moves to the reference position (31)
//   shear calibrate TYPE [--wait] the gap sensor calibration 0 to 3 (32);
//                                --wait follows it to its end (values 84, 85)
//
// RUN OPTIONS: --mode steady|strain|oscillation|gap (or 0 to 3), --gap UM,
// --rate R, --frequency HZ, --strain S, --direction 0|1; --velocity with
// `jog gap` sets the gap jog velocity (HssJogGapVel).
//
// Thread safety: main thread only.
#pragma once

#include "FamilyVerbs.h"

namespace quorix_tool {

/// Adds `shear` to the tool.
std::vector<Verb> addShearVerbs(CLI::App& app, const VerbContext& context);

} // namespace quorix_tool
