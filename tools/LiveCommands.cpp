// monitor, heat, stop and record: the commands that follow the box in time.
#include "Commands.h"

#include "Json.h"
#include "Names.h"
#include "ReachWait.h"
#include "Terminal.h"
#include "Wakeup.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorix_tool {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kLongestWait = 365.0 * 24 * 3600; // seconds

/// The readings worth watching on the connected stage, from its
/// configuration bits.
std::vector<const ValueEntry*> monitoredValues(const Session& session)
{
    const uint64_t config = session.message(eQuorixFunctionMsgCode_GetStageConfig).vUint64;
    std::vector<uint32_t> numbers = {eStageValueTypeHeater1Temp, eStageValueTypeHeater1Limit,
                                     eStageValueTypeHeater1Rate, eStageValueTypeHeater1Power,
                                     eStageValueTypeHeater1LnpSpeed};
    for (const StageFeature& feature : stageFeatures()) {
        if (hasFeature(config, feature)) {
            numbers.insert(numbers.end(), feature.values.begin(), feature.values.end());
        }
    }
    std::vector<const ValueEntry*> entries;
    entries.reserve(numbers.size());
    for (const uint32_t number : numbers) {
        entries.push_back(&valueTable()[number]);
    }
    // Only what the stage has: a reading of hardware that is not there
    // would look like one that is.
    const std::vector<ValueFit> fits = valueFits(session, entries);
    std::vector<const ValueEntry*> fitted;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (fits[i] == ValueFit::kFitted) {
            fitted.push_back(entries[i]);
        }
    }
    return fitted;
}

std::string isoTime()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

/// The current time as ISO 8601 in UTC, to the millisecond
/// ("2026-12-13T11:58:51.123Z").
std::string isoTimeUtc()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
    return text;
}

float heater1Temp(const Session& session)
{
    return readValue(session, valueTable()[eStageValueTypeHeater1Temp]).variant.vFloat32;
}

/// Checks the ramp against the box's ranges, sets it and starts heating.
int startRamp(Session& session, float limit, float rate, bool* wasRunning = nullptr)
{
    const struct
    {
        uint32_t value;
        float setting;
        const char* what;
    } settings[] = {{eStageValueTypeHeater1Limit, limit, "limit"},
                    {eStageValueTypeHeater1Rate, rate, "rate"}};
    for (const auto& item : settings) {
        const float low =
            session.message(eQuorixFunctionMsgCode_GetMinValue, variantU32(item.value)).vFloat32;
        const float high =
            session.message(eQuorixFunctionMsgCode_GetMaxValue, variantU32(item.value)).vFloat32;
        if (high > low && (item.setting < low || item.setting > high)) {
            printError(std::string(item.what) + " " + formatFloat(item.setting) +
                       " is outside the range " + formatFloat(low) + " to " + formatFloat(high) +
                       " of the connected stage");
            return kExitFailed;
        }
    }
    // A ramp that runs already takes the new limit and rate as they are set
    // (the library sends them at once); the start then sends nothing.
    const bool running = session.heating();
    if (wasRunning != nullptr) {
        *wasRunning = running;
    }
    for (const auto& item : settings) {
        if (!session
                 .message(eQuorixFunctionMsgCode_SetValue, variantU32(item.value),
                          variantFloat(item.setting))
                 .vBoolean) {
            printError(std::string("the connected stage did not take the heating ") + item.what);
            return kExitFailed;
        }
    }
    if (!session.message(eQuorixFunctionMsgCode_StartHeating, variantBool(true)).vBoolean) {
        printError("the connected stage did not start heating");
        return kExitFailed;
    }
    // The library only queues the commands: the start counts once the box
    // reports its heating program running, a change of a running ramp once
    // the box has answered the two parameter commands.
    const Confirmation confirmation =
        running
            ? session.waitForReplies(static_cast<unsigned>(std::size(settings)), kConfirmTimeout)
            : session.waitUntil([&session] { return session.heating(); }, kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(
            session, confirmation,
            running ? "the new limit and rate of the running ramp" : "the start of heating",
            running ? "the ramp may still run to its old limit" : "it may or may not be heating");
    }
    return kExitOk;
}

} // namespace

int connectionLost(const Session& session)
{
    printError("the connection to " + session.target() + " was lost");
    return kExitFailed;
}

