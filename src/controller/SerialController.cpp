/*
 * Drives one serial-port connection to the box. open creates the port at kStartBaudrate and starts
 * two watchdogs plus the receive and transmit threads. It then sends the handshake, switches to
 * the configured baud rate, sends the configuration requests, starts the poll thread and waits for
 * the first status reply. close and a failed open both go through closeConnection, which stops the
 * poll, optionally drains the application's queue, sends the disconnect commands, then stops the
 * threads and releases the port. The port and every thread sit in unique_ptr slots guarded by
 * threadsLock_; readers take it shared and only pointer swaps take it exclusively, so threads are
 * stopped outside it. waits_ carries the cancellable pauses and the first-reply flag that
 * parseReply sets.
 */
#include "controller/SerialController.h"

#include "comms/CallbackSystem.h"
#include "comms/DataPollThread.h"
#include "comms/SerialRxThread.h"
#include "comms/SerialTxThread.h"
#include "comms/WatchDogThread.h"
#include "comms/serial/Serial.h"
#include "controller/ConnectionManager.h"
#include "system/Log.h"

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace QuorixSDK {

namespace {

// Returns the shared logger; callers test it for null before writing, as logInfo does.
Log* log()
{
    return Log::getInstance();
}

// Writes an information line only when a logger exists, so lines written before the logger is set
// up are silently skipped.
void logInfo(const char* text)
{
    if (Log* l = log())
        l->writeInformationText(text);
}

} // namespace

SerialController::SerialController(ComponentFactories factories) : Controller(std::move(factories))
{}

SerialController::~SerialController()
{
    // The threads call back into this object: none may outlive it.  The
    // stage's, cards' and devices' threads stop before the transport's, all
    // while sendCommand is still this class's.
    waits_.cancel();
    // cancel comes first so a pause or first-reply wait still running in another thread ends at
    // once instead of holding up the stop; stopThreads is handed to the base's shutdown as the
    // transport's own stop step.
    shutdown([this] { stopThreads(); });
}

uint64_t SerialController::connectionHandle()
{
    // Kept after unregistration: a close is under way (the closer
    // unregisters first), and its events still belong to the handle the
    // application knew.
    return handle();
}

// With no transmit thread (before open, or once close has taken it out) the command is dropped
// without any error.
void SerialController::sendCommand(uint16_t command, uint16_t length, uint16_t param1,
                                   uint16_t param2, const void* data, bool expectReply)
{
    // Shared, so the receive thread can queue through here while other readers run; only swapping
    // tx_ in or out takes the lock exclusively.
    std::shared_lock lock(threadsLock_);
    if (tx_)
        tx_->sendCommand(command, length, param1, param2, data, expectReply);
}

void SerialController::flushCommandQueue()
{
    std::shared_lock lock(threadsLock_);
    if (tx_)
        tx_->flushCommandQueue();
}

bool SerialController::CommandExist(uint16_t command)
{
    std::shared_lock lock(threadsLock_);
    return tx_ && tx_->CommandExist(command);
}

// A port object that exists but never opened still counts as no connection.
bool SerialController::hasConnection()
{
    std::shared_lock lock(threadsLock_);
    return port_ && port_->isOpen();
}

// 0 means there is no poll thread, so the connection is not fully open.
uint32_t SerialController::getDataRate()
{
    std::shared_lock lock(threadsLock_);
    return poll_ ? poll_->interval() : 0;
}

// Returns false before the poll thread exists; nothing is stored, so a rate set before open is not
// applied by it.
bool SerialController::setDataRate(uint32_t milliseconds)
{
    std::shared_lock lock(threadsLock_);
    if (!poll_)
        return false;
    poll_->setInterval(milliseconds);
    return true;
}

// Microseconds, handed to the receive thread; false when there is none or it refuses the value.
bool SerialController::setRxTimeout(uint64_t microseconds)
{
    std::shared_lock lock(threadsLock_);
    return rx_ && rx_->setRxTimeout(microseconds);
}

// The base handles the reply first, then the flag is set so openSteps' waitFirstReply can return;
// later status replies set it again, which has no effect until the next open clears it.
void SerialController::parseReply(const Command* reply)
{
    Controller::parseReply(reply);
    if (reply && reply->command == eCMDC55_GETSTATUS)
        waits_.setFirstReply();
}

// Returns Connected when already open, and 0 when a port object exists but is closed; otherwise
// runs openSteps and turns each exception type into a status bit, an error event and a close of
// whatever was started.
ConnectionStatus SerialController::open(CommsInfo* info, USBDeviceInfo* /*device*/,
                                        bool skipConfiguration)
{
    if (hasConnection())
        return eConnectionStatusConnected;
    {
        std::shared_lock lock(threadsLock_);
        if (port_)
            return 0; // created but not open: the caller closes it first
    }
    if (!info) {
        CallbackSystem::postErrorEvent(0, eSDKErrorSerialPortCreationFailed);
        return eConnectionStatusCreationFailed;
    }
    // Undoes a cancel() left from an earlier shutdown; without it the handshake pause and the
    // first-reply wait would return at once.
    waits_.rearm();
    ConnectionStatus result = 0;
    try {
        result = openSteps(info, skipConfiguration);
    } catch (const serial::SerialException& e) {
        QUORIX_LOG_ERROR("%s" QUORIX_AT ".", e.what());
        // started tells whether the port had already been stored in port_, that is whether the
        // exception came after creation.
        bool started = false;
        {
            std::shared_lock lock(threadsLock_);
            started = port_ != nullptr;
        }
        if (started) {
            // Thrown by the open port (a write to a vanished adapter), not
            // by its creation: nothing may be left running.
            result = (result & ~eConnectionStatusConnected) | eConnectionStatusPortError;
            CallbackSystem::postErrorEvent(0, eSDKErrorSerialPortOpenFailed);
            closeAfterFailedOpen();
        } else {
            result |= eConnectionStatusConnected | eConnectionStatusAlreadyOpen;
        }
    } catch (const serial::IOException& e) {
        QUORIX_LOG_ERROR("%s" QUORIX_AT ".", e.what());
        // Because openSteps threw, result still holds the 0 it started with, so the status is only
        // the error bit.
        result = (result & ~eConnectionStatusConnected) | eConnectionStatusPortError;
        CallbackSystem::postErrorEvent(0, eSDKErrorSerialPortOpenFailed);
        closeAfterFailedOpen();
    } catch (const std::invalid_argument& e) {
        QUORIX_LOG_ERROR("%s" QUORIX_AT ".", e.what());
        result = (result & ~eConnectionStatusConnected) | eConnectionStatusInvalidPort;
        CallbackSystem::postErrorEvent(0, eSDKErrorSerialPortOpenFailed);
        closeAfterFailedOpen();
    } catch (const std::exception& e) {
        QUORIX_LOG_ERROR("%s" QUORIX_AT ".", e.what());
        result = (result & ~eConnectionStatusConnected) | eConnectionStatusUnexpectedError;
        CallbackSystem::postErrorEvent(0, eSDKErrorSerialReceiveError);
        closeAfterFailedOpen();
    }
    return result;
}

// Each failure after the threads exist calls closeAfterFailedOpen itself and returns with
// eConnectionStatusConnected cleared; exceptions from the port propagate up to open.
ConnectionStatus SerialController::openSteps(CommsInfo* info, bool skipConfiguration)
{
    const SerialCommsInfo& settings = info->settings.serial;
    ConnectionStatus result = 0;

    logInfo("Initialising serial port...");
    {
        // strnlen stops at the array's size, so a name filling settings.port without a terminating
        // zero is cut at sizeof settings.port instead of read past it.
        const std::string name(settings.port, strnlen(settings.port, sizeof settings.port));
        // The port class keeps an unnamed port closed instead of refusing
        // it; the caller learns of the empty name as an invalid port.
        if (name.empty())
            throw std::invalid_argument("Empty port is invalid.");
        // nothrow new yields null on allocation failure instead of throwing; the port starts at
        // kStartBaudrate and moves to settings.baudrate only after the handshake.
        auto port = std::unique_ptr<serial::Serial>(new (std::nothrow) serial::Serial(
            name, kStartBaudrate, serial::Timeout::simpleTimeout(settings.portTimeout),
            static_cast<serial::bytesize_t>(settings.bytesize),
            static_cast<serial::parity_t>(settings.parity),
            static_cast<serial::stopbits_t>(settings.stopbits),
            static_cast<serial::flowcontrol_t>(settings.flowcontrol)));
        if (!port) {
            result |= eConnectionStatusCreationFailed;
            QUORIX_LOG_ERROR("Failed to create a valid serial port connection" QUORIX_AT ".");
            CallbackSystem::postErrorEvent(0, eSDKErrorSerialPortCreationFailed);
            return result;
        }
        // A built but unopened port is never stored: it is destroyed on return and open gets 0,
        // with no status bit set.
        if (!port->isOpen()) {
            QUORIX_LOG_ERROR("Failed to open a valid serial port connection" QUORIX_AT ".");
            CallbackSystem::postErrorEvent(0, eSDKErrorSerialPortOpenFailed);
            return result;
        }
        // portRaw_ mirrors port_ for serialPort() and getHandle(), which read it without the lock.
        std::unique_lock lock(threadsLock_);
        portRaw_.store(port.get());
        port_ = std::move(port);
    }
    // Only closeConnection takes port_ out, and each failure path below returns right after
    // calling it, so this reference is not used after that.
    serial::Serial& port = *port_;

    {
        std::unique_lock lock(threadsLock_);
        // Filled slots are reused. A failed allocation leaves a slot null: that watchdog is
        // skipped and its thread is built with a null watchdog pointer.
        if (!rxWatchdog_)
            rxWatchdog_.reset(new (std::nothrow) WatchDogThread());
        if (!txWatchdog_)
            txWatchdog_.reset(new (std::nothrow) WatchDogThread());
    }
    // startWatchdog's result is not checked: a watchdog that fails to start only logs and posts
    // its event, and the open goes on.
    if (rxWatchdog_)
        startWatchdog(*rxWatchdog_, "Starting Serial receiver watchdog thread...",
                      "The Serial receiver watchdog thread has started operation.",
                      "Failed to start Serial receiver watchdog thread.",
                      eSDKErrorSerialThreadStartFailed);
    if (txWatchdog_)
        startWatchdog(*txWatchdog_, "Starting Serial transmit watchdog thread...",
                      "The Serial transmit watchdog thread has started operation.",
                      "Failed to start Serial transmit watchdog thread.",
                      eSDKErrorSerialThreadStartFailed);

    // Reset before the receive and transmit threads, which both receive &sync_, are created or
    // started.
    sync_.reset();

    logInfo("Initialising Serial Rx thread...");
    {
        std::unique_lock lock(threadsLock_);
        if (!rx_)
            rx_.reset(new (std::nothrow) SerialRxThread(this, &sync_, rxWatchdog_.get()));
    }
    bool rxRunning = false;
    if (rx_) {
        // loopback_ is only read here, so enableLoopbackTesting must come before open to affect
        // this connection.
        rx_->enableLoopbackDiagnostics(loopback_.load());
        logInfo("Starting Serial Rx thread...");
        // settings.timeout is in milliseconds and setRxTimeout takes microseconds; widening first
        // keeps 5000000 ms from overflowing 32 bits as 5000000000 µs.
        rx_->setRxTimeout(uint64_t{settings.timeout} * 1000);
        // Interval 50 ms at priority 0; the transmit thread gets -1 and the poll thread -2.
        rxRunning = startConnectionThread(*rx_, 50, 0);
    }
    if (rxRunning) {
        logInfo("Serial Rx thread is running.");
    } else {
        QUORIX_LOG_ERROR("Failed to start data Rx thread" QUORIX_AT ".");
        CallbackSystem::postErrorEvent(0, eSDKErrorSerialThreadStartFailed);
    }

    logInfo("Initialising Serial Tx thread...");
    {
        std::unique_lock lock(threadsLock_);
        if (!tx_) {
            // The listener is attached only when the object is created, before its first start as
            // listenForProgress requires; a reused tx_ keeps the listener it already has.
            tx_.reset(new (std::nothrow) SerialTxThread(this, &sync_, txWatchdog_.get()));
            if (tx_)
                listenForProgress(*tx_, waits_);
        }
    }
    bool txRunning = false;
    if (tx_) {
        tx_->enableLoopbackDiagnostics(loopback_.load());
        logInfo("Starting Serial Tx thread...");
        txRunning = startConnectionThread(*tx_, 50, -1);
    }
    if (txRunning) {
        logInfo("Serial Tx thread is running.");
    } else {
        QUORIX_LOG_ERROR("Failed to start data Tx thread" QUORIX_AT ".");
        CallbackSystem::postErrorEvent(0, eSDKErrorSerialThreadStartFailed);
    }

    // Without both threads no command can flow, so the open ends before the handshake.
    if (!rxRunning || !txRunning) {
        result |= eConnectionStatusThreadStartFailed;
        closeAfterFailedOpen();
        return result & ~eConnectionStatusConnected;
    }

    logInfo("Performing communications handshake.");
    // The first flushes drop bytes left from earlier traffic. The handshake goes out at
    // kStartBaudrate, and the pause's cancel result is ignored. After the switch to
    // settings.baudrate the second flushes drop whatever arrived at the old speed.
    port.flushOutput();
    port.flushInput();
    port.write(kHandshake, sizeof kHandshake);
    waits_.pause(kHandshakePauseMs);
    port.setBaudrate(settings.baudrate);
    port.flushOutput();
    port.flushInput();
    logInfo("Handshake complete.");

    logInfo("Sending configuration request packets...");
    // skipConfiguration bypasses the configuration sequence, and the open goes on to set Connected
    // without it.
    if (!skipConfiguration && !sendConfigurationRequest(info)) {
        result = (result & ~eConnectionStatusConnected) | eConnectionStatusConfigurationFailed;
        CallbackSystem::postErrorEvent(0, eSDKErrorSerialConfigurationFailed);
        closeAfterFailedOpen();
        return result;
    }

    result |= eConnectionStatusConnected;
    logInfo("Received all initialisation data from device, connection successful.");
    logInfo("Starting polling thread...");
    {
        std::unique_lock lock(threadsLock_);
        if (!poll_)
            poll_.reset(new (std::nothrow) DataPollThread(this));
    }
    // Cleared before the poll thread starts; clearing after the start could erase a reply that had
    // already arrived.
    waits_.clearFirstReply();
    if (!poll_ || !startConnectionThread(*poll_, 50, -2)) {
        QUORIX_LOG_ERROR("Failed to start data polling thread" QUORIX_AT ".");
        CallbackSystem::postErrorEvent(0, eSDKErrorSerialThreadStartFailed);
        result &= ~eConnectionStatusConnected;
        closeAfterFailedOpen();
        return result;
    }
    logInfo("The data polling thread has started operation.");
    // A box that never answers the status request cannot keep the open: it
    // gets the reply timeout (at least one poll interval), then the attempt
    // fails as an unconfigured connection.
    const uint32_t bound = settings.timeout > 50 ? settings.timeout : 50;
    // False both on timeout and on cancel() with no reply in; either fails the open.
    if (!waits_.waitFirstReply(bound)) {
        QUORIX_LOG_ERROR(
            "No status reply from the device within [%u] ms, failing connection request." QUORIX_AT,
            bound);
        result = (result & ~eConnectionStatusConnected) | eConnectionStatusConfigurationFailed;
        CallbackSystem::postErrorEvent(0, eSDKErrorSerialConfigurationFailed);
        closeAfterFailedOpen();
        return result;
    }
    logInfo("Received 1st data reply, continuing...");
    return result;
}

// Takes the poll thread out under the lock, then stops and kills it outside, so readers of the
// lock are not held for the stop; does nothing when there is no poll thread.
void SerialController::stopPoll()
{
    if (auto poll = takeOut(threadsLock_, poll_)) {
        logInfo("Closing polling thread.");
        poll->stop();
        poll->kill();
        poll.reset();
        logInfo("Polling thread closed.");
    }
}

// The fixed order is poll, receive, transmit, receive watchdog, then transmit watchdog.
void SerialController::stopThreads()
{
    stopPoll();
    // The receive thread is taken out of reach first, but the transmit
    // thread stays queueable until the receive thread (which queues through
    // parseReply) has ended.
    {
        std::unique_ptr<SerialRxThread> rx;
        {
            std::unique_lock lock(threadsLock_);
            rx = std::move(rx_);
        }
        if (rx) {
            logInfo("Closing Serial receiver thread.");
            {
                std::shared_lock lock(threadsLock_);
                // The shared lock is released before rx->kill(), so a sendCommand from the ending
                // receive thread can still take it.
                if (tx_)
                    tx_->stop();
            }
            rx->kill();
            rx.reset();
            logInfo("Serial receiver thread closed.");
        }
    }
    if (auto tx = takeOut(threadsLock_, tx_)) {
        logInfo("Closing Serial transmission thread.");
        tx->stop();
        tx->kill();
        tx.reset();
        logInfo("Serial transmission thread closed.");
    }
    // Watchdogs go last, after the threads they watch have ended.
    if (auto watchdog = takeOut(threadsLock_, rxWatchdog_)) {
        logInfo("Closing Serial Rx Watchdog thread.");
        watchdog->kill();
        watchdog.reset();
        logInfo("Closed Serial Rx Watchdog thread.");
    }
    if (auto watchdog = takeOut(threadsLock_, txWatchdog_)) {
        logInfo("Closing Serial Tx Watchdog thread.");
        watchdog->kill();
        watchdog.reset();
        logInfo("Closed Serial Tx Watchdog thread.");
    }
}

// The normal close: commands the application queued are sent before the disconnects.
bool SerialController::close()
{
    return closeConnection(true);
}

bool SerialController::closeAfterFailedOpen()
{
    // The configuration requests a failed open left queued are its own and
    // worthless now: dropped, as the box may be the reason the open failed.
    flushCommandQueue();
    return closeConnection(false);
}

// An open port goes through the full sequence, an unopened port object is dropped along with the
// threads, and with no port only the threads are stopped. Returns false only when the port still
// reports open after close(), and then the object goes back into port_.
bool SerialController::closeConnection(bool sendQueued)
{
    bool result = true;
    bool open = false;
    bool exists = false;
    {
        std::shared_lock lock(threadsLock_);
        exists = port_ != nullptr;
        open = exists && port_->isOpen();
    }
    if (open) {
        // What the application queued (a stop, a start) goes out before the
        // box is told the connection ends; the poll stops first so that no
        // new status requests queue up behind it.
        stopPoll();
        // false on a failed open, whose queue closeAfterFailedOpen has already flushed.
        if (sendQueued)
            QuorixSDK::sendQueuedBeforeClose(threadsLock_, tx_, rx_);
        // Queues kDisconnectCommands disconnects and waits until the transmit thread has none
        // pending, at most kDisconnectPauseMs.
        QuorixSDK::sendDisconnects(*this, threadsLock_, tx_, waits_, kDisconnectCommands,
                                   kDisconnectPauseMs);
        // The threads end before the port is closed, so neither is still using it when it goes.
        stopThreads();
        logInfo("Closing Serial device handle.");
        std::unique_ptr<serial::Serial> port = takeOut(threadsLock_, port_);
        // Cleared right after port_, so serialPort() and getHandle() stop handing out the pointer
        // before the close.
        portRaw_.store(nullptr);
        try {
            port->close();
        } catch (const std::exception& e) {
            // A failing close is only logged; the isOpen check below decides the result.
            if (log() != nullptr)
                QUORIX_LOG_WARNING("%s" QUORIX_AT ".", e.what());
        }
        // A port that still reports open is kept for a later close to retry, so hasConnection
        // stays true.
        if (port->isOpen()) {
            result = false;
            std::unique_lock lock(threadsLock_);
            port_ = std::move(port); // the object stays
            portRaw_.store(port_.get());
        }
        logInfo("Serial device handle closed.");
    } else if (exists) {
        stopThreads();
        // The unopened port is destroyed when this local leaves the branch.
        std::unique_ptr<serial::Serial> port = takeOut(threadsLock_, port_);
        portRaw_.store(nullptr);
    } else {
        stopThreads(); // nothing but threads a failed start left behind
    }
    logInfo("Finished closing controller.");
    return result;
}

} // namespace QuorixSDK
