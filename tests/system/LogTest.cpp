// The runtime log: its file format to the byte, callback mode through the
// event sink, the on/off switch, and literal text.
#include "system/Log.h"
#include "include/TestFiles.h"
#include "system/Clock.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace QuorixSDK {
namespace {

using test::readFile;
using test::splitLines;

// Every test's log file, and the deliberately missing directory in the callback-mode test, are
// placed under this scratch directory.
const std::string& tempDir()
{
    return test::scratchDir("log");
}

// The exact banner a file-mode log writes when it is created. Tests check text against it as a
// prefix and strip it by its byte size before splitting entries, so it must match to the byte.
const std::string kHeader = "Quorix Scientific Instruments\n"
                            "-----------------------------\n"
                            "QuorixSDK Runtime Log\n"
                            "-----------------------------\n";
// Written when the log is destroyed. Its three final line feeds are why kTrailerLines is four, and
// why slicing subtracts kTrailer.size() in bytes rather than a line count.
const std::string kTrailer = "-----------------------------\nLog End\n\n\n";
// The trailer as lines: the rule, "Log End" and the two empty lines its
// three line feeds end.
constexpr size_t kTrailerLines = 4;

// What the event sink received.
struct Posted
{
    LogSeverityCode severity;
    std::string text;
};

// testSink and posted() both take this lock, so a snapshot never sees a half-finished push_back.
std::mutex gPostedLock;
std::vector<Posted> gPosted;

// Copies the text into a std::string at once, so the record does not depend on how long the
// pointer the log passes stays valid.
void testSink(LogSeverityCode severity, const char* text)
{
    std::lock_guard<std::mutex> lock(gPostedLock);
    gPosted.push_back({severity, text});
}

// Returns a copy made under the lock, so assertions work on a fixed snapshot while the log may
// still post.
std::vector<Posted> posted()
{
    std::lock_guard<std::mutex> lock(gPostedLock);
    return gPosted;
}

class LogTest : public ::testing::Test
{
protected:
    // Order matters here. The previous instance is destroyed before settings are reset and the
    // path changes, so the next getInstance() builds a fresh log with this test's file and current
    // switches. Removing the old file means a test whose log never opens a file reads nothing left
    // over.
    void SetUp() override
    {
        Log::destroy();
        ResetSettings();
        // One file per test name, so tests never read each other's output.
        path_ = tempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                ".log";
        std::remove(path_.c_str());
        Log::setPath(path_);
        Log::setEventSink(&testSink);
        std::lock_guard<std::mutex> lock(gPostedLock);
        gPosted.clear();
    }

    // The log is destroyed before the sink and path are cleared and settings are reset, so no
    // instance outlives the test with this test's configuration.
    void TearDown() override
    {
        Log::destroy();
        Log::setEventSink(nullptr);
        Log::setPath("");
        ResetSettings();
    }

    /// Destroys the log (writing the trailer) and returns the file's lines.
    std::string closeAndRead()
    {
        Log::destroy();
        return readFile(path_);
    }

