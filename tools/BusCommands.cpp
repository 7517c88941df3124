// humidity, pump and cooling, and the bus devices of info.
#include "BusCommands.h"

#include "Names.h"
#include "ReachWait.h"
#include "Terminal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace quorix_tool {
namespace {

/// ControllerStatus bits of the bus devices.
constexpr int kHumidityCtrlStarted = 10;
constexpr int kLnpCoolingPumpOn = 11;
constexpr int kLnpCoolingPumpAuto = 12;
constexpr int kDesiccantConditioning = 14;
/// How long humidity may take to settle when the user sets no --timeout.
constexpr double kDefaultWait = 900.0; // seconds
// One 365-day year, 31,536,000 seconds: the upper bound of --timeout's check and a cap on the
// computed wait.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;

// Sends a fresh GetStatus message on every call and extracts one bit, e.g. bit 10 of 0x400 is set;
// two bits read one after the other can come from different status words.
bool statusBit(const Session& session, int bit)
{
    return ((session.message(eQuorixFunctionMsgCode_GetStatus).vUint64 >> bit) & 1u) != 0;
}

// Asks the library whether the bus device of that type is connected, passing the type as a 32-bit
// variant.
bool present(const Session& session, uint32_t type)
{
    return session.message(eQuorixFunctionMsgCode_IsBusDeviceConnected, variantU32(type)).vBoolean;
}

// Reads a value through GetValue and takes the reply's vFloat32, so it fits only values carried as
// 32-bit floats.
float floatValue(const Session& session, StageValueType type)
{
    return session.message(eQuorixFunctionMsgCode_GetValue, variantU32(type)).vFloat32;
}

/// A command-line mistake found when the verb runs: said, exit 2.
int usage(const std::string& text, const VerbContext& context)
{
    printError(text + context.help());
    return kExitUsage;
}

/// A finite decimal number, the whole word.
std::optional<double> number(const std::string& word)
{
    // Any x, X, p or P rejects the word, which keeps out the hexadecimal forms strtod also reads,
    // such as 0x1p3.
    if (word.empty() || word.find_first_of("xXpP") != std::string::npos) {
        return std::nullopt;
    }
    // strtod sets errno only on failure, so it is cleared first; ERANGE then means the word
    // overflowed, e.g. 1e999.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // The whole word must be consumed: "40%" stops at % and is refused; isfinite refuses inf and
    // nan.
    if (end != word.c_str() + word.size() || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Returns a suggestion for the first action in list order that passes a test, or an empty string.
// A typed word of two or more letters that begins an action wins at once, e.g. "ma" gives manual.
// Otherwise, for words differing in length by at most one, the action is suggested when both hold
// the same letters in another order ("wiat" gives wait) or when at most two positions fail to
// agree ("manul" against manual: four positions agree, 4 + 2 >= 6).
std::string didYouMeanAction(const std::string& typed, const std::vector<std::string>& actions)
{
    for (const std::string& action : actions) {
        if (typed.size() >= 2 && action.rfind(typed, 0) == 0) {
            return "; did you mean '" + action + "'?";
        }
        // One letter swapped, missing or extra.
        if (std::max(typed.size(), action.size()) - std::min(typed.size(), action.size()) <= 1) {
            size_t same = 0;
            for (size_t i = 0; i < std::min(typed.size(), action.size()); ++i) {
                same += typed[i] == action[i] ? 1 : 0;
            }
            std::string a = typed, b = action;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a == b || same + 2 >= action.size()) {
                return "; did you mean '" + action + "'?";
            }
        }
    }
    return {};
}

// Joins with commas and puts "or" before the last: {auto, manual, speed} becomes "auto, manual or
// speed"; a single action stands alone.
std::string joinActions(const std::vector<std::string>& actions)
{
    std::string text;
    for (size_t i = 0; i < actions.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == actions.size() ? " or " : ", ") + actions[i];
    }
    return text;
}

/// The operands of a family verb: one action, then at most `values` words.
struct Operands
{
    std::vector<std::string> words;
};

// --- humidity ------------------------------------------------------------------

struct HumidityOptions
{
    Operands operands;
    bool wait = false;
    double timeout = 0;
    float tolerance = 1.0f; // %RH
    // Kept so runHumidity can tell whether the user named an option at all, which the bound value
    // cannot show when it equals the default.
    CLI::Option* waitOption = nullptr;
    CLI::Option* timeoutOption = nullptr;
    CLI::Option* toleranceOption = nullptr;
};

// Checks the set point against the library's minimum and maximum, but only when the maximum
// exceeds the minimum, so an empty range lets any value through. It then sends the value and polls
// until the reported set point is within 0.05 of it, e.g. 59.97 for 60, or until confirmation
// fails.
int setHumiditySetPoint(Session& session, float setpoint)
{
    const auto value = variantU32(eStageValueTypeHumiditySetPoint);
    const float low = session.message(eQuorixFunctionMsgCode_GetMinValue, value).vFloat32;
    const float high = session.message(eQuorixFunctionMsgCode_GetMaxValue, value).vFloat32;
    if (high > low && (setpoint < low || setpoint > high)) {
        printError("the set point " + formatFloat(setpoint) + " %RH is outside the range " +
                   formatFloat(low) + " to " + formatFloat(high) + " %RH");
        return kExitFailed;
    }
    if (!session.message(eQuorixFunctionMsgCode_SetValue, value, variantFloat(setpoint)).vBoolean) {
        printError("the humidity generator did not take the set point " + formatFloat(setpoint) +
                   " %RH");
        return kExitFailed;
    }
    const Confirmation confirmation = session.waitUntil(
        [&] {
            return std::fabs(floatValue(session, eStageValueTypeHumiditySetPoint) - setpoint) <
                   0.05f;
        },
        kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation, "the new humidity set point",
                           "the box may keep its old one");
    }
    return kExitOk;
}

