#include "system/DataLog.h"

#include "system/Settings.h"

#include <array>
#include <atomic>
#include <new>

namespace QuorixSDK {

namespace {

std::atomic<DataLog*> gInstance{nullptr};
std::mutex gInstanceMutex;

// Names made so far in this process; never reset, not even by destroy().
std::mutex gCountMutex;
int gCount = 0;

/// Base name used when the caller gives none.
constexpr const char* kDefaultBase = "Quorix";

} // namespace

DataLog* DataLog::getInstance() noexcept
{
    DataLog* log = gInstance.load(std::memory_order_acquire);
    if (log != nullptr) {
        return log;
    }
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    log = gInstance.load(std::memory_order_relaxed);
    if (log == nullptr) {
        log = new (std::nothrow) DataLog;
        gInstance.store(log, std::memory_order_release);
    }
    return log;
}

void DataLog::destroy() noexcept
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    delete gInstance.exchange(nullptr, std::memory_order_acq_rel);
}

std::string DataLog::makeFileName(const std::string& base)
{
    std::string prefix = base.empty() ? std::string(kDefaultBase) : base;
    // The extension the caller gave is dropped: everything from the first
    // full stop of the file-name part on.  Full stops in directory names
    // ("./run", "/home/a.b/run.txt") belong to the path and stay.
    const std::size_t slash = prefix.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = prefix.find('.', nameStart);
    if (dot != std::string::npos) {
        prefix.erase(dot);
    }
    std::lock_guard<std::mutex> lock(gCountMutex);
    std::string name = prefix + std::to_string(gCount) + ".csv";
    ++gCount;
    return name;
}

DataRecording::~DataRecording()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeLocked();
}

void DataRecording::create(const std::string& name)
{
    if (!AllowDataLogging()) {
        return;
    }
    DataLog* log = DataLog::getInstance();
    if (log == nullptr) {
        return;
    }
    const std::string fileName = log->makeFileName(name);
    std::lock_guard<std::mutex> lock(mutex_);
    closeLocked();
    fileName_ = fileName;
    file_ = std::fopen(fileName.c_str(), "w"); // NOLINT(cppcoreguidelines-owning-memory)
    if (file_ != nullptr) {
        std::fflush(file_);
    }
}

void DataRecording::append(const char* text)
{
    // Called with mutex_ held.
    try {
        line_ += text;
        line_ += ',';
    } catch (...) {
        // Out of memory: the value is lost, the row goes on without it.
    }
}

void DataRecording::pushValue(int value)
{
    if (!AllowDataLogging()) {
        return;
    }
    std::array<char, kMaxValueCharacters + 1> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%d", value);
    std::lock_guard<std::mutex> lock(mutex_);
    append(buffer.data());
}

void DataRecording::pushValue(unsigned int value)
{
    if (!AllowDataLogging()) {
        return;
    }
    std::array<char, kMaxValueCharacters + 1> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%u", value);
    std::lock_guard<std::mutex> lock(mutex_);
    append(buffer.data());
}

void DataRecording::pushValue(float value)
{
    if (!AllowDataLogging()) {
        return;
    }
    std::array<char, kMaxValueCharacters + 1> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%f", static_cast<double>(value));
    std::lock_guard<std::mutex> lock(mutex_);
    append(buffer.data());
}

void DataRecording::pushValue(const char* format, ...)
{
    if (!AllowDataLogging() || format == nullptr) {
        return;
    }
    std::array<char, kMaxValueCharacters + 1> buffer{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex_);
    append(buffer.data());
}

void DataRecording::writeLine()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (AllowDataLogging() && file_ != nullptr) {
        // The row is data, never a format.
        std::fwrite(line_.data(), 1, line_.size(), file_);
        std::fputc('\n', file_);
        std::fflush(file_);
    }
    line_.clear();
}

void DataRecording::clearLine()
{
    std::lock_guard<std::mutex> lock(mutex_);
    line_.clear();
}

void DataRecording::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeLocked();
}

void DataRecording::closeLocked()
{
    if (file_ != nullptr) {
        std::fflush(file_);
        std::fclose(file_); // NOLINT(cppcoreguidelines-owning-memory)
        file_ = nullptr;
    }
}

bool DataRecording::isOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr;
}

std::string DataRecording::fileName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fileName_;
}

std::string DataRecording::line() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return line_;
}

} // namespace QuorixSDK