/// Says why `what` is not confirmed and what may be the case (`maybe`); the
/// exit code.
int unconfirmed(const Session& session, Confirmation confirmation, const std::string& what,
                const std::string& maybe)
{
    switch (confirmation) {
    case Confirmation::kConfirmed:
        return kExitOk;
    case Confirmation::kTimedOut:
        printError("the box did not confirm " + what + " within " +
                   std::to_string(kConfirmTimeout.count()) + " s; " + maybe +
                   " (see 'quorix monitor')");
        return kExitFailed;
    case Confirmation::kFailed:
        printError("the library could not get " + what + " through to " + session.target() +
                   " (a command went unanswered); " + maybe + " (see 'quorix monitor')");
        return kExitFailed;
    case Confirmation::kLost:
        printError("the connection to " + session.target() + " was lost before the box confirmed " +
                   what + "; " + maybe);
        return kExitFailed;
    case Confirmation::kInterrupted:
        printError("interrupted before the box confirmed " + what + "; " + maybe);
        return kExitInterrupted;
    case Confirmation::kUnmatched:
        printError("the library sent " + what + ", but " + session.target() +
                   " queues its status requests so that no reply can be matched to it; " + maybe +
                   " (see 'quorix monitor')");
        return kExitFailed;
    }
    return kExitFailed;
}

int runMonitor(Session& session, const OutputOptions& out, const MonitorOptions& options)
{
    if (options.csv && out.json) {
        printError("monitor: --csv and --json exclude each other");
        return kExitUsage;
    }
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    if (options.heat) {
        if (const int code = startRamp(session, options.limit, options.rate); code != kExitOk) {
            return code;
        }
    }
    const std::vector<const ValueEntry*> values = monitoredValues(session);
    std::vector<int> decimals;
    decimals.reserve(values.size());
    for (const ValueEntry* entry : values) {
        decimals.push_back(decimalsOf(session, *entry));
    }
    const bool live = !out.json && !options.csv && isTerminal(stdout);
    LiveBlock block(stdout);
    if (options.csv) {
        // Names are catalogue names: no commas or quotes to escape.
        std::string header = "time,elapsedSeconds";
        for (const ValueEntry* entry : values) {
            header += ",";
            header += entry->name;
        }
        std::printf("%s,flags,controllerError\n", header.c_str());
    }
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.interval));
    const auto start = Clock::now();
    auto next = start;
    for (int sample = 1; options.count == 0 || sample <= options.count; ++sample) {
        if (session.lost()) {
            block.finish();
            return connectionLost(session);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t status = session.message(eQuorixFunctionMsgCode_GetStatus).vUint64;
        const std::vector<std::string> flags = statusFlagNames(status);
        const uint32_t error = session.message(eQuorixFunctionMsgCode_GetControllerError).vUint32;
        std::vector<std::pair<const ValueEntry*, ValueReading>> readings;
        readings.reserve(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            readings.emplace_back(values[i], readValue(session, *values[i], 0, decimals[i]));
        }

        if (options.csv) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", elapsed);
            std::string line = isoTimeUtc() + "," + seconds;
            for (const auto& [entry, reading] : readings) {
                line += "," + formatReading(*entry, reading);
            }
            line += ",";
            for (size_t i = 0; i < flags.size(); ++i) {
                line += (i == 0 ? "" : " ") + flags[i];
            }
            line += "," + std::to_string(error);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        } else if (out.json) {
            std::string line = "{\"time\":\"" + isoTime() +
                               "\",\"elapsed\":" + formatFloat(static_cast<float>(elapsed), 3) +
                               ",\"values\":{";
            for (size_t i = 0; i < readings.size(); ++i) {
                line += (i == 0 ? "\"" : ",\"") + std::string(readings[i].first->name) +
                        "\":" + jsonReading(*readings[i].first, readings[i].second);
            }
            line += "},\"flags\":[";
            for (size_t i = 0; i < flags.size(); ++i) {
                line += (i == 0 ? "\"" : ",\"") + flags[i] + "\"";
            }
            line += "],\"controllerError\":" + std::to_string(error) + "}";
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        } else if (live) {
            std::vector<std::string> lines;
            // Counters first: a narrow terminal cuts the end of the line.
            char head[200];
            std::snprintf(head, sizeof head, "sample %d  %.1f s  %s  (Ctrl-C stops)", sample,
                          elapsed, session.target().c_str());
            lines.emplace_back(head);
            for (const auto& [entry, reading] : readings) {
                char line[96];
                std::snprintf(line, sizeof line, "  %-18s %12s", entry->name,
                              formatReading(*entry, reading).c_str());
                lines.emplace_back(line);
            }
            std::string flagLine = "  flags              ";
            for (const std::string& flag : flags) {
                flagLine += flag + " ";
            }
            lines.push_back(flags.empty() ? flagLine + "-" : flagLine);
            if (error != 0) {
                const char* text = quorixControllerErrorText(error);
                lines.push_back("  controller error   " + std::to_string(error) + " " +
                                (text != nullptr ? text : ""));
            }
            block.draw(lines);
        } else {
            std::string line = isoTime();
            for (const auto& [entry, reading] : readings) {
                line += " " + std::string(entry->name) + "=" + formatReading(*entry, reading);
            }
            line += " flags=";
            for (size_t i = 0; i < flags.size(); ++i) {
                line += (i == 0 ? "" : ",") + flags[i];
            }
            if (flags.empty()) {
                line += "-";
            }
            line += " error=" + std::to_string(error);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        if (std::ferror(stdout) != 0) {
            break; // the reader went away (a closed pipe): end quietly
        }
        if (options.count != 0 && sample == options.count) {
            break;
        }
        next += interval;
        if (!Wakeup::instance().sleepUntil(next)) {
            break; // Ctrl-C: the normal end of a monitor
        }
    }
    block.finish();
    return kExitOk;
}

