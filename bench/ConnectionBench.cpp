// Benchmarks of one connection's internals against simulated boxes:
//   a. CPU of a connection's threads while the box answers the status poll,
//      and the reply-to-parseReply latency;
//   b. open time over serial and USB, next to the fixed pauses of open;
//   c. CPU of the idle event processor thread.
// Every figure is set next to the bare pseudo-terminal ping-pong of the same
// bytes, measured in the same run.
#include "ConnectionBench.h"

#include "BenchSupport.h"
#include "HidSim.h"
#include "SerialSim.h"
#include "comms/CallbackSystem.h"
#include "controller/SerialController.h"
#include "controller/USBController.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace QuorixSDK::bench {

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

// Builds a serial CommsInfo for the given port path, starting from a zeroed struct. The strncpy
// stops one byte short of the field, so an over-long path is cut off but still ends with the zero
// byte left by the `{}` initialiser.
CommsInfo serialInfo(const std::string& port)
{
    CommsInfo info{};
    info.type = eCommsTypeSerial;
    std::strncpy(info.settings.serial.port, port.c_str(), sizeof info.settings.serial.port - 1);
    info.settings.serial.baudrate = 115200;
    info.settings.serial.bytesize = 8;
    info.settings.serial.stopbits = 1;
    info.settings.serial.timeout = 3000;
    info.settings.serial.portTimeout = 5;
    return info;
}

// Builds a USB CommsInfo that accepts any product under the default vendor id, starting from a
// zeroed struct like serialInfo.
CommsInfo usbInfo()
{
    CommsInfo info{};
    info.type = eCommsTypeUSB;
    info.settings.usb.vendorID = QUORIX_DEFAULT_VENDOR_ID;
    info.settings.usb.productID = eUSBProductIDAny;
    info.settings.usb.timeout = 3000;
    return info;
}

/// A serial controller that notes when each status reply reaches parseReply,
/// on the simulated box's clock.
class TimedSerialController : public SerialController
{
public:
    // The box is held by reference, so it must outlive the controller. benchConnectionThreads
    // declares the box first and resets the controller before the box goes out of scope.
    explicit TimedSerialController(sim::SimDevice& box) : box_(box) {}

    // Only GETSTATUS replies are stamped. The time is read from the box's clock before the base
    // class parses, so the stamp covers delivery and leaves out parsing. The mutex lets parsed()
    // copy the list while replies are still arriving.
    void parseReply(const Command* reply) override
    {
        if (reply != nullptr && reply->command == eCMDC55_GETSTATUS) {
            const double now = box_.elapsed();
            std::lock_guard<std::mutex> lock(mutex_);
            parsed_.push_back(now);
        }
        SerialController::parseReply(reply);
    }
    // Returns a copy, taken under the lock, in the order the replies were recorded, which is
    // ascending time.
    std::vector<double> parsed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return parsed_;
    }

private:
    sim::SimDevice& box_;
    std::mutex mutex_;
    std::vector<double> parsed_;
};

/// The library's process-wide services as an application has them after
/// initialising, with the runtime log in a scratch file.
class Services
{
public:
    // Order matters: settings are reset and the log file enabled, and the path is set before
    // getInstance creates the log. The callback system comes last. The destructor tears these down
    // in reverse, callbacks before the log.
    explicit Services(const std::string& logPath)
    {
        ResetSettings();
        SetCreateLogFile(true);
        Log::setPath(logPath);
        Log::getInstance();
        CallbackSystem::getInstance();
    }
    ~Services()
    {
        CallbackSystem::destroy();
        Log::destroy();
        ResetSettings();
    }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;
};

// Prints one row of value, reference and their ratio. The ratio is 0 when the reference is not
// positive, which avoids dividing by zero. For example, value 30 us against bare 12 us prints
// 2.50x.
void printRatio(const char* what, double value, double reference, const char* unit)
{
    std::printf("  %-44s %10.1f %-3s  bare %8.1f %-3s  ratio %6.2fx\n", what, value, unit,
                reference, unit, reference > 0 ? value / reference : 0.0);
}

} // namespace

