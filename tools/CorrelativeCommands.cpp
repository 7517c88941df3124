// quorix crx: state, led, switch.
#include "CorrelativeCommands.h"

#include "Json.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace quorix_tool {
namespace {

using namespace std::chrono_literals;

// Compared with the stage type the box reports in openCorrelative; a box of any other group is
// refused before any value is read or set.
constexpr uint32_t kCorrelativeGroup = eStageGroupCorrelativeMicroscopy;
/// The state number lives in the status word's low byte as one bit.
constexpr uint32_t kStateMask = 0xFF;
constexpr uint32_t kLightBit = 1u << 8;
constexpr uint32_t kSampleDewarFillBit = 1u << 9;
constexpr uint32_t kMainDewarFillBit = 1u << 10;
/// How long --until-state waits when no --timeout is given, seconds.
constexpr double kDefaultStateWait = 600.0;

/// A switch command of the stage: the name on the command line, the value
/// that sends it, and the command code it is on the wire.
struct SwitchRow
{
    // Matched by findSwitch without regard to case, with or without a "0x0" prefix, and printed
    // back as the switch's name in results and errors.
    const char* name;
    // The stage value runSwitch sets with a boolean; only the light's value is read back
    // afterwards to check that it took effect.
    StageValueType value;
    // Only shown, as "0x%04X", in the text result; nothing in this file sends it.
    unsigned code;
};
// These rows decide which switch names runCrx accepts, and the usage message there and the option
// help in addCorrelativeVerbs list the same names, so a new row needs both texts changed.
constexpr std::array<SwitchRow, 4> kSwitches{{
    {"light", eStageValueTypeCrxLight, 0x0318},
    {"319", eStageValueTypeCrxCommand319, 0x0319},
    {"31a", eStageValueTypeCrxCommand31A, 0x031A},
    {"332", eStageValueTypeCrxCommand332, 0x0332},
}};

// Lowercases the name and compares it with each row's name and with "0x0" plus that name, so
// "LIGHT", "31A", "0x031a" and "0x0332" all match; returns a pointer into kSwitches, or null when
// no row matches.
const SwitchRow* findSwitch(const std::string& name)
{
    for (const SwitchRow& row : kSwitches) {
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower == row.name || lower == std::string("0x0") + row.name) {
            return &row;
        }
    }
    return nullptr;
}

// Filled in by the command-line parser; operands[0] is the action and the rest are its arguments.
struct CrxOptions
{
    std::vector<std::string> operands;
    // Empty unless --until-state was given; runCrx refuses it outside 0 to 7 and with any action
    // but switch.
    std::optional<int> untilState;
    // Seconds; zero or a negative number means kDefaultStateWait, and it is used only together
    // with untilState.
    double timeout = 0;
};

// Each call is a fresh GetValue message to the box; the caller reads the union member that fits
// the value (vUint32, vBoolean).
Variant getValue(const Session& session, StageValueType type)
{
    return session.message(eQuorixFunctionMsgCode_GetValue, variantU32(type));
}

// True when the library took the set; that alone does not show the stage acted on it, so the
// callers then wait for the box's replies.
bool setValue(const Session& session, StageValueType type, Variant value)
{
    return session.message(eQuorixFunctionMsgCode_SetValue, variantU32(type), value).vBoolean;
}

