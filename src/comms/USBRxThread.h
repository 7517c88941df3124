// USBRxThread: the receive thread of a USB HID connection.
//
// The loop is ReceiveThread's; this adds the USB side: a packet is one input
// report, read as 63 bytes after the report number byte with
// hid_read_timeout (at most 1000 ms per call); a negative result is a HID
// error that ends the thread; pending input is discarded by flushing the
// device's report queue, which is also done at start-up; initialise()
// switches the device to blocking reads.
//
// Construction: (connection, ThreadSyncData*, WatchDogThread*); the owner
// sets the rx timeout and starts it with interval 50 ms and priority 0.
#pragma once

#include "comms/ReceiveThread.h"

namespace QuorixSDK {

class IUsbConnection;

/// The USB side of a receive thread.
class UsbRxLink : public ReceiveLink
{
public:
    explicit UsbRxLink(IUsbConnection* connection) noexcept : connection_(connection) {}

    int initialise() override;
    void startUp(ReceiveThread& thread) override;
    LinkRead read(uint8_t* dst, size_t n, uint32_t waitMs) override;
    void discardInput() override;

private:
    HidDevice* device() const noexcept;

    IUsbConnection* const connection_;
};

class USBRxThread : public ReceiveThread
{
public:
    USBRxThread(IUsbConnection* connection, ThreadSyncData* sync, WatchDogThread* watchdog);
    ~USBRxThread() override;

private:
    UsbRxLink link_;
};

} // namespace QuorixSDK
