// The calorimetry verbs: gain, modulation and a recorded heating run.
#include "CalorimetryCommands.h"

#include "Json.h"
#include "Terminal.h"
#include "Wakeup.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

namespace quorix_tool {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A stage counts as calorimetry only when the stage type message reports one of these two groups;
// openCalorimetry searches this list.
constexpr uint32_t kCalorimetryGroups[] = {eStageGroupDSC, eStageGroupDSCV2};
/// Within this much of the target, the run has reached it, degrees C.
constexpr float kReached = 0.5f;

// Which of the three verbs the check step chose; the run lambda switches on it.
enum class Action
{
    kGain,
    kModulation,
    kRecord,
};

// Everything one calorimetry command line carries. CLI11 fills operands and the option fields
// while parsing, then the check lambda turns the operands into action, gains and selector for the
// run lambda. One instance is shared by both lambdas.
struct CalorimetryLine
{
    std::vector<std::string> operands; // ACTION, then its operands
    Action action = Action::kGain;
    // Exactly three words after a successful gain check, one per controller word.
    std::vector<uint32_t> gains;
    // Checked to 0..255 by the check lambda before runModulation narrows it to a byte.
    uint32_t selector = 0;
    std::string settings; // up to 16 hex digits
    // Only meaningful when toOption shows that --to was given; record refuses to run otherwise.
    float to = 0;
    float rate = 10.0f;
    // Zero means runRecordRun derives the wait from the ramp instead.
    double timeout = 0;
    // Kept so the check can tell an explicit --to from the default of 0.
    CLI::Option* toOption = nullptr;
};

/// Opens the session and checks that the stage is a calorimetry stage.
int openCalorimetry(Session& session)
{
    // Every calorimetry verb opens through here, so a failed open returns its own exit code before
    // any stage message is sent.
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    const uint32_t group = session.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
    if (std::find(std::begin(kCalorimetryGroups), std::end(kCalorimetryGroups), group) ==
        std::end(kCalorimetryGroups)) {
        printError("the connected stage (group " + std::to_string(group) +
                   ") is not a calorimetry stage");
        return kExitFailed;
    }
    return kExitOk;
}

int runGain(Session& session, const OutputOptions& out, const std::vector<uint32_t>& gains)
{
    if (const int code = openCalorimetry(session); code != kExitOk) {
        return code;
    }
    // Gain i goes to controller word 1 + i, so the three words land in controller words 1, 2 and 3
    // in order. The first refused word stops the loop, and then nothing is sent to the stage.
    for (size_t i = 0; i < gains.size(); ++i) {
        const auto word = static_cast<uint32_t>(eStageValueTypeControllerWord1 + i);
        if (!session
                 .message(eQuorixFunctionMsgCode_SetValue, variantU32(word), variantU32(gains[i]))
                 .vBoolean) {
            printError("the library refused gain word " + std::to_string(i + 1));
            return kExitFailed;
        }
    }
    // Setting the words only stores them in the library; this message is what pushes them to the
    // stage.
    if (!session.message(eQuorixFunctionMsgCode_DscSendGainValues).vBoolean) {
        printError("the stage did not take the gain words");
        return kExitFailed;
    }
    // One parameter block: answered once the box has taken it.
    const Confirmation confirmation = session.repliesInOrder()
                                          ? session.waitForReplies(1, kConfirmTimeout)
                                          : session.waitForQuietQueue(1, kConfirmTimeout);
    // unconfirmed decides the exit code for a timeout or a missing reply.
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation, "the gain", "the box may not have answered");
    }
    if (out.json) {
        printJson(Json{{"ok", true}, {"gain", gains}});
    } else {
        // Indexes three words, which the check guarantees by accepting gain only with exactly
        // three operands.
        std::printf("gain words %u %u %u sent\n", gains[0], gains[1], gains[2]);
    }
    return kExitOk;
}

/// "0011aabb..." as bytes; false for anything but up to 16 hex digits in
/// pairs.
bool parseSettings(const std::string& text, uint8_t (&bytes)[8])
{
    // Odd lengths and anything over eight bytes are refused. An empty string passes and leaves all
    // eight bytes zero.
    if (text.size() % 2 != 0 || text.size() > 16) {
        return false;
    }
    // Bytes the text does not cover stay zero, so "0a" gives 0x0a followed by seven zero bytes.
    std::memset(bytes, 0, sizeof bytes);
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        // Each character is tested on its own because strtoul alone would accept a leading sign or
        // space and stop early.
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
            return false;
        }
        // Pair i fills byte i/2, so "aabb" yields the bytes 0xaa and 0xbb.
        bytes[i / 2] = static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16));
    }
    return true;
}