/// Follows the humidity until it is within the tolerance of the set point.
int waitForHumidity(Session& session, const OutputOptions& out, const HumidityOptions& options)
{
    if (!statusBit(session, kHumidityCtrlStarted)) {
        printError("humidity control is not running ('quorix humidity start' starts it)");
        return kExitFailed;
    }
    const float setpoint = floatValue(session, eStageValueTypeHumiditySetPoint);
    const float from = floatValue(session, eStageValueTypeHumidity);
    // A --timeout of 0 selects the 900-second default; any value is capped at one year.
    const double timeout =
        std::min(options.timeout > 0 ? options.timeout : kDefaultWait, kMaxSeconds);
    ReachWait wait;
    wait.unit = "%RH";
    wait.width = 8;
    wait.decimals = 1;
    wait.barMargin = 30;
    wait.target = formatFloat(setpoint);
    wait.timeout = timeout;
    wait.goesOn = "humidity control goes on, 'quorix humidity stop' ends it";
    wait.read = [&session] { return floatValue(session, eStageValueTypeHumidity); };
    // Reached within the tolerance inclusive: with a set point of 60 and a tolerance of 1.0, both
    // 59.0 and 61.0 count.
    wait.reached = [&options, setpoint](float now) {
        return std::fabs(now - setpoint) <= options.tolerance;
    };
    wait.done = [from, setpoint](float now) {
        return from == setpoint ? 1.0 : std::clamp((now - from) / (setpoint - from), 0.0f, 1.0f);
    };
    wait.printReached = [from, setpoint](float now, double seconds) {
        printJson({{"ok", true},
                   {"setpoint", jsonFloat(setpoint)},
                   {"from", jsonFloat(from, 1)},
                   {"reached", true},
                   {"humidity", jsonFloat(now, 1)},
                   {"seconds", jsonDouble(seconds, 3)}});
    };
    return waitUntilReached(session, out, wait);
}

