// SimOptions: the command line of quorix-sim, parsed into what the simulator
// needs to start (the box, the serial front end's options, the time scale).
//
//     SimOptions options;
//     switch (parseSimOptions(argc, argv, options)) { ... }
//
// Refused, with a reason in `error` (quorix-sim then exits with 2): unknown
// options (with the closest name) and bad values, a time scale that is not a finite number above 0
// and at most SimDevice::kMaxTimeScale, and the imaging station kind, which the library reaches
// over USB only while this box sits on a serial line.
//
// The options share their names with the quorix tool where they mean the
// same (--sim-speed, -v); -t and --time-scale stay as hidden spellings of
// --sim-speed.
//
// Thread safety: parsing touches only its arguments; any thread.
#pragma once

#include "SerialSim.h"
#include "SimConfig.h"

#include <cstdio>
#include <string>

namespace QuorixSDK::sim {

struct SimOptions
{
    SimKind kind = SimKind::Standard;
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    SerialSimOptions serial;
    double timeScale = 1.0;
    /// Print the model's notes and its unmodelled requests to stderr.
    bool verbose = false;
    /// End, as on SIGTERM, once standard input reaches its end: a parent
    /// holding the other end of a pipe takes the box with it when it dies.
    bool exitWithStdin = false;
    /// Why the command line was refused.
    std::string error;
};

enum class SimOptionsResult
{
    Run,
    Help,
    Version,
    Refused,
};

SimOptionsResult parseSimOptions(int argc, char** argv, SimOptions& options);
void printSimUsage(FILE* out, const char* program);

} // namespace QuorixSDK::sim