// On failure it prints the error and returns the result with ok false and whatever samples were
// gathered, so callers must check ok before trusting the figures.
PingPongResult measureBaseline(const BenchOptions& options)
{
    const ExchangeSize size = statusExchangeSize();
    std::printf("\n== bare pseudo-terminal ping-pong (reference) ==\n");
    std::printf("  request %zu bytes, reply %zu bytes, %zu exchanges, one every %lld us\n",
                size.requestBytes, size.replyBytes, options.baselineExchanges,
                static_cast<long long>(options.baselineInterval.count()));
    PingPongResult result = runPingPong(size, options.baselineExchanges, options.baselineInterval);
    if (!result.ok) {
        std::printf("  FAILED: %s\n", result.error.c_str());
        return result;
    }
    std::printf("  round trip: %s\n", describeLatency(result.roundTripUs).c_str());
    std::printf("  reply write to last byte read: %s\n", describeLatency(result.oneWayUs).c_str());
    std::printf("  CPU per exchange (both ends): %.1f us\n", result.cpuPerExchangeUs());
    return result;
}

bool benchConnectionThreads(const BenchOptions& options, const PingPongResult& bare,
                            BenchFigures& figures)
{
    std::printf("\n== a. connection threads, serial, status poll every 50 ms for %.0f s ==\n",
                options.connectionSeconds);
    // Services is declared before the controller, so the log and callback system outlast the
    // connection.
    Services services(options.scratchDir + "/bench-a.log");
    sim::SerialSim box(sim::SimConfig::forKind(sim::SimKind::Standard));
    if (!box.ok()) {
        std::printf("  FAILED: %s\n", box.error().c_str());
        return false;
    }
    // The snapshot is taken before the controller is built, so every thread that construction or
    // open starts lands in `connection`.
    const std::set<int> before = threadIds();
    auto controller = std::make_unique<TimedSerialController>(box.device());
    CommsInfo info = serialInfo(box.portPath());
    if (controller->open(&info, nullptr, false) != eConnectionStatusConnected) {
        std::printf("  FAILED: the connection did not open\n");
        return false;
    }
    const std::set<int> connection = newThreads(before, threadIds());

    // Settle, then measure a window.
    std::this_thread::sleep_for(300ms);
    // The window is bounded on the box's clock, the same clock TimedSerialController stamps with,
    // so parse times can be compared with it directly.
    const double windowStart = box.device().elapsed();
    // Per-thread starting CPU, stored in set iteration order, which is ascending thread id. The
    // loop below walks the same order so index i matches.
    std::vector<uint64_t> perThread0;
    perThread0.reserve(connection.size());
    for (int tid : connection)
        perThread0.push_back(threadCpuNs(tid));
    const uint64_t cpu0 = threadsCpuNs(connection);
    const auto wall0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.connectionSeconds));
    const uint64_t cpu1 = threadsCpuNs(connection);
    std::vector<uint64_t> perThread;
    {
        size_t i = 0;
        for (int tid : connection)
            perThread.push_back(threadCpuNs(tid) - perThread0[i++]);
    }
    const auto wall = SteadyClock::now() - wall0;
    const double windowEnd = box.device().elapsed();

    // Pair every status reply that reached parseReply inside the window with
    // the box's latest status reply sent before it.
    const auto replies = box.device().wireLog().records(sim::WireEvent::Reply);
    std::vector<double> latencies;
    // `r` is kept across parse times. Both lists ascend in time, so replies are scanned once in
    // total. A parse with no new status reply since the previous parse keeps sent at -1 and is
    // dropped, so each reply pairs with at most one parse. Example: replies at 1.000 s and 1.050 s
    // and a parse at 1.0004 s give 400 us.
    size_t r = 0;
    for (double parsed : controller->parsed()) {
        if (parsed < windowStart || parsed > windowEnd)
            continue;
        double sent = -1.0;
        for (; r < replies.size() && replies[r].time <= parsed; ++r)
            if (replies[r].command == eCMDC55_GETSTATUS)
                sent = replies[r].time;
        if (sent >= 0.0)
            latencies.push_back((parsed - sent) * 1e6);
    }
    // Pending waits are cancelled, the connection is closed, and then the controller is destroyed.
    // All of this happens while the box and the services still exist.
    controller->cancelWaits();
    controller->close();
    controller.reset();

    const uint64_t cpu = cpu1 - cpu0;
    // Counts only paired replies, so CPU per exchange divides the window's CPU by the exchanges
    // that were actually matched.
    const double exchanges = static_cast<double>(latencies.size());
    std::printf("  connection threads: %zu; status replies parsed in the window: %zu\n",
                connection.size(), latencies.size());
    std::printf("  CPU of the connection threads: %.3f ms over %.1f s = %.3f %% of one core\n",
                static_cast<double>(cpu) / 1e6, Ms(wall).count() / 1000.0,
                percentOfCore(cpu, wall));
    // Skipped when nothing was paired, which would otherwise divide by zero.
    if (exchanges > 0)
        printRatio("CPU per status exchange", static_cast<double>(cpu) / 1000.0 / exchanges,
                   bare.cpuPerExchangeUs(), "us");
    // With no latencies, percentile returns 0, so the row shows 0 rather than failing.
    printRatio("reply sent -> parseReply, p50", percentile(latencies, 50),
               percentile(bare.oneWayUs, 50), "us");
    printRatio("reply sent -> parseReply, p99", percentile(latencies, 99),
               percentile(bare.oneWayUs, 99), "us");
    // Thread ids grow in creation order, which open fixes: the two
    // watchdogs, the receive thread, the transmit thread, the poll thread.
    static const char* const kNames[] = {"receive watchdog", "transmit watchdog", "receive",
                                         "transmit", "poll"};
    // perThread follows ascending thread id, which the comment above ties to creation order. Any
    // thread past the five names prints as "other".
    for (size_t i = 0; i < perThread.size(); ++i)
        std::printf("    %-18s %8.3f ms = %.3f %% of one core\n",
                    i < std::size(kNames) ? kNames[i] : "other",
                    static_cast<double>(perThread[i]) / 1e6, percentOfCore(perThread[i], wall));
    figures.connectionCpuPercent = percentOfCore(cpu, wall);
    figures.parseP99Us = percentile(latencies, 99);
    // The scenario counts as passed only when at least one status reply was paired inside the
    // window.
    return !latencies.empty();
}

