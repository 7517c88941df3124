/*
 * Runs the receive side of one connection: run() repeats readReply and then handleResult until a
 * stop is requested. readReply waits until the reply flag in the ThreadSyncData is cleared by a
 * written command. It then calls readPacket for each packet, which asks the ReceiveLink for bytes
 * in short slices against the rx timeout, and feeds every full packet to the reassembler. Each
 * failure goes through failRead, which records error_ and signals a failure reply. handleResult
 * then turns error_ into a parseReply call, or into watchdog lines, log lines and an error event,
 * reading the record the reassembler still holds.
 */
#include "comms/ReceiveThread.h"

#include "comms/CallbackSystem.h"
#include "comms/IReplySink.h"
#include "comms/ThreadSyncData.h"
#include "comms/WatchDogThread.h"
#include "system/Clock.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <algorithm>
#include <cstring>

namespace QuorixSDK {

namespace {

/// One look of the unbounded wait for a written command; the wait itself
/// ends on the transmit thread's signal or on a stop request.
constexpr uint32_t kWaitSliceMs = 60000;

// Fetched at each use; the direct writeInformation and writeWarning calls below test the result
// for null before using it.
Log* log()
{
    return Log::getInstance();
}

} // namespace

// The reassembler is built on the traits' framing, so traits.framing must not be null; the thread
// attaches to the sync data only when one is given.
ReceiveThread::ReceiveThread(ICommsConnection* connection, ThreadSyncData* sync,
                             WatchDogThread* watchdog, const ReceiveTraits& traits,
                             ReceiveLink& link)
    : connection_(connection), sync_(sync), watchdog_(watchdog), traits_(traits), link_(link),
      reassembler_(*traits.framing)
{
    if (sync_)
        sync_->attachReceiver(this);
}

ReceiveThread::~ReceiveThread()
{
    // The thread is stopped before it detaches, so a running loop never touches sync_ after the
    // detach.
    kill();
    if (sync_)
        sync_->detachReceiver(this);
}

bool ReceiveThread::setRxTimeout(uint64_t microseconds) noexcept
{
    // Takes effect at the next packet, because readPacket loads the value once when it starts.
    rxTimeoutUs_.store(microseconds);
    return true;
}

int ReceiveThread::readPacket(uint8_t* packet) noexcept
{
    const ReceiveTraits& traits = traits_;
    const bool usb = traits.transport == CommsTransport::eUSB;
    // Bytes land at readOffset() inside the packet buffer, and a full read is readSize() bytes
    // counted from there.
    const size_t offset = traits.framing->readOffset();
    const size_t size = traits.framing->readSize();
    const uint64_t timeoutUs = rxTimeoutUs_.load();
    // The deadline is per packet and runs from here, not from the start of the reply, so a reply
    // of several packets may take several timeouts.
    const uint64_t startUs = MonotonicMicroseconds();
    const uint32_t level = LoggingLevel();
    uint32_t backoffMs = kFailureBackoffMinMs;
    size_t got = 0;

    while (got < size && !terminate()) {
        const uint64_t elapsedUs = MonotonicMicroseconds() - startUs;
        // The time left is rounded up to whole milliseconds: 800 us left gives (800 + 999) / 1000
        // = 1 ms, so the last slice is not cut to 0; past the deadline it is 0.
        const uint64_t leftMs = elapsedUs < timeoutUs ? (timeoutUs - elapsedUs + 999) / 1000 : 0;
        uint32_t waitMs = static_cast<uint32_t>(std::min<uint64_t>(leftMs, kReadSliceMs));
        // The wait never exceeds kReadSliceMs, so a stop request is noticed within about 50 ms,
        // and is at least 1 ms as read() requires; with 2000 ms left the wait is 50 ms.
        waitMs = std::max<uint32_t>(1, std::min(waitMs, kMaxHidReadMs));

        const uint64_t readStartUs = MonotonicMicroseconds();
        const LinkRead r = link_.read(packet + offset + got, size - got, waitMs);
        // A negative count ends the packet read at once, and readReply maps it to ERROR_HID_ERROR.
        if (r.bytes < 0) {
            if (log())
                QUORIX_LOG_ERROR("hid_read failed to read data from the device [%d]." QUORIX_AT,
                                 r.bytes);
            return r.bytes;
        }
        // Partial reads add up; the next call asks only for the rest, at packet + offset + got.
        got += static_cast<size_t>(r.bytes);
        const uint64_t nowUs = MonotonicMicroseconds();
        if (level > 2 && log()) {
            const int tookUs = static_cast<int>(nowUs - readStartUs);
            if (usb)
                log()->writeInformation("[File %s, Line %d] USB 'read' took %d us to complete, "
                                        "read [%d] bytes.",
                                        __FILE_NAME__, __LINE__, tookUs, r.bytes);
            else
                log()->writeInformation("[File %s, Line %d] Serial 'read' took %d us to "
                                        "complete, read [%d] bytes.",
                                        __FILE_NAME__, __LINE__, tookUs, r.bytes);
        }
        if (got >= size)
            break;
        // Tested after this read's bytes are counted, so a read that completes the packet at the
        // deadline still succeeds; otherwise the short count is returned and readReply reports a
        // timeout.
        if (nowUs - startUs >= timeoutUs) {
            if (Log* l = log()) {
                l->writeWarning("Failed to receive reply within %d seconds.",
                                static_cast<int>(timeoutUs / 1000000));
                l->writeWarning("If this problem persists, please enable VERBOSE (level 3) or "
                                "INVESTIGATION (level 4) logging.");
            }
            PrintTechnicalSupportMessage();
            break;
        }
        if (r.failed) {
            // The port failed at once: wait before the next try instead of
            // spinning on it, never past the packet's deadline.
            const uint64_t leftUs = timeoutUs - (nowUs - startUs);
            // nowUs - startUs is below timeoutUs here, because the deadline test above did not
            // fire, so leftUs does not wrap.
            const uint64_t pauseMs = std::min<uint64_t>(backoffMs, (leftUs + 999) / 1000);
            waitFor(static_cast<uint32_t>(pauseMs));
            // Successive failures pause 10, 20, 40, 80, 160 and then 200 ms each time; any read
            // that does not fail resets the pause to 10 ms.
            backoffMs = std::min(backoffMs * 2, kFailureBackoffMaxMs);
        } else {
            backoffMs = kFailureBackoffMinMs;
        }
    }
    if (level > 1 && log())
        log()->writeInformation(
            "[File %s, Line %d] Read packet in %d us, packet was [%d] bytes.", __FILE_NAME__,
            __LINE__, static_cast<int>(MonotonicMicroseconds() - startUs), static_cast<int>(got));
    return static_cast<int>(got);
}

void ReceiveThread::failRead(int error) noexcept
{
    // The pending input is discarded before the transmit thread learns of
    // the failure: once signalled it may retry at once, and a discard after
    // that could throw away the reply to the retry.
    if (error != ERROR_HID_ERROR)
        link_.discardInput();
    error_.store(error);
    if (sync_)
        sync_->signalReply(false);
}

uint32_t ReceiveThread::readReply() noexcept
{
    // 1. Wait while the previous reply signal has not been consumed: no
    //    command has been written since.
    if (sync_) {
        // A set replyReceived means the last reply signal is still unconsumed; the wait ends once
        // a written command has cleared it.
        const auto written = [this] { return !sync_->replyReceived.load(); };
        while (!written() && !terminate())
            waitUntil(kWaitSliceMs, written);
    }
    if (terminate())
        return 0;

    const ReceiveTraits& traits = traits_;
    const bool serial = traits.transport == CommsTransport::eSerial;
    const size_t fullPacket = traits.framing->readSize();
    // Used only for the totals written to the log.
    const int size = static_cast<int>(Reassembler::capacity());
    // Each reply is put together from an empty reassembler.
    reassembler_.reset();

    alignas(8) uint8_t packet[kPacketSize];
    while (!terminate()) {
        // Zeroed so that bytes outside the framing's read position hold 0 rather than the previous
        // packet's bytes.
        std::memset(packet, 0, sizeof packet);
        const int n = readPacket(packet);
        // Tested before n: a stop during the read returns a short count that must not be reported
        // as a timeout.
        if (terminate())
            return 0; // stopped mid-read: no result, no event
        if (n < 0) {
            failRead(ERROR_HID_ERROR);
            return 0;
        }
        // A short count here can only mean that the rx timeout ran out, since stops and negative
        // results were handled above.
        if (static_cast<size_t>(n) < fullPacket) {
            if (serial && log())
                QUORIX_LOG_ERROR("Failed to receive reply for the command sent." QUORIX_AT);
            failRead(ERROR_RX_TIMEOUT);
            return 0;
        }

        // feed decides the packet's place in the reply; misaligned, complete and oversized
        // statuses end the read below, and any other status goes on to the next packet.
        const ReassemblyStatus status = reassembler_.feed(std::span<const uint8_t>(packet));
        const uint32_t level = LoggingLevel();
        const int index = reassembler_.packetIndex();
        const int count = reassembler_.packetCount();
        if (status == ReassemblyStatus::eMisalignedStart ||
            status == ReassemblyStatus::eMisalignedContinuation) {
            if (Log* l = log()) {
                if (status == ReassemblyStatus::eMisalignedStart)
                    QUORIX_LOG_ERROR("Start of new command reply read, packet reports: ID [%d] of "
                                     "[%d] expected, last ID [%d] of [%d]." QUORIX_AT,
                                     index, count, int{reassembler_.lastIndex()},
                                     int{reassembler_.lastCount()});
                else
                    QUORIX_LOG_ERROR("Continuation of command reply read, packet reports: ID [%d] "
                                     "of [%d] expected, last ID [%d] of [%d]." QUORIX_AT,
                                     index, count, int{reassembler_.lastIndex()},
                                     int{reassembler_.lastCount()});
                if (level > 2)
                    l->writeMemory(packet, static_cast<int>(kPacketSize));
            }
            failRead(ERROR_MISALIGNED_PACKETS);
            return 0;
        }

        const int stored = static_cast<int>(reassembler_.stored());
        if (Log* l = log()) {
            if (level > 1) {
                l->writeInformation("Packet:               [%d] out of [%d]", index, count);
                l->writeInformation("Buffer space left:    [%d] out of [%d]",
                                    static_cast<int>(reassembler_.spaceLeft()), size);
                l->writeInformation("Bytes read for reply: [%d] out of [%d]", stored, size);
            }
            if (level > 2)
                l->writeMemory(packet, static_cast<int>(kPacketSize));
        }

        // Only this path signals success and clears error_; the count returned is the number of
        // record bytes stored.
        if (status == ReassemblyStatus::eComplete) {
            if (sync_)
                sync_->signalReply(true);
            error_.store(ERROR_NONE);
            return static_cast<uint32_t>(stored);
        }
        if (status == ReassemblyStatus::eOversized) {
            if (Log* l = log()) {
                QUORIX_LOG_ERROR(
                    "Command reply buffer passed is too small for reply: size [%d]." QUORIX_AT,
                    size);
                l->writeInformation("Read [%d] packets out of [%d] expected.", index, count);
            }
            failRead(ERROR_OVERSIZED_REPLY);
            return 0;
        }
        if (status == ReassemblyStatus::eShortPacket) { // not reached: short reads end above
            failRead(ERROR_RX_TIMEOUT);
            return 0;
        }
    }
    return 0;
}

void ReceiveThread::handleResult()
{
    const ReceiveTraits& traits = traits_;
    // Handle 0 is used in the events when there is no connection.
    const uint64_t handle = connection_ ? connection_->connectionHandle() : 0;
    Log* l = log();
    const auto push = [this](const char* line) {
        if (watchdog_)
            watchdog_->pushLine("%s", line);
    };

    // error_ was set by the readReply just before, so the case chosen matches that read's outcome.
    switch (error_.load()) {
    case ERROR_NONE: {
        IReplySink* controller = connection_ ? connection_->replySink() : nullptr;
        // Without a reply sink the reply is dropped, and afterGoodReply is not called either.
        if (!controller)
            return;
        push("Watchdog: Rx Signalling command reply received.");
        link_.afterGoodReply();
        push("Watchdog: Rx Completed command reply received signal.");
        // The record stays in the reassembler until the next readReply resets it, so the reference
        // remains valid through parseReply.
        const Command& reply = reassembler_.command();
        const unsigned code = reply.command;
        const int length = reply.length, p1 = reply.param1, p2 = reply.param2;
        if (watchdog_)
            watchdog_->pushLine("Watchdog: Rx Received command [%X, %d, %d, %d]", code, length, p1,
                                p2);
        if (LoggingLevel() > traits.receivedLogLevel && l)
            l->writeInformation("Received command [%X, %d, %d, %d]", code, length, p1, p2);
        // The transmit thread has been signalled already: it may send the
        // next command while this reply is parsed.
        controller->parseReply(&reply);
        return;
    }
    case ERROR_HID_ERROR:
        push("Watchdog: Rx Signalling command reply received FAILURE (-1) ERROR_HID_ERROR.");
        push("Watchdog: Rx Completed command reply received signal.");
        if (l) {
            QUORIX_LOG_ERROR("An error occured at the HID layer, error code [%X]." QUORIX_AT,
                             static_cast<unsigned>(ERROR_HID_ERROR));
            l->writeWarning("Terminating RxThread.");
        }
        PrintTechnicalSupportMessage();
        CallbackSystem::postErrorEvent(handle, eSDKErrorUSBReceiverTerminated);
        // Only this error stops the thread; run() leaves its loop at its next terminate() test.
        setTerminate();
        return;
    case ERROR_OVERSIZED_REPLY: {
        push("Watchdog: Rx Signalling command reply received FAILURE (-2) ERROR_OVERSIZED_REPLY.");
        push("Watchdog: Rx Completed command reply received signal.");
        // After this failure the reassembler still holds the partial record, and its header
        // supplies the logged command and length.
        const Command& partial = reassembler_.command();
        if (l) {
            QUORIX_LOG_ERROR(
                "The message was too large to fit in the command message buffer." QUORIX_AT);
            l->writeWarning("Command reply [%x, %d bytes] will be thrown away.",
                            unsigned{partial.command}, int{partial.length});
        }
        CallbackSystem::postErrorEvent(handle, eSDKErrorReplyDiscarded);
        return;
    }
    // This error and the misaligned one below only report; the input was already discarded in
    // failRead, and run() goes on to the next reply.
    case ERROR_RX_TIMEOUT:
        push("Watchdog: Rx Signalling command reply received FAILURE (-3) ERROR_RX_TIMEOUT.");
        push("Watchdog: Rx Completed command reply received signal.");
        QUORIX_LOG_ERROR(
            "Received wait timeout for packet, flushing input queue to resync." QUORIX_AT);
        CallbackSystem::postErrorEvent(handle, eSDKErrorReceiveTimeout);
        return;
    case ERROR_MISALIGNED_PACKETS:
        push("Watchdog: Rx Signalling command reply received FAILURE (-4) "
             "ERROR_MISALIGNED_PACKETS.");
        push("Watchdog: Rx Completed command reply received signal.");
        QUORIX_LOG_ERROR("Received misaligned packet, flushing input queue to resync." QUORIX_AT);
        CallbackSystem::postErrorEvent(handle, eSDKErrorMisalignedPacket);
        return;
    default:
        return;
    }
}

void ReceiveThread::cleanup()
{
    // A transmit thread waiting for a reply must not wait for one that
    // nobody will read.
    if (sync_)
        sync_->markReceiverEnded();
}

int ReceiveThread::run()
{
    // startUp runs before the receiver is marked started, so stale input is discarded ahead of the
    // first command.
    link_.startUp(*this);
    if (sync_)
        sync_->markReceiverStarted();
    // When the link has done the thread's work (the serial loopback idle), the thread returns
    // without entering the reply loop.
    if (link_.replacesLoop(*this))
        return 0;
    while (!terminate()) {
        // The watchdog trail is cleared at the start of each reply, before the lines for that read
        // are pushed.
        if (watchdog_)
            watchdog_->clear();
        const uint64_t startUs = MonotonicMicroseconds();
        readReply();
        // A stop during readReply skips handleResult, so no event is posted for a read that was
        // cut short.
        if (terminate())
            break;
        if (watchdog_)
            watchdog_->pushLine("Watchdog: Rx Read Message in %d us",
                                static_cast<int>(MonotonicMicroseconds() - startUs));
        handleResult();
    }
    return 0;
}

} // namespace QuorixSDK
