// ThreadSyncData: the reply signal one connection's transmit and receive
// threads share.
//
// The transmit thread clears both flags right after it has written a command
// (clearReply); the receive thread, which only starts reading once the flag is
// clear, sets them when the reply read ends, successfully or not
// (signalReply).  After open replyReceived is true and replySuccess false, so
// the receive thread reads nothing until the first command is written.
//
// Start-up order: the receive thread discards stale input when it starts and
// then marks itself started (markReceiverStarted); the transmit thread writes
// nothing before that, so the discard cannot throw away the first reply.
//
// End: when the receive thread's loop is over (a HID error ends it by itself,
// a close stops it) it marks itself ended (markReceiverEnded), so a transmit
// thread waiting for a reply stops waiting for one that nobody will read.
//
// Waiting is blocking, not polling: each thread registers itself while it is
// alive (attachTransmitter / attachReceiver) and every change of the flags
// wakes the registered peer through its Thread::wake().  A waiter uses
// Thread::waitUntil() with a predicate on the atomic flags, which a stop
// request also ends.
//
// Thread safety: every member may be used from any thread.  The flags are
// written under `handle` only; waiters read them without it.  The object must
// outlive both threads (the transport controller embeds it).
#pragma once

#include "system/Mutex.h"

#include <atomic>

namespace QuorixSDK {

class Thread;

struct ThreadSyncData
{
    /// Guards the writes of the two flags and the two registrations.
    MutexHandle handle;
    /// Set when a reply read has ended; cleared after each written command.
    std::atomic<bool> replyReceived{true};
    /// Set with replyReceived: true when the read ended with a complete reply.
    std::atomic<bool> replySuccess{false};
    /// The attached receive thread has finished its start-up (the discard of
    /// stale input); the transmit thread writes nothing before, or the
    /// discard could throw away the reply to its first command.
    std::atomic<bool> receiverStarted{false};
    /// A receive thread is attached.
    std::atomic<bool> receiverAttached{false};
    /// The receive thread's loop is over: no reply will be read any more
    /// until reset().
    std::atomic<bool> receiverEnded{false};

    ThreadSyncData() = default;
    ThreadSyncData(const ThreadSyncData&) = delete;
    ThreadSyncData& operator=(const ThreadSyncData&) = delete;

    /// The state after open: replyReceived true, replySuccess false, the
    /// receiver neither started nor ended.  Wakes both threads.
    void reset() noexcept;
    /// A command has been written: clears both flags and wakes the receiver,
    /// which waits for exactly that.
    void clearReply() noexcept;
    /// A reply read has ended: sets replyReceived and replySuccess = success,
    /// and wakes the transmitter.
    void signalReply(bool success) noexcept;

    /// The receive thread has finished its start-up; wakes the transmitter.
    void markReceiverStarted() noexcept;
    /// The receive thread's loop is over; wakes the transmitter.
    void markReceiverEnded() noexcept;
    /// True while an attached receive thread has neither finished its
    /// start-up nor ended.  Reads atomics only.
    bool receiverPending() const noexcept
    {
        return receiverAttached.load() && !receiverStarted.load() && !receiverEnded.load();
    }

    /// Registers the thread woken by signalReply (null: none).  Attach once
    /// the thread object exists, detach before it is destroyed; after
    /// detach returns no wake() reaches it any more.
    void attachTransmitter(Thread* thread) noexcept;
    void detachTransmitter(const Thread* thread) noexcept;
    /// Registers the thread woken by clearReply (null: none).
    void attachReceiver(Thread* thread) noexcept;
    void detachReceiver(const Thread* thread) noexcept;

private:
    Thread* transmitter_ = nullptr; // guarded by handle
    Thread* receiver_ = nullptr;    // guarded by handle
};

} // namespace QuorixSDK
