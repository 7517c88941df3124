#include "comms/WatchDogThread.h"

#include "system/Clock.h"
#include "system/Log.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace QuorixSDK {

namespace {
constexpr size_t kLineBuffer = 1024;
}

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
    MutexRAII guard(&lock_, "WatchDogThread::setExpiryTime");
    expiryMs_ = milliseconds;
}

uint64_t WatchDogThread::expiryTime() noexcept
{
    MutexRAII guard(&lock_, "WatchDogThread::expiryTime");
    return expiryMs_;
}

void WatchDogThread::dumpIfExpired()
{
    MutexRAII guard(&lock_, "WatchDogThread::run");
    // "now" is read under the lock: read before it, a pushLine slipping in
    // between would leave the last activity ahead of now and the unsigned
    // difference would wrap into a spurious dump.
    const uint64_t now = MonotonicMilliseconds();
    if (!pending_ || now - lastActivityMs_ <= expiryMs_)
        return;
    Log* log = Log::getInstance();
    while (!lines_.empty()) {
        if (log)
            log->writeBareText(lines_.front().c_str());
        lines_.pop_front();
    }
    pending_ = false;
}

int WatchDogThread::run()
{
    while (!terminate()) {
        dumpIfExpired();
        waitFor(interval());
    }
    return 0;
}

} // namespace QuorixSDK