    std::string path_;
};

// --- File mode --------------------------------------------------------------

TEST_F(LogTest, FileHasHeaderEntriesAndTrailer)
{
    // The first call creates the instance and a second call returns the same pointer.
    Log* log = Log::getInstance();
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(log->hasFile());
    EXPECT_EQ(Log::getInstance(), log);
    EXPECT_EQ(readFile(path_), kHeader); // written and flushed at once

    // The writes are bracketed by two readings of GetMicroseconds, so each parsed stamp must lie
    // between them.
    const unsigned long long before = GetMicroseconds();
    log->writeError("Failed %d. [%s, line %d]", 3, "File.cpp", 12);
    log->writeWarning("careful");
    log->writeInformation("%s", "told");
    // Bare entries carry no stamp or severity word, which is why the fourth entry is compared
    // whole below.
    log->writeBare("bare %u", 5u);
    const unsigned long long after = GetMicroseconds();

    const std::string text = closeAndRead();
    ASSERT_TRUE(text.starts_with(kHeader));
    ASSERT_TRUE(text.ends_with(kTrailer));
    // The entries are what remains once the header and trailer bytes are cut off both ends.
    const std::vector<std::string> entries =
        splitLines(text.substr(kHeader.size(), text.size() - kHeader.size() - kTrailer.size()));
    ASSERT_EQ(entries.size(), 4u);

    // Group 1 is the stamp, group 2 the severity word and group 3 the caller's text.
    const std::regex stamped(R"(Time\(us\)\[(\d+)\] (Error|Warning|Info): (.*))");
    const struct
    {
        const char* word;
        const char* text;
    } expected[] = {
        {"Error", "Failed 3. [File.cpp, line 12]"}, {"Warning", "careful"}, {"Info", "told"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(entries[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(entries[i], m, stamped));
        const unsigned long long t = std::stoull(m[1].str());
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        EXPECT_EQ(m[2].str(), expected[i].word);
        EXPECT_EQ(m[3].str(), expected[i].text);
    }
    EXPECT_EQ(entries[3], "bare 5");
}

TEST_F(LogTest, NineByteDumpIsAHeaderAndTwoDataLinesWithOneTimeStamp)
{
    const unsigned char bytes[9] = {0x00, 0x01, 0xAB, 0x7F, 0x80, 0xFF, 0x10, 0x0A, 0xC3};
    Log* log = Log::getInstance();
    ASSERT_NE(log, nullptr);
    // Nine bytes give a header line plus (9 + 7) / 8 = 2 data lines: eight bytes on the first and
    // one on the second.
    log->writeMemory(bytes, 9);
    const std::string text = closeAndRead();
    const std::vector<std::string> lines =
        splitLines(text.substr(kHeader.size(), text.size() - kHeader.size() - kTrailer.size()));
    ASSERT_EQ(lines.size(), 3u);

    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(Time\(us\)\[(\d+)\] Memory: (.*))")));
    // Every dump line repeats the single stamp taken for the header line, so the expected lines
    // are built from that captured value.
    const std::string stamp = "Time(us)[" + m[1].str() + "] Memory: ";
    // The dump names the buffer's address in uppercase hex with no prefix or padding, formatted
    // the same way here.
    char address[32];
    std::snprintf(address, sizeof address, "%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes)));
    EXPECT_EQ(lines[0], stamp + "Dump of addr [" + address + "]");
    // Each data line has a four-digit hex offset, a colon and two spaces, then the bytes in two
    // groups of four separated by three spaces.
    EXPECT_EQ(lines[1], stamp + "0000:  00 01 AB 7F   80 FF 10 0A");
    EXPECT_EQ(lines[2], stamp + "0008:  C3");
}

TEST_F(LogTest, PartialDumpLinesKeepTheLayout)
{
    const struct
    {
        int length;
        const char* lastLine; // after the time stamp
    } cases[] = {
        {4, "0000:  01 02 03 04"},
        {5, "0000:  01 02 03 04   05"},
        {8, "0000:  01 02 03 04   05 06 07 08"},
        {15, "0008:  09 0A 0B 0C   0D 0E 0F"},
        {16, "0008:  09 0A 0B 0C   0D 0E 0F 10"},
    };
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // A fresh log for each case, so the file holds only that dump.
        Log::destroy();
        Log::getInstance()->writeMemory(bytes, c.length);
        const std::string text = closeAndRead();
        const std::vector<std::string> lines =
            splitLines(text.substr(kHeader.size(), text.size() - kHeader.size() - kTrailer.size()));
        // There is one header line plus one data line per started group of eight: lengths 4, 5 and
        // 8 give one line, and 15 and 16 give two.
        ASSERT_EQ(lines.size(), 1u + static_cast<size_t>((c.length + 7) / 8));
        // Nothing pads the last line: with length 5 it ends right after "05".
        EXPECT_TRUE(lines.back().ends_with(std::string("] Memory: ") + c.lastLine)) << lines.back();
    }
}

TEST_F(LogTest, NullOrNegativeDumpWritesNothing)
{
    Log* log = Log::getInstance();
    // A null buffer with a positive length, and a real buffer with a negative length, both leave
    // only the header and trailer.
    log->writeMemory(nullptr, 8);
    const char byte = 1;
    log->writeMemory(&byte, -1);
    EXPECT_EQ(closeAndRead(), kHeader + kTrailer);
}

TEST_F(LogTest, RecreatingTheLogTruncatesTheFile)
{
    // Destroying and getting the instance again reopens the same path from empty.
    Log::getInstance()->writeError("from the first life");
    Log::destroy();
    ASSERT_NE(readFile(path_).find("from the first life"), std::string::npos);

    Log::getInstance()->writeInformation("second life");
    const std::string text = closeAndRead();
    EXPECT_EQ(text.find("from the first life"), std::string::npos);
    EXPECT_TRUE(text.starts_with(kHeader + "Time(us)["));
    EXPECT_TRUE(text.ends_with("] Info: second life\n" + kTrailer));
}

TEST_F(LogTest, CallerTextIsWrittenLiterally)
{
    Log* log = Log::getInstance();
    // The Text variants take the string as it is, without format parsing. A null pointer writes an
    // empty body.
    log->writeErrorText("%s%n%x");
    log->writeWarningText("100% sure");
    log->writeInformationText(nullptr);
    log->writeBareText("%d%d%d");
    // A %s argument's own percent signs are copied, not parsed a second time.
    log->writeInformation("%s", "%n through %s");
    const std::vector<std::string> lines = splitLines(closeAndRead());
    // 4 header lines, then 5 entries, then the trailer.
    ASSERT_EQ(lines.size(), 4u + 5u + kTrailerLines);
    EXPECT_TRUE(lines[4].ends_with("] Error: %s%n%x")) << lines[4];
    EXPECT_TRUE(lines[5].ends_with("] Warning: 100% sure")) << lines[5];
    EXPECT_TRUE(lines[6].ends_with("] Info: ")) << lines[6];
    EXPECT_EQ(lines[7], "%d%d%d");
    EXPECT_TRUE(lines[8].ends_with("] Info: %n through %s")) << lines[8];
}

TEST_F(LogTest, LongEntriesStayWholeInTheFile)
{
    // The file has no length cut, unlike the sink's 2047-character limit tested below.
    const std::string text(5000, 'x');
    Log::getInstance()->writeError("%s", text.c_str());
    const std::vector<std::string> lines = splitLines(closeAndRead());
    ASSERT_EQ(lines.size(), 4u + 1u + kTrailerLines);
    EXPECT_TRUE(lines[4].ends_with("] Error: " + text));
}

TEST_F(LogTest, DisabledLoggingWritesAndPostsNothing)
{
    // With logging off, every writer, the dump and the support block stay silent, yet the file
    // still gets its header and trailer.
    SetLoggingEnabled(false);
    Log* log = Log::getInstance();
    log->writeError("e");
    log->writeWarningText("w");
    log->writeBare("b");
    const char bytes[3] = {1, 2, 3};
    log->writeMemory(bytes, 3);
    PrintTechnicalSupportMessage();
    EXPECT_EQ(closeAndRead(), kHeader + kTrailer);

    // In callback mode too, nothing reaches the sink while logging is off.
    SetCreateLogFile(false);
    log = Log::getInstance();
    ASSERT_FALSE(log->hasFile());
    log->writeError("e");
    log->writeMemory(bytes, 3);
    EXPECT_TRUE(posted().empty());
}

TEST_F(LogTest, SupportBlockIsElevenAlignedInformationLines)
{
    PrintTechnicalSupportMessage();
    const std::vector<std::string> lines = splitLines(closeAndRead());
    // Entries sit at indices 4 to 14, between the 4 header lines and the trailer.
    ASSERT_EQ(lines.size(), 4u + 11u + kTrailerLines);
    const std::regex info(R"(Time\(us\)\[\d+\] Info: (.*))");
    std::vector<std::string> texts;
    for (size_t i = 4; i < 15; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, info)) << lines[i];
        texts.push_back(m[1].str());
    }
    EXPECT_EQ(texts[0], "Support Message:");
    EXPECT_EQ(texts[1], "Support Message:");
    EXPECT_EQ(texts[2],
              "Support Message: A problem has occured with the program that requires attention.");
    EXPECT_EQ(texts[3],
              "Support Message: Please email this log file to technical support and call us on:");
    // Labels and their spaces take ten characters: the values share a column.
    const char* labels[] = {"tel:      ", "email:    ", "website:  "};
    // The character after each ten-character label must not be a space, so every value starts
    // exactly at the shared column.
    for (size_t i = 0; i < 3; ++i) {
        const std::string prefix = std::string("Support Message: ") + labels[i];
        EXPECT_TRUE(texts[4 + i].starts_with(prefix)) << texts[4 + i];
        ASSERT_GT(texts[4 + i].size(), prefix.size());
        EXPECT_NE(texts[4 + i][prefix.size()], ' ');
    }
    EXPECT_EQ(texts[7], "Support Message:");
    EXPECT_EQ(texts[8], "Support Message: Quorix Scientific Instruments apologises for any "
                        "inconvienience caused.");
    EXPECT_EQ(texts[9], "Support Message:");
    EXPECT_EQ(texts[10], "Support Message:");
}

TEST_F(LogTest, WritersOfManyThreadsNeverInterleave)
{
    Log* log = Log::getInstance();
    // 4 threads times 200 lines give 800 entries. A line split by another thread's write would
    // fail the count or the pattern.
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([log, t] {
            for (int i = 0; i < kLines; ++i)
                log->writeInformation("thread %d line %d of a longer text", t, i);
        });
    for (std::thread& w : writers)
        w.join();
    const std::vector<std::string> lines = splitLines(closeAndRead());
    ASSERT_EQ(lines.size(),
              4u + kThreads * kLines +
                  4u); // header, entries, trailer (its three line feeds end two empty lines)
    const std::regex entry(R"(Time\(us\)\[\d+\] Info: thread \d line \d+ of a longer text)");
    for (size_t i = 4; i < 4 + kThreads * kLines; ++i)
        ASSERT_TRUE(std::regex_match(lines[i], entry)) << lines[i];
}

// --- Callback mode ----------------------------------------------------------

TEST_F(LogTest, WithoutAFileEntriesGoToTheSinkWithTheirSeverity)
{
    // When there is no file, each write call posts one entry to the sink, stamped like a file line
    // but without the line feed.
    SetCreateLogFile(false);
    Log* log = Log::getInstance();
    ASSERT_FALSE(log->hasFile());
    log->writeError("e %d", 1);
    log->writeWarning("w");
    log->writeInformationText("i");
    log->writeBare("b");

    const std::vector<Posted> got = posted();
    ASSERT_EQ(got.size(), 4u);
    const struct
    {
        LogSeverityCode severity;
        const char* ending;
    } expected[] = {{eLogSeverityError, "] Error: e 1"},
                    {eLogSeverityWarning, "] Warning: w"},
                    {eLogSeverityInformation, "] Info: i"}};
    const std::regex stamped(R"(Time\(us\)\[\d+\] .*)");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(got[i].text);
        EXPECT_EQ(got[i].severity, expected[i].severity);
        EXPECT_TRUE(std::regex_match(got[i].text, stamped));
        EXPECT_TRUE(got[i].text.ends_with(expected[i].ending));
        EXPECT_EQ(got[i].text.find('\n'), std::string::npos);
    }
    // A bare entry is posted with Information severity and no stamp.
    EXPECT_EQ(got[3].severity, eLogSeverityInformation);
    EXPECT_EQ(got[3].text, "b");

