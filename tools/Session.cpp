#include "Session.h"

#include "Json.h"
#include "Names.h"
#include "Simulator.h"
#include "Terminal.h"
#include "UsbAccess.h"
#include "Wakeup.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorix_tool {

std::atomic<uint64_t> Session::watched_{0};
std::atomic<bool> Session::lost_{false};
std::atomic<uint64_t> Session::newValues_{0};
std::atomic<uint32_t> Session::lastError_{0};
std::atomic<int> Session::verbosity_{0};
std::mutex Session::disconnectLock_;
std::condition_variable Session::disconnected_;
uint64_t Session::lastDisconnected_ = 0;

void printError(const std::string& message)
{
    std::fprintf(stderr, "quorix: %s\n", message.c_str());
    recordError(message);
}

Variant variantU32(uint32_t value)
{
    Variant variant;
    variant.vUint32 = value;
    return variant;
}

Variant variantBool(bool value)
{
    Variant variant;
    variant.vBoolean = value;
    return variant;
}

Variant variantFloat(float value)
{
    Variant variant;
    variant.vFloat32 = value;
    return variant;
}

Variant variantU64(uint64_t value)
{
    Variant variant;
    variant.vUint64 = value;
    return variant;
}

Variant variantPtr(void* pointer)
{
    Variant variant;
    variant.vPtr = pointer;
    return variant;
}

Session::Session(ConnectionOptions options) : options_(std::move(options))
{
    verbosity_.store(options_.verbosity);
}

Session::~Session()
{
    close();
    if (started_) {
        quorixRemoveCallbackNewValue(onNewValue);
        quorixRemoveCallbackControllerDisconnected(onDisconnected);
        quorixRemoveCallbackError(onError);
        quorixRemoveCallbackLog(onLog);
        quorixExitSDK();
    }
    // The simulated box goes last: the library's close talks to it.
    simulator_.reset();
}

int Session::start()
{
    if (started_) {
        return kExitOk;
    }
    Variant result;
    // Without --log-file the library writes no file into the working
    // directory; its lines reach the log callback, shown with -v.
    quorixProcessMessage(options_.logFile.empty() ? eQuorixFunctionMsgCode_DisableLogFile
                                                  : eQuorixFunctionMsgCode_EnableLogFile,
                         0, &result, Variant(), Variant(), Variant());
    if (!quorixInitialiseSDK(options_.logFile.empty() ? nullptr : options_.logFile.c_str(), nullptr,
                             false)) {
        printError("cannot initialise libQuorixSDK (USB layer or runtime log); run with -v");
        return kExitFailed;
    }
    started_ = true;
    quorixSetCallbackNewValue(onNewValue);
    quorixSetCallbackControllerDisconnected(onDisconnected);
    quorixSetCallbackError(onError);
    if (options_.verbosity > 0) {
        quorixSetCallbackLog(onLog);
        // -v: errors, warnings and lifecycle lines; -vv and more: the
        // library's tracing levels 1 to 3.
        quorixProcessMessage(eQuorixFunctionMsgCode_EnableLogging, 0, &result,
                             variantU32(static_cast<uint32_t>(options_.verbosity - 1)), Variant(),
                             Variant());
    }
    return kExitOk;
}

