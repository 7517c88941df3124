// quorix: the command-line tool of libQuorixSDK.
//
// Lists, inspects, reads, writes, monitors and records controller boxes over
// USB or RS-232, or a simulated box in the tool's own process.  It uses the
// library only through its public C API, like any application.
//
// Exit codes: 0 success, 1 the operation failed, 2 bad command line, 3 no
// controller to talk to, 130 interrupted before a command was done.

#include "BusCommands.h"
#include "CalorimetryCommands.h"
#include "CardCommands.h"
#include "Commands.h"
#include "CorrelativeCommands.h"
#include "FamilyVerbs.h"
#include "Json.h"
#include "MotorCommands.h"
#include "PlungerCommands.h"
#include "ShearCommands.h"
#include "Simulator.h"
#include "TensileCommands.h"
#include "VacuumCommands.h"
#include "Wakeup.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef QUORIX_TOOL_VERSION
// Used only when the build does not define the tool's version, so that --version still prints
// something, e.g. "quorix 0 (libQuorixSDK ...)".
#define QUORIX_TOOL_VERSION "0"
#endif

using namespace quorix_tool;

namespace {

// Builds the --version text from the tool's own version and the version the library reports. The
// library writes its version into a 16-byte buffer, so a longer text cannot overrun it.
std::string versionText()
{
    char library[16] = {};
    quorixGetVersion(library, sizeof library);
    return std::string("quorix ") + QUORIX_TOOL_VERSION + " (libQuorixSDK " + library + ")";
}

/// A finite number within [low, high], or within (low, high] when `lowOpen`:
/// NaN and infinities never pass, and the upper bound keeps every duration
/// the tool makes from a number of seconds in range.
CLI::Validator numberIn(double low, double high, bool lowOpen)
{
    // The short text CLI11 shows in help next to the option. For example, numberIn(0.0, 1000,
    // true) gives "up to 1000", and numberIn(0.05, 3600, false) gives "from 0.05 to 3600". %.10g
    // prints the year bound in full, as 31536000.
    char description[64];
    if (lowOpen && low == 0.0) {
        std::snprintf(description, sizeof description, "up to %.10g", high);
    } else {
        std::snprintf(description, sizeof description, "%s %.10g to %.10g",
                      lowOpen ? "above" : "from", low, high);
    }
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            double value = 0;
            const bool parsed = parseDecimal(text, value);
            // The bound check only counts when `parsed` is true: the test below needs all three,
            // so a value left at 0 by a failed parse never passes.
            const bool above = lowOpen ? value > low : value >= low;
            if (parsed && above && value <= high) {
                // CLI11 reads an empty string from a validator as "accepted" and any other text as
                // the reason the value failed.
                return {};
            }
            char reason[96];
            // Worded so that optionMistake can put "bad value for NAME: " in front. For example,
            // "abc" against (0, 1000] gives "abc must be a number above 0 and at most 1000".
            // snprintf cuts a very long word to fit the 96 bytes.
            std::snprintf(reason, sizeof reason, "%s must be a number %s %.10g and at most %.10g",
                          text.c_str(), lowOpen ? "above" : "of at least", low, high);
            return reason;
        },
        description);
}

/// A finite number, any size.
CLI::Validator finiteNumber()
{
    // The reason comes from decimalProblem, so it matches what the move and jog operands report.
    // The empty description adds nothing to the help line.
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double value = 0;
            if (parseDecimal(text, value)) {
                return {};
            }
            return text + ": " + decimalProblem(text);
        },
        "");
}

/// A whole number within [low, high].
CLI::Validator wholeNumberIn(unsigned long long low, unsigned long long high)
{
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
            // strtoull would accept a sign and negate the result, so "-1" would become the largest
            // unsigned value. The first character is therefore checked by hand. errno catches a
            // number too large for unsigned long long, and the `end` test requires the whole word
            // to be digits. For example, "12x" stops at 'x' and fails.
            const bool parsed = !text.empty() && text[0] != '-' && text[0] != '+' && errno == 0 &&
                                end == text.c_str() + text.size();
            if (parsed && value >= low && value <= high) {
                return {};
            }
            return text + " must be a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high);
        },
        "");
}

// Upper bounds of the time options: a year of seconds, an hour between
// samples, a thousand simulated seconds per real one.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;
// 365 * 24 * 3600 = 31,536,000 seconds. Every timeout and --seconds option shares this bound.
constexpr double kMaxInterval = 3600.0;
constexpr double kMaxSimSpeed = 1000.0;

/// The options every command takes, bound once per level of the command
/// line: "quorix --port P get" and "quorix get --port P" both work, and
/// each command's help lists them.
struct GlobalLevel
{
    // Each field holds what was typed at one level only. run merges the levels after parsing.
    std::string port;
    std::string usbSerial;
    std::string simulate;
    std::vector<std::string> simCards; // --card SLOT=CODE, repeatable
    double simSpeed = 1.0;
    int verbosity = 0;
    std::string logFile;
    bool json = false;

    // The option pointers exist so that count() can tell an option that was given from a field
    // that still holds its default. For example, simSpeed reads 1.0 either way.
    CLI::Option* portOption = nullptr;
    CLI::Option* usbOption = nullptr;
    CLI::Option* simOption = nullptr;
    CLI::Option* cardOption = nullptr;
    CLI::Option* simSpeedOption = nullptr;
    CLI::Option* logFileOption = nullptr;
};

