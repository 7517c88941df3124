// plunger start/stop, plunger script and plunger show.
#include "PlungerCommands.h"

#include "Json.h"
#include "Names.h"
#include "Terminal.h"
#include "Wakeup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace quorix_tool {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// The functions `plunger start|stop` switches, with their message.
struct Function
{
    const char* name;
    uint32_t message;
    const char* what;
};

// check looks these up by exact, case-sensitive name; the glow entry's message is also the one
// runSwitch adds a note for and the one runScript uses to stop a script on Ctrl-C.
constexpr std::array<Function, 6> kFunctions{{
    {"incubator", eQuorixFunctionMsgCode_PlungerIncubator, "the incubator"},
    {"bath", eQuorixFunctionMsgCode_PlungerEthaneBath, "the ethane bath"},
    {"glow", eQuorixFunctionMsgCode_PlungerGlowCycle, "a glow cycle"},
    {"suction", eQuorixFunctionMsgCode_PlungerSuction, "the suction"},
    {"fill", eQuorixFunctionMsgCode_PlungerEthaneAutoFill, "the ethane auto-fill"},
    {"nitrogen", eQuorixFunctionMsgCode_PlungerLiquidNitrogen, "the liquid nitrogen"},
}};

/// The step words of a script file.
struct StepWord
{
    const char* word;
    uint32_t type;
    int numbers; ///< operands after the word (glow: start|stop)
};

// The word is matched exactly and case-sensitively; the type is what parsePlungerScript switches
// on and what each step carries to the library.
constexpr std::array<StepWord, 6> kStepWords{{
    {"move1", 0, 2},
    {"move2", 1, 2},
    {"output", 2, -2}, // one or two
    {"reset", 3, 0},
    {"glow", 4, -1}, // start or stop
    {"pause", 5, 1},
}};

/// The readings `plunger show` prints: label, value, kind.
struct Reading
{
    const char* label;
    StageValueType value;
    char kind; ///< 'f' float, 'u' word, 'b' flag
};

// Printed in this order; the kind picks which field of the returned variant is read and how it is
// formatted, so a wrong kind shows the wrong field's bits.
constexpr std::array<Reading, 14> kReadings{{
    {"incubator temperature", eStageValueTypePlungerIncubatorTemp, 'f'},
    {"ethane bath temperature", eStageValueTypePlungerEthaneBathTemp, 'f'},
    {"reading 220", eStageValueTypePlungerValue220, 'f'},
    {"axis 1 position", eStageValueTypePlungerValue233, 'f'},
    {"axis 1 status", eStageValueTypePlungerValue246, 'u'},
    {"axis 2 position", eStageValueTypePlungerValue232, 'f'},
    {"axis 2 status", eStageValueTypePlungerValue247, 'u'},
    {"status word", eStageValueTypePlungerValue244, 'u'},
    {"glow status", eStageValueTypePlungerValue243, 'u'},
    {"auto-fill running", eStageValueTypePlungerFlag231, 'b'},
    {"script running", eStageValueTypePlungerScriptRunning, 'b'},
    {"glow time setting", eStageValueTypePlungerGlowParam1004, 'f'},
    {"suction setting", eStageValueTypePlungerSuctionParam1000, 'f'},
    {"auto-fill low setting", eStageValueTypePlungerAutoFillParam1009, 'f'},
}};

std::string trim(const std::string& text)
{
    // Strips spaces, tabs and carriage returns at both ends, so "  pause 10\r" becomes "pause 10"
    // and a blank line becomes empty.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

/// A finite number written out in full; false for anything else.
bool number(const std::string& text, float& out)
{
    // strtod would read hexadecimal forms such as "0x10"; refusing any x keeps the accepted
    // numbers to plain decimal.
    if (text.empty() || text.find_first_of("xX") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // All of the text must be used, so "12abc" fails; values beyond 3.0e38 are refused so the cast
    // to float stays finite, for example "1e39".
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) ||
        std::fabs(value) > 3.0e38) {
        return false;
    }
    out = static_cast<float>(value);
    return true;
}

bool isPlunger(const Session& session)
{
    // Asked again on every call, so each action checks the stage type after opening rather than
    // relying on a cached value.
    return session.message(eQuorixFunctionMsgCode_GetStageType).vUint32 ==
           static_cast<uint32_t>(eStageGroupPlunger);
}

float floatValue(const Session& session, StageValueType value)
{
    return session.message(eQuorixFunctionMsgCode_GetValue, variantU32(value)).vFloat32;
}

uint32_t wordValue(const Session& session, StageValueType value)
{
    return session.message(eQuorixFunctionMsgCode_GetValue, variantU32(value)).vUint32;
}

