#include "system/Log.h"

#include "system/Clock.h"
#include "system/Mutex.h"
#include "system/Settings.h"

#include <atomic>
#include <new>

namespace QuorixSDK {

namespace {

constexpr const char* kRule = "-----------------------------"; // 29 hyphens
constexpr const char* kDefaultFileName = "quorix.log";

// Process-wide state of the log.  It outlives every Log object (and is never
// freed), so a writer racing with destroy() or a late writer during process
// exit still finds a valid mutex.
struct LogState
{
    MutexHandle lock;                    // serialises every writer
    std::string path;                    // guarded by lock
    Log::EventSink sink = nullptr;       // guarded by lock
    std::atomic<Log*> instance{nullptr}; // written under lock
};

LogState* state() noexcept
{
    static LogState* const s = new (std::nothrow) LogState;
    return s;
}

struct KindInfo
{
    const char* word; // after the time stamp; null for a bare entry
    LogSeverityCode severity;
};

// Indexed by Log::Kind.
constexpr KindInfo kKinds[] = {
    {"Error: ", eLogSeverityError},
    {"Warning: ", eLogSeverityWarning},
    {"Info: ", eLogSeverityInformation},
    {nullptr, eLogSeverityInformation},
};

unsigned long long stamp()
{
    return static_cast<unsigned long long>(GetMicroseconds());
}

// One line of a memory dump, without line feed, into buf (at least 96 bytes).
void formatDumpLine(char* buf, size_t size, unsigned long long t, int offset,
                    const unsigned char* bytes, int count)
{
    int pos = std::snprintf(buf, size, "Time(us)[%llu] Memory: %04d:  ", t, offset);
    for (int k = 0; k < count && pos > 0 && static_cast<size_t>(pos) < size; ++k) {
        const char* separator = k == 0 ? "" : (k == 4 ? "   " : " ");
        pos += std::snprintf(buf + pos, size - static_cast<size_t>(pos), "%s%02X", separator,
                             bytes[k]);
    }
}

} // namespace

void Log::setPath(std::string path)
{
    LogState* s = state();
    if (s == nullptr)
        return;
    MutexRAII guard(&s->lock, "");
    if (guard.locked())
        s->path = std::move(path);
}

std::string Log::path()
{
    LogState* s = state();
    if (s == nullptr)
        return {};
    MutexRAII guard(&s->lock, "");
    return guard.locked() ? s->path : std::string();
}

Log* Log::getInstance() noexcept
{
    LogState* s = state();
    if (s == nullptr)
        return nullptr;
    if (Log* log = s->instance.load(std::memory_order_acquire))
        return log;
    MutexRAII guard(&s->lock, "");
    if (!guard.locked())
        return s->instance.load(std::memory_order_acquire);
    Log* log = s->instance.load(std::memory_order_relaxed);
    if (log == nullptr) {
        log = new (std::nothrow) Log;
        if (log != nullptr) {
            log->open(s->path);
            s->instance.store(log, std::memory_order_release);
        }
    }
    return log;
}

void Log::destroy() noexcept
{
    LogState* s = state();
    if (s == nullptr)
        return;
    MutexRAII guard(&s->lock, "");
    if (!guard.locked())
        return;
    delete s->instance.exchange(nullptr);
}

void Log::setEventSink(EventSink sink) noexcept
{
    LogState* s = state();
    if (s == nullptr)
        return;
    MutexRAII guard(&s->lock, "");
    if (guard.locked())
        s->sink = sink;
}

bool Log::hasFile() const noexcept
{
    return file_ != nullptr;
}

void Log::open(const std::string& path)
{
    if (!CreateLogFile())
        return;
    // "e": the descriptor is not inherited by programs the application starts.
    file_ = std::fopen(path.empty() ? kDefaultFileName : path.c_str(), "we");
    if (file_ == nullptr)
        return; // silent: the log works in callback mode
    std::fprintf(file_, "Quorix Scientific Instruments\n%s\nQuorixSDK Runtime Log\n%s\n", kRule,
                 kRule);
    std::fflush(file_);
}

Log::~Log()
{
    if (file_ == nullptr)
        return;
    std::fprintf(file_, "%s\nLog End\n\n\n", kRule);
    std::fclose(file_);
    file_ = nullptr;
}

// Caller holds the log's mutex and has checked that this is the current log.
void Log::writeLocked(Kind kind, const char* text)
{
    if (!LoggingEnabled())
        return;
    const KindInfo& info = kKinds[static_cast<int>(kind)];
    if (text == nullptr)
        text = "";
    if (file_ != nullptr) {
        if (info.word != nullptr)
            std::fprintf(file_, "Time(us)[%llu] %s%s\n", stamp(), info.word, text);
        else
            std::fprintf(file_, "%s\n", text);
        std::fflush(file_);
        return;
    }
    LogState* s = state();
    if (s->sink == nullptr)
        return;
    char line[kMaxEventLine + 1]; // snprintf cuts longer lines to kMaxEventLine
    if (info.word != nullptr)
        std::snprintf(line, sizeof line, "Time(us)[%llu] %s%s", stamp(), info.word, text);
    else
        std::snprintf(line, sizeof line, "%s", text);
    s->sink(info.severity, line);
}

void Log::writeText(Kind kind, const char* text) noexcept
{
    LogState* s = state();
    if (s == nullptr)
        return;
    MutexRAII guard(&s->lock, "");
    if (!guard.locked() || s->instance.load(std::memory_order_relaxed) != this)
        return; // re-entered from the sink, or a log that destroy() has deleted
    writeLocked(kind, text);
}

void Log::writeFormatted(Kind kind, const char* format, va_list args) noexcept
{
    if (!LoggingEnabled())
        return; // cheap early exit; checked again under the lock
    if (format == nullptr) {
        writeText(kind, "");
        return;
    }
    // Most entries fit the stack buffer; longer ones (file mode keeps them
    // whole) are formatted again into a string of the right size.
    char small[kMaxEventLine + 1];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        va_end(again);
        writeText(kind, small);
        return;
    }
    try {
        std::string text(static_cast<size_t>(needed), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        va_end(again);
        writeText(kind, text.c_str());
    } catch (...) {
        va_end(again);
        writeText(kind, small); // out of memory: keep what fits
    }
}

void Log::writeError(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    writeFormatted(Kind::Error, format, args);
    va_end(args);
}

void Log::error(const char* format, ...) noexcept
{
    Log* log = getInstance();
    if (log == nullptr)
        return;
    va_list args;
    va_start(args, format);
    log->writeFormatted(Kind::Error, format, args);
    va_end(args);
}

void Log::warning(const char* format, ...) noexcept
{
    Log* log = getInstance();
    if (log == nullptr)
        return;
    va_list args;
    va_start(args, format);
    log->writeFormatted(Kind::Warning, format, args);
    va_end(args);
}

void Log::writeWarning(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    writeFormatted(Kind::Warning, format, args);
    va_end(args);
}

void Log::writeInformation(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    writeFormatted(Kind::Information, format, args);
    va_end(args);
}

void Log::writeBare(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    writeFormatted(Kind::Bare, format, args);
    va_end(args);
}

void Log::writeErrorText(const char* text) noexcept
{
    writeText(Kind::Error, text);
}

void Log::writeWarningText(const char* text) noexcept
{
    writeText(Kind::Warning, text);
}

void Log::writeInformationText(const char* text) noexcept
{
    writeText(Kind::Information, text);
}

void Log::writeBareText(const char* text) noexcept
{
    writeText(Kind::Bare, text);
}

void Log::writeMemory(const void* data, int length) noexcept
{
    if (data == nullptr || length < 0)
        return;
    LogState* s = state();
    if (s == nullptr)
        return;
    MutexRAII guard(&s->lock, "");
    if (!guard.locked() || s->instance.load(std::memory_order_relaxed) != this)
        return;
    if (!LoggingEnabled())
        return;
    if (file_ == nullptr && s->sink == nullptr)
        return;

    const auto* bytes = static_cast<const unsigned char*>(data);
    const unsigned long long t = stamp(); // one time stamp for the whole dump
    char line[128];
    std::snprintf(line, sizeof line, "Time(us)[%llu] Memory: Dump of addr [%llX]", t,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));

