// MotorCommands: the motor axes of the connected box — `quorix move`, `jog`
// and `halt`, and the motor section of `quorix info`.
//
// An axis is driven through its motor card: the target and velocity values
// of the card, then the start or stop of message 20 (StartMotors) with the
// axis's motor number.  The valve motor is the exception: its card moves
// as soon as its target is set, and message 20 neither starts nor stops it
// (halt holds it where it stands).
// What the axis does is read back from the box: the card's data block (its
// actual position and move-finished flag, asked for again while the tool
// follows a move) and the stopped flag of the axis in the controller status.
//
// Thread safety: main thread only.
#pragma once

#include "Commands.h"

#include <optional>
#include <string>
#include <vector>

namespace quorix_tool {

struct Axis;

/// The axis named `text` ("x", "Y", "valve"), or null with the reason in
/// `error`.  `verb` is the command asking ("move"): an axis it cannot drive
/// is refused with the reason.
const Axis* findAxis(const std::string& text, const std::string& verb, std::string& error);
/// The axis names `verb` takes, for messages: "x, y, z and valve" (or,
/// with `last` "or", "x, y, z or valve").
std::string axisNames(const std::string& verb, const char* last = "and");

struct MoveOptions
{
    const Axis* axis = nullptr;
    float position = 0;             // move: the target; jog: the distance
    bool relative = false;          // jog
    std::optional<float> velocity;  // --velocity; default the card's maximum
    bool wait = false;              // --wait
    double timeout = 0;             // seconds, 0 = from the distance and velocity
    std::optional<float> tolerance; // --tolerance; default the box's step
};
/// `quorix move AXIS POSITION` and `quorix jog AXIS DISTANCE`.
int runMove(Session& session, const OutputOptions& out, const MoveOptions& options);
/// `quorix halt AXIS`.
int runHalt(Session& session, const OutputOptions& out, const Axis& axis);

/// One motor card's information record, as `quorix info` shows it.
struct MotorRecord
{
    std::string axis; ///< "x", ..., "motor10522"
    uint32_t slot = 0;
    std::string text;
    std::string json; ///< one JSON object
};
/// The information record of each kind of motor card fitted, in slot order.
std::vector<MotorRecord> motorRecords(const Session& session);

} // namespace quorix_tool
