// shear: the shear cell card's verbs.
#include "ShearCommands.h"

#include "Json.h"
#include "Terminal.h"
#include "Wakeup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace quorix_tool {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// ControllerStatus bits of the shear cell's motors.
constexpr int kRotationStoppedBit = 52;
// Read by motorStopped as a bit of the 64-bit word that GetStatus returns. A set bit means the
// motor is stopped, so show reports it moving when the bit is clear.
constexpr int kGapStoppedBit = 53;
/// Motor 6 of message 20 is the shear cell card's.
constexpr uint32_t kShearMotor = 6;
/// A calibration gives up after 110 ticks of at most a second.
constexpr double kCalibrationWait = 130.0; // seconds

// Pairs a shear mode's name with its number. kModes is the one table that both modeName and
// parseMode search, so a mode listed there is both printed and accepted.
struct ModeName
{
    const char* name;
    uint32_t mode;
};

// Mode numbers 0 to 3. parseMode takes either form, so '--mode oscillation' and '--mode 2' both
// give mode 2.
constexpr ModeName kModes[] = {
    {"steady", 0},
    {"strain", 1},
    {"oscillation", 2},
    {"gap", 3},
};

/// The check's error bits, each with its name and what it means.
struct CheckBit
{
    // A one-bit mask tested against the word HssCheckValues answers. Several can be set at once:
    // 0x06 names both gap and strain.
    uint32_t bit;
    const char* name;
    const char* text;
};

// The table's order is the order in which failed tests are printed and listed in JSON. A bit set
// outside these five shows only in printCheck's hex value.
constexpr CheckBit kCheckBits[] = {
    {0x01, "stage", "the stage is no shear cell stage, or the mode is above 3"},
    {0x02, "gap", "the gap is outside 5 um to the card's maximum"},
    {0x04, "strain", "the strain (in oscillation, strain or frequency) is out of range"},
    {0x08, "velocity", "the rotation velocity rate x gap / 7500 is outside the card's range"},
    {0x10, "oscillation", "the oscillation cannot be run with these values"},
};

// Filled in by CLI11 while it parses. An empty optional means the option was not given, which is
// how hasRunOptions and overlay tell an absent value from a given 0.
struct ShearState
{
    // Element 0 is the action, and none at all means show. jog reads elements 1 and 2, and
    // calibrate reads element 1, after validate has checked the count.
    std::vector<std::string> operands; // ACTION, then its operands
    std::optional<std::string> mode;
    std::optional<float> gap, rate, frequency, strain, velocity;
    // Kept as an int so that validate can reject any value other than 0 or 1 before it is written
    // as a boolean.
    std::optional<int> direction;
    bool wait = false;
    // 0 means not given: calibrate then waits kCalibrationWait seconds.
    double timeout = 0;
};

// Returns "unknown" for a code outside the table, so the printf and JSON callers always get a
// string.
const char* modeName(uint32_t mode)
{
    for (const ModeName& m : kModes) {
        if (m.mode == mode) {
            return m.name;
        }
    }
    return "unknown";
}

// The number form is compared with std::to_string, so only the plain decimal matches: "2" gives
// mode 2, while "02" or " 2" give nullopt.
std::optional<uint32_t> parseMode(const std::string& text)
{
    for (const ModeName& m : kModes) {
        if (text == m.name || text == std::to_string(m.mode)) {
            return m.mode;
        }
    }
    return std::nullopt;
}

// Asks GetValue with the value type as p1 and takes the float member of the reply. The
// dispatcher's ok answer is not asked for.
float getFloat(const Session& s, StageValueType type)
{
    return s.message(eQuorixFunctionMsgCode_GetValue, variantU32(type)).vFloat32;
}

// Like getFloat, but takes the boolean member of the reply.
bool getBool(const Session& s, StageValueType type)
{
    return s.message(eQuorixFunctionMsgCode_GetValue, variantU32(type)).vBoolean;
}