int runHeat(Session& session, const OutputOptions& out, const HeatOptions& options)
{
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    const float from = heater1Temp(session);
    bool wasRunning = false;
    if (const int code = startRamp(session, options.limit, options.rate, &wasRunning);
        code != kExitOk) {
        return code;
    }
    if (!out.json) {
        if (wasRunning) {
            std::printf("the running ramp now heads to %s C at %s C/min (at %s C now)\n",
                        formatFloat(options.limit).c_str(), formatFloat(options.rate).c_str(),
                        formatFloat(from, 2).c_str());
        } else {
            std::printf("heating from %s C to %s C at %s C/min\n", formatFloat(from, 2).c_str(),
                        formatFloat(options.limit).c_str(), formatFloat(options.rate).c_str());
        }
        std::fflush(stdout);
    }
    if (!options.wait) {
        if (out.json) {
            std::printf("{\"from\":%s,\"limit\":%s,\"rate\":%s,\"started\":true}\n",
                        jsonNumber(from).c_str(), jsonNumber(options.limit).c_str(),
                        jsonNumber(options.rate).c_str());
        }
        return kExitOk;
    }

    // The ramp needs |limit - from| / rate minutes; allow twice that and a
    // margin for the approach, unless the user set a timeout.
    const double span = std::fabs(options.limit - from);
    const double expected = options.rate > 0 ? span / options.rate * 60.0 : 0.0;
    double timeout = options.timeout > 0 ? options.timeout : 2.0 * expected + 30.0;
    // A very slow ramp (or a reading that is no number) must not make a
    // deadline beyond what a duration holds: a year is the longest wait.
    if (!(timeout <= kLongestWait)) {
        timeout = kLongestWait;
    }
    ReachWait wait;
    wait.unit = "C";
    wait.width = 8;
    wait.decimals = 2;
    wait.barMargin = 24;
    wait.target = formatFloat(options.limit);
    wait.timeout = timeout;
    wait.goesOn = "heating continues, 'quorix stop' ends it";
    wait.read = [&session] { return heater1Temp(session); };
    wait.reached = [&options](float now) {
        return std::fabs(options.limit - now) <= options.tolerance;
    };
    wait.done = [&options, span](float now) {
        return span > 0 ? 1.0 - std::fabs(options.limit - now) / span : 1.0;
    };
    wait.printReached = [&](float now, double seconds) {
        std::printf("{\"from\":%s,\"limit\":%s,\"rate\":%s,\"reached\":true,"
                    "\"temperature\":%s,\"seconds\":%s}\n",
                    jsonNumber(from).c_str(), jsonNumber(options.limit).c_str(),
                    jsonNumber(options.rate).c_str(), jsonNumber(now).c_str(),
                    formatFloat(static_cast<float>(seconds), 3).c_str());
    };
    return waitUntilReached(session, out, wait);
}

