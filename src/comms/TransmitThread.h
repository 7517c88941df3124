// TransmitThread: the one transmit loop of a connection, shared by the serial
// and the USB transport (SerialTxThread, USBTxThread).
//
// Every part of the library that talks to the controller calls sendCommand,
// which queues the command and returns at once.  The thread takes commands
// from the queue one at a time, in queue order, packs them into 64-byte
// packets, writes them and, for a command that expects a reply, waits until
// the receive thread signals through the connection's ThreadSyncData that the
// reply read has ended, retrying up to three attempts.  So commands reach the
// device strictly one after the other, and at most one command that expects a
// reply is outstanding at any time.
//
// What differs between the transports (framing, how a packet is written, the
// start-up, the error event, log levels and formats) is a TransmitLink: the
// loop itself exists once.
//
// Waiting is blocking: the reply wait sleeps on the thread's wake-up facility
// until the receive thread's signal, the end of the receive thread (then no
// reply can come: the transmit thread logs a warning and stops, as after a
// write it gave up on) or a stop request; an idle thread sleeps
// until sendCommand queues work or a stop is requested (it does not wake at
// each pacing point only to find the queue empty).
//
// Lifetime: the connection, the ThreadSyncData and the watchdog are borrowed
// and must outlive the thread.  Deleting the thread joins it and frees any
// commands still queued.
#pragma once

#include "comms/Command.h"
#include "comms/CommsConnection.h"
#include "comms/PacketCodec.h"
#include "system/Mutex.h"
#include "system/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace QuorixSDK {

class TransmitThread;
class WatchDogThread;
struct ThreadSyncData;

/// The fixed differences between the transmit threads of the two transports.
struct TransmitTraits
{
    CommsTransport transport;
    const Framing* framing;
    /// Posted when a command is given up because its packets could not be written.
    uint32_t sendFailedEvent;
    /// The "SUCCESS: Received reply" line is written above this logging level.
    uint32_t successLogLevel;
    /// A failed write restarts the pacing point before it is retried.
    bool restartPacingOnRetry;
    /// Yield after dropping a command with an unknown code.
    bool yieldAfterUnknownCommand;
};

/// How one transport writes packets, and what its thread does before the loop.
class TransmitLink
{
public:
    virtual ~TransmitLink() = default;
    /// Runs on the thread before the loop.  False: the loop must not run
    /// (the thread ends).
    virtual bool startUp(TransmitThread& thread) = 0;
    /// Called once before the packets of each attempt are written.
    virtual void beginCommand() {}
    /// Called before an attempt whose reply will be read: throws away input
    /// that is already waiting (a reply that came after its time-out, data
    /// the box sent unasked), so the read that follows the write sees this
    /// command's reply and not an older one.  The receive thread reads
    /// nothing at that moment.  Answers how much was thrown away (bytes on a
    /// serial line, reports on USB), 0 when nothing was waiting.
    virtual int discardStaleInput() { return 0; }
    /// Writes one 64-byte packet; the bytes written (fewer than 64 counts as
    /// a failed write) or a negative error.
    virtual int writePacket(const uint8_t* packet) = 0;
};

class TransmitThread : public Thread
{
public:
    static constexpr int kAttemptsWithReply = 3;
    /// The longest the thread waits, before its start-up, for the receive
    /// thread to finish its own.
    static constexpr uint32_t kReceiverStartWaitMs = 5000;
    /// The most commands the queue holds.  Far above what a working
    /// connection queues (a USB C56 box's status requests accumulate while
    /// replies are slow: 20 a second), so only a connection that has not sent
    /// for a long time reaches it.
    static constexpr size_t kMaxQueuedCommands = 1024;
    /// What drainBeforeClose allows a command that expects no reply: its
    /// packets written, at the slowest supported line speed several times over.
    static constexpr uint64_t kWriteAllowanceMs = 500;

    /// connection, sync and watchdog are borrowed (sync and watchdog may be
    /// null: no reply wait, no recorder lines); traits and link must outlive
    /// the thread (link is not used before run()).
    TransmitThread(ICommsConnection* connection, ThreadSyncData* sync, WatchDogThread* watchdog,
                   const TransmitTraits& traits, TransmitLink& link);
    /// Joins the thread and frees the commands still queued.
    ~TransmitThread() override;