// The boolean answer is what editRun and jog treat as the card taking the value.
bool setFloat(const Session& s, StageValueType type, float value)
{
    return s.message(eQuorixFunctionMsgCode_SetValue, variantU32(type), variantFloat(value))
        .vBoolean;
}

// Asks the option board type of slots 1 to 4 in turn and stops at the first shear cell board.
bool hasShearCard(const Session& s)
{
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        if (s.message(eQuorixFunctionMsgCode_GetOptionBoardType, variantU32(slot)).vUint32 ==
            eOptionBoardTypeHSS) {
            return true;
        }
    }
    return false;
}

// Asks the status word afresh on each call, so two calls in show may see different moments.
bool motorStopped(const Session& s, int bit)
{
    return ((s.message(eQuorixFunctionMsgCode_GetStatus).vUint64 >> bit) & 1U) != 0;
}

/// The run being edited, as the card answers it.
HSSVars editedRun(const Session& s)
{
    // Zero-initialised, so any HSSVars field not read below stays 0.
    HSSVars vars{};
    Variant mode = s.message(eQuorixFunctionMsgCode_GetValue, variantU32(eStageValueTypeHssMode));
    // The mode comes back in the float member. The cast truncates it, so 2.0 gives mode 2.
    vars.shearMode = static_cast<uint32_t>(mode.vFloat32);
    vars.gap = getFloat(s, eStageValueTypeHssGap);
    vars.strain = getFloat(s, eStageValueTypeHssStrain);
    vars.shearRate = getFloat(s, eStageValueTypeHssRate);
    vars.frequency = getFloat(s, eStageValueTypeHssFrequency);
    // The card's boolean direction becomes 1 or 0, the same values that --direction takes.
    vars.direction = getBool(s, eStageValueTypeHssDirection) ? 1 : 0;
    return vars;
}

// Covers only the run's fields. --velocity, --wait and --timeout are not run options.
bool hasRunOptions(const ShearState& o)
{
    return o.mode || o.gap || o.rate || o.frequency || o.strain || o.direction;
}

/// The options laid over `vars`.
void overlay(const ShearState& o, HSSVars& vars)
{
    if (o.mode) {
        // Dereferenced without a check: validate has already rejected any mode that parseMode
        // cannot read.
        vars.shearMode = *parseMode(*o.mode);
    }
    // value_or keeps the card's value for each option that was not given.
    vars.gap = o.gap.value_or(vars.gap);
    vars.shearRate = o.rate.value_or(vars.shearRate);
    vars.frequency = o.frequency.value_or(vars.frequency);
    vars.strain = o.strain.value_or(vars.strain);
    if (o.direction) {
        vars.direction = static_cast<uint8_t>(*o.direction);
    }
}

// Gives the mode as its name and the floats through jsonFloat. The same object shape is used by
// check, apply and start.
Json runJson(const HSSVars& v)
{
    return {{"mode", modeName(v.shearMode)},  {"gap", jsonFloat(v.gap)},
            {"rate", jsonFloat(v.shearRate)}, {"frequency", jsonFloat(v.frequency)},
            {"strain", jsonFloat(v.strain)},  {"direction", v.direction}};
}

void printRun(const char* title, const HSSVars& v)
{
    std::printf("%s: mode %s, gap %s um, rate %s, frequency %s Hz, strain %s, direction %u\n",
                title, modeName(v.shearMode), formatFloat(v.gap).c_str(),
                formatFloat(v.shearRate).c_str(), formatFloat(v.frequency).c_str(),
                formatFloat(v.strain).c_str(), v.direction);
}

// An empty array when bits is 0. Names follow kCheckBits order.
Json checkJson(uint32_t bits)
{
    Json names = Json::array();
    for (const CheckBit& b : kCheckBits) {
        if ((bits & b.bit) != 0) {
            names.push_back(b.name);
        }
    }
    return names;
}

