// Wakeup: what the tool's main loop sleeps on.  Three things wake it: a new
// reading from the library (the new-value callback), a connection going away
// (the disconnected callback) and the user asking to stop (SIGINT, SIGTERM,
// SIGHUP).  The signal handler only sets an atomic flag and writes to an
// eventfd, both async-signal-safe; the main loop sees the flag and closes
// the connection itself, so an interrupted command never leaves the box
// talking to nobody.
//
// Thread safety: post() may be called from any thread and from a signal
// handler; wait() from one thread at a time (the main thread).
#pragma once

#include <atomic>
#include <chrono>

namespace quorix_tool {

class Wakeup
{
public:
    static Wakeup& instance();

    /// Catches SIGINT, SIGTERM and SIGHUP: the first sets the interrupt,
    /// the second prints that the tool is finishing and that one more
    /// aborts, the third ends the process the default way.  Ignores SIGPIPE.
    void installSignalHandlers();

    /// Wakes the waiter.  Async-signal-safe.
    void post() noexcept;

    /// Sleeps until post() or the timeout; true when woken by post().  Posts
    /// made since the last wait() count, so none is lost between a check and
    /// the wait.
    bool wait(std::chrono::milliseconds timeout);

    /// Sleeps until `deadline` or an interrupt, whichever comes first, waking
    /// for posts in between only to go back to sleep.  True when the deadline
    /// passed without an interrupt.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline);

    /// The user asked to stop.
    bool interrupted() const { return interrupted_.load(); }
    void setInterrupted() noexcept;

    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

private:
    Wakeup();
    ~Wakeup();

    int fd_ = -1;
    std::atomic<bool> interrupted_{false};
};

} // namespace quorix_tool
