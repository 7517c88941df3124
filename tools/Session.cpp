#include "Session.h"

#include "Json.h"
#include "Names.h"
#include "Simulator.h"
#include "Terminal.h"
#include "UsbAccess.h"
#include "Wakeup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorix_tool {

std::atomic<uint64_t> Session::watched_{0};
std::atomic<bool> Session::lost_{false};
std::atomic<uint64_t> Session::newValues_{0};
std::atomic<uint32_t> Session::lastError_{0};
std::atomic<int> Session::verbosity_{0};
std::atomic<uint64_t> Session::failures_{0};
std::atomic<uint64_t> Session::timeouts_{0};
std::atomic<std::chrono::steady_clock::rep> Session::lastNewValueNs_{0};
std::atomic<bool> Session::opening_{false};
std::atomic<bool> Session::openNoticeShown_{false};
std::atomic<bool> Session::openOnTerminal_{false};
std::atomic<uint32_t> Session::openReplyTimeoutMs_{0};
std::mutex Session::textLock_;
std::string Session::openTarget_;
std::string Session::lastPortError_;
std::mutex Session::disconnectLock_;
std::condition_variable Session::disconnected_;
uint64_t Session::lastDisconnected_ = 0;
uint64_t Session::disconnections_ = 0;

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
    // The library opens its log file silently and carries on without one
    // when it cannot: a log the user asked for must not be missing unseen.
    if (!options_.logFile.empty()) {
        const int fd =
            ::open(options_.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0) {
            printError("cannot write the log file " + options_.logFile + ": " +
                       std::strerror(errno)); // NOLINT(concurrency-mt-unsafe): main thread
            return kExitUsage;
        }
        ::close(fd);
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
    // The log callback always runs: the library's error lines carry the
    // system's reason of a port failure, which the tool shows without -v
    // too.  (With --log-file the lines go to the file instead.)
    quorixSetCallbackLog(onLog);
    if (options_.verbosity > 0) {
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
            simulator_ =
                std::make_unique<Simulator>(options_.simSpec, options_.simSpeed, options_.simCards);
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
    {
        const std::lock_guard<std::mutex> lock(textLock_);
        openTarget_ = target_;
        lastPortError_.clear();
    }
    openOnTerminal_.store(showConnecting);
    openReplyTimeoutMs_.store(info.type == eCommsTypeUSB ? info.settings.usb.timeout
                                                         : info.settings.serial.timeout);
    openNoticeShown_.store(false);
    uint64_t disconnectionsBefore = 0;
    {
        const std::lock_guard<std::mutex> lock(disconnectLock_);
        disconnectionsBefore = disconnections_;
    }
    opening_.store(true);
    uint64_t handle = 0;
    Variant status;
    quorixProcessMessage(eQuorixFunctionMsgCode_OpenComms, 0, &status, variantPtr(&info),
                         variantPtr(&handle), variantBool(false));
    opening_.store(false);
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
    // A failed open ends with a disconnection event for handle 0, posted
    // after its log lines: once it is in, the reason of the failure is too.
    // Bounded: a stuck event thread must not hold the tool.
    {
        std::unique_lock<std::mutex> lock(disconnectLock_);
        disconnected_.wait_for(lock, std::chrono::seconds(1), [disconnectionsBefore] {
            return disconnections_ != disconnectionsBefore;
        });
    }
    return openFailure(status.vUint32, info);
}

namespace {

/// The system's reason in a log line of the port layer ("... port /dev/x:
/// Permission denied (errno 13) [file, line n]."): "Permission denied
/// (errno 13)", with the number in `error`; empty and 0 when there is none.
std::string systemReason(const std::string& line, int& error)
{
    error = 0;
    const size_t mark = line.find("(errno ");
    if (mark == std::string::npos) {
        return {};
    }
    const size_t close = line.find(')', mark);
    if (close == std::string::npos) {
        return {};
    }
    error = std::atoi(line.c_str() + mark + 7);
    const size_t colon = line.rfind(": ", mark);
    const size_t start = colon == std::string::npos ? 0 : colon + 2;
    return line.substr(start, close + 1 - start);
}

/// The last error line of a log file that carries a system error number.
std::string lastErrnoLine(const std::string& logFile)
{
    std::ifstream in(logFile);
    std::string found;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Error: ") != std::string::npos &&
            line.find("(errno ") != std::string::npos) {
            found = line;
        }
    }
    return found;
}

} // namespace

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
            // The library's log line carries the system's reason.
            int error = 0;
            std::string line = lastPortError();
            if (line.empty() && !options_.logFile.empty()) {
                line = lastErrnoLine(options_.logFile); // the lines went to the file
            }
            const std::string reason = systemReason(line, error);
            if (error == ENOENT) {
                printError("no serial port " + port);
                return kExitNoDevice;
            }
            if (error == EACCES || error == EPERM) {
                printError("no permission to open " + port + ": " + reason +
                           "; add yourself to its group (usually dialout): sudo usermod -aG "
                           "dialout $USER, then log in again");
                return kExitNoDevice;
            }
            if (error == ENOTTY) {
                printError(port + " is not a serial port");
                return kExitNoDevice;
            }
            if (error != 0) {
                printError("cannot open serial port " + port + ": " + reason);
                return kExitNoDevice;
            }
            // No reason came (a log file takes the lines): look for one.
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
        lastNewValueNs_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        newValues_.fetch_add(1);
        Wakeup::instance().post();
    }
}

