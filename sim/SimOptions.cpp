/*
 * Turns quorix-sim's command line into SimOptions in three passes: CLI11 collects every option as
 * raw text into SimArguments, each value is then checked and converted, and only once all checks
 * pass are the results layered onto a SimConfig. addOptions is the single option table;
 * parseSimOptions and printSimUsage both build their CLI::App from it, so the help text and the
 * parser cannot drift apart. Any refusal stops at the first bad value and leaves its reason in
 * options.error. Unknown options are not errors to CLI11 here: they come back as extras and get a
 * did-you-mean from an edit-distance search over the visible long names.
 */
#include "SimOptions.h"

#include "EditDistance.h"
#include "SimDevice.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace QuorixSDK::sim {

namespace {

// strtoul with base 0 takes decimal, "0x" hex and leading-zero octal alike, so "0x2A" and "42"
// both give 42. The text is refused when it is empty (end == text), has anything left after the
// number, overflows (ERANGE) or exceeds `max`; "0x10000" against 0xFFFF is refused.
bool parseNumber(const char* text, unsigned long max, unsigned long& out)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value > max) {
        return false;
    }
    out = value;
    return true;
}

// Splits on commas and fills slots in order; missing slots stay 0 (empty), so "10506,0" gives
// {10506, 0, 0, 0}. A fifth item, an empty item such as the middle of "1,,2", or a code above
// 0xFFFF is refused. An empty string parses no item at all and returns false.
bool parseCards(const std::string& text, std::array<uint16_t, 4>& cards)
{
    std::stringstream in(text);
    std::string item;
    size_t slot = 0;
    std::array<uint16_t, 4> parsed{};
    while (std::getline(in, item, ',')) {
        unsigned long value = 0;
        if (slot >= 4 || !parseNumber(item.c_str(), 0xFFFF, value)) {
            return false;
        }
        parsed[slot++] = static_cast<uint16_t>(value);
    }
    cards = parsed;
    return slot > 0;
}

/// "20200 (20 N), 20201 (200 N), ...".
std::string loadCellList()
{
    // The separator is written in front of every item but the first, which is why list.empty() is
    // tested before anything is appended.
    std::string list;
    for (const LoadCell& cell : loadCells()) {
        char item[32];
        std::snprintf(item, sizeof item, "%s%u (%g N)", list.empty() ? "" : ", ",
                      static_cast<unsigned>(cell.code), static_cast<double>(cell.range));
        list += item;
    }
    return list;
}

std::string loadCellHelp()
{
    return "the tensile card's load cell: " + loadCellList() + "; default 20201";
}

// Only a code listed in loadCells() is accepted; a number that parses but is not in that table
// returns false with `code` left as it was.
bool parseLoadCell(const std::string& text, uint32_t& code)
{
    unsigned long value = 0;
    if (!parseNumber(text.c_str(), 0xFFFFFFFFul, value)) {
        return false;
    }
    for (const LoadCell& cell : loadCells()) {
        if (cell.code == value) {
            code = cell.code;
            return true;
        }
    }
    return false;
}

// The firmware field of the connection information holds 19 characters
// and its terminator.
constexpr size_t kFirmwareChars = 19;

/// What the command line holds, as text, before it is checked.
struct SimArguments
{
    std::string kind;
    std::string profile;
    std::string stageGroup;
    std::string cards;
    std::vector<std::string> placedCards;  // --card SLOT=CODE, repeatable
    std::vector<std::string> mutedSlots;   // --mute-card SLOT, repeatable
    std::vector<std::string> stalledSlots; // --stall-motor SLOT, repeatable
    std::string bus;
    std::string serial;
    std::string firmware;
    std::string loadCell;
    std::string link;
    std::string simSpeed;
    std::string timeScale; // the old spelling of --sim-speed
    bool noHandshake = false;
    bool verbose = false;
    bool exitWithStdin = false;
    bool controllerError = false;
    bool version = false;

    // Handles to the two spellings of the speed option, kept so parseSimOptions can count them
    // together; CLI11 counts each option on its own.
    CLI::Option* simSpeedOption = nullptr;
    CLI::Option* timeScaleOption = nullptr;
};