/// Starts or stops humidity control; `changed` tells whether it was not in
/// that state already (the library refuses a switch to the state it is in,
/// and so does the tool, without calling it a failure).
int switchHumidity(Session& session, bool start, bool& changed)
{
    // Read from a fresh status word before anything is sent; the plain output later says "already"
    // when this is false.
    changed = statusBit(session, kHumidityCtrlStarted) != start;
    if (!changed) {
        return kExitOk;
    }
    if (!session.message(eQuorixFunctionMsgCode_StartHumidity, variantBool(start)).vBoolean) {
        printError(std::string("the library refused to ") + (start ? "start" : "stop") +
                   " humidity control (the controller's configuration may not allow it)");
        return kExitFailed;
    }
    // A true reply only means the library took the request, so the status bit is polled until it
    // shows the new state.
    const Confirmation confirmation = session.waitUntil(
        [&] { return statusBit(session, kHumidityCtrlStarted) == start; }, kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation,
                           start ? "the start of humidity control" : "the stop of humidity control",
                           "it may or may not be running");
    }
    return kExitOk;
}

// Checks every operand and option before opening the session, so command-line mistakes never reach
// the box. It then verifies that the humidity generator is present and writes a given set point
// before any start or stop, so the set point is in place first. Finally it either waits or prints
// a single reading of the resulting state.
int runHumidity(Session& session, const OutputOptions& out, const HumidityOptions& options,
                const VerbContext& context)
{
    static const std::vector<std::string> kActions = {"set-point", "start", "stop", "wait"};
    const std::vector<std::string>& words = options.operands.words;
    if (words.empty()) {
        return usage("humidity needs an action: " + joinActions(kActions) +
                         ", e.g. 'quorix humidity start 60 --wait'",
                     context);
    }
    const std::string& action = words[0];
    if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) {
        return usage("unknown humidity action '" + action + "'" +
                         didYouMeanAction(action, kActions) + "; humidity takes " +
                         joinActions(kActions),
                     context);
    }
    // set-point and start accept one number, so up to two words; stop and wait accept only the
    // action.
    const bool takesValue = action == "set-point" || action == "start";
    if (words.size() > (takesValue ? 2u : 1u)) {
        return usage("humidity " + action + " takes " +
                         (takesValue ? std::string("at most one set point") : "no operand") +
                         ", got " + std::to_string(words.size() - 1),
                     context);
    }
    std::optional<float> setpoint;
    // A set point from 0 to 100 inclusive: "60.5" is kept as 60.5f, while "101" and "abc" are
    // usage errors.
    if (words.size() == 2) {
        const std::optional<double> value = number(words[1]);
        if (!value || *value < 0.0 || *value > 100.0) {
            return usage("bad set point '" + words[1] + "': a relative humidity 0 to 100", context);
        }
        setpoint = static_cast<float>(*value);
    } else if (action == "set-point") {
        return usage("humidity set-point needs the set point, e.g. 'quorix humidity set-point 60'",
                     context);
    }
    // start waits only with --wait; wait always does.
    const bool waits = action == "wait" || (action == "start" && options.wait);
    // count() tells whether the user named the option, so even a --timeout equal to its default is
    // refused outside a wait.
    for (const CLI::Option* option : {options.timeoutOption, options.toleranceOption}) {
        if (option->count() > 0 && !waits) {
            return usage(option->get_name() +
                             " goes with 'humidity wait' or 'humidity start --wait'",
                         context);
        }
    }
    if (options.waitOption->count() > 0 && action != "start") {
        return usage("--wait goes with 'humidity start'", context);
    }

    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    if (!present(session, eBusDeviceHG55)) {
        printError("the connected box has no humidity generator (see 'quorix info')");
        return kExitFailed;
    }
    // Present only for set-point, and for start given a number.
    if (setpoint) {
        if (const int code = setHumiditySetPoint(session, *setpoint); code != kExitOk) {
            return code;
        }
    }
    bool changed = false;
    if (action == "start" || action == "stop") {
        if (const int code = switchHumidity(session, action == "start", changed); code != kExitOk) {
            return code;
        }
    }
    if (waits) {
        return waitForHumidity(session, out, options);
    }
    // Read after any changes, so the report shows the state they left.
    const float humidity = floatValue(session, eStageValueTypeHumidity);
    const float target = floatValue(session, eStageValueTypeHumiditySetPoint);
    const bool running = statusBit(session, kHumidityCtrlStarted);
    if (out.json) {
        printJson({{"ok", true},
                   {"running", running},
                   {"changed", changed},
                   {"setpoint", jsonFloat(target)},
                   {"humidity", jsonFloat(humidity, 1)}});
    } else {
        // "already" marks a start or stop that found control in that state.
        std::printf("humidity control %s%s: set point %s %%RH, now %s %%RH\n",
                    running ? "runs" : "stopped",
                    (action == "start" || action == "stop") && !changed ? " already" : "",
                    formatFloat(target).c_str(), formatFloat(humidity, 1).c_str());
    }
    return kExitOk;
}