int Session::open()
{
    if (const int code = start(); code != kExitOk) {
        return code;
    }
    CommsInfo info{};
    if (options_.usb) {
        quorixInitialiseUSBCommsInfo(
            &info, options_.usbSerial.empty() ? nullptr : options_.usbSerial.c_str());
        target_ = options_.usbSerial.empty() ? "USB" : "USB controller " + options_.usbSerial;
    } else {
        std::string port = options_.port;
        if (options_.simulate) {
            if (options_.simulateByDefault) {
                std::fprintf(stderr, "quorix: no --port or --usb given: using a simulated "
                                     "controller (--simulate)\n");
            }
            simulator_ = std::make_unique<Simulator>(options_.simSpec, options_.simSpeed);
            if (!simulator_->error().empty()) {
                printError(simulator_->error());
                return kExitFailed;
            }
            port = simulator_->portPath();
            target_ = "simulated " + simulator_->description();
        } else {
            target_ = port;
        }
        quorixInitialiseSerialCommsInfo(&info, port.c_str());
        if (port.size() > sizeof info.settings.serial.port - 1) {
            printError("serial port path too long (at most 63 characters): " + port);
            return kExitUsage;
        }
    }

    if (Wakeup::instance().interrupted()) {
        printError("interrupted before connecting to " + target_);
        return kExitInterrupted;
    }
    // An open takes a moment (the handshake, the box's configuration): say
    // what is happening on a terminal, and take the line away afterwards.
    const bool showConnecting = options_.verbosity == 0 && isTerminal(stderr);
    if (showConnecting) {
        std::fprintf(stderr, "quorix: connecting to %s ...", target_.c_str());
        std::fflush(stderr);
    }
    uint64_t handle = 0;
    Variant status;
    quorixProcessMessage(eQuorixFunctionMsgCode_OpenComms, 0, &status, variantPtr(&info),
                         variantPtr(&handle), variantBool(false));
    if (showConnecting) {
        std::fprintf(stderr, "\r\x1b[K");
    }
    const bool connected = (status.vUint32 & eConnectionStatusConnected) != 0 && handle != 0;
    // Ctrl-C while the open ran: the user no longer wants the command, so
    // nothing is sent to the box beyond closing the connection.
    if (Wakeup::instance().interrupted()) {
        if (connected) {
            handle_ = handle;
            watched_.store(handle);
            close();
        }
        printError("interrupted while connecting to " + target_ + "; nothing was done");
        return kExitInterrupted;
    }
    if (connected) {
        handle_ = handle;
        watched_.store(handle);
        if (options_.verbosity > 0) {
            std::fprintf(stderr, "quorix: connected to %s, handle %llu\n", target_.c_str(),
                         static_cast<unsigned long long>(handle));
        }
        return kExitOk;
    }
    return openFailure(status.vUint32, info);
}

int Session::openFailure(uint32_t status, const CommsInfo& info)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%03x", status);
    if ((status & eConnectionStatusConnected) != 0) {
        printError("the library opened " + target_ + " but refused to register it (status " + hex +
                   ")");
        return kExitFailed;
    }
    if (info.type == eCommsTypeUSB) {
        if ((status & eConnectionStatusMultipleDevices) != 0) {
            printError("several controllers on USB and none with that serial number; choose one "
                       "with --usb=SERIAL (see 'quorix list')");
            return kExitUsage;
        }
        if ((status & eConnectionStatusDeviceNotFound) != 0) {
            const std::string blocked = inaccessibleUsbController();
            if (!blocked.empty()) {
                printError("no permission to open the USB controller " + blocked +
                           "; install the udev rule '" + udevRule() +
                           "' as /etc/udev/rules.d/60-quorix.rules and replug it");
            } else if (!options_.usbSerial.empty()) {
                printError("no controller with serial number " + options_.usbSerial + " on USB");
            } else {
                printError("no controller found on USB");
            }
            return kExitNoDevice;
        }
    } else {
        const std::string port = info.settings.serial.port;
        if ((status & (eConnectionStatusInvalidPort | eConnectionStatusPortError |
                       eConnectionStatusUnexpectedError)) != 0) {
            struct stat st = {};
            if (stat(port.c_str(), &st) != 0) {
                printError("no serial port " + port);
                return kExitNoDevice;
            }
            if (access(port.c_str(), R_OK | W_OK) != 0) {
                printError("no permission to open " + port +
                           "; add yourself to its group (usually dialout): sudo usermod -aG "
                           "dialout $USER, then log in again");
                return kExitNoDevice;
            }
            // A path that opens but is no terminal is a mistake in --port.
            const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            const bool terminal = fd >= 0 && isatty(fd) == 1;
            if (fd >= 0) {
                ::close(fd);
            }
            if (fd >= 0 && !terminal) {
                printError(port + " is not a serial port");
                return kExitNoDevice;
            }
            printError("cannot open serial port " + port + " (status " + hex + ")");
            return kExitNoDevice;
        }
    }
    if ((status & eConnectionStatusConfigurationFailed) != 0) {
        printError("no controller answered on " + target_ +
                   " (its configuration requests went unanswered)");
        return kExitNoDevice;
    }
    std::string reason;
    if (const char* name = sdkErrorName(lastError_.load()); name != nullptr) {
        reason = ", last error " + std::string(name);
    }
    printError("cannot connect to " + target_ + " (status " + hex + reason +
               "); run with -v for the library's log");
    return kExitFailed;
}

