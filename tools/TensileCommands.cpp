// quorix tensile: set, run, stop, home, zero.
#include "TensileCommands.h"

#include "Json.h"
#include "Terminal.h"
#include "Wakeup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace quorix_tool {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kTensileMotor = 5;
// The motor status bit `read` takes as "move done"; `follow` ends when it is set.
constexpr uint32_t kMoveDoneBit = 0x4;
/// How long a test may run when the user sets no --timeout.
constexpr double kDefaultTimeout = 3600.0;
/// How long the box may take to show a started move.
constexpr auto kStartShows = 3s;

struct ModeName
{
    const char* name;
    TSTMode mode;
};

// One table serves `modeName`, the `--mode` lookup in `applySettings` and the mode check in
// `checkOperands`, so a mode added here is accepted by all three.
constexpr std::array<ModeName, 6> kModes{{
    {"velocity", eTSTModeVelocity},
    {"step", eTSTModeStep},
    {"cycle", eTSTModeCycle},
    {"force", eTSTModeForce},
    {"relax", eTSTModeRelax},
    {"stop", eTSTModeStop},
}};

// Reverse lookup from the stage's mode number; a number not in `kModes` gives "unknown".
const char* modeName(uint32_t mode)
{
    for (const ModeName& m : kModes) {
        if (static_cast<uint32_t>(m.mode) == mode) {
            return m.name;
        }
    }
    return "unknown";
}

struct TensileOptions
{
    std::vector<std::string> operands; // ACTION [force|position]
    std::string mode;
    std::optional<float> velocity;
    std::optional<float> distance;
    std::optional<float> minExtent;
    std::optional<float> maxExtent;
    std::optional<uint32_t> cycles;
    std::string direction;
    // `interval` defaults to half a second; a `timeout` of 0 means `kDefaultTimeout` in `follow`.
    double interval = 0.5;
    double timeout = 0;
};

Variant value(const Session& s, StageValueType type)
{
    return s.message(eQuorixFunctionMsgCode_GetValue, variantU32(type));
}

bool setValue(const Session& s, StageValueType type, Variant v)
{
    // True only when the box's reply to SetValue says it took the value.
    return s.message(eQuorixFunctionMsgCode_SetValue, variantU32(type), v).vBoolean;
}

bool isTensileStage(const Session& s)
{
    const uint32_t group = s.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
    // Both tensile stage generations are accepted; any other group makes `runTensile` fail before
    // sending settings.
    return group == eStageGroupTensileTest || group == eStageGroupTensileTestV2;
}

/// Sends the settings the command line names; false (with the reason
/// printed) when one is refused.
bool applySettings(const Session& s, const TensileOptions& o)
{
    if (!o.mode.empty()) {
        // Relies on `checkOperands` having already rejected mode names not in `kModes`, so this
        // search finds a match.
        const auto it = std::find_if(kModes.begin(), kModes.end(),
                                     [&](const ModeName& m) { return o.mode == m.name; });
        // Builds a 32-bit variant and then overwrites it with the mode member.
        Variant mode = variantU32(0);
        mode.vTSTMode = it->mode;
        if (!s.message(eQuorixFunctionMsgCode_TstSetMode, mode).vBoolean) {
            printError("the stage did not take the mode " + o.mode);
            return false;
        }
    }
    struct Setting
    {
        const char* what;
        StageValueType type;
        std::optional<float> value;
    };
    // Sent in this order, extents before velocity and distance; the loop stops at the first
    // refusal, and settings sent before it stay applied on the box.
    const Setting settings[] = {
        {"minimum extent", eStageValueTypeTstMinExtent, o.minExtent},
        {"maximum extent", eStageValueTypeTstMaxExtent, o.maxExtent},
        {"velocity", eStageValueTypeTstMotorVel, o.velocity},
        {"distance", eStageValueTypeTstMotorDistance, o.distance},
    };
    for (const Setting& setting : settings) {
        if (setting.value && !setValue(s, setting.type, variantFloat(*setting.value))) {
            printError(std::string("the ") + setting.what + " " + formatFloat(*setting.value) +
                       " was refused");
            return false;
        }
    }
    if (o.cycles && !setValue(s, eStageValueTypeTstCycleCount, variantU32(*o.cycles))) {
        printError("the cycle count was refused");
        return false;
    }
    if (!o.direction.empty() &&
        !setValue(s, eStageValueTypeTstTableDirection, variantBool(o.direction == "close"))) {
        printError("the direction was refused");
        return false;
    }
    return true;
}

