// SerialRxThread: the receive thread of an RS-232 connection.
//
// The loop is ReceiveThread's; this adds the serial side: packets are 64-byte
// frames read from the port (a port exception is logged and the read counts
// 0 bytes), pending input is discarded by draining the output and flushing
// the input, the output is drained after each good reply, and the start-up
// drains the port and reads out stale input from a C56-family box.  With
// loopback diagnostics on, the thread only idles until the transmit thread's
// loopback test ends.
//
// Construction: (connection, ThreadSyncData*, WatchDogThread*); the owner
// sets the rx timeout and starts it with interval 50 ms and priority 0.
#pragma once

#include "comms/ReceiveThread.h"

#include <atomic>

namespace serial {
class Serial;
}

namespace QuorixSDK {

class ISerialConnection;

/// The serial side of a receive thread.
class SerialRxLink : public ReceiveLink
{
public:
    explicit SerialRxLink(ISerialConnection* connection) noexcept : connection_(connection) {}

    void startUp(ReceiveThread& thread) override;
    bool replacesLoop(ReceiveThread& thread) override;
    LinkRead read(uint8_t* dst, size_t n, uint32_t waitMs) override;
    void discardInput() override;
    void afterGoodReply() override;

    /// Thread-safe: yes; read once at start-up.
    void setLoopbackDiagnostics(bool enabled) noexcept { loopback_.store(enabled); }
    bool loopbackDiagnostics() const noexcept { return loopback_.load(); }

private:
    serial::Serial* port() const noexcept;

    ISerialConnection* const connection_;
    std::atomic<bool> loopback_{false};
};

class SerialRxThread : public ReceiveThread
{
public:
    SerialRxThread(ISerialConnection* connection, ThreadSyncData* sync, WatchDogThread* watchdog);
    ~SerialRxThread() override;

    /// Idle during the transmit thread's loopback test at the next start.
    /// Thread-safe: yes.
    void enableLoopbackDiagnostics(bool enabled) noexcept { link_.setLoopbackDiagnostics(enabled); }

private:
    SerialRxLink link_;
};

} // namespace QuorixSDK