int runModulation(Session& session, const OutputOptions& out, const CalorimetryLine& line)
{
    // Value-initialised, so any field not set below goes to the stage as zero.
    DSCModulationData data{};
    data.selector = static_cast<uint8_t>(line.selector);
    parseSettings(line.settings, data.settings); // checked before
    // The record is built before the session opens, so the open is the first exchange with the
    // stage.
    if (const int code = openCalorimetry(session); code != kExitOk) {
        return code;
    }
    if (!session.message(eQuorixFunctionMsgCode_DscSendModulationData, variantPtr(&data))
             .vBoolean) {
        printError("the stage did not take the modulation record");
        return kExitFailed;
    }
    const Confirmation confirmation = session.repliesInOrder()
                                          ? session.waitForReplies(1, kConfirmTimeout)
                                          : session.waitForQuietQueue(1, kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation, "the modulation",
                           "the box may not have answered");
    }
    if (out.json) {
        printJson(Json{{"ok", true}, {"selector", line.selector}, {"settings", line.settings}});
    } else {
        // With no --settings, the second and third %s are both empty, so the output is just
        // "modulation 5 sent".
        std::printf("modulation %u sent%s%s\n", line.selector,
                    line.settings.empty() ? "" : ", settings ", line.settings.c_str());
    }
    return kExitOk;
}

// Splits on commas with no quoting. Empty cells between commas are kept, but getline yields no
// cell after a final trailing comma.
std::vector<std::string> splitCells(const std::string& row)
{
    std::vector<std::string> cells;
    std::stringstream in(row);
    std::string cell;
    while (std::getline(in, cell, ',')) {
        cells.push_back(cell);
    }
    return cells;
}

/// The largest calorimetry count of a recording and where it was seen.
struct Peak
{
    // Ends as the total number of data rows. Every row increments it, and storing the peak copies
    // the running count, so counting simply continues from there.
    size_t rows = 0;
    float count = 0;
    float temperature = 0;
    // False when no row had both columns; count and temperature then stay 0.
    bool found = false;
};

// Reads the CSV a recording wrote. It locates the two columns by their header names, then keeps
// the first row that has the largest count.
Peak findPeak(const fs::path& file)
{
    Peak peak;
    std::ifstream in(file);
    std::string row;
    // An empty or unreadable file gives a Peak with zero rows and found false.
    if (!std::getline(in, row)) {
        return peak;
    }
    const auto header = splitCells(row);
    // A name missing from the header yields header.size(). Every row then fails the bounds check,
    // so no peak is found.
    const auto at = [&](const char* name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const size_t count = at("DSC Count");
    const size_t temperature = at("Heater 1 Temp");
    while (std::getline(in, row)) {
        const auto cells = splitCells(row);
        ++peak.rows;
        if (count >= cells.size() || temperature >= cells.size()) {
            continue;
        }
        // Non-numeric text reads as 0 through strtof.
        const float c = std::strtof(cells[count].c_str(), nullptr);
        // Strictly greater, so on ties the earliest row wins; the first usable row always seeds
        // the peak.
        if (!peak.found || c > peak.count) {
            peak = {peak.rows, c, std::strtof(cells[temperature].c_str(), nullptr), true};
        }
    }
    return peak;
}

// Returns an empty string on success, otherwise the reason the copy failed.
std::string moveFile(const fs::path& from, const std::string& to)
{
    std::error_code error;
    // rename works only within one file system; its error is not reported.
    fs::rename(from, to, error);
    if (!error) {
        return {};
    }
    // Another file system: copy, then drop the original.
    error.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        return error.message();
    }
    // A failed removal still counts as success, since the data already sits at the destination and
    // Cleanup in runRecordRun removes the temporary directory anyway.
    fs::remove(from, error);
    return {};
}