    Log::destroy(); // no file, so no trailer anywhere
    EXPECT_EQ(readFile(path_), "");
}

TEST_F(LogTest, AFileThatDoesNotOpenMeansCallbackMode)
{
    Log::destroy();
    // A path that cannot be opened gives callback mode rather than a failed instance.
    Log::setPath(tempDir() + "/no/such/directory/quorix.log");
    Log* log = Log::getInstance();
    ASSERT_FALSE(log->hasFile());
    log->writeWarning("still heard");
    const std::vector<Posted> got = posted();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].text.ends_with("] Warning: still heard"));
}

TEST_F(LogTest, SinkLinesAreCutTo2047Characters)
{
    SetCreateLogFile(false);
    Log* log = Log::getInstance();
    const std::string longText(3000, 'y');
    log->writeError("%s", longText.c_str());
    log->writeBareText(longText.c_str());
    // A text exactly kMaxEventLine long arrives uncut.
    const std::string exact(Log::kMaxEventLine, 'z');
    log->writeBareText(exact.c_str());

    const std::vector<Posted> got = posted();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text.size(), 2047u);
    EXPECT_TRUE(got[0].text.starts_with("Time(us)["));
    // find returns the index of "]", and "] Error: " is 9 characters long, so body is where the
    // caller's text starts.
    const size_t body = got[0].text.find("] Error: ") + 9;
    EXPECT_EQ(got[0].text.substr(body), std::string(2047 - body, 'y'));
    EXPECT_EQ(got[1].text, std::string(2047, 'y'));
    EXPECT_EQ(got[2].text, exact);
}

