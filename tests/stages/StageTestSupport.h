// Helpers of the stage tests: the runtime log in callback mode (lines kept
// for the creation-line checks, no log file in the working directory), a
// directory for data files, a hand-driven clock for the logging interval and
// status replies built from bytes.
#pragma once

#include "comms/Command.h"
#include "include/TestFiles.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace QuorixSDK::stagetest {

/// Lines the runtime log handed to its sink.
class LogLines
{
public:
    static LogLines& instance()
    {
        static LogLines lines;
        return lines;
    }
    static void sink(LogSeverityCode /*severity*/, const char* line)
    {
        LogLines& l = instance();
        std::lock_guard<std::mutex> lock(l.mutex_);
        l.lines_.emplace_back(line != nullptr ? line : "");
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

/// The log in callback mode for the whole test program.
class LogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        SetCreateLogFile(false);
        Log::destroy();
        Log::setEventSink(&LogLines::sink);
        Log::getInstance();
    }
    void TearDown() override
    {
        Log::setEventSink(nullptr);
        Log::destroy();
    }
};

inline const std::string& tempDir()
{
    return test::scratchDir("stages");
}

using test::readFile;
using test::splitLines;

inline std::vector<std::string> splitColumns(const std::string& row)
{
    std::vector<std::string> cells;
    std::string cell;
    for (char c : row) {
        if (c == ',') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    EXPECT_EQ(cell, "") << "a row ends with a comma";
    return cells;
}

/// A clock the test moves by hand (one per program; tests run one at a time).
struct ManualClock
{
    static std::atomic<std::uint64_t>& now()
    {
        static std::atomic<std::uint64_t> value{1000};
        return value;
    }
    static std::uint64_t read() { return now().load(); }
    static void advance(std::uint64_t ms) { now().fetch_add(ms); }
};

inline Command statusReply(const std::vector<std::uint8_t>& payload)
{
    Command c = Command::make(eCMDC55_GETSTATUS);
    c.setPayload(payload);
    return c;
}

/// A status payload whose 32-bit word at every offset k holds the float k + 0.5,
/// so a reading tells where it came from.
inline std::vector<std::uint8_t> markedPayload(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::size_t k = 0; k + 4 <= size; k += 4)
        writeF32(bytes, k, static_cast<float>(k) + 0.5F);
    return bytes;
}

} // namespace QuorixSDK::stagetest