int runStop(Session& session, const OutputOptions& out)
{
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    // The library sends no stop while the box reports no heating program
    // (and still answers true): say so rather than claim a stop.
    if (!session.heating()) {
        const float now = heater1Temp(session);
        if (out.json) {
            std::printf("{\"ok\":true,\"stopped\":true,\"wasHeating\":false,\"temperature\":%s}\n",
                        jsonNumber(now).c_str());
        } else {
            std::printf("heating was not running (at %s C); nothing to stop\n",
                        formatFloat(now, 2).c_str());
        }
        return kExitOk;
    }
    if (!session.message(eQuorixFunctionMsgCode_StartHeating, variantBool(false)).vBoolean) {
        printError("the connected stage did not stop heating");
        return kExitFailed;
    }
    // Stopped once a status reply of the box shows the program ended: the
    // library clears its own copy of the status bit on the stop's reply
    // already, the run flag only comes from the box.
    const Confirmation confirmation = session.waitUntil(
        [&session] {
            const Running record = session.programState(1);
            return (record.runFlags & QUORIX_RUNNING_FLAG_PROGRAM_RUNNING) == 0 &&
                   record.status.flag.heater1Started == 0;
        },
        kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation, "the stop", "it may still be heating");
    }
    const float now = heater1Temp(session);
    if (out.json) {
        std::printf("{\"ok\":true,\"stopped\":true,\"wasHeating\":true,\"temperature\":%s}\n",
                    jsonNumber(now).c_str());
    } else {
        std::printf("heating stopped at %s C\n", formatFloat(now, 2).c_str());
    }
    return kExitOk;
}

namespace {

std::string errnoText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

/// Why `file` cannot be written (created or replaced), empty when it can.
/// Asked before connecting: a recording that cannot be kept is not worth
/// the wait.
std::string whyNotWritable(const std::string& file)
{
    namespace fs = std::filesystem;
    if (file.empty()) {
        return "no file name";
    }
    const fs::path path(file);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
        return "it is a directory";
    }
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(fs::status(parent, error))) {
        return "no directory " + parent.string();
    }
    // The file is moved into place (the directory's write permission) or
    // copied over an existing one (the file's).
    if (access(parent.c_str(), W_OK | X_OK) != 0) {
        return parent.string() + ": " + errnoText(errno);
    }
    if (fs::exists(status) && access(file.c_str(), W_OK) != 0) {
        return errnoText(errno);
    }
    return {};
}

/// Moves the recorded file to `file`; the reason when it cannot.
std::string moveInto(const std::filesystem::path& written, const std::string& file)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::rename(written, file, error);
    if (!error) {
        return {};
    }
    if (error != std::errc::cross_device_link) {
        return error.message();
    }
    error.clear(); // another file system: copy instead
    fs::copy_file(written, file, fs::copy_options::overwrite_existing, error);
    return error ? error.message() : std::string();
}

/// The column names of a data file's header row (the library ends every
/// row with a comma).
std::vector<std::string> headerColumns(const std::string& file)
{
    std::vector<std::string> columns;
    std::ifstream in(file);
    std::string header;
    if (!std::getline(in, header)) {
        return columns;
    }
    size_t start = 0;
    while (start < header.size()) {
        const size_t comma = header.find(',', start);
        const size_t end = comma == std::string::npos ? header.size() : comma;
        if (end > start) {
            columns.push_back(header.substr(start, end - start));
        }
        start = end + 1;
    }
    return columns;
}

/// The data file's columns that come from hardware the stage lacks: the
/// library writes its columns by stage class, fitted or not.
std::vector<std::string> notFittedColumns(const Session& session,
                                          const std::vector<std::string>& columns)
{
    const struct
    {
        const char* prefix;
        uint32_t value; // a reading of the same hardware
    } kColumnHardware[] = {
        {"Heater 2 Temp", eStageValueTypeHeater2Temp},
        // A stage without a second heater has no third one either.
        {"Heater 3 Temp", eStageValueTypeHeater2Temp},
        {"Water Cooling Temp", eStageValueTypeWaterCoolingTemp},
        {"WCP ", eStageValueTypeWaterCoolingTemp},
        {"Humidity", eStageValueTypeHumidity},
        {"Vacuum", eStageValueTypeVacuum},
        {"Pressure", eStageValueTypePressure},
    };
    std::vector<const ValueEntry*> entries;
    for (const auto& item : kColumnHardware) {
        entries.push_back(&valueTable()[item.value]);
    }
    const std::vector<ValueFit> fits = valueFits(session, entries);
    std::vector<std::string> missing;
    for (const std::string& column : columns) {
        for (size_t i = 0; i < std::size(kColumnHardware); ++i) {
            if (column.starts_with(kColumnHardware[i].prefix) && fits[i] != ValueFit::kFitted) {
                missing.push_back(column);
                break;
            }
        }
    }
    return missing;
}

