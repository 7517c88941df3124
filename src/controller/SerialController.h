// SerialController: a Controller reached over an RS-232 port.
//
// open: the port at 19200 baud, the receive and transmit watchdogs, the
// receive and transmit threads, the line handshake (0xF9 0x0D at 19200,
// 250 ms, then the configured speed), the configuration sequence, the poll
// thread, and the first status reply.  close: the poll thread stopped, the
// commands already queued sent (bounded by their own reply deadlines; any
// left are reported with an error line naming the code and the send-failed
// event 0xECF00013), 0x0317 three times, a pause until the transmit thread
// has dealt with all three (answered or given up) but at most 2000 ms, then
// the receive and transmit threads, the watchdogs and the port, in that
// order.
// The poll's status requests are not waited for, and an open that fails
// half-way drops the configuration requests it left queued instead of
// sending them.  cancelWaits() cuts the pauses, not the sending of
// what the application queued.
//
// Bounds the box cannot hold open beyond: the first status reply must come
// within the connection's reply timeout (else the open fails with
// eConnectionStatusConfigurationFailed and 0xECF00006, everything stopped);
// the pauses end at once on cancelWaits().
//
// Thread safety: open and close from one thread at a time (the connection
// manager sees to it); the queue operations, hasConnection, type and the
// data-rate and rx-timeout operations from any thread, also while close runs.
#pragma once

#include "comms/CommsConnection.h"
#include "comms/ThreadSyncData.h"
#include "controller/Controller.h"
#include "controller/TransportSupport.h"

#include <atomic>
#include <memory>
#include <shared_mutex>

namespace serial {
class Serial;
}

namespace QuorixSDK {

class DataPollThread;
class SerialRxThread;
class SerialTxThread;
class WatchDogThread;

class SerialController : public Controller, public ISerialConnection
{
public:
    /// The line speed every open starts at, and the handshake bytes.
    static constexpr uint32_t kStartBaudrate = 19200;
    static constexpr uint8_t kHandshake[2] = {0xF9, 0x0D};
    static constexpr uint32_t kHandshakePauseMs = 250;
    static constexpr uint32_t kDisconnectPauseMs = 2000;
    static constexpr int kDisconnectCommands = 3;

    explicit SerialController(ComponentFactories factories = ComponentFactories::standard());
    /// Does not close the port (the closer does); stops any thread left.
    ~SerialController() override;

    // --- IController: transport ---------------------------------------------
    void sendCommand(uint16_t command, uint16_t length, uint16_t param1, uint16_t param2,
                     const void* data, bool expectReply) override;
    void flushCommandQueue() override;
    bool CommandExist(uint16_t command) override;
    ConnectionStatus open(CommsInfo* info, USBDeviceInfo* device, bool skipConfiguration) override;
    bool close() override;
    bool hasConnection() override;
    uint32_t type() override { return kControllerTransportSerial; }
    uint32_t getDataRate() override;
    bool setDataRate(uint32_t milliseconds) override;
    bool setRxTimeout(uint64_t microseconds) override;

    /// Notes the first processed status reply for open's wait.
    void parseReply(const Command* reply) override;

    // --- ISerialConnection ----------------------------------------------------
    IReplySink* replySink() override { return this; }
    uint64_t connectionHandle() override;
    serial::Serial* serialPort() override { return portRaw_.load(); }

    /// The port, null when closed.
    serial::Serial* getHandle() { return portRaw_.load(); }
    void enableLoopbackTesting() { loopback_.store(true); }
    void disableLoopbackTesting() { loopback_.store(false); }

    /// Ends the fixed pauses and the first-reply wait at once (a shutdown in
    /// progress); later ones return at once until the next open.  Any thread.
    void cancelWaits() { waits_.cancel(); }

private:
    ConnectionStatus openSteps(CommsInfo* info, bool skipConfiguration);
    /// close(), sending what the application queued first or not.
    bool closeConnection(bool sendQueued);
    /// The close of an open that failed half-way.
    bool closeAfterFailedOpen();
    void stopPoll();
    void stopThreads();

    // threadsLock_ guards the pointers, not the objects: the object a caller
    // found stays until close has taken it out and joined it, and close
    // joins outside the lock (the receive thread calls sendCommand).
    mutable std::shared_mutex threadsLock_;
    std::unique_ptr<serial::Serial> port_;
    std::atomic<serial::Serial*> portRaw_{nullptr};
    std::unique_ptr<SerialRxThread> rx_;
    std::unique_ptr<SerialTxThread> tx_;
    std::unique_ptr<DataPollThread> poll_;
    std::unique_ptr<WatchDogThread> rxWatchdog_;
    std::unique_ptr<WatchDogThread> txWatchdog_;
    ThreadSyncData sync_;
    std::atomic<bool> loopback_{false};
    TransportWaits waits_;
};

} // namespace QuorixSDK