/// The command line's options, one table for parsing and for the help.  A
/// new option: a field in SimArguments, a line here, its check in
/// parseSimOptions, and a paragraph in docs/man/quorix-sim.1 (a test
/// compares the page with --help).
void addOptions(CLI::App& app, SimArguments& args)
{
    // Built from kMaxTimeScale, so the limit shown in the help always matches the one enforced
    // ("%.0f" prints 1e5 as 100000).
    char speedHelp[96];
    std::snprintf(speedHelp, sizeof speedHelp,
                  "simulated seconds per real second (default 1, at most %.0f)",
                  SimDevice::kMaxTimeScale);
    app.add_option("-k,--kind", args.kind, "standard (default), crx170, plunger")
        ->type_name("KIND");
    app.add_option("--profile", args.profile, "a ready-made box: " + profileNames())
        ->type_name("NAME");
    app.add_option("-g,--stage-group", args.stageGroup,
                   "stage group the box reports (default by kind; status layouts of 0, 1, 2, 4, "
                   "5, 9, 13 modelled)")
        ->type_name("N");
    app.add_option("-c,--cards", args.cards, "card type codes of slots 1-4 (0 = empty)")
        ->type_name("A,B,C,D");
    // take_all keeps the value of every occurrence in the vector, and expected(1) makes each
    // occurrence take exactly one word.
    app.add_option("--card", args.placedCards,
                   "a card in one slot (1-4): a code (10506) or a kind (vto, dtc, dsc, ttc, "
                   "rs232, ...); repeatable")
        ->type_name("SLOT=CODE")
        ->take_all()
        ->expected(1);
    app.add_option("--mute-card", args.mutedSlots,
                   "the card in SLOT never answers its slot information; repeatable")
        ->type_name("SLOT")
        ->take_all()
        ->expected(1);
    app.add_option("--stall-motor", args.stalledSlots,
                   "the motor card in SLOT takes its moves but never gets anywhere; repeatable")
        ->type_name("SLOT")
        ->take_all()
        ->expected(1);
    app.add_option("-b,--bus", args.bus,
                   "bus devices present, comma-separated: " + busDeviceNames())
        ->type_name("LIST");
    app.add_option("-s,--serial", args.serial, "controller serial number")->type_name("TEXT");
    app.add_option("--firmware", args.firmware,
                   "controller firmware version text (default V3.10); the tensile card's "
                   "information layout follows it")
        ->type_name("TEXT");
    app.add_option("--load-cell", args.loadCell, loadCellHelp())->type_name("CODE");
    app.add_option("-l,--link", args.link, "also make PATH a symbolic link to the port")
        ->type_name("PATH");
    args.simSpeedOption = app.add_option("--sim-speed", args.simSpeed, speedHelp)->type_name("X");
    // Hidden: the spelling from before the tool and the simulator shared
    // their option names.
    args.timeScaleOption =
        app.add_option("-t,--time-scale", args.timeScale, "same as --sim-speed")->group("");
    app.add_flag("--controller-error", args.controllerError,
                 "the box reports a controller error (a correlative stage: its first error bit)");
    app.add_flag("-n,--no-handshake", args.noHandshake,
                 "answer frames without the 0xF9 0x0D handshake");
    app.add_flag("-v,--verbose", args.verbose,
                 "print the model's notes and the requests it answers without a behaviour of "
                 "their own");
    app.add_flag("--exit-with-stdin", args.exitWithStdin,
                 "stop once standard input closes (a parent that dies takes the box with it)");
    app.add_flag("--version", args.version, "print the version and exit");
}

void describe(CLI::App& app)
{
    app.description("quorix-sim: one simulated controller box on a pseudo-terminal.\n"
                    "Prints the serial port to open (quorix --port PORT ...) and runs until\n"
                    "interrupted (SIGINT, SIGTERM).");
    app.footer("Exit codes: 0 stopped by a signal, 1 the port could not be made, 2 usage.");
}

std::vector<std::string> optionNames(const CLI::App& app)
{
    std::vector<std::string> names;
    // Only long names are gathered, each with its "--" prefix, so suggestions are always long
    // spellings and compare like for like with the typed word.
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty()) {
            continue; // hidden spellings are not suggested
        }
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
    }
    return names;
}

std::string unknownOption(const CLI::App& app, const std::string& word)
{
    // Anything from '=' on is dropped, so "--sim-sped=3" is matched as "--sim-sped". A candidate
    // has to be strictly closer than max(2, length/3) + 1: for that 10-character name the bound is
    // 4, and "--sim-speed" at distance 1 qualifies. On a tie the candidate found first is kept.
    const std::string name = word.substr(0, word.find('='));
    std::string best;
    size_t bestDistance = std::max<size_t>(2, name.size() / 3) + 1;
    for (const std::string& candidate : optionNames(app)) {
        const size_t distance = editDistance(name, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return "unknown option '" + name + "'" +
           (best.empty() ? std::string() : "; did you mean '" + best + "'?");
}

/// CLI11's complaint about an option, in the simulator's words.
std::string optionMistake(const CLI::ParseError& error)
{
    // Relies on CLI11 messages that begin "name: ". An ArgumentMismatch that mentions "At Most" is
    // an option repeated beyond what it takes; any other mismatch is read as a missing value, and
    // every other parse error gets the generic text.
    const std::string text = error.what();
    const size_t colon = text.find(": ");
    const std::string name = colon == std::string::npos ? std::string() : text.substr(0, colon);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && !name.empty()) {
        return text.find("At Most") != std::string::npos ? name + " is given more than once"
                                                         : name + " needs a value";
    }
    return "the command line cannot be read";
}

} // namespace

