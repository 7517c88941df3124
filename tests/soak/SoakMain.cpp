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
//  - an unreported fault: an episode on an open connection, or a short fault
//    that met a live open connection, after which the application received
//    no error event for that connection (see checkTransient for the faults
//    that rightly produce none);
//  - values that do not resume: no new-value event from a box within a
//    deadline after an episode cleared;
//  - descriptors or threads left behind: the process has more open file
//    descriptors or threads after quorixExitSDK than before
//    quorixInitialiseSDK;
//  - a crash or, in the sanitizer builds, a leak or race (the sanitizers
//    end the process);
//  - a tensile overrun: a tensile stage box runs velocity and cycle tests
//    on its jaws over and over while the line loses stop commands and
//    delays replies; its jaws must never reach the mechanical hard stops
//    past the extents (reversals, stops sent, stops re-sent and overruns
//    are reported).
//
// Usage: quorix-soak SECONDS [SEED]
#include "HidSim.h"
#include "SerialSim.h"
#include "comms/hid/HidBackend.h"
#include "models/TensileStageModel.h"
#include "quorix/QuorixSDK.h"

#include <algorithm>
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
#include <tuple>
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
/// A short fault is checked only on a connection that delivered a value
/// within this before the fault: one that is already dead (its threads gave
/// up after an earlier unplug, reported then) sends nothing the fault could
/// meet.
constexpr auto kLiveWithin = 1s;
/// A short fault is checked only when the box's previous fault is this long
/// ago and the connection had no error event for as long: the events of an
/// earlier fault (a timeout comes a reply timeout after its reply, retries
/// may fail again) must not be taken for the new one's.
constexpr auto kSettle = 1500ms;
/// How long a checked short fault may wait for a reply to meet.
constexpr auto kMeetLimit = 5s;
/// After a reply was silenced, a next request sooner than this means the
/// library was not waiting for that reply (see checkTransient).  The reply
/// timeout less a margin for the request's way to the box.
constexpr auto kWaitedAtLeast = std::chrono::milliseconds(kReplyTimeoutMs - 100);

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
    Clock::time_point lastError(uint64_t handle)
    {
        std::lock_guard lock(mutex_);
        const auto it = errors_.find(handle);
        return it == errors_.end() || it->second.empty() ? Clock::time_point{} : it->second.back();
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
    // Short faults: checked for their event, and why the others were not.
    std::atomic<uint64_t> checked{0};
    std::atomic<uint64_t> notOpen{0};      // no live, settled open connection (an open may meet it)
    std::atomic<uint64_t> harmless{0};     // a fault that rightly produces no event
    std::atomic<uint64_t> notMet{0};       // no reply met it in time
    std::atomic<uint64_t> notWaitedFor{0}; // a silenced reply the library did not wait for
    // Not scripted: the box's previous fault has not met a reply yet.
    std::atomic<uint64_t> stillPending{0};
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

/// What a short fault was, and whether the application must hear of it.
struct TransientFault
{
    const char* kind = "";
    /// The reply it spoils ends the library's read with an error, which is
    /// posted as an error event for the connection.
    bool reported = true;
    bool silence = false;
};

/// A fault that passes: the next replies misbehave once or a few times.
TransientFault transientFault(Box& box, std::mt19937& rng)
{
    sim::FaultPlan& plan = box.device().faults();
    const int n = std::uniform_int_distribution<int>(1, 3)(rng);
    TransientFault fault;
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
    case 0: {
        // Not reported: the reply still arrives within the reply timeout,
        // merely late, and the library is right to take it.
        const int ms = std::uniform_int_distribution<int>(50, 400)(rng);
        static_assert(400 < kReplyTimeoutMs, "delays must stay below the reply timeout");
        plan.delayNext(n, std::chrono::milliseconds(ms));
        fault = {"delayed", false, false};
        break;
    }
    case 1:
        // The read times out (0xECF00015), unless the library was not
        // waiting for this reply: see checkTransient.
        plan.silenceNext(1);
        fault = {"silenced", true, true};
        break;
    case 2:
        plan.misalignNext(n); // misaligned start, 0xECF00017
        fault = {"misaligned", true, false};
        break;
    case 3:
        plan.outOfSequenceNext(n); // misaligned continuation, 0xECF00017
        fault = {"out-of-sequence", true, false};
        break;
    case 4:
        plan.oversizeNext(1); // ten packets announced, 0xECF0000B
        fault = {"oversized", true, false};
        break;
    case 5:
        plan.truncateNext(1); // half a packet: the read times out, 0xECF00015
        fault = {"cut-short", true, false};
        break;
    case 6:
        plan.failNext(n); // a packet with index 0, 0xECF00017 (and 0xECF00016 after three)
        fault = {"failure", true, false};
        break;
    default: {
        std::vector<uint8_t> garbage(std::uniform_int_distribution<size_t>(1, 200)(rng));
        for (auto& b : garbage)
            b = static_cast<uint8_t>(rng());
        // The first bytes the library reads are the garbage's: its first
        // byte stands where a packet carries its index.  Any index but 1
        // ends the read as a misaligned start (0xECF00017).  Index 1 is a
        // valid first packet: what follows then decides, and a garbage
        // "reply" may even be taken whole (replies carry no checksum), so
        // such garbage is not checked.
        const bool validStart = garbage[0] == 1;
        plan.garbageBeforeNext(std::move(garbage));
        fault = {"garbage", !validStart, false};
        break;
    }
    }
    return fault;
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

/// After a short fault applied to a live open connection (held open
/// meanwhile): once a reply has met it, the application must hear of it on
/// that connection.
void checkTransient(Box& box, uint64_t handle, Clock::time_point since, TransientFault fault,
                    const std::atomic<bool>& stop, Counters& counters, Failures& failures)
{
    sim::SimDevice& device = box.device();
    // The fault is met when the box has used up its rules: a reply passed
    // them.  The plan has no notification; a short look every 10 ms.
    bool met = false;
    const auto meetBy = Clock::now() + kMeetLimit;
    while (!stop && Clock::now() < meetBy) {
        if (device.faults().pendingRules() == 0) {
            met = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    const auto release = [&box] {
        box.hold = false;
        box.checking = false;
    };
    if (stop) {
        release();
        return;
    }
    if (!met) {
        // The connection sent nothing in that time (its poll keeps requests
        // going while it works): a connection that died just now, not a
        // fault of this check.  The episodes' resume checks cover that.
        ++counters.notMet;
        release();
        return;
    }
    if (fault.silence) {
        // A silenced reply is noticed only when the library waits for it:
        // its read then times out and the command is sent again, one reply
        // timeout after the unanswered request.  The library reads one
        // reply per command it writes and does not match replies to
        // commands, so it does not wait for this one when the command
        // expected no reply (the next command follows at once), or when a
        // reply that came late (after the read that wanted it had failed
        // and discarded the input) left it a reply behind: the silence then
        // only brings it back in step, with nothing lost from its side.  The
        // box's wire log tells the two apart: a next request sooner than
        // the reply timeout means nobody was waiting.
        double silencedAt = -1.0;
        double nextAt = -1.0;
        device.wireLog().waitFor(
            [&](const sim::WireLog::Records& records) {
                for (size_t i = records.size(); i-- > 0;) {
                    if (records[i].event != sim::WireEvent::Dropped)
                        continue;
                    silencedAt = records[i].time;
                    for (size_t j = i + 1; j < records.size(); ++j)
                        if (records[j].event == sim::WireEvent::Request) {
                            nextAt = records[j].time;
                            return true;
                        }
                    return false;
                }
                return false;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kReportLimit));
        if (silencedAt >= 0 && nextAt >= 0 &&
            std::chrono::duration<double>(nextAt - silencedAt) < kWaitedAtLeast) {
            ++counters.notWaitedFor;
            release();
            return;
        }
    }
    ++counters.checked;
    if (!Monitor::instance().waitError(handle, since, Clock::now() + kReportLimit, stop) && !stop)
        failures.add(box.name + ": a " + fault.kind +
                     " reply on an open connection was not reported to the application");
    release();
}

/// Threads that check faults, joined as they finish.
class Checks
{
public:
    template <typename... Args> void start(Args&&... args)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.emplace_back(std::thread(
                                  [done](auto&&... a) {
                                      std::invoke(std::forward<decltype(a)>(a)...);
                                      *done = true;
                                  },
                                  std::forward<Args>(args)...),
                              done);
    }
    /// Joins the checks that have finished.
    void reap()
    {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (*it->second) {
                it->first.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void joinAll()
    {
        for (auto& t : threads_)
            t.first.join();
        threads_.clear();
    }

private:
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;
};

void faults(std::vector<std::unique_ptr<Box>>& boxes, std::atomic<bool>& stop, Heartbeat& beat,
            Counters& counters, Failures& failures, unsigned seed)
{
    std::mt19937 rng(seed);
    Checks checks;
    std::map<Box*, Clock::time_point> lastFault;
    while (!stop) {
        pace(rng, 100, 400);
        checks.reap();
        Box& box = *boxes[std::uniform_int_distribution<size_t>(0, boxes.size() - 1)(rng)];
        // A box whose fault is being checked gets no further faults: an
        // episode's values must resume once it has cleared, and a short
        // fault's event must be its own.
        if (box.checking)
            continue;
        if (std::uniform_int_distribution<int>(0, 5)(rng) != 0) {
            // A box's next fault waits until a reply has met its last one.
            // Rules wait for replies, and a box nobody has open gets none
            // but the discovery queries of USB opens: faults scripted faster
            // than those use them up would pile up, every query would meet
            // one (a silenced query costs the open its whole reply wait) and
            // the box could never be found again.
            if (box.device().faults().pendingRules() != 0) {
                ++counters.stillPending;
                continue;
            }
            // Checked only when it meets a live open connection, held open
            // until the check is over, after the earlier faults of the box
            // have been met and have settled.  Others still apply: an open
            // in progress may meet them (its events carry handle 0), or the
            // owner's close.
            const auto since = Clock::now();
            const bool settled = since - lastFault[&box] >= kSettle;
            lastFault[&box] = since;
            uint64_t handle = settled ? box.beginHold() : 0;
            if (handle != 0 && (since - Monitor::instance().lastValue(handle) > kLiveWithin ||
                                since - Monitor::instance().lastError(handle) < kSettle)) {
                box.hold = false;
                handle = 0;
            }
            const TransientFault fault = transientFault(box, rng);
            ++counters.transient;
            if (handle == 0) {
                ++counters.notOpen;
            } else if (!fault.reported) {
                ++counters.harmless;
                box.hold = false;
            } else {
                box.checking = true;
                checks.start(checkTransient, std::ref(box), handle, since, fault, std::cref(stop),
                             std::ref(counters), std::ref(failures));
            }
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
        lastFault[&box] = Clock::now();
        checks.start(checkEpisode, episode, std::cref(stop), std::ref(failures));
    }
    InCall call(beat, "joining the fault checks");
    checks.joinAll();
}

// ---------------------------------------------------------------------------
// What the process holds: open descriptors and threads.
// ---------------------------------------------------------------------------

/// The entries of a /proc/self directory, each with a description: the
/// target of a descriptor, the name of a thread.
std::map<std::string, std::string> procEntries(const char* directory, bool threads)
{
    std::map<std::string, std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        std::string what;
        if (threads) {
            std::FILE* f = std::fopen((entry.path() / "comm").c_str(), "r");
            if (f) {
                char comm[64] = {};
                if (std::fgets(comm, sizeof comm, f))
                    what = comm;
                std::fclose(f);
            }
            while (!what.empty() && what.back() == '\n')
                what.pop_back();
        } else {
            std::error_code ignored;
            what = std::filesystem::read_symlink(entry.path(), ignored).string();
        }
        out.emplace(name, what);
    }
    return out;
}

struct ProcessHoldings
{
    std::map<std::string, std::string> fds;
    std::map<std::string, std::string> threads;

    static ProcessHoldings now()
    {
        return {procEntries("/proc/self/fd", false), procEntries("/proc/self/task", true)};
    }
};

/// What `after` holds beyond `before`, one line per entry ("" when nothing).
std::string extra(const std::map<std::string, std::string>& before,
                  const std::map<std::string, std::string>& after, const char* kind)
{
    std::string text;
    if (after.size() <= before.size())
        return text;
    for (const auto& [name, what] : after)
        if (before.find(name) == before.end())
            text.append("\n    ").append(kind).append(" ").append(name).append(" -> ").append(what);
    return text.empty() ? std::string("\n    (") + kind + " count grew)" : text;
}

} // namespace

// ---------------------------------------------------------------------------
// The tensile stage: tests on the jaws with stops lost on the line
// ---------------------------------------------------------------------------

constexpr float kTensileMin = 500.0F;
constexpr float kTensileMax = 3500.0F;
constexpr uint16_t kTensileStopParameter = 0x03A9;

struct TensileCounters
{
    std::atomic<uint64_t> tests{0};
    std::atomic<uint64_t> droppedStops{0}; // stop commands the line lost
    std::atomic<uint64_t> unfinished{0};   // tests that did not end in time (stopped)
};

Variant tensileAsk(uint64_t handle, uint32_t code, Variant p1 = Variant(), Variant p2 = Variant())
{
    Variant result;
    quorixProcessMessage(code, handle, &result, p1, p2, Variant());
    return result;
}

void tensileSet(uint64_t handle, StageValueType type, Variant value)
{
    tensileAsk(handle, eQuorixFunctionMsgCode_SetValue, Variant(static_cast<uint32_t>(type)),
               value);
}

template <typename F> auto tensileBox(sim::HidSimDevice& box, F&& f)
{
    return box.device().withModel([&](sim::SimController& m) {
        return f(dynamic_cast<sim::TensileStageModel&>(m.temperatureStage()));
    });
}

/// Opens the tensile box, runs random tests until it is time to reconnect,
/// closes.  Overruns go to `failures`.
void tensileOwner(sim::HidSimDevice& box, const std::string& serial, std::atomic<bool>& stop,
                  Heartbeat& beat, TensileCounters& counters, Failures& failures, unsigned seed)
{
    std::mt19937 rng(seed);
    while (!stop) {
        uint64_t handle = 0;
        {
            InCall call(beat, "tensile open");
            CommsInfo info{};
            quorixInitialiseUSBCommsInfoEx(&info, serial.c_str(), kReplyTimeoutMs);
            Variant result;
            Variant p1;
            Variant p2;
            p1.vPtr = &info;
            p2.vPtr = &handle;
            quorixProcessMessage(eQuorixFunctionMsgCode_OpenComms, 0, &result, p1, p2, Variant());
            if (result.vUint32 != eConnectionStatusConnected || handle == 0) {
                pace(rng, 100, 400);
                continue;
            }
        }
        const auto jawControl = Clock::now() + 10s;
        while (!tensileAsk(handle, eQuorixFunctionMsgCode_GetValue,
                           Variant(static_cast<uint32_t>(eStageValueTypeTstJawControlEnabled)))
                    .vBoolean &&
               Clock::now() < jawControl)
            std::this_thread::sleep_for(10ms);
        tensileSet(handle, eStageValueTypeTstMinExtent, Variant(kTensileMin));
        tensileSet(handle, eStageValueTypeTstMaxExtent, Variant(kTensileMax));
        const int tests = std::uniform_int_distribution<int>(2, 6)(rng);
        for (int test = 0; test < tests && !stop; ++test) {
            InCall call(beat, "tensile test");
            const bool cycle = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
            const bool closing = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
            Variant mode;
            mode.vTSTMode = cycle ? eTSTModeCycle : eTSTModeVelocity;
            tensileAsk(handle, eQuorixFunctionMsgCode_TstSetMode, mode);
            Variant direction;
            direction.vBoolean = closing;
            tensileSet(handle, eStageValueTypeTstTableDirection, direction);
            const float velocity = cycle ? 1000.0F : 2500.0F;
            tensileSet(handle, eStageValueTypeTstMotorVel, Variant(velocity));
            tensileSet(handle, eStageValueTypeTstMotorDistance, Variant(800.0F));
            tensileSet(handle, eStageValueTypeTstCycleCount, Variant(2U));
            // Line faults: lost stops, slow replies.
            const int lost = std::uniform_int_distribution<int>(0, 2)(rng);
            box.device().faults().dropParameterNext(lost, kTensileStopParameter);
            if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
                box.device().faults().delayNext(3, 40ms);
            tensileBox(box, [](sim::TensileStageModel& m) {
                m.resetExcursion();
                return 0;
            });
            tensileAsk(handle, eQuorixFunctionMsgCode_StartMotors, Variant(true),
                       Variant(static_cast<uint32_t>(5)));
            ++counters.tests;
            // The move shows on the box, then ends there.
            const auto began = Clock::now();
            while (!tensileBox(box, [](sim::TensileStageModel& m) { return m.moving(); }) &&
                   Clock::now() - began < 2s)
                std::this_thread::sleep_for(2ms);
            const auto deadline = Clock::now() + 20s;
            while (tensileBox(box, [](sim::TensileStageModel& m) { return m.moving(); }) &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            if (Clock::now() >= deadline) {
                ++counters.unfinished;
                tensileAsk(handle, eQuorixFunctionMsgCode_StartMotors, Variant(false),
                           Variant(static_cast<uint32_t>(5)));
            }
            const auto [low, high] = tensileBox(box, [](sim::TensileStageModel& m) {
                return std::pair<double, double>(m.lowest(), m.highest());
            });
            if (tensileBox(box, [](sim::TensileStageModel& m) { return m.crashes(); }) != 0)
                failures.add("tensile jaws crashed into a hard stop (reached " +
                             std::to_string(low) + " to " + std::to_string(high) + ")");
            // Any lost stops left over must not hit the next test's first stop.
            box.device().faults().clear();
        }
        {
            InCall call(beat, "tensile close");
            tensileAsk(handle, eQuorixFunctionMsgCode_CloseComms);
        }
        pace(rng, 0, 200);
    }
}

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

    // The tensile stage box: its hard stops 1500 past the soak's extents.
    sim::SimConfig tensileConfig = sim::SimConfig::forKind(sim::SimKind::Standard);
    sim::applyProfile(sim::SimProfile::TensileStage, tensileConfig);
    const std::string tensileSerial = "SOAKTST0";
    tensileConfig.identity.serial = tensileSerial;
    tensileConfig.tensile.startPosition = 2000.0F;
    tensileConfig.tensile.hardStopMin = kTensileMin - 1500.0F;
    tensileConfig.tensile.hardStopMax = kTensileMax + 1500.0F;
    tensileConfig.tensile.referenceSwitch = kTensileMin - 1000.0F;
    tensileConfig.tensile.breakExtension = 1e9F;
    std::shared_ptr<sim::HidSimDevice> tensileBoxDevice = hid->attach(tensileConfig);

    // What the process holds before the library starts: after exit it must
    // hold no more (the simulated boxes, made above, stay meanwhile).
    const ProcessHoldings before = ProcessHoldings::now();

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
    TensileCounters tensileCounters;
    Heartbeat& tensileBeat = watchdog.add("tensile owner");
    threads.emplace_back(tensileOwner, std::ref(*tensileBoxDevice), std::cref(tensileSerial),
                         std::ref(stop), std::ref(tensileBeat), std::ref(tensileCounters),
                         std::ref(failures), seed + ++n);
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

    // A thread that ends by itself may take a moment after exit to be gone:
    // what is left over after a few seconds has leaked.
    ProcessHoldings after = ProcessHoldings::now();
    for (const auto until = Clock::now() + 5s;
         Clock::now() < until &&
         (after.fds.size() > before.fds.size() || after.threads.size() > before.threads.size());
         after = ProcessHoldings::now())
        std::this_thread::sleep_for(50ms);
    const std::string leaked =
        extra(before.fds, after.fds, "descriptor") + extra(before.threads, after.threads, "thread");
    if (!leaked.empty())
        failures.add("the library left behind after quorixExitSDK (" +
                     std::to_string(before.fds.size()) + " descriptors and " +
                     std::to_string(before.threads.size()) + " threads before initialise, " +
                     std::to_string(after.fds.size()) + " and " +
                     std::to_string(after.threads.size()) + " after exit):" + leaked);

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
    std::printf("  transient faults checked for their event: %llu; not checked: %llu without a "
                "live settled connection, %llu harmless, %llu not met in time, %llu silenced "
                "replies nobody waited for; %llu not scripted while the box's previous fault "
                "waited for a reply\n",
                static_cast<unsigned long long>(counters.checked.load()),
                static_cast<unsigned long long>(counters.notOpen.load()),
                static_cast<unsigned long long>(counters.harmless.load()),
                static_cast<unsigned long long>(counters.notMet.load()),
                static_cast<unsigned long long>(counters.notWaitedFor.load()),
                static_cast<unsigned long long>(counters.stillPending.load()));
    std::printf("  process: %zu descriptors, %zu threads before initialise; %zu, %zu after exit\n",
                before.fds.size(), before.threads.size(), after.fds.size(), after.threads.size());
    {
        const auto [reversals, stops, crashes] =
            tensileBox(*tensileBoxDevice, [](sim::TensileStageModel& m) {
                return std::tuple<unsigned, unsigned, unsigned>(m.reversals(), m.stopsReceived(),
                                                                m.crashes());
            });
        const uint64_t lost = tensileBoxDevice->device().faults().droppedParameterBlocks();
        // The library's re-sent stops, from its runtime log.
        uint64_t resent = 0;
        if (FILE* log = std::fopen((scratch / "quorix.log").c_str(), "r")) {
            char line[1024];
            while (std::fgets(line, sizeof line, log) != nullptr)
                resent += std::strstr(line, "stop sent again") != nullptr ? 1 : 0;
            std::fclose(log);
        }
        std::printf("  tensile: %llu tests, %u reversals, %llu stops sent (%llu lost on the "
                    "line), %llu stops re-sent, %llu tests stopped by the soak, %u extent "
                    "overruns into a hard stop\n",
                    static_cast<unsigned long long>(tensileCounters.tests.load()), reversals,
                    static_cast<unsigned long long>(stops + lost),
                    static_cast<unsigned long long>(lost), static_cast<unsigned long long>(resent),
                    static_cast<unsigned long long>(tensileCounters.unfinished.load()), crashes);
    }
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
