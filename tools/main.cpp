// quorix: the command-line tool of libQuorixSDK.
//
// Lists, inspects, reads, writes, monitors and records controller boxes over
// USB or RS-232, or a simulated box in the tool's own process.  It uses the
// library only through its public C API, like any application.
//
// Exit codes: 0 success, 1 the operation failed, 2 bad command line, 3 no
// controller to talk to, 130 interrupted before a command was done.

#include "CardCommands.h"
#include "Commands.h"
#include "Simulator.h"
#include "Wakeup.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#ifndef QUORIX_TOOL_VERSION
#define QUORIX_TOOL_VERSION "0"
#endif

using namespace quorix_tool;

namespace {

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
            const bool above = lowOpen ? value > low : value >= low;
            if (parsed && above && value <= high) {
                return {};
            }
            char reason[96];
            std::snprintf(reason, sizeof reason, "%s must be a number %s %.10g and at most %.10g",
                          text.c_str(), lowOpen ? "above" : "of at least", low, high);
            return reason;
        },
        description);
}

/// A finite number, any size.
CLI::Validator finiteNumber()
{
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

// Upper bounds of the time options: a year of seconds, an hour between
// samples, a thousand simulated seconds per real one.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;
constexpr double kMaxInterval = 3600.0;
constexpr double kMaxSimSpeed = 1000.0;

int run(int argc, char** argv)
{
    Wakeup::instance().installSignalHandlers();

    CLI::App app{"quorix: talk to Quorix controller boxes (USB, RS-232 or a built-in simulator)",
                 "quorix"};
    app.require_subcommand(1);
    app.set_version_flag("--version", versionText);
    app.footer("Without --port or --usb, commands talk to a simulated controller.\n"
               "Exit codes: 0 success, 1 operation failed, 2 usage, 3 no device, "
               "130 interrupted.");

    ConnectionOptions connection;
    OutputOptions output;
    std::string usbSerial;
    std::string simulate;
    auto* portOption = app.add_option("--port", connection.port, "serial port of the controller")
                           ->type_name("PATH");
    // The optional values attach with '=' only (--usb=SERIAL,
    // --simulate=vacuum): the word after --usb or --simulate always belongs
    // to the command ("quorix get --simulate Heater1Temp").
    auto* usbOption = app.add_option("--usb", usbSerial,
                                     "USB controller: any one, or --usb=SERIAL the one with this "
                                     "serial number")
                          ->expected(0, 0)
                          ->type_name("[=SERIAL]");
    auto* simOption =
        app.add_option("--simulate", simulate,
                       "simulated controller in this process (the default); GROUP: a stage "
                       "group name or number, or standard, crx170, plunger")
            ->expected(0, 0)
            ->type_name("[=GROUP]")
            ->check([](const std::string& spec) { return Simulator::checkSpec(spec); });
    auto* cardOption =
        app.add_option("--card", connection.simCards,
                       "simulated box: a card in a slot, SLOT=CODE (1=10506, 3=dtc); repeatable")
            ->type_name("SLOT=CODE")
            ->check([](const std::string& spec) { return Simulator::checkCard(spec); });
    portOption->excludes(usbOption)->excludes(simOption)->excludes(cardOption);
    usbOption->excludes(cardOption);
    usbOption->excludes(simOption);
    app.add_option("--sim-speed", connection.simSpeed,
                   "simulated seconds per real second (default 1)")
        ->type_name("X")
        ->check(numberIn(0.0, kMaxSimSpeed, true));
    app.add_flag("-v,--verbose", connection.verbosity,
                 "show the library's log on stderr; repeat for more detail");
    // The library writes its log either to a file or to the log callback:
    // with --log-file, -v shows the tool's own connection and error lines.
    app.add_option("--log-file", connection.logFile,
                   "write the library's log to this file instead of stderr")
        ->type_name("PATH");
    app.add_flag("--json", output.json, "machine-readable output");

    auto* list = app.add_subcommand("list", "list the controllers on USB");
    bool includePumps = false;
    list->add_flag("--pumps", includePumps, "include liquid nitrogen pumps");

    auto* info = app.add_subcommand("info", "controller, stage, cards, bus devices and limits");
    auto* cards = app.add_subcommand("cards", "the option cards: kind, codes, details, values");

    auto* get = app.add_subcommand("get", "read values by name or number");
    std::vector<std::string> getNames;
    uint32_t index = 0;
    get->add_option("VALUE", getNames, "value names (e.g. Heater1Temp) or numbers")->required();
    get->add_option("--index", index, "index for indexed values (Vacuum, CrxArrayA, ...)");

    auto* set = app.add_subcommand("set", "write one value");
    std::string setName;
    std::vector<std::string> setValue;
    set->add_option("VALUE", setName, "value name or number")->required();
    set->add_option("X", setValue, "the new value (commands take none)")->expected(0, 1);

    auto* monitor = app.add_subcommand("monitor", "live readings and status flags");
    MonitorOptions monitorOptions;
    monitor->add_option("--interval", monitorOptions.interval, "seconds between samples (1)")
        ->check(numberIn(0.05, kMaxInterval, false));
    monitor->add_option("--count", monitorOptions.count, "stop after N samples (0: until Ctrl-C)")
        ->check(CLI::NonNegativeNumber);
    monitor->add_flag("--csv", monitorOptions.csv,
                      "CSV rows with a UTC time stamp, only the values the stage has");
    auto* monitorLimit = monitor
                             ->add_option("--limit", monitorOptions.limit,
                                          "first start heating to this temperature, C")
                             ->check(finiteNumber());
    auto* monitorRate =
        monitor->add_option("--rate", monitorOptions.rate, "ramp rate for --limit, C/min")
            ->check(numberIn(0.0, 1e6, true));
    monitorLimit->needs(monitorRate);
    monitorRate->needs(monitorLimit);

    auto* heat = app.add_subcommand("heat", "heat or cool to a temperature at a rate");
    HeatOptions heatOptions;
    heat->add_option("--limit", heatOptions.limit, "target temperature, C")
        ->required()
        ->check(finiteNumber());
    heat->add_option("--rate", heatOptions.rate, "ramp rate, C/min")
        ->required()
        ->check(numberIn(0.0, 1e6, true));
    heat->add_flag("--wait", heatOptions.wait, "wait until the target is reached");
    heat->add_option("--timeout", heatOptions.timeout,
                     "give up waiting after this many seconds (default: twice the ramp + 30)")
        ->check(numberIn(0.0, kMaxSeconds, true));
    heat->add_option("--tolerance", heatOptions.tolerance, "reached within this many C (0.5)")
        ->check(numberIn(0.0, 1e6, true));

    auto* stop = app.add_subcommand("stop", "stop heating");

    auto* record = app.add_subcommand("record", "record the stage's readings to a CSV file");
    std::string recordFile;
    double seconds = 0;
    uint32_t rateMs = 0;
    record->add_option("FILE", recordFile, "CSV file to write")->required();
    record->add_option("--seconds", seconds, "how long to record")
        ->required()
        ->check(numberIn(0.0, kMaxSeconds, true));
    record->add_option("--every", rateMs, "milliseconds between rows (the stage's default)")
        ->check(CLI::Range(1u, 3600000u));

    // Connection options may come before or after the command.
    for (CLI::App* sub : app.get_subcommands({})) {
        sub->fallthrough();
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string hint;
        // "--simulate vacuum" leaves "vacuum" over: say how a value attaches.
        if ((usbOption->count() > 0 || simOption->count() > 0) &&
            dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
            hint = " (a value of --simulate or --usb attaches with '=': --simulate=GROUP, "
                   "--usb=SERIAL)";
        }
        printError(std::string(e.what()) + hint + "; see 'quorix --help'");
        return kExitUsage;
    }

    if (usbOption->count() > 0) {
        connection.usb = true;
        connection.usbSerial = usbSerial;
    } else if (simOption->count() > 0) {
        connection.simulate = true;
        connection.simSpec = simulate;
    } else if (portOption->count() == 0 && !list->parsed()) {
        connection.simulate = true;
        connection.simulateByDefault = true;
    }

    int code = kExitOk;
    {
        Session session(connection);
        if (list->parsed()) {
            code = runList(session, output, includePumps);
        } else if (info->parsed()) {
            code = runInfo(session, output);
        } else if (cards->parsed()) {
            code = runCards(session, output);
        } else if (get->parsed()) {
            code = runGet(session, output, getNames, index);
        } else if (set->parsed()) {
            code = runSet(session, output, setName, setValue);
        } else if (monitor->parsed()) {
            monitorOptions.heat = monitorLimit->count() > 0;
            code = runMonitor(session, output, monitorOptions);
        } else if (heat->parsed()) {
            code = runHeat(session, output, heatOptions);
        } else if (stop->parsed()) {
            code = runStop(session, output);
        } else if (record->parsed()) {
            code = runRecord(session, output, recordFile, seconds, rateMs);
        }
        if (!session.close() && code == kExitOk) {
            printError("the library could not close the connection cleanly");
            code = kExitFailed;
        }
    }
    std::fflush(stdout);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        printError(std::string("internal error: ") + e.what());
    } catch (...) {
        printError("internal error");
    }
    return kExitFailed;
}
