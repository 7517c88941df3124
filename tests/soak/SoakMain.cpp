// quorix-soak SECONDS: the library under an application that never rests,
// against simulated boxes that misbehave at random.
//
//  - boxes: USB boxes (in-process HID devices) and serial boxes
//    (pseudo-terminals behind a link that follows a replug);
//  - per box an owner thread opens a connection through the C interface,
//    reads and writes values for a few seconds, and closes it again; it also
//    reopens when values stop arriving, as an application would;
//  - reader threads read values of random handles, live, stale or made up;
//  - a fault thread scripts faults on random boxes: delayed, lost,
//    misaligned, oversized, cut-short and failure replies, garbage on the
//    line, and episodes of a silent box or a cable pulled and plugged back.
//
// It fails (exit 1) on:
//  - a hang: a watchdog thread stops the process when an application thread
//    has not come back from a call for too long;
//  - an unreported fault: an episode on an open connection after which the
//    application received no error event for that connection;
//  - values that do not resume: no new-value event from a box within a
//    deadline after an episode cleared;
//  - a crash or, in the sanitizer builds, a leak or race (the sanitizers
//    end the process).
//
// Usage: quorix-soak SECONDS [SEED]
#include "HidSim.h"
#include "SerialSim.h"
#include "comms/hid/HidBackend.h"
#include "quorix/QuorixSDK.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace QuorixSDK;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// How long one library call may take before the watchdog calls it a hang:
/// a close sits out its disconnect pause (up to 2 s), an open its reply
/// timeouts and configuration waits (up to about 13 s); sanitizers slow
/// everything down.
constexpr auto kHangLimit = 60s;
/// After an episode clears, new values must arrive within this: the owner
/// notices the dead connection (3 s without values), closes it (up to 2 s)
/// and reopens, possibly behind the USB opens of other owners (each up to
/// about 13 s when its own box misbehaves).
constexpr auto kResumeLimit = 45s;
/// An episode must be reported within this after it began.
constexpr auto kReportLimit = 10s;
/// Reply timeout of every connection, milliseconds.
constexpr uint32_t kReplyTimeoutMs = 600;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// ---------------------------------------------------------------------------
// What the application was told, per handle.
// ---------------------------------------------------------------------------

class Monitor
{
public:
    static Monitor& instance()
    {
        static Monitor m;
        return m;
    }
    static void onNewValue(uint64_t handle, ControllerStatus)
    {
        Monitor& m = instance();
        {
            std::lock_guard lock(m.mutex_);
            m.lastValue_[handle] = Clock::now();
            ++m.newValues_;
        }
        m.changed_.notify_all();
    }
    static void onError(uint64_t handle, uint32_t code)
    {
        Monitor& m = instance();
        {
            std::lock_guard lock(m.mutex_);
            m.errors_[handle].push_back(Clock::now());
            ++m.errorCount_[code];
        }
        m.changed_.notify_all();
    }
    static void onConnected(uint64_t) { ++instance().connected_; }
    static void onDisconnected(uint64_t) { ++instance().disconnected_; }

    Clock::time_point lastValue(uint64_t handle)
    {
        std::lock_guard lock(mutex_);
        const auto it = lastValue_.find(handle);
        return it == lastValue_.end() ? Clock::time_point{} : it->second;
    }
    /// Waits for an error event for `handle` at or after `since` (or stop).
    bool waitError(uint64_t handle, Clock::time_point since, Clock::time_point deadline,
                   const std::atomic<bool>& stop)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] {
            if (stop)
                return true;
            const auto it = errors_.find(handle);
            if (it == errors_.end())
                return false;
            for (const auto& t : it->second)
                if (t >= since)
                    return true;
            return false;
        });
    }
    /// Waits for a new value of the handle `handle()` names after `since`
    /// (or stop); the handle changes when the application reconnects.
    template <typename Handle>
    bool waitValue(Handle handle, Clock::time_point since, Clock::time_point deadline,
                   const std::atomic<bool>& stop)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] {
            if (stop)
                return true;
            const uint64_t h = handle();
            const auto it = lastValue_.find(h);
            return h != 0 && it != lastValue_.end() && it->second > since;
        });
    }
    void wake() { changed_.notify_all(); }
    void report()
    {
        std::lock_guard lock(mutex_);
        std::printf("  events: %llu new values, %d connected, %d disconnected\n",
                    static_cast<unsigned long long>(newValues_), connected_.load(),
                    disconnected_.load());
        for (const auto& [code, n] : errorCount_)
            std::printf("  error 0x%08X: %d\n", code, n);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint64_t, Clock::time_point> lastValue_;
    std::map<uint64_t, std::vector<Clock::time_point>> errors_;
    std::map<uint32_t, int> errorCount_;
    uint64_t newValues_ = 0;
    std::atomic<int> connected_{0};
    std::atomic<int> disconnected_{0};
};