// Called once for the top-level app and once for each subcommand, each time with its own
// GlobalLevel. CLI11 binds an option to the field it is given, so the same option typed at two
// levels fills two different structs.
void addGlobalOptions(CLI::App& app, GlobalLevel& level)
{
    const char* const connection = "Connection (before or after the command)";
    level.portOption =
        app.add_option("--port", level.port,
                       "serial port of the controller (default: $QUORIX_PORT when set)")
            ->type_name("PATH")
            ->group(connection);
    // The optional values attach with '=' only (--usb=SERIAL,
    // --simulate=vacuum): the word after --usb or --simulate always belongs
    // to the command ("quorix get --simulate Heater1Temp").
    level.usbOption = app.add_option("--usb", level.usbSerial,
                                     "USB controller: any one, or --usb=SERIAL the one with this "
                                     "serial number")
                          ->expected(0, 0)
                          ->type_name("[=SERIAL]")
                          ->group(connection);
    // checkSpec returns the text CLI11 shows on failure, or nothing for a group it knows.
    level.simOption =
        app.add_option("--simulate", level.simulate,
                       "simulated controller in this process (the default); GROUP: " +
                           Simulator::boxNames())
            ->expected(0, 0)
            ->type_name("[=GROUP]")
            ->group(connection)
            ->check([](const std::string& spec) { return Simulator::checkSpec(spec); });
    // A vector target lets --card repeat. Each use adds one SLOT=CODE entry after checkCard
    // accepts it.
    level.cardOption =
        app.add_option("--card", level.simCards,
                       "simulated box: a card in a slot, SLOT=CODE (1=10506, 3=dtc); repeatable")
            ->type_name("SLOT=CODE")
            ->group(connection)
            ->check([](const std::string& spec) { return Simulator::checkCard(spec); });
    // Zero is excluded by the open lower bound, so a simulated clock can never stand still.
    level.simSpeedOption = app.add_option("--sim-speed", level.simSpeed,
                                          "simulated seconds per real second (default 1)")
                               ->type_name("X")
                               ->group(connection)
                               ->check(numberIn(0.0, kMaxSimSpeed, true));
    // add_flag with an int counts repeats: "-vv" or "-v -v" gives 2. run then adds the counts from
    // every level.
    app.add_flag("-v,--verbose", level.verbosity,
                 "show the library's log on stderr; repeat for more detail")
        ->group(connection);
    // The library writes its log either to a file or to the log callback:
    // with --log-file, -v shows the tool's own connection and error lines.
    level.logFileOption = app.add_option("--log-file", level.logFile,
                                         "write the library's log to this file instead of stderr")
                              ->type_name("PATH")
                              ->group(connection);
    // The flag is also looked for by hand at the start of run, before CLI11 parses anything.
    app.add_flag("--json", level.json, "machine-readable output: one JSON object per line")
        ->group(connection);
}

/// Options given at no level, one level, or (a mistake) several.
struct Given
{
    // `level` points to the last level, in the order of `levels`, where the option was seen.
    // `times` adds the counts from every level.
    const GlobalLevel* level = nullptr;
    size_t times = 0;
};

// `pick` chooses which option of a GlobalLevel to count. For example, "quorix --port A get --port
// B" gives times 2, and run refuses that as "given more than once".
template <typename Pick>
Given given(const std::vector<std::unique_ptr<GlobalLevel>>& levels, Pick pick)
{
    Given result;
    for (const auto& level : levels) {
        if (const size_t count = pick(*level)->count(); count > 0) {
            result.level = level.get();
            result.times += count;
        }
    }
    return result;
}

/// "; did you mean X?" from `candidates` close in spelling to `typed`.
std::string didYouMean(const std::string& typed, const std::vector<std::string>& candidates)
{
    std::string best;
    // A candidate must be at most max(2, len/3) edits away. For "hep" (3 characters) the limit is
    // 2, so "help" (distance 1) is offered. For a 12-character word the limit is 4.
    size_t bestDistance = std::max<size_t>(2, typed.size() / 3) + 1;
    for (const std::string& candidate : candidates) {
        const size_t distance = editDistance(typed, candidate);
        // A typed word of two or more characters that starts a candidate is taken when nothing is
        // chosen yet. bestDistance then drops to 0, so no later candidate can replace it. Ties
        // keep the earlier candidate, since the test is a strict `<`.
        const bool prefix = typed.size() >= 2 && candidate.rfind(typed, 0) == 0;
        if (distance < bestDistance || (prefix && best.empty())) {
            best = candidate;
            bestDistance = prefix ? 0 : distance;
        }
    }
    return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}

