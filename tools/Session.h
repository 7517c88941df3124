// Session: the tool's one use of libQuorixSDK, start to end.
//
// It initialises the library, registers the tool's callbacks, opens the
// connection the options name (starting the in-process simulator for
// `--simulate`), runs messages through quorixProcessMessage, and on the way
// out closes the connection and shuts the library down.  Everything goes
// through the public C API.
//
// Thread safety: a Session belongs to the main thread.  The callbacks run on
// the library's event thread and touch only atomics and the Wakeup.
#pragma once

#include "quorix/QuorixSDK.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorix_tool {

class Simulator;

enum ExitCode : int
{
    kExitOk = 0,
    kExitFailed = 1,       // the operation failed
    kExitUsage = 2,        // bad command line
    kExitNoDevice = 3,     // no controller to talk to
    kExitInterrupted = 130 // Ctrl-C during a command that was not done
};

/// Prints "quorix: <message>" as one line on stderr.
void printError(const std::string& message);

struct ConnectionOptions
{
    std::string port; // --port PATH
    bool usb = false; // --usb[=SERIAL]
    std::string usbSerial;
    bool simulate = false;          // --simulate[=GROUP]
    bool simulateByDefault = false; // no connection named: say so when connecting
    std::string simSpec;
    /// --card SLOT=CODE, for the simulated box
    std::vector<std::string> simCards;
    double simSpeed = 1.0; // --sim-speed X
    int verbosity = 0;     // -v count
    std::string logFile;   // --log-file PATH
};

/// Variants with all eight bytes defined.
Variant variantU32(uint32_t value);
Variant variantBool(bool value);
Variant variantFloat(float value);
Variant variantU64(uint64_t value);
Variant variantPtr(void* pointer);

class Session
{
public:
    explicit Session(ConnectionOptions options);
    /// Closes the connection when open and shuts the library down.
    ~Session();

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Initialises the library; an exit code.
    int start();
    /// start() and opens the connection; an exit code, with the reason
    /// printed when it is not kExitOk.  Ctrl-C before the open returns
    /// closes the connection again and gives kExitInterrupted.
    int open();
    /// Closes the connection (once); false when the library could not.
    bool close();

    uint64_t handle() const { return handle_; }
    /// The connection went away without close(): a disconnection event, or
    /// an error event saying the link to the box is dead.
    bool lost() const { return lost_.load(); }
    /// New-value events seen for the connection.
    uint64_t newValues() const { return newValues_.load(); }
    /// A human name of where the session is connected ("/dev/ttyUSB0").
    const std::string& target() const { return target_; }

    /// Runs one message for the connection; `ok` receives the dispatcher's
    /// answer (false only for an unknown code).
    Variant message(uint32_t code, Variant p1 = Variant(), Variant p2 = Variant(),
                    Variant p3 = Variant(), bool* ok = nullptr) const;
    /// A text message taking (buffer, size): 5, 6, 9, 10, 37 to 40.
    std::string sizedText(uint32_t code, uint32_t size) const;
    /// A text message taking (buffer of `size`, p2, p3): 51 to 66.
    std::string fixedText(uint32_t code, uint32_t size, Variant p2 = Variant(),
                          Variant p3 = Variant()) const;

    /// The last SDK error code posted for this connection (or handle 0), 0
    /// when none.
    uint32_t lastError() const { return lastError_.load(); }

private:
    int openFailure(uint32_t status, const CommsInfo& info);
    Variant message(uint32_t code, Variant p1, Variant p2, Variant p3, bool* ok,
                    uint64_t handle) const;

    static void onNewValue(uint64_t handle, ControllerStatus status);
    static void onDisconnected(uint64_t handle);
    static void onError(uint64_t handle, uint32_t code);
    static void onLog(LogSeverityCode severity, const char* text);

    ConnectionOptions options_;
    std::unique_ptr<Simulator> simulator_;
    std::string target_;
    bool started_ = false;
    uint64_t handle_ = 0;

    // Read by the callbacks on the event thread.
    static std::atomic<uint64_t> watched_;
    static std::atomic<bool> lost_;
    static std::atomic<uint64_t> newValues_;
    static std::atomic<uint32_t> lastError_;
    static std::atomic<int> verbosity_;
    // The last disconnection event seen, for close() to wait on.
    static std::mutex disconnectLock_;
    static std::condition_variable disconnected_;
    static uint64_t lastDisconnected_;
};

} // namespace quorix_tool