void Session::onDisconnected(uint64_t handle)
{
    {
        const std::lock_guard<std::mutex> lock(disconnectLock_);
        lastDisconnected_ = handle;
        ++disconnections_;
    }
    disconnected_.notify_all();
    if (handle != 0 && handle == watched_.load()) {
        lost_.store(true);
        Wakeup::instance().post();
    }
}

bool Session::failureCode(uint32_t code)
{
    // The library gave up on a command: no reply after its attempts, failure
    // answers, or a link that no longer carries anything.
    return code == eSDKErrorFailureResponse || code == eSDKErrorSerialSendFailed ||
           code == eSDKErrorUSBSendFailed || code == eSDKErrorUSBReceiverTerminated;
}

void Session::onError(uint64_t handle, uint32_t code)
{
    const uint64_t watched = watched_.load();
    if (handle == 0 || handle == watched) {
        lastError_.store(code);
    }
    if (handle != 0 && handle == watched && failureCode(code)) {
        failures_.fetch_add(1);
        Wakeup::instance().post();
    }
    if (handle != 0 && handle == watched && code == eSDKErrorReceiveTimeout) {
        timeouts_.fetch_add(1);
    }
    // A box that does not answer keeps the open waiting for its
    // configuration replies until the library gives up: say so once,
    // rather than sitting silent.
    if (code == eSDKErrorReceiveTimeout && handle == 0 && opening_.load() &&
        !openNoticeShown_.exchange(true)) {
        std::string target;
        {
            const std::lock_guard<std::mutex> lock(textLock_);
            target = openTarget_;
        }
        // How long the library goes on depends on how many requests stay
        // unanswered: name what it does rather than promise an end.
        std::fprintf(stderr,
                     "%squorix: no answer from %s yet; waiting for the controller's "
                     "configuration replies (the library tries each request %d times, %.3g s "
                     "each, before it gives up)\n",
                     openOnTerminal_.load() ? "\r\x1b[K" : "", target.c_str(), kAttempts,
                     static_cast<double>(openReplyTimeoutMs_.load()) / 1000.0);
        std::fflush(stderr);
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
    if (text == nullptr) {
        return;
    }
    // Error lines of the port layer end in the system's reason and its
    // number ("...: Permission denied (errno 13) [file, line n]."): keep the
    // last one, for the message of a failed open.
    if (severity == eLogSeverityError && std::strstr(text, "(errno ") != nullptr) {
        const std::lock_guard<std::mutex> lock(textLock_);
        lastPortError_ = text;
    }
    // The text carries its own time stamp and severity.
    if (verbosity_.load() > 0) {
        std::fprintf(stderr, "libQuorixSDK: %s\n", text);
    }
}

std::string Session::lastPortError() const
{
    const std::lock_guard<std::mutex> lock(textLock_);
    return lastPortError_;
}

Running Session::programState(uint32_t program) const
{
    Running record{};
    message(eQuorixFunctionMsgCode_GetProgramState, variantU32(program), variantPtr(&record));
    return record;
}

bool Session::heating() const
{
    const Running record = programState(1);
    return (record.runFlags & QUORIX_RUNNING_FLAG_PROGRAM_RUNNING) != 0 ||
           record.status.flag.heater1Started != 0;
}

bool Session::repliesInOrder() const
{
    CommsInfo info{};
    message(eQuorixFunctionMsgCode_GetCommsInfo, variantPtr(&info));
    if (info.type != eCommsTypeUSB) {
        return true;
    }
    const uint32_t model = message(eQuorixFunctionMsgCode_GetControllerId).vUint32;
    return model != kC56ModelA && model != kC56ModelB;
}

Confirmation Session::waitUntil(const std::function<bool()>& shown,
                                std::chrono::milliseconds timeout, Interrupts interrupts) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const uint64_t failures = failures_.load();
    while (true) {
        // Every reply (and every failure, loss or Ctrl-C) posts the wakeup,
        // so the condition is looked at again after each of them.
        if (shown()) {
            return Confirmation::kConfirmed;
        }
        if (lost()) {
            return Confirmation::kLost;
        }
        if (failures_.load() != failures) {
            return Confirmation::kFailed;
        }
        if (interrupts == Interrupts::kEndWait && Wakeup::instance().interrupted()) {
            return Confirmation::kInterrupted;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return Confirmation::kTimedOut;
        }
        Wakeup::instance().wait(std::chrono::ceil<std::chrono::milliseconds>(
            std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                          std::chrono::milliseconds(200))));
    }
}