bool scriptRuns(const Session& session)
{
    return session.message(eQuorixFunctionMsgCode_PlungerIsExecutingScript).vBoolean;
}

/// What the follower prints when it changes.
std::string stateLine(const Session& session)
{
    const auto rest = [&](StageValueType status) {
        // The code treats bit 2 of an axis status word as the at-rest flag.
        return (wordValue(session, status) & 4u) != 0 ? "at rest" : "moving";
    };
    // snprintf cuts the text to the buffer, so a very long number cannot overrun it.
    char line[240];
    std::snprintf(
        line, sizeof line, "axis 1 %s %s, axis 2 %s %s, glow %s, output %u",
        formatFloat(floatValue(session, eStageValueTypePlungerValue233), 1).c_str(),
        rest(eStageValueTypePlungerValue246),
        formatFloat(floatValue(session, eStageValueTypePlungerValue232), 1).c_str(),
        rest(eStageValueTypePlungerValue247),
        (wordValue(session, eStageValueTypePlungerValue243) & (1u << 17)) != 0 ? "idle" : "running",
        (wordValue(session, eStageValueTypePlungerValue244) >> 2) & 1u);
    return line;
}

int needPlunger(Session& session)
{
    // Every action goes through here: a failed open keeps its own exit code, and a stage of
    // another group ends with kExitFailed before any plunger message is sent.
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    if (!isPlunger(session)) {
        printError("the connected stage is no plunger (try --simulate=plunger)");
        return kExitFailed;
    }
    return kExitOk;
}

int runSwitch(Session& session, const OutputOptions& out, bool start, const Function& function)
{
    if (const int code = needPlunger(session); code != kExitOk) {
        return code;
    }
    // The start flag travels as a bool, so one message both starts and stops; a false reply is
    // reported as a refusal.
    if (!session.message(function.message, variantBool(start)).vBoolean) {
        printError(
            std::string("the library did not ") + (start ? "start " : "stop ") + function.what +
            (function.message == eQuorixFunctionMsgCode_PlungerGlowCycle ? " (a script is running)"
                                                                         : ""));
        return kExitFailed;
    }
    if (out.json) {
        printJson({{"function", function.name}, {"started", start}});
    } else {
        std::printf("%s %s\n", start ? "started" : "stopped", function.what);
    }
    return kExitOk;
}

int runShow(Session& session, const OutputOptions& out)
{
    if (const int code = needPlunger(session); code != kExitOk) {
        return code;
    }
    Json json = Json::object();
    for (const Reading& r : kReadings) {
        const Variant v = session.message(eQuorixFunctionMsgCode_GetValue, variantU32(r.value));
        if (out.json) {
            // The JSON key is derived from the printed label, so renaming a label also changes the
            // JSON output.
            json[jsonKey(r.label)] = r.kind == 'f'   ? jsonFloat(v.vFloat32, 2)
                                     : r.kind == 'u' ? Json(v.vUint32)
                                                     : Json(v.vBoolean);
        } else if (r.kind == 'f') {
            std::printf("%-24s %s\n", r.label, formatFloat(v.vFloat32, 2).c_str());
        } else if (r.kind == 'u') {
            // Status words are printed as eight hexadecimal digits so their bits can be read; in
            // JSON they stay plain numbers.
            std::printf("%-24s 0x%08X\n", r.label, v.vUint32);
        } else {
            std::printf("%-24s %s\n", r.label, v.vBoolean ? "yes" : "no");
        }
    }
    if (out.json) {
        printJson(json);
    }
    return kExitOk;
}