// The hex shows every bit set, including bits with no name: for example 0x05 for stage plus
// strain.
void printCheck(uint32_t bits)
{
    if (bits == 0) {
        std::printf("the run passes the card's check\n");
        return;
    }
    std::printf("the run fails the card's check (bits 0x%02X):\n", bits);
    for (const CheckBit& b : kCheckBits) {
        if ((bits & b.bit) != 0) {
            std::printf("  %-12s %s\n", b.name, b.text);
        }
    }
}

/// Writes the options into the edited run; an exit code.
int editRun(const Session& s, const ShearState& o)
{
    // Holds a reference to the optional inside `o`, not a copy, so the table is only valid while
    // `o` lives.
    struct Edit
    {
        const std::optional<float>& value;
        StageValueType type;
        const char* name;
    };
    // The mode goes first, as a u32. A refusal returns before any other value is written.
    if (o.mode && !s.message(eQuorixFunctionMsgCode_SetValue, variantU32(eStageValueTypeHssMode),
                             variantU32(*parseMode(*o.mode)))
                       .vBoolean) {
        printError("the card did not take the mode " + *o.mode);
        return kExitFailed;
    }
    const Edit edits[] = {
        {o.gap, eStageValueTypeHssGap, "gap"},
        {o.rate, eStageValueTypeHssRate, "rate"},
        {o.frequency, eStageValueTypeHssFrequency, "frequency"},
        {o.strain, eStageValueTypeHssStrain, "strain"},
    };
    // Values are written one by one in table order. A refusal stops the loop but leaves the
    // earlier writes on the card: with --gap 800 --rate 5 and the rate refused, the gap of 800
    // stays written.
    for (const Edit& e : edits) {
        if (!e.value) {
            continue;
        }
        if (!setFloat(s, e.type, *e.value)) {
            // After a refusal, the card's minimum and maximum for that value type are asked only
            // so the error can name the accepted range.
            const float low =
                s.message(eQuorixFunctionMsgCode_GetMinValue, variantU32(e.type)).vFloat32;
            const float high =
                s.message(eQuorixFunctionMsgCode_GetMaxValue, variantU32(e.type)).vFloat32;
            printError(std::string("the card did not take the ") + e.name + " " +
                       formatFloat(*e.value) + ": it takes " + formatFloat(low) + " to " +
                       formatFloat(high));
            return kExitFailed;
        }
    }
    // The direction is written last, as a boolean, and only after every float was taken.
    if (o.direction &&
        !s.message(eQuorixFunctionMsgCode_SetValue, variantU32(eStageValueTypeHssDirection),
                   variantBool(*o.direction != 0))
             .vBoolean) {
        printError("the card did not take the direction");
        return kExitFailed;
    }
    return kExitOk;
}

/// Waits until the box has answered `commands` commands; an exit code.
int confirm(Session& s, unsigned commands, const char* what)
{
    // Boxes whose replies keep their order are confirmed by counting replies. The others are
    // confirmed by a pause in the replies. Any ending other than kConfirmed goes to unconfirmed
    // with `what`.
    const Confirmation c = s.repliesInOrder() ? s.waitForReplies(commands, kConfirmTimeout)
                                              : s.waitForQuietQueue(commands, kConfirmTimeout);
    return c == Confirmation::kConfirmed ? kExitOk : unconfirmed(s, c, what, "");
}

// In JSON mode the given object gains "ok": true and `text` is dropped. Otherwise only the text is
// printed. Either way the result is kExitOk.
int done(const OutputOptions& out, Json json, const std::string& text)
{
    if (out.json) {
        json["ok"] = true;
        printJson(json);
    } else {
        std::printf("%s\n", text.c_str());
    }
    return kExitOk;
}

// Prints the reason on stderr and gives kExitFailed.
int refused(const std::string& text)
{
    printError(text);
    return kExitFailed;
}