// The order is: make a temporary directory, open and check the stage, set the ramp, enable
// logging, start recording into that directory, heat and wait, stop recording and then heating,
// and finally move the CSV to FILE before reporting.
int runRecordRun(Session& session, const OutputOptions& out, const CalorimetryLine& line)
{
    // operands[0] is "record"; the check guarantees exactly one more operand.
    const std::string& file = line.operands[1];
    std::string temp = "/tmp";
    if (const char* dir = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe)
        dir != nullptr && *dir != '\0') {
        temp = dir;
    }
    // mkdtemp replaces the six X characters in place, so pattern becomes the path of the directory
    // it created.
    std::string pattern = temp + "/quorix-calorimetry-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        printError("cannot make a directory in " + temp + ": " +
                   std::error_code(errno, std::generic_category()).message());
        return kExitFailed;
    }
    // Removes the temporary directory and whatever the stage wrote into it on every return from
    // here on, both on errors and after the move.
    struct Cleanup
    {
        fs::path path;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{pattern};

    if (const int code = openCalorimetry(session); code != kExitOk) {
        return code;
    }
    // Each call asks the library for the current heater 1 temperature. It gives the starting
    // reading and is also polled inside the wait.
    const auto temperature = [&session] {
        return session
            .message(eQuorixFunctionMsgCode_GetValue, variantU32(eStageValueTypeHeater1Temp))
            .vFloat32;
    };
    const float from = temperature();
    // The target must exceed the start by more than kReached, or the wait would succeed at once;
    // for example, 25.0 C to 25.4 C is a usage error.
    if (line.to <= from + kReached) {
        printError("the stage is at " + formatFloat(from, 1) + " C already: record a run to a " +
                   "temperature above it");
        return kExitUsage;
    }
    // The rate is set first and then the limit; because of the short circuit, a refused rate means
    // the limit is never sent.
    if (!session
             .message(eQuorixFunctionMsgCode_SetValue, variantU32(eStageValueTypeHeater1Rate),
                      variantFloat(line.rate))
             .vBoolean ||
        !session
             .message(eQuorixFunctionMsgCode_SetValue, variantU32(eStageValueTypeHeater1Limit),
                      variantFloat(line.to))
             .vBoolean) {
        printError("the stage refused the ramp (rate " + formatFloat(line.rate, 2) + " C/min to " +
                   formatFloat(line.to, 1) + " C): see 'quorix info' for its limits");
        return kExitFailed;
    }
    if (!session.message(eQuorixFunctionMsgCode_AllowDataLogging).vBoolean) {
        printError("the library refused data logging");
        return kExitFailed;
    }
    // The library gets a base path inside the temporary directory; the file it writes is found
    // afterwards by its .csv extension.
    std::string base = (fs::path(pattern) / "run").string();
    if (!session.message(eQuorixFunctionMsgCode_StartDataRecording, variantPtr(base.data()))
             .vBoolean) {
        printError("the stage did not start recording");
        return kExitFailed;
    }
    // Its reply is not checked; a heater that never starts shows up as a timeout of the wait.
    session.message(eQuorixFunctionMsgCode_StartHeating, variantBool(true));
    // Twice the ramp's time, and a margin for the box to settle.
    const double seconds =
        line.timeout > 0 ? line.timeout : 2.0 * 60.0 * (line.to - from) / line.rate + 30.0;
    // With no --timeout, heating from 25 C to 75 C at 10 C/min allows 2 * 60 * 50 / 10 + 30 = 630
    // s. The wait succeeds once the reading is no more than kReached below the target.
    const Confirmation reached =
        session.waitUntil([&] { return temperature() >= line.to - kReached; },
                          std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0)));
    // Recording stops before the heater is turned off. Both happen whether or not the wait
    // succeeded, so a timed-out run still leaves a file.
    session.message(eQuorixFunctionMsgCode_StopDataRecording);
    session.message(eQuorixFunctionMsgCode_StartHeating, variantBool(false));

    fs::path written;
    // If the stage wrote several CSV files, the one the iteration reaches last is taken.
    for (const auto& entry : fs::directory_iterator(pattern)) {
        if (entry.path().extension() == ".csv") {
            written = entry.path();
        }
    }
    if (written.empty()) {
        printError("the stage wrote no data file");
        return kExitFailed;
    }
    // The file is moved before any timeout is reported, so a partial run is still kept at FILE.
    if (const std::string problem = moveFile(written, file); !problem.empty()) {
        printError("cannot write " + file + ": " + problem);
        return kExitFailed;
    }
    // The peak is read back from FILE after the move.
    const Peak peak = findPeak(file);
    if (reached != Confirmation::kConfirmed) {
        return unconfirmed(session, reached,
                           "the run to " + formatFloat(line.to, 1) + " C (" +
                               std::to_string(peak.rows) + " rows are in " + file + ")",
                           "the heater may be slower than the rate asked");
    }
    if (out.json) {
        printJson(Json{{"ok", true},
                       {"file", file},
                       {"rows", peak.rows},
                       {"from", jsonFloat(from, 2)},
                       {"to", jsonFloat(line.to, 2)},
                       {"peakCount", jsonFloat(peak.count, 3)},
                       {"peakTemp", jsonFloat(peak.temperature, 2)}});
    } else {
        std::printf("recorded %s C to %s C at %s C/min to %s: %zu rows\n",
                    formatFloat(from, 1).c_str(), formatFloat(line.to, 1).c_str(),
                    formatFloat(line.rate, 2).c_str(), file.c_str(), peak.rows);
        std::printf("peak: DSC count %s at %s C\n", formatFloat(peak.count, 1).c_str(),
                    formatFloat(peak.temperature, 2).c_str());
    }
    return kExitOk;
}

} // namespace