struct Reading
{
    float position;
    float force;
    bool moveDone;
    uint32_t mode;
    uint32_t cycles;
    uint32_t remaining;
};

Reading read(const Session& s)
{
    // One reading costs six GetValue round trips to the box.
    return {value(s, eStageValueTypeTstRawMotorPos).vFloat32,
            value(s, eStageValueTypeTstForce).vFloat32,
            (value(s, eStageValueTypeTstMotorStatus).vUint32 & kMoveDoneBit) != 0,
            value(s, eStageValueTypeTstMode).vUint32,
            value(s, eStageValueTypeTstCycleCount).vUint32,
            value(s, eStageValueTypeTstCyclesRemaining).vUint32};
}

Json readingJson(const Reading& r)
{
    Json j{{"position", jsonFloat(r.position, 1)},
           {"force", jsonFloat(r.force, 3)},
           {"mode", modeName(r.mode)}};
    if (r.mode == eTSTModeCycle) {
        // Cycles done is the total minus the cycles remaining, clamped so it cannot wrap: 10
        // cycles with 3 remaining gives 7, and with 12 remaining gives 0.
        j["cyclesDone"] = r.cycles - std::min(r.cycles, r.remaining);
        j["cycles"] = r.cycles;
    }
    return j;
}

std::string readingText(const Reading& r)
{
    std::string text =
        "position " + formatFloat(r.position, 1) + "  force " + formatFloat(r.force, 3) + " N";
    if (r.mode == eTSTModeCycle) {
        text += "  cycles " + std::to_string(r.cycles - std::min(r.cycles, r.remaining)) + " of " +
                std::to_string(r.cycles);
    }
    return text;
}

void stopJaws(const Session& s)
{
    // StartMotors with false stops the tensile motor; this sends the message only, and callers
    // wait for the reply.
    s.message(eQuorixFunctionMsgCode_StartMotors, variantBool(false), variantU32(kTensileMotor));
}

/// Prints the jaws live until the move is done.  An exit code.
int follow(Session& s, const OutputOptions& out, const TensileOptions& o, const char* what)
{
    const double timeout = o.timeout > 0 ? o.timeout : kDefaultTimeout;
    const auto start = Clock::now();
    // For example, with no `--timeout` the deadline is one hour after the start.
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    // The interval is clamped to 0.05 to 60 seconds: `--interval 0.01` prints every 50 ms.
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::clamp(o.interval, 0.05, 60.0)));
    bool seenMoving = false;
    auto nextLine = Clock::now();
    for (;;) {
        const Reading r = read(s);
        // The move-done bit can still be set from before the start.
        seenMoving = seenMoving || !r.moveDone;
        // A done bit therefore ends the loop only after the move has been seen running, or after
        // `kStartShows` for a move that already ended before the first poll.
        const bool done = r.moveDone && (seenMoving || Clock::now() - start > kStartShows);
        // The last reading is always printed, even when the interval has not passed.
        if (Clock::now() >= nextLine || done) {
            if (out.json) {
                Json line = readingJson(r);
                line["moving"] = !r.moveDone;
                printJson(line);
            } else {
                std::printf("%s%s\n", readingText(r).c_str(), r.moveDone ? "" : "  moving");
            }
            std::fflush(stdout);
            nextLine = Clock::now() + interval;
        }
        if (done) {
            if (!out.json) {
                std::printf("%s done\n", what);
            }
            return kExitOk;
        }
        if (s.lost()) {
            printError("the connection was lost");
            return kExitFailed;
        }
        if (Wakeup::instance().interrupted()) {
            stopJaws(s);
            // Waits up to 2 s for the stop reply, even after Ctrl-C, so the stop reaches the box
            // before the tool ends.
            s.waitForReplies(1, 2s, Interrupts::kThroughInterrupt);
            printError("interrupted: the jaws were stopped");
            return kExitInterrupted;
        }
        if (Clock::now() >= deadline) {
            stopJaws(s);
            s.waitForReplies(1, 2s, Interrupts::kThroughInterrupt);
            printError(std::string(what) +
                       " did not end within the timeout: the jaws were stopped");
            return kExitFailed;
        }
        // The box is polled at least every 50 ms, so the done, lost, Ctrl-C and deadline checks
        // stay prompt with a long print interval.
        Wakeup::instance().wait(std::min(interval, std::chrono::milliseconds(50)));
    }
}

