// Benchmarks through the C interface, as an application sees the library:
//   d. status reply to new-value callback latency;
//   e. CPU of one polling connection at the default rate, and of the idle
//      initialised library;
//   f. 1, 8 and 32 simulated boxes polled at once: CPU, p99 latency and
//      memory per connection;
//   g. value writes reaching the wire per second;
//   h. library CPU per status poll with 1 and 32 connections, against the
//      CPU of bare pseudo-terminal round trips of the same bytes at the same
//      rate and concurrency;
//   i. how long quorixExitSDK takes with 3 serial connections open, against
//      one connection's close.
// The boxes are serial (pseudo-terminals), so the bare ping-pong of the same
// bytes is the natural reference.
#include "ApiBench.h"

#include "BenchSupport.h"
#include "SerialSim.h"
#include "comms/Command.h"
#include "comms/PacketCodec.h"
#include "quorix/QuorixSDK.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace QuorixSDK::bench {

namespace {

using namespace std::chrono_literals;

/// New-value callbacks, stamped on the clock of the box whose handle they
/// carry.
class Arrivals
{
public:
    // Process-wide instance, because the callback registered with the library is a plain function
    // taking only a handle and a status, so the recorder must be reachable without any context
    // pointer.
    static Arrivals& instance()
    {
        static Arrivals a;
        return a;
    }
    // Runs on whichever thread the library delivers callbacks from. It stamps the arrival with the
    // elapsed() clock of the box registered for that handle, so the time compares directly with
    // that box's wire log. Callbacks for handles not yet watched are dropped.
    static void onNewValue(uint64_t handle, ControllerStatus)
    {
        Arrivals& a = instance();
        std::lock_guard lock(a.mutex_);
        for (auto& box : a.boxes_) {
            if (box.handle == handle) {
                box.times.push_back(box.device->elapsed());
                return;
            }
        }
    }
    // Drops every watched box and its arrival times. Callers run it after the library has exited,
    // so no stored device pointer is kept past its box.
    void clear()
    {
        std::lock_guard lock(mutex_);
        boxes_.clear();
    }
    // Starts recording for a handle. openSerial calls it only after the open succeeded, so
    // callbacks that arrive before that are not kept.
    void watch(uint64_t handle, sim::SimDevice* device)
    {
        std::lock_guard lock(mutex_);
        boxes_.push_back({handle, device, {}});
    }
    // Returns a copy taken under the lock, so the caller can scan it while callbacks keep
    // appending. An unknown handle gives an empty vector.
    std::vector<double> times(uint64_t handle)
    {
        std::lock_guard lock(mutex_);
        for (auto& box : boxes_)
            if (box.handle == handle)
                return box.times;
        return {};
    }

private:
    // One watched connection; the device pointer must stay valid until clear() runs.
    struct Box
    {
        uint64_t handle;
        sim::SimDevice* device;
        std::vector<double> times;
    };
    std::mutex mutex_;
    std::vector<Box> boxes_;
};

/// Latencies from each status reply the box sent to the next callback
/// inside [from, to] (box seconds).
std::vector<double> replyToCallbackUs(sim::SimDevice& box, const std::vector<double>& arrivals,
                                      double from, double to)
{
    // The box's logged replies, in time order. The cursor r only moves forward, so the pairing
    // relies on arrivals being in ascending order, as onNewValue appends them.
    const auto replies = box.wireLog().records(sim::WireEvent::Reply);
    std::vector<double> latencies;
    size_t r = 0;
    for (double at : arrivals) {
        if (at < from || at > to)
            continue;
        // Each in-window arrival is matched with the latest status reply logged at or before it
        // that no earlier arrival has consumed. An arrival with no fresh status reply since the
        // previous one is skipped, so one reply yields at most one latency. Example: replies at
        // 1.000 and 1.050 s and an arrival at 1.0502 s give 200 us.
        double sent = -1.0;
        for (; r < replies.size() && replies[r].time <= at; ++r)
            if (replies[r].command == eCMDC55_GETSTATUS)
                sent = replies[r].time;
        if (sent >= 0.0)
            latencies.push_back((at - sent) * 1e6);
    }
    return latencies;
}

// Scope guard for one initialised library. The callback is registered before initialisation so the
// first status updates can reach it, and ok records whether initialisation succeeded.
struct Library
{
    explicit Library(const std::string& scratch)
    {
        quorixSetCallbackNewValue(&Arrivals::onNewValue);
        ok = quorixInitialiseSDK((scratch + "/quorix.log").c_str(), nullptr, false);
    }
    // Exit runs first, then the callback is removed and the recorder cleared. In pollBoxes the
    // boxes are declared before this object, so they are destroyed after it and the recorded
    // device pointers stay valid until clear().
    ~Library()
    {
        quorixExitSDK();
        quorixRemoveCallbackNewValue(&Arrivals::onNewValue);
        Arrivals::instance().clear();
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool ok = false;
};

// Opens the box's pseudo-terminal through the generic message entry point, with the comms info and
// the handle out-slot passed as pointers in the first two variants. It returns 0 when the result
// lacks the connected bit, so 0 doubles as the failure value for callers.
uint64_t openSerial(sim::SerialSim& box)
{
    CommsInfo info{};
    quorixInitialiseSerialCommsInfo(&info, box.portPath().c_str());
    info.settings.serial.baudrate = 115200;
    uint64_t handle = 0;
    Variant result;
    Variant p1;
    p1.vPtr = &info;
    Variant p2;
    p2.vPtr = &handle;
    quorixProcessMessage(eQuorixFunctionMsgCode_OpenComms, 0, &result, p1, p2, Variant(false));
    if ((result.vUint32 & eConnectionStatusConnected) == 0)
        return 0;
    Arrivals::instance().watch(handle, &box.device());
    return handle;
}

/// Closes every handle at once, each from a thread of its own (each close
/// waits for the box to answer its disconnect commands).
void closeAll(const std::vector<uint64_t>& handles)
{
    // Every thread is joined before returning, so all handles are closed when closeAll ends.
    std::vector<std::thread> closers;
    closers.reserve(handles.size());
    for (uint64_t handle : handles)
        closers.emplace_back([handle] {
            Variant result;
            quorixProcessMessage(eQuorixFunctionMsgCode_CloseComms, handle, &result, Variant(),
                                 Variant(), Variant());
        });
    for (auto& t : closers)
        t.join();
}

// Prints the measured value beside the bare reference and their quotient. A non-positive reference
// prints a ratio of 0 instead of dividing by it.
void ratioLine(const char* what, double value, double reference, const char* unit)
{
    std::printf("  %-44s %10.1f %-3s  bare %8.1f %-3s  ratio %6.2fx\n", what, value, unit,
                reference, unit, reference > 0 ? value / reference : 0.0);
}

// Outcome of one pollBoxes run. Every figure covers only the measurement window that starts after
// the connections have settled.
struct ScaleResult
{
    size_t connections = 0;
    uint64_t cpuNs = 0; ///< every library thread over the window
    size_t polls = 0;   ///< status requests the boxes received in the window
    // cpuNs over the window's wall time, where 100 means one full core; several busy threads can
    // exceed it.
    double cpuPercent = 0;
    double p99Us = 0;
    double p50Us = 0;
    // Can be negative if the resident size shrank between the two readings.
    double rssPerConnectionKb = 0;
    // True only when at least one reply-to-callback latency was paired, which the scenarios take
    // as proof that polling and callbacks ran.
    bool ok = false;
};

/// `n` boxes polled at once for `window`: library CPU (every thread the
/// library started), reply-to-callback latency over all boxes, RSS growth per
/// connection.
ScaleResult pollBoxes(size_t n, double window, const std::string& scratch)
{
    ScaleResult out;
    out.connections = n;
    // Boxes are created before the thread snapshot and before Library. Their own threads are
    // therefore left out of the library set, and they outlive the library's destructor.
    std::vector<std::unique_ptr<sim::SerialSim>> boxes;
    for (size_t i = 0; i < n; ++i) {
        boxes.push_back(
            std::make_unique<sim::SerialSim>(sim::SimConfig::forKind(sim::SimKind::Standard)));
        if (!boxes.back()->ok())
            return out;
    }
    const std::set<int> before = threadIds();
    Library library(scratch);
    if (!library.ok)
        return out;
    // Settling time so the resident-size baseline is taken after initialisation, leaving only
    // per-connection growth in the difference.
    std::this_thread::sleep_for(200ms);
    const long rss0 = residentKb();
    std::vector<uint64_t> handles;
    for (auto& box : boxes) {
        const uint64_t h = openSerial(*box);
        if (h == 0) {
            closeAll(handles);
            return out;
        }
        handles.push_back(h);
    }
    // Lets every connection finish its open sequence before threads are collected and the window
    // starts. A thread the library starts after this point is not counted.
    std::this_thread::sleep_for(300ms);
    const long rss1 = residentKb();
    // Every thread that appeared since the snapshot counts as a library thread.
    const std::set<int> libraryThreads = newThreads(before, threadIds());
    // Window bounds are read per box because each simulated box has its own clock, the one its
    // wire log and the callback stamps use.
    std::vector<double> from;
    from.reserve(boxes.size());
    for (auto& box : boxes)
        from.push_back(box->device().elapsed());
    // Only the library threads are charged, not this sleeping thread or the simulators.
    const uint64_t cpu0 = threadsCpuNs(libraryThreads);
    const auto wall0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const uint64_t cpu = threadsCpuNs(libraryThreads) - cpu0;
    const auto wall = SteadyClock::now() - wall0;
    std::vector<double> to;
    to.reserve(boxes.size());
    for (auto& box : boxes)
        to.push_back(box->device().elapsed());
    std::vector<double> latencies;
    // Latencies from all boxes are pooled into one sample before the percentiles are taken.
    for (size_t i = 0; i < n; ++i) {
        const auto l = replyToCallbackUs(boxes[i]->device(), Arrivals::instance().times(handles[i]),
                                         from[i], to[i]);
        latencies.insert(latencies.end(), l.begin(), l.end());
        // Counts the status requests that reached each box inside its window; benchPollCpu divides
        // CPU by this figure.
        for (const auto& r : boxes[i]->device().wireLog().records(sim::WireEvent::Request))
            if (r.command == eCMDC55_GETSTATUS && r.time >= from[i] && r.time <= to[i])
                ++out.polls;
    }
    // Connections are closed before Library's destructor exits the library.
    closeAll(handles);
    out.cpuNs = cpu;
    out.cpuPercent = percentOfCore(cpu, wall);
    out.p50Us = percentile(latencies, 50);
    out.p99Us = percentile(latencies, 99);
    // Example: 640 KiB of growth over 32 connections gives 20 KiB each.
    out.rssPerConnectionKb = static_cast<double>(rss1 - rss0) / static_cast<double>(n);
    out.ok = !latencies.empty();
    return out;
}

} // namespace

bool benchCallbackLatency(const BenchOptions& options, const PingPongResult& bare,
                          BenchFigures& figures)
{
    std::printf("\n== d. status reply -> new-value callback, one serial connection, %.0f s ==\n",
                options.connectionSeconds);
    // The one-box scale run doubles as the latency run. Its reference is the bare one-way time,
    // from the echo writing its reply to the client finishing the read.
    const ScaleResult r = pollBoxes(1, options.connectionSeconds, options.scratchDir);
    if (!r.ok) {
        std::printf("  FAILED: no connection or no callbacks\n");
        return false;
    }
    ratioLine("reply sent -> new-value callback, p50", r.p50Us, percentile(bare.oneWayUs, 50),
              "us");
    ratioLine("reply sent -> new-value callback, p99", r.p99Us, percentile(bare.oneWayUs, 99),
              "us");
    // Only the p99 feeds the goal check in main.
    figures.callbackP99Us = r.p99Us;
    return true;
}

bool benchPollingCpu(const BenchOptions& options, BenchFigures& figures)
{
    std::printf("\n== e. CPU: one polling connection for %.0f s, idle library for %.0f s ==\n",
                options.pollSeconds, options.idleSeconds);
    // First half: the same one-box run, keeping only its CPU share.
    const ScaleResult r = pollBoxes(1, options.pollSeconds, options.scratchDir);
    if (!r.ok) {
        std::printf("  FAILED: no connection\n");
        return false;
    }
    std::printf("  library threads with one connection polled every 50 ms: %.3f %% of one core\n",
                r.cpuPercent);
    figures.pollingCpuPercent = r.cpuPercent;

    // Second half: a fresh library with no connections. Its threads are taken right after
    // initialisation, then 100 ms pass before the window opens so start-up work is not charged.
    const std::set<int> before = threadIds();
    Library library(options.scratchDir);
    if (!library.ok)
        return false;
    const std::set<int> threads = newThreads(before, threadIds());
    std::this_thread::sleep_for(100ms);
    const uint64_t cpu0 = threadsCpuNs(threads);
    const auto wall0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idleSeconds));
    const uint64_t cpu = threadsCpuNs(threads) - cpu0;
    const auto wall = SteadyClock::now() - wall0;
    std::printf("  idle initialised library (%zu threads): %.4f %% of one core\n", threads.size(),
                percentOfCore(cpu, wall));
    figures.idleLibraryCpuPercent = percentOfCore(cpu, wall);
    return true;
}