// ---------------------------------------------------------------------------
// The watchdog: every application thread notes when it enters a call.
// ---------------------------------------------------------------------------

struct Heartbeat
{
    std::string name;
    std::atomic<int64_t> since{0}; // steady ticks when the current call began; 0 idle
    std::atomic<const char*> what{""};
};

class Watchdog
{
public:
    Heartbeat& add(std::string name)
    {
        std::lock_guard lock(mutex_);
        beats_.push_back(std::make_unique<Heartbeat>());
        beats_.back()->name = std::move(name);
        return *beats_.back();
    }
    void start()
    {
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, 1s, [this] { return stop_; })) {
            const int64_t now = Clock::now().time_since_epoch().count();
            for (const auto& b : beats_) {
                const int64_t since = b->since.load();
                if (since != 0 && Clock::duration(now - since) > kHangLimit) {
                    std::fprintf(stderr, "SOAK FAILED: hang: %s has been in %s for %.0f s\n",
                                 b->name.c_str(), b->what.load(),
                                 seconds(Clock::duration(now - since)));
                    std::fflush(stderr);
                    std::_Exit(1);
                }
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Heartbeat>> beats_;
    bool stop_ = false;
    std::thread thread_;
};

/// Marks a call in progress for the watchdog.
class InCall
{
public:
    InCall(Heartbeat& beat, const char* what) : beat_(beat)
    {
        beat_.what = what;
        beat_.since = Clock::now().time_since_epoch().count();
    }
    ~InCall() { beat_.since = 0; }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

private:
    Heartbeat& beat_;
};

// ---------------------------------------------------------------------------
// Boxes
// ---------------------------------------------------------------------------

struct Box
{
    std::string name;
    std::shared_ptr<sim::HidSimDevice> hid; // USB boxes
    std::unique_ptr<sim::SerialSim> line;   // serial boxes
    std::string usbSerial;
    std::string link;

    // The owner closes and the fault thread starts an episode under this
    // lock, so an episode never begins on a connection being closed.
    std::mutex state;
    std::atomic<uint64_t> handle{0};
    std::atomic<bool> hold{false};     // an episode runs: keep the connection open
    std::atomic<bool> checking{false}; // an episode's checks are still running
    std::atomic<int> opens{0};
    std::atomic<int> failedOpens{0};

    sim::SimDevice& device() { return hid ? hid->device() : line->device(); }
    bool open(Heartbeat& beat)
    {
        CommsInfo info{};
        if (hid)
            quorixInitialiseUSBCommsInfoEx(&info, usbSerial.c_str(), kReplyTimeoutMs);
        else
            quorixInitialiseSerialCommsInfoEx(&info, link.c_str(), kReplyTimeoutMs, 5);
        uint64_t h = 0;
        Variant result;
        Variant p1;
        p1.vPtr = &info;
        Variant p2;
        p2.vPtr = &h;
        {
            // USB opens go one at a time: a USB open's device discovery
            // briefly opens every box of the family to ask its serial
            // number, so a second discovery at the same moment finds its box
            // claimed and fails the open (reported as 0xECF0000E).  An
            // application that opens from several threads must expect that.
            static std::mutex usbOpens;
            std::unique_lock<std::mutex> serialised(usbOpens, std::defer_lock);
            if (hid)
                serialised.lock();
            InCall call(beat, "open");
            quorixProcessMessage(eQuorixFunctionMsgCode_OpenComms, 0, &result, p1, p2,
                                 Variant(false));
        }
        if ((result.vUint32 & eConnectionStatusConnected) == 0 || h == 0) {
            ++failedOpens;
            return false;
        }
        ++opens;
        handle = h;
        return true;
    }
    /// Closes unless an episode holds the connection; false when held.
    bool close(Heartbeat& beat)
    {
        uint64_t h = 0;
        {
            std::lock_guard lock(state);
            if (hold)
                return false;
            h = handle.exchange(0);
        }
        if (h == 0)
            return true;
        Variant result;
        InCall call(beat, "close");
        quorixProcessMessage(eQuorixFunctionMsgCode_CloseComms, h, &result, Variant(), Variant(),
                             Variant());
        return true;
    }
    /// Starts holding the open connection for an episode; its handle, 0
    /// when there is none.
    uint64_t beginHold()
    {
        std::lock_guard lock(state);
        const uint64_t h = handle.load();
        if (h != 0)
            hold = true;
        return h;
    }
};

struct Failures
{
    std::mutex mutex;
    std::vector<std::string> list;
    void add(std::string text)
    {
        std::fprintf(stderr, "SOAK FAILURE: %s\n", text.c_str());
        std::lock_guard lock(mutex);
        list.push_back(std::move(text));
    }
};

struct Counters
{
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> transient{0};
    std::atomic<uint64_t> episodes{0};
};

void pace(std::mt19937& rng, int lowMs, int highMs)
{
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(lowMs, highMs)(rng)));
}