// Every spelling of every option, long names with "--" and short ones with "-". These are the
// candidates for didYouMean.
std::vector<std::string> optionNames(const CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

std::vector<std::string> commandNames(const CLI::App& app)
{
    std::vector<std::string> names;
    // An empty filter returns every subcommand in the order it was added, which is the order of
    // the help listing.
    for (const CLI::App* sub : app.get_subcommands({})) {
        names.push_back(sub->get_name());
    }
    return names;
}

/// "list, info, ... and record".
std::string commandList(const CLI::App& app)
{
    const std::vector<std::string> names = commandNames(app);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The first name gets no separator, the last gets " and ", and every other name gets ", ".
        // For example, {list, info, get} gives "list, info and get". A single name stands alone.
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

/// "quorix get" or "quorix" for help pointers.
std::string commandLine(const CLI::App* command)
{
    // Used for "see '... --help'" pointers. Before a command is known, it names the top level.
    return command == nullptr ? "quorix" : "quorix " + command->get_name();
}

/// The words left over once the command line was parsed, said as the
/// mistake they most likely are.
void refuseExtras(const CLI::App& app, const CLI::App* command, const std::string& first,
                  bool attachHint)
{
    // Always throws a UsageError and never returns.
    const std::string help = "; see '" + commandLine(command) + " --help'";
    // A word that looks like an option. Any "=value" is cut off, so "--verbos=2" is matched as
    // "--verbos".
    if (first.size() > 1 && first[0] == '-') {
        const std::string name = first.substr(0, first.find('='));
        // A short option is one letter: any other is as close, none is meant.
        if (name.size() == 2) {
            throw UsageError("unknown option '" + name + "'" + help);
        }
        // The candidates are the top level's options plus, with a command, that command's own, so
        // a misspelt option of either can be suggested.
        std::vector<std::string> names = optionNames(app);
        if (command != nullptr) {
            const std::vector<std::string> own = optionNames(*command);
            names.insert(names.end(), own.begin(), own.end());
        }
        const std::string where = command == nullptr ? "" : " for '" + commandLine(command) + "'";
        const std::string suggestion = didYouMean(name, names);
        throw UsageError("unknown option '" + name + "'" + where +
                         (suggestion.empty() ? help : suggestion));
    }
    // With no command yet, the leftover word is taken as a mistyped command name. For example,
    // "lsit" suggests "list".
    if (command == nullptr) {
        const std::string suggestion = didYouMean(first, commandNames(app));
        throw UsageError(
            "unknown command '" + first + "'" +
            (suggestion.empty() ? "; the commands are " + commandList(app) + help : suggestion));
    }
    // "--simulate vacuum" leaves "vacuum" over: say how a value attaches.
    throw UsageError("unexpected argument '" + first + "' for '" + commandLine(command) + "'" +
                     (attachHint ? " (a value of --simulate or --usb attaches with '=': "
                                   "--simulate=GROUP, --usb=SERIAL)"
                                 : help));
}

/// CLI11's complaint about an option, in the tool's words.
std::string optionMistake(const CLI::ParseError& error, const CLI::App* command)
{
    // CLI11 messages usually start with the option's name and ": ". The name is split off here so
    // the rest can be reworded. Without a colon, `name` stays empty and the kind-specific wordings
    // below that need it are skipped.
    const std::string text = error.what();
    const size_t colon = text.find(": ");
    const std::string name = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? text : text.substr(colon + 2);
    const std::string help = "; see '" + commandLine(command) + " --help'";
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr && !name.empty()) {
        // The validators above word the reason themselves.
        return "bad value for " + name + ": " + rest;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && !name.empty()) {
        // Keyed on CLI11's own wording. An option (a name starting with '-') given twice becomes
        // "is given more than once". A positional with too many words becomes "too many values".
        if (rest.find("At Most") != std::string::npos) {
            return name + (name[0] == '-' ? " is given more than once" : ": too many values") +
                   help;
        }
        return name + " needs a value" + help;
    }
    if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
        const size_t split = text.find(" requires ");
        if (split != std::string::npos) {
            // 10 is the length of " requires ". For example, "--limit requires --rate" becomes
            // "--limit needs --rate as well; see ...".
            return text.substr(0, split) + " needs " + text.substr(split + 10) + " as well" + help;
        }
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        // Flags: "--json=foo"; the numeric options have validators.
        const size_t start = text.find("--");
        const std::string option =
            start == std::string::npos
                ? std::string()
                : text.substr(start, text.find_first_of(" :", start) - start);
        return option.empty() ? "a value on the command line is not of the right kind" + help
                              : option + " is a switch: give it without a value" + help;
    }
    return "the command line cannot be read" + help;
}

