#include "comms/ThreadSyncData.h"

#include "system/Thread.h"

namespace QuorixSDK {

// The wakes happen under `handle` so that a detach, which takes the same lock,
// cannot let a thread object go while a wake() on it is still running.  wake()
// only takes the woken thread's own wait lock, which is never held while
// `handle` is taken, so there is no order to violate.

void ThreadSyncData::reset() noexcept
{
    MutexRAII guard(&handle, "");
    replyReceived.store(true);
    replySuccess.store(false);
    receiverStarted.store(false);
    receiverEnded.store(false);
    if (transmitter_)
        transmitter_->wake();
    if (receiver_)
        receiver_->wake();
}

void ThreadSyncData::markReceiverStarted() noexcept
{
    MutexRAII guard(&handle, "");
    receiverStarted.store(true);
    if (transmitter_)
        transmitter_->wake();
}

void ThreadSyncData::markReceiverEnded() noexcept
{
    MutexRAII guard(&handle, "");
    receiverEnded.store(true);
    if (transmitter_)
        transmitter_->wake();
}

void ThreadSyncData::clearReply() noexcept
{
    MutexRAII guard(&handle, "");
    replyReceived.store(false);
    replySuccess.store(false);
    if (receiver_)
        receiver_->wake();
}

void ThreadSyncData::signalReply(bool success) noexcept
{
    MutexRAII guard(&handle, "");
    // replySuccess first: the waiter looks at replyReceived without the lock
    // and must find the matching replySuccess once it sees it set.
    replySuccess.store(success);
    replyReceived.store(true);
    if (transmitter_)
        transmitter_->wake();
}

void ThreadSyncData::attachTransmitter(Thread* thread) noexcept
{
    MutexRAII guard(&handle, "");
    transmitter_ = thread;
}

void ThreadSyncData::detachTransmitter(const Thread* thread) noexcept
{
    MutexRAII guard(&handle, "");
    if (transmitter_ == thread)
        transmitter_ = nullptr;
}

void ThreadSyncData::attachReceiver(Thread* thread) noexcept
{
    MutexRAII guard(&handle, "");
    receiver_ = thread;
    receiverAttached.store(thread != nullptr);
}

void ThreadSyncData::detachReceiver(const Thread* thread) noexcept
{
    MutexRAII guard(&handle, "");
    if (receiver_ == thread) {
        receiver_ = nullptr;
        receiverAttached.store(false);
        if (transmitter_)
            transmitter_->wake();
    }
}

} // namespace QuorixSDK