/// The state number the status word's low byte holds as its bit; none when
/// the box reported a number the stage keeps no bit for.
std::optional<unsigned> stateOf(uint32_t statusWord)
{
    // Only a byte with exactly one bit set names a state: 0x04 gives state 2, while 0x00 and 0x06
    // give none.
    const uint32_t bits = statusWord & kStateMask;
    for (unsigned n = 0; n < 8; ++n) {
        if (bits == (1u << n)) {
            return n;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> currentState(const Session& session)
{
    // Reads the status anew on every call, so waitUntil sees each new reply while it polls.
    return stateOf(getValue(session, eStageValueTypeCrxStatus).vUint32);
}

std::string hexWord(uint32_t word)
{
    // "0x", eight hex digits and the terminator need 11 bytes of the 16.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", word);
    return text;
}

Json stateJson(const Session& session)
{
    // Status, error word, controller error and LED level come from separate messages, so they need
    // not come from the same reply of the box.
    const uint32_t status = getValue(session, eStageValueTypeCrxStatus).vUint32;
    const uint32_t error = getValue(session, eStageValueTypeCrxError).vUint32;
    const uint32_t code = session.message(eQuorixFunctionMsgCode_GetControllerError).vUint32;
    // Null when the code has no text; the object then holds JSON null rather than a string.
    const char* text = quorixControllerErrorText(code);
    const std::optional<unsigned> state = stateOf(status);
    // printState reads these keys back and runSwitch adds its own to the same object, so a renamed
    // key must be renamed in both places.
    return {
        {"state", state ? Json(*state) : Json(nullptr)},
        {"statusWord", status},
        {"light", (status & kLightBit) != 0},
        {"sampleDewarFill", (status & kSampleDewarFillBit) != 0},
        {"mainDewarFill", (status & kMainDewarFillBit) != 0},
        {"ledLevel", getValue(session, eStageValueTypeCrxCondenserLedLevel).vUint32},
        {"errorWord", error},
        {"controllerError", code},
        {"controllerErrorText", text != nullptr ? Json(text) : Json(nullptr)},
    };
}

// Prints the object stateJson builds as text, one field per line, with each label padded to 18
// columns.
void printState(const Json& state)
{
    const auto line = [](const char* label, const std::string& text) {
        std::printf("%-18s%s\n", label, text.c_str());
    };
    line("state", state["state"].is_null() ? std::string("none reported")
                                           : std::to_string(state["state"].get<unsigned>()));
    line("status word", hexWord(state["statusWord"].get<uint32_t>()));
    line("light", state["light"].get<bool>() ? "on" : "off");
    line("sample dewar", state["sampleDewarFill"].get<bool>() ? "filling" : "not filling");
    line("main dewar", state["mainDewarFill"].get<bool>() ? "filling" : "not filling");
    const uint32_t level = state["ledLevel"].get<uint32_t>();
    // A level of 0 is shown as off here, whatever minimum the stage reports.
    line("condenser LED", level == 0 ? std::string("off") : std::to_string(level));
    line("error word", hexWord(state["errorWord"].get<uint32_t>()));
    const Json& text = state["controllerErrorText"];
    line("controller error",
         std::to_string(state["controllerError"].get<uint32_t>()) +
             (text.is_null() ? std::string() : " (" + text.get<std::string>() + ")"));
}

/// Opens the session and checks that the stage is the correlative one.
int openCorrelative(Session& session)
{
    // Reached only after runCrx has checked the command line, so a usage mistake never opens the
    // box.
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    // A group other than the correlative one ends with kExitFailed before any value is read or
    // set.
    const uint32_t group = session.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
    if (group != kCorrelativeGroup) {
        printError("the connected stage (group " + std::to_string(group) +
                   ") is not a correlative microscopy stage (group 11)");
        return kExitFailed;
    }
    return kExitOk;
}

// Returns kExitOk in every case; the reads here report no failure of their own.
int runState(Session& session, const OutputOptions& out)
{
    const Json state = stateJson(session);
    if (out.json) {
        printJson(state);
    } else {
        printState(state);
    }
    return kExitOk;
}

int runLed(Session& session, const OutputOptions& out, const std::vector<std::string>& operands)
{
    // A bare "led" only reads and prints the level; nothing is set.
    if (operands.size() < 2) {
        const uint32_t level = getValue(session, eStageValueTypeCrxCondenserLedLevel).vUint32;
        if (out.json) {
            printJson({{"ledLevel", level}});
        } else {
            std::printf("condenser LED %s\n", level == 0 ? "off" : std::to_string(level).c_str());
        }
        return kExitOk;
    }
    char* end = nullptr;
    // runCrx lets only digits through, but an empty operand passes its digit test, so the empty
    // check below is still needed.
    const unsigned long level = std::strtoul(operands[1].c_str(), &end, 10);
    const auto value = variantU32(eStageValueTypeCrxCondenserLedLevel);
    // The accepted range is asked of the box, so with a maximum of 100 a level of 150 is refused,
    // and the message quotes the box's own bounds; the minimum counts as off.
    const uint32_t low = session.message(eQuorixFunctionMsgCode_GetMinValue, value).vUint32;
    const uint32_t high = session.message(eQuorixFunctionMsgCode_GetMaxValue, value).vUint32;
    if (operands[1].empty() || *end != '\0' || operands[1][0] == '-' || level < low ||
        level > high) {
        printError("bad LED level '" + operands[1] + "' (a whole number " + std::to_string(low) +
                   " to " + std::to_string(high) + ", " + std::to_string(low) + " is off)");
        return kExitUsage;
    }
    if (!setValue(session, eStageValueTypeCrxCondenserLedLevel,
                  variantU32(static_cast<uint32_t>(level)))) {
        printError("the stage did not take the LED level " + operands[1]);
        return kExitFailed;
    }
    // One status reply after the set is the confirmation; without one, unconfirmed reports it and
    // picks the exit code.
    const Confirmation confirmation = session.waitForReplies(1, kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation, "the LED level", "the LED may be as it was");
    }
    if (out.json) {
        // "on" is judged against the box's minimum: with a minimum of 0, "led 0" reports off and
        // "led 40" reports the LED at 40.
        printJson({{"ledLevel", level}, {"on", level != low}});
    } else if (level == low) {
        std::printf("condenser LED off\n");
    } else {
        std::printf("condenser LED at %lu\n", level);
    }
    return kExitOk;
}

int runSwitch(Session& session, const OutputOptions& out, const CrxOptions& options)
{
    const std::vector<std::string>& operands = options.operands;
    // runCrx has already required three operands, a known switch and "on" or "off", so row is not
    // null here.
    const SwitchRow* row = findSwitch(operands[1]); // checked before connecting
    const bool on = operands[2] == "on";
    if (!setValue(session, row->value, variantBool(on))) {
        printError(std::string("the stage did not take the switch ") + row->name);
        return kExitFailed;
    }
    // The first wait confirms that the box answered; for the light a second wait then polls
    // CrxLight until it equals the requested setting, for up to another kConfirmTimeout.
    Confirmation confirmation = session.waitForReplies(1, kConfirmTimeout);
    if (confirmation == Confirmation::kConfirmed && row->value == eStageValueTypeCrxLight) {
        confirmation = session.waitUntil(
            [&] { return getValue(session, eStageValueTypeCrxLight).vBoolean == on; },
            kConfirmTimeout);
    }
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation, std::string("the switch ") + row->name,
                           "the stage may be as it was");
    }
    if (options.untilState) {
        // A timeout of 2.5 becomes 2500 ms; ceil rounds a fraction of a millisecond up, so 0.0004
        // waits 1 ms rather than none.
        const double seconds = options.timeout > 0 ? options.timeout : kDefaultStateWait;
        const auto wanted = static_cast<unsigned>(*options.untilState);
        // Polls the reported state; a status byte without exactly one bit set never equals the
        // wanted number, so such a wait runs to its timeout.
        confirmation = session.waitUntil(
            [&] { return currentState(session) == wanted; },
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)));
        if (confirmation != Confirmation::kConfirmed) {
            return unconfirmed(session, confirmation, "state " + std::to_string(wanted),
                               "the stage is still on its way");
        }
    }
    // The JSON result is a fresh state read with the switch's name and the requested setting
    // added.
    if (out.json) {
        Json result = stateJson(session);
        result["switch"] = row->name;
        result["on"] = on;
        printJson(result);
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", row->code);
        // Read again after all waits, so the line shows the state at the time it is printed.
        const std::optional<unsigned> state = currentState(session);
        std::printf("switch %s (%s) %s; state %s\n", row->name, code, on ? "on" : "off",
                    state ? std::to_string(*state).c_str() : "none reported");
    }
    return kExitOk;
}