bool Session::close()
{
    if (handle_ == 0) {
        return true;
    }
    const uint64_t handle = handle_;
    handle_ = 0;
    watched_.store(0);
    // A serial close waits out the box's disconnect pause (two seconds): let
    // what the command printed reach a pipe before that, not after.
    std::fflush(stdout);
    const Variant closed = message(eQuorixFunctionMsgCode_CloseComms, Variant(), Variant(),
                                   Variant(), nullptr, handle);
    // Events arrive in posting order: once the disconnection event of this
    // handle is in, every log line of the close has been delivered (shown
    // with -v).  Bounded: a stuck event thread must not hold the tool.
    std::unique_lock<std::mutex> lock(disconnectLock_);
    disconnected_.wait_for(lock, std::chrono::seconds(2),
                           [handle] { return lastDisconnected_ == handle; });
    return closed.vBoolean;
}

Variant Session::message(uint32_t code, Variant p1, Variant p2, Variant p3, bool* ok) const
{
    return message(code, p1, p2, p3, ok, handle_);
}

Variant Session::message(uint32_t code, Variant p1, Variant p2, Variant p3, bool* ok,
                         uint64_t handle) const
{
    Variant result;
    const bool dispatched = quorixProcessMessage(code, handle, &result, p1, p2, p3);
    if (ok != nullptr) {
        *ok = dispatched;
    }
    return result;
}

std::string Session::sizedText(uint32_t code, uint32_t size) const
{
    std::vector<char> buffer(size + 1, '\0');
    message(code, variantPtr(buffer.data()), variantU32(size));
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

std::string Session::fixedText(uint32_t code, uint32_t size, Variant p2, Variant p3) const
{
    // The fixed-size rows write `size` bytes; the slack keeps a terminator.
    std::vector<char> buffer(size + 8, '\0');
    message(code, variantPtr(buffer.data()), p2, p3);
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

void Session::onNewValue(uint64_t handle, ControllerStatus /*status*/)
{
    if (handle != 0 && handle == watched_.load()) {
        newValues_.fetch_add(1);
        Wakeup::instance().post();
    }
}

void Session::onDisconnected(uint64_t handle)
{
    {
        const std::lock_guard<std::mutex> lock(disconnectLock_);
        lastDisconnected_ = handle;
    }
    disconnected_.notify_all();
    if (handle != 0 && handle == watched_.load()) {
        lost_.store(true);
        Wakeup::instance().post();
    }
}

void Session::onError(uint64_t handle, uint32_t code)
{
    const uint64_t watched = watched_.load();
    if (handle == 0 || handle == watched) {
        lastError_.store(code);
    }
    // The library keeps a connection registered when its box goes away (a
    // pulled cable, a closed pseudo-terminal); the transmit side gives up
    // with one of these codes and nothing reaches the box after it.
    const bool dead = code == eSDKErrorSerialSendFailed || code == eSDKErrorUSBSendFailed ||
                      code == eSDKErrorUSBReceiverTerminated;
    if (dead && handle != 0 && handle == watched) {
        lost_.store(true);
        Wakeup::instance().post();
    }
    if (verbosity_.load() > 0) {
        const char* name = sdkErrorName(code);
        std::fprintf(stderr, "libQuorixSDK: error event %s (0x%08X), handle %llu\n",
                     name != nullptr ? name : "?", code, static_cast<unsigned long long>(handle));
    }
}

void Session::onLog(LogSeverityCode severity, const char* text)
{
    // The text carries its own time stamp and severity.
    (void)severity;
    std::fprintf(stderr, "libQuorixSDK: %s\n", text != nullptr ? text : "");
}

} // namespace quorix_tool
