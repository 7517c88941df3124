// USBController: a Controller reached as a USB HID device.
//
// open: device discovery on a USBEnumerationThread (by product ID and serial
// number; the chosen family is written back into the settings), the receive
// and transmit watchdogs, the receive and transmit threads, the
// configuration sequence, the poll thread (none for a liquid-nitrogen pump),
// and the first status reply (not awaited for an imaging station).  close:
// the poll thread stopped, the commands already queued sent (bounded by their
// own reply deadlines; any left are reported with an error line naming the
// code and the send-failed event 0xECF00011), 0x0317 once, a pause until the
// transmit thread has dealt with it (answered or given up) but at most
// 1000 ms, then the receive and transmit threads, the watchdogs and the
// device.
// The poll's status requests are not waited for, and an open that fails
// half-way drops the configuration requests it left queued instead of
// sending them.  cancelWaits() cuts the pauses, not the sending of
// what the application queued.
//
// Bounds: discovery's query reads end after 5000 ms (no match), the whole
// discovery after kDiscoveryLimitMs (then the open finds no device); the first
// status reply must come within the settings' reply timeout, else the open
// fails with eConnectionStatusConfigurationFailed and 0xECF0000D, everything
// stopped; the pauses end at once on cancelWaits().
//
// Thread safety: as SerialController.
#pragma once

#include "comms/CommsConnection.h"
#include "comms/ThreadSyncData.h"
#include "comms/hid/HidDevice.h"
#include "controller/Controller.h"
#include "controller/TransportSupport.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

namespace QuorixSDK {

class DataPollThread;
class USBRxThread;
class USBTxThread;
class WatchDogThread;

class USBController : public Controller, public IUsbConnection
{
public:
    static constexpr uint32_t kDisconnectPauseMs = 1000;

    explicit USBController(ComponentFactories factories = ComponentFactories::standard());
    /// Does not close the device (the closer does); stops any thread left.
    ~USBController() override;

    // --- IController: transport ---------------------------------------------
    void sendCommand(uint16_t command, uint16_t length, uint16_t param1, uint16_t param2,
                     const void* data, bool expectReply) override;
    void flushCommandQueue() override;
    bool CommandExist(uint16_t command) override;
    /// device (may be null) receives the description of the opened device;
    /// skipConfiguration also lets discovery search liquid-nitrogen pumps.
    ConnectionStatus open(CommsInfo* info, USBDeviceInfo* device, bool skipConfiguration) override;
    /// Always true.
    bool close() override;
    bool hasConnection() override;
    uint32_t type() override { return kControllerTransportUSB; }
    uint32_t getDataRate() override;
    bool setDataRate(uint32_t milliseconds) override;
    bool setRxTimeout(uint64_t microseconds) override;

    /// Notes the first processed status reply for open's wait.
    void parseReply(const Command* reply) override;

    // --- IUsbConnection -------------------------------------------------------
    IReplySink* replySink() override { return this; }
    uint64_t connectionHandle() override;
    HidDevice* hidDevice() override { return deviceRaw_.load(); }

    /// The HID path of the open device, empty when closed.  Thread-safe: yes.
    std::string devicePath() const;

    /// The device, null when closed.
    HidDevice* getHandle() { return deviceRaw_.load(); }

    /// Ends the pauses and the first-reply wait at once; any thread.
    void cancelWaits() { waits_.cancel(); }

    /// Long enough for discovery of several silent devices (two query reads
    /// each); only a hang reaches it.
    static constexpr uint32_t kDiscoveryLimitMs = 120000;

protected:
    /// Tests shorten the bound on discovery; the library keeps the default.
    void setDiscoveryLimit(uint32_t ms) { discoveryLimitMs_ = ms; }

private:
    /// close(), sending what the application queued first or not.
    bool closeConnection(bool sendQueued);
    /// The close of an open that failed half-way.
    bool closeAfterFailedOpen();
    void stopPoll();
    void stopThreads();

    uint32_t discoveryLimitMs_ = kDiscoveryLimitMs;

    mutable std::shared_mutex threadsLock_; // guards the pointers (see SerialController)
    std::unique_ptr<HidDevice> device_;
    std::atomic<HidDevice*> deviceRaw_{nullptr};
    std::unique_ptr<USBRxThread> rx_;
    std::unique_ptr<USBTxThread> tx_;
    std::unique_ptr<DataPollThread> poll_;
    std::unique_ptr<WatchDogThread> rxWatchdog_;
    std::unique_ptr<WatchDogThread> txWatchdog_;
    ThreadSyncData sync_;
    TransportWaits waits_;
};

} // namespace QuorixSDK
