// WatchDogThread: a flight recorder for one communication thread.
//
// The watched thread pushes a short, time-stamped line at each step of its
// work and clears the recorder at the start of each pass of its loop.  While
// it keeps making progress the lines are thrown away unseen.  When it stops
// pushing and clearing for longer than the expiry time while lines are
// pending, the watchdog writes the pending lines, oldest first, to the runtime
// log as bare lines, once per stall, so the log shows exactly where the thread
// stood still:
//
//     Time(us)[1733925600123456] Info: Watchdog: Tx Queue Size [1]
//     Time(us)[1733925600123502] Info: Watchdog: Tx Sending CMD [300], Attempts to Send [0]-[3]
//     Time(us)[1733925600123610] Info: Watchdog: Tx Waiting for command reply received signal.
//
// The owner starts it with interval 100 ms and sets the expiry (2000 ms by
// default).  The loop does not look every interval: it sleeps until the
// earliest moment a dump can be due (last activity + expiry + 1 ms while
// lines are pending, else now + the larger of expiry and interval), so a
// watched thread that keeps making progress wakes it about once per expiry
// time, not ten times a second.  A pending stall is written within a
// millisecond or so of its expiry; with nothing pending, a line pushed later
// is written one expiry after its push, or at the next look when the
// interval is the longer.  The sleep is on the thread's wake-up facility:
// stopping the thread or changing the expiry ends it at once.
//
// Thread safety: pushLine, clear and setExpiryTime may be called from any
// thread; they share one lock with the dump, so a pushLine waits for a dump in
// progress to finish.
#pragma once

#include "system/Mutex.h"
#include "system/Thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace QuorixSDK {

class WatchDogThread : public Thread
{
public:
    /// Expiry 2000 ms, last activity now, nothing pending.
    WatchDogThread();
    /// Stops and joins the thread; lines still pending are discarded unwritten.
    ~WatchDogThread() override;

    /// Appends "Time(us)[<now>] Info: <text>" (each part cut at 1023
    /// characters), marks lines pending and records activity.  An allocation
    /// failure drops the line.  Thread-safe: yes.
    void pushLine(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    /// Discards every pending line and records activity.  Thread-safe: yes.
    void clear() noexcept;
    /// Sets how long the watched thread may stay silent before a dump, and
    /// wakes the loop to look again with it.  Thread-safe: yes.
    void setExpiryTime(uint64_t milliseconds) noexcept;
    /// The current expiry time in milliseconds.  Thread-safe: yes.
    uint64_t expiryTime() noexcept;
    /// Looks the loop has taken since construction (diagnostics: a watched
    /// thread that keeps making progress causes about one per expiry time).
    /// Thread-safe: yes.
    uint64_t looks() const noexcept { return looks_.load(std::memory_order_relaxed); }

    int initialise() override { return 0; }
    void cleanup() override {}
    /// Until stopped: dumps the pending lines when the watched thread has
    /// been silent for longer than the expiry time, then sleeps until the
    /// next moment a dump can be due.
    int run() override;

private:
    /// Dumps when due; answers how long to sleep before the next look.
    uint64_t dumpIfExpired();

    MutexHandle lock_;
    std::deque<std::string> lines_; // guarded by lock_
    uint64_t expiryMs_ = 2000;      // guarded by lock_
    uint64_t lastActivityMs_ = 0;   // guarded by lock_; monotonic clock
    bool pending_ = false;          // guarded by lock_
    std::atomic<uint64_t> looks_{0};
};

} // namespace QuorixSDK