// Registers the calorimetry subcommand and returns one verb. Its check validates the operands
// after parsing, and its run performs the chosen action.
std::vector<Verb> addCalorimetryVerbs(CLI::App& app, const VerbContext& context)
{
    // Shared ownership lets the options and both lambdas keep the parsed values alive after this
    // function returns.
    auto line = std::make_shared<CalorimetryLine>();
    auto* command = app.add_subcommand(
        "calorimetry", "a calorimetry stage: gain W1 W2 W3, modulation SELECTOR, record FILE");
    command
        ->add_option("ACTION", line->operands, "gain W1 W2 W3 | modulation SELECTOR | record FILE")
        ->type_name("");
    command
        ->add_option("--settings", line->settings,
                     "modulation: the eight setting bytes, up to 16 hex digits (default zeros)")
        ->type_name("HEX");
    line->toOption =
        command->add_option("--to", line->to, "record: temperature to heat to, C")->type_name("C");
    command->add_option("--rate", line->rate, "record: ramp rate, C/min (default 10)")
        ->type_name("C/MIN")
        ->check(CLI::Range(0.01f, 1000.0f));
    command
        ->add_option("--timeout", line->timeout,
                     "record: give up after this many seconds (default: twice the ramp + 30)")
        ->type_name("S")
        ->check(CLI::Range(0.0, 31536000.0));

    const OutputOptions& output = context.output;
    auto help = context.help;
    // Runs after CLI11 parsing and before any session is opened. It throws UsageError, with the
    // help text appended, for any command line the stage should not see.
    auto check = [line, help] {
        const auto& words = line->operands;
        const std::string action = words.empty() ? "" : words[0];
        const auto number = [&](const std::string& text, uint32_t top, const char* what) {
            char* end = nullptr;
            errno = 0;
            // Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x1F" and "31" give the
            // same value.
            const unsigned long value = std::strtoul(text.c_str(), &end, 0);
            // The minus test is needed because strtoul turns "-1" into a large value instead of
            // failing. end must reach the terminator, so "12abc" is rejected.
            if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' || value > top) {
                throw UsageError("bad " + std::string(what) + " '" + text + "' (0 to " +
                                 std::to_string(top) + ")" + help());
            }
            return static_cast<uint32_t>(value);
        };
        if (action == "gain") {
            if (words.size() != 4) {
                throw UsageError("calorimetry gain takes the three gain words" + help());
            }
            line->gains.clear();
            for (size_t i = 1; i < 4; ++i) {
                line->gains.push_back(number(words[i], 0xFFFFFFFFu, "gain word"));
            }
            line->action = Action::kGain;
        } else if (action == "modulation") {
            if (words.size() != 2) {
                throw UsageError("calorimetry modulation takes the selector byte" + help());
            }
            line->selector = number(words[1], 255, "selector");
            // Parsed here only to validate; runModulation parses the same text again into the
            // record.
            uint8_t bytes[8];
            if (!parseSettings(line->settings, bytes)) {
                throw UsageError("--settings takes up to 16 hex digits in pairs, not '" +
                                 line->settings + "'" + help());
            }
            line->action = Action::kModulation;
        } else if (action == "record") {
            if (words.size() != 2) {
                throw UsageError("calorimetry record writes one file" + help());
            }
            // count() tells whether --to appeared at all, since the default of 0 looks like a
            // valid value.
            if (line->toOption->count() == 0) {
                throw UsageError("calorimetry record needs --to, the temperature to heat to" +
                                 help());
            }
            line->action = Action::kRecord;
        } else {
            throw UsageError((action.empty() ? std::string("calorimetry needs an action")
                                             : "unknown calorimetry action '" + action + "'") +
                             ": gain, modulation or record" + help());
        }
    };
    // output is captured by reference, so the context passed in must outlive the returned verb.
    auto run = [line, &output](Session& session) {
        switch (line->action) {
        case Action::kGain:
            return runGain(session, output, line->gains);
        case Action::kModulation:
            return runModulation(session, output, *line);
        case Action::kRecord:
            return runRecordRun(session, output, *line);
        }
        // Reached only for an action value outside the enum.
        return static_cast<int>(kExitUsage);
    };
    return {{command, check, run}};
}

} // namespace quorix_tool