Confirmation Session::waitForQuietQueue(unsigned commands, std::chrono::milliseconds timeout,
                                        Interrupts interrupts) const
{
    // Status requests that pile up ahead of a command hide when it has been
    // answered.  With the poll slowed to one request a second, a pause in
    // the replies longer than half of that means the queue ran empty: every
    // command queued before the pause has been sent and answered.
    constexpr uint32_t kSlowRateMs = 1000;
    static constexpr auto kQuiet = std::chrono::milliseconds(kSlowRateMs / 2);
    const uint32_t rate = message(eQuorixFunctionMsgCode_GetDataRate).vUint32;
    if (rate == 0 ||
        !message(eQuorixFunctionMsgCode_SetDataRate, variantU32(kSlowRateMs)).vBoolean) {
        return Confirmation::kUnmatched;
    }
    const auto start = std::chrono::steady_clock::now();
    const uint64_t needed = newValues() + commands;
    const Confirmation confirmation = waitUntil(
        [this, start, needed] {
            const auto last = std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(lastNewValueNs_.load()));
            return newValues() >= needed &&
                   std::chrono::steady_clock::now() - std::max(last, start) >= kQuiet;
        },
        timeout, interrupts);
    message(eQuorixFunctionMsgCode_SetDataRate, variantU32(rate));
    return confirmation;
}

Confirmation Session::waitForReplies(unsigned commands, std::chrono::milliseconds timeout,
                                     Interrupts interrupts) const
{
    if (!repliesInOrder()) {
        return waitForQuietQueue(commands, timeout, interrupts);
    }
    // Ahead of the tool's commands: the status request in flight and the
    // one queued; replies that came before this call but whose events are
    // still on their way count as well.
    constexpr unsigned kAhead = 2;
    constexpr unsigned kInDelivery = 2;
    const uint64_t needed = newValues() + commands + kAhead + kInDelivery;
    // A command sent again after a timeout may meet the late reply of its
    // first attempt: each timeout asks for one reply more.
    const uint64_t timeouts = timeouts_.load();
    return waitUntil(
        [this, needed, timeouts] { return newValues() >= needed + (timeouts_.load() - timeouts); },
        timeout, interrupts);
}

} // namespace quorix_tool