// Reads every value before printing anything, so the JSON and text forms report the same readings.
int show(Session& s, const OutputOptions& out)
{
    const HSSVars run = editedRun(s);
    const bool shearStage =
        s.message(eQuorixFunctionMsgCode_GetStageType).vUint32 == eStageGroupHSS;
    // Asked even off a shear cell stage, but then reported only as JSON null or as a note.
    const uint32_t bits = s.message(eQuorixFunctionMsgCode_HssCheckValues).vUint32;
    const bool rotationStopped = motorStopped(s, kRotationStoppedBit);
    const bool gapStopped = motorStopped(s, kGapStoppedBit);
    const float gapVelocity = getFloat(s, eStageValueTypeHssGapVel);
    const float rotVelocity = getFloat(s, eStageValueTypeHssRotVel);
    const float jogGap = getFloat(s, eStageValueTypeHssJogGap);
    const float jogGapVelocity = getFloat(s, eStageValueTypeHssJogGapVel);
    const float jogRotVelocity = getFloat(s, eStageValueTypeHssJogRotVel);
    const bool calDone = getBool(s, eStageValueTypeHssSensorCalDone);
    const bool calSuccess = getBool(s, eStageValueTypeHssSensorCalSuccess);
    const float measured = getFloat(s, eStageValueTypeHssGapPos);
    // The moving flags are the stopped bits inverted.
    if (out.json) {
        printJson({{"run", runJson(run)},
                   {"check", shearStage ? checkJson(bits) : Json(nullptr)},
                   {"gapVelocity", jsonFloat(gapVelocity)},
                   {"rotationVelocity", jsonFloat(rotVelocity)},
                   {"jogGap", jsonFloat(jogGap)},
                   {"jogGapVelocity", jsonFloat(jogGapVelocity)},
                   {"jogRotationVelocity", jsonFloat(jogRotVelocity)},
                   {"calibrationDone", calDone},
                   {"calibrationSuccess", calSuccess},
                   {"rotationMoving", !rotationStopped},
                   {"gapMoving", !gapStopped},
                   {"gapPosition", jsonFloat(measured)}});
        return kExitOk;
    }
    printRun("run", run);
    if (shearStage) {
        printCheck(bits);
    } else {
        std::printf("the card checks runs only on a shear cell stage\n");
    }
    std::printf("velocities: gap %s um/s, rotation %s turns/s\n", formatFloat(gapVelocity).c_str(),
                formatFloat(rotVelocity).c_str());
    std::printf("jogs: gap to %s um at %s um/s, rotation at %s turns/s\n",
                formatFloat(jogGap).c_str(), formatFloat(jogGapVelocity).c_str(),
                formatFloat(jogRotVelocity).c_str());
    std::printf("motors: rotation %s, gap %s; gap position %s um\n",
                rotationStopped ? "stopped" : "moving", gapStopped ? "stopped" : "moving",
                formatFloat(measured).c_str());
    // Success is only reported once the card says the calibration is done.
    std::printf("sensor calibration: %s\n",
                calDone ? (calSuccess ? "done, succeeded" : "done, failed") : "not done");
    return kExitOk;
}

// With run options, the options are laid over a copy of the card's edited run and a pointer to
// that local copy is checked, so nothing on the card changes. Without options, the card checks its
// own edited run.
int check(Session& s, const OutputOptions& out, const ShearState& o)
{
    uint32_t bits = 0;
    HSSVars run = editedRun(s);
    if (hasRunOptions(o)) {
        overlay(o, run);
        bits = s.message(eQuorixFunctionMsgCode_HssCheckValues, variantPtr(&run)).vUint32;
    } else {
        bits = s.message(eQuorixFunctionMsgCode_HssCheckValues).vUint32;
    }
    // In JSON mode a failed check prints one error line per failed test and no result object.
    if (out.json && bits != 0) {
        // A failed check is the command's failure: its one JSON object is
        // the error object, each failed test one of its messages.
        for (const CheckBit& b : kCheckBits) {
            if ((bits & b.bit) != 0) {
                printError(std::string("the run fails the card's check: ") + b.name);
            }
        }
    } else if (out.json) {
        printJson(
            {{"ok", true}, {"run", runJson(run)}, {"bits", bits}, {"errors", checkJson(bits)}});
    } else {
        printRun("run", run);
        printCheck(bits);
    }
    // Any failed test gives kExitFailed, in both output modes.
    return bits == 0 ? kExitOk : kExitFailed;
}

