// move, jog, halt, and the motor section of info.
#include "MotorCommands.h"

#include "Json.h"
#include "Terminal.h"
#include "Wakeup.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorix_tool {

/// One axis the tool drives, by the values and message numbers of its card.
struct Axis
{
    const char* name;   // as typed: "x"
    const char* title;  // as printed: "X axis"
    uint32_t boardType; // OptionBoardType of its card
    uint32_t motor;     // motor number of message 20; kNoMotor: set the target alone
    uint32_t target;    // value of the target position; 0: no move or jog
    uint32_t velocity;  // value of the velocity; 0 with no target
    uint32_t done;      // the card's move-finished flag
    uint32_t actual;    // the card's actual position
    int stoppedBit;     // ControllerStatus bit set while the axis stands; -1: none
    uint64_t driveBits; // StageConfig bits with which the library drives the card
    const char* driveBitsText;
};

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kNoMotor = UINT32_MAX;
constexpr uint64_t kBit = 1;
constexpr uint64_t kPositioningAxes = (kBit << 49) | (kBit << 50) | (kBit << 51);
constexpr double kLongestWait = 365.0 * 24 * 3600; // seconds

// The library picks the card message 20 drives from the stage's
// configuration and the motor number: the positioning axes only on a stage
// that lists one of them, the valve on a vacuum stage, the jaw motor on a
// tensile stage.  Status bits: motorStoppedX, Y and Z; the jaw motor is
// reported with Z.
constexpr Axis kAxes[] = {
    {"x", "X axis", eOptionBoardTypeMotorX, 0, eStageValueTypeMotorSetPointX,
     eStageValueTypeMotorVelX, eStageValueTypeMotorDoneX, eStageValueTypeMotorActualX, 43,
     kPositioningAxes, "motorX, motorY or motorZ"},
    {"y", "Y axis", eOptionBoardTypeMotorY, 1, eStageValueTypeMotorSetPointY,
     eStageValueTypeMotorVelY, eStageValueTypeMotorDoneY, eStageValueTypeMotorActualY, 46,
     kPositioningAxes, "motorX, motorY or motorZ"},
    {"z", "Z axis", eOptionBoardTypeMotorZ, 2, eStageValueTypeMotorSetPointZ,
     eStageValueTypeMotorVelZ, eStageValueTypeMotorDoneZ, eStageValueTypeMotorActualZ, 49,
     kPositioningAxes, "motorX, motorY or motorZ"},
    // The valve card moves when its target is written (at the velocity
    // written before) and ignores the start and stop of message 20.
    {"valve", "valve", eOptionBoardTypeMotorValve, kNoMotor, eStageValueTypeValveMotorSetPoint,
     eStageValueTypeValveMotorVel, eStageValueTypeValveMotorDone, eStageValueTypeValveMotorActual,
     -1, kBit << 48, "supportsVacuum"},
    // The jaw motor's settings are a velocity and a step distance, started
    // by the tensile test's mode: it has no position to move to, only a stop.
    {"tensile", "tensile jaw motor", eOptionBoardTypeMotorTensile, 5, 0, 0,
     eStageValueTypeTstMotorDone, eStageValueTypeTstMotorActual, 49, kBit << 4, "tensileStage"},
};

/// The card request that answers with the card's data block (actual
/// position, move-finished flag).  The library asks for it once, when it
/// connects; the tool asks again to follow a move.  The reply reaches the
/// card like the library's own.
constexpr uint16_t kMotorDataRequest = 0x04C7;

bool positions(const Axis& axis)
{
    return axis.target != 0;
}

bool takes(const Axis& axis, const std::string& verb)
{
    return verb == "halt" || positions(axis);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// The slot (1 to 4) of the first card of `boardType`, 0 when none.
uint32_t slotOf(const Session& session, uint32_t boardType)
{
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        if (session.message(eQuorixFunctionMsgCode_GetOptionBoardType, variantU32(slot)).vUint32 ==
            boardType) {
            return slot;
        }
    }
    return 0;
}

float readFloat(const Session& session, uint32_t value)
{
    return session.message(eQuorixFunctionMsgCode_GetValue, variantU32(value)).vFloat32;
}

bool statusBit(const Session& session, int bit)
{
    return ((session.message(eQuorixFunctionMsgCode_GetStatus).vUint64 >> bit) & 1u) != 0;
}