// --- liquid nitrogen pump -----------------------------------------------------

int runPump(Session& session, const OutputOptions& out, const Operands& operands,
            const VerbContext& context)
{
    static const std::vector<std::string> kActions = {"auto", "manual", "speed"};
    const std::vector<std::string>& words = operands.words;
    if (words.empty()) {
        return usage("pump needs auto, manual or speed N, e.g. 'quorix pump speed 40'", context);
    }
    const std::string& action = words[0];
    if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) {
        return usage("unknown pump action '" + action + "'" + didYouMeanAction(action, kActions) +
                         "; pump takes auto, manual or speed N",
                     context);
    }
    // speed needs exactly one number after it; auto and manual take none.
    const size_t expected = action == "speed" ? 2 : 1;
    if (words.size() < expected) {
        return usage("pump speed needs the speed, 0 to 100, e.g. 'quorix pump speed 40'", context);
    }
    if (words.size() > expected) {
        return usage("pump " + action + " takes " +
                         (expected == 2 ? std::string("one speed") : "no operand") + ", got " +
                         std::to_string(words.size() - 1),
                     context);
    }
    std::optional<uint32_t> speed;
    if (action == "speed") {
        const std::optional<double> value = number(words[1]);
        // The speed must be a whole, non-negative number: "40" passes, "40.5" and "-1" do not.
        if (!value || *value < 0.0 || *value != std::floor(*value) || *value > 1000.0) {
            return usage("bad speed '" + words[1] + "': a whole number 0 to 100", context);
        }
        speed = static_cast<uint32_t>(*value);
    }

    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    if (!present(session, eBusDeviceLNP)) {
        printError("the connected box has no liquid nitrogen pump (see 'quorix info')");
        return kExitFailed;
    }
    if (speed) {
        const auto value = variantU32(eStageValueTypeHeater1LnpSpeed);
        const float high = session.message(eQuorixFunctionMsgCode_GetMaxValue, value).vFloat32;
        const float low = session.message(eQuorixFunctionMsgCode_GetMinValue, value).vFloat32;
        // The library passes any speed on; the tool keeps to the pump's range.
        if (high > low && (static_cast<float>(*speed) > high || static_cast<float>(*speed) < low)) {
            printError("the speed " + std::to_string(*speed) + " is outside the pump's range " +
                       formatFloat(low) + " to " + formatFloat(high));
            return kExitFailed;
        }
    }
    // Exactly one message goes out: a speed, or a mode in which true means automatic.
    const bool sent =
        speed ? session.message(eQuorixFunctionMsgCode_LnpSetSpeed, variantU32(*speed)).vBoolean
              : session.message(eQuorixFunctionMsgCode_LnpSetMode, variantBool(action == "auto"))
                    .vBoolean;
    if (!sent) {
        printError("the library did not send the pump setting");
        return kExitFailed;
    }
    // Confirmation here is one reply from the box, not a check of the new state.
    const Confirmation confirmation = session.waitForReplies(1, kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation, "the pump setting",
                           "the pump may keep its old setting");
    }
    const bool automatic = statusBit(session, kLnpCoolingPumpAuto);
    const bool on = statusBit(session, kLnpCoolingPumpOn);
    if (out.json) {
        // When a speed was sent, the JSON mode reads manual and speed carries the number;
        // otherwise speed is null.
        printJson({{"ok", true},
                   {"mode", speed ? "manual" : action},
                   {"speed", speed ? Json(*speed) : Json(nullptr)},
                   {"on", on},
                   {"auto", automatic}});
    } else if (speed) {
        std::printf("pump speed %u sent\n", static_cast<unsigned>(*speed));
    } else {
        std::printf("pump set to %s mode\n", action.c_str());
    }
    return kExitOk;
}

