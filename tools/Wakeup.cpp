#include "Wakeup.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quorix_tool {
namespace {

// Presses of Ctrl-C (or SIGTERM, SIGHUP) so far.
std::atomic<int> gPresses{0};

constexpr char kAbortNotice[] =
    "quorix: finishing: closing the connection to the box; press Ctrl-C again to abort\n";

void onSignal(int signal)
{
    const int savedErrno = errno;
    const int presses = gPresses.fetch_add(1) + 1;
    if (presses == 1) {
        Wakeup::instance().setInterrupted();
    } else if (presses == 2) {
        // The first press is being acted on: the tool closes the connection
        // (a serial close pauses two seconds) and prints what was done.
        // Say so, rather than dying half-way on an impatient second press.
        [[maybe_unused]] const ssize_t written =
            write(STDERR_FILENO, kAbortNotice, sizeof kAbortNotice - 1);
    } else {
        // Asked again after the notice: end the default way.
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        raise(signal);
    }
    errno = savedErrno;
}

} // namespace

Wakeup& Wakeup::instance()
{
    static Wakeup wakeup;
    return wakeup;
}

Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

void Wakeup::installSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call in the main thread returns EINTR and the
    // loop notices the flag.  The handler stays: a second press only gets a
    // notice, a third ends the tool.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void Wakeup::setInterrupted() noexcept
{
    interrupted_.store(true);
    post();
}

void Wakeup::post() noexcept
{
    if (fd_ >= 0) {
        const uint64_t one = 1;
        // A full counter (never in practice) means a wake-up is pending anyway.
        [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
    }
}

bool Wakeup::wait(std::chrono::milliseconds timeout)
{
    const int timeoutMs = static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, INT32_MAX));
    if (fd_ < 0) {
        // No eventfd (never in practice): still sleep, so that no caller
        // spins; a signal cuts the sleep short.
        poll(nullptr, 0, timeoutMs);
        return interrupted();
    }
    pollfd entry{fd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR && !interrupted());
    if (ready <= 0 && !interrupted()) {
        return false;
    }
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(fd_, &count, sizeof count);
    return true;
}

bool Wakeup::sleepUntil(std::chrono::steady_clock::time_point deadline)
{
    while (!interrupted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return true;
        }
        wait(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
    return false;
}

} // namespace quorix_tool