/// Why an apply was refused: the check's tests, or the moving gap.
int applyRefused(Session& s, const OutputOptions& out)
{
    // Checks the card's edited run again. If it passes, the refusal is put down to the moving gap
    // motor.
    const uint32_t bits = s.message(eQuorixFunctionMsgCode_HssCheckValues).vUint32;
    if (bits != 0) {
        if (!out.json) {
            printCheck(bits);
        }
        return refused("nothing applied: the run fails the card's check");
    }
    return refused("nothing applied: the gap motor is moving");
}

// Edits, then reads the run back, so the printed run is what the card holds and not just the
// options.
int apply(Session& s, const OutputOptions& out, const ShearState& o)
{
    if (const int code = editRun(s, o); code != kExitOk) {
        return code;
    }
    const HSSVars run = editedRun(s);
    if (s.message(eQuorixFunctionMsgCode_HssApplyValues).vBoolean) {
        // A running shear takes the applied run at once.
        const bool running = !motorStopped(s, kRotationStoppedBit);
        if (running) {
            if (const int code = confirm(s, 3, "the running shear's new values"); code != kExitOk) {
                return code;
            }
        }
        if (!out.json) {
            printRun("applied", run);
        }
        // "restarted" repeats the running flag. The text tells a stopped shear how to start.
        return done(out, {{"applied", true}, {"run", runJson(run)}, {"restarted", running}},
                    running ? "the running shear took the new values"
                            : "start it with 'quorix shear start'");
    }
    return applyRefused(s, out);
}

// The order is edit, apply, read back, start motor 6, then wait for three replies. A refused apply
// stops before any start is sent.
int start(Session& s, const OutputOptions& out, const ShearState& o)
{
    // The library keeps the applied run per process: a start applies the
    // run edited here (with the options) first, so that it is this run the
    // box gets.
    if (const int code = editRun(s, o); code != kExitOk) {
        return code;
    }
    if (!s.message(eQuorixFunctionMsgCode_HssApplyValues).vBoolean) {
        return applyRefused(s, out);
    }
    const HSSVars run = editedRun(s);
    // true starts the motors. kShearMotor picks the shear cell card's motor.
    if (!s.message(eQuorixFunctionMsgCode_StartMotors, variantBool(true), variantU32(kShearMotor))
             .vBoolean) {
        return refused("the library found no shear cell card to start (the stage must report "
                       "hss300Stage)");
    }
    if (const int code = confirm(s, 3, "the shear start"); code != kExitOk) {
        return code;
    }
    if (!out.json) {
        printRun("started", run);
    }
    return done(out, {{"started", true}, {"run", runJson(run)}}, "the shear runs");
}

// One HssStop message, then the same three-reply confirmation as start.
int stop(Session& s, const OutputOptions& out)
{
    if (!s.message(eQuorixFunctionMsgCode_HssStop).vBoolean) {
        return refused("the library found no shear cell card to stop");
    }
    if (const int code = confirm(s, 3, "the shear stop"); code != kExitOk) {
        return code;
    }
    return done(out, {{"stopped", true}}, "shear motors stopped");
}

