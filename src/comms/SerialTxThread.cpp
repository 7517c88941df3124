/*
 * Supplies the serial port side of TransmitThread's send loop through SerialTxLink. startUp drains
 * the port's output, reads out stale input for a registered C56 controller, and then either lets
 * the loop start or runs the loopback test in its place. Before each command, beginCommand drains
 * output. Before a command that expects a reply, discardStaleInput drops waiting input.
 * writePacket then writes one kPacketSize packet. Port calls go through guardedPortCall, so a port
 * exception is logged and counted as a failure instead of ending the thread.
 */
#include "comms/SerialTxThread.h"

#include "comms/CommsConnection.h"
#include "comms/SerialThreadSupport.h"
#include "comms/ThreadSyncData.h"
#include "quorix/QuorixSDK.h"
#include "system/Log.h"

#include <cstring>
#include <thread>

namespace QuorixSDK {

namespace {

// sendFailedEvent is posted when a command runs out of write attempts or is still queued when a
// close reports it unsent.
constexpr TransmitTraits kSerialTransmitTraits{
    CommsTransport::eSerial,
    &kSerialFraming,
    eSDKErrorSerialSendFailed,
    /*successLogLevel*/ 0,
    /*restartPacingOnRetry*/ true,
    /*yieldAfterUnknownCommand*/ true,
};

/// Back-off between loopback reads after a port failure: a port that throws
/// at once (an unplugged adapter) must not turn the test into a hot spin.
constexpr uint32_t kLoopbackFailureBackoffMs = 100;

} // namespace

serial::Serial* SerialTxLink::port() const noexcept
{
    // A null connection yields a null port, which guardedPortCall logs as a missing port and
    // treats as a failed call.
    return connection_ ? connection_->serialPort() : nullptr;
}

void SerialTxLink::beginCommand()
{
    guardedPortCall(port(), [](serial::Serial& port) { port.flush(); });
}

int SerialTxLink::discardStaleInput()
{
    serial::Serial* p = port();
    if (!p)
        return 0;
    // Asked first, so the usual case (nothing waiting) costs one ioctl.  A
    // port that fails here fails the write that follows, which reports it.
    try {
        const size_t waiting = p->available();
        if (waiting == 0)
            return 0;
        p->flushInput();
        // For example, 10 waiting bytes are flushed and 10 is returned, which transmit logs as
        // "Discarded [10] bytes".
        return static_cast<int>(waiting);
    } catch (...) {
        return 0;
    }
}

int SerialTxLink::writePacket(const uint8_t* packet)
{
    size_t written = 0;
    // When the port throws or is missing, written stays 0, so sendPacket sees a short write and
    // counts a failed attempt.
    guardedPortCall(port(),
                    [&](serial::Serial& port) { written = port.write(packet, kPacketSize); });
    return static_cast<int>(written);
}

bool SerialTxLink::startUp(TransmitThread& thread)
{
    Log* log = Log::getInstance();
    const bool c56 = connection_ && isRegisteredC56Controller(*connection_);
    if (log)
        log->writeInformation("SerialTxThread: Clearing buffers");
    serial::Serial* port = this->port();
    guardedPortCall(port, [](serial::Serial& p) { p.flush(); });
    // The read-out is bounded by kReadoutMaxFailedReads and kReadoutMaxBlocks, so a dead or
    // chattering port cannot hold start-up.
    if (c56)
        serialStartupReadout(thread, port, SerialThreadRole::eTransmit);

    if (loopback_.load()) {
        runLoopbackTest(thread);
        // false makes runLoop return without the transmit loop; run then sets loopEnded_, so a
        // waiting close stops waiting.
        return false;
    }
    if (log)
        log->writeInformation("SerialTxThread: Starting TX loop.");
    return true;
}

void SerialTxLink::runLoopbackTest(TransmitThread& thread)
{
    Log* log = Log::getInstance();
    if (log)
        log->writeInformation("SerialTxThread: Starting loopback test.");
    uint8_t sent[kPacketSize];
    uint8_t received[kPacketSize];
    while (!thread.terminate()) {
        serial::Serial* port = this->port();
        // The test pattern is 0, 1, 2, and so on, so a received dump can be compared byte by byte.
        for (size_t i = 0; i < kPacketSize; ++i)
            sent[i] = static_cast<uint8_t>(i);
        if (log) {
            log->writeInformation("Sendig Test Packet...");
            log->writeMemory(sent, static_cast<int>(kPacketSize));
            log->writeBareText("\n");
        }
        guardedPortCall(port, [](serial::Serial& p) { p.flush(); });
        guardedPortCall(port, [&](serial::Serial& p) { p.write(sent, kPacketSize); });
        guardedPortCall(port, [](serial::Serial& p) { p.flushInput(); });

        std::memset(received, 0, sizeof received);
        size_t total = 0;
        // A failed read adds n = 0, so the count stays unchanged until the port recovers or a stop
        // is requested.
        while (total < kPacketSize && !thread.terminate()) {
            size_t n = 0;
            const bool ok = guardedPortCall(port, [&](serial::Serial& p) {
                n = p.read(received + total, kPacketSize - total);
            });
            total += n;
            if (log)
                log->writeInformation("Bytes read: %d", static_cast<int>(total));
            if (!ok)
                thread.waitFor(kLoopbackFailureBackoffMs);
        }
        guardedPortCall(port, [](serial::Serial& p) { p.flush(); });
        if (log) {
            log->writeMemory(received, static_cast<int>(total));
            log->writeBareText("\n");
        }
        std::this_thread::yield();
    }
    // Releases the receive thread, which idles while the test runs.
    if (ThreadSyncData* sync = thread.syncData())
        sync->clearReply();
    if (log)
        log->writeInformation("SerialTxThread: Completed loopback test, please shutdown your "
                              "program.");
}

// The base stores only a reference to link_, which is constructed after it; the base constructor
// does not use it.
SerialTxThread::SerialTxThread(ISerialConnection* connection, ThreadSyncData* sync,
                               WatchDogThread* watchdog)
    : TransmitThread(connection, sync, watchdog, kSerialTransmitTraits, link_), link_(connection)
{}

SerialTxThread::~SerialTxThread()
{
    // The loop uses link_, which goes before the base class joins.
    kill();
}

} // namespace QuorixSDK
