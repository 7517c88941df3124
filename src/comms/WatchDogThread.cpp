#include "comms/WatchDogThread.h"

#include "system/Clock.h"
#include "system/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace QuorixSDK {

namespace {
constexpr size_t kLineBuffer = 1024;
/// The longest single wait of the loop.  The next look is recomputed after
/// every wake-up, so this only keeps a huge expiry time from overflowing the
/// wait's argument.
constexpr uint64_t kLongestWaitMs = 3600000;
} // namespace

WatchDogThread::WatchDogThread() : lastActivityMs_(MonotonicMilliseconds()) {}

WatchDogThread::~WatchDogThread()
{
    // run() uses our members: the platform thread must be gone before they are.
    kill();
}

void WatchDogThread::pushLine(const char* format, ...) noexcept
{
    // The time stamp is taken before the lock, so it tells when the watched
    // thread reached this step, not when it got the lock.
    const unsigned long long stamp = GetMicroseconds();

    char text[kLineBuffer];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        text[0] = '\0';

    char line[kLineBuffer];
    if (snprintf(line, sizeof line, "Time(us)[%llu] Info: %s", stamp, text) < 0)
        line[0] = '\0';

    MutexRAII guard(&lock_, "WatchDogThread::pushLine");
    try {
        lines_.emplace_back(line);
    } catch (const std::bad_alloc&) {
        // A recorder line is diagnostics only: losing it must not stop the
        // thread that pushes it.
    }
    pending_ = true;
    lastActivityMs_ = MonotonicMilliseconds();
}

void WatchDogThread::clear() noexcept
{
    MutexRAII guard(&lock_, "WatchDogThread::clear");
    lines_.clear();
    pending_ = false;
    lastActivityMs_ = MonotonicMilliseconds();
}

void WatchDogThread::setExpiryTime(uint64_t milliseconds) noexcept
{
    {
        MutexRAII guard(&lock_, "WatchDogThread::setExpiryTime");
        expiryMs_ = milliseconds;
    }
    // The loop may be sleeping towards a point computed from the old expiry.
    wake();
}

uint64_t WatchDogThread::expiryTime() noexcept
{
    MutexRAII guard(&lock_, "WatchDogThread::expiryTime");
    return expiryMs_;
}

uint64_t WatchDogThread::dumpIfExpired()
{
    MutexRAII guard(&lock_, "WatchDogThread::run");
    // "now" is read under the lock: read before it, a pushLine slipping in
    // between would leave the last activity ahead of now and the unsigned
    // difference would wrap into a spurious dump.
    const uint64_t now = MonotonicMilliseconds();
    if (pending_ && now - lastActivityMs_ > expiryMs_) {
        Log* log = Log::getInstance();
        while (!lines_.empty()) {
            if (log)
                log->writeBareText(lines_.front().c_str());
            lines_.pop_front();
        }
        pending_ = false;
    }
    if (pending_) {
        // The earliest moment a dump can be due: one millisecond past the
        // expiry after the last activity.  Activity meanwhile only moves it
        // later, which the next look finds out.  (now - last <= expiry here.)
        const uint64_t due = lastActivityMs_ + expiryMs_ + 1; // > now
        return due < lastActivityMs_ ? kLongestWaitMs : due - now;
    }
    // Nothing pending: whatever is pushed from now on cannot be due before
    // one expiry time from now.  At least one interval, so that a zero
    // expiry does not turn the loop into a spin.
    return std::max<uint64_t>(expiryMs_, interval());
}

int WatchDogThread::run()
{
    // The loop sleeps until the next moment a dump can be due instead of
    // looking every interval: a busy watched thread pushes and clears many
    // times a second, and none of that needs to wake this thread.  A stop
    // request or setExpiryTime ends the sleep at once.
    while (!terminate()) {
        looks_.fetch_add(1, std::memory_order_relaxed);
        const uint64_t waitMs = std::min(dumpIfExpired(), kLongestWaitMs);
        waitFor(static_cast<uint32_t>(waitMs));
    }
    return 0;
}

} // namespace QuorixSDK