// --- water cooling pump ---------------------------------------------------------

std::array<float, 4> coolingRecord(const Session& session)
{
    std::array<float, 8> record{};
    Variant buffer;
    buffer.vPtr = record.data();
    session.message(eQuorixFunctionMsgCode_GetValue, variantU32(eStageValueTypeWaterCoolingData),
                    buffer);
    return {record[0], record[1], record[2], record[3]};
}

// Unlike the other verbs, this one learns whether the device is present from the done flag that
// the start or stop message itself sets, so the message goes out before that is known.
int runCooling(Session& session, const OutputOptions& out, const Operands& operands,
               const VerbContext& context)
{
    static const std::vector<std::string> kActions = {"start", "stop"};
    const std::vector<std::string>& words = operands.words;
    if (words.empty()) {
        return usage("cooling needs start or stop, e.g. 'quorix cooling start'", context);
    }
    // The word count is checked before the action's spelling, so "strat now" reports the count,
    // not a suggestion.
    if (words.size() > 1) {
        return usage("cooling takes one action, start or stop", context);
    }
    const std::string& action = words[0];
    if (action != "start" && action != "stop") {
        return usage("unknown cooling action '" + action + "'" +
                         didYouMeanAction(action, kActions) + "; cooling takes start or stop",
                     context);
    }
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    // Stays false unless the message sets it through its last argument.
    bool done = false;
    session.message(action == "start" ? eQuorixFunctionMsgCode_CW56Start
                                      : eQuorixFunctionMsgCode_CW56Stop,
                    Variant(), Variant(), Variant(), &done);
    if (!done) {
        printError("the connected box has no water cooling pump (see 'quorix info')");
        return kExitFailed;
    }
    const Confirmation confirmation = session.waitForReplies(1, kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation, "the " + action + " of the water cooling pump",
                           "it may or may not be running");
    }
    // The record is read after the confirmed reply; the running flag in the output comes from the
    // action, not from the box.
    const std::array<float, 4> record = coolingRecord(session);
    if (out.json) {
        printJson(
            {{"ok", true}, {"running", action == "start"}, {"waterTemp", jsonFloat(record[0], 1)}});
    } else {
        std::printf("water cooling pump %s (water %s C)\n",
                    action == "start" ? "started" : "stopped", formatFloat(record[0], 1).c_str());
    }
    return kExitOk;
}

} // namespace

// Registers the humidity, pump and cooling subcommands and returns one Verb for each, whose runner
// calls the matching run function. Options live in shared_ptr objects captured by the runners, so
// the fields the parser writes into keep fixed addresses and outlive this call; context and its
// output options are captured by address and must outlive the returned verbs.
std::vector<Verb> addBusVerbs(CLI::App& app, const VerbContext& context)
{
    auto humidity = std::make_shared<HumidityOptions>();
    auto pump = std::make_shared<Operands>();
    auto cooling = std::make_shared<Operands>();

    auto* humidityCommand = app.add_subcommand(
        "humidity", "the humidity generator: set point, start, stop, wait until reached");
    humidityCommand
        ->add_option("ACTION", humidity->operands.words, "set-point PCT, start [PCT], stop, wait")
        ->type_name("");
    humidity->waitOption = humidityCommand->add_flag(
        "--wait", humidity->wait, "start: wait until the humidity reaches the set point");
    humidity->timeoutOption =
        humidityCommand
            ->add_option("--timeout", humidity->timeout,
                         "wait: give up after this many seconds (default 900)")
            ->type_name("S")
            ->check(CLI::Range(0.0, kMaxSeconds));
    humidity->toleranceOption =
        humidityCommand
            ->add_option("--tolerance", humidity->tolerance,
                         "wait: reached within this many %RH of the set point (1)")
            ->type_name("PCT")
            ->check(CLI::Range(0.01, 100.0));

    auto* pumpCommand =
        app.add_subcommand("pump", "the liquid nitrogen pump: automatic, manual or a speed");
    pumpCommand->add_option("ACTION", pump->words, "auto, manual or speed N (0 to 100)")
        ->type_name("");

    auto* coolingCommand = app.add_subcommand("cooling", "start or stop the water cooling pump");
    coolingCommand->add_option("ACTION", cooling->words, "start or stop")->type_name("");

    const OutputOptions& out = context.output;
    const VerbContext* ctx = &context;
    return {
        {humidityCommand,
         {},
         [humidity, &out, ctx](Session& s) { return runHumidity(s, out, *humidity, *ctx); }},
        {pumpCommand, {}, [pump, &out, ctx](Session& s) { return runPump(s, out, *pump, *ctx); }},
        {coolingCommand,
         {},
         [cooling, &out, ctx](Session& s) { return runCooling(s, out, *cooling, *ctx); }},
    };
}