int runScript(Session& session, const OutputOptions& out, const std::vector<PlungerStepLine>& lines)
{
    if (const int code = needPlunger(session); code != kExitOk) {
        return code;
    }
    // Each parsed line becomes one script command built from its type and two values, in file
    // order.
    std::vector<PlungerScriptCommand> steps;
    for (const PlungerStepLine& l : lines) {
        steps.emplace_back(l.type, l.value1, l.value2);
    }
    // Taken before the script starts, so that a step-failed error left over from an earlier run is
    // not counted as this run's failure.
    const uint32_t errorBefore = session.lastError();
    const auto started = Clock::now();
    // The step count and a pointer to the commands go in one message; a false reply means the
    // library did not start the script.
    if (!session
             .message(eQuorixFunctionMsgCode_PlungerExecuteScript,
                      variantU32(static_cast<uint32_t>(steps.size())), variantPtr(steps.data()))
             .vBoolean) {
        printError("the library refused the script (see the log with -v)");
        return kExitFailed;
    }
    if (!out.json) {
        std::printf("running %zu steps\n", steps.size());
    }
    // Starts empty, so the first state is always printed and later lines appear only when
    // something changes.
    std::string last;
    Json changes = Json::array();
    bool failed = false;
    while (true) {
        if (session.lost()) {
            return connectionLost(session);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const std::string state = stateLine(session);
        if (state != last) {
            if (out.json) {
                changes.push_back({{"seconds", jsonDouble(elapsed, 2)}, {"state", state}});
            } else {
                std::printf("%7.2f s  %s\n", elapsed, state.c_str());
                std::fflush(stdout);
            }
            last = state;
        }
        // Computed before the running check, so the poll that finds the script ended has already
        // looked at the error once.
        failed = session.lastError() == eSDKErrorPlungerScriptStepFailed &&
                 errorBefore != eSDKErrorPlungerScriptStepFailed;
        if (!scriptRuns(session)) {
            break;
        }
        if (Wakeup::instance().interrupted()) {
            // Ctrl-C stops the script: the glow stop empties the queue and
            // ends the step in progress.
            session.message(eQuorixFunctionMsgCode_PlungerGlowCycle, variantBool(false));
            printError("interrupted: the script was stopped");
            return kExitInterrupted;
        }
        // Every status reply wakes the wait; each step bounds its own time.
        Wakeup::instance().wait(200ms);
    }
    // The error event may trail the end of the script a little.
    if (!failed) {
        // Gives a trailing failure event up to 100 ms to arrive before the run is called
        // successful.
        session.waitUntil(
            [&] {
                return session.lastError() == eSDKErrorPlungerScriptStepFailed &&
                       errorBefore != eSDKErrorPlungerScriptStepFailed;
            },
            100ms);
        failed = session.lastError() == eSDKErrorPlungerScriptStepFailed &&
                 errorBefore != eSDKErrorPlungerScriptStepFailed;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The JSON summary is printed on failure as well, with completed false; the error message
    // follows it.
    if (out.json) {
        printJson({{"steps", steps.size()},
                   {"completed", !failed},
                   {"seconds", jsonDouble(seconds, 2)},
                   {"changes", changes}});
    } else if (!failed) {
        std::printf("script done in %.2f s\n", seconds);
    }
    if (failed) {
        printError("a step of the script timed out waiting for the unit; the script was stopped "
                   "(" +
                   std::string(sdkErrorName(eSDKErrorPlungerScriptStepFailed)) + ")");
        return kExitFailed;
    }
    return kExitOk;
}

/// What `quorix plunger ...` was given.
struct PlungerState
{
    std::vector<std::string> operands;
    std::string usage; ///< a usage error found by the check
    std::vector<PlungerStepLine> steps;
    const Function* function = nullptr;
    bool start = false;
};

// Runs as the verb's check and stores any problem in usage rather than failing, for example
// "plunger start" alone gets the one-function message. A script file is read and parsed here, so
// its errors show up before the session is opened.
void check(PlungerState& state, const VerbContext& context)
{
    const auto& ops = state.operands;
    const std::string help = context.help();
    state.usage.clear();
    if (ops.empty()) {
        state.usage = "plunger needs an action: start, stop, script or show" + help;
        return;
    }
    const std::string& action = ops[0];
    if (action == "show") {
        if (ops.size() != 1) {
            state.usage = "plunger show takes no operands" + help;
        }
        return;
    }
    if (action == "start" || action == "stop") {
        state.start = action == "start";
        if (ops.size() != 2) {
            state.usage = "plunger " + action +
                          " takes one function: incubator, bath, glow, suction, fill or "
                          "nitrogen" +
                          help;
            return;
        }
        // Names are exact and case-sensitive, so "Bath" is refused as unknown.
        for (const Function& f : kFunctions) {
            if (ops[1] == f.name) {
                state.function = &f;
            }
        }
        if (state.function == nullptr) {
            state.usage = "unknown function '" + ops[1] + "'; plunger " + action +
                          " takes incubator, bath, glow, suction, fill or nitrogen";
        }
        return;
    }
    if (action == "script") {
        if (ops.size() != 2) {
            state.usage = "plunger script takes one script file" + help;
            return;
        }
        // A missing or unreadable file is reported as a usage error, with the path as given.
        std::ifstream in(ops[1]);
        if (!in) {
            state.usage = "cannot read the script file " + ops[1];
            return;
        }
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        if (!parsePlungerScript(text.str(), ops[1], state.steps, error)) {
            state.usage = error;
        }
        return;
    }
    state.usage = "unknown plunger action '" + action + "'; try start, stop, script or show";
}

} // namespace

// Each line is cut at the first '#' and trimmed; blank and comment-only lines are skipped but
// still counted, so error positions match the file's own line numbers. For example, "move1 500
// 1200 # lower" gives type 0 with value1 500 and value2 1200. steps is cleared first and left
// partly filled when a line fails.
bool parsePlungerScript(const std::string& text, const std::string& name,
                        std::vector<PlungerStepLine>& steps, std::string& error)
{
    steps.clear();
    std::istringstream in(text);
    unsigned lineNumber = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++lineNumber;
        const std::string line = trim(raw.substr(0, raw.find('#')));
        if (line.empty()) {
            continue;
        }
        const std::string where = name + ":" + std::to_string(lineNumber) + ": ";
        const std::vector<std::string> w = words(line);
        const StepWord* step = nullptr;
        for (const StepWord& s : kStepWords) {
            if (w[0] == s.word) {
                step = &s;
            }
        }
        if (step == nullptr) {
            error = where + "unknown step '" + w[0] +
                    "'; steps are move1, move2, output, reset, glow and pause";
            return false;
        }
        PlungerStepLine parsed;
        parsed.line = lineNumber;
        parsed.type = step->type;
        parsed.text = line;
        const std::size_t given = w.size() - 1;
        switch (step->type) {
        case 0:
        case 1:
            // The velocity goes to value1 and the target to value2; the velocity must be above 0,
            // and the comparison written as !(x > 0) also refuses NaN.
            if (given != 2 || !number(w[1], parsed.value1) || !number(w[2], parsed.value2)) {
                error =
                    where + w[0] + " takes a velocity and a target, e.g. '" + w[0] + " 500 1200'";
                return false;
            }
            if (!(parsed.value1 > 0)) {
                error = where + "the velocity of " + w[0] + " must be above 0";
                return false;
            }
            break;
        case 2:
            // The 0 or 1 goes to value2 and the optional wait to value1, so "output 1 250" gives
            // value2 1 and value1 250; any value other than exactly 0 or 1 is refused.
            if ((given != 1 && given != 2) || !number(w[1], parsed.value2) ||
                (parsed.value2 != 0 && parsed.value2 != 1) ||
                (given == 2 && (!number(w[2], parsed.value1) || parsed.value1 < 0))) {
                error = where + "output takes 0 or 1 and, optionally, the longest wait in ms";
                return false;
            }
            break;
        case 3:
            if (given != 0) {
                error = where + "reset takes no operands";
                return false;
            }
            break;
        case 4:
            if (given != 1 || (w[1] != "start" && w[1] != "stop")) {
                error = where + "glow takes start or stop";
                return false;
            }
            // start and stop become 1 and 0 in value1.
            parsed.value1 = w[1] == "start" ? 1.0F : 0.0F;
            break;
        default: // pause
            // The pause in ms lies between 0 and 86400000 inclusive.
            if (given != 1 || !number(w[1], parsed.value1) || parsed.value1 < 0 ||
                parsed.value1 > 86400000.0F) {
                error = where + "pause takes a time of 0 to 86400000 ms";
                return false;
            }
            break;
        }
        steps.push_back(parsed);
    }
    // A file of only comments and blank lines is an error, so the library is never sent an empty
    // script.
    if (steps.empty()) {
        error = name + ": the script has no steps";
        return false;
    }
    return true;
}

