// USBTxThread: the transmit thread of a USB HID connection.
//
// The loop is TransmitThread's; this adds the USB side: each packet is one
// 64-byte output report (report number 0 first), and the start-up discards
// every input report already queued for the device.
//
// Construction: (connection, ThreadSyncData*, WatchDogThread*); the owner
// starts it with interval 50 ms and priority -1.
#pragma once

#include "comms/TransmitThread.h"

namespace QuorixSDK {

class IUsbConnection;

/// The USB side of a transmit thread.
class UsbTxLink : public TransmitLink
{
public:
    explicit UsbTxLink(IUsbConnection* connection) noexcept : connection_(connection) {}

    bool startUp(TransmitThread& thread) override;
    int writePacket(const uint8_t* packet) override;
    int discardStaleInput() override;

private:
    IUsbConnection* const connection_;
};

class USBTxThread : public TransmitThread
{
public:
    USBTxThread(IUsbConnection* connection, ThreadSyncData* sync, WatchDogThread* watchdog);
    ~USBTxThread() override;

private:
    UsbTxLink link_;
};

} // namespace QuorixSDK
