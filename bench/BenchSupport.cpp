/*
 * Supplies Linux measurements for the benchmarks and the bare reference they are compared against.
 * Taking the set of thread ids from /proc/self/task before and after some start-up, then diffing
 * the two, picks out which threads to charge; their per-thread CPU clocks are then summed.
 * runPingPong opens a pseudo-terminal pair in raw mode. A client thread writes each request on the
 * slave end, and an echo thread answers on the master end, timing each exchange and the CPU of
 * both threads. runPingPongs staggers several such pairs across one interval and merges their
 * samples, and statusExchangeSize sizes the exchange from a simulated controller's status reply.
 */
#include "BenchSupport.h"

#include "SimController.h"
#include "comms/Command.h"
#include "comms/PacketCodec.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace QuorixSDK::bench {

// If the directory cannot be read, the error is swallowed and the set is empty. Entries that are
// not numbers give 0 and are skipped.
std::set<int> threadIds()
{
    std::set<int> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const int id = std::atoi(entry.path().filename().c_str());
        if (id > 0)
            ids.insert(id);
    }
    return ids;
}

// Threads present after but not before; a thread that exited in between does not appear.
std::set<int> newThreads(const std::set<int>& before, const std::set<int>& after)
{
    std::set<int> created;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(created, created.begin()));
    return created;
}

uint64_t threadCpuNs(int tid)
{
    // The kernel's per-thread CPU clock of any thread of this process: the
    // thread id complemented, shifted, with the "per thread, scheduler time"
    // bits.  Nanosecond resolution, unlike the tick counts in /proc.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec ts{};
    // Returns 0 when the clock cannot be read, for example when the thread has already exited.
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// A thread whose clock reads 0 adds nothing, so one that exits between two calls drops out of the
// later sum.
uint64_t threadsCpuNs(const std::set<int>& tids)
{
    uint64_t sum = 0;
    for (int tid : tids)
        sum += threadCpuNs(tid);
    return sum;
}

// CPU of all threads of the process combined.
uint64_t processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The kernel reports VmRSS in kB, and atol skips the spaces after the label. Returns 0 if the line
// is missing.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Example: 5 ms of CPU over 1 s of wall time gives 0.5. A zero or negative wall time gives 0.
double percentOfCore(uint64_t cpuNs, std::chrono::nanoseconds wall)
{
    if (wall.count() <= 0)
        return 0.0;
    return 100.0 * static_cast<double>(cpuNs) / static_cast<double>(wall.count());
}

// Nearest-rank percentile on a sorted copy: the value at position ceil(p/100 * n), counting from
// 1. Example: with 10 samples, p50 is the 5th smallest and p99 is ceil(9.9) = 10, the largest; an
// empty sample gives 0.
double percentile(std::vector<double> sample, double p)
{
    if (sample.empty())
        return 0.0;
    std::sort(sample.begin(), sample.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(sample.size()));
    // With p of 0 the rank is 0, clamped to the first element; the min below keeps a p above 100
    // on the last.
    const size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
    return sample[std::min(index, sample.size() - 1)];
}

std::string machineDescription()
{
    // Only the first model name line is used; without one the placeholder stays.
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                model = line.substr(colon + 2);
            break;
        }
    }
    // Current UTC time to the minute, so printed figures can be matched to their run.
    char date[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc);
    std::ostringstream out;
    out << "nproc " << std::thread::hardware_concurrency() << ", " << model << ", " << date;
    return out.str();
}

// A status request carries no payload, hence packetCountFor(0). The reply size is whatever the
// simulated controller answers, rounded up to whole packets; with no reply it keeps its default.
ExchangeSize statusExchangeSize()
{
    sim::SimController box(sim::SimConfig::forKind(sim::SimKind::Standard));
    ExchangeSize size;
    size.requestBytes = packetCountFor(0) * kPacketSize;
    const std::vector<Command> replies = box.handle(Command::make(eCMDC55_GETSTATUS));
    if (!replies.empty())
        size.replyBytes = packetCountFor(replies.front().length) * kPacketSize;
    return size;
}