// validate has already made operand 1 "gap" or "rotation" and operand 2 a whole number or "stop".
int jog(Session& s, const OutputOptions& out, const ShearState& o)
{
    const std::string& axis = o.operands[1];
    const std::string& what = o.operands[2];
    const bool gap = axis == "gap";
    const bool begin = what != "stop";
    if (begin) {
        // strtod gets no end pointer here, because validate checked that the whole text is a
        // number.
        const float value = static_cast<float>(std::strtod(what.c_str(), nullptr));
        // A gap jog writes a target gap, a rotation jog a rotation velocity: "jog gap 800" writes
        // 800 to JogGap, and "jog rotation 0.5" writes 0.5 to JogRotVel.
        const StageValueType target = gap ? eStageValueTypeHssJogGap : eStageValueTypeHssJogRotVel;
        if (!setFloat(s, target, value)) {
            return refused("the card did not take the jog " +
                           std::string(gap ? "gap " : "velocity ") + formatFloat(value));
        }
        // Only reachable for a starting gap jog, since validate rejects --velocity anywhere else.
        if (o.velocity && !setFloat(s, eStageValueTypeHssJogGapVel, *o.velocity)) {
            return refused("the card did not take the jog velocity " + formatFloat(*o.velocity));
        }
    }
    const uint32_t code =
        gap ? eQuorixFunctionMsgCode_HssStartJogGap : eQuorixFunctionMsgCode_HssStartJogRot;
    // true starts the jog and false ends it. "stop" skips the writes above and sends only false.
    if (!s.message(code, variantBool(begin)).vBoolean) {
        return refused(std::string("the card refused the ") + (gap ? "gap" : "rotation") +
                       " jog: a run holds the cell, or a motor moves without a jog");
    }
    // A gap jog waits for two replies, a rotation jog for one.
    if (const int c = confirm(s, gap ? 2 : 1, "the jog"); c != kExitOk) {
        return c;
    }
    return done(out, {{"axis", axis}, {"jogging", begin}},
                std::string(gap ? "gap" : "rotation") + (begin ? " jog started" : " jog ended"));
}

// No values are written first. The message alone starts the move, and three replies confirm it.
int reference(Session& s, const OutputOptions& out)
{
    if (!s.message(eQuorixFunctionMsgCode_HssGotoReference).vBoolean) {
        return refused("the card refused the reference move: a run holds the cell or a motor "
                       "moves");
    }
    if (const int code = confirm(s, 3, "the reference move"); code != kExitOk) {
        return code;
    }
    return done(out, {{"reference", true}}, "moving to the reference position");
}

int calibrate(Session& s, const OutputOptions& out, const ShearState& o)
{
    // validate allows exactly one digit from 0 to 3, so the conversion cannot fail.
    const uint32_t type = static_cast<uint32_t>(std::strtoul(o.operands[1].c_str(), nullptr, 10));
    if (!s.message(eQuorixFunctionMsgCode_HssSensorCal, variantU32(type)).vBoolean) {
        return refused("the card refused the calibration: one runs already, a run holds the "
                       "cell, or a motor moves");
    }
    // Without --wait, or for type 3 even with --wait, only the start is confirmed, with two
    // replies, and the calibration is not followed.
    if (!o.wait || type == 3) {
        if (const int code = confirm(s, 2, "the calibration start"); code != kExitOk) {
            return code;
        }
        return done(out, {{"calibration", type}, {"started", true}},
                    "sensor calibration " + std::to_string(type) + " started");
    }
    const double timeout = o.timeout > 0 ? o.timeout : kCalibrationWait;
    // Converts the seconds to steady-clock ticks: --timeout 2.5 gives a deadline 2.5 s from now.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout));
    // Polls the done flag on each pass, then tests in order: a lost connection, Ctrl-C, the
    // deadline.
    while (!getBool(s, eStageValueTypeHssSensorCalDone)) {
        if (s.lost()) {
            return connectionLost(s);
        }
        // Ctrl-C ends only the tool's wait: kExitInterrupted is returned while the calibration
        // goes on.
        if (Wakeup::instance().interrupted()) {
            printError("interrupted; the calibration goes on in the library");
            return kExitInterrupted;
        }
        if (Clock::now() >= deadline) {
            return refused("the calibration did not end within " +
                           formatFloat(static_cast<float>(timeout)) + " s");
        }
        // Sleeps for at most 1 s or the time left, rounded up to whole milliseconds so a remainder
        // under 1 ms still waits 1 ms and not 0: 2.5 s left waits 1 s, 0.3 s left waits 300 ms.
        Wakeup::instance().wait(std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(deadline - Clock::now(), 1s)));
    }
    // Read only once the done flag is set. A failed calibration gives "ok": false in JSON and
    // kExitFailed.
    const bool success = getBool(s, eStageValueTypeHssSensorCalSuccess);
    if (out.json) {
        printJson({{"ok", success}, {"calibration", type}, {"done", true}, {"success", success}});
    } else {
        std::printf("sensor calibration %u %s\n", type, success ? "succeeded" : "failed");
    }
    return success ? kExitOk : kExitFailed;
}

