// SimDevice: one simulated box as a transport sees it — the device model,
// its wire log and its fault plan behind the packet framing of one transport.
//
// A front end hands over every packet it receives from the host
// (receivePacket); the device reassembles requests with the library's own
// Reassembler, lets the model answer, lets the fault plan decide each reply's
// fate, packs the replies with the library's packer and queues the resulting
// frames with the time they are due.  The front end collects due frames
// (takeDue) and puts them on its wire:
//   - serial framing: a frame is bytes for the line (normally 64);
//   - USB framing: a frame is one input report as the host reads it, i.e. the
//     packet without its leading report number byte (normally 63 bytes).
//
// Time: the model's simulated time runs with the monotonic clock, scaled by
// setTimeScale() (1 by default; 60 makes a simulated minute a real second;
// at most kMaxTimeScale).
//
// Thread safety: every member may be called from any thread.  The model is
// reached under the device's lock through withModel().
#pragma once

#include "FaultPlan.h"
#include "SimController.h"
#include "WireLog.h"
#include "comms/PacketCodec.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace QuorixSDK::sim {

class SimDevice
{
public:
    using Clock = std::chrono::steady_clock;

    SimDevice(SimConfig config, const Framing& framing);

    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    /// One packet from the host, from its first byte (USB: the 64-byte
    /// report with its report number; serial: the 64-byte frame).
    void receivePacket(std::span<const uint8_t> packet);
    /// Forgets a partly received request (a serial frame timeout, a new
    /// session).
    void resetReceiver();

    /// Frames due at `now`, in order; they leave the queue.
    std::vector<std::vector<uint8_t>> takeDue(Clock::time_point now);
    /// When the next queued frame is due; empty when nothing is queued.
    std::optional<Clock::time_point> nextDue() const;
    /// Drops every queued frame (the host went away).
    void discardOutput();
    /// Queues raw bytes as one frame due now, outside the reply stream (serial
    /// line noise, an unsolicited report).
    void queueRaw(std::vector<uint8_t> bytes);

    /// Runs `f(SimController&)` under the device's lock, after moving the
    /// model's time up to now.  `f` must not call back into this device.
    template <typename F> auto withModel(F&& f)
    {
        std::lock_guard<std::mutex> guard(lock_);
        syncTime(Clock::now());
        return f(model_);
    }

    /// The largest time scale: a simulated day passes in about a real
    /// second.  Far beyond it the simulated clock would lose the real
    /// clock's resolution and nothing of a ramp would be left to watch.
    static constexpr double kMaxTimeScale = 1e5;

    /// Simulated seconds per real second.  A scale above kMaxTimeScale
    /// (infinity too) is clamped to it; zero, a negative scale or NaN
    /// means 1.  Answers the scale now in effect.
    double setTimeScale(double scale);
    /// Seconds since the device was created (real, monotonic).
    double elapsed() const;

    /// Receives, as one line each, every note the model makes while it
    /// answers and every request it has no behaviour for (those replies are
    /// also marked "unmodelled" in the wire log).  Runs on the thread that
    /// handed over the request, under the device's lock: keep it short and
    /// do not call back into the device.  An empty function removes it.
    void setNoteSink(std::function<void(const std::string&)> sink);
    /// Complete requests received since the device was created (the wire
    /// log keeps only the latest records).
    uint64_t requestCount() const;

    WireLog& wireLog() { return wireLog_; }
    FaultPlan& faults() { return faults_; }
    const Framing& framing() const { return framing_; }

private:
    struct Frame
    {
        std::vector<uint8_t> bytes;
        Clock::time_point due;
    };

    void syncTime(Clock::time_point now);
    void answer(const Command& request, Clock::time_point now);
    /// A parameter block the fault plan drops.
    bool dropsRequest(const Command& request);
    /// Hands the notes the model made since `notesBefore` to the note sink.
    void reportNotes(const Command& request, uint64_t notesBefore, bool unmodelled);
    std::vector<std::vector<uint8_t>> frame(const Command& reply, const ReplyFate& fate) const;
    void queue(std::vector<uint8_t> bytes, Clock::time_point due);

    const Framing framing_;
    const Clock::time_point start_;
    mutable std::mutex lock_;
    SimController model_;
    Reassembler reassembler_;
    std::deque<Frame> output_;
    Clock::time_point lastDue_;
    double timeScale_ = 1.0;
    double simulatedBase_ = 0.0;
    Clock::time_point scaleSince_;
    WireLog wireLog_;
    FaultPlan faults_;
    std::function<void(const std::string&)> noteSink_;
    uint64_t requests_ = 0;
};

} // namespace QuorixSDK::sim
