#include "comms/TransmitThread.h"

#include "comms/CallbackSystem.h"
#include "comms/CommsConnection.h"
#include "comms/ThreadSyncData.h"
#include "comms/WatchDogThread.h"
#include "system/Clock.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <chrono>
#include <new>
#include <thread>

namespace QuorixSDK {

namespace {

/// How long one look of an unbounded wait lasts; the wait itself ends on the
/// signal or on a stop request, this only bounds a single waitUntil call.
constexpr uint32_t kWaitSliceMs = 60000;

Log* log()
{
    return Log::getInstance();
}

} // namespace

TransmitThread::TransmitThread(ICommsConnection* connection, ThreadSyncData* sync,
                               WatchDogThread* watchdog, const TransmitTraits& traits,
                               TransmitLink& link)
    : connection_(connection), sync_(sync), watchdog_(watchdog), traits_(traits), link_(link)
{
    if (sync_)
        sync_->attachTransmitter(this);
}

TransmitThread::~TransmitThread()
{
    kill();
    if (sync_)
        sync_->detachTransmitter(this);
    flushCommandQueue();
}

void TransmitThread::sendCommand(uint16_t command, uint16_t length, uint16_t param1,
                                 uint16_t param2, const void* data, bool expectReply) noexcept
{
    CommandTxStatus status = CommandTxStatus::eOk;
    std::unique_ptr<CommandTx> tx =
        CommandTx::create(command, length, param1, param2, data, expectReply, &status);
    if (!tx) {
        // A record that could never be packed is refused here, before it can
        // reach the packing buffer; an allocation failure drops it silently.
        if (status == CommandTxStatus::ePayloadTooLarge && log())
            QUORIX_LOG_ERROR("Command payload too large to send, dropping command. CMD [%X], "
                             "length [%u], at most [%u] bytes." QUORIX_AT,
                             command, unsigned{length}, unsigned{kMaxTransmitPayload});
        return;
    }
    // Commands are dropped when nothing will ever send them (the thread has
    // ended, e.g. after giving up on a box that was unplugged) or when the
    // queue is far longer than any healthy connection builds up; otherwise a
    // poll thread would keep queueing for as long as the connection stays
    // open.  One warning per episode, not one per dropped command.
    const IThread::Status state = Thread::status();
    const bool ended = state == eThreadStatusStopped || state == eThreadStatusError ||
                       state == eThreadStatusStartFailed;
    bool firstDrop = false;
    size_t queued = 0;
    {
        MutexRAII guard(&queueLock_, "");
        queued = queue_.size();
        if (!ended && queued < kMaxQueuedCommands) {
            try {
                queue_.push_back(std::move(tx));
            } catch (const std::bad_alloc&) {
                return;
            }
            queued_.store(queue_.size());
        } else {
            firstDrop = !dropping_;
            dropping_ = true;
        }
    }
    if (!tx) { // queued
        wake();
        return;
    }
    if (firstDrop && log()) {
        if (ended)
            log()->writeWarning("The transmit thread has stopped, dropping commands sent to it "
                                "until the connection is closed. CMD [%X]",
                                unsigned{command});
        else
            log()->writeWarning("The transmit queue holds [%u] commands, dropping new commands "
                                "until it has been sent. CMD [%X]",
                                static_cast<unsigned>(queued), unsigned{command});
    }
}

std::deque<std::unique_ptr<CommandTx>> TransmitThread::takeQueue() noexcept
{
    std::deque<std::unique_ptr<CommandTx>> taken;
    MutexRAII guard(&queueLock_, "");
    taken.swap(queue_);
    queued_.store(0);
    dropping_ = false;
    return taken;
}

void TransmitThread::flushCommandQueue() noexcept
{
    takeQueue(); // the commands are freed here, outside the lock
}

bool TransmitThread::CommandExist(uint16_t command) noexcept
{
    MutexRAII guard(&queueLock_, "");
    for (const auto& tx : queue_)
        if (tx->command.command == command)
            return true;
    return false;
}

std::unique_ptr<CommandTx> TransmitThread::takeFront()
{
    MutexRAII guard(&queueLock_, "");
    // Checked again under the lock: another thread may have flushed the queue.
    if (queue_.empty())
        return nullptr;
    if (watchdog_)
        watchdog_->pushLine("Watchdog: Tx Queue Size [%d]", static_cast<int>(queue_.size()));
    std::unique_ptr<CommandTx> front = std::move(queue_.front());
    queue_.pop_front();
    inFlightCode_.store(front->command.command);
    inFlight_.store(true); // before queued_ drops: see drained()
    queued_.store(queue_.size());
    if (queue_.empty())
        dropping_ = false; // drained: a new overflow is worth a new warning
    return front;
}

int TransmitThread::sendPacket(const uint8_t* buffer) noexcept
{
    const Framing& framing = *traits_.framing;
    const int count = buffer[framing.countOffset()];
    const uint32_t level = LoggingLevel();
    int total = 0;
    link_.beginCommand();
    for (int i = 0; i < count && i < static_cast<int>(kMaxCommandPackets); ++i) {
        const uint8_t* packet = buffer + static_cast<size_t>(i) * kPacketSize;
        if (level > 2 && log())
            log()->writeMemory(packet, static_cast<int>(kPacketSize));
        const int written = link_.writePacket(packet);
        if (level > 1 && log())
            log()->writeInformation("Sent packet [%d] of [%d], bytes = %d", i + 1, count, written);
        // A packet is written when all 64 bytes went out.  A serial port that
        // threw (an unplugged adapter) reports 0 bytes: that is a failed
        // write too, not a command the device could answer.
        if (written < 0)
            return written;
        if (written < static_cast<int>(kPacketSize))
            return -1;
        total += written;
    }
    // Only a complete write releases the receive thread: after a failed one
    // the device has no command to answer, and a read would only time out.
    if (sync_)
        sync_->clearReply();
    return total;
}

TransmitThread::ReplyWait TransmitThread::waitForReply()
{
    const auto over = [this] { return sync_->replyReceived.load() || sync_->receiverEnded.load(); };
    while (!over() && !terminate())
        waitUntil(kWaitSliceMs, over);
    // A reply read that ended counts even when the receiver has ended since.
    if (sync_->replyReceived.load())
        return ReplyWait::eReceived;
    return terminate() ? ReplyWait::eStopped : ReplyWait::eReceiverEnded;
}

void TransmitThread::transmit(const CommandTx& tx, bool& paced, uint64_t& last)
{
    const TransmitTraits& traits = traits_;
    const bool serial = traits.transport == CommsTransport::eSerial;
    const unsigned code = tx.command.command;
    int attempts = tx.expectReply ? kAttemptsWithReply : 1;

    while (attempts > 0 && !terminate()) {
        const int done = kAttemptsWithReply - attempts;
        if (serial) {
            if (watchdog_)
                watchdog_->pushLine("Watchdog: Tx Sending CMD [%X], Attempts to Send [%d]-[%d]",
                                    code, done, attempts);
            if (LoggingLevel() > 0 && log())
                log()->writeInformation("Sending CMD [%X], Attempts to Send [%d]-[%d]", code, done,
                                        attempts);
        } else {
            if (watchdog_)
                watchdog_->pushLine("Watchdog: Tx Sending CMD [%X], Attempts to Send [%u]-[%u]",
                                    code, static_cast<unsigned>(done),
                                    static_cast<unsigned>(attempts));
            if (LoggingLevel() > 0 && log())
                log()->writeInformation("Sending CMD [%X], Attempts to Send [%u]-[%u]", code,
                                        static_cast<unsigned>(done),
                                        static_cast<unsigned>(attempts));
        }

        // Every attempt packs the queued record again, so retries send
        // identical packets.  sendCommand refused what does not fit.
        CommandPackets buffer;
        if (!packCommand(buffer, tx.command, *traits.framing).ok()) {
            if (log())
                QUORIX_LOG_ERROR("Command cannot be packed, dropping command. CMD [%X]." QUORIX_AT,
                                 code);
            return;
        }
        // A reply is not matched against its command: whatever waits in the
        // input when the receive thread starts reading is taken as the reply.
        // A reply that came after its time-out (and was retried) would then
        // answer this command, and every later read would be one reply
        // behind.  Nothing that waits before the write can be this command's
        // reply, so it goes.
        if (tx.expectReply && sync_) {
            const int stale = link_.discardStaleInput();
            if (stale > 0 && log())
                log()->writeWarning("Discarded [%d] %s of input nobody asked for before sending "
                                    "CMD [%X].",
                                    stale, serial ? "bytes" : "reports", code);
        }
        const uint64_t startMs = MonotonicMilliseconds();
        const int written = sendPacket(buffer.data());

        if (written < 0) {
            --attempts;
            if (attempts == 0) {
                if (log())
                    log()->writeWarning("FAILURE: Failed to send CMD [%X], giving up on this "
                                        "command.",
                                        code);
                CallbackSystem::postErrorEvent(connection_ ? connection_->connectionHandle() : 0,
                                               traits.sendFailedEvent);
                setTerminate();
                paced = false;
                return;
            }
            if (log())
                log()->writeWarning("FAILURE: Failed to send CMD [%X], trying again...", code);
            if (traits.restartPacingOnRetry)
                last = MonotonicMilliseconds();
            continue;
        }

        if (!tx.expectReply || !sync_) {
            attempts = 0;
            continue;
        }

        if (watchdog_)
            watchdog_->pushLine("Watchdog: Tx Waiting for command reply received signal.");
        const ReplyWait wait = waitForReply();
        if (wait == ReplyWait::eReceiverEnded) {
            // Nothing reads replies any more (a HID error ended the receive
            // thread, which has told the application; or a close stopped it):
            // every further command would wait in vain, so this thread ends
            // as after a write it gave up on.
            if (log())
                log()->writeWarning("The receive thread has ended, no reply to CMD [%X] can "
                                    "arrive: stopping the transmit thread.",
                                    code);
            setTerminate();
            paced = false;
            return;
        }
        if (wait == ReplyWait::eStopped) {
            // Stopped while waiting: the reply never came, but that is no
            // failure response of the device; leave without retry or event,
            // unless a close abandons a command the application sent.
            reportAbandoned(tx.command.command);
            paced = false;
            return;
        }
        const uint64_t now = MonotonicMilliseconds();
        const int elapsed = static_cast<int>(now - startMs);
        if (watchdog_)
            watchdog_->pushLine("Watchdog: Tx Received command reply received signal in %dms",
                                elapsed);
        if (sync_->replySuccess.load()) {
            boxSilent_.store(false);
            if (LoggingLevel() > traits.successLogLevel && log())
                log()->writeInformation("SUCCESS: Received reply in %dms", elapsed);
            attempts = 0;
        } else {
            if (LoggingLevel() > 0 && log())
                log()->writeWarning("FAILURE: Received failure response %dms", elapsed);
            --attempts;
            if (attempts == 0) {
                // Named here, whatever the logging level: a command the box
                // never confirmed (a stop, a start) is something the
                // application must be able to find in the log.
                if (log())
                    log()->writeWarning("FAILURE: No reply to CMD [%X] after [%d] attempts, "
                                        "giving up on this command.",
                                        code, kAttemptsWithReply);
                CallbackSystem::postErrorEvent(connection_ ? connection_->connectionHandle() : 0,
                                               eSDKErrorFailureResponse);
                // A close waiting for the queue stops waiting: a box that let
                // a command run out of attempts would cost every queued
                // command its whole deadline as well.
                boxSilent_.store(true);
                notifyDrain();
            }
        }
        paced = false;
        last = now;
    }
    if (attempts > 0)
        reportAbandoned(tx.command.command); // stopped between attempts
}

void TransmitThread::pace(bool paced, uint64_t& last)
{
    if (!paced)
        return;
    const int64_t remaining = static_cast<int64_t>(interval()) + static_cast<int64_t>(last) -
                              static_cast<int64_t>(MonotonicMilliseconds());
    if (remaining <= 0) {
        std::this_thread::yield();
        last = MonotonicMilliseconds();
    } else if (queued_.load() == 0) {
        // Sleeps until work is queued or a stop is requested.  sendCommand
        // wakes the thread, so waking at the pacing point would only find the
        // queue still empty: an idle thread costs no wake-ups at all.
        const auto queued = [this] { return queued_.load() != 0; };
        while (!queued() && !terminate())
            waitUntil(kWaitSliceMs, queued);
        last = MonotonicMilliseconds();
    }
    // remaining > 0 with work queued: the next pass starts at once.
}

bool TransmitThread::drained(uint16_t pollCommand) const noexcept
{
    // A poll request in flight is nobody's business at a close; on a silent
    // box waiting for it would cost its whole reply deadline.
    if (queued_.load() == 0 && (!inFlight_.load() || inFlightCode_.load() == pollCommand))
        return true;
    // The box gave up answering: what is still queued is reported, not
    // waited for command by command.
    if (boxSilent_.load())
        return true;
    // Nothing sends any more: the loop has ended (a write it gave up on, the
    // receive thread gone) or never ran.
    return loopEnded_.load() || Thread::status() != eThreadStatusRunning;
}

void TransmitThread::notifyDrain() noexcept
{
    {
        std::lock_guard<std::mutex> lock(drainMutex_);
    }
    drainChanged_.notify_all();
    if (progress_)
        progress_();
}

bool TransmitThread::sendPending(uint16_t command) const noexcept
{
    if (loopEnded_.load() || Thread::status() != eThreadStatusRunning)
        return false; // nothing will send it any more
    // Under the queue's lock, a command is either still queued or already
    // marked in flight: takeFront moves it from one to the other under it.
    MutexRAII guard(&queueLock_, "");
    if (inFlight_.load() && inFlightCode_.load() == command)
        return true;
    for (const auto& tx : queue_)
        if (tx->command.command == command)
            return true;
    return false;
}

size_t TransmitThread::reportUnsent() noexcept
{
    const std::deque<std::unique_ptr<CommandTx>> unsent = takeQueue();
    const uint64_t handle = connection_ ? connection_->connectionHandle() : 0;
    for (const auto& tx : unsent) {
        if (log())
            QUORIX_LOG_ERROR("CMD [%X] was still queued when the connection closed and was not "
                             "sent." QUORIX_AT,
                             unsigned{tx->command.command});
        CallbackSystem::postErrorEvent(handle, traits_.sendFailedEvent);
    }
    return unsent.size();
}

void TransmitThread::reportAbandoned(uint16_t code) noexcept
{
    // Only a close reports: a connection torn down without one has nobody
    // left to tell, and a poll request is nobody's loss.
    if (!closing_.load() || code == closingPoll_.load())
        return;
    if (log())
        QUORIX_LOG_ERROR("CMD [%X] was on its way when the connection closed and no reply "
                         "confirmed it." QUORIX_AT,
                         unsigned{code});
    CallbackSystem::postErrorEvent(connection_ ? connection_->connectionHandle() : 0,
                                   traits_.sendFailedEvent);
}

size_t TransmitThread::drainBeforeClose(uint64_t replyTimeoutMs, uint16_t pollCommand) noexcept
{
    if (isCurrentThread())
        return 0; // the loop cannot wait for itself
    // Before the wait: the command in flight when the wait gives up (a box
    // that fell silent) is abandoned by the stop that follows, and told.
    closingPoll_.store(pollCommand);
    closing_.store(true);
    const uint64_t perReply =
        sync_ ? static_cast<uint64_t>(kAttemptsWithReply) * replyTimeoutMs : kWriteAllowanceMs;
    // The command in flight may have just begun its first attempt.
    uint64_t allowance = kWriteAllowanceMs + (inFlight_.load() ? perReply : 0);
    std::deque<std::unique_ptr<CommandTx>> polls; // freed outside the lock
    {
        MutexRAII guard(&queueLock_, "");
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->command.command != pollCommand) {
                allowance += (*it)->expectReply ? perReply : kWriteAllowanceMs;
                ++it;
                continue;
            }
            try {
                polls.push_back(std::move(*it));
            } catch (const std::bad_alloc&) {
                it->reset();
            }
            it = queue_.erase(it);
        }
        queued_.store(queue_.size());
    }
    wake();
    {
        std::unique_lock<std::mutex> lock(drainMutex_);
        drainChanged_.wait_for(lock, std::chrono::milliseconds(allowance),
                               [this, pollCommand] { return drained(pollCommand); });
    }
    return reportUnsent();
}