/// The operand rules; an error text, empty when the line is good.
std::string validate(const ShearState& o)
{
    // Checks the whole line before the box is opened, so a usage error never reaches the
    // connection.
    static const std::vector<std::string> actions = {
        "show", "set", "check", "apply", "start", "stop", "jog", "reference", "calibrate"};
    // No operand at all means show, as in runShear.
    const std::string action = o.operands.empty() ? "show" : o.operands[0];
    if (std::find(actions.begin(), actions.end(), action) == actions.end()) {
        return "unknown shear action '" + action +
               "'; shear takes show, set, check, apply, start, stop, jog, reference or calibrate";
    }
    if (o.mode && !parseMode(*o.mode)) {
        return "unknown mode '" + *o.mode + "'; modes: steady, strain, oscillation, gap (0 to 3)";
    }
    if (o.direction && *o.direction != 0 && *o.direction != 1) {
        return "the direction is 0 or 1";
    }
    // Run options belong only to actions that edit or check a run: 'shear show --gap 5' is
    // rejected.
    const bool runAction =
        action == "set" || action == "check" || action == "apply" || action == "start";
    if (hasRunOptions(o) && !runAction) {
        return "the run options go with 'shear set', 'shear check', 'shear apply' or 'shear "
               "start'";
    }
    if (action == "jog") {
        // A jog needs exactly the axis and the target: three operands with the action.
        if (o.operands.size() != 3 || (o.operands[1] != "gap" && o.operands[1] != "rotation")) {
            return "jog needs an axis and a target, e.g. 'quorix shear jog gap 800', 'quorix "
                   "shear jog rotation 0.5' or 'quorix shear jog gap stop'";
        }
        char* end = nullptr;
        const std::string& what = o.operands[2];
        (void)std::strtod(what.c_str(), &end);
        // An empty target is rejected on its own, because strtod leaves end on its terminator and
        // *end alone would pass it.
        if (what != "stop" && (what.empty() || *end != '\0')) {
            return "the jog target '" + what + "' is no number (or 'stop')";
        }
        // --velocity is only for starting a gap jog, not for rotation or "stop".
        if (o.velocity && (o.operands[1] != "gap" || what == "stop")) {
            return "--velocity goes with 'shear jog gap UM'";
        }
        // A valid jog returns here, before the --wait, --timeout and extra-operand tests below.
        return "";
    }
    if (o.velocity) {
        return "--velocity goes with 'shear jog gap UM'";
    }
    if (action == "calibrate") {
        const std::string type = o.operands.size() == 2 ? o.operands[1] : "";
        // Exactly one character from '0' to '3': "10", "" and a missing type are all rejected.
        if (type.size() != 1 || type[0] < '0' || type[0] > '3') {
            return "calibrate needs its type, 0 to 3, e.g. 'quorix shear calibrate 1 --wait'";
        }
        return "";
    }
    // Reached only by actions other than jog and calibrate.
    if (o.wait || o.timeout > 0) {
        return "--wait and --timeout go with 'shear calibrate'";
    }
    // The remaining actions take only the action word itself.
    if (o.operands.size() > 1) {
        return "shear " + action + " takes no operand '" + o.operands[1] + "'";
    }
    return "";
}