bool benchOpenTime(const BenchOptions& options, BenchFigures& figures)
{
    // The pauses open itself imposes: the serial line handshake (250 ms
    // between the two switch bytes at 19200 baud and the configured speed).
    // Every other step of open waits for an event (thread start, replies).
    constexpr double kSerialFixedMs = SerialController::kHandshakePauseMs;
    // USB open has no fixed pause, so its whole median counts as time beyond the pauses.
    constexpr double kUsbFixedMs = 0.0;
    std::printf("\n== b. open time, %d opens per transport ==\n", options.opens);
    std::printf("  fixed pauses of open: serial %.0f ms (line handshake), USB %.0f ms\n",
                kSerialFixedMs, kUsbFixedMs);
    Services services(options.scratchDir + "/bench-b.log");
    bool ok = true;

    std::vector<double> serialMs;
    {
        sim::SerialSim box(sim::SimConfig::forKind(sim::SimKind::Standard));
        if (!box.ok()) {
            std::printf("  FAILED: %s\n", box.error().c_str());
            return false;
        }
        // Each open uses a new controller and times open alone, leaving close out. A failed open
        // marks the scenario failed and adds no sample, but the remaining opens still run.
        for (int i = 0; i < options.opens; ++i) {
            auto controller = std::make_unique<SerialController>();
            CommsInfo info = serialInfo(box.portPath());
            const auto start = SteadyClock::now();
            const ConnectionStatus status = controller->open(&info, nullptr, false);
            const auto took = SteadyClock::now() - start;
            controller->cancelWaits();
            controller->close();
            if (status != eConnectionStatusConnected) {
                ok = false;
                continue;
            }
            serialMs.push_back(Ms(took).count());
        }
    }
    std::vector<double> usbMs;
    {
        // The simulated HID box is attached before `installed` is created, and the USB opens below
        // all run while `installed` is in scope.
        auto hid = std::make_shared<sim::HidSim>();
        hid->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
        ScopedHidBackend installed(hid);
        for (int i = 0; i < options.opens; ++i) {
            auto controller = std::make_unique<USBController>();
            CommsInfo info = usbInfo();
            USBDeviceInfo device{};
            const auto start = SteadyClock::now();
            const ConnectionStatus status = controller->open(&info, &device, false);
            const auto took = SteadyClock::now() - start;
            controller->cancelWaits();
            controller->close();
            if (status != eConnectionStatusConnected) {
                ok = false;
                continue;
            }
            usbMs.push_back(Ms(took).count());
        }
    }
    // Returns the median minus the fixed pauses. If the fixed pause were 250 ms and the median
    // 262.4 ms, the result is 12.4 ms. With no successful open it returns 0.0, so the figure reads
    // as measured rather than keeping its -1. percentile at 100 is the largest sample.
    auto report = [](const char* name, const std::vector<double>& ms, double fixed) {
        if (ms.empty()) {
            std::printf("  %s: no open succeeded\n", name);
            return 0.0;
        }
        const double median = percentile(ms, 50);
        std::printf("  %-6s open: median %.1f ms, max %.1f ms; fixed pauses %.0f ms; "
                    "median beyond them %.1f ms\n",
                    name, median, percentile(ms, 100), fixed, median - fixed);
        return median - fixed;
    };
    figures.serialOpenOverMs = report("serial", serialMs, kSerialFixedMs);
    figures.usbOpenOverMs = report("USB", usbMs, kUsbFixedMs);
    if (!ok)
        std::printf("  FAILED: an open did not connect\n");
    return ok;
}

