// The CSV data log: file naming, value formats, row mechanics, the
// data-logging permission, and two recordings at once.
#include "system/DataLog.h"
#include "include/TestFiles.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace QuorixSDK {
namespace {

using test::readFile;

const std::string& tempDir()
{
    return test::scratchDir("datalog");
}

bool exists(const std::string& path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0;
}

/// The number in "<prefix><n>.csv".
int countOf(const std::string& name, const std::string& prefix)
{
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 5)
        return -1;
    return std::atoi(name.substr(prefix.size(), name.size() - prefix.size() - 4).c_str());
}

class DataLogTest : public ::testing::Test
{
protected:
    void SetUp() override { SetAllowDataLogging(true); }
    void TearDown() override { ResetSettings(); }
};

TEST_F(DataLogTest, FileNamesKeepThePrefixBeforeTheFirstFullStopAndCountUp)
{
    // destroy() makes a new singleton but never restarts the count.
    DataLog::destroy();
    DataLog::destroy();
    DataLog* log = DataLog::getInstance();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(DataLog::getInstance(), log);
    struct Case
    {
        const char* base;
        const char* prefix;
    };
    const Case cases[] = {
        {"run.txt", "run"},
        {"run.txt", "run"}, // the same base again gets the next number
        {"", "Quorix"},
        {"a.b.c", "a"},
        {"noext", "noext"},
        {"out/run", "out/run"},
        // Full stops of directories are part of the path.
        {"./run.csv", "./run"},
        {"/data/v1.2/run.txt", "/data/v1.2/run"},
        {"/data/v1.2/.hidden", "/data/v1.2/"},
    };
    int previous = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        if (std::string(c.base) == "") {
            DataLog::destroy();
            log = DataLog::getInstance();
            ASSERT_NE(log, nullptr);
        }
        const std::string name = log->makeFileName(c.base);
        const int n = countOf(name, c.prefix);
        ASSERT_GE(n, 0) << name;
        EXPECT_EQ(name, std::string(c.prefix) + std::to_string(n) + ".csv");
        if (previous >= 0) {
            EXPECT_EQ(n, previous + 1) << "one count for the whole process";
        }
        previous = n;
    }
}

// The numbering of a process starts at 0: checked in a freshly started copy
// of this program, working in a directory of its own.
TEST_F(DataLogTest, FreshProcessNumbersFromZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        std::vector<std::string> bases;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{"run.txt", "run.txt"}, {"run0.csv", "run1.csv"}},
        {{""}, {"Quorix0.csv"}},
        {{"", "", "x.y"}, {"Quorix0.csv", "Quorix1.csv", "x2.csv"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string dir = tempDir() + "/fresh" + std::to_string(index++);
        ::mkdir(dir.c_str(), 0700);
        for (const std::string& file : c.files) {
            std::string path = dir;
            path += '/';
            path += file;
            std::remove(path.c_str());
        }
        auto child = [&] {
            if (::chdir(dir.c_str()) != 0)
                return 2;
            SetAllowDataLogging(true);
            DataRecording recording;
            for (std::size_t i = 0; i < c.bases.size(); ++i) {
                recording.create(c.bases[i]);
                if (!recording.isOpen() || recording.fileName() != c.files[i] ||
                    !exists(c.files[i]))
                    return 1;
            }
            return 0;
        };
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the child process exits at once
        EXPECT_EXIT(std::exit(child()), testing::ExitedWithCode(0), "") << c.files[0];
    }
}

TEST_F(DataLogTest, ValuesAreFormattedAndEachFollowedByAComma)
{
    DataRecording recording;
    recording.create(tempDir() + "/formats.csv");
    ASSERT_TRUE(recording.isOpen());
    const std::string path = recording.fileName();

    struct Row
    {
        void (*push)(DataRecording&);
        const char* expected;
    };
    const Row rows[] = {
        {[](DataRecording& r) {
             r.pushValue(5);
             r.pushValue(1.5F);
             r.pushValue("%s", "a");
         },
         "5,1.500000,a,"},
        {[](DataRecording& r) {
             r.pushValue(-7);
             r.pushValue(4294967295U);
             r.pushValue(-0.0000004F);
         },
         "-7,4294967295,-0.000000,"},
        // A text with a percent sign is data: it reaches the file unchanged.
        {[](DataRecording& r) { r.pushValue("%s", "100% %d %s %n"); }, "100% %d %s %n,"},
        {[](DataRecording& r) { r.pushValue("PROG %d: %s", 1, "Voltage (V)"); },
         "PROG 1: Voltage (V),"},
        {[](DataRecording&) {}, ""}, // an empty row is just a line feed
    };
    std::string expected;
    for (const Row& row : rows) {
        row.push(recording);
        EXPECT_EQ(recording.line(), row.expected);
        recording.writeLine();
        EXPECT_EQ(recording.line(), "");
        expected += std::string(row.expected) + "\n";
    }
    // Rows are flushed as they are written.
    EXPECT_EQ(readFile(path), expected);

    // A value longer than the formatting buffer is cut to 1023 characters.
    const std::string longText(5000, 'x');
    recording.pushValue("%s", longText.c_str());
    EXPECT_EQ(recording.line(), std::string(DataRecording::kMaxValueCharacters, 'x') + ",");
    // clearLine drops the row: nothing reaches the file.
    recording.clearLine();
    recording.writeLine();
    recording.close();
    EXPECT_FALSE(recording.isOpen());
    EXPECT_EQ(readFile(path), expected + "\n");
}

