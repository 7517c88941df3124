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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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

/// How a wait for the box to show the effect of a command ended.
enum class Confirmation
{
    kConfirmed,   // the box showed it
    kTimedOut,    // nothing showed it before the deadline
    kFailed,      // the library gave up on a command (no reply, failure answers)
    kLost,        // the connection went away
    kInterrupted, // Ctrl-C
    kUnmatched,   // the box's replies cannot be told apart from status replies
};

/// Whether Ctrl-C ends a wait for the box.
enum class Interrupts
{
    kEndWait,          // the wait ends with kInterrupted
    kThroughInterrupt, // the wait goes on to its deadline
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
    /// Attempts the library makes at a command that gets no reply.
    static constexpr int kAttempts = 3;
    /// Model codes of the C56 family.
    static constexpr uint32_t kC56ModelA = 10014;
    static constexpr uint32_t kC56ModelB = 10015;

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

    /// Program `program`'s state as the box last reported it (all zero
    /// when there is none).
    Running programState(uint32_t program = 1) const;
    /// The box reports its heating program running (its run flag or the
    /// status bit of heater 1).
    bool heating() const;

    /// Waits, up to `timeout`, until `shown()` holds, looking again after
    /// every reply from the box.  Gives up early when the library reports
    /// a command it could not get through, the connection is lost or the
    /// user presses Ctrl-C.
    /// With kThroughInterrupt, Ctrl-C does not end the wait: for the command
    /// that makes an interrupted operation safe (stopping an axis), which
    /// must reach the box before the connection closes.
    Confirmation waitUntil(const std::function<bool()>& shown, std::chrono::milliseconds timeout,
                           Interrupts interrupts = Interrupts::kEndWait) const;
    /// Waits until the box has answered the `commands` commands the tool
    /// queued last (all of them queued before this call).  The library
    /// sends its queue in order, one command at a time, and keeps at most
    /// one status request waiting in it: so once that many replies and the
    /// status requests ahead of them (with a margin for events in delivery)
    /// have come back, the box has answered the tool's commands too.  For
    /// boxes whose status requests may pile up, see waitForQuietQueue.
    Confirmation waitForReplies(unsigned commands, std::chrono::milliseconds timeout,
                                Interrupts interrupts = Interrupts::kEndWait) const;
    /// The box orders its queue as the library describes above: serial
    /// links always, USB except for the C56 family, whose status requests
    /// may pile up ahead of a command.
    bool repliesInOrder() const;
    /// waitForReplies for the other boxes: slows the status poll for the
    /// wait and looks for a pause in the replies.
    Confirmation waitForQuietQueue(unsigned commands, std::chrono::milliseconds timeout,
                                   Interrupts interrupts = Interrupts::kEndWait) const;

    /// The library's last error log line about the port or the link (its
    /// text carries the system's reason), empty when none came.
    std::string lastPortError() const;

private:
    int openFailure(uint32_t status, const CommsInfo& info);
    Variant message(uint32_t code, Variant p1, Variant p2, Variant p3, bool* ok,
                    uint64_t handle) const;

    static void onNewValue(uint64_t handle, ControllerStatus status);
    static void onDisconnected(uint64_t handle);
    static void onError(uint64_t handle, uint32_t code);
    static void onLog(LogSeverityCode severity, const char* text);
    static bool failureCode(uint32_t code);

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
    // Error events saying the library gave up on a command of the watched
    // connection.
    static std::atomic<uint64_t> failures_;
    // Replies of the watched connection that did not come in time.
    static std::atomic<uint64_t> timeouts_;
    // When the last new-value event of the watched connection came
    // (steady clock ticks).
    static std::atomic<std::chrono::steady_clock::rep> lastNewValueNs_;
    // Set while open() runs: the first unanswered request then says what
    // the tool waits for.
    static std::atomic<bool> opening_;
    static std::atomic<bool> openNoticeShown_;
    static std::atomic<bool> openOnTerminal_;
    static std::atomic<uint32_t> openReplyTimeoutMs_;
    static std::mutex textLock_;
    static std::string openTarget_;
    static std::string lastPortError_;
    // The last disconnection event seen, for close() to wait on.
    static std::mutex disconnectLock_;
    static std::condition_variable disconnected_;
    static uint64_t lastDisconnected_;
    static uint64_t disconnections_;
};

} // namespace quorix_tool