    /// Queues a command: the header fields and, when data is non-null and
    /// length > 0, a copy of length bytes (with data null the payload is
    /// zero).  A payload over 472 bytes can never be packed: it is refused
    /// with a log line.  An allocation failure drops the command silently.
    /// The command is dropped, with one warning line per episode, when the
    /// thread has ended (stopped, failed or never started; before its start
    /// commands are kept) or when kMaxQueuedCommands are already queued; the
    /// warning comes again once the queue has drained or been flushed.
    /// Never blocks on the device.  Thread-safe: yes.
    void sendCommand(uint16_t command, uint16_t length, uint16_t param1, uint16_t param2,
                     const void* data, bool expectReply) noexcept;
    /// Removes and frees every queued command; the one being transmitted is
    /// not affected.  Thread-safe: yes.
    void flushCommandQueue() noexcept;
    /// True when a queued command has this code; the one being transmitted
    /// has left the queue and does not count.  Thread-safe: yes.
    bool CommandExist(uint16_t command) noexcept;
    /// Sends what is already queued before a connection closes.  First the
    /// queued requests of the stopped poll (code pollCommand) are dropped,
    /// silently; then waits until the queue is empty and no command other
    /// than a poll request is in flight, until the thread has ended (nothing
    /// more can be sent), until the box has let a command run out of
    /// attempts with no reply since, or until the deadline made of the commands' own
    /// reply deadlines has passed: per command that expects a reply
    /// kAttemptsWithReply x replyTimeoutMs, per other command
    /// kWriteAllowanceMs, the command in flight counting as one more.  Every
    /// command still queued then is taken out and reported: a runtime-log
    /// error naming its code and the transport's send-failed error event.
    /// Answers the number reported.  Not from the transmit thread itself.
    /// Thread-safe: yes.
    size_t drainBeforeClose(uint64_t replyTimeoutMs, uint16_t pollCommand) noexcept;
    /// True while a command with this code is queued or being sent (written
    /// or awaiting its reply) and the thread can still send it; false once
    /// every such command was answered, given up after its attempts or
    /// dropped, or when the thread has ended.  Thread-safe: yes.
    bool sendPending(uint16_t command) const noexcept;
    /// Called on the transmit thread each time it has dealt with a command
    /// and when its loop ends, so that a wait on sendPending() ends without
    /// polling.  The listener must not call into this thread's queue.  Set
    /// before start(); not thread-safe.
    void setProgressListener(std::function<void()> listener) { progress_ = std::move(listener); }
    /// Commands waiting in the queue.  Thread-safe: yes.
    size_t queueSize() const noexcept { return queued_.load(); }
    /// Passes of the transmit loop since construction (diagnostics: an idle
    /// thread makes none).  Thread-safe: yes.
    uint64_t passes() const noexcept { return passes_.load(std::memory_order_relaxed); }

    /// Writes the packets of a packed buffer, the count taken from its first
    /// packet; the bytes written, or negative when a packet was not written
    /// whole (the link's negative result, else -1).  Only a complete write
    /// clears the reply flags.  Transmit thread only.
    int sendPacket(const uint8_t* buffer) noexcept;

    int initialise() override { return 0; }
    void cleanup() override {}
    int run() override;

    ICommsConnection* connection() const noexcept { return connection_; }
    ThreadSyncData* syncData() const noexcept { return sync_; }
    WatchDogThread* watchdog() const noexcept { return watchdog_; }

private:
    void runLoop();
    std::unique_ptr<CommandTx> takeFront();
    /// Sends one command with its attempts; clears paced when the pacing
    /// point is to be skipped.
    void transmit(const CommandTx& command, bool& paced, uint64_t& last);
    enum class ReplyWait
    {
        eReceived,      ///< the receive thread signalled the end of a reply read
        eStopped,       ///< a stop was requested
        eReceiverEnded, ///< the receive thread has ended: no reply can come
    };
    ReplyWait waitForReply();
    void pace(bool paced, uint64_t& last);
    /// The queue is empty and no command but a poll request is in flight,
    /// or the thread can send nothing more, or the box has stopped answering.
    bool drained(uint16_t pollCommand) const noexcept;
    /// Wakes drainBeforeClose after a command was dealt with or the loop ended.
    void notifyDrain() noexcept;
    /// Takes out every queued command and reports each as not sent.
    size_t reportUnsent() noexcept;
    /// A close stopped the thread while a command of the application's was
    /// on its way: reported like a queued one, since nothing confirmed it.
    void reportAbandoned(uint16_t code) noexcept;
    /// Empties the queue under its lock and hands the commands over, so that
    /// the caller frees or reports them outside it.
    std::deque<std::unique_ptr<CommandTx>> takeQueue() noexcept;

    ICommsConnection* const connection_;
    ThreadSyncData* const sync_;
    WatchDogThread* const watchdog_;
    const TransmitTraits& traits_;
    TransmitLink& link_;

    mutable MutexHandle queueLock_;
    std::deque<std::unique_ptr<CommandTx>> queue_; // guarded by queueLock_
    bool dropping_ = false;         // guarded by queueLock_; a drop was logged since the last drain
    std::atomic<size_t> queued_{0}; // queue_.size(), for waits without the lock
    std::atomic<uint64_t> passes_{0};
    // A command has left the queue and is being sent or awaits its reply.
    // Set under queueLock_ before queued_ drops, so an empty queue and a
    // clear flag together mean nothing is pending.
    std::atomic<bool> inFlight_{false};
    std::atomic<uint16_t> inFlightCode_{0};
    std::atomic<bool> loopEnded_{false};
    // The last command ran out of attempts and no reply has come since.
    std::atomic<bool> boxSilent_{false};
    // Set by drainBeforeClose: a stop from now on abandons commands the
    // application is waiting on, except the poll request named here.
    std::atomic<bool> closing_{false};
    std::atomic<uint16_t> closingPoll_{0};
    std::mutex drainMutex_;
    std::condition_variable drainChanged_;
    std::function<void()> progress_;
};

} // namespace QuorixSDK
