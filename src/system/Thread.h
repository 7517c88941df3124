// Thread: the base of every concurrent activity of the library.
//
// A concrete thread derives from Thread and overrides initialise(), run() and
// cleanup().  run() loops until terminate() becomes true and returns 0 for a
// normal end or an error code:
//
//     int run() override
//     {
//         while (!terminate()) {
//             doOnePass();
//             waitFor(interval()); // returns early on stop(), kill() or wake()
//         }
//         return 0;
//     }
//
// Termination is cooperative: stop() only asks, kill() asks and waits.  Use
// waitFor()/waitUntil() instead of Sleep() between passes so that a stop
// request ends the wait at once instead of after a whole interval.
//
// Lifecycle: idle (0) -> start() -> running (1) -> run() returns: stopped (2)
// when it returned 0, error (3) otherwise; initialise() returning non-zero
// gives error (3) without calling run(); a platform failure to create the
// thread gives start-failed (4).  A thread that is not running may be started
// again.
//
// Destruction: deleting a Thread waits for its platform thread to end.  The
// derived class's members are already gone by the time ~Thread() runs, so a
// subclass whose run() or cleanup() uses its own members must call kill() at
// the start of its own destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace QuorixSDK {

class IThread
{
public:
    enum Status
    {
        eThreadStatusIdle = 0,        ///< constructed, never started
        eThreadStatusRunning = 1,     ///< started, run() has not returned yet
        eThreadStatusStopped = 2,     ///< run() returned 0
        eThreadStatusError = 3,       ///< initialise() or run() returned an error
        eThreadStatusStartFailed = 4, ///< the platform thread was not created
    };

    virtual bool start(int stackSize = 0) = 0;
    virtual void stop() = 0;
    virtual bool kill() = 0;
    virtual bool setPriority(int priority) = 0;
    virtual bool setAffinity(int mask) = 0;
    virtual Status status() const = 0;
    virtual int error() const = 0;
    virtual void setInterval(uint32_t /*ms*/) {}
    virtual uint32_t interval() const { return 0; }
    virtual ~IThread() = default;
    virtual void destroy() = 0;
    virtual bool terminate() const = 0;
    virtual void setTerminate() = 0;
    virtual void setError(int error) = 0;
    virtual void setStatus(Status status) = 0;
    virtual int initialise() { return 0; }
    virtual void cleanup() {}
    virtual int run() { return 0; }
};

class ThreadPrivate;
class ThreadDelegate;

class Thread : public IThread
{
public:
    /// Thread-safe: no (constructs the object only; nothing runs yet).
    Thread();
    /// Waits for the platform thread (as kill()).  From the thread itself the
    /// platform thread is detached instead, see destroy().
    ~Thread() override;

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// Starts the platform thread with stackSize bytes of stack (> 0) or the
    /// platform default (<= 0).  False when already running, when called from
    /// the thread itself, or when the platform refuses (status 4, error = the
    /// platform code, e.g. 22 for a stack below the platform minimum).
    /// Clears the terminate flag and any pending wake() first.  A previous,
    /// finished platform thread is joined before the new one is created.
    /// Thread-safe: yes, against every other operation.
    bool start(int stackSize = 0) override;
    /// Sets the terminate flag and wakes a waitFor()/waitUntil(); returns at once.
    /// Thread-safe: yes, from any thread, including the thread itself.
    void stop() override;
    /// Sets the terminate flag, wakes the thread and waits for it to end.
    /// Returns true once no platform thread is left to wait for.  Called from
    /// the thread itself it cannot wait: it only sets the flag and returns
    /// false.  Thread-safe: yes; concurrent callers all wait.
    bool kill() override;
    /// Applies a scheduling priority, accepted only within the minimum and
    /// maximum of the thread's policy (SCHED_OTHER: 0 only).  False when the
    /// thread was never started or the platform refuses.  Thread-safe: yes.
    bool setPriority(int priority) override;
    /// Restricts the thread to the processors whose bit is set in mask
    /// (bit n = processor n, n < 32).  False for an empty mask, a thread
    /// that was never started, or a platform refusal.  Thread-safe: yes.
    bool setAffinity(int mask) override;
    /// Thread-safe: yes (atomic).
    Status status() const override;
    /// The platform result of start(), then the result of initialise()/run().
    /// Thread-safe: yes (atomic).
    int error() const override;
    /// Period in milliseconds subclasses use between passes; default 1000.
    /// Thread-safe: yes (atomic).
    void setInterval(uint32_t ms) override;
    /// Thread-safe: yes (atomic).
    uint32_t interval() const override;
    /// kill(), then resets error, status (idle), terminate flag and stack size.
    /// Called from the thread itself (a thread deleting itself) it cannot
    /// wait: the platform thread is detached and will not touch this object
    /// again once the current initialise()/run()/cleanup() call returns; the
    /// caller must not touch the object after deleting it.
    /// Thread-safe: yes.
    void destroy() override;
    /// True once stop(), kill() or setTerminate() asked the thread to end.
    /// Thread-safe: yes (atomic).
    bool terminate() const override;
    /// Same as stop(). Thread-safe: yes.
    void setTerminate() override;
    /// Thread-safe: yes (atomic).
    void setError(int error) override;
    /// Thread-safe: yes (atomic).
    void setStatus(Status status) override;

    /// Overridables; the base versions return 0 / do nothing.  Called on the
    /// platform thread, in the order initialise(), run() (only when
    /// initialise() returned 0), cleanup().
    int initialise() override;
    void cleanup() override;
    int run() override;

    // --- Wake-up facility -------------------------------------------------
    // One internal event per thread, set by wake(), stop(), kill() and
    // setTerminate().  A wake() that comes while the thread is not waiting is
    // remembered and ends its next wait at once, so work queued between a
    // pass and the following wait is never missed.

    /// Wakes the thread from waitFor()/waitUntil() without asking it to stop
    /// (e.g. after queueing work for it).  Thread-safe: yes, from any thread.
    void wake();
    /// Blocks the calling thread for up to ms milliseconds (monotonic clock)
    /// or until wake(), stop(), kill() or setTerminate(); consumes a pending
    /// wake().  Returns true when woken early (or terminate() is set), false
    /// when the full time elapsed.  Meant for the thread's own run().
    /// Thread-safe: yes.
    bool waitFor(uint32_t ms);
    /// Blocks until ready() is true, terminate() is set, or ms milliseconds
    /// have passed, whichever comes first; returns ready() at the end.
    /// ready() is evaluated with the thread's internal wait lock held, so it
    /// must be quick, must not call wait functions of this thread, and must
    /// read state that is atomic or guarded by its own lock.  Whoever makes
    /// ready() true must call wake() afterwards.  A pending wake() is consumed.
    /// Thread-safe: yes.
    bool waitUntil(uint32_t ms, const std::function<bool()>& ready);
    /// True when called on this object's platform thread.
    /// Thread-safe: yes.
    bool isCurrentThread() const;

private:
    std::atomic<uint32_t> interval_{1000};
    std::unique_ptr<ThreadPrivate> impl_;
};

} // namespace QuorixSDK
