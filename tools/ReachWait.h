// ReachWait: follows a reading until it reaches its target (heat --wait,
// humidity wait, vacuum start --wait): a progress bar redrawn in place on a
// terminal, a line every five seconds on a pipe, and one end for each way
// the wait can stop (reached, the deadline, Ctrl-C, a lost connection).
//
// Thread safety: main thread only.
#pragma once

#include "Commands.h"

#include <functional>
#include <string>

namespace quorix_tool {

struct ReachWait
{
    /// The reading's unit in every line ("C", "%RH", "mbar").
    std::string unit;
    /// Columns the reading takes in the live line, and its decimal places
    /// (as formatFloat takes them).
    int width = 8;
    int decimals = -1;
    /// Columns of the live line besides the bar.
    int barMargin = 30;
    /// The target as the lines say it ("40", "5").
    std::string target;
    /// Seconds until the wait gives up (at most a year).
    double timeout = 0;
    /// What goes on when the tool stops waiting, and how to end it
    /// ("heating continues, 'quorix stop' ends it").
    std::string goesOn;
    /// The current reading; whether it counts as reached; how far along
    /// it is, 0 to 1.
    std::function<float()> read;
    std::function<bool(float)> reached;
    std::function<double(float)> done;
    /// With --json: prints the object of a reached target.
    std::function<void(float now, double seconds)> printReached;
};

/// Follows `wait` to its end; the exit code (kExitOk once reached).
int waitUntilReached(Session& session, const OutputOptions& out, const ReachWait& wait);

} // namespace quorix_tool