TEST_F(DataLogTest, CreateClosesTheOpenFileFirstAndTruncates)
{
    const std::string base = tempDir() + "/again";
    DataRecording recording;
    recording.create(base);
    const std::string first = recording.fileName();
    recording.pushValue(1);
    recording.writeLine();
    recording.create(base);
    const std::string second = recording.fileName();
    EXPECT_NE(first, second);
    recording.pushValue(2);
    recording.writeLine();
    EXPECT_EQ(readFile(first), "1,\n");
    EXPECT_EQ(readFile(second), "2,\n");

    // An existing file of the same name is truncated.
    const std::string next = DataLog::getInstance()->makeFileName(base);
    const int n = countOf(next, base) + 1;
    const std::string stale = base + std::to_string(n) + ".csv";
    {
        std::ofstream out(stale);
        out << "old contents\n";
    }
    recording.create(base);
    EXPECT_EQ(recording.fileName(), stale);
    EXPECT_EQ(readFile(stale), "");
}

TEST_F(DataLogTest, WithoutPermissionNothingIsCreatedKeptOrWritten)
{
    DataLog* log = DataLog::getInstance();
    ASSERT_NE(log, nullptr);
    const std::string base = tempDir() + "/denied";

    // Open a file while allowed, then withdraw the permission.
    DataRecording open;
    open.create(base);
    ASSERT_TRUE(open.isOpen());
    const int before = countOf(open.fileName(), base);
    SetAllowDataLogging(false);

    DataRecording recording;
    recording.create(base);
    EXPECT_FALSE(recording.isOpen());
    EXPECT_EQ(recording.fileName(), "");

    open.pushValue(1);
    open.pushValue(2U);
    open.pushValue(3.0F);
    open.pushValue("%s", "x");
    EXPECT_EQ(open.line(), "");
    open.writeLine();
    EXPECT_EQ(readFile(open.fileName()), "");

    // A row assembled while allowed is still emptied by writeLine.
    SetAllowDataLogging(true);
    open.pushValue(9);
    SetAllowDataLogging(false);
    open.writeLine();
    EXPECT_EQ(open.line(), "");
    EXPECT_EQ(readFile(open.fileName()), "");

    // The refused create made no name.
    SetAllowDataLogging(true);
    EXPECT_EQ(countOf(log->makeFileName(base), base), before + 1);
}

TEST_F(DataLogTest, AFileThatDoesNotOpenIsReportedLeavesNothingAndTakesNoRows)
{
    // The entries of a directory, without those named by a number alone: in
    // /proc those are the processes of the machine, which come and go while
    // the test runs.
    const auto entriesOf = [](const std::string& directory) {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                ++n;
        }
        return n;
    };
    struct Case
    {
        const char* name;
        std::string base;      // where the recording is asked to go
        std::string directory; // must be unchanged afterwards
        const char* reason;
    };
    // A directory of its own: other tests write into tempDir() meanwhile.
    const std::string own = tempDir() + "/unopened";
    ::mkdir(own.c_str(), 0700);
    const Case cases[] = {
        {"missing directory", own + "/no/such/dir/run", own, "No such file or directory"},
        // Not writable even for a privileged user.
        {"unwritable directory", "/proc/quorix-run", "/proc", ""},
    };
    const std::string logPath = tempDir() + "/datalog-errors.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log::destroy();
        std::remove(logPath.c_str());
        Log::setPath(logPath);
        ASSERT_NE(Log::getInstance(), nullptr);
        const std::size_t before = entriesOf(c.directory);

        DataRecording recording;
        recording.create(c.base);
        EXPECT_FALSE(recording.isOpen());
        recording.pushValue(1);
        recording.writeLine();
        EXPECT_EQ(recording.line(), "");
        recording.close();
        recording.close();

        const std::size_t after = entriesOf(c.directory);
        EXPECT_EQ(after, before) << "something was left in " << c.directory;
        Log::destroy();
        const std::string log = readFile(logPath);
        const std::size_t line =
            log.find("Error: Failed to create the data file \"" + recording.fileName() + "\": ");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.find(c.reason, line), std::string::npos) << log;
        EXPECT_NE(log.find("Nothing will be recorded.", line), std::string::npos) << log;
    }
    Log::setPath("");
    std::remove(logPath.c_str());
}