namespace {

// Kernel thread id, the same numbering /proc/self/task lists and threadCpuNs expects.
int currentTid()
{
    return static_cast<int>(syscall(SYS_gettid));
}

// Raw mode turns off echo and line processing, so every byte passes through unchanged and reads do
// not wait for a line end.
bool makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

/// Reads exactly n bytes, waiting in poll(); false on error or 5 s of silence.
bool readAll(int fd, uint8_t* buffer, size_t n)
{
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 5000);
        if (ready <= 0)
            return false;
        // EINTR is retried. A read of 0 bytes, as at end of file when the other end has closed,
        // fails.
        const ssize_t r = read(fd, buffer + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Writes exactly n bytes. On EAGAIN it waits up to 1 s for room and then retries, with no limit on
// attempts.
bool writeAll(int fd, const uint8_t* buffer, size_t n)
{
    size_t put = 0;
    while (put < n) {
        const ssize_t w = write(fd, buffer + put, n - put);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        if (w <= 0)
            return false;
        put += static_cast<size_t>(w);
    }
    return true;
}

} // namespace

PingPongResult runPingPong(ExchangeSize size, size_t exchanges, std::chrono::microseconds interval)
{
    PingPongResult result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        result.error = "no pseudo-terminal";
        if (master >= 0)
            close(master);
        return result;
    }
    char name[128] = {};
    // Name of the slave end, which is opened next.
    ptsname_r(master, name, sizeof name);
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0 || !makeRaw(slave) || !makeRaw(master)) {
        result.error = "cannot open the pseudo-terminal slave";
        close(master);
        if (slave >= 0)
            close(slave);
        return result;
    }

    // Only the echo thread writes these, and the client reads them after join, so no lock is
    // needed.
    std::vector<SteadyClock::time_point> answered(exchanges);
    std::atomic<uint64_t> echoCpu{0};
    std::atomic<bool> echoOk{true};
    std::thread echo([&] {
        std::vector<uint8_t> request(size.requestBytes);
        std::vector<uint8_t> reply(size.replyBytes, 0x5A);
        const int tid = currentTid();
        const uint64_t start = threadCpuNs(tid);
        for (size_t i = 0; i < exchanges; ++i) {
            if (!readAll(master, request.data(), request.size())) {
                echoOk = false;
                break;
            }
            // Stamped once the whole request has arrived and before the reply is written, so
            // oneWayUs runs from the reply write to the client's full read.
            answered[i] = SteadyClock::now();
            if (!writeAll(master, reply.data(), reply.size())) {
                echoOk = false;
                break;
            }
        }
        echoCpu = threadCpuNs(tid) - start;
    });

    std::vector<uint8_t> request(size.requestBytes, 0xA5);
    std::vector<uint8_t> reply(size.replyBytes);
    const int tid = currentTid();
    const uint64_t start = threadCpuNs(tid);
    bool ok = true;
    // With a positive interval, the schedule advances by fixed steps from the start, so a slow
    // exchange shortens the next wait rather than shifting all later ones. Interval 0 runs back to
    // back.
    auto next = SteadyClock::now();
    std::vector<SteadyClock::time_point> done(exchanges);
    std::vector<SteadyClock::time_point> sent(exchanges);
    size_t completed = 0;
    for (size_t i = 0; i < exchanges; ++i) {
        if (interval.count() > 0) {
            std::this_thread::sleep_until(next);
            next += interval;
        }
        sent[i] = SteadyClock::now();
        if (!writeAll(slave, request.data(), request.size()) ||
            !readAll(slave, reply.data(), reply.size())) {
            ok = false;
            break;
        }
        done[i] = SteadyClock::now();
        ++completed;
    }
    // The client thread's own CPU; the echo thread's is added below.
    const uint64_t clientCpu = threadCpuNs(tid) - start;
    if (!ok)
        close(slave); // unblocks the echo thread
    echo.join();
    // On success the echo thread has finished all its reads, so the slave is closed only after the
    // join.
    if (ok)
        close(slave);
    close(master);

    using us = std::chrono::duration<double, std::micro>;
    // Only completed exchanges are reported: roundTripUs runs from send to reply read, oneWayUs
    // from the echo's reply to reply read.
    for (size_t i = 0; i < completed; ++i) {
        result.roundTripUs.push_back(us(done[i] - sent[i]).count());
        result.oneWayUs.push_back(us(done[i] - answered[i]).count());
    }
    result.exchanges = completed;
    result.cpuNs = clientCpu + echoCpu.load();
    result.ok = ok && echoOk.load();
    if (!result.ok)
        result.error = "the ping-pong stalled";
    return result;
}

PingPongResult runPingPongs(ExchangeSize size, size_t pairs, size_t exchanges,
                            std::chrono::microseconds interval)
{
    std::vector<PingPongResult> results(pairs);
    std::vector<std::thread> runners;
    runners.reserve(pairs);
    for (size_t i = 0; i < pairs; ++i)
        runners.emplace_back([&results, i, pairs, size, exchanges, interval] {
            // Starts are spread evenly over one interval. Example: 50 ms and 4 pairs start at 0,
            // 12.5, 25 and 37.5 ms, so their exchanges do not all land at once.
            std::this_thread::sleep_for(interval * static_cast<long>(i) / static_cast<long>(pairs));
            results[i] = runPingPong(size, exchanges, interval);
        });
    for (auto& runner : runners)
        runner.join();
    PingPongResult all;
    // Zero pairs counts as failure. Any failing pair fails the merge, and the error kept is from
    // the last failing pair.
    all.ok = pairs > 0;
    for (const PingPongResult& r : results) {
        all.roundTripUs.insert(all.roundTripUs.end(), r.roundTripUs.begin(), r.roundTripUs.end());
        all.oneWayUs.insert(all.oneWayUs.end(), r.oneWayUs.begin(), r.oneWayUs.end());
        all.cpuNs += r.cpuNs;
        all.exchanges += r.exchanges;
        if (!r.ok) {
            all.ok = false;
            all.error = r.error;
        }
    }
    return all;
}

// An empty sample prints percentiles of 0 with n=0.
std::string describeLatency(const std::vector<double>& us)
{
    char text[96];
    std::snprintf(text, sizeof text, "p50 %.1f us, p99 %.1f us (n=%zu)", percentile(us, 50),
                  percentile(us, 99), us.size());
    return text;
}

} // namespace QuorixSDK::bench