/// What the box last said about an axis.
struct AxisState
{
    float position = 0;
    bool finished = false; // the card's move-finished flag
    bool standing = false; // the controller's stopped flag (the card's flag without one)
    bool moving() const { return !finished || !standing; }
};

AxisState axisState(const Session& session, const Axis& axis)
{
    // The three reads are separate, and a reply may land between them.  The
    // flags come first: a position read after them is never older than
    // they are, so an axis the flags show at rest is seen where it rests.
    // (Read the other way round, an axis that covered its last stretch
    // between the reads showed as stopped short of its target.)
    AxisState state;
    state.finished =
        session.message(eQuorixFunctionMsgCode_GetValue, variantU32(axis.done)).vBoolean;
    state.standing = axis.stoppedBit >= 0 ? statusBit(session, axis.stoppedBit) : state.finished;
    state.position = readFloat(session, axis.actual);
    return state;
}

/// Asks the card for its data block and waits until the box has answered:
/// the state read then is newer than every command queued before.
Confirmation refresh(const Session& session, uint32_t slot,
                     Interrupts interrupts = Interrupts::kEndWait)
{
    uint16_t request[4] = {kMotorDataRequest, 0, static_cast<uint16_t>(slot - 1), 0};
    if (!session.message(eQuorixFunctionMsgCode_SendIDProgCommand, variantPtr(request)).vBoolean) {
        return Confirmation::kLost;
    }
    return session.waitForReplies(1, kConfirmTimeout, interrupts);
}

/// The places the box gives positions of the axis to, -1 when it gives none.
int positionDecimals(const Session& session, const Axis& axis)
{
    return positions(axis) ? decimalsOf(session, valueTable()[axis.target]) : -1;
}

/// Why message 20 did not drive the axis's card.
std::string whyNotDriven(const Session& session, const Axis& axis)
{
    const uint64_t config = session.message(eQuorixFunctionMsgCode_GetStageConfig).vUint64;
    if ((config & axis.driveBits) == 0) {
        return std::string("the library drives the ") + axis.title +
               " card only on a stage whose configuration lists " + axis.driveBitsText +
               ", and the connected stage's does not";
    }
    return std::string("the library found no card to drive for the ") + axis.title;
}

std::string noCard(const Axis& axis)
{
    return std::string("the connected box has no motor card for the ") + axis.title +
           " (see 'quorix cards')";
}

/// Stops the axis after Ctrl-C and waits for the box to answer, also
/// through further presses; the exit code.
int haltAfterInterrupt(const Session& session, const Axis& axis, uint32_t slot, float position,
                       int decimals)
{
    bool sent = false;
    if (axis.motor == kNoMotor) {
        // The valve goes where its target says: hold it where it is.
        sent = session
                   .message(eQuorixFunctionMsgCode_SetValue, variantU32(axis.target),
                            variantFloat(position))
                   .vBoolean;
    } else {
        sent = session
                   .message(eQuorixFunctionMsgCode_StartMotors, variantBool(false),
                            variantU32(axis.motor))
                   .vBoolean;
    }
    const Confirmation confirmation =
        sent ? refresh(session, slot, Interrupts::kThroughInterrupt) : Confirmation::kFailed;
    const std::string at = formatFloat(position, decimals);
    if (confirmation == Confirmation::kConfirmed) {
        printError("interrupted at " + at + "; the " + axis.title + " was stopped");
    } else {
        printError("interrupted at " + at + "; the stop of the " + axis.title +
                   " was not confirmed: it may still be moving ('quorix halt " + axis.name +
                   "' stops it)");
    }
    return kExitInterrupted;
}

/// A move's result as JSON.
Json moveJson(const Axis& axis, const MoveOptions& options, float from, float target,
              float velocity, int decimals)
{
    Json json = {{"axis", axis.name}, {"from", jsonFloat(from, decimals)}};
    if (options.relative) {
        json["distance"] = jsonFloat(options.position, decimals);
    }
    json["target"] = jsonFloat(target, decimals);
    json["velocity"] = jsonFloat(velocity);
    return json;
}

