// The CSV data log: file naming, value formats, row mechanics, the
// data-logging permission, and two recordings at once.
#include "system/DataLog.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace QuorixSDK {
namespace {

std::string tempDir()
{
    static const std::string dir = [] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any test thread starts
        if (const char* env = std::getenv("QUORIX_TEST_TMP"); env != nullptr && *env != '\0') {
            std::string d = std::string(env) + "/datalog";
            ::mkdir(env, 0700);
            if (::mkdir(d.c_str(), 0700) == 0 || errno == EEXIST)
                return d;
        }
        char pattern[] = "/tmp/quorix-datalog-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

TEST_F(DataLogTest, AFileThatDoesNotOpenSilentlyTakesNoRows)
{
    DataRecording recording;
    recording.create(tempDir() + "/no/such/dir/run");
    EXPECT_FALSE(recording.isOpen());
    recording.pushValue(1);
    recording.writeLine();
    EXPECT_EQ(recording.line(), "");
    recording.close();
    recording.close();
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

} // namespace
} // namespace QuorixSDK
