// Commands: the tool's subcommands, each given an unopened Session and its
// parsed options, each returning an exit code (see ExitCode).
//
// Thread safety: main thread only.
#pragma once

#include "Session.h"
#include "ValueFormat.h"

#include <chrono>
#include <string>
#include <vector>

namespace quorix_tool {

struct OutputOptions
{
    bool json = false;
};

int runList(Session& session, const OutputOptions& out, bool includePumps);
int runInfo(Session& session, const OutputOptions& out);
/// Lists the value catalogue; with `connect`, also which values the
/// connected box answers.
int runValues(Session& session, const OutputOptions& out, bool connect);
int runGet(Session& session, const OutputOptions& out, const std::vector<std::string>& names,
           uint32_t index);
int runSet(Session& session, const OutputOptions& out, const std::string& name,
           const std::vector<std::string>& value);

struct MonitorOptions
{
    double interval = 1.0; // seconds between samples
    int count = 0;         // samples, 0 until interrupted
    bool csv = false;      // time-stamped CSV rows (UTC) instead of text
    bool heat = false;     // start a ramp first
    float limit = 0;
    float rate = 0;
};
int runMonitor(Session& session, const OutputOptions& out, const MonitorOptions& options);

struct HeatOptions
{
    float limit = 0;
    float rate = 0;
    bool wait = false;
    double timeout = 0;     // seconds, 0 = from the ramp
    float tolerance = 0.5f; // degrees C
};
int runHeat(Session& session, const OutputOptions& out, const HeatOptions& options);
int runStop(Session& session, const OutputOptions& out);
int runRecord(Session& session, const OutputOptions& out, const std::string& file, double seconds,
              uint32_t rateMs);

/// How long the box has to show the effect of a command.  A box that
/// answers shows it with its next status reply (50 ms); one that does not
/// makes the library give up on the command after its three attempts.
inline constexpr std::chrono::seconds kConfirmTimeout{10};
/// Says that the connection was lost; the exit code.
int connectionLost(const Session& session);
/// Says why `what` is not confirmed and what may be the case (`maybe`); the
/// exit code (kExitOk for a confirmation).
int unconfirmed(const Session& session, Confirmation confirmation, const std::string& what,
                const std::string& maybe);

/// Looks a value up for the command line: prints the error with its
/// suggestions and returns null when nothing matches.
const ValueEntry* lookupOrExplain(const std::string& text);
/// Reads one value through GetValue; `decimals` as the box's resolution
/// query answered (see decimalsOf).
ValueReading readValue(const Session& session, const ValueEntry& entry, uint32_t index = 0,
                       int decimals = -1);
/// The decimal places the box gives for a value (GetResolution, mode 0), -1
/// when it gives none.
int decimalsOf(const Session& session, const ValueEntry& entry);

/// The readings that belong to a stage feature, by the feature's bit in the
/// stage configuration word.
struct StageFeature
{
    unsigned bit;
    const char* name;
    std::vector<uint32_t> values;
    /// No stage answers these values without the feature (a get of one
    /// would show a meaningless 0); the readings of the other features come
    /// from the status block that every stage of a group sends.
    bool onlyWithFeature;
    /// Option cards and a bus device that may answer the values too.
    std::vector<uint32_t> cards;
    uint32_t busDevice;
};
const std::vector<StageFeature>& stageFeatures();
/// The stage's configuration word says it has `feature`.
bool hasFeature(uint64_t config, const StageFeature& feature);

/// Whether the connected box has what a value reads.
enum class ValueFit
{
    kFitted,
    kNotFitted,   // the library answers, but the stage lacks the hardware
    kUnavailable, // nothing answers the value on this box
};
/// The parts of the connected box that may answer values.
BoxParts boxParts(const Session& session);
/// Says that `entries` are not available on the connected box (naming its
/// stage group) and where each would come from.
void refuseUnavailable(const Session& session, const std::vector<const ValueEntry*>& entries);
/// The fit of each of `entries`, from the stage's configuration word, its
/// option cards and bus devices.
std::vector<ValueFit> valueFits(const Session& session,
                                const std::vector<const ValueEntry*>& entries);

} // namespace quorix_tool