bool benchScale(const BenchOptions& options, const PingPongResult& bare, BenchFigures& figures)
{
    std::printf("\n== f. scale: boxes polled at once, %.0f s each ==\n", options.scaleSeconds);
    bool ok = true;
    // A failing count is reported and skipped; the remaining counts still run, but the result is
    // false.
    for (size_t n : options.scaleCounts) {
        const ScaleResult r = pollBoxes(n, options.scaleSeconds, options.scratchDir);
        if (!r.ok) {
            std::printf("  %2zu boxes: FAILED\n", n);
            ok = false;
            continue;
        }
        // Per-connection CPU is the total divided by n. The bare p99 divisor is clamped to at
        // least 1 us, so a zero reference cannot divide by zero.
        std::printf("  %2zu boxes: library CPU %.3f %% of one core (%.3f %% per connection), "
                    "p99 reply -> callback %.1f us (%.2fx bare p99), RSS %.0f KiB per "
                    "connection\n",
                    n, r.cpuPercent, r.cpuPercent / static_cast<double>(n), r.p99Us,
                    r.p99Us / std::max(1.0, percentile(bare.oneWayUs, 99)), r.rssPerConnectionKb);
        // Only the last count in the list feeds the figures, and main checks the goal only when
        // that count is 32.
        if (n == options.scaleCounts.back()) {
            figures.scaleCpuPercent = r.cpuPercent;
            figures.scaleConnections = n;
            figures.scaleP99Us = r.p99Us;
        }
    }
    return ok;
}