/// Names the travel-limit flags the status shows for the axis.
std::string limitFlags(const Session& session, const Axis& axis)
{
    if (axis.stoppedBit < 0) {
        return {};
    }
    // motorTravelMin and motorTravelMax sit just below the stopped flag.
    if (statusBit(session, axis.stoppedBit - 2)) {
        return " (the box reports its travel minimum)";
    }
    if (statusBit(session, axis.stoppedBit - 1)) {
        return " (the box reports its travel maximum)";
    }
    return {};
}

} // namespace

const Axis* findAxis(const std::string& text, const std::string& verb, std::string& error)
{
    const std::string name = lower(text);
    for (const Axis& axis : kAxes) {
        if (name == axis.name) {
            if (!takes(axis, verb)) {
                error = std::string("the ") + axis.title +
                        " has no position to go to: the tensile test drives it (see 'quorix set "
                        "TstMode'); " +
                        verb + " takes " + axisNames(verb);
                return nullptr;
            }
            return &axis;
        }
    }
    // One-letter names are all one typo apart: suggest only for longer ones.
    std::string best;
    size_t bestDistance = 3;
    for (const Axis& axis : kAxes) {
        const size_t distance = editDistance(name, axis.name);
        if (takes(axis, verb) && name.size() > 2 && distance < bestDistance) {
            best = axis.name;
            bestDistance = distance;
        }
    }
    error = "unknown axis '" + text + "'; " +
            (best.empty() ? verb + " takes " + axisNames(verb) : "did you mean '" + best + "'?");
    return nullptr;
}

std::string axisNames(const std::string& verb, const char* last)
{
    std::vector<std::string> names;
    for (const Axis& axis : kAxes) {
        if (takes(axis, verb)) {
            names.emplace_back(axis.name);
        }
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0                  ? ""
                 : i + 1 == names.size() ? std::string(" ") + last + " "
                                         : ", ") +
                names[i];
    }
    return text;
}

/// What a command on an axis starts from: the axis's card and where the axis
/// stands before anything is sent.
struct AxisStart
{
    uint32_t slot = 0;
    int decimals = -1;
    AxisState before;
};

/// Opens the session, finds the axis's card and reads where the axis stands,
/// from a data block newer than the connection.  kExitOk, or the exit code of
/// the step that failed (reported; nothing was sent).
int startOnAxis(Session& session, const Axis& axis, AxisStart& start)
{
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    start.slot = slotOf(session, axis.boardType);
    if (start.slot == 0) {
        printError(noCard(axis));
        return kExitFailed;
    }
    if (const Confirmation c = refresh(session, start.slot); c != Confirmation::kConfirmed) {
        return unconfirmed(session, c, std::string("where the ") + axis.title + " stands",
                           "nothing was sent");
    }
    start.decimals = positionDecimals(session, axis);
    start.before = axisState(session, axis);
    return kExitOk;
}