int runTensile(Session& s, const OutputOptions& out, const TensileOptions& o)
{
    const std::string action = o.operands.empty() ? "" : o.operands[0];
    // Any failure to open ends with the session's own exit code.
    if (const int code = s.open(); code != kExitOk) {
        return code;
    }
    if (!isTensileStage(s)) {
        printError(
            "the connected stage is not a tensile test stage (try --simulate=tensile-stage)");
        return kExitFailed;
    }
    // `set` and `run` both send the settings first; any refusal ends the command before a start.
    if (action == "set" || action == "run") {
        if (!applySettings(s, o)) {
            return kExitFailed;
        }
    }
    if (action == "set") {
        const Reading r = read(s);
        if (out.json) {
            Json j = readingJson(r);
            j.erase("cyclesDone"); // no test runs yet
            j["ok"] = true;
            j["velocity"] = jsonFloat(value(s, eStageValueTypeTstMotorVel).vFloat32);
            j["distance"] = jsonFloat(value(s, eStageValueTypeTstMotorDistance).vFloat32);
            j["minExtent"] = jsonFloat(value(s, eStageValueTypeTstMinExtent).vFloat32);
            j["maxExtent"] = jsonFloat(value(s, eStageValueTypeTstMaxExtent).vFloat32);
            j["closing"] = value(s, eStageValueTypeTstTableDirection).vBoolean;
            printJson(j);
        } else {
            // The text form reads the extents and the direction back from the box, so it shows
            // what the stage holds, not what was asked.
            std::printf("mode %s, extents %s to %s, cycles %u, direction %s\n", modeName(r.mode),
                        formatFloat(value(s, eStageValueTypeTstMinExtent).vFloat32).c_str(),
                        formatFloat(value(s, eStageValueTypeTstMaxExtent).vFloat32).c_str(),
                        r.cycles,
                        value(s, eStageValueTypeTstTableDirection).vBoolean ? "close" : "open");
        }
        return kExitOk;
    }
    if (action == "run") {
        // A false reply means the start message went nowhere; the follow loop is not entered.
        if (!s.message(eQuorixFunctionMsgCode_StartMotors, variantBool(true),
                       variantU32(kTensileMotor))
                 .vBoolean) {
            printError("the library found no tensile motor card to start");
            return kExitFailed;
        }
        return follow(s, out, o, "test");
    }
    if (action == "stop") {
        stopJaws(s);
        // The reply to the stop is awaited before the reading, so the printed position is taken
        // after the stop.
        s.waitForReplies(1, 2s, Interrupts::kThroughInterrupt);
        const Reading r = read(s);
        if (out.json) {
            Json j = readingJson(r);
            j["ok"] = true;
            j["stopped"] = true;
            printJson(j);
        } else {
            std::printf("jaws stopped: %s\n", readingText(r).c_str());
        }
        return kExitOk;
    }
    if (action == "home") {
        // Homing is followed like a run, with the same timeout and Ctrl-C stop.
        if (!s.message(eQuorixFunctionMsgCode_TstHome).vBoolean) {
            printError("the stage did not take the homing");
            return kExitFailed;
        }
        return follow(s, out, o, "homing");
    }
    // zero force | zero position
    const bool force = o.operands[1] == "force";
    // Only `zero` gets this far, and `checkOperands` has made sure its second operand is force or
    // position.
    if (!s.message(force ? eQuorixFunctionMsgCode_TstZeroForce
                         : eQuorixFunctionMsgCode_TstZeroPosition)
             .vBoolean) {
        printError("the stage did not take the zeroing");
        return kExitFailed;
    }
    // Unlike the stop waits, this one does not set `kThroughInterrupt`.
    s.waitForReplies(1, 2s);
    if (out.json) {
        printJson({{"ok", true}, {"zeroed", force ? "force" : "position"}});
    } else {
        std::printf("%s zeroed\n", force ? "force" : "position");
    }
    return kExitOk;
}