std::vector<Verb> addPlungerVerbs(CLI::App& app, const VerbContext& context)
{
    // Shared by both callbacks through the shared pointer, so what check stores is what the run
    // callback reads.
    auto state = std::make_shared<PlungerState>();
    CLI::App* plunger = app.add_subcommand(
        "plunger", "the cryo plunger: start/stop a function, run a script, show readings");
    plunger->add_option("action", state->operands,
                        "start FUNCTION | stop FUNCTION | script FILE | show");
    const VerbContext* shared = &context;
    // The context is held by pointer, so it must outlive the returned verbs.
    return {{plunger, [state, shared] { check(*state, *shared); },
             [state, shared](Session& session) {
                 if (!state->usage.empty()) {
                     printError(state->usage);
                     return static_cast<int>(kExitUsage);
                 }
                 const OutputOptions& out = shared->output;
                 // check refuses an empty operand list, so an empty usage means the first operand
                 // exists.
                 const std::string& action = state->operands[0];
                 if (action == "show") {
                     return runShow(session, out);
                 }
                 if (action == "script") {
                     return runScript(session, out, state->steps);
                 }
                 // Reached only for start or stop with an empty usage, where check found the
                 // function, so the pointer is set.
                 return runSwitch(session, out, state->start, *state->function);
             }}};
}

} // namespace quorix_tool
