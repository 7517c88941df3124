/*
 * Gives ReceiveThread its USB link. Every read, flush and mode switch goes to the connection's
 * HidDevice, which is looked up again on each call. A missing connection or device turns a read
 * into -1 and makes the other calls do nothing. The thread owns the link as a member and hands it
 * to the base by reference.
 */
#include "comms/USBRxThread.h"

#include "comms/hid/HidDevice.h"

namespace QuorixSDK {

namespace {

constexpr ReceiveTraits kUsbReceiveTraits{CommsTransport::eUSB, &kUsbFraming,
                                          /*receivedLogLevel*/ 0};

} // namespace

HidDevice* UsbRxLink::device() const noexcept
{
    return connection_ ? connection_->hidDevice() : nullptr;
}

int UsbRxLink::initialise()
{
    if (HidDevice* d = device())
        d->setNonblocking(false);
    return 0;
}

void UsbRxLink::startUp(ReceiveThread& /*thread*/)
{
    discardInput();
}

LinkRead UsbRxLink::read(uint8_t* dst, size_t n, uint32_t waitMs)
{
    HidDevice* d = device();
    const int got = d ? d->readTimeout(dst, n, static_cast<int>(waitMs)) : -1;
    return LinkRead{got, false};
}

void UsbRxLink::discardInput()
{
    if (HidDevice* d = device())
        d->flushQueue();
}

USBRxThread::USBRxThread(IUsbConnection* connection, ThreadSyncData* sync, WatchDogThread* watchdog)
    : ReceiveThread(connection, sync, watchdog, kUsbReceiveTraits, link_), link_(connection)
{}

USBRxThread::~USBRxThread()
{
    // The loop uses link_, which goes before the base class joins.
    kill();
}

} // namespace QuorixSDK