int runMove(Session& session, const OutputOptions& out, const MoveOptions& options)
{
    const Axis& axis = *options.axis;
    AxisStart axisStart;
    if (const int code = startOnAxis(session, axis, axisStart); code != kExitOk) {
        return code;
    }
    const uint32_t slot = axisStart.slot;
    const int decimals = axisStart.decimals;
    const AxisState& before = axisStart.before;
    const float target = options.relative ? before.position + options.position : options.position;
    if (!std::isfinite(target)) {
        printError("the target " + formatFloat(target) + " is no position");
        return kExitFailed;
    }

    // The ranges the card reports, checked before anything is sent.
    const auto range = [&session](uint32_t value) {
        return std::pair{
            session.message(eQuorixFunctionMsgCode_GetMinValue, variantU32(value)).vFloat32,
            session.message(eQuorixFunctionMsgCode_GetMaxValue, variantU32(value)).vFloat32};
    };
    const auto [low, high] = range(axis.target);
    if (high > low && (target < low || target > high)) {
        printError(std::string("the target ") + formatFloat(target, -1) +
                   " is outside the travel " + formatFloat(low, -1) + " to " +
                   formatFloat(high, -1) + " of the " + axis.title);
        return kExitFailed;
    }
    float velocity = 0;
    {
        const auto [slowest, fastest] = range(axis.velocity);
        // Each connection starts with a velocity of 0, which moves nothing:
        // without --velocity the axis runs at the card's maximum.
        velocity = options.velocity.value_or(fastest);
        if (!(velocity > 0)) {
            printError(std::string("the ") + axis.title +
                       " card reports no velocity range; give --velocity");
            return kExitFailed;
        }
        if (fastest > slowest && (velocity < slowest || velocity > fastest)) {
            printError("the velocity " + formatFloat(velocity, -1) + " is outside the range " +
                       formatFloat(slowest, -1) + " to " + formatFloat(fastest, -1) + " of the " +
                       axis.title);
            return kExitFailed;
        }
        if (!session
                 .message(eQuorixFunctionMsgCode_SetValue, variantU32(axis.velocity),
                          variantFloat(velocity))
                 .vBoolean) {
            printError(std::string("the library refused the velocity ") +
                       formatFloat(velocity, -1) + " for the " + axis.title);
            return kExitFailed;
        }
    }
    if (!session
             .message(eQuorixFunctionMsgCode_SetValue, variantU32(axis.target),
                      variantFloat(target))
             .vBoolean) {
        printError(std::string("the library refused the target ") + formatFloat(target, decimals) +
                   " for the " + axis.title);
        return kExitFailed;
    }
    if (axis.motor != kNoMotor &&
        !session
             .message(eQuorixFunctionMsgCode_StartMotors, variantBool(true), variantU32(axis.motor))
             .vBoolean) {
        printError(std::string("the ") + axis.title +
                   " was not started: " + whyNotDriven(session, axis));
        return kExitFailed;
    }

    // Reached: the card says the move is finished, the controller that the
    // axis stands, and the position is the target.  Without a tolerance the
    // box's own step decides.
    float tolerance = options.tolerance.value_or(0.0f);
    if (!options.tolerance) {
        const Variant step = session.message(eQuorixFunctionMsgCode_GetResolution,
                                             variantU32(axis.target), variantU32(1));
        tolerance = step.vFloat32 > 0 ? step.vFloat32 : 0.1f;
    }
    const auto reached = [&](const AxisState& state) {
        return !state.moving() && std::fabs(state.position - target) <= tolerance;
    };
    const float span = std::fabs(target - before.position);
    double timeout = options.timeout;
    if (timeout <= 0) {
        timeout = velocity > 0 ? 2.0 * span / velocity + 30.0 : 60.0;
    }
    timeout = std::min(timeout, kLongestWait);

    const auto start = Clock::now();
    const auto confirmBy = start + kConfirmTimeout;
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    const bool live = !out.json && isTerminal(stdout);
    LiveBlock block(stdout);
    bool started = false; // the box showed the move
    bool seenMoving = false;
    double lastReported = -1.0;
    AxisState state = before;
    while (true) {
        const Confirmation c = refresh(session, slot);
        if (c == Confirmation::kInterrupted) {
            block.finish();
            return haltAfterInterrupt(session, axis, slot, state.position, decimals);
        }
        if (c == Confirmation::kLost) {
            block.finish();
            return connectionLost(session);
        }
        if (c != Confirmation::kConfirmed) {
            block.finish();
            return unconfirmed(session, c,
                               std::string(started ? "the state of the " : "the move of the ") +
                                   axis.title,
                               "it may or may not be moving ('quorix halt " +
                                   std::string(axis.name) + "' stops it)");
        }
        state = axisState(session, axis);
        seenMoving = seenMoving || state.moving();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!started && (state.moving() || reached(state))) {
            started = true;
            if (!out.json) {
                std::printf("moving the %s from %s to %s at velocity %s\n", axis.title,
                            formatFloat(before.position, decimals).c_str(),
                            formatFloat(target).c_str(), formatFloat(velocity, -1).c_str());
                std::fflush(stdout);
            }
            if (!options.wait) {
                if (out.json) {
                    Json json =
                        moveJson(axis, options, before.position, target, velocity, decimals);
                    json["started"] = true;
                    printJson(json);
                }
                return kExitOk;
            }
        }
        if (started && reached(state)) {
            block.finish();
            if (out.json) {
                Json json = moveJson(axis, options, before.position, target, velocity, decimals);
                json["reached"] = true;
                json["position"] = jsonFloat(state.position, decimals);
                json["seconds"] = jsonDouble(elapsed, 3);
                printJson(json);
            } else {
                std::printf("reached %s in %.0f s\n", formatFloat(target).c_str(), elapsed);
            }
            return kExitOk;
        }
        if (started && seenMoving && !state.moving()) {
            block.finish();
            printError(std::string("the ") + axis.title + " stopped at " +
                       formatFloat(state.position, decimals) + ", short of " +
                       formatFloat(target, decimals) + limitFlags(session, axis));
            return kExitFailed;
        }
        const auto now = Clock::now();
        if (!started && now >= confirmBy) {
            block.finish();
            char text[200];
            std::snprintf(text, sizeof text,
                          "the box did not confirm the move of the %s within %lld s (it stands "
                          "at %s); it may or may not be moving",
                          axis.title, static_cast<long long>(kConfirmTimeout.count()),
                          formatFloat(state.position, decimals).c_str());
            printError(text);
            return kExitFailed;
        }
        if (started && now >= deadline) {
            block.finish();
            char text[240];
            std::snprintf(text, sizeof text,
                          "the %s did not reach %s within %.0f s (at %s); it goes on moving, "
                          "'quorix halt %s' stops it",
                          axis.title, formatFloat(target).c_str(), timeout,
                          formatFloat(state.position, decimals).c_str(), axis.name);
            printError(text);
            return kExitFailed;
        }
        if (started) {
            const double done = span > 0 ? 1.0 - std::fabs(target - state.position) / span : 1.0;
            if (live) {
                char line[200];
                std::snprintf(line, sizeof line, "%s %10s  %s  %.0f s", axis.name,
                              formatFloat(state.position, decimals).c_str(),
                              progressBar(std::clamp(done, 0.0, 1.0),
                                          std::min(terminalWidth(stdout) - 30, 60))
                                  .c_str(),
                              elapsed);
                block.draw({line});
            } else if (!out.json && (lastReported < 0 || elapsed - lastReported >= 5.0)) {
                std::printf("at %s after %.0f s\n", formatFloat(state.position, decimals).c_str(),
                            elapsed);
                std::fflush(stdout);
                lastReported = elapsed;
            }
        }
    }
}