void printSimUsage(FILE* out, const char* /*program*/)
{
    // The program name passed in is ignored; usage always shows "quorix-sim".
    CLI::App app{"", "quorix-sim"};
    SimArguments args;
    addOptions(app, args);
    describe(app);
    std::fputs(app.help().c_str(), out);
}

SimOptionsResult parseSimOptions(int argc, char** argv, SimOptions& options)
{
    // Every refusal goes through here, so options.error always gets the help hint unless the
    // reason already ends in a did-you-mean question.
    const auto refuse = [&options](std::string why) {
        // A did-you-mean is help enough.
        options.error = why.back() == '?' ? std::move(why) : why + "; see 'quorix-sim --help'";
        return SimOptionsResult::Refused;
    };

    CLI::App app{"", "quorix-sim"};
    SimArguments args;
    addOptions(app, args);
    describe(app);
    // Unknown words land in remaining() rather than throwing, so the code further down can word
    // its own message with a suggestion.
    app.allow_extras();
    try {
        // Skips argv[0], the program name; with argc 0 the list is simply empty.
        std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
        // "--sim-speed -2" is a (bad) number, not an unknown option.
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            const bool speed =
                words[i] == "--sim-speed" || words[i] == "--time-scale" || words[i] == "-t";
            if (speed && words[i + 1].size() > 1 && words[i + 1][0] == '-') {
                // The value is joined to its option in "=" form, so "-t -5" turns into
                // "--time-scale=-5" and is refused later as a bad number. A lone "-" is never
                // joined.
                words[i] += "=" + words[i + 1];
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                if (words[i].rfind("-t=", 0) == 0) {
                    words[i] = "--time-scale=" + words[i].substr(3);
                }
            }
        }
        std::reverse(words.begin(), words.end()); // CLI11 takes them last first
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        return SimOptionsResult::Help;
    } catch (const CLI::ParseError& e) {
        return refuse(optionMistake(e));
    }
    // Only the first extra is reported. A word longer than one character that begins with '-'
    // counts as an option; anything else is a stray argument.
    if (const std::vector<std::string> extras = app.remaining(); !extras.empty()) {
        const std::string& first = extras.front();
        return refuse(first.size() > 1 && first[0] == '-' ? unknownOption(app, first)
                                                          : "unexpected argument '" + first + "'");
    }
    // --version is honoured only after the parse and the extras check succeed, and before any
    // value is checked.
    if (args.version) {
        return SimOptionsResult::Version;
    }

    SimKind kind = SimKind::Standard;
    if (app.count("--kind") > 0) {
        if (!parseKind(args.kind, kind)) {
            return refuse("unknown kind '" + args.kind + "'");
        }
        if (kind == SimKind::ImagingStation) {
            return refuse("the imaging station is reached over USB only; the simulated box "
                          "is on a serial line");
        }
    }
    std::optional<SimProfile> profile;
    if (app.count("--profile") > 0) {
        SimProfile named{};
        if (!parseProfile(args.profile, named)) {
            return refuse("unknown profile '" + args.profile + "' (" + profileNames() + ")");
        }
        // Needs the kind resolved first: a profile combined with any --kind other than standard is
        // refused, naming both.
        if (kind != SimKind::Standard) {
            return refuse(std::string("the ") + profileName(named) +
                          " profile is a standard controller, not --kind " + kindName(kind));
        }
        profile = named;
    }
    uint32_t loadCell = 0;
    const bool haveLoadCell = app.count("--load-cell") > 0;
    if (haveLoadCell && !parseLoadCell(args.loadCell, loadCell)) {
        return refuse("bad load cell '" + args.loadCell + "' (" + loadCellList() + ")");
    }
    const bool haveFirmware = app.count("--firmware") > 0;
    if (haveFirmware && (args.firmware.empty() || args.firmware.size() > kFirmwareChars)) {
        return refuse("bad firmware text '" + args.firmware + "' (1 to 19 characters, e.g. V1.35)");
    }
    unsigned long group = 0;
    const bool haveGroup = app.count("--stage-group") > 0;
    // Any value up to 0xFFFF is accepted; whether the group has a modelled status layout is not
    // checked here.
    if (haveGroup && !parseNumber(args.stageGroup.c_str(), 0xFFFF, group)) {
        return refuse("bad stage group '" + args.stageGroup + "'");
    }
    std::array<uint16_t, 4> cards{};
    const bool haveCards = app.count("--cards") > 0;
    if (haveCards && !parseCards(args.cards, cards)) {
        return refuse("bad card list '" + args.cards + "' (up to four codes)");
    }
    // --card and --mute-card, applied after --cards and the kind's defaults.
    SimConfig placed;
    std::array<bool, 4> placedSlots{};
    for (const std::string& value : args.placedCards) {
        std::string why;
        if (!placeCard(value, placed, why)) {
            return refuse(why);
        }
        placedSlots[static_cast<size_t>(value[0] - '1')] = true; // checked by placeCard
    }
    std::array<bool, 4> muted{};
    for (const std::string& value : args.mutedSlots) {
        unsigned long slot = 0;
        // Slot numbers are 1-based, so 0 is refused explicitly while parseNumber caps them at 4.
        // Naming the same slot twice only sets its flag twice.
        if (!parseNumber(value.c_str(), 4, slot) || slot == 0) {
            return refuse("bad slot '" + value + "' to mute (1 to 4)");
        }
        muted[slot - 1] = true;
    }
    std::array<bool, 4> stalled{};
    for (const std::string& value : args.stalledSlots) {
        unsigned long slot = 0;
        if (!parseNumber(value.c_str(), 4, slot) || slot == 0) {
            return refuse("bad slot '" + value + "' to stall (1 to 4)");
        }
        stalled[slot - 1] = true;
    }
    std::set<SimBusDevice> bus;
    if (app.count("--bus") > 0 && !parseBusDevices(args.bus, bus)) {
        return refuse("bad bus device list '" + args.bus + "'");
    }
    options.serial.linkPath = args.link;
    options.serial.requireHandshake = !args.noHandshake;
    options.verbose = args.verbose;
    options.exitWithStdin = args.exitWithStdin;

    // CLI11 refuses a repeat of one spelling by itself; this check covers both spellings used
    // together, such as "--sim-speed 2 -t 3".
    if (args.simSpeedOption->count() + args.timeScaleOption->count() > 1) {
        return refuse("--sim-speed is given more than once");
    }
    if (args.simSpeedOption->count() + args.timeScaleOption->count() > 0) {
        const std::string value = args.simSpeedOption->count() > 0 ? args.simSpeed : args.timeScale;
        char* end = nullptr;
        const double scale = std::strtod(value.c_str(), &end);
        // strtod takes "inf" and "nan" too; neither is a usable scale,
        // and a huge one would leave nothing of a ramp to watch.
        if (value.empty() || *end != '\0' || !std::isfinite(scale) || !(scale > 0.0) ||
            scale > SimDevice::kMaxTimeScale) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%.0f", SimDevice::kMaxTimeScale);
            return refuse("bad value for --sim-speed: '" + value + "' (a number above 0, at most " +
                          limit + ")");
        }
        options.timeScale = scale;
    }

    // Later layers override earlier ones: the kind's defaults, then the profile, then the single
    // options, then --card. So "--cards 1,2,3,4 --card 2=10506" ends with {1, 10506, 3, 4}.
    options.kind = kind;
    options.config = SimConfig::forKind(kind);
    if (profile) {
        applyProfile(*profile, options.config);
    }
    if (haveLoadCell) {
        options.config.loadCell = loadCell;
    }
    if (haveFirmware) {
        options.config.identity.firmware = args.firmware;
    }
    if (haveGroup) {
        options.config.stageGroup = static_cast<uint16_t>(group);
    }
    if (haveCards) {
        options.config.cardSlots = cards;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (placedSlots[i]) {
            options.config.cardSlots[i] = placed.cardSlots[i];
        }
    }
    // Muted and stalled slots are assigned whole, replacing whatever the kind or profile set
    // before.
    options.config.mutedCardSlots = muted;
    options.config.stalledMotorSlots = stalled;
    // Checked only after the stage group is final, so a plunger group that --stage-group picks on
    // another kind is refused as well.
    if (args.controllerError && options.config.stageGroup == eStageGroupPlunger) {
        return refuse("the plunger unit reports no controller error");
    }
    options.config.controllerError = args.controllerError;
    // Bus devices are added to the set the kind and profile already hold; none are removed.
    options.config.busDevices.insert(bus.begin(), bus.end());
    // An empty --serial keeps the configured serial number instead of clearing it.
    if (app.count("--serial") > 0 && !args.serial.empty()) {
        options.config.identity.serial = args.serial;
    }
    return SimOptionsResult::Run;
}

} // namespace QuorixSDK::sim
