/*
 * Implements TransportWaits as one mutex and condition variable shared by the pauses, the
 * first-reply flag and cancel(), plus helpers that start a connection thread or a watchdog with
 * the transports' settings. Each state change sets its flag under lock_ and then notifies all
 * waiters, so any wait in progress re-checks its predicate.
 */
#include "controller/TransportSupport.h"

#include "comms/CallbackSystem.h"
#include "comms/WatchDogThread.h"
#include "system/Log.h"

namespace QuorixSDK {

// True when the full ms passed; a cancel before or during the wait ends it at once.
bool TransportWaits::pause(uint32_t ms)
{
    std::unique_lock lock(lock_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancelled_; });
}

bool TransportWaits::pauseUntil(uint32_t ms, const std::function<bool()>& done)
{
    std::unique_lock lock(lock_);
    // done() is asked again for the result, still under lock_, so a timeout that races with done
    // becoming true still reports true.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return cancelled_ || done(); });
    return !cancelled_ && done();
}

// Taking and releasing lock_ before notifying means a waiter that has just asked done() is already
// asleep when the notify comes, so the wake-up is not lost.
void TransportWaits::wake()
{
    {
        std::lock_guard lock(lock_);
    }
    changed_.notify_all();
}

void TransportWaits::cancel()
{
    {
        std::lock_guard lock(lock_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

void TransportWaits::rearm()
{
    std::lock_guard lock(lock_);
    cancelled_ = false;
}

bool TransportWaits::cancelled() const
{
    std::lock_guard lock(lock_);
    return cancelled_;
}

void TransportWaits::clearFirstReply()
{
    std::lock_guard lock(lock_);
    firstReply_ = false;
}

void TransportWaits::setFirstReply()
{
    {
        std::lock_guard lock(lock_);
        firstReply_ = true;
    }
    changed_.notify_all();
}

bool TransportWaits::waitFirstReply(uint32_t ms)
{
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms),
                      [this] { return firstReply_ || cancelled_; });
    // Returns the flag, not the wait's outcome, so a cancel arriving after the reply still yields
    // true.
    return firstReply_;
}

bool startConnectionThread(Thread& thread, uint32_t intervalMs, int priority)
{
    thread.setInterval(intervalMs);
    if (!thread.start())
        return false;
    thread.setPriority(priority);
    // start() reports running before it returns; a thread that ended at once
    // (its initialise() refused) is not running either.
    const IThread::Status status = thread.status();
    return status == IThread::eThreadStatusRunning || status == IThread::eThreadStatusStopped;
}

bool startWatchdog(WatchDogThread& watchdog, const char* startLine, const char* runningLine,
                   const char* failedLine, uint32_t failedEvent)
{
    Log* log = Log::getInstance();
    if (log)
        log->writeInformationText(startLine);
    // The expiry is set only once the start has succeeded.
    if (startConnectionThread(watchdog, 100, -15)) {
        watchdog.setExpiryTime(2000);
        if (log)
            log->writeInformationText(runningLine);
        return true;
    }
    QUORIX_LOG_ERROR("%s" QUORIX_AT, failedLine);
    PrintTechnicalSupportMessage();
    CallbackSystem::postErrorEvent(0, failedEvent);
    return false;
}

} // namespace QuorixSDK