int runHalt(Session& session, const OutputOptions& out, const Axis& axis)
{
    AxisStart axisStart;
    if (const int code = startOnAxis(session, axis, axisStart); code != kExitOk) {
        return code;
    }
    const uint32_t slot = axisStart.slot;
    const int decimals = axisStart.decimals;
    const AxisState& before = axisStart.before;
    if (axis.motor == kNoMotor) {
        // The valve goes where its target says: hold it where it is.
        if (!session
                 .message(eQuorixFunctionMsgCode_SetValue, variantU32(axis.target),
                          variantFloat(before.position))
                 .vBoolean) {
            printError(std::string("the library refused to hold the ") + axis.title + " at " +
                       formatFloat(before.position, decimals));
            return kExitFailed;
        }
    } else if (!session
                    .message(eQuorixFunctionMsgCode_StartMotors, variantBool(false),
                             variantU32(axis.motor))
                    .vBoolean) {
        printError(std::string("the ") + axis.title +
                   " was not stopped: " + whyNotDriven(session, axis));
        return kExitFailed;
    }
    // Stopped once the box shows the axis standing in a data block asked for
    // after the stop.
    AxisState state = before;
    const auto confirmBy = Clock::now() + kConfirmTimeout;
    while (true) {
        if (const Confirmation c = refresh(session, slot); c != Confirmation::kConfirmed) {
            return unconfirmed(session, c, std::string("the stop of the ") + axis.title,
                               "it may still be moving");
        }
        state = axisState(session, axis);
        if (state.standing) {
            break;
        }
        if (Clock::now() >= confirmBy) {
            return unconfirmed(session, Confirmation::kTimedOut,
                               std::string("the stop of the ") + axis.title,
                               "it may still be moving");
        }
    }
    const bool wasMoving = before.moving();
    if (out.json) {
        printJson({{"ok", true},
                   {"axis", axis.name},
                   {"stopped", true},
                   {"wasMoving", wasMoving},
                   {"position", jsonFloat(state.position, decimals)}});
    } else if (wasMoving) {
        std::printf("the %s stopped at %s\n", axis.title,
                    formatFloat(state.position, decimals).c_str());
    } else {
        std::printf("the %s was not moving; it stands at %s\n", axis.title,
                    formatFloat(state.position, decimals).c_str());
    }
    return kExitOk;
}

