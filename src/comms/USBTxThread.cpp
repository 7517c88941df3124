/*
 * Gives TransmitThread its USB link and fixed traits. Packets go out as kPacketSize-byte HID
 * writes. Start-up, and each attempt that awaits a reply, flushes the device's pending input
 * reports. A missing connection or device makes writes fail with -1.
 */
#include "comms/USBTxThread.h"

#include "comms/CommsConnection.h"
#include "comms/hid/HidDevice.h"
#include "quorix/QuorixSDK.h"

namespace QuorixSDK {

namespace {

constexpr TransmitTraits kUsbTransmitTraits{
    CommsTransport::eUSB,
    &kUsbFraming,
    eSDKErrorUSBSendFailed,
    /*successLogLevel*/ 1,
    /*restartPacingOnRetry*/ false,
    /*yieldAfterUnknownCommand*/ false,
};

} // namespace

bool UsbTxLink::startUp(TransmitThread& /*thread*/)
{
    if (HidDevice* device = connection_ ? connection_->hidDevice() : nullptr)
        device->flushQueue();
    return true;
}

int UsbTxLink::discardStaleInput()
{
    HidDevice* device = connection_ ? connection_->hidDevice() : nullptr;
    const int discarded = device ? device->flushQueue() : 0;
    // A negative flush result is reported as 0 discarded, so callers only ever see a count.
    return discarded > 0 ? discarded : 0;
}

int UsbTxLink::writePacket(const uint8_t* packet)
{
    HidDevice* device = connection_ ? connection_->hidDevice() : nullptr;
    return device ? device->write(packet, kPacketSize) : -1;
}

// link_ is built after the base, which only keeps the reference; TransmitThread does not touch the
// link before run().
USBTxThread::USBTxThread(IUsbConnection* connection, ThreadSyncData* sync, WatchDogThread* watchdog)
    : TransmitThread(connection, sync, watchdog, kUsbTransmitTraits, link_), link_(connection)
{}

USBTxThread::~USBTxThread()
{
    // The loop uses link_, which goes before the base class joins.
    kill();
}

} // namespace QuorixSDK