/// One round of what an application does with an open connection.
void useConnection(uint64_t handle, std::mt19937& rng, Heartbeat& beat, Counters& counters)
{
    InCall call(beat, "read/write");
    Variant result;
    quorixProcessMessage(eQuorixFunctionMsgCode_GetValue, handle, &result,
                         Variant(static_cast<uint32_t>(eStageValueTypeHoldTime)), Variant(),
                         Variant());
    quorixProcessMessage(eQuorixFunctionMsgCode_GetStatus, handle, &result, Variant(), Variant(),
                         Variant());
    quorixProcessMessage(eQuorixFunctionMsgCode_GetValue, handle, &result,
                         Variant(static_cast<uint32_t>(eStageValueTypeHeater1Power)), Variant(),
                         Variant());
    counters.reads += 3;
    const float hold = std::uniform_real_distribution<float>(0.0f, 100.0f)(rng);
    quorixProcessMessage(eQuorixFunctionMsgCode_SetValue, handle, &result,
                         Variant(static_cast<uint32_t>(eStageValueTypeHoldTime)), Variant(hold),
                         Variant());
    ++counters.writes;
    if (std::uniform_int_distribution<int>(0, 20)(rng) == 0) {
        const uint32_t rate = std::uniform_int_distribution<uint32_t>(20, 200)(rng);
        quorixProcessMessage(eQuorixFunctionMsgCode_SetDataRate, handle, &result, Variant(rate),
                             Variant(), Variant());
        ++counters.writes;
    }
}

void owner(Box& box, std::atomic<bool>& stop, Heartbeat& beat, Counters& counters, unsigned seed)
{
    std::mt19937 rng(seed);
    while (!stop) {
        if (!box.open(beat)) {
            pace(rng, 100, 400);
            continue;
        }
        const uint64_t handle = box.handle.load();
        const auto until = Clock::now() + std::chrono::milliseconds(
                                              std::uniform_int_distribution<int>(1500, 6000)(rng));
        const auto opened = Clock::now();
        for (;;) {
            useConnection(handle, rng, beat, counters);
            // An application's own watchdog: no values for 3 s, reconnect.
            const auto last = std::max(Monitor::instance().lastValue(handle), opened);
            const bool done = stop || Clock::now() >= until || Clock::now() - last > 3s;
            // An episode keeps the connection open until it is over.
            if (done && box.close(beat))
                break;
            pace(rng, 10, 80);
        }
        pace(rng, 0, 200);
    }
}

void reader(std::vector<std::unique_ptr<Box>>& boxes, std::atomic<bool>& stop, Heartbeat& beat,
            Counters& counters, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint64_t> seen;
    while (!stop) {
        Box& box = *boxes[std::uniform_int_distribution<size_t>(0, boxes.size() - 1)(rng)];
        uint64_t handle = box.handle.load();
        if (handle != 0)
            seen.push_back(handle);
        const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
        if (pick == 0 && !seen.empty())
            handle = seen[std::uniform_int_distribution<size_t>(0, seen.size() - 1)(rng)];
        else if (pick == 1)
            handle = rng();
        {
            InCall call(beat, "read");
            Variant result;
            quorixProcessMessage(eQuorixFunctionMsgCode_GetValue, handle, &result,
                                 Variant(static_cast<uint32_t>(eStageValueTypeHeater1Power)),
                                 Variant(), Variant());
            quorixProcessMessage(eQuorixFunctionMsgCode_GetDataRate, handle, &result, Variant(),
                                 Variant(), Variant());
            char name[32];
            Variant buffer;
            buffer.vPtr = name;
            quorixProcessMessage(eQuorixFunctionMsgCode_GetControllerName, handle, &result, buffer,
                                 Variant(static_cast<uint32_t>(sizeof name)), Variant());
            counters.reads += 3;
        }
        pace(rng, 5, 40);
        if (seen.size() > 64)
            seen.erase(seen.begin(), seen.begin() + 32);
    }
}