TEST_F(LogTest, DumpInCallbackModeIsPostedOnce)
{
    SetCreateLogFile(false);
    const unsigned char bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Log::getInstance()->writeMemory(bytes, 9);
    const std::vector<Posted> got = posted();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].severity, eLogSeverityInformation);
    // The whole dump is posted as one multi-line message with Information severity that ends in a
    // line feed, unlike single entries.
    const std::vector<std::string> lines = splitLines(got[0].text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(got[0].text.ends_with("] Memory: 0008:  09\n"));
    EXPECT_TRUE(lines[1].ends_with("] Memory: 0000:  01 02 03 04   05 06 07 08"));
}

TEST_F(LogTest, WithoutASinkCallbackModeDropsEntries)
{
    SetCreateLogFile(false);
    // Removes the sink that SetUp installed.
    Log::setEventSink(nullptr);
    Log::getInstance()->writeError("nobody listens");
    EXPECT_TRUE(posted().empty());
}

TEST_F(LogTest, LocationMarkNamesTheWritingFileAndLine)
{
    SetCreateLogFile(false);
    // Plus one because the logging call sits on the next line.
    const int line = __LINE__ + 1;
    QUORIX_LOG_ERROR("Port %s failed." QUORIX_AT, "ttyS0");
    // QUORIX_AT adds " [file, line N]" at its place in the format, so here the period follows the
    // bracket.
    QUORIX_LOG_WARNING("%s" QUORIX_AT ".", "gone");
    const std::vector<Posted> got = posted();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].severity, eLogSeverityError);
    EXPECT_TRUE(got[0].text.ends_with("] Error: Port ttyS0 failed. [LogTest.cpp, line " +
                                      std::to_string(line) + "]"))
        << got[0].text;
    EXPECT_EQ(got[1].severity, eLogSeverityWarning);
    EXPECT_TRUE(got[1].text.ends_with("] Warning: gone [LogTest.cpp, line " +
                                      std::to_string(line + 1) + "]."))
        << got[1].text;
}

} // namespace
} // namespace QuorixSDK
