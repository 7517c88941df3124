// Measuring helpers for the benchmarks: per-thread CPU clocks found by thread
// id, the threads a step created, percentiles, the machine description, and
// the reference every scenario is compared with — a bare ping-pong of the
// same bytes over a pseudo-terminal pair.
//
// Thread safety: the free functions are reentrant; PingPong is used by one
// thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace QuorixSDK::bench {

using SteadyClock = std::chrono::steady_clock;

/// Ids of the threads of this process, now.
std::set<int> threadIds();
/// The threads in `after` that are not in `before`.
std::set<int> newThreads(const std::set<int>& before, const std::set<int>& after);
/// CPU time (user + system) a thread of this process has used, nanoseconds;
/// 0 when the thread has gone.
uint64_t threadCpuNs(int tid);
/// The sum over several threads.
uint64_t threadsCpuNs(const std::set<int>& tids);
/// CPU of the whole process, nanoseconds.
uint64_t processCpuNs();
/// Resident set size of the process, kilobytes.
long residentKb();

/// CPU use as a percentage of one core: cpu / wall.
double percentOfCore(uint64_t cpuNs, std::chrono::nanoseconds wall);

/// Percentile (0..100) of a sample, nearest rank; 0 for an empty sample.
double percentile(std::vector<double> sample, double p);

/// "nproc 2, AMD EPYC, 2026-12-11 18:40 UTC".
std::string machineDescription();

/// The bytes one serial status exchange puts on the line: the request and
/// the reply as the simulated standard box packs them.
struct ExchangeSize
{
    size_t requestBytes = 64;
    size_t replyBytes = 64;
};
ExchangeSize statusExchangeSize();

/// The bare reference: a pseudo-terminal pair in raw mode; one thread writes
/// `requestBytes` to the slave and waits for the reply, another reads them on
/// the master and answers `replyBytes`.  Every exchange is timed end to end
/// (round trip) and from the answer's write to its last byte read (one way,
/// the part a reply-to-parse latency compares with).  CPU of both threads.
struct PingPongResult
{
    std::vector<double> roundTripUs;
    std::vector<double> oneWayUs;
    uint64_t cpuNs = 0; ///< both threads together
    size_t exchanges = 0;
    bool ok = false;
    std::string error;

    double cpuPerExchangeUs() const
    {
        return exchanges == 0 ? 0.0 : static_cast<double>(cpuNs) / 1000.0 / exchanges;
    }
};

/// Runs `exchanges` exchanges, one every `interval` (0: back to back).
PingPongResult runPingPong(ExchangeSize size, size_t exchanges, std::chrono::microseconds interval);

/// `pairs` ping-pongs side by side, each `exchanges` exchanges one every
/// `interval`, their starts spread over one interval: the bare counterpart of
/// as many connections polled at once.  Samples, CPU and exchanges of all
/// pairs together; ok when every pair completed.
PingPongResult runPingPongs(ExchangeSize size, size_t pairs, size_t exchanges,
                            std::chrono::microseconds interval);

/// "p50 123.4 us, p99 456.7 us".
std::string describeLatency(const std::vector<double>& us);

} // namespace QuorixSDK::bench
