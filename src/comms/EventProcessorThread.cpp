/*
 * Queues events from producer threads and delivers them one at a time on this thread. Each push*
 * builds an EventInfo and hands it to push, which appends it under queueLock_, mirrors the size in
 * pending_ so queued() needs no lock, and wakes the thread. run() takes records with deliverNext,
 * and deliver dispatches each one to the callback system's invoke operations. Records refused by
 * the bound are counted in dropped_ and reported once the backlog shrinks. stopAndReleaseOwner
 * makes run() return at once and makes cleanup() pass the callback system to
 * finishDeferredDestroy.
 */
#include "comms/EventProcessorThread.h"

#include "comms/CallbackSystem.h"
#include "system/Log.h"

#include <utility>

namespace QuorixSDK {

EventProcessorThread::EventProcessorThread(CallbackSystem* system) : system_(system) {}

EventProcessorThread::~EventProcessorThread()
{
    kill(); // run() uses the queue: end it before the members go
}

bool EventProcessorThread::push(EventInfo&& event, bool steady) noexcept
{
    try {
        MutexRAII guard(&queueLock_, "");
        if (!guard.locked())
            return false;
        // Steady records stop at kMaxQueuedEvents and rare ones at twice that. With 100000 records
        // waiting, a new-value push is refused while an error push still fits.
        if (queue_.size() >= (steady ? kMaxQueuedEvents : kMaxQueuedRareEvents)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        queue_.push_back(std::move(event));
        // Stored under the lock so that pending_ always matches queue_. The release store pairs
        // with the acquire load in queued().
        pending_.store(queue_.size(), std::memory_order_release);
    } catch (...) {
        return false; // out of memory: the event is lost, the producer carries on
    }
    // Called after the guard is released, so the woken thread does not immediately block on
    // queueLock_.
    wake();
    return true;
}

bool EventProcessorThread::pushConnectionEvent(uint64_t handle) noexcept
{
    EventInfo event;
    event.type = EventInfo::eConnection;
    event.handle = handle;
    return push(std::move(event), false);
}

bool EventProcessorThread::pushDisconnectionEvent(uint64_t handle) noexcept
{
    EventInfo event;
    event.type = EventInfo::eDisconnection;
    event.handle = handle;
    return push(std::move(event), false);
}

bool EventProcessorThread::pushNewValueEvent(uint64_t handle, ControllerStatus status) noexcept
{
    EventInfo event;
    event.type = EventInfo::eNewValue;
    event.handle = handle;
    event.status = status;
    return push(std::move(event), true);
}

bool EventProcessorThread::pushErrorEvent(uint64_t handle, uint32_t code) noexcept
{
    EventInfo event;
    event.type = EventInfo::eError;
    event.handle = handle;
    event.code = code;
    return push(std::move(event), false);
}

bool EventProcessorThread::pushLogEvent(LogSeverityCode severity, const char* text) noexcept
{
    EventInfo event;
    event.type = EventInfo::eLog;
    event.severity = severity;
    try {
        // A null text becomes an empty string. The copy can throw bad_alloc, which would terminate
        // the program if it escaped this noexcept function.
        event.text = text != nullptr ? text : "";
    } catch (...) {
        return false;
    }
    return push(std::move(event), true);
}

size_t EventProcessorThread::queued() const noexcept
{
    return pending_.load(std::memory_order_acquire);
}

void EventProcessorThread::stopAndReleaseOwner() noexcept
{
    releaseOwner_.store(true);
    stop();
}

int EventProcessorThread::initialise()
{
    return 0;
}

int EventProcessorThread::run()
{
    for (;;) {
        // Checked before terminate(), so a release request skips the drain; cleanup() then
        // destroys the callback system.
        if (releaseOwner_.load())
            return 0;
        if (terminate()) {
            // Deliver what is queued now; later records are discarded, so a
            // steady stream of posts cannot hold the shutdown up.
            for (size_t n = queued(); n > 0 && !releaseOwner_.load(); --n)
                if (!deliverNext())
                    break;
            return 0;
        }
        // When the queue is empty, the thread sleeps until a push makes queued() non-zero or
        // kIdleWaitMs passes, then rechecks both stop flags.
        if (!deliverNext())
            waitUntil(kIdleWaitMs, [this] { return queued() != 0; });
    }
}

void EventProcessorThread::cleanup()
{
    // Last use of this object: finishDeferredDestroy() deletes the callback
    // system and, with it, this thread object.
    if (releaseOwner_.load())
        CallbackSystem::finishDeferredDestroy(system_);
}

bool EventProcessorThread::deliverNext()
{
    EventInfo event;
    {
        MutexRAII guard(&queueLock_, "");
        if (!guard.locked() || queue_.empty())
            return false;
        // The record is moved out and popped under the lock but delivered after the lock is
        // released, so a callback that posts an event can take queueLock_ without deadlocking.
        event = std::move(queue_.front());
        queue_.pop_front();
        pending_.store(queue_.size(), std::memory_order_release);
    }
    try {
        deliver(event);
    } catch (...) {
        // out of memory while delivering: this event is lost, the next one is not
    }
    // The warning is reported only once fewer than 50000 records wait, so it is not logged
    // repeatedly while the queue is still near its bound.
    if (dropped_.load(std::memory_order_relaxed) != 0 && queued() < kMaxQueuedEvents / 2)
        reportDropped();
    return true;
}

void EventProcessorThread::deliver(const EventInfo& event)
{
    switch (event.type) {
    case EventInfo::eConnection:
        system_->invokeConnectedHandlers(event.handle);
        break;
    case EventInfo::eDisconnection:
        system_->invokeDisconnectedHandlers(event.handle);
        break;
    case EventInfo::eNewValue:
        system_->invokeNewValueHandlers(event.handle, event.status);
        break;
    case EventInfo::eError:
        system_->invokeErrorHandlers(event.handle, event.code);
        break;
    case EventInfo::eLog:
        system_->invokeLogHandlers(event.severity, event.text.c_str());
        break;
    default:
        break;
    }
}

void EventProcessorThread::reportDropped()
{
    // The exchange reads and clears the count in one step, so drops counted meanwhile are reported
    // next time rather than lost.
    const uint64_t dropped = dropped_.exchange(0);
    if (dropped == 0)
        return;
    if (Log* log = Log::getInstance())
        log->writeWarning("The event queue was full: %llu new-value and log events were dropped.",
                          static_cast<unsigned long long>(dropped));
}

} // namespace QuorixSDK
