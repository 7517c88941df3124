// Recorders for the transport controller tests: every runtime-log line and
// every error event, with waits that end on the awaited line or event (or a
// deadline), and the process-wide services set up for one test.
#pragma once

#include "comms/CallbackSystem.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace QuorixSDK::transporttest {

using namespace std::chrono_literals;

/// Only a hang should ever reach this.
inline constexpr auto kPatience = 30s;

class LineLog
{
public:
    static LineLog& instance()
    {
        static LineLog log;
        return log;
    }
    static void sink(LogSeverityCode /*severity*/, const char* line)
    {
        LineLog& l = instance();
        {
            std::lock_guard lock(l.mutex_);
            l.lines_.emplace_back(line ? line : "");
        }
        l.changed_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    size_t count(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_)
            n += l.find(text) != std::string::npos;
        return n;
    }
    /// Index of the first line containing text, or -1.
    long indexOf(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].find(text) != std::string::npos)
                return static_cast<long>(i);
        return -1;
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& l : lines_)
                if (l.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class EventLog
{
public:
    static constexpr uint32_t kMarker = 0x7E570002u;

    static EventLog& instance()
    {
        static EventLog log;
        return log;
    }
    static void callback(uint64_t handle, uint32_t code)
    {
        EventLog& e = instance();
        {
            std::lock_guard lock(e.mutex_);
            e.events_.emplace_back(handle, code);
        }
        e.changed_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    size_t count(uint32_t code) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_)
            n += e.second == code;
        return n;
    }
    bool waitFor(uint32_t code, size_t n = 1, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            size_t k = 0;
            for (const auto& e : events_)
                k += e.second == code;
            return k >= n;
        });
    }
    /// Events with this code posted for this handle.
    size_t count(uint64_t handle, uint32_t code) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_)
            n += e.first == handle && e.second == code;
        return n;
    }
    /// Waits for any one of two codes.
    bool waitForEither(uint32_t a, uint32_t b, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_)
                if (e.second == a || e.second == b)
                    return true;
            return false;
        });
    }
    /// Everything posted before the call has been delivered when it returns true.
    bool drain()
    {
        const size_t before = count(kMarker);
        CallbackSystem::postErrorEvent(0, kMarker);
        return waitFor(kMarker, before + 1);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<uint64_t, uint32_t>> events_;
};

/// Counts new-value events, with a wait that ends on the awaited count.
class NewValueLog
{
public:
    static NewValueLog& instance()
    {
        static NewValueLog log;
        return log;
    }
    static void callback(uint64_t /*handle*/, ControllerStatus /*status*/)
    {
        NewValueLog& l = instance();
        {
            std::lock_guard lock(l.mutex_);
            ++l.count_;
        }
        l.changed_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        count_ = 0;
    }
    size_t count() const
    {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool waitFor(size_t n, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t count_ = 0;
};

/// Settings reset, the log in callback mode feeding LineLog, the callback
/// system with EventLog and NewValueLog registered; taken down again at the
/// end.
class TransportEnvironment
{
public:
    explicit TransportEnvironment(uint32_t loggingLevel = 0)
    {
        ResetSettings();
        SetCreateLogFile(false);
        SetLoggingLevel(loggingLevel);
        Log::destroy();
        CallbackSystem::getInstance();
        Log::setEventSink(&LineLog::sink);
        Log::getInstance();
        LineLog::instance().clear();
        EventLog::instance().clear();
        NewValueLog::instance().clear();
        CallbackSystem::registerErrorCallbackHandler(&EventLog::callback);
        CallbackSystem::registerNewValueCallbackHandler(&NewValueLog::callback);
    }
    ~TransportEnvironment()
    {
        CallbackSystem::unregisterNewValueCallbackHandler(&NewValueLog::callback);
        CallbackSystem::unregisterErrorCallbackHandler(&EventLog::callback);
        CallbackSystem::destroy();
        Log::setEventSink(&CallbackSystem::postLogEvent);
        Log::destroy();
        ResetSettings();
    }
    TransportEnvironment(const TransportEnvironment&) = delete;
    TransportEnvironment& operator=(const TransportEnvironment&) = delete;
};

} // namespace QuorixSDK::transporttest
