#include "system/Timer.h"

#include "system/Clock.h"
#include "system/Thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

namespace QuorixSDK {

// The thread that does the timing for one Timer.
class TimerPrivate : public Thread
{
public:
    explicit TimerPrivate(Timer* timer) : timer_(timer) {}
    ~TimerPrivate() override { Thread::kill(); }

    TimerPrivate(const TimerPrivate&) = delete;
    TimerPrivate& operator=(const TimerPrivate&) = delete;

    int run() override;

private:
    // Waits until the monotonic deadline; false when asked to stop first.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline);

    Timer* const timer_;
};

bool TimerPrivate::sleepUntil(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    while (!terminate()) {
        const auto left = deadline - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return true;
        // Rounded up so that the callbacks never fire before the interval.
        const auto ms = ceil<milliseconds>(left).count();
        waitFor(static_cast<uint32_t>(std::min<long long>(ms, 3600000)));
    }
    return false;
}

int TimerPrivate::run()
{
    if (timer_ == nullptr)
        return 1;

    // Configuration cannot change while the timer runs, so one copy serves
    // the whole run and the callbacks are called without any lock held.
    std::vector<Timer::Entry> callbacks;
    uint64_t interval = 0;
    Timer::Mode mode = Timer::eTimerModeRepeat;
    try {
        std::lock_guard<std::mutex> lock(timer_->configLock_);
        callbacks = timer_->callbacks_;
        interval = timer_->interval_;
        mode = timer_->mode_;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }

    do {
        // Deadline clamps the interval: a huge one (a "never" value, or one
        // beyond the signed range) waits that long instead of overflowing
        // into the past and firing in a tight loop.
        const Deadline deadline(interval);
        if (!sleepUntil(deadline.timePoint()))
            break;
        for (const Timer::Entry& entry : callbacks)
            entry.fn(timer_, entry.data);
    } while (mode == Timer::eTimerModeRepeat && !terminate());
    return 0;
}

// --- Timer -----------------------------------------------------------------

Timer::Timer() : impl_(new (std::nothrow) TimerPrivate(this)) {}

Timer::~Timer()
{
    if (impl_)
        impl_->kill();
    impl_.reset();
    std::lock_guard<std::mutex> lock(configLock_);
    callbacks_.clear();
}

void Timer::addCallback(Callback fn, void* data)
{
    if (fn == nullptr)
        return;
    std::lock_guard<std::mutex> lock(configLock_);
    if (active())
        return;
    try {
        callbacks_.push_back(Entry{fn, data});
    } catch (const std::bad_alloc&) {
        // The callback is dropped; the timer keeps the ones it has.
    }
}

void Timer::setInterval(uint64_t ms)
{
    std::lock_guard<std::mutex> lock(configLock_);
    if (!active())
        interval_ = ms;
}

uint64_t Timer::interval() const
{
    std::lock_guard<std::mutex> lock(configLock_);
    return interval_;
}

void Timer::setMode(Mode mode)
{
    std::lock_guard<std::mutex> lock(configLock_);
    if (!active())
        mode_ = mode;
}

Timer::Mode Timer::mode() const
{
    std::lock_guard<std::mutex> lock(configLock_);
    return mode_;
}

bool Timer::start()
{
    if (!impl_ || !impl_->start(0))
        return false;
    impl_->setPriority(0);
    return true;
}

void Timer::stop()
{
    if (impl_)
        impl_->stop();
}

bool Timer::active() const
{
    return impl_ && impl_->status() == IThread::eThreadStatusRunning;
}

} // namespace QuorixSDK