/// Writes `text` to `file` through a temporary file beside it, so that
/// nothing half-written is ever found there; the reason when it cannot (the
/// temporary file is then gone too).
std::string writeWhole(const std::string& file, const std::string& text)
{
    std::string temp = file + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return errnoText(errno);
    }
    std::string problem;
    size_t done = 0;
    while (done < text.size() && problem.empty()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) {
            problem = errnoText(errno);
        } else if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
    if (problem.empty() && fsync(fd) != 0) {
        problem = errnoText(errno);
    }
    // mkstemp makes the file for its owner only; a sidecar reads like the
    // data file beside it.
    const mode_t mask = umask(0);
    umask(mask);
    if (problem.empty() && fchmod(fd, 0666 & ~mask) != 0) {
        problem = errnoText(errno);
    }
    if (::close(fd) != 0 && problem.empty()) {
        problem = errnoText(errno);
    }
    if (problem.empty() && std::rename(temp.c_str(), file.c_str()) != 0) {
        problem = errnoText(errno);
    }
    if (!problem.empty()) {
        ::unlink(temp.c_str());
    }
    return problem;
}

/// What a recording was: the box, the stage, when, how often, which
/// columns.  Written beside the data file as FILE.json.
Json recordingDescription(const Session& session, const std::string& file,
                          const std::string& started, uint32_t intervalMs, double seconds,
                          size_t rows)
{
    const uint32_t group = session.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
    const std::vector<std::string> columns = headerColumns(file);
    char library[16] = {};
    quorixGetVersion(library, sizeof library);
    return {
        {"dataFile", std::filesystem::path(file).filename().string()},
        {"started", started},
        {"intervalMs", intervalMs},
        {"seconds", std::round(seconds * 1000.0) / 1000.0},
        {"rows", rows},
        {"connection", session.target()},
        {"controller",
         {{"name", session.sizedText(eQuorixFunctionMsgCode_GetControllerName, 25)},
          {"serial", session.sizedText(eQuorixFunctionMsgCode_GetControllerSerial, 17)},
          {"model", session.message(eQuorixFunctionMsgCode_GetControllerId).vUint32},
          {"firmware", session.sizedText(eQuorixFunctionMsgCode_GetControllerFirmwareVersion, 6)},
          {"hardware", session.sizedText(eQuorixFunctionMsgCode_GetControllerHardwareVersion, 6)}}},
        {"stage",
         {{"name", session.sizedText(eQuorixFunctionMsgCode_GetStageName, 25)},
          {"serial", session.sizedText(eQuorixFunctionMsgCode_GetStageSerial, 17)},
          {"id", session.message(eQuorixFunctionMsgCode_GetStageId).vUint32},
          {"group", group},
          {"groupName", stageGroupName(group)},
          {"firmware", session.sizedText(eQuorixFunctionMsgCode_GetStageFirmwareVersion, 6)},
          {"hardware", session.sizedText(eQuorixFunctionMsgCode_GetStageHardwareVersion, 6)}}},
        {"columns", columns},
        {"notFittedColumns", notFittedColumns(session, columns)},
        {"library", library},
    };
}

size_t rowsAfterHeader(const std::string& file)
{
    size_t rows = 0;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        ++rows;
    }
    return rows > 0 ? rows - 1 : 0;
}

} // namespace