std::vector<MotorRecord> motorRecords(const Session& session)
{
    // Every kind of motor card and the value of its information record.
    static const struct
    {
        const char* axis;
        uint32_t boardType;
        uint32_t record;
    } kRecords[] = {
        {"x", eOptionBoardTypeMotorX, eStageValueTypeMotorInfoX},
        {"y", eOptionBoardTypeMotorY, eStageValueTypeMotorInfoY},
        {"z", eOptionBoardTypeMotorZ, eStageValueTypeMotorInfoZ},
        {"valve", eOptionBoardTypeMotorValve, eStageValueTypeValveMotorInfo},
        {"motor10522", eOptionBoardTypeMotor10522, eStageValueTypeMotor10522Info},
        {"tensile", eOptionBoardTypeMotorTensile, eStageValueTypeTstMotorInfo},
        {"motor10511", eOptionBoardTypeMotor10511, eStageValueTypeMotor10511Info},
    };
    // The record's fields (byte offset, kind, name); the words the library
    // only passes on are named by where they lie in the card's data block.
    enum class Field
    {
        kFloat,
        kWord,
        kFlag
    };
    static const struct
    {
        size_t offset;
        Field field;
        const char* key;
    } kFields[] = {
        {0, Field::kFloat, "velocityMax"}, {12, Field::kFloat, "travelMax"},
        {16, Field::kFloat, "travelMin"},  {24, Field::kFloat, "position"},
        {4, Field::kWord, "word68"},       {8, Field::kWord, "word80"},
        {20, Field::kWord, "word92"},      {28, Field::kWord, "word100"},
        {32, Field::kWord, "word104"},     {44, Field::kWord, "word132"},
        {40, Field::kFlag, "flag120"},     {41, Field::kFlag, "flag124"},
        {42, Field::kFlag, "flag128"},     {48, Field::kFlag, "flag136"},
        {49, Field::kFlag, "flag140"},
    };

    std::vector<MotorRecord> records;
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        const uint32_t type =
            session.message(eQuorixFunctionMsgCode_GetOptionBoardType, variantU32(slot)).vUint32;
        for (const auto& kind : kRecords) {
            // The library answers for the first card of a kind only.
            if (kind.boardType != type || slotOf(session, type) != slot) {
                continue;
            }
            const ValueEntry& entry = valueTable()[kind.record];
            const ValueReading reading = readValue(session, entry);
            MotorRecord record;
            record.axis = kind.axis;
            record.slot = slot;
            Json json = {{"axis", kind.axis}, {"slot", slot}};
            // The card fills the buffer and leaves the result zero: an
            // answer cannot be told from none but by the card being fitted.
            if (reading.record.size() < 52) {
                record.text = "no information record";
                json["record"] = nullptr;
                record.json = jsonText(json);
                records.push_back(std::move(record));
                continue;
            }
            const auto* bytes = reading.record.data();
            const auto floatAt = [bytes](size_t offset) {
                float value = 0;
                std::memcpy(&value, bytes + offset, sizeof value);
                return value;
            };
            const auto wordAt = [bytes](size_t offset) {
                uint32_t value = 0;
                std::memcpy(&value, bytes + offset, sizeof value);
                return value;
            };
            Json fields = Json::object();
            std::string flags;
            for (const auto& field : kFields) {
                switch (field.field) {
                case Field::kFloat:
                    fields[field.key] = jsonFloat(floatAt(field.offset));
                    break;
                case Field::kWord:
                    fields[field.key] = wordAt(field.offset);
                    break;
                case Field::kFlag:
                    fields[field.key] = bytes[field.offset] != 0;
                    if (bytes[field.offset] != 0) {
                        flags += std::string(flags.empty() ? "" : " ") + field.key;
                    }
                    break;
                }
            }
            json["record"] = std::move(fields);
            record.json = jsonText(json);
            record.text = "slot " + std::to_string(slot) + ", position " +
                          formatFloat(floatAt(24)) + ", travel " + formatFloat(floatAt(16)) +
                          " to " + formatFloat(floatAt(12)) + ", velocity up to " +
                          formatFloat(floatAt(0)) + ", flags " + (flags.empty() ? "-" : flags);
            records.push_back(std::move(record));
        }
    }
    return records;
}

} // namespace quorix_tool
