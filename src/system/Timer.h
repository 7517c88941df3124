// Timer: calls a list of callbacks after an interval, once or repeatedly, on
// a thread of its own.
//
//     Timer timer;
//     timer.addCallback(&onTick, this);
//     timer.setInterval(250);
//     timer.setMode(Timer::eTimerModeRepeat);
//     timer.start();
//     ...
//     timer.stop();
//
// Configuration (addCallback, setInterval, setMode) is only taken while the
// timer is not running and ignored while it runs.  Each pass waits until the
// interval has elapsed since the pass began (monotonic clock, 1 ms
// resolution, blocking — no processor time is used while waiting), then calls
// every callback in the order added, with the timer and the callback's data
// pointer.  Mode eTimerModeRepeat (1) repeats; any other mode fires once and
// the timer thread ends.  Callbacks run on the timer thread; they may call
// stop() but must not delete the timer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace QuorixSDK {

class TimerPrivate;

class Timer
{
public:
    // A fixed underlying type: any int is a valid Mode (all but 1 fire once).
    enum Mode : int
    {
        eTimerModeOnce = 0,   ///< fire once (as does any mode other than 1)
        eTimerModeRepeat = 1, ///< fire every interval until stopped
    };

    using Callback = void (*)(Timer* timer, void* data);

    /// Interval 1000 ms, mode 1, no callbacks.  Thread-safe: n/a.
    Timer();
    /// Stops the timer and waits for its thread to end, then drops the
    /// callbacks.  Must not run on the timer's own thread (from a callback).
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Appends a callback (null functions are ignored); ignored while running.
    /// Thread-safe: yes.
    void addCallback(Callback fn, void* data);
    /// Interval in milliseconds; ignored while running.  Intervals beyond
    /// 2^40 ms (about 35 years) wait that long: any value, UINT64_MAX
    /// included, is a valid "practically never".  Thread-safe: yes.
    void setInterval(uint64_t ms);
    /// Thread-safe: yes.
    uint64_t interval() const;
    /// Ignored while running.  Thread-safe: yes.
    void setMode(Mode mode);
    /// Thread-safe: yes.
    Mode mode() const;
    /// Starts the timer thread with the default stack and priority 0.  False
    /// when it is running already or could not be started.  Thread-safe: yes.
    bool start();
    /// Asks the timer to end: a pending wait ends at once without firing;
    /// callbacks being called when stop() comes finish their list.  Returns at
    /// once.  Thread-safe: yes, also from a callback.
    void stop();
    /// True while the timer thread exists and runs.  Thread-safe: yes.
    bool active() const;

private:
    friend class TimerPrivate;
    struct Entry
    {
        Callback fn;
        void* data;
    };

    mutable std::mutex configLock_; // guards the three fields below
    std::vector<Entry> callbacks_;
    uint64_t interval_ = 1000;
    Mode mode_ = eTimerModeRepeat;
    std::unique_ptr<TimerPrivate> impl_;
};

} // namespace QuorixSDK
