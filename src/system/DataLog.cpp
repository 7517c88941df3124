#include "system/DataLog.h"

#include "system/Log.h"
#include "system/Settings.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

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

void DataCadence::start(std::uint64_t nowMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    anchorMs_ = nowMs;
    nextTick_ = 1;
}

bool DataCadence::rowDue(std::uint64_t nowMs, std::uint32_t intervalMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
        started_ = true;
        anchorMs_ = nowMs;
        nextTick_ = 1;
        intervalMs_ = intervalMs;
    }
    if (intervalMs != intervalMs_) {
        // The new grid starts at the last tick that fell due (or the start).
        anchorMs_ += (nextTick_ - 1) * intervalMs_;
        nextTick_ = 1;
        intervalMs_ = intervalMs;
    }
    if (intervalMs == 0) {
        anchorMs_ = nowMs;
        return true;
    }
    if (nowMs < anchorMs_ + nextTick_ * intervalMs) {
        return false;
    }
    // Late by more than a tick: on to the next tick still ahead, no catch-up.
    nextTick_ = (nowMs - anchorMs_) / intervalMs + 1;
    return true;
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
        return;
    }
    // Nothing was created (the file is opened in place, never through a
    // temporary); the application learns why from the runtime log instead
    // of finding an empty recording afterwards.
    const int error = errno;
    if (Log::getInstance() != nullptr) {
        QUORIX_LOG_ERROR("Failed to create the data file \"%s\": %s. Nothing will be "
                         "recorded." QUORIX_AT,
                         fileName.c_str(), std::system_category().message(error).c_str());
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
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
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
