// Log: the runtime log, the library's diagnostic channel.
//
// One text file per process life, a line per entry with a microsecond time
// stamp and a severity word, flushed after every line so that a crash leaves
// a complete file:
//
//     Quorix Scientific Instruments
//     -----------------------------
//     QuorixSDK Runtime Log
//     -----------------------------
//     Time(us)[1733925600123456] Info: Created controller instance.
//     ...
//     -----------------------------
//     Log End
//
// File mode or callback mode.  The file is opened when the log is created,
// if the log-file switch (CreateLogFile()) is on; when it is off or the file
// does not open, the log runs in callback mode: every entry is handed, as one
// line without line feed (at most 2047 characters), to the event sink — the
// callback system installs its poster there, which only queues the line for
// the application's log callbacks.  The log lives below the callback system
// and knows it only through that hook; without a sink the line is dropped.
//
// Verbosity is decided by the callers against LoggingLevel(); the log itself
// only honours the on/off switch (LoggingEnabled()): a write on a disabled
// log is dropped silently.
//
// Caller or device text is never a format: use the *Text writers for it (or
// "%s"); the printf-style writers are format-checked by the compiler.
//
//     Log* log = Log::getInstance();
//     if (log)
//         log->writeInformationText(deviceText);
//
// Error lines name where they were written from, " [File.cpp, line 42]".
// QUORIX_AT marks the place in the text; the macros supply its file and line
// (the mark must be the format's last conversion, which the compiler checks):
//
//     QUORIX_LOG_ERROR("Failed to open port %s." QUORIX_AT, name);
//     QUORIX_LOG_WARNING("%s" QUORIX_AT ".", e.what());
//
// Thread safety: every writer of every thread and of every Log object goes
// through one process-wide mutex, so lines never interleave.  A writer called
// on a Log object that destroy() has already deleted finds it is no longer
// the current log under that mutex and drops the entry.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace QuorixSDK {

class Log
{
public:
    /// Where callback-mode lines go: severity (error 3, warning 2, information
    /// and bare 1) and the line.  Called with the log's mutex held, so it must
    /// only queue the line and must not write to the log.
    using EventSink = void (*)(LogSeverityCode severity, const char* line);

    /// Stores the file path that the next creation of the log opens; empty
    /// selects "quorix.log" in the current directory.  An open log keeps its
    /// file.  Thread-safe: yes.
    static void setPath(std::string path);
    /// The stored path (empty by default).  Thread-safe: yes.
    static std::string path();

    /// Creates the log on first use, opening (and truncating) its file when
    /// the log-file switch is on and writing the header; later calls return
    /// the same object.  Null only when the object cannot be allocated; never
    /// throws.  Thread-safe: yes.
    static Log* getInstance() noexcept;
    /// Writes the trailer, closes the file and deletes the log; the next
    /// getInstance() creates a new one.  Pointers obtained before turn inert
    /// (their writes are dropped).  Thread-safe: yes.
    static void destroy() noexcept;

    /// Installs (or, with null, removes) the sink of callback mode.  When it
    /// returns, no writer is inside the previous sink any more.
    /// Thread-safe: yes; must not be called from inside the sink.
    static void setEventSink(EventSink sink) noexcept;

    /// True when the log writes to a file, false in callback mode.
    /// Thread-safe: yes.
    bool hasFile() const noexcept;

    /// printf-style entries: "Time(us)[%llu] Error: " / "Warning: " / "Info: "
    /// followed by the formatted text, or the formatted text alone (bare).
    /// Thread-safe: yes.
    void writeError(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void writeWarning(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void writeInformation(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void writeBare(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

    /// writeError / writeWarning on the current log, if there is one (the
    /// writers behind QUORIX_LOG_ERROR and QUORIX_LOG_WARNING).
    /// Thread-safe: yes.
    static void error(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

    /// The same entries with text taken literally (never as a format).
    /// Null writes an empty text.  Thread-safe: yes.
    void writeErrorText(const char* text) noexcept;
    void writeWarningText(const char* text) noexcept;
    void writeInformationText(const char* text) noexcept;
    void writeBareText(const char* text) noexcept;

    /// Hex dump of length bytes at data: a line "Time(us)[t] Memory: Dump of
    /// addr [ADDR]", then one line per 8 bytes "Time(us)[t] Memory: 0000:  00
    /// 01 02 03   04 05 06 07", the last carrying the remaining 1 to 7 bytes;
    /// one time stamp for the whole dump.  In callback mode the whole dump is
    /// posted once, severity 1, each line with its line feed.  Null data or
    /// a negative length writes nothing; length 0 writes the first line only.
    /// Thread-safe: yes.
    void writeMemory(const void* data, int length) noexcept;

    /// The longest line handed to the sink, in characters.
    static constexpr size_t kMaxEventLine = 2047;

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

private:
    enum class Kind
    {
        Error,
        Warning,
        Information,
        Bare,
    };

    Log() = default;
    ~Log();

    void open(const std::string& path);
    void writeFormatted(Kind kind, const char* format, va_list args) noexcept
        __attribute__((format(printf, 3, 0)));
    void writeText(Kind kind, const char* text) noexcept;
    void writeLocked(Kind kind, const char* text);

    friend void PrintTechnicalSupportMessage();

    FILE* file_ = nullptr;
};

/// The source-location mark of error and warning lines: " [file, line N]".
#define QUORIX_AT " [%s, line %d]"
/// An error (warning) line whose format holds QUORIX_AT as its last
/// conversion; the file name and line of the call fill the mark.  Nothing is
/// written without a log.
#define QUORIX_LOG_ERROR(format, ...)                                                              \
    ::QuorixSDK::Log::error(format __VA_OPT__(, ) __VA_ARGS__, __FILE_NAME__, __LINE__)
#define QUORIX_LOG_WARNING(format, ...)                                                            \
    ::QuorixSDK::Log::warning(format __VA_OPT__(, ) __VA_ARGS__, __FILE_NAME__, __LINE__)

/// Writes the support block, eleven information lines that tell the user how
/// to reach technical support, as one block.  Creates the log when needed.
/// Thread-safe: yes.
void PrintTechnicalSupportMessage();

} // namespace QuorixSDK