// Two connections recording at the same time: each recording keeps its own
// file and row, so neither sees the other's values (run this under TSan).
TEST_F(DataLogTest, TwoRecordingsAtOnceWriteTwoIntactFiles)
{
    constexpr int kRows = 300;
    DataRecording a;
    DataRecording b;
    a.create(tempDir() + "/stageA");
    b.create(tempDir() + "/stageB");
    ASSERT_TRUE(a.isOpen());
    ASSERT_TRUE(b.isOpen());
    auto record = [](DataRecording& recording, int tag) {
        recording.clearLine();
        recording.pushValue("%s", "Tag");
        recording.pushValue("%s", "Row");
        recording.pushValue("%s", "Value");
        recording.writeLine();
        for (int row = 0; row < kRows; ++row) {
            recording.pushValue(tag);
            recording.pushValue(row);
            recording.pushValue(static_cast<float>(row) * 0.5F);
            if (row % 3 == 2)
                recording.clearLine(); // a dropped row
            else
                recording.writeLine();
        }
    };
    std::thread ta(record, std::ref(a), 1);
    std::thread tb(record, std::ref(b), 2);
    // Meanwhile the application thread makes names of its own.
    for (int i = 0; i < 50; ++i)
        DataLog::getInstance()->makeFileName("busy");
    ta.join();
    tb.join();
    a.close();
    b.close();

    for (const auto& [file, tag] : {std::pair{a.fileName(), 1}, std::pair{b.fileName(), 2}}) {
        SCOPED_TRACE(file);
        std::string expected = "Tag,Row,Value,\n";
        for (int row = 0; row < kRows; ++row) {
            if (row % 3 == 2)
                continue;
            char line[64];
            std::snprintf(line, sizeof line, "%d,%d,%f,\n", tag, row,
                          static_cast<double>(static_cast<float>(row) * 0.5F));
            expected += line;
        }
        EXPECT_EQ(readFile(file), expected);
    }
}

// Rows on a fixed grid from the start of the recording.  Replies come at
// the given times (ms after the start); the rows are the replies that write.
TEST(DataCadence, RowsKeepAFixedGridWithoutDriftOrCatchUp)
{
    struct Case
    {
        const char* name;
        std::uint32_t interval;
        std::vector<std::uint64_t> replies;
        std::vector<std::uint64_t> rows;
    };
    const Case cases[] = {
        // A reply every 60 ms at 100 ms: a row with the first reply after each
        // tick (120, 240, 300, 420 ...); restarting the interval at each row
        // would have given only 120, 240, 360, 480.
        {"no drift", 100, {60, 120, 180, 240, 300, 360, 420, 480}, {120, 240, 300, 420}},
        // A stall of 450 ms: one row when replies resume, then the grid again.
        {"no catch-up after a stall", 100, {100, 550, 560, 600, 700}, {100, 550, 600, 700}},
        {"every reply at interval 0", 0, {0, 1, 1, 7}, {0, 1, 1, 7}},
        {"nothing before the first tick", 1000, {0, 500, 999, 1000, 1999, 2000}, {1000, 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataCadence cadence;
        constexpr std::uint64_t kStart = 5000;
        cadence.start(kStart);
        std::vector<std::uint64_t> rows;
        for (std::uint64_t at : c.replies)
            if (cadence.rowDue(kStart + at, c.interval))
                rows.push_back(at);
        EXPECT_EQ(rows, c.rows);
    }

    // A changed interval goes on from the last row's tick.
    DataCadence cadence;
    cadence.start(0);
    EXPECT_TRUE(cadence.rowDue(100, 100));
    EXPECT_FALSE(cadence.rowDue(150, 200)); // next: 100 + 200
    EXPECT_FALSE(cadence.rowDue(299, 200));
    EXPECT_TRUE(cadence.rowDue(300, 200));
    EXPECT_TRUE(cadence.rowDue(500, 200));

    // 10 s of replies every 50 ms with jitter: exactly one row per tick.
    for (std::uint32_t interval : {100U, 200U, 1000U}) {
        SCOPED_TRACE(interval);
        DataCadence steady;
        steady.start(0);
        int rows = 0;
        for (std::uint64_t at = 50; at <= 10000; at += 50)
            rows += steady.rowDue(at + (at / 50) % 7, interval) ? 1 : 0;
        EXPECT_EQ(rows, static_cast<int>(10000 / interval));
    }
}

} // namespace
} // namespace QuorixSDK
