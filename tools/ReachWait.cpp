/*
 * Follows a reading through the ReachWait callbacks until it reaches its target, the deadline
 * passes, Ctrl-C arrives or the session is lost. Each pass reads once, reports the reading, then
 * checks reached, deadline and interrupt in that order. It then sleeps on the Wakeup until a
 * status reply or at most one second. On a terminal it redraws a live bar; otherwise it prints
 * periodic lines.
 */
#include "ReachWait.h"

#include "Terminal.h"
#include "Wakeup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quorix_tool {

int waitUntilReached(Session& session, const OutputOptions& out, const ReachWait& wait)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // The timeout in fractional seconds becomes a steady-clock duration, so 90.5 gives a deadline
    // 90.5 s after start.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(wait.timeout));
    // With --json nothing is drawn or printed until the target is reached.
    const bool live = !out.json && isTerminal(stdout);
    LiveBlock block(stdout);
    // Negative means nothing printed yet, so the first pass always prints a line.
    double lastReported = -1.0;
    while (true) {
        if (session.lost()) {
            block.finish();
            return connectionLost(session);
        }
        const float now = wait.read();
        const std::string reading = formatFloat(now, wait.decimals);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const bool reached = wait.reached(now);
        if (live) {
            char line[200];
            // Bar width is the terminal width less barMargin, capped at 60: 80 columns with margin
            // 30 give 50.
            std::snprintf(
                line, sizeof line, "%*s %s  %s  %.0f s", wait.width, reading.c_str(),
                wait.unit.c_str(),
                progressBar(wait.done(now), std::min(terminalWidth(stdout) - wait.barMargin, 60))
                    .c_str(),
                elapsed);
            block.draw({line});
        } else if (!out.json && (lastReported < 0 || elapsed - lastReported >= 5.0 || reached)) {
            std::printf("%s %s after %.0f s\n", reading.c_str(), wait.unit.c_str(), elapsed);
            std::fflush(stdout);
            lastReported = elapsed;
        }
        // Checked before the deadline, so a reading that arrives at the target on the last pass
        // still succeeds.
        if (reached) {
            block.finish();
            if (out.json) {
                wait.printReached(now, elapsed);
            } else {
                std::printf("reached %s %s in %.0f s\n", wait.target.c_str(), wait.unit.c_str(),
                            elapsed);
            }
            return kExitOk;
        }
        if (Clock::now() >= deadline) {
            block.finish();
            char within[32];
            std::snprintf(within, sizeof within, "%.0f", wait.timeout);
            printError("did not reach " + wait.target + " " + wait.unit + " within " + within +
                       " s (now " + reading + " " + wait.unit + "); " + wait.goesOn);
            return kExitFailed;
        }
        if (Wakeup::instance().interrupted()) {
            block.finish();
            printError("interrupted at " + reading + " " + wait.unit + "; " + wait.goesOn);
            return kExitInterrupted;
        }
        // Every status reply wakes the wait; the deadline bounds it.
        Wakeup::instance().wait(std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(deadline - Clock::now(), std::chrono::seconds(1))));
    }
}

} // namespace quorix_tool