int runCrx(Session& session, const OutputOptions& out, const CrxOptions& options)
{
    // With no operands the action is state.
    const std::string action = options.operands.empty() ? "state" : options.operands[0];
    if (action != "state" && action != "led" && action != "switch") {
        printError("unknown crx action '" + action +
                   "' (state, led, switch); see 'quorix crx --help'");
        return kExitUsage;
    }
    // Mistakes in the command line are told before anything is connected.
    const std::vector<std::string>& operands = options.operands;
    if (action == "state" && operands.size() > 1) {
        printError("state takes no operands; see 'quorix crx --help'");
        return kExitUsage;
    }
    if (action == "led" && operands.size() > 2) {
        printError("led takes one level, e.g. 'quorix crx led 40'");
        return kExitUsage;
    }
    // Only digits pass, so "-5" and "4.5" are refused here; the range needs the box's limits and
    // is checked in runLed once connected.
    if (action == "led" && operands.size() == 2 &&
        operands[1].find_first_not_of("0123456789") != std::string::npos) {
        printError("bad LED level '" + operands[1] + "' (a whole number; 0 is off)");
        return kExitUsage;
    }
    // The operand count is tested first, and || stops there, so operands[1] and operands[2] are
    // read only when both exist.
    if (action == "switch" && (operands.size() != 3 || findSwitch(operands[1]) == nullptr ||
                               (operands[2] != "on" && operands[2] != "off"))) {
        printError("switch needs a switch and on or off, e.g. 'quorix crx switch light on' "
                   "(switches: light, 319, 31a, 332); see 'quorix crx --help'");
        return kExitUsage;
    }
    if (options.untilState && action != "switch") {
        printError("--until-state goes with 'quorix crx switch'");
        return kExitUsage;
    }
    if (options.untilState && (*options.untilState < 0 || *options.untilState > 7)) {
        printError("--until-state takes a state number 0 to 7");
        return kExitUsage;
    }
    // Opens the box only now, after every command-line check above has passed.
    if (const int code = openCorrelative(session); code != kExitOk) {
        return code;
    }
    if (action == "led") {
        return runLed(session, out, options.operands);
    }
    if (action == "switch") {
        return runSwitch(session, out, options);
    }
    return runState(session, out);
}

} // namespace

std::vector<Verb> addCorrelativeVerbs(CLI::App& app, const VerbContext& context)
{
    // Shared by the parser, which writes into it, and the run lambda, which reads it later, so the
    // options outlive this function.
    auto options = std::make_shared<CrxOptions>();
    CLI::App* crx = app.add_subcommand(
        "crx", "the correlative microscopy stage: its state, condenser LED and switches");
    crx->add_option("ACTION", options->operands,
                    "state (default); led [LEVEL]; switch light|319|31a|332 on|off")
        ->type_name("");
    crx->add_option("--until-state", options->untilState,
                    "switch: wait until the box reports this state (0 to 7)")
        ->type_name("N");
    crx->add_option("--timeout", options->timeout, "--until-state: give up after SECONDS (600)")
        ->type_name("SECONDS");
    const OutputOptions& output = context.output;
    // The check is empty because runCrx checks the operands itself; output is held by reference,
    // relying on the context outliving the verbs.
    return {{crx, {}, [options, &output](Session& s) { return runCrx(s, output, *options); }}};
}

} // namespace quorix_tool