// Order: validate, open, check for a shear cell card in slots 1 to 4, then dispatch. show and set
// work on any stage, while the other actions also need a shear cell stage.
int runShear(Session& s, const OutputOptions& out, const ShearState& o)
{
    if (const std::string error = validate(o); !error.empty()) {
        printError(error + "; see 'quorix shear --help'");
        return kExitUsage;
    }
    if (const int code = s.open(); code != kExitOk) {
        return code;
    }
    if (!hasShearCard(s)) {
        return refused("the connected box has no shear cell card (see 'quorix cards')");
    }
    const std::string action = o.operands.empty() ? "show" : o.operands[0];
    if (action == "show") {
        return show(s, out);
    }
    // Writes the options into the card's edited run without applying them, then shows the result.
    if (action == "set") {
        if (const int code = editRun(s, o); code != kExitOk) {
            return code;
        }
        return show(s, out);
    }
    // The card checks and drives a run only on a shear cell stage; without
    // one the library refuses these messages (a check would read as 0).
    if (s.message(eQuorixFunctionMsgCode_GetStageType).vUint32 != eStageGroupHSS) {
        return refused("the library reports no shear cell stage (group 8) for this box: the "
                       "shear card checks and drives runs only on one");
    }
    if (action == "check") {
        return check(s, out, o);
    }
    if (action == "apply") {
        return apply(s, out, o);
    }
    if (action == "start") {
        return start(s, out, o);
    }
    if (action == "stop") {
        return stop(s, out);
    }
    if (action == "jog") {
        return jog(s, out, o);
    }
    if (action == "reference") {
        return reference(s, out);
    }
    // Reached only for calibrate, since validate leaves no other action.
    return calibrate(s, out, o);
}

} // namespace

// Registers the shear subcommand and returns one Verb whose last callable runs runShear with the
// parsed state.
std::vector<Verb> addShearVerbs(CLI::App& app, const VerbContext& context)
{
    // Shared, so the options CLI11 writes into at parse time stay alive inside the runner's
    // capture after this function returns.
    auto state = std::make_shared<ShearState>();
    CLI::App* shear = app.add_subcommand("shear", "the shear cell card: edit, check, apply, start "
                                                  "and stop a run, jog, reference, calibrate");
    shear
        ->add_option("ACTION", state->operands,
                     "show (default), set, check, apply, start, stop, jog gap|rotation "
                     "TARGET|stop, reference, calibrate TYPE")
        ->type_name("");
    shear->add_option("--mode", state->mode, "run: steady, strain, oscillation or gap (0 to 3)")
        ->type_name("MODE");
    shear->add_option("--gap", state->gap, "run: the gap, um")->type_name("UM");
    shear->add_option("--rate", state->rate, "run: the shear rate")->type_name("R");
    shear->add_option("--frequency", state->frequency, "run: the oscillation frequency, Hz")
        ->type_name("HZ");
    shear->add_option("--strain", state->strain, "run: the strain")->type_name("S");
    shear->add_option("--direction", state->direction, "run: the rotation direction, 0 or 1")
        ->type_name("0|1");
    shear->add_option("--velocity", state->velocity, "jog gap: the gap jog velocity, um/s")
        ->type_name("UM/S");
    shear->add_flag("--wait", state->wait, "calibrate: follow the calibration to its end");
    shear
        ->add_option("--timeout", state->timeout,
                     "calibrate --wait: give up after this many seconds (default 130)")
        ->type_name("S");
    // The address of context.output is kept, so `context` must outlive the returned Verb.
    const OutputOptions* output = &context.output;
    return {{shear, [] {}, [state, output](Session& s) { return runShear(s, *output, *state); }}};
}

} // namespace quorix_tool