/// Puts a negative or non-finite number after an option that takes one
/// into the option ("--limit -inf" becomes "--limit=-inf"): a word that
/// starts with '-' would otherwise count as an unknown option.
std::vector<std::string> attachNegativeNumbers(int argc, char** argv)
{
    // Exactly the options that take a number. Only a word that equals one of these names, without
    // "=value", is joined to the following word.
    static const char* const kNumberOptions[] = {
        "--sim-speed", "--index",     "--interval", "--count", "--limit",    "--rate",
        "--timeout",   "--tolerance", "--seconds",  "--every", "--velocity", "--setpoint",
    };
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const bool takesNumber = std::find_if(std::begin(kNumberOptions), std::end(kNumberOptions),
                                              [&arg](const char* name) { return arg == name; }) !=
                                 std::end(kNumberOptions);
        // Only when the next word starts with '-' and strtod reads all of it. For example,
        // ["--limit", "-inf"] becomes "--limit=-inf", and "--count --csv" is left alone. The loop
        // starts at 1, so the program name is not in the result.
        if (takesNumber && i + 1 < argc && argv[i + 1][0] == '-') {
            char* end = nullptr;
            (void)std::strtod(argv[i + 1], &end);
            if (end != argv[i + 1] && *end == '\0') {
                arg += std::string("=") + argv[++i];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

/// A word that strtod reads whole: a number, finite or not.
bool looksLikeNumber(const std::string& word)
{
    // Unlike the validators, this accepts "inf", "nan" and "1e3". It is used only to decide which
    // message a leftover word gets.
    char* end = nullptr;
    (void)std::strtod(word.c_str(), &end);
    return !word.empty() && end == word.c_str() + word.size();
}

/// The device families' commands, each family's function under its heading.
const std::vector<AddFamilyVerbs>& familyVerbs()
{
    // The order of this table is the order in which the families add their subcommands. That order
    // shows in help and in commandList.
    static const std::vector<AddFamilyVerbs> table = {
        // bus devices (humidity, nitrogen pump, water cooling)
        &addBusVerbs,
        // tensile stages
        &addTensileVerbs,
        // shear cell and correlative stages
        &addShearVerbs,
        &addCorrelativeVerbs,
        // plunger stage
        &addPlungerVerbs,
        // calorimetry, freeze-drying and motor-driven stages
        &addCalorimetryVerbs,
    };
    return table;
}

/// The operands and options of move and jog.
struct MoveLine
{
    // The CLI11 positional collects every word, so the counts are checked later, in moveOperands,
    // where the message can name the command.
    std::vector<std::string> operands; // AXIS, then POSITION or DISTANCE
    float velocity = 0;
    bool wait = false;
    double timeout = 0;
    float tolerance = 0;
    // Let moveOperands copy velocity and tolerance only when given, so MoveOptions keeps its own
    // defaults otherwise.
    CLI::Option* velocityOption = nullptr;
    CLI::Option* toleranceOption = nullptr;
};

// `operand` is "POSITION" or "DISTANCE". It names the positional in help and picks the
// description. axisNames is asked with the command's own name.
void addMoveOptions(CLI::App& command, MoveLine& line, const char* operand)
{
    command
        .add_option(std::string("AXIS ") + operand, line.operands,
                    std::string("the axis (") + axisNames(command.get_name(), "or") +
                        "), then the " +
                        (std::string(operand) == "POSITION" ? "position to move to"
                                                            : "distance from where it stands"))
        ->type_name("");
    line.velocityOption = command
                              .add_option("--velocity", line.velocity,
                                          "velocity of the move (default: the card's maximum)")
                              ->type_name("V")
                              ->check(numberIn(0.0, 1e6, true));
    command.add_flag("--wait", line.wait, "follow the move until the axis stands at the target");
    command
        .add_option("--timeout", line.timeout,
                    "give up waiting after this many seconds (default: twice the travel time + 30)")
        ->type_name("S")
        ->check(numberIn(0.0, kMaxSeconds, true));
    line.toleranceOption =
        command
            .add_option("--tolerance", line.tolerance,
                        "reached within this distance (default: the box's step for the axis)")
            ->type_name("D")
            ->check(numberIn(0.0, 1e6, true));
}

/// The axis and the number of a move or jog, or the reason they are wrong.
MoveOptions moveOperands(const MoveLine& line, const std::string& verb, const char* number,
                         const std::string& help)
{
    // The checks run in order: no operands, an unknown axis, a missing number, too many operands,
    // and then a number that does not parse. For example, "move x" reports the missing position,
    // and "move q 5" reports the axis error from findAxis.
    if (line.operands.empty()) {
        throw UsageError(verb + " needs an axis and a " + number + ", e.g. 'quorix " + verb +
                         " x 12.5'" + help);
    }
    std::string error;
    MoveOptions options;
    options.axis = findAxis(line.operands[0], verb, error);
    if (options.axis == nullptr) {
        throw UsageError(error);
    }
    if (line.operands.size() == 1) {
        throw UsageError(verb + " needs the " + number + " after the axis" + help);
    }
    if (line.operands.size() > 2) {
        throw UsageError(verb + " takes one axis and one " + number + ", got " +
                         std::to_string(line.operands.size()) + " operands" + help);
    }
    const std::string& text = line.operands[1];
    // For jog the parsed number is a distance, but it goes into `position` all the same.
    // `relative` below tells the two apart.
    if (!parseFloat(text, options.position)) {
        throw UsageError("bad " + std::string(number) + " '" + text + "': " + decimalProblem(text) +
                         help);
    }
    if (line.velocityOption->count() > 0) {
        options.velocity = line.velocity;
    }
    if (line.toleranceOption->count() > 0) {
        options.tolerance = line.tolerance;
    }
    options.relative = verb == "jog";
    options.wait = line.wait;
    // Copied as it stands, so it is 0 when --timeout is absent.
    options.timeout = line.timeout;
    return options;
}

// Parses and checks the whole command line, turns it into ConnectionOptions and one Verb, opens a
// Session, and runs that verb. Every usage problem is caught as a UsageError and ends with exit
// code 2 before any session is opened.
int run(int argc, char** argv)
{
    Wakeup::instance().installSignalHandlers();
    // Known before parsing: a command line that cannot be read still ends
    // in an error object.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        if (std::string(argv[i]) == "--json") {
            setJsonOutput(true);
        }
    }

    CLI::App app{"quorix: talk to Quorix controller boxes (USB, RS-232 or a built-in simulator)",
                 "quorix"};
    app.set_version_flag("--version", versionText);
    // Leftover words do not fail the parse. They are reported afterwards by refuseExtras, in the
    // tool's words.
    app.allow_extras();
    // One command: a later word that names another ("quorix vacuum stop")
    // is an operand of the first.
    app.require_subcommand(0, 1);
    app.footer("Without --port, --usb or $QUORIX_PORT, commands talk to a simulated controller.\n"
               "Exit codes: 0 success, 1 operation failed, 2 usage, 3 no device, "
               "130 interrupted.");

    // levels[0] is the top level. unique_ptr keeps each GlobalLevel at a fixed address while the
    // vector grows, which the references CLI11 holds to their fields require.
    std::vector<std::unique_ptr<GlobalLevel>> levels;
    levels.push_back(std::make_unique<GlobalLevel>());
    addGlobalOptions(app, *levels.back());

    auto* list = app.add_subcommand("list", "list the controllers on USB and serial ports");
    bool includePumps = false;
    list->add_flag("--pumps", includePumps, "include liquid nitrogen pumps");

    auto* info = app.add_subcommand("info", "controller, stage, cards, bus devices and limits");
    auto* cards = app.add_subcommand("cards", "the option cards: kind, codes, details, values");

    auto* values = app.add_subcommand(
        "values",
        "every value: name, number, type, unit; with a connection, which ones it answers");

    auto* get = app.add_subcommand("get", "read values by name or number");
    std::vector<std::string> getNames;
    // The default 0 is passed to runGet whether or not --index is given.
    uint32_t index = 0;
    get->add_option("VALUE", getNames,
                    "value names (e.g. Heater1Temp) or numbers; 'quorix values' lists them")
        ->type_name("");
    get->add_option("--index", index, "index for indexed values (Vacuum, CrxArrayA, ...)")
        ->check(wholeNumberIn(0, UINT32_MAX));

    auto* set = app.add_subcommand("set", "write one value");
    std::vector<std::string> setArgs;
    set->add_option("VALUE X", setArgs,
                    "value name or number, then the new value (commands take none)")
        ->type_name("");

    auto* monitor = app.add_subcommand("monitor", "live readings and status flags");
    MonitorOptions monitorOptions;
    monitor->add_option("--interval", monitorOptions.interval, "seconds between samples (1)")
        ->check(numberIn(0.05, kMaxInterval, false));
    monitor->add_option("--count", monitorOptions.count, "stop after N samples (0: until Ctrl-C)")
        ->check(wholeNumberIn(0, INT32_MAX));
    monitor->add_flag("--csv", monitorOptions.csv,
                      "CSV rows with a UTC time stamp, only the values the stage has");
    auto* monitorLimit = monitor
                             ->add_option("--limit", monitorOptions.limit,
                                          "first start heating to this temperature, C")
                             ->check(finiteNumber());
    auto* monitorRate =
        monitor->add_option("--rate", monitorOptions.rate, "ramp rate for --limit, C/min")
            ->check(numberIn(0.0, 1e6, true));
    // Each option needs the other, so giving only one fails inside CLI11 with a RequiresError.
    // optionMistake rewords that as "needs ... as well".
    monitorLimit->needs(monitorRate);
    monitorRate->needs(monitorLimit);

    auto* heat = app.add_subcommand("heat", "heat or cool to a temperature at a rate");
    HeatOptions heatOptions;
    // Unlike monitor, heat links --limit and --rate in its check in the verbs table, so a missing
    // one is named there with an example.
    auto* heatLimit = heat->add_option("--limit", heatOptions.limit, "target temperature, C")
                          ->check(finiteNumber());
    auto* heatRate = heat->add_option("--rate", heatOptions.rate, "ramp rate, C/min")
                         ->check(numberIn(0.0, 1e6, true));
    heat->add_flag("--wait", heatOptions.wait, "wait until the target is reached");
    heat->add_option("--timeout", heatOptions.timeout,
                     "give up waiting after this many seconds (default: twice the ramp + 30)")
        ->check(numberIn(0.0, kMaxSeconds, true));
    heat->add_option("--tolerance", heatOptions.tolerance, "reached within this many C (0.5)")
        ->check(numberIn(0.0, 1e6, true));

    auto* stop = app.add_subcommand("stop", "stop heating");

    auto* record = app.add_subcommand("record", "record the stage's readings to a CSV file");
    std::vector<std::string> recordFiles;
    double seconds = 0;
    uint32_t rateMs = 0;
    record->add_option("FILE", recordFiles, "CSV file to write")->type_name("");
    auto* recordSeconds = record->add_option("--seconds", seconds, "how long to record")
                              ->check(numberIn(0.0, kMaxSeconds, true));
    // From 1 ms up to 3,600,000 ms, which is one hour.
    record->add_option("--every", rateMs, "milliseconds between rows (the stage's default)")
        ->check(wholeNumberIn(1, 3600000));

    auto* move = app.add_subcommand("move", "move a motor axis to a position");
    MoveLine moveLine;
    addMoveOptions(*move, moveLine, "POSITION");
    auto* jog = app.add_subcommand("jog", "move a motor axis by a distance from where it stands");
    MoveLine jogLine;
    addMoveOptions(*jog, jogLine, "DISTANCE");
    // Not "stop --axis": stop stops heating, and a script's "quorix stop"
    // must never mean anything else.
    auto* halt = app.add_subcommand("halt", "stop a motor axis");
    std::vector<std::string> haltAxes;
    halt->add_option("AXIS", haltAxes, "the axis to stop (" + axisNames("halt", "or") + ")")
        ->type_name("");

    auto* vacuum = app.add_subcommand("vacuum", "start or stop vacuum control");
    std::vector<std::string> vacuumActions;
    VacuumOptions vacuumOptions;
    float setpoint = 0;
    vacuum->add_option("ACTION", vacuumActions, "start or stop")->type_name("");
    auto* vacuumSetpoint =
        vacuum
            ->add_option("--setpoint", setpoint, "start: the set point, mbar (default: the card's)")
            ->type_name("MBAR")
            ->check(numberIn(0.0, 1e6, true));
    // The pointers to the start-only options let the vacuum check refuse them when the action is
    // stop.
    auto* vacuumWait = vacuum->add_flag("--wait", vacuumOptions.wait,
                                        "start: wait until the gauge reads the set point");
    auto* vacuumTimeout =
        vacuum
            ->add_option("--timeout", vacuumOptions.timeout,
                         "start: give up waiting after this many seconds (default 600)")
            ->type_name("S")
            ->check(numberIn(0.0, kMaxSeconds, true));
    auto* vacuumTolerance =
        vacuum
            ->add_option("--tolerance", vacuumOptions.tolerancePercent,
                         "start: reached within this percentage of the set point (10)")
            ->type_name("PCT")
            ->check(numberIn(0.0, 100.0, true));

    CLI::App* command = nullptr;
    // Captures `command` by reference, so each call names the command known at that moment:
    // "quorix" before parsing, "quorix get" after.
    const auto help = [&command] { return "; see '" + commandLine(command) + " --help'"; };
    OutputOptions output;
    const VerbContext verbContext{output, help};
    std::vector<Verb> familyVerbList;
    // Each family adds its subcommands to `app` and returns their Verbs. These are joined to the
    // built-in verbs once those exist.
    for (AddFamilyVerbs add : familyVerbs()) {
        std::vector<Verb> added = add(app, verbContext);
        familyVerbList.insert(familyVerbList.end(), added.begin(), added.end());
    }
    // Last, so that the list of commands ends with it.
    auto* helpCommand =
        app.add_subcommand("help", "this help, or a command's: quorix help COMMAND");
    std::vector<std::string> helpTopics;
    helpCommand->add_option("COMMAND", helpTopics, "the command to describe")->type_name("");
    const CLI::App* helpTopic = nullptr;

    // Runs after every subcommand, family ones and help included, has been added. Each one gets
    // allow_extras and its own GlobalLevel.
    for (CLI::App* sub : app.get_subcommands({})) {
        sub->allow_extras();
        levels.push_back(std::make_unique<GlobalLevel>());
        addGlobalOptions(*sub, *levels.back());
    }

    // require_subcommand(0, 1) allows at most one parsed subcommand, so the first one found is the
    // command.
    const auto parsedCommand = [&]() -> CLI::App* {
        for (CLI::App* sub : app.get_subcommands({})) {
            if (sub->parsed()) {
                return sub;
            }
        }
        return nullptr;
    };

    ConnectionOptions connection;
    bool connectionNamed = false;
    MoveOptions moveOptions;
    const Axis* haltAxis = nullptr;
    std::vector<Verb> verbs;
    try {
        std::vector<std::string> args = attachNegativeNumbers(argc, argv);
        std::reverse(args.begin(), args.end()); // CLI11 takes them last first
        try {
            app.parse(args);
        } catch (const CLI::CallForHelp& e) {
            return app.exit(e);
        } catch (const CLI::CallForAllHelp& e) {
            return app.exit(e);
        } catch (const CLI::CallForVersion& e) {
            return app.exit(e);
        } catch (const CLI::ParseError& e) {
            // The command is looked up even after a failed parse, so that the message points at
            // its help.
            command = parsedCommand();
            throw UsageError(optionMistake(e, command));
        }
        command = parsedCommand();

        const Given port = given(levels, [](const GlobalLevel& l) { return l.portOption; });
        const Given usb = given(levels, [](const GlobalLevel& l) { return l.usbOption; });
        const Given sim = given(levels, [](const GlobalLevel& l) { return l.simOption; });
        // A word left over before the command belongs to no command; one
        // after it, to the command.
        const bool attachHint = usb.times > 0 || sim.times > 0;
        // "--" ends the options; nothing after it is meant as one.
        const auto words = [](std::vector<std::string> found) {
            found.erase(std::remove(found.begin(), found.end(), "--"), found.end());
            return found;
        };
        // remaining(false) holds only the top level's leftovers, not those of the command. For
        // example, in "quorix --simulate vacuum get" the word "vacuum" is left over and attachHint
        // is true. It is then reported against 'quorix get' with the '=' hint. An option-like
        // word, or any word without --usb or --simulate, is reported as an unknown option or
        // command instead.
        if (const std::vector<std::string> before = words(app.remaining(false)); !before.empty()) {
            const bool option = before.front().size() > 1 && before.front()[0] == '-';
            refuseExtras(app, option || !attachHint ? nullptr : command, before.front(),
                         attachHint);
        }
        if (command != nullptr) {
            if (const std::vector<std::string> after = words(command->remaining());
                !after.empty()) {
                // "-inf" reads as an option to CLI11, but it is the number
                // of a move or jog ("-5" is an operand already).
                if ((command == move || command == jog) && looksLikeNumber(after.front())) {
                    throw UsageError(
                        "bad " + std::string(command == move ? "position" : "distance") + " '" +
                        after.front() + "': " + decimalProblem(after.front()) + help());
                }
                refuseExtras(app, command, after.front(), attachHint);
            }
        }
        if (command == nullptr) {
            throw UsageError("no command given; the commands are " + commandList(app) +
                             "; see 'quorix --help'");
        }
        // Each connection option may appear once in total, counted across every level.
        for (const auto& [name, count] :
             {std::pair{"--port", port.times}, {"--usb", usb.times}, {"--simulate", sim.times}}) {
            if (count > 1) {
                throw UsageError(std::string(name) + " is given more than once" + help());
            }
        }
        // Two different kinds are refused even when each is given only once. For example, "--port
        // P --usb" fails here.
        if ((port.times > 0 ? 1 : 0) + (usb.times > 0 ? 1 : 0) + (sim.times > 0 ? 1 : 0) > 1) {
            throw UsageError("--port, --usb and --simulate name different controllers: give one" +
                             help());
        }
        // Cards go into the simulated box only.
        for (const auto& level : levels) {
            connection.simCards.insert(connection.simCards.end(), level->simCards.begin(),
                                       level->simCards.end());
        }
        // --card may come with --simulate, or with no connection option at all.
        if (!connection.simCards.empty() && (port.times > 0 || usb.times > 0)) {
            throw UsageError(std::string("--card puts a card into the simulated box; ") +
                             (port.times > 0 ? "--port" : "--usb") + " names a real one" + help());
        }
        for (const auto& [name, option] :
             {std::pair{"--sim-speed",
                        given(levels, [](const GlobalLevel& l) { return l.simSpeedOption; })},
              {"--log-file",
               given(levels, [](const GlobalLevel& l) { return l.logFileOption; })}}) {
            if (option.times > 1) {
                throw UsageError(std::string(name) + " is given more than once" + help());
            }
            // The value is read from the one level where the option was given. With no level,
            // ConnectionOptions keeps its own default.
            if (option.level != nullptr && std::string(name) == "--sim-speed") {
                connection.simSpeed = option.level->simSpeed;
            } else if (option.level != nullptr) {
                connection.logFile = option.level->logFile;
            }
        }
        for (const auto& level : levels) {
            // Repeats add up across levels: "-v get -v" gives verbosity 2. JSON output is on if
            // any level gave --json.
            connection.verbosity += level->verbosity;
            output.json = output.json || level->json;
        }

        // Operands each command needs, checked here to name the command's
        // help rather than a CLI11 placeholder; then what it runs.
        verbs = {
            {list, {}, [&](Session& s) { return runList(s, output, includePumps); }},
            {info, {}, [&](Session& s) { return runInfo(s, output); }},
            {cards, {}, [&](Session& s) { return runCards(s, output); }},
            {values, {}, [&](Session& s) { return runValues(s, output, connectionNamed); }},
            {get,
             [&] {
                 if (getNames.empty()) {
                     throw UsageError(
                         "get needs the names or numbers of the values to read, e.g. 'quorix "
                         "get Heater1Temp'; see 'quorix get --help' and 'quorix values'");
                 }
             },
             [&](Session& s) { return runGet(s, output, getNames, index); }},
            {set,
             [&] {
                 if (setArgs.empty()) {
                     throw UsageError("set needs a value name and the new value, e.g. 'quorix "
                                      "set Heater1Limit 40'; see 'quorix set --help'");
                 }
                 if (setArgs.size() > 2) {
                     throw UsageError(
                         "set writes one value: a name and at most one new value, got " +
                         std::to_string(setArgs.size() - 1) + " values" + help());
                 }
             },
             [&](Session& s) {
                 // setArgs holds one or two words here. The name goes first, then zero or one new
                 // value.
                 return runSet(s, output, setArgs[0],
                               std::vector<std::string>(setArgs.begin() + 1, setArgs.end()));
             }},
            {monitor,
             {},
             [&](Session& s) {
                 // Set only when --limit was given. The needs() links guarantee --rate came with
                 // it.
                 monitorOptions.heat = monitorLimit->count() > 0;
                 return runMonitor(s, output, monitorOptions);
             }},
            {heat,
             [&] {
                 if (heatLimit->count() == 0 || heatRate->count() == 0) {
                     throw UsageError(std::string("heat needs ") +
                                      (heatLimit->count() == 0 ? "--limit" : "--rate") +
                                      " (e.g. 'quorix heat --limit 40 --rate 10')" + help());
                 }
             },
             [&](Session& s) { return runHeat(s, output, heatOptions); }},
            {stop, {}, [&](Session& s) { return runStop(s, output); }},
            {record,
             [&] {
                 // Exactly one file. Both zero and several files are refused with their own
                 // wording.
                 if (recordFiles.size() != 1) {
                     throw UsageError(std::string(recordFiles.empty()
                                                      ? "record needs the CSV file to write"
                                                      : "record writes one file") +
                                      help());
                 }
                 if (recordSeconds->count() == 0) {
                     throw UsageError("record needs --seconds, how long to record" + help());
                 }
             },
             [&](Session& s) { return runRecord(s, output, recordFiles[0], seconds, rateMs); }},
            {move, [&] { moveOptions = moveOperands(moveLine, "move", "position", help()); },
             [&](Session& s) { return runMove(s, output, moveOptions); }},
            {jog, [&] { moveOptions = moveOperands(jogLine, "jog", "distance", help()); },
             [&](Session& s) { return runMove(s, output, moveOptions); }},
            {halt,
             [&] {
                 if (haltAxes.empty()) {
                     throw UsageError("halt needs the axis to stop, e.g. 'quorix halt x'" + help());
                 }
                 if (haltAxes.size() > 1) {
                     throw UsageError("halt stops one axis, got " +
                                      std::to_string(haltAxes.size()) + help());
                 }
                 std::string error;
                 // findAxis leaves the reason in `error` when it returns null.
                 haltAxis = findAxis(haltAxes[0], "halt", error);
                 if (haltAxis == nullptr) {
                     throw UsageError(error);
                 }
             },
             [&](Session& s) { return runHalt(s, output, *haltAxis); }},
            {vacuum,
             [&] {
                 if (vacuumActions.empty()) {
                     throw UsageError("vacuum needs start or stop, e.g. 'quorix vacuum start "
                                      "--setpoint 5'" +
                                      help());
                 }
                 if (vacuumActions.size() > 1) {
                     throw UsageError("vacuum takes one action, start or stop" + help());
                 }
                 const std::string& action = vacuumActions[0];
                 if (action != "start" && action != "stop") {
                     throw UsageError("unknown vacuum action '" + action + "'" +
                                      didYouMean(action, {"start", "stop"}) +
                                      "; vacuum takes start or stop" + help());
                 }
                 vacuumOptions.start = action == "start";
                 // With stop, any of the start-only options is refused by name, e.g. "--setpoint
                 // goes with 'vacuum start'".
                 for (const CLI::Option* option :
                      {vacuumSetpoint, vacuumWait, vacuumTimeout, vacuumTolerance}) {
                     if (!vacuumOptions.start && option->count() > 0) {
                         throw UsageError(option->get_name() + " goes with 'vacuum start'" +
                                          help());
                     }
                 }
                 // Copied only when given, so VacuumOptions otherwise keeps the card's set point
                 // as its default.
                 if (vacuumSetpoint->count() > 0) {
                     vacuumOptions.setpoint = setpoint;
                 }
             },
             [&](Session& s) { return runVacuum(s, output, vacuumOptions); }},
        };
        // Added after the table because its check must search every subcommand, family ones
        // included, to find the topic.
        verbs.push_back(
            {helpCommand,
             [&] {
                 if (helpTopics.size() > 1) {
                     throw UsageError("help describes one command, got " +
                                      std::to_string(helpTopics.size()) + help());
                 }
                 if (!helpTopics.empty()) {
                     const std::string& topic = helpTopics[0];
                     // Compares exact names. An unknown topic falls through to the didYouMean
                     // message below.
                     for (const CLI::App* sub : app.get_subcommands({})) {
                         if (sub->get_name() == topic) {
                             helpTopic = sub;
                         }
                     }
                     if (helpTopic == nullptr) {
                         const std::string suggestion = didYouMean(topic, commandNames(app));
                         throw UsageError("unknown command '" + topic + "'" +
                                          (suggestion.empty()
                                               ? "; the commands are " + commandList(app)
                                               : suggestion));
                     }
                 }
             },
             [&](Session&) {
                 // What "quorix --help" and "quorix COMMAND --help" print.
                 const std::string text = helpTopic != nullptr
                                              ? helpTopic->help("quorix")
                                              : app.get_formatter()->make_help(
                                                    &app, "quorix", CLI::AppFormatMode::Normal);
                 // Returns success even though no controller is needed. The session opened for it
                 // still follows the connection rules below.
                 std::fputs(text.c_str(), stdout);
                 return kExitOk;
             }});
        verbs.insert(verbs.end(), familyVerbList.begin(), familyVerbList.end());
        // Only the chosen command's check runs. Checks throw UsageError, so a bad operand ends
        // with exit 2 before any connection is made.
        for (const Verb& verb : verbs) {
            if (verb.command == command && verb.check) {
                verb.check();
            }
        }

        // Conflicting choices were already refused, so this order matters in one case only. With
        // --card alone and $QUORIX_PORT set, the simulated box wins over the environment.
        if (usb.times > 0) {
            connection.usb = true;
            connection.usbSerial = usb.level->usbSerial;
        } else if (sim.times > 0) {
            connection.simulate = true;
            connection.simSpec = sim.level->simulate;
        } else if (!connection.simCards.empty()) {
            connection.simulate = true; // --card alone: the standard simulated box
        } else if (port.times > 0) {
            connection.port = port.level->port;
        } else if (const char* fromEnvironment = std::getenv("QUORIX_PORT"); // NOLINT
                   fromEnvironment != nullptr && *fromEnvironment != '\0') {
            connection.port = fromEnvironment;
        }
    } catch (const UsageError& e) {
        printError(e.message());
        return kExitUsage;
    }
    // Listing the catalogue needs no controller: it connects only when told.
    connectionNamed = connection.usb || connection.simulate || !connection.port.empty();
    if (!connectionNamed && command != list && command != values) {
        connection.simulate = true;
        connection.simulateByDefault = true;
    }

    int code = kExitOk;
    {
        // The session lives only inside this block, so the connection is closed before output is
        // flushed.
        Session session(connection);
        for (const Verb& verb : verbs) {
            if (verb.command == command) {
                code = verb.run(session);
            }
        }
        // A failed close turns success into kExitFailed, but it keeps a failure code the command
        // already returned.
        if (!session.close() && code == kExitOk) {
            printError("the library could not close the connection cleanly");
            code = kExitFailed;
        }
    }
    std::fflush(stdout);
    return code;
}

} // namespace

// Any exception that escapes run is reported as an internal error. In that case `code` stays
// kExitFailed.
int main(int argc, char** argv)
{
    int code = kExitFailed;
    try {
        code = run(argc, argv);
    } catch (const std::exception& e) {
        printError(std::string("internal error: ") + e.what());
    } catch (...) {
        printError("internal error");
    }
    // With --json, every failing exit, usage errors included, ends with one error object. The
    // object carries the exit code and the errors recorded so far.
    if (code != kExitOk && jsonOutput()) {
        printJson(errorObject(code, recordedErrors()));
        std::fflush(stdout);
    }
    return code;
}
