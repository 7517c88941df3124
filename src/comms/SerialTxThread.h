// SerialTxThread: the transmit thread of an RS-232 connection.
//
// The loop is TransmitThread's; this adds the serial side: packets are
// written with the port's write after one drain of its output, a port
// exception is logged and the packet counted as 0 bytes written (a failed
// write: three of them give up the command with 0xECF00013 and end the
// thread, so an unplugged adapter does not keep it busy), and the start-up drains the port, reads
// out stale input from a C56-family box and, when loopback diagnostics is on, runs the loopback
// test instead of the transmit loop.
//
// Construction: (connection, ThreadSyncData*, WatchDogThread*); the owner
// starts it with interval 50 ms and priority -1.
#pragma once

#include "comms/TransmitThread.h"

#include <atomic>

namespace serial {
class Serial;
}

namespace QuorixSDK {

class ISerialConnection;

/// The serial side of a transmit thread.
class SerialTxLink : public TransmitLink
{
public:
    explicit SerialTxLink(ISerialConnection* connection) noexcept : connection_(connection) {}

    bool startUp(TransmitThread& thread) override;
    void beginCommand() override;
    int discardStaleInput() override;
    int writePacket(const uint8_t* packet) override;

    /// Thread-safe: yes; read once at start-up.
    void setLoopbackDiagnostics(bool enabled) noexcept { loopback_.store(enabled); }
    bool loopbackDiagnostics() const noexcept { return loopback_.load(); }

private:
    serial::Serial* port() const noexcept;
    void runLoopbackTest(TransmitThread& thread);

    ISerialConnection* const connection_;
    std::atomic<bool> loopback_{false};
};

class SerialTxThread : public TransmitThread
{
public:
    SerialTxThread(ISerialConnection* connection, ThreadSyncData* sync, WatchDogThread* watchdog);
    ~SerialTxThread() override;

    /// Selects the loopback test instead of the transmit loop at the next
    /// start.  Thread-safe: yes.
    void enableLoopbackDiagnostics(bool enabled) noexcept { link_.setLoopbackDiagnostics(enabled); }

private:
    SerialTxLink link_;
};

} // namespace QuorixSDK