int TransmitThread::run()
{
    loopEnded_.store(false);
    runLoop();
    // Nothing will be sent any more: a close waiting for the queue learns it.
    inFlight_.store(false);
    loopEnded_.store(true);
    notifyDrain();
    return 0;
}

void TransmitThread::runLoop()
{
    // Nothing is written before the receive thread has discarded its stale
    // input: that discard would otherwise race the first reply.  Bounded, so
    // a receive thread that never gets going cannot keep this one.
    if (sync_) {
        const auto ready = [this] { return !sync_->receiverPending(); };
        const uint64_t until = MonotonicMilliseconds() + kReceiverStartWaitMs;
        for (uint64_t now = MonotonicMilliseconds(); !ready() && !terminate() && now < until;
             now = MonotonicMilliseconds())
            waitUntil(static_cast<uint32_t>(until - now), ready);
    }
    if (!link_.startUp(*this))
        return;

    const TransmitTraits& traits = traits_;
    uint64_t last = MonotonicMilliseconds();
    while (!terminate()) {
        passes_.fetch_add(1, std::memory_order_relaxed);
        bool paced = true;
        if (watchdog_)
            watchdog_->clear();

        std::unique_ptr<CommandTx> tx;
        if (queued_.load() != 0)
            tx = takeFront();
        if (tx) {
            if (!isValidCommandCode(tx->command.command)) {
                if (log())
                    log()->writeWarning("Identified unknown command attempting to be sent, "
                                        "dropping command. CMD [%X]",
                                        unsigned{tx->command.command});
                if (traits.yieldAfterUnknownCommand)
                    std::this_thread::yield();
            } else {
                transmit(*tx, paced, last);
            }
            tx.reset();
            inFlight_.store(false);
            notifyDrain();
        }
        pace(paced, last);
    }
}

} // namespace QuorixSDK
