/*
 * Drives one USB HID connection in the same order as the serial controller. open runs an
 * enumeration thread that fills found and result, then stores the device and starts the watchdogs
 * and the receive and transmit threads. It then sends the configuration requests and, for polled
 * products, starts the poll thread and waits for the first status reply. close and a failed open
 * share closeConnection, which stops the poll, optionally sends the application's queue, sends one
 * disconnect and waits for it, then stops the threads and destroys the device. threadsLock_ guards
 * the device and thread slots as in the serial controller, and waits_ holds the cancellable pauses
 * and the first-reply flag.
 */
#include "controller/USBController.h"

#include "comms/CallbackSystem.h"
#include "comms/DataPollThread.h"
#include "comms/USBRxThread.h"
#include "comms/USBTxThread.h"
#include "comms/WatchDogThread.h"
#include "controller/ConnectionManager.h"
#include "controller/USBEnumerationThread.h"
#include "system/Log.h"

#include <mutex>
#include <new>

namespace QuorixSDK {

namespace {

// Skips the line when no logger exists.
void logInfo(const char* text)
{
    if (Log* l = Log::getInstance())
        l->writeInformationText(text);
}

} // namespace

USBController::USBController(ComponentFactories factories) : Controller(std::move(factories)) {}

USBController::~USBController()
{
    // As ~SerialController: component threads, transport, then components.
    waits_.cancel();
    // cancel first so no pause or first-reply wait holds up the stop; stopThreads is the
    // transport's stop step handed to the base's shutdown.
    shutdown([this] { stopThreads(); });
}

uint64_t USBController::connectionHandle()
{
    // Kept after unregistration: a close is under way (the closer
    // unregisters first), and its events still belong to the handle the
    // application knew.
    return handle();
}

// Dropped without error when there is no transmit thread.
void USBController::sendCommand(uint16_t command, uint16_t length, uint16_t param1, uint16_t param2,
                                const void* data, bool expectReply)
{
    std::shared_lock lock(threadsLock_);
    if (tx_)
        tx_->sendCommand(command, length, param1, param2, data, expectReply);
}

void USBController::flushCommandQueue()
{
    std::shared_lock lock(threadsLock_);
    if (tx_)
        tx_->flushCommandQueue();
}

bool USBController::CommandExist(uint16_t command)
{
    std::shared_lock lock(threadsLock_);
    return tx_ && tx_->CommandExist(command);
}

// A connection here means a device object is held; unlike the serial port there is no separate
// open state to check.
bool USBController::hasConnection()
{
    std::shared_lock lock(threadsLock_);
    return device_ != nullptr;
}

uint32_t USBController::getDataRate()
{
    std::shared_lock lock(threadsLock_);
    return poll_ ? poll_->interval() : 0;
}

bool USBController::setDataRate(uint32_t milliseconds)
{
    std::shared_lock lock(threadsLock_);
    if (!poll_)
        return false;
    poll_->setInterval(milliseconds);
    return true;
}

// Microseconds; false when there is no receive thread or it refuses the value.
bool USBController::setRxTimeout(uint64_t microseconds)
{
    std::shared_lock lock(threadsLock_);
    return rx_ && rx_->setRxTimeout(microseconds);
}

// Sets the flag openSteps-style waits read; only open clears it again.
void USBController::parseReply(const Command* reply)
{
    Controller::parseReply(reply);
    if (reply && reply->command == eCMDC55_GETSTATUS)
        waits_.setFirstReply();
}

// Copies the path under the shared lock; empty when no device is held.
std::string USBController::devicePath() const
{
    std::shared_lock lock(threadsLock_);
    return device_ ? device_->path() : std::string();
}

// An existing device gives Connected plus AlreadyOpen, where the serial open reports Connected
// alone.
ConnectionStatus USBController::open(CommsInfo* info, USBDeviceInfo* deviceInfo,
                                     bool skipConfiguration)
{
    ConnectionStatus result = 0;
    if (hasConnection()) {
        logInfo("A valid connection to a device already exists, connection successful.");
        return eConnectionStatusConnected | eConnectionStatusAlreadyOpen;
    }
    if (!info) {
        CallbackSystem::postErrorEvent(0, eSDKErrorUSBHandleFailed);
        return eConnectionStatusDeviceNotFound;
    }
    // Clears a cancel() left from an earlier shutdown, or the first-reply wait below would return
    // at once.
    waits_.rearm();
    USBCommsInfo& settings = info->settings.usb;

    logInfo("No current connection to device exists, attempting connection.");
    std::unique_ptr<HidDevice> found;
    {
        // discovery writes into result and found through the pointers given; skipConfiguration
        // goes in as 1 or 0. discovery lives only in this block, so it is gone before found is
        // read.
        USBEnumerationThread discovery(&settings, &result, &found, skipConfiguration ? 1 : 0,
                                       deviceInfo);
        if (!startConnectionThread(discovery, 100, 0)) {
            QUORIX_LOG_ERROR("Failed to start USB device enumeration thread." QUORIX_AT);
            PrintTechnicalSupportMessage();
            CallbackSystem::postErrorEvent(0, eSDKErrorUSBThreadStartFailed);
            // A thread that did not start is still killed, and anything it put in found is
            // dropped.
            discovery.kill();
            found.reset();
        } else if (!discovery.waitFinished(discoveryLimitMs_)) {
            // The thread ran but hung on a device: stop it and fail the open
            // as finding nothing (the no-handle report follows).
            QUORIX_LOG_ERROR(
                "USB device enumeration did not finish within [%u] ms, stopping it." QUORIX_AT,
                discoveryLimitMs_);
            discovery.kill();
            found.reset();
        } else {
            logInfo("USB Device enumeration completed.");
        }
    }
    // result may carry bits the enumeration set, so only Connected is cleared.
    if (!found) {
        result &= ~eConnectionStatusConnected;
        QUORIX_LOG_ERROR(
            "Failed to obtain a USB HID device handle, failing connection request." QUORIX_AT);
        PrintTechnicalSupportMessage();
        CallbackSystem::postErrorEvent(0, eSDKErrorUSBHandleFailed);
        return result;
    }
    {
        // deviceRaw_ mirrors device_ for readers that do not take the lock.
        std::unique_lock lock(threadsLock_);
        deviceRaw_.store(found.get());
        device_ = std::move(found);
    }
    logInfo("USB HID layer connection successful, and handle to the device was obtained.");

    {
        // As in the serial open, a failed allocation or watchdog start only logs, and the open
        // goes on.
        std::unique_lock lock(threadsLock_);
        if (!rxWatchdog_)
            rxWatchdog_.reset(new (std::nothrow) WatchDogThread());
        if (!txWatchdog_)
            txWatchdog_.reset(new (std::nothrow) WatchDogThread());
    }
    if (rxWatchdog_)
        startWatchdog(*rxWatchdog_, "Starting USB receiver watchdog thread...",
                      "The USB receiver watchdog thread has started operation.",
                      "Failed to start USB receiver watchdog thread.",
                      eSDKErrorUSBThreadStartFailed);
    if (txWatchdog_)
        startWatchdog(*txWatchdog_, "Starting USB transmit watchdog thread...",
                      "The USB transmit watchdog thread has started operation.",
                      "Failed to start USB transmit watchdog thread.",
                      eSDKErrorUSBThreadStartFailed);

    sync_.reset();

    logInfo("Initialising USB Rx thread...");
    {
        std::unique_lock lock(threadsLock_);
        if (!rx_)
            rx_.reset(new (std::nothrow) USBRxThread(this, &sync_, rxWatchdog_.get()));
    }
    bool rxRunning = false;
    if (rx_) {
        logInfo("Starting USB Rx thread...");
        // settings.timeout in milliseconds becomes microseconds, widened first so the product
        // cannot overflow 32 bits.
        rx_->setRxTimeout(uint64_t{settings.timeout} * 1000);
        rxRunning = startConnectionThread(*rx_, 50, 0);
    }
    if (rxRunning) {
        logInfo("USB Rx thread is running.");
    } else {
        QUORIX_LOG_ERROR("Failed to start USB Rx thread." QUORIX_AT);
        PrintTechnicalSupportMessage();
        CallbackSystem::postErrorEvent(0, eSDKErrorUSBThreadStartFailed);
    }

    logInfo("Initialising USB Tx thread...");
    {
        std::unique_lock lock(threadsLock_);
        if (!tx_) {
            tx_.reset(new (std::nothrow) USBTxThread(this, &sync_, txWatchdog_.get()));
            // Attached only at creation, before the thread's first start, as listenForProgress
            // requires.
            if (tx_)
                listenForProgress(*tx_, waits_);
        }
    }
    bool txRunning = false;
    if (tx_) {
        logInfo("Starting USB Tx thread...");
        txRunning = startConnectionThread(*tx_, 50, -1);
    }
    if (txRunning) {
        logInfo("USB Tx thread is running.");
    } else {
        QUORIX_LOG_ERROR("Failed to start USB Tx thread." QUORIX_AT);
        PrintTechnicalSupportMessage();
        CallbackSystem::postErrorEvent(0, eSDKErrorUSBThreadStartFailed);
    }
    if (!rxRunning || !txRunning) {
        // Unlike the serial path, result may hold enumeration bits here, hence the mask.
        result = (result & ~eConnectionStatusConnected) | eConnectionStatusThreadStartFailed;
        closeAfterFailedOpen();
        return result;
    }

    logInfo("Sending configuration request packets...");
    // skipConfiguration bypasses the sequence, and the open goes on to set Connected without it.
    if (!skipConfiguration && !sendConfigurationRequest(info)) {
        result = (result & ~eConnectionStatusConnected) | eConnectionStatusConfigurationFailed;
        CallbackSystem::postErrorEvent(0, eSDKErrorUSBConfigurationFailed);
        closeAfterFailedOpen();
        return result;
    }

    result |= eConnectionStatusConnected;
    logInfo("Received all initialisation data from device, connection successful.");

    // A liquid nitrogen pump gets no poll thread and no first-reply wait; the flag is still set so
    // nothing waiting on it stalls.
    if (settings.productID == eUSBProductIDLiquidNitrogenPump) {
        waits_.setFirstReply(); // a pump is not polled
        return result;
    }
    // An imaging station gets a poll thread but a preset flag, so waitFirstReply returns at once;
    // every other product clears the flag before its poll starts.
    if (settings.productID == eUSBProductIDImagingStation)
        waits_.setFirstReply(); // an imaging station answers no status request
    else
        waits_.clearFirstReply();
    logInfo("Starting polling thread...");
    {
        std::unique_lock lock(threadsLock_);
        if (!poll_)
            poll_.reset(new (std::nothrow) DataPollThread(this));
    }
    if (!poll_ || !startConnectionThread(*poll_, 50, -2)) {
        QUORIX_LOG_ERROR("Failed to start data polling thread." QUORIX_AT);
        PrintTechnicalSupportMessage();
        CallbackSystem::postErrorEvent(0, eSDKErrorUSBThreadStartFailed);
        result &= ~eConnectionStatusConnected;
        closeAfterFailedOpen();
        return result;
    }
    logInfo("The data polling thread has started operation.");
    // A box that never answers the status request cannot keep the open.
    const uint32_t bound = settings.timeout > 50 ? settings.timeout : 50;
    // False on timeout, and on cancel() with no reply in; either fails the open.
    if (!waits_.waitFirstReply(bound)) {
        QUORIX_LOG_ERROR(
            "No status reply from the device within [%u] ms, failing connection request." QUORIX_AT,
            bound);
        result = (result & ~eConnectionStatusConnected) | eConnectionStatusConfigurationFailed;
        CallbackSystem::postErrorEvent(0, eSDKErrorUSBConfigurationFailed);
        closeAfterFailedOpen();
        return result;
    }
    logInfo("Received 1st Data Reply, continuing...");
    return result;
}

void USBController::stopPoll()
{
    // Taken out under the lock, stopped and killed outside it; no effect without a poll thread.
    if (auto poll = takeOut(threadsLock_, poll_)) {
        logInfo("Closing polling thread.");
        poll->stop();
        poll->kill();
        poll.reset();
        logInfo("Polling thread closed.");
    }
}

// Unlike the serial version, the transmit thread gets no stop() before the receive thread ends,
// and it is killed without a stop() call.
void USBController::stopThreads()
{
    stopPoll();
    // The transmit thread stays queueable until the receive thread (which
    // queues through parseReply) has ended.
    if (auto rx = takeOut(threadsLock_, rx_)) {
        logInfo("Closing USB receiver thread.");
        rx->kill();
        rx.reset();
        logInfo("USB receiver thread closed.");
    }
    if (auto tx = takeOut(threadsLock_, tx_)) {
        logInfo("Closing USB transmission thread.");
        tx->kill();
        tx.reset();
        logInfo("USB transmission thread closed.");
    }
    // Watchdogs go last, once the threads they watch have ended.
    if (auto watchdog = takeOut(threadsLock_, rxWatchdog_)) {
        logInfo("Closing USB Rx Watchdog thread.");
        watchdog->kill();
        watchdog.reset();
        logInfo("Closed USB Rx Watchdog thread.");
    }
    if (auto watchdog = takeOut(threadsLock_, txWatchdog_)) {
        logInfo("Closing USB Tx Watchdog thread.");
        watchdog->kill();
        watchdog.reset();
        logInfo("Closed USB Tx Watchdog thread.");
    }
}

bool USBController::close()
{
    return closeConnection(true);
}

// Flushing first keeps closeConnection from sending the failed open's own requests ahead of the
// disconnect.
bool USBController::closeAfterFailedOpen()
{
    // The configuration requests a failed open left queued are its own and
    // worthless now: dropped, as the box may be the reason the open failed.
    flushCommandQueue();
    return closeConnection(false);
}

// Only the device's presence is checked. A single disconnect is sent where the serial controller
// sends kDisconnectCommands. Always returns true.
bool USBController::closeConnection(bool sendQueued)
{
    if (hasConnection()) {
        // As SerialController: the poll stops, what is queued goes out, then
        // the box is told the connection ends.
        stopPoll();
        if (sendQueued)
            QuorixSDK::sendQueuedBeforeClose(threadsLock_, tx_, rx_);
        QuorixSDK::sendDisconnects(*this, threadsLock_, tx_, waits_, 1, kDisconnectPauseMs);
        stopThreads();
        logInfo("Closing USB device handle.");
        std::unique_ptr<HidDevice> device = takeOut(threadsLock_, device_);
        deviceRaw_.store(nullptr);
        // Destroyed outside the lock, after every thread that used the device has ended.
        device.reset();
        logInfo("USB device handle closed.");
    } else {
        stopThreads(); // threads a failed start left behind
    }
    logInfo("Finished closing controller.");
    return true;
}

} // namespace QuorixSDK
