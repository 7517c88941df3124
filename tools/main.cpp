// quorix: the command-line tool of libQuorixSDK.
//
// Lists, inspects, reads, writes, monitors and records controller boxes over
// USB or RS-232, or a simulated box in the tool's own process.  It uses the
// library only through its public C API, like any application.
//
// Exit codes: 0 success, 1 the operation failed, 2 bad command line, 3 no
// controller to talk to, 130 interrupted before a command was done.

#include "Commands.h"
#include "Simulator.h"
#include "Wakeup.h"

#include <CLI/CLI.hpp>

#include <cstdio>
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
    auto* usbOption =
        app.add_option("--usb", usbSerial, "USB controller, any or the one with this serial number")
            ->expected(0, 1)
            ->type_name("[SERIAL]");
    auto* simOption =
        app.add_option("--simulate", simulate,
                       "simulated controller in this process (the default); GROUP: a stage "
                       "group name or number, or standard, crx170, plunger")
            ->expected(0, 1)
            ->type_name("[=GROUP]")
            ->check([](const std::string& spec) { return Simulator::checkSpec(spec); });
    portOption->excludes(usbOption)->excludes(simOption);
    usbOption->excludes(simOption);
    app.add_option("--sim-speed", connection.simSpeed,
                   "simulated seconds per real second (default 1)")
        ->type_name("X")
        ->check(CLI::PositiveNumber);
    app.add_flag("-v,--verbose", connection.verbosity,
                 "show the library's log on stderr; repeat for more detail");
    app.add_option("--log-file", connection.logFile, "also write the library's log to this file")
        ->type_name("PATH");
    app.add_flag("--json", output.json, "machine-readable output");

    auto* list = app.add_subcommand("list", "list the controllers on USB");
    bool includePumps = false;
    list->add_flag("--pumps", includePumps, "include liquid nitrogen pumps");

    auto* info = app.add_subcommand("info", "controller, stage, cards, bus devices and limits");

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
        ->check(CLI::Range(0.05, 3600.0));
    monitor->add_option("--count", monitorOptions.count, "stop after N samples (0: until Ctrl-C)")
        ->check(CLI::NonNegativeNumber);
    auto* monitorLimit = monitor->add_option("--limit", monitorOptions.limit,
                                             "first start heating to this temperature, C");
    auto* monitorRate =
        monitor->add_option("--rate", monitorOptions.rate, "ramp rate for --limit, C/min")
            ->check(CLI::PositiveNumber);
    monitorLimit->needs(monitorRate);
    monitorRate->needs(monitorLimit);

    auto* heat = app.add_subcommand("heat", "heat or cool to a temperature at a rate");
    HeatOptions heatOptions;
    heat->add_option("--limit", heatOptions.limit, "target temperature, C")->required();
    heat->add_option("--rate", heatOptions.rate, "ramp rate, C/min")
        ->required()
        ->check(CLI::PositiveNumber);
    heat->add_flag("--wait", heatOptions.wait, "wait until the target is reached");
    heat->add_option("--timeout", heatOptions.timeout,
                     "give up waiting after this many seconds (default: twice the ramp + 30)")
        ->check(CLI::PositiveNumber);
    heat->add_option("--tolerance", heatOptions.tolerance, "reached within this many C (0.5)")
        ->check(CLI::PositiveNumber);

    auto* stop = app.add_subcommand("stop", "stop heating");

    auto* record = app.add_subcommand("record", "record the stage's readings to a CSV file");
    std::string recordFile;
    double seconds = 0;
    uint32_t rateMs = 0;
    record->add_option("FILE", recordFile, "CSV file to write")->required();
    record->add_option("--seconds", seconds, "how long to record")
        ->required()
        ->check(CLI::PositiveNumber);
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
        printError(std::string(e.what()) + "; see 'quorix --help'");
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
        } else if (get->parsed()) {
            code = runGet(session, output, getNames, index);
        } else if (set->parsed()) {
            code = runSet(session, setName, setValue);
        } else if (monitor->parsed()) {
            monitorOptions.heat = monitorLimit->count() > 0;
            code = runMonitor(session, output, monitorOptions);
        } else if (heat->parsed()) {
            code = runHeat(session, output, heatOptions);
        } else if (stop->parsed()) {
            code = runStop(session);
        } else if (record->parsed()) {
            code = runRecord(session, recordFile, seconds, rateMs);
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
