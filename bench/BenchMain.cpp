// quorix-bench: runs the benchmark scenarios and prints every figure next to
// the bare pseudo-terminal ping-pong measured in the same run, then the goals.
//
//     quorix-bench [--only abcdefghi] [--connection-seconds S] [--idle-seconds S]
//                  [--poll-seconds S] [--scale-seconds S] [--scale 1,8,32]
//                  [--write-seconds S] [--poll-cpu-seconds S]
//                  [--poll-cpu-connections N] [--exit-connections N] [--opens N]
//                  [--baseline-exchanges N] [--scratch DIR]
#include "ApiBench.h"
#include "BenchSupport.h"
#include "ConnectionBench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace QuorixSDK::bench;

namespace {

// Printed for any unknown flag, missing value, out-of-range count or empty scale list; main then
// returns 2.
void usage()
{
    std::fprintf(stderr, "usage: quorix-bench [--only abcdefghi] [--connection-seconds S] "
                         "[--idle-seconds S] [--poll-seconds S] [--scale-seconds S] "
                         "[--scale 1,8,32] [--write-seconds S] [--poll-cpu-seconds S] "
                         "[--poll-cpu-connections N] [--exit-connections N] [--opens N] "
                         "[--baseline-exchanges N] [--scratch DIR]\n");
}

// Outcome word used on each goal line.
const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

// Exit status is 2 for bad arguments, 1 when the baseline or any selected scenario fails, and 0
// otherwise.
int main(int argc, char** argv)
{
    BenchOptions options;
    std::string only = "abcdefghi";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every flag takes exactly one value, so a flag in last position with nothing after it is
        // rejected.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) {
            usage();
            return 2;
        }
        // Steps past the value consumed by this flag.
        ++i;
        // Numbers go through atof, atoi and atol, so text that is not a number reads as 0 without
        // an error.
        if (arg == "--only")
            only = value;
        else if (arg == "--connection-seconds")
            options.connectionSeconds = std::atof(value);
        else if (arg == "--idle-seconds")
            options.idleSeconds = std::atof(value);
        else if (arg == "--opens")
            options.opens = std::atoi(value);
        else if (arg == "--baseline-exchanges")
            options.baselineExchanges = static_cast<size_t>(std::atol(value));
        else if (arg == "--poll-seconds")
            options.pollSeconds = std::atof(value);
        else if (arg == "--scale-seconds")
            options.scaleSeconds = std::atof(value);
        else if (arg == "--write-seconds")
            options.writeSeconds = std::atof(value);
        else if (arg == "--poll-cpu-seconds")
            options.pollCpuSeconds = std::atof(value);
        else if (arg == "--poll-cpu-connections" || arg == "--exit-connections") {
            // Both counts share the 1 to 256 range check; the flag name then picks which option
            // receives the value.
            const long n = std::atol(value);
            if (n < 1 || n > 256) {
                usage();
                return 2;
            }
            (arg == "--exit-connections" ? options.exitConnections : options.pollCpuConnections) =
                static_cast<size_t>(n);
        } else if (arg == "--scale") {
            // Parses a comma-separated list, dropping zeros and stopping at the first text that is
            // not a number. Example: "1,0,8x" reads 1, skips 0, reads 8, then stops at "x", giving
            // 1 and 8.
            options.scaleCounts.clear();
            for (const char* p = value; *p != '\0';) {
                char* next = nullptr;
                const unsigned long n = std::strtoul(p, &next, 10);
                if (next == p)
                    break;
                if (n > 0)
                    options.scaleCounts.push_back(n);
                p = *next == ',' ? next + 1 : next;
            }
            // An empty list would leave benchScale nothing to run, so it counts as a usage error.
            if (options.scaleCounts.empty()) {
                usage();
                return 2;
            }
        } else if (arg == "--scratch")
            options.scratchDir = value;
        else {
            usage();
            return 2;
        }
    }
    // A scenario runs when its letter appears anywhere in the selection, in any order; other
    // letters do nothing.
    auto wanted = [&](char scenario) { return only.find(scenario) != std::string::npos; };

    std::printf("Quorix SDK benchmarks\nmachine: %s\n", machineDescription().c_str());
    // Taken once before any scenario. Scenario a and the parse goal compare against it, and its
    // failure ends the run with status 1.
    const PingPongResult bare = measureBaseline(options);
    if (!bare.ok)
        return 1;

    BenchFigures figures;
    bool ok = true;
    // Latency tails on a shared machine follow its load of the moment: the
    // latency scenarios get a reference measured just before them.
    auto fresh = [&options] { return measureBaseline(options); };
    // Each scenario call comes before ok in the conjunction, so a failure never stops the
    // scenarios after it.
    if (wanted('a'))
        ok = benchConnectionThreads(options, bare, figures) && ok;
    if (wanted('b'))
        ok = benchOpenTime(options, figures) && ok;
    if (wanted('c'))
        ok = benchIdleEventThread(options, figures) && ok;
    PingPongResult bareD;
    // If the fresh reference fails, d is skipped and the run counts as failed; f below follows the
    // same pattern.
    if (wanted('d')) {
        bareD = fresh();
        ok = bareD.ok && benchCallbackLatency(options, bareD, figures) && ok;
    }
    if (wanted('e'))
        ok = benchPollingCpu(options, figures) && ok;
    PingPongResult bareF;
    if (wanted('f')) {
        bareF = fresh();
        ok = bareF.ok && benchScale(options, bareF, figures) && ok;
    }
    if (wanted('g'))
        ok = benchWriteThroughput(options, figures) && ok;
    if (wanted('h'))
        ok = benchPollCpu(options, figures) && ok;
    if (wanted('i'))
        ok = benchExitTime(options, figures) && ok;

    // Each goal line is printed only when its figure is non-negative.
    std::printf("\n== goals ==\n");
    const double bareP99 = percentile(bare.oneWayUs, 99);
    if (figures.parseP99Us >= 0)
        std::printf("  reply -> parseReply p99 within 2x bare (%.1f us vs %.1f us): %s\n",
                    figures.parseP99Us, bareP99, verdict(figures.parseP99Us <= 2 * bareP99));
    if (figures.connectionCpuPercent >= 0)
        std::printf("  connection threads < 0.5 %% of a core (%.3f %%): %s\n",
                    figures.connectionCpuPercent, verdict(figures.connectionCpuPercent < 0.5));
    if (figures.serialOpenOverMs >= 0 || figures.usbOpenOverMs >= 0)
        std::printf("  open within 50 ms of the fixed pauses (serial +%.1f ms, USB +%.1f ms): %s\n",
                    figures.serialOpenOverMs, figures.usbOpenOverMs,
                    verdict(figures.serialOpenOverMs <= 50 && figures.usbOpenOverMs <= 50));
    if (figures.idleEventCpuPercent >= 0)
        std::printf("  idle event thread ~0 (< 0.05 %% of a core) (%.4f %%): %s\n",
                    figures.idleEventCpuPercent, verdict(figures.idleEventCpuPercent < 0.05));
    // The callback goal uses the reference measured just before scenario d, not the opening one.
    if (figures.callbackP99Us >= 0) {
        const double bareDP99 = percentile(bareD.oneWayUs, 99);
        std::printf("  reply -> new-value callback p99 within 2x bare (%.1f us vs %.1f us): %s\n",
                    figures.callbackP99Us, bareDP99,
                    verdict(figures.callbackP99Us <= 2 * bareDP99));
    }
    if (figures.pollingCpuPercent >= 0)
        std::printf("  one polling connection < 0.5 %% of a core (%.3f %%): %s\n",
                    figures.pollingCpuPercent, verdict(figures.pollingCpuPercent < 0.5));
    if (figures.idleLibraryCpuPercent >= 0)
        std::printf("  idle library ~0 (< 0.05 %% of a core) (%.4f %%): %s\n",
                    figures.idleLibraryCpuPercent, verdict(figures.idleLibraryCpuPercent < 0.05));
    // The scale goal applies only when the last scale count was 32.
    if (figures.scaleCpuPercent >= 0 && figures.scaleConnections == 32)
        std::printf("  32 connections < 5 %% of a core (%.3f %%): %s\n", figures.scaleCpuPercent,
                    verdict(figures.scaleCpuPercent < 5.0));
    // Reported as a share of the ping-pong bound measured in scenario g.
    if (figures.writesPerSecond >= 0)
        std::printf("  value writes at the box: %.0f /s = %.0f %% of the ping-pong bound\n",
                    figures.writesPerSecond,
                    100.0 * figures.writesPerSecond / figures.writeBoundPerSecond);
    if (figures.pollCpuOneUs >= 0)
        std::printf("  CPU per poll, 1 connection: %.1f us = %.2fx the bare round trip (%.1f us)\n",
                    figures.pollCpuOneUs, figures.pollCpuOneUs / figures.pollCpuOneBareUs,
                    figures.pollCpuOneBareUs);
    if (figures.pollCpuManyUs >= 0)
        std::printf("  CPU per poll, %zu connections: %.1f us = %.2fx the bare round trips "
                    "(%.1f us)\n",
                    options.pollCpuConnections, figures.pollCpuManyUs,
                    figures.pollCpuManyUs / figures.pollCpuManyBareUs, figures.pollCpuManyBareUs);
    if (figures.exitMs >= 0)
        std::printf("  quorixExitSDK with %zu connections open: %.0f ms = %.2fx one close "
                    "(%.0f ms)\n",
                    figures.exitConnections, figures.exitMs, figures.exitMs / figures.oneCloseMs,
                    figures.oneCloseMs);
    // The machine line is repeated at the end so it sits next to the goals.
    std::printf("  machine: %s\n", machineDescription().c_str());
    return ok ? 0 : 1;
}
