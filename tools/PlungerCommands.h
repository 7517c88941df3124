// PlungerCommands: `quorix plunger ...`, the cryo plunger (stage group 18).
//
//   quorix plunger start|stop FUNCTION   incubator, bath, glow, suction, fill, nitrogen
//   quorix plunger script FILE           runs a script file and follows it
//   quorix plunger show                  the plunger's readings and settings
//
// A script file holds one step a line; '#' starts a comment, blank lines are
// skipped:
//
//   move1 VELOCITY TARGET    axis 1 to TARGET at VELOCITY per second
//   move2 VELOCITY TARGET    axis 2 likewise
//   output 0|1 [MAX_MS]      sets the status output and waits until the unit reports it
//   reset                    the unit's reset parameter
//   glow start|stop          a glow cycle
//   pause MS                 waits MS milliseconds
//
// A bad line is refused before anything is sent, with its file name and
// line number.  The script goes to the library as one (message 103), so the
// unit's timing is the library's; the tool follows it on every status reply
// and prints what changes (axis positions and rest, glow, output), then how
// it ended.  A step that times out ends the script: the library reports it
// (eSDKErrorPlungerScriptStepFailed) and the tool says so and fails.
//
// Thread safety: main thread only.
#pragma once

#include "FamilyVerbs.h"

#include <string>
#include <vector>

namespace quorix_tool {

/// One step of a script file, parsed.
struct PlungerStepLine
{
    unsigned line = 0; ///< 1-based line of the file
    uint32_t type = 0;
    float value1 = 0;
    float value2 = 0;
    std::string text; ///< the step as the file says it, trimmed
};

/// Parses a script's text; false with `error` naming `name`:LINE and the
/// fault for the first bad line (or a script without steps).
bool parsePlungerScript(const std::string& text, const std::string& name,
                        std::vector<PlungerStepLine>& steps, std::string& error);

/// The plunger's verbs, for main.cpp's family table.
std::vector<Verb> addPlungerVerbs(CLI::App& app, const VerbContext& context);

} // namespace quorix_tool