/// The operand check: an exit code to end with, or none.
std::optional<std::string> checkOperands(const TensileOptions& o)
{
    static const std::vector<std::string> actions = {"set", "run", "stop", "home", "zero"};
    // A non-empty result is the usage message the run callback prints with the help.
    if (o.operands.empty()) {
        return "tensile needs an action: set, run, stop, home or zero";
    }
    const std::string& action = o.operands[0];
    if (std::find(actions.begin(), actions.end(), action) == actions.end()) {
        return "unknown tensile action '" + action +
               "'; tensile takes set, run, stop, home or zero";
    }
    if (action == "zero") {
        // `zero` needs exactly one operand, force or position; every other action takes none.
        if (o.operands.size() != 2 || (o.operands[1] != "force" && o.operands[1] != "position")) {
            return "tensile zero takes force or position";
        }
    } else if (o.operands.size() > 1) {
        return "tensile " + action + " takes no operand '" + o.operands[1] + "'";
    }
    if (!o.mode.empty() && std::none_of(kModes.begin(), kModes.end(),
                                        [&](const ModeName& m) { return o.mode == m.name; })) {
        return "unknown mode '" + o.mode + "'; modes: velocity, step, cycle, force, relax, stop";
    }
    // An empty direction means none was given and leaves the stage's direction alone.
    if (!o.direction.empty() && o.direction != "open" && o.direction != "close") {
        return "direction is open or close, not '" + o.direction + "'";
    }
    return std::nullopt;
}

} // namespace

std::vector<Verb> addTensileVerbs(CLI::App& app, const VerbContext& context)
{
    // Shared so that CLI11's bound options and both callbacks write and read one object that
    // outlives this function.
    auto options = std::make_shared<TensileOptions>();
    // Set by the check callback and read by the run callback, which must come after it.
    auto usage = std::make_shared<std::optional<std::string>>();
    CLI::App* tensile =
        app.add_subcommand("tensile", "run and watch tests on a tensile test stage");
    tensile->add_option("ACTION", options->operands, "set, run, stop, home, or zero force|position")
        ->type_name("");
    tensile->add_option("--mode", options->mode, "velocity, step, cycle, force, relax or stop");
    tensile->add_option("--velocity", options->velocity, "jaw velocity");
    tensile->add_option("--distance", options->distance, "step or cycle distance");
    tensile->add_option("--min-extent", options->minExtent, "smallest raw position allowed");
    tensile->add_option("--max-extent", options->maxExtent, "largest raw position allowed");
    tensile->add_option("--cycles", options->cycles, "cycles of a cycle test (0: until stopped)");
    tensile->add_option("--direction", options->direction, "open or close");
    tensile->add_option("--interval", options->interval, "seconds between live lines (run, home)");
    tensile->add_option("--timeout", options->timeout, "seconds a run or homing may take");
    return {Verb{tensile, [options, usage] { *usage = checkOperands(*options); },
                 [options, usage, &context](Session& session) {
                     // A usage failure never touches the box.
                     if (*usage) {
                         printError(**usage + context.help());
                         return static_cast<int>(kExitUsage);
                     }
                     return runTensile(session, context.output, *options);
                 }}};
}

} // namespace quorix_tool