    if (file_ != nullptr) {
        std::fprintf(file_, "%s\n", line);
        std::fflush(file_);
        for (int offset = 0; offset < length; offset += 8) {
            formatDumpLine(line, sizeof line, t, offset, bytes + offset,
                           length - offset < 8 ? length - offset : 8);
            std::fprintf(file_, "%s\n", line);
            std::fflush(file_);
        }
        return;
    }

    // Callback mode: the whole dump as one event, each line with its line feed.
    try {
        std::string dump;
        dump.reserve((static_cast<size_t>(length) / 8 + 1) * 80);
        dump.append(line).push_back('\n');
        for (int offset = 0; offset < length; offset += 8) {
            formatDumpLine(line, sizeof line, t, offset, bytes + offset,
                           length - offset < 8 ? length - offset : 8);
            dump.append(line).push_back('\n');
        }
        s->sink(eLogSeverityInformation, dump.c_str());
    } catch (...) {
        // out of memory: the dump is lost, the caller carries on
    }
}

void PrintTechnicalSupportMessage()
{
    static constexpr const char* kLines[] = {
        "Support Message:",
        "Support Message:",
        "Support Message: A problem has occured with the program that requires attention.",
        "Support Message: Please email this log file to technical support and call us on:",
        "Support Message: tel:      +44 (0)1632 960418",
        "Support Message: email:    support@quorix-instruments.example",
        "Support Message: website:  www.quorix-instruments.example",
        "Support Message:",
        "Support Message: Quorix Scientific Instruments apologises for any inconvienience caused.",
        "Support Message:",
        "Support Message:",
    };
    Log* log = Log::getInstance();
    LogState* s = state();
    if (log == nullptr || s == nullptr)
        return;
    // One lock for the whole block, so other threads' lines cannot split it.
    MutexRAII guard(&s->lock, "");
    if (!guard.locked() || s->instance.load(std::memory_order_relaxed) != log)
        return;
    for (const char* line : kLines)
        log->writeLocked(Log::Kind::Information, line);
}

} // namespace QuorixSDK
