#include "comms/SerialRxThread.h"

#include "comms/SerialThreadSupport.h"
#include "comms/ThreadSyncData.h"
#include "system/Log.h"

namespace QuorixSDK {

namespace {

constexpr ReceiveTraits kSerialReceiveTraits{CommsTransport::eSerial, &kSerialFraming,
                                             /*receivedLogLevel*/ 1};

/// One look of the loopback idle; the transmit thread's end of the test and
/// a stop request both end it early.
constexpr uint32_t kLoopbackIdleMs = 50;

} // namespace

serial::Serial* SerialRxLink::port() const noexcept
{
    return connection_ ? connection_->serialPort() : nullptr;
}

void SerialRxLink::startUp(ReceiveThread& thread)
{
    const bool c56 = connection_ && isRegisteredC56Controller(*connection_);
    if (Log* log = Log::getInstance())
        log->writeInformation("SerialRxThread: Clearing buffers");
    serial::Serial* p = port();
    guardedPortCall(p, [](serial::Serial& s) { s.flush(); });
    if (c56)
        serialStartupReadout(thread, p, SerialThreadRole::eReceive);
}

bool SerialRxLink::replacesLoop(ReceiveThread& thread)
{
    if (!loopback_.load())
        return false;
    // The transmit thread runs the loopback test; it clears the reply flag
    // when the test ends.
    if (ThreadSyncData* sync = thread.syncData()) {
        const auto released = [sync] { return !sync->replyReceived.load(); };
        while (!thread.terminate() && !released())
            thread.waitUntil(kLoopbackIdleMs, released);
    }
    return true;
}

LinkRead SerialRxLink::read(uint8_t* dst, size_t n, uint32_t waitMs)
{
    size_t got = 0;
    const bool ok = guardedPortCall(port(), [&](serial::Serial& s) {
        if (s.waitReadable(waitMs))
            got = s.read(dst, n);
    });
    return LinkRead{static_cast<int>(got), !ok};
}

void SerialRxLink::discardInput()
{
    serial::Serial* p = port();
    guardedPortCall(p, [](serial::Serial& s) { s.flush(); });
    guardedPortCall(p, [](serial::Serial& s) { s.flushInput(); });
}

void SerialRxLink::afterGoodReply()
{
    guardedPortCall(port(), [](serial::Serial& s) { s.flush(); });
}

SerialRxThread::SerialRxThread(ISerialConnection* connection, ThreadSyncData* sync,
                               WatchDogThread* watchdog)
    : ReceiveThread(connection, sync, watchdog, kSerialReceiveTraits, link_), link_(connection)
{}

SerialRxThread::~SerialRxThread()
{
    // The loop uses link_, which goes before the base class joins.
    kill();
}

} // namespace QuorixSDK
