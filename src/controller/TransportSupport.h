// Pieces the two transport controllers (SerialController, USBController)
// share: the interruptible pause, starting and stopping the per-connection
// threads with their log lines, and the wait for the first status reply.
//
// Pauses.  The transports keep the box's pauses (the 250 ms after the line
// handshake, the pause after the disconnect commands), but as waits on a
// condition variable that cancel() ends at once, so a shutdown never hangs
// behind one.  The pause after the disconnect commands is there for the box
// to take them in: it ends as soon as the transmit thread has dealt with
// every one of them (answered, or given up after its attempts), so a box
// that answers closes in the time of its replies and a silent one still
// gets the whole pause.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include "comms/Command.h"
#include "system/Thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace QuorixSDK {

class WatchDogThread;

/// A wait of a fixed length that cancel() cuts short, and the first status
/// reply's flag with its bounded wait.
class TransportWaits
{
public:
    /// Waits ms milliseconds unless cancelled; false when cut short.
    bool pause(uint32_t ms);
    /// Waits at most ms milliseconds until done() holds, unless cancelled;
    /// true when done() held.  done() is asked under the wait's lock, and
    /// whatever changes what it reads calls wake() afterwards.
    bool pauseUntil(uint32_t ms, const std::function<bool()>& done);
    /// Has a pauseUntil in progress ask its done() again.
    void wake();
    /// Ends every pause and first-reply wait in progress and makes later ones
    /// return at once, until rearm().
    void cancel();
    void rearm();
    bool cancelled() const;

    /// The first status reply has not been processed yet.
    void clearFirstReply();
    /// The first status reply has been processed (or need not be awaited).
    void setFirstReply();
    /// Waits at most ms for setFirstReply(); true when it came.
    bool waitFirstReply(uint32_t ms);

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    bool firstReply_ = false;
};

/// Starts a thread with interval and priority as the transports do; true
/// when it runs.  The priority is a request: a refusal (no privilege for a
/// real-time priority) leaves the thread running at its default.
bool startConnectionThread(Thread& thread, uint32_t intervalMs, int priority);

/// Starts a watchdog (interval 100 ms, priority -15, expiry 2000 ms) with
/// the start line, the running line or the error line, support block and
/// error event.  failedLine gets " [file, line n]" appended.  True when it
/// runs.
bool startWatchdog(WatchDogThread& watchdog, const char* startLine, const char* runningLine,
                   const char* failedLine, uint32_t failedEvent);

/// Takes a thread out of its slot under the transport's lock, so that it is
/// stopped outside the lock while nobody else can reach it.
template <typename T> std::unique_ptr<T> takeOut(std::shared_mutex& lock, std::unique_ptr<T>& slot)
{
    std::unique_lock guard(lock);
    return std::move(slot);
}

/// Lets the transmit thread send what the application queued before a close
/// (bounded by the commands' reply deadlines); the stopped poll's status
/// requests are left out, as on a silent box each would cost its deadline.
template <typename Tx, typename Rx>
void sendQueuedBeforeClose(std::shared_mutex& lock, const std::unique_ptr<Tx>& tx,
                           const std::unique_ptr<Rx>& rx)
{
    std::shared_lock guard(lock);
    if (!tx)
        return;
    const uint64_t replyTimeoutMs = rx ? rx->rxTimeout() / 1000 : 0;
    tx->drainBeforeClose(replyTimeoutMs, eCMDC55_GETSTATUS);
}

/// Queues the disconnect command count times (each expecting a reply) and
/// waits until the transmit thread has dealt with all of them, at most
/// pauseMs; a cancelled pause or a transmit thread that has ended (nothing
/// more can be sent) ends the wait too, as does having no transmit thread
/// (nothing was sent).  The transmit thread's progress listener must call
/// waits.wake() (see listenForProgress).
template <typename Transport, typename Tx>
void sendDisconnects(Transport& transport, std::shared_mutex& lock, const std::unique_ptr<Tx>& tx,
                     TransportWaits& waits, int count, uint32_t pauseMs)
{
    for (int i = 0; i < count; ++i)
        transport.sendCommand(eCMDC55_DISCONNECT, 0, 0, 0, nullptr, true);
    std::shared_lock guard(lock);
    waits.pauseUntil(pauseMs, [&tx] { return !tx || !tx->sendPending(eCMDC55_DISCONNECT); });
}

/// Lets waits' pauseUntil learn of the transmit thread's progress; before
/// the thread starts.
template <typename Tx> void listenForProgress(Tx& tx, TransportWaits& waits)
{
    tx.setProgressListener([&waits] { waits.wake(); });
}

} // namespace QuorixSDK