/// A fault that passes: the next replies misbehave once or a few times.
void transientFault(Box& box, std::mt19937& rng)
{
    sim::FaultPlan& plan = box.device().faults();
    const int n = std::uniform_int_distribution<int>(1, 3)(rng);
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
    case 0:
        plan.delayNext(n,
                       std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(rng)));
        break;
    case 1:
        plan.silenceNext(1);
        break;
    case 2:
        plan.misalignNext(n);
        break;
    case 3:
        plan.outOfSequenceNext(n);
        break;
    case 4:
        plan.oversizeNext(1);
        break;
    case 5:
        plan.truncateNext(1);
        break;
    case 6:
        plan.failNext(n);
        break;
    default: {
        std::vector<uint8_t> garbage(std::uniform_int_distribution<size_t>(1, 200)(rng));
        for (auto& b : garbage)
            b = static_cast<uint8_t>(rng());
        plan.garbageBeforeNext(std::move(garbage));
        break;
    }
    }
}

struct Episode
{
    Box* box;
    uint64_t handle;
    Clock::time_point began;
    Clock::time_point cleared;
    const char* kind;
};

/// A fault that lasts: the box goes silent, or its cable is pulled and
/// plugged back.  The connection is kept open meanwhile.
bool runEpisode(Box& box, std::mt19937& rng, Episode& episode, const std::atomic<bool>& stop)
{
    const uint64_t handle = box.beginHold();
    if (handle == 0)
        return false;
    episode.box = &box;
    episode.handle = handle;
    episode.began = Clock::now();
    const auto length =
        std::chrono::milliseconds(std::uniform_int_distribution<int>(1500, 3000)(rng));
    const bool unplug = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    episode.kind = unplug ? "unplugged" : "silent";
    if (unplug) {
        if (box.hid)
            box.hid->unplug();
        else
            box.line->unplug();
    } else {
        box.device().faults().setSilent(true);
    }
    (void)stop;
    std::this_thread::sleep_for(length);
    if (unplug) {
        if (box.hid)
            box.hid->plug();
        else if (!box.line->replug())
            std::fprintf(stderr, "soak: %s could not be plugged back\n", box.name.c_str());
    } else {
        box.device().faults().setSilent(false);
    }
    episode.cleared = Clock::now();
    return true;
}

/// After an episode: the application must have heard of it on that
/// connection, and values must resume — on the same connection or, once the
/// owner has reconnected, on its new one.
void checkEpisode(Episode episode, const std::atomic<bool>& stop, Failures& failures)
{
    Box& box = *episode.box;
    if (!Monitor::instance().waitError(episode.handle, episode.began, episode.began + kReportLimit,
                                       stop))
        failures.add(box.name + ": the " + episode.kind +
                     " episode was not reported to the application");
    box.hold = false;
    if (!Monitor::instance().waitValue([&box] { return box.handle.load(); }, episode.cleared,
                                       episode.cleared + kResumeLimit, stop) &&
        !stop)
        failures.add(box.name + ": values did not resume within " +
                     std::to_string(kResumeLimit.count()) + " s after the " + episode.kind +
                     " episode cleared");
    box.checking = false;
}