int runRecord(Session& session, const OutputOptions& out, const std::string& file, double seconds,
              uint32_t rateMs)
{
    namespace fs = std::filesystem;
    const std::string sidecar = file + ".json";
    for (const std::string& target : {file, sidecar}) {
        if (const std::string problem = whyNotWritable(target); !problem.empty()) {
            std::string message = "cannot write ";
            message += target;
            message += ": ";
            message += problem;
            printError(message);
            return kExitFailed;
        }
    }
    // The library names data files "<base><n>.csv", with a number counting
    // the files of the process; so record under a fixed base in a private
    // directory and move the one file where the user wants it.
    std::string temp = "/tmp";
    // Read once on the main thread before any other thread looks.
    if (const char* dir = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe)
        dir != nullptr && *dir != '\0' && std::strchr(dir, '.') == nullptr) {
        temp = dir;
    }
    std::string pattern = temp + "/quorix-record-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        printError("cannot make a directory in " + temp + ": " + errnoText(errno));
        return kExitFailed;
    }
    const fs::path directory = pattern;
    // Removes the private directory, unless it holds the only copy of a
    // recording.
    struct Cleanup
    {
        fs::path path;
        bool keep = false;
        ~Cleanup()
        {
            if (!keep) {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        }
    } cleanup{directory};

    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    if (!session.message(eQuorixFunctionMsgCode_AllowDataLogging).vBoolean) {
        printError("the library refused data logging");
        return kExitFailed;
    }
    if (rateMs > 0) {
        session.message(eQuorixFunctionMsgCode_SetDataLoggerRate, variantU32(rateMs));
    }
    const uint32_t intervalMs = session.message(eQuorixFunctionMsgCode_GetDataLoggerRate).vUint32;
    std::string base = (directory / "data").string();
    const std::string started = isoTimeUtc();
    if (!session.message(eQuorixFunctionMsgCode_StartDataRecording, variantPtr(base.data()))
             .vBoolean) {
        printError("the connected stage did not start recording");
        return kExitFailed;
    }
    const bool live = !out.json && isTerminal(stdout);
    LiveBlock block(stdout);
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool interrupted = false;
    bool lost = false;
    while (Clock::now() < end) {
        if (session.lost()) {
            lost = true;
            break;
        }
        if (live) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            char line[160];
            std::snprintf(line, sizeof line, "recording %s  %s  %.0f of %.0f s", file.c_str(),
                          progressBar(elapsed / seconds, 30).c_str(), elapsed, seconds);
            block.draw({line});
        }
        // A lost connection posts the wakeup too: the loop sees it at once.
        if (!Wakeup::instance().sleepUntil(std::min(end, Clock::now() + 1s))) {
            interrupted = true;
            break;
        }
    }
    // Closes the data file, also after a lost connection: the rows written
    // so far are kept.
    session.message(eQuorixFunctionMsgCode_StopDataRecording);
    block.finish();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    fs::path written;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), stop; !error && it != stop;
         it.increment(error)) {
        if (it->path().extension() == ".csv") {
            written = it->path();
        }
    }
    char after[48];
    std::snprintf(after, sizeof after, "after %.0f s", elapsed);
    if (written.empty()) {
        if (lost) {
            return connectionLost(session);
        }
        printError("the connected stage wrote no data file");
        return kExitFailed;
    }
    if (const std::string problem = moveInto(written, file); !problem.empty()) {
        cleanup.keep = true;
        printError(std::string(lost ? "the connection to " + session.target() + " was lost " +
                                          after + " and "
                                    : "") +
                   "cannot write " + file + " (" + problem + "); the recording is in " +
                   written.string());
        return kExitFailed;
    }
    const size_t rows = rowsAfterHeader(file);
    const std::string sidecarProblem = writeWhole(
        sidecar,
        recordingDescription(session, file, started, intervalMs, elapsed, rows).dump(2) + "\n");
    if (lost) {
        printError("the connection to " + session.target() + " was lost " + after + "; the " +
                   std::to_string(rows) + " rows recorded until then are in " + file);
        return kExitFailed;
    }
    if (!sidecarProblem.empty()) {
        printError("recorded " + std::to_string(rows) + " rows to " + file + ", but cannot write " +
                   sidecar + " (" + sidecarProblem + "): the file says nothing of the box, the " +
                   "stage or the start time");
        return kExitFailed;
    }
    if (out.json) {
        std::printf("{\"ok\":true,\"file\":\"%s\",\"seconds\":%s,\"rows\":%zu,"
                    "\"stoppedEarly\":%s}\n",
                    jsonEscape(file).c_str(), formatFloat(static_cast<float>(elapsed), 3).c_str(),
                    rows, interrupted ? "true" : "false");
    } else {
        std::printf("%s %.0f s to %s: %zu rows after the header; box, stage and start time "
                    "in %s\n",
                    interrupted ? "stopped early, recorded" : "recorded", elapsed, file.c_str(),
                    rows, sidecar.c_str());
    }
    return kExitOk;
}

} // namespace quorix_tool