bool benchIdleEventThread(const BenchOptions& options, BenchFigures& figures)
{
    std::printf("\n== c. idle event processor thread over %.0f s ==\n", options.idleSeconds);
    Services services(options.scratchDir + "/bench-c.log");
    // The instance Services created is destroyed so a fresh one, and its thread, appear between
    // the two thread snapshots.
    CallbackSystem::destroy();
    const std::set<int> before = threadIds();
    CallbackSystem::getInstance();
    const std::set<int> created = newThreads(before, threadIds());
    // The pause lets the new thread finish starting, so the start-up work is not charged to the
    // idle window.
    std::this_thread::sleep_for(100ms);
    const uint64_t cpu0 = threadsCpuNs(created);
    // Whole-process CPU over the same window is printed next to the thread figure for comparison.
    const uint64_t process0 = processCpuNs();
    const auto wall0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idleSeconds));
    const uint64_t cpu = threadsCpuNs(created) - cpu0;
    const uint64_t process = processCpuNs() - process0;
    const auto wall = SteadyClock::now() - wall0;
    std::printf("  event processor threads: %zu; CPU %.3f ms = %.4f %% of one core "
                "(whole process %.3f ms)\n",
                created.size(), static_cast<double>(cpu) / 1e6, percentOfCore(cpu, wall),
                static_cast<double>(process) / 1e6);
    figures.idleEventCpuPercent = percentOfCore(cpu, wall);
    // Passes only when creating the callback system started exactly one thread.
    return created.size() == 1;
}

} // namespace QuorixSDK::bench
