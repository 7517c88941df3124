// EventProcessorThread: the one thread that delivers events to the
// application's callbacks.
//
// Producers on any thread push an EventInfo record into a first-in first-out
// queue (one allocation, one short lock, a wake-up) and return at once.  The
// thread blocks until the queue holds something, then delivers the records
// one at a time, in posting order across every kind, through the callback
// system's invoke operations; records pushed while a callback runs wait
// their turn.  Nothing is held while a record is delivered but that
// registry's delivery lock (see CallbackSystem).
//
// Stopping: after stop() the thread delivers the records that are queued at
// the moment it notices the request, then ends; records pushed later are
// discarded with the queue.  A callback that is still running is waited for,
// nothing else.
//
// Queue bound: new-value and log records, which arrive at a steady rate, are
// dropped once kMaxQueuedEvents records wait (a blocked callback would
// otherwise grow the queue without end); connection, disconnection and error
// records, which are rare, still find room up to kMaxQueuedRareEvents, so
// they are not lost behind a backlog of readings.  The number dropped is
// logged as a warning once the queue has room again.
#pragma once

#include "quorix/QuorixSDK.h"
#include "system/Mutex.h"
#include "system/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace QuorixSDK {

class CallbackSystem;

class EventProcessorThread : public Thread
{
public:
    /// One queued event.
    struct EventInfo
    {
        enum Type : uint32_t
        {
            eConnection = 0,
            eDisconnection = 1,
            eNewValue = 2,
            eError = 3,
            eLog = 4,
        };

        uint32_t type = eConnection;
        uint64_t handle = 0;                                ///< connection handle (events 0 to 3)
        ControllerStatus status{};                          ///< new-value event; 0 otherwise
        uint32_t code = 0;                                  ///< error event; 0 otherwise
        LogSeverityCode severity = eLogSeverityInformation; ///< log event; 1 otherwise
        std::string text; ///< log event: a copy of the posted text
    };

    /// New-value and log records beyond this many waiting are dropped.
    static constexpr size_t kMaxQueuedEvents = 100000;
    /// Connection, disconnection and error records beyond this many.
    static constexpr size_t kMaxQueuedRareEvents = 2 * kMaxQueuedEvents;
    /// Longest idle wait; the thread normally wakes only when work arrives.
    static constexpr uint32_t kIdleWaitMs = 1000;

    /// system delivers the events and must outlive the thread's run().
    /// Thread-safe: n/a (constructor).
    explicit EventProcessorThread(CallbackSystem* system);
    /// Stops the thread and waits for it (see Thread).
    ~EventProcessorThread() override;

    /// The queue side of the callback system's post operations: append a
    /// record and wake the thread.  False when the record was not queued
    /// (queue bound, out of memory).  Never throw.  Thread-safe: yes.
    bool pushConnectionEvent(uint64_t handle) noexcept;
    bool pushDisconnectionEvent(uint64_t handle) noexcept;
    bool pushNewValueEvent(uint64_t handle, ControllerStatus status) noexcept;
    bool pushErrorEvent(uint64_t handle, uint32_t code) noexcept;
    bool pushLogEvent(LogSeverityCode severity, const char* text) noexcept;

    /// Records waiting (the one being delivered excluded).  Thread-safe: yes.
    size_t queued() const noexcept;

    /// Asks the thread to end after the callback now running and have it
    /// hand its owner to CallbackSystem::finishDeferredDestroy() in
    /// cleanup(); the rest of the queue is discarded.  Used when the
    /// callback system is destroyed from inside one of its own callbacks.
    /// Thread-safe: yes.
    void stopAndReleaseOwner() noexcept;

    int initialise() override;
    int run() override;
    void cleanup() override;

private:
    bool push(EventInfo&& event, bool steady) noexcept;
    /// Takes the front record and delivers it; false when the queue was empty.
    bool deliverNext();
    void deliver(const EventInfo& event);
    void reportDropped();

    CallbackSystem* const system_;
    MutexHandle queueLock_;
    std::deque<EventInfo> queue_;      // guarded by queueLock_
    std::atomic<size_t> pending_{0};   // queue_.size(), readable without the lock
    std::atomic<uint64_t> dropped_{0}; // records refused by the bound
    std::atomic<bool> releaseOwner_{false};
};

} // namespace QuorixSDK