bool benchWriteThroughput(const BenchOptions& options, BenchFigures& figures)
{
    std::printf("\n== g. value writes reaching the wire, one serial connection, %.0f s ==\n",
                options.writeSeconds);
    // Declared before library, so the box outlives the library's exit.
    sim::SerialSim box(sim::SimConfig::forKind(sim::SimKind::Standard));
    if (!box.ok())
        return false;
    Library library(options.scratchDir);
    const uint64_t handle = openSerial(box);
    if (handle == 0) {
        std::printf("  FAILED: no connection\n");
        return false;
    }
    // Counts parameter-set requests the box has received, so a write counts once its frame is on
    // the wire, not when the call returns.
    auto atWire = [&box] {
        return box.device().wireLog().count(sim::WireEvent::Request, eCMDC55_SETPARAMETERS);
    };
    // Baseline, so any such requests logged before the loop are excluded.
    const size_t wire0 = atWire();
    size_t written = 0;
    const auto end = SteadyClock::now() + std::chrono::duration<double>(options.writeSeconds);
    const auto start = SteadyClock::now();
    while (SteadyClock::now() < end) {
        // Stay at most 64 writes ahead of the wire: the transmit queue has
        // no bound of its own.
        if (written - (atWire() - wire0) > 64) {
            // Example: with 100 calls made and 30 received, 70 are outstanding, so the loop waits
            // until the box has brought that down to 64 or fewer.
            std::this_thread::sleep_for(200us);
            continue;
        }
        Variant result;
        // Each call sets the hold-time value, cycling through 0 to 99.
        quorixProcessMessage(eQuorixFunctionMsgCode_SetValue, handle, &result,
                             Variant(static_cast<uint32_t>(eStageValueTypeHoldTime)),
                             Variant(static_cast<float>(written % 100)), Variant());
        ++written;
    }
    // The rate counts frames that reached the box, over the wall time from the loop's start to
    // this count.
    const size_t arrived = atWire() - wire0;
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    closeAll({handle});
    const double perSecond = static_cast<double>(arrived) / elapsed;

    // The bound: one write is one request frame and one acknowledgement back
    // (the transmit thread waits for it), back to back on a bare pty pair,
    // with the sizes the box saw.
    ExchangeSize ack;
    // Sizes come from the last parameter-set request and reply the box logged, rounded up to whole
    // packets as they travel on the wire.
    for (const auto& r : box.device().wireLog().records(sim::WireEvent::Request))
        if (r.command == eCMDC55_SETPARAMETERS)
            ack.requestBytes = packetCountFor(r.length) * kPacketSize;
    for (const auto& r : box.device().wireLog().records(sim::WireEvent::Reply))
        if (r.command == eCMDC55_SETPARAMETERS)
            ack.replyBytes = packetCountFor(r.length) * kPacketSize;
    // With interval 0, the 2000 exchanges run back to back, so their mean round trip bounds how
    // fast one request and acknowledgement pair can cycle.
    const PingPongResult bound = runPingPong(ack, 2000, std::chrono::microseconds(0));
    if (!bound.ok)
        return false;
    double meanUs = 0;
    for (double us : bound.roundTripUs)
        meanUs += us;
    meanUs /= static_cast<double>(bound.roundTripUs.size());
    // Example: a mean round trip of 250 us bounds the rate at 4000 writes per second.
    const double boundPerSecond = 1e6 / meanUs;
    // Where the time goes: the box's turnaround (request in, reply queued)
    // and the library's (reply queued, next request in).
    std::vector<double> boxUs;
    std::vector<double> libraryUs;
    {
        // Walks the snapshot in logged order, keeping only parameter-set records.
        const auto records = box.device().wireLog().snapshot();
        double lastRequest = -1.0;
        double lastReply = -1.0;
        for (const auto& r : records) {
            if (r.command != eCMDC55_SETPARAMETERS)
                continue;
            // A request closes the library gap from the previous reply and resets lastReply, so
            // each gap is measured once. A reply counts as box turnaround only after a request has
            // been seen, and it starts the next library gap.
            if (r.event == sim::WireEvent::Request) {
                if (lastReply >= 0.0)
                    libraryUs.push_back((r.time - lastReply) * 1e6);
                lastRequest = r.time;
                lastReply = -1.0;
            } else if (r.event == sim::WireEvent::Reply && lastRequest >= 0.0) {
                boxUs.push_back((r.time - lastRequest) * 1e6);
                lastReply = r.time;
            }
        }
    }
    std::printf("  request %zu bytes, acknowledgement %zu bytes\n", ack.requestBytes,
                ack.replyBytes);
    std::printf("  turnaround: box (request in -> reply out) %s\n", describeLatency(boxUs).c_str());
    std::printf("  turnaround: library (reply out -> next request in) %s\n",
                describeLatency(libraryUs).c_str());
    std::printf("  bare round trip of the same bytes: %s\n",
                describeLatency(bound.roundTripUs).c_str());
    // The ratio prints as 0 when the bound is not positive.
    std::printf("  %-44s %10.0f /s   bare %8.0f /s   ratio %6.2fx\n", "value writes at the box",
                perSecond, boundPerSecond, boundPerSecond > 0 ? perSecond / boundPerSecond : 0.0);
    figures.writesPerSecond = perSecond;
    figures.writeBoundPerSecond = boundPerSecond;
    // Passes when at least one write reached the box.
    return arrived > 0;
}

