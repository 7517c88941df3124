// The CSV data log: the files in which stages record their readings while the
// application records data.
//
// Two parts:
//  - DataLog, the process-wide singleton, names the files: from a base name
//    it makes "<prefix><count>.csv" (format "%s%d.csv"), where the prefix is
//    the base up to its first full stop ("Quorix" for an empty base) and the
//    count is the number of names made so far in this process.  The count
//    only grows, so every recording of a process gets a file of its own.
//  - DataRecording, one recording: its open file and the row being
//    assembled.  Each stage owns one, so two connections recording at the
//    same time write two intact files instead of sharing one row buffer and
//    one file.
//
// A recording opens its file, has values pushed one by one (each written
// followed by a comma: "%d," for int, "%u," for unsigned, "%f," for float,
// the caller's format and arguments then a comma for text) and writes the
// row with a line feed, or drops it:
//
//     DataRecording recording;                // a member of the stage
//     recording.create("run.txt");            // opens run0.csv, run1.csv, ...
//     recording.clearLine();
//     recording.pushValue("%s", "Heater 1 Temp");
//     recording.writeLine();                  // "Heater 1 Temp,\n"
//     recording.pushValue(25.0F);
//     recording.writeLine();                  // "25.000000,\n"
//     recording.close();
//
// Everything is gated by the data-logging permission (AllowDataLogging()):
// without it create() opens nothing, pushed values are not kept and
// writeLine() writes nothing (but still empties the row).  A file that does
// not open is reported with an error line in the runtime log naming the file
// and the system's reason; its rows are not written.
//
// The assembled row is written character for character, never used as a
// format, so a pushed text with a percent sign reaches the file unchanged.
//
// When rows are written is the stage's business, but their cadence is kept
// here: DataCadence puts the rows of a recording on a fixed grid, start +
// n x interval on the monotonic clock, instead of restarting the interval at
// each row (which made every row late by up to one reply period, so 10 s at
// 100 ms gave 74 rows instead of 100).  A row comes with the first reply at
// or after its tick; a reply that comes later than one tick skips to the
// next tick still ahead, so a stall never turns into a burst of rows.
//
// Thread safety: the count of DataLog is kept under its mutex; every
// operation of a DataRecording runs under that recording's own mutex, so a
// row being written on the receive thread and a close() from the
// application thread are serialised.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace QuorixSDK {

class DataLog
{
public:
    /// Creates the data log on first use (an allocation that does not throw;
    /// null when it fails).  Thread-safe: yes.
    static DataLog* getInstance() noexcept;
    /// Deletes the singleton (library exit); the next getInstance() creates
    /// a new one.  The count of names is process-wide and survives it, so
    /// names are never made twice in one process.  Recordings keep their
    /// files.  Thread-safe: no other thread may use a DataLog pointer it got
    /// before (DataRecording fetches it anew for each create()).
    static void destroy() noexcept;

    /// Makes the next file name from `base`: when the file-name part of
    /// `base` (after its last '/') holds a full stop, only what comes before
    /// the first one is kept; an empty base becomes "Quorix"; then the
    /// current count and ".csv" follow ("%s%d.csv"), and the count increases
    /// by one.  Relative to the current directory unless `base` holds a
    /// path.  Thread-safe: yes.
    std::string makeFileName(const std::string& base);

    DataLog(const DataLog&) = delete;
    DataLog& operator=(const DataLog&) = delete;

private:
    DataLog() = default;
    ~DataLog() = default;
};

/// The row cadence of one recording (see above).  Times are milliseconds of
/// one monotonic clock.  Thread-safe: yes (one mutex per object).
class DataCadence
{
public:
    /// Starts the grid at nowMs: the first row falls due one interval later.
    void start(std::uint64_t nowMs);
    /// True when a row is due at nowMs with this interval; the next tick is
    /// then the first one after nowMs.  An interval of 0 makes every call
    /// due.  A changed interval continues from the last tick that fell due,
    /// on a grid of the new interval.  Without start() the grid starts at
    /// the first call.
    bool rowDue(std::uint64_t nowMs, std::uint32_t intervalMs);

private:
    std::mutex mutex_;
    bool started_ = false;
    std::uint64_t anchorMs_ = 0; // the grid's origin
    std::uint64_t nextTick_ = 1; // index of the next tick to fall due
    std::uint32_t intervalMs_ = 0;
};

/// One recording's CSV file and the row being assembled.
class DataRecording
{
public:
    /// Largest formatted value in characters (the formatting buffer holds
    /// one more for the terminator); longer values are cut.
    static constexpr std::size_t kMaxValueCharacters = 1023;

    DataRecording() = default;
    /// Closes the file when one is open.
    ~DataRecording();

    DataRecording(const DataRecording&) = delete;
    DataRecording& operator=(const DataRecording&) = delete;

    /// When data logging is allowed: closes any open file, makes the next
    /// file name from `name` (DataLog::makeFileName), opens it for writing
    /// (truncating an existing file) and flushes it.  When the file does not
    /// open, no file is open afterwards, nothing is left on disk, and an
    /// error line in the runtime log says which file and why.  When data logging is not allowed,
    /// nothing happens (no name is made).  Thread-safe: yes.
    void create(const std::string& name);

    /// Append the value and a comma to the row when data logging is allowed;
    /// otherwise nothing.  Thread-safe: yes.
    void pushValue(int value);
    void pushValue(unsigned int value);
    void pushValue(float value);
    /// The caller's printf-style format with its arguments, then a comma.
    /// Never pass caller or device text as the format: use "%s".
    void pushValue(const char* format, ...) __attribute__((format(printf, 2, 3)));

    /// When data logging is allowed and a file is open: writes the row
    /// verbatim, a line feed, and flushes.  In every case the row is then
    /// empty.  Thread-safe: yes.
    void writeLine();
    /// Empties the row.  Thread-safe: yes.
    void clearLine();
    /// Flushes and closes the file when one is open.  Thread-safe: yes.
    void close();

    /// True while a file is open.  Thread-safe: yes.
    bool isOpen() const;
    /// The name of the file the last create() made; empty before.
    /// Thread-safe: yes.
    std::string fileName() const;
    /// The row assembled so far.  Thread-safe: yes.
    std::string line() const;

private:
    void append(const char* text);
    void closeLocked();

    mutable std::mutex mutex_;
    FILE* file_ = nullptr;
    std::string fileName_;
    std::string line_;
};

} // namespace QuorixSDK