void faults(std::vector<std::unique_ptr<Box>>& boxes, std::atomic<bool>& stop, Heartbeat& beat,
            Counters& counters, Failures& failures, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::thread> checks;
    while (!stop) {
        pace(rng, 100, 400);
        Box& box = *boxes[std::uniform_int_distribution<size_t>(0, boxes.size() - 1)(rng)];
        // A box whose episode is being checked gets no further faults: its
        // values must resume once the fault has cleared.
        if (box.checking)
            continue;
        if (std::uniform_int_distribution<int>(0, 5)(rng) != 0) {
            transientFault(box, rng);
            ++counters.transient;
            continue;
        }
        box.checking = true;
        Episode episode{};
        bool ran = false;
        {
            InCall call(beat, "an episode");
            ran = runEpisode(box, rng, episode, stop);
        }
        if (!ran) {
            box.checking = false;
            continue;
        }
        ++counters.episodes;
        checks.emplace_back(checkEpisode, episode, std::cref(stop), std::ref(failures));
    }
    InCall call(beat, "joining the episode checks");
    for (auto& t : checks)
        t.join();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SECONDS [SEED]\n", argv[0]);
        return 2;
    }
    const double duration = std::atof(argv[1]);
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                                   : static_cast<unsigned>(std::random_device{}());
    std::printf("quorix-soak: %.0f s, seed %u\n", duration, seed);

    const auto scratch = std::filesystem::temp_directory_path() /
                         ("quorix-soak-" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(scratch);

    auto hid = std::make_shared<sim::HidSim>();
    ScopedHidBackend installed(hid);
    std::vector<std::unique_ptr<Box>> boxes;
    for (int i = 0; i < 3; ++i) {
        auto box = std::make_unique<Box>();
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        box->usbSerial = "SOAK000" + std::to_string(i);
        config.identity.serial = box->usbSerial;
        box->hid = hid->attach(config);
        box->name = "USB box " + box->usbSerial;
        boxes.push_back(std::move(box));
    }
    for (int i = 0; i < 2; ++i) {
        auto box = std::make_unique<Box>();
        sim::SerialSimOptions options;
        box->link = (scratch / ("serial" + std::to_string(i))).string();
        options.linkPath = box->link;
        box->line = std::make_unique<sim::SerialSim>(
            sim::SimConfig::forKind(sim::SimKind::Standard), options);
        if (!box->line->ok()) {
            std::fprintf(stderr, "soak: no pseudo-terminal: %s\n", box->line->error().c_str());
            return 1;
        }
        box->name = "serial box " + std::to_string(i);
        boxes.push_back(std::move(box));
    }

    quorixSetCallbackNewValue(&Monitor::onNewValue);
    quorixSetCallbackError(&Monitor::onError);
    quorixSetCallbackControllerConnected(&Monitor::onConnected);
    quorixSetCallbackControllerDisconnected(&Monitor::onDisconnected);
    if (!quorixInitialiseSDK((scratch / "quorix.log").c_str(), nullptr, false)) {
        std::fprintf(stderr, "soak: the library did not initialise\n");
        return 1;
    }

    Watchdog watchdog;
    Failures failures;
    Counters counters;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    unsigned n = 0;
    for (auto& box : boxes) {
        Heartbeat& beat = watchdog.add("owner of " + box->name);
        threads.emplace_back(owner, std::ref(*box), std::ref(stop), std::ref(beat),
                             std::ref(counters), seed + ++n);
    }
    for (int i = 0; i < 2; ++i) {
        Heartbeat& beat = watchdog.add("reader " + std::to_string(i));
        threads.emplace_back(reader, std::ref(boxes), std::ref(stop), std::ref(beat),
                             std::ref(counters), seed + ++n);
    }
    Heartbeat& faultBeat = watchdog.add("fault thread");
    threads.emplace_back(faults, std::ref(boxes), std::ref(stop), std::ref(faultBeat),
                         std::ref(counters), std::ref(failures), seed + ++n);
    Heartbeat& mainBeat = watchdog.add("main thread");
    watchdog.start();

    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
    stop = true;
    Monitor::instance().wake();
    {
        InCall call(mainBeat, "joining the application threads");
        for (auto& t : threads)
            t.join();
    }
    {
        InCall call(mainBeat, "quorixExitSDK");
        quorixExitSDK();
    }
    watchdog.stop();

    std::printf("quorix-soak: done\n");
    for (auto& box : boxes) {
        const auto requests = box->device().wireLog().records(sim::WireEvent::Request).size();
        std::printf("  %s: %d opens, %d failed opens, %zu requests seen", box->name.c_str(),
                    box->opens.load(), box->failedOpens.load(), requests);
        if (box->hid)
            std::printf("; device %s, %s, opened %u times",
                        box->hid->plugged() ? "plugged" : "unplugged",
                        box->hid->isOpen() ? "still open" : "closed", box->hid->opens());
        std::printf("\n");
    }
    std::printf("  %llu reads, %llu writes, %llu transient faults, %llu episodes\n",
                static_cast<unsigned long long>(counters.reads.load()),
                static_cast<unsigned long long>(counters.writes.load()),
                static_cast<unsigned long long>(counters.transient.load()),
                static_cast<unsigned long long>(counters.episodes.load()));
    Monitor::instance().report();
    boxes.clear();
    if (!failures.list.empty()) {
        // The runtime log stays for the post-mortem.
        std::printf("quorix-soak: FAILED (%zu failures, seed %u); runtime log in %s\n",
                    failures.list.size(), seed, scratch.c_str());
        return 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    std::printf("quorix-soak: passed\n");
    return 0;
}