bool benchPollCpu(const BenchOptions& options, BenchFigures& figures)
{
    // The bare pairs use the same 50 ms interval, so both sides run at the same rate.
    constexpr std::chrono::milliseconds kPollInterval(50);
    std::printf("\n== h. CPU per status poll: 1 and %zu serial connections polled every 50 ms, "
                "%.0f s each ==\n",
                options.pollCpuConnections, options.pollCpuSeconds);
    std::printf("  machine: %s\n", machineDescription().c_str());
    std::printf("  bare: as many pseudo-terminal pairs side by side, one exchange of the same "
                "bytes every 50 ms each (CPU of both ends)\n");
    const ExchangeSize size = statusExchangeSize();
    // Example: 10 s at 50 ms gives 200 exchanges per pair, with a floor of 1.
    const auto exchanges = static_cast<size_t>(std::max(
        1.0, options.pollCpuSeconds * 1000.0 / static_cast<double>(kPollInterval.count())));
    bool ok = true;
    // Runs once with one connection and once with pollCpuConnections. If that option is 1, both
    // passes write the one-connection figures.
    for (const size_t n : {size_t{1}, options.pollCpuConnections}) {
        // The bare pairs finish before the boxes start, so the two measurements do not share the
        // machine.
        const PingPongResult bare = runPingPongs(size, n, exchanges, kPollInterval);
        const ScaleResult r = pollBoxes(n, options.pollCpuSeconds, options.scratchDir);
        // A run with no polled requests also fails, since the per-poll division needs polls above
        // 0.
        if (!bare.ok || !r.ok || r.polls == 0) {
            std::printf("  %2zu connections: FAILED (%s)\n", n,
                        bare.ok ? "no connection or no polls" : bare.error.c_str());
            ok = false;
            continue;
        }
        // Example: 30,000,000 ns over 200 polls is 150 us per poll.
        const double perPollUs =
            static_cast<double>(r.cpuNs) / 1000.0 / static_cast<double>(r.polls);
        char what[64];
        std::snprintf(what, sizeof what, "%zu connection%s: library CPU per poll", n,
                      n == 1 ? "" : "s");
        ratioLine(what, perPollUs, bare.cpuPerExchangeUs(), "us");
        std::printf("  %46s %zu polls, library %.3f %% of one core\n", "", r.polls, r.cpuPercent);
        // The bare figure is kept beside each count so main can print the ratio.
        if (n == 1) {
            figures.pollCpuOneUs = perPollUs;
            figures.pollCpuOneBareUs = bare.cpuPerExchangeUs();
        } else {
            figures.pollCpuManyUs = perPollUs;
            figures.pollCpuManyBareUs = bare.cpuPerExchangeUs();
        }
    }
    return ok;
}