// Asks about every type number from eBusDeviceHG55 to eBusDeviceCW56 inclusive and lists only the
// connected ones. Each gets its name, serial, firmware and id; the three types with a branch below
// add a reading, so the text reads name, ", serial S", ", firmware F", then "; " and the state,
// with the same fields in the JSON.
std::vector<BusDeviceListing> listBusDevices(const Session& s)
{
    std::vector<BusDeviceListing> devices;
    for (uint32_t type = eBusDeviceHG55; type <= eBusDeviceCW56; ++type) {
        if (!present(s, type)) {
            continue;
        }
        BusDeviceListing device{type, {}, Json::object()};
        // Each text is read with its own fixed length; an empty serial or firmware is left out of
        // the text but kept in the JSON.
        const std::string name =
            s.fixedText(eQuorixFunctionMsgCode_GetBusDeviceName, 25, variantU32(type));
        const std::string serial =
            s.fixedText(eQuorixFunctionMsgCode_GetBusDeviceSerial, 17, variantU32(type));
        const std::string firmware =
            s.fixedText(eQuorixFunctionMsgCode_GetBusDeviceFirmwareVersion, 6, variantU32(type));
        const uint32_t id =
            s.message(eQuorixFunctionMsgCode_GetBusDeviceId, variantU32(type)).vUint32;
        device.text = name;
        if (!serial.empty()) {
            device.text += ", serial " + serial;
        }
        if (!firmware.empty()) {
            device.text += ", firmware " + firmware;
        }
        device.json = {{"name", name}, {"serial", serial}, {"firmware", firmware}, {"id", id}};
        std::string state;
        if (type == eBusDeviceHG55) {
            const bool running = statusBit(s, kHumidityCtrlStarted);
            const float humidity = floatValue(s, eStageValueTypeHumidity);
            const float setpoint = floatValue(s, eStageValueTypeHumiditySetPoint);
            const bool conditioning = statusBit(s, kDesiccantConditioning);
            state = formatFloat(humidity, 1) + " %RH, set point " + formatFloat(setpoint) +
                    " %RH, " + (running ? "running" : "stopped") +
                    (conditioning ? ", conditioning" : "");
            device.json["running"] = running;
            device.json["humidity"] = jsonFloat(humidity, 1);
            device.json["setpoint"] = jsonFloat(setpoint);
            device.json["conditioning"] = conditioning;
        } else if (type == eBusDeviceLNP) {
            const bool automatic = statusBit(s, kLnpCoolingPumpAuto);
            const bool on = statusBit(s, kLnpCoolingPumpOn);
            const float speed = floatValue(s, eStageValueTypeHeater1LnpSpeed);
            state = std::string(automatic ? "auto" : "manual") + ", speed " +
                    formatFloat(speed, 0) + (on ? ", on" : ", off");
            device.json["auto"] = automatic;
            device.json["on"] = on;
            device.json["speed"] = jsonFloat(speed, 0);
        } else if (type == eBusDeviceCW56) {
            // The cooling record is read once, and both the water temperature and the fan speed
            // come from it.
            const std::array<float, 4> record = coolingRecord(s);
            state = "water " + formatFloat(record[0], 1) + " C, fan " + formatFloat(record[1], 0) +
                    " rpm";
            device.json["waterTemp"] = jsonFloat(record[0], 1);
            device.json["fanRpm"] = jsonFloat(record[1], 0);
        }
        // A type without a state branch keeps only its identity text.
        if (!state.empty()) {
            device.text += "; " + state;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

} // namespace quorix_tool