bool benchExitTime(const BenchOptions& options, BenchFigures& figures)
{
    const size_t n = options.exitConnections;
    std::printf("\n== i. quorixExitSDK with %zu serial connections open ==\n", n);
    std::printf("  machine: %s\n", machineDescription().c_str());
    std::vector<std::unique_ptr<sim::SerialSim>> boxes;
    // At least one box is made, because the reference below always uses the first.
    for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) {
        boxes.push_back(
            std::make_unique<sim::SerialSim>(sim::SimConfig::forKind(sim::SimKind::Standard)));
        if (!boxes.back()->ok()) {
            std::printf("  FAILED: %s\n", boxes.back()->error().c_str());
            return false;
        }
    }
    const std::string log = options.scratchDir + "/quorix.log";
    using Ms = std::chrono::duration<double, std::milli>;

    // The reference: one connection closed on its own, which sits out the
    // box's disconnect exchange once.
    double oneCloseMs = -1;
    // No Library object here: the SDK is initialised and exited directly so the exit call itself
    // can be timed, and no new-value callback is set.
    if (quorixInitialiseSDK(log.c_str(), nullptr, false)) {
        const uint64_t handle = openSerial(*boxes[0]);
        if (handle != 0) {
            // Settles so the open sequence is over and the timed close covers only the disconnect.
            std::this_thread::sleep_for(300ms);
            const auto start = SteadyClock::now();
            Variant result;
            quorixProcessMessage(eQuorixFunctionMsgCode_CloseComms, handle, &result, Variant(),
                                 Variant(), Variant());
            oneCloseMs = Ms(SteadyClock::now() - start).count();
        }
        quorixExitSDK();
    }
    // openSerial registered box pointers with the recorder; clearing it after each round leaves no
    // entries behind for later scenarios.
    Arrivals::instance().clear();

    double exitMs = -1;
    size_t opened = 0;
    // The same boxes are reused, the first one for the second time.
    if (quorixInitialiseSDK(log.c_str(), nullptr, false)) {
        for (size_t i = 0; i < n; ++i)
            opened += openSerial(*boxes[i]) != 0 ? 1 : 0;
        std::this_thread::sleep_for(300ms);
        const auto start = SteadyClock::now();
        // The timed exit runs with every connection still open, so it includes closing them.
        quorixExitSDK();
        exitMs = Ms(SteadyClock::now() - start).count();
    }
    Arrivals::instance().clear();
    // Fails if the reference close was never timed or if any open failed.
    if (oneCloseMs < 0 || opened != n) {
        std::printf("  FAILED: %zu of %zu connections opened\n", opened, n);
        return false;
    }
    std::printf("  one connection closed by itself (CloseComms): %.1f ms\n", oneCloseMs);
    // The divisor is clamped to 1 us. The printed hint gives both readings: about n times one
    // close if connections are shut one after another, about 1 if they are shut side by side.
    std::printf("  quorixExitSDK with %zu open: %.1f ms = %.2fx one close "
                "(closed one after another ~%zux, side by side ~1x)\n",
                n, exitMs, exitMs / std::max(oneCloseMs, 1e-3), n);
    figures.exitMs = exitMs;
    figures.oneCloseMs = oneCloseMs;
    figures.exitConnections = n;
    return true;
}

} // namespace QuorixSDK::bench
