/*
 * Wraps a SimController as a packet-level device that front ends share behind one mutex.
 * receivePacket feeds packets to the reassembler, and a complete request goes to answer. answer
 * brings simulated time up to the request's arrival, lets the fault plan drop a parameter block,
 * asks the model, then gives each reply a fate: silence, delay, leading garbage or a corruption.
 * It frames each reply and queues it with a due time. The front end drains takeDue and can wait on
 * nextDue, and every event is written to wireLog_.
 */
#include "SimDevice.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace QuorixSDK::sim {

namespace {

// Wire-log text for the statuses receivePacket rejects; eComplete and eIncomplete never reach it.
const char* reassemblyText(ReassemblyStatus status)
{
    switch (status) {
    case ReassemblyStatus::eMisalignedStart:
        return "misaligned first packet";
    case ReassemblyStatus::eMisalignedContinuation:
        return "packet out of sequence";
    case ReassemblyStatus::eOversized:
        return "request larger than 512 bytes";
    case ReassemblyStatus::eShortPacket:
        return "short packet";
    default:
        return "";
    }
}

// Label a corrupted reply gets in its wire-log note.
const char* faultText(FaultKind kind)
{
    switch (kind) {
    case FaultKind::MisalignFirst:
        return "misaligned first packet";
    case FaultKind::OutOfSequence:
        return "out-of-sequence continuation";
    case FaultKind::Oversize:
        return "oversized";
    case FaultKind::Truncate:
        return "truncated";
    case FaultKind::Failure:
        return "failure response";
    default:
        return "";
    }
}

// Packets the oversized reply announces: one more than the host's 512-byte
// buffer takes.
constexpr uint8_t kOversizePackets = kMaxReplyPackets + 1;

} // namespace

// Simulated time and the reply order both count from construction: lastDue_ starts there, so the
// first reply is never held back.
SimDevice::SimDevice(SimConfig config, const Framing& framing)
    : framing_(framing), start_(Clock::now()), model_(std::move(config)), reassembler_(framing),
      lastDue_(start_), scaleSince_(start_)
{}

void SimDevice::syncTime(Clock::time_point now)
{
    // Simulated time is simulatedBase_ plus the wall time since the last rescale times the scale;
    // with base 10 s, scale 4 and 2.5 wall seconds it moves to 20 s. The clamp keeps a time point
    // before scaleSince_ from moving it back.
    const double seconds = std::chrono::duration<double>(now - scaleSince_).count();
    model_.advanceTo(simulatedBase_ + timeScale_ * std::max(0.0, seconds));
}

double SimDevice::setTimeScale(double scale)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = Clock::now();
    // Time up to now must accrue at the old scale before rebasing, or the whole span since the
    // last rescale would be multiplied by the new one.
    syncTime(now);
    simulatedBase_ = model_.now();
    scaleSince_ = now;
    // A scale of zero or below falls back to 1, and larger ones are capped; the caller gets the
    // scale actually used.
    timeScale_ = scale > 0.0 ? std::min(scale, kMaxTimeScale) : 1.0;
    return timeScale_;
}

double SimDevice::elapsed() const
{
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void SimDevice::receivePacket(std::span<const uint8_t> packet)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = Clock::now();
    const ReassemblyStatus status = reassembler_.feed(packet);
    const double t = std::chrono::duration<double>(now - start_).count();
    // The reassembler keeps the packets fed so far and waits for the rest of the request.
    if (status == ReassemblyStatus::eIncomplete) {
        return;
    }
    if (status != ReassemblyStatus::eComplete) {
        // A box drops a request it cannot put together; the host times out.
        wireLog_.addCommand(WireEvent::RxError, t, reassembler_.command(), reassemblyText(status));
        // Resetting lets the next packet start a fresh request.
        reassembler_.reset();
        return;
    }
    const Command request = reassembler_.command();
    reassembler_.reset();
    // Only requests that reassembled completely are counted.
    ++requests_;
    wireLog_.addCommand(WireEvent::Request, t, request);
    answer(request, now);
}

void SimDevice::resetReceiver()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Drops any partly assembled request, so the next packet must start one.
    reassembler_.reset();
}

// Only a parameter block can be dropped, and only one whose payload parses; the fault plan decides
// from the block's parameter IDs.
bool SimDevice::dropsRequest(const Command& request)
{
    if (request.command != eCMDC55_SETPARAMETERS) {
        return false;
    }
    MultiCommand block;
    if (!MultiCommand::fromBytes(request.payload(), block)) {
        return false;
    }
    const std::span<const uint16_t> ids(block.ids, block.parameterCount());
    return faults_.dropsParameters(ids);
}

void SimDevice::answer(const Command& request, Clock::time_point now)
{
    syncTime(now);
    // The counters taken before handling show which notes and unmodelled answers this request
    // produced; both logs are capped, so their sizes cannot show this.
    const uint64_t notesBefore = model_.noteCount();
    const uint64_t unmodelledBefore = model_.unmodelledCount();
    std::vector<Command> replies;
    if (dropsRequest(request)) {
        // Lost on the way in: the box never acts on it, but it is
        // acknowledged as any parameter block is.
        replies.push_back(acknowledgement(request));
        wireLog_.addCommand(WireEvent::Dropped, std::chrono::duration<double>(now - start_).count(),
                            request, "request dropped by the fault plan");
    } else {
        replies = model_.handle(request);
    }
    const bool unmodelled = model_.unmodelledCount() != unmodelledBefore;
    reportNotes(request, notesBefore, unmodelled);
    const double t = std::chrono::duration<double>(now - start_).count();
    for (const Command& reply : replies) {
        // Each reply gets its own fate, so the replies to one request can fare differently.
        ReplyFate fate = faults_.decide(request.command);
        if (fate.silent) {
            wireLog_.addCommand(WireEvent::Dropped, t, reply,
                                unmodelled ? "silence, unmodelled" : "silence");
            continue;
        }
        // The delay counts from the request's arrival, not from the end of handling.
        const auto due = now + fate.delay;
        if (!fate.garbage.empty()) {
            // Without a report number byte the garbage goes out as one chunk. Otherwise it is
            // split at readSize(): 150 bytes with a read size of 63 leave as 63, 63 and 24.
            if (framing_.reportNumberBytes == 0) {
                queue(fate.garbage, due);
            } else {
                // One input report holds at most 63 bytes.
                for (size_t at = 0; at < fate.garbage.size(); at += framing_.readSize()) {
                    const size_t n = std::min(framing_.readSize(), fate.garbage.size() - at);
                    queue({fate.garbage.begin() + static_cast<std::ptrdiff_t>(at),
                           fate.garbage.begin() + static_cast<std::ptrdiff_t>(at + n)},
                          due);
                }
            }
        }
        // The frames share the garbage's due time but queue after it, so the host reads the
        // garbage first.
        for (auto& bytes : frame(reply, fate)) {
            queue(std::move(bytes), due);
        }
        std::string note = unmodelled ? "unmodelled" : "";
        if (fate.corruption) {
            note += (note.empty() ? "" : ", ") + std::string(faultText(*fate.corruption));
        }
        if (fate.delay.count() > 0) {
            note += (note.empty() ? "" : ", ") + std::string("delayed ") +
                    std::to_string(fate.delay.count()) + " ms";
        }
        if (!fate.garbage.empty()) {
            note += (note.empty() ? "" : ", ") + std::string("after ") +
                    std::to_string(fate.garbage.size()) + " garbage bytes";
        }
        wireLog_.addCommand(WireEvent::Reply, t, reply, std::move(note));
    }
}

void SimDevice::reportNotes(const Command& request, uint64_t notesBefore, bool unmodelled)
{
    if (!noteSink_) {
        return;
    }
    const auto& notes = model_.notes();
    // Only notes still held count: if 5000 notes were made but the log holds 4096, the sink gets
    // those 4096.
    const uint64_t fresh = std::min<uint64_t>(model_.noteCount() - notesBefore, notes.size());
    for (size_t i = notes.size() - static_cast<size_t>(fresh); i < notes.size(); ++i) {
        noteSink_(notes[i]);
    }
    if (unmodelled) {
        char text[112];
        std::snprintf(text, sizeof text,
                      "request 0x%04X (%u, %u, %u payload bytes) unmodelled: empty reply",
                      static_cast<unsigned>(request.command), static_cast<unsigned>(request.param1),
                      static_cast<unsigned>(request.param2), static_cast<unsigned>(request.length));
        noteSink_(text);
    }
}

void SimDevice::setNoteSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> guard(lock_);
    noteSink_ = std::move(sink);
}

uint64_t SimDevice::requestCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<std::vector<uint8_t>> SimDevice::frame(const Command& reply,
                                                   const ReplyFate& fate) const
{
    // Full-size copies let a corruption edit packets or add ones that packReply did not make.
    std::vector<std::array<uint8_t, kPacketSize>> packets;
    ReplyPackets buffer{};
    const PackResult packed = packReply(buffer, reply, framing_);
    // A reply packReply cannot pack yields no frames: nothing is queued for it, though answer
    // still logs it as sent.
    if (packed.ok()) {
        for (size_t i = 0; i < packed.packets; ++i) {
            std::array<uint8_t, kPacketSize> p{};
            const auto src = packetAt(buffer, i);
            std::copy(src.begin(), src.end(), p.begin());
            packets.push_back(p);
        }
    }
    const size_t index = framing_.indexOffset();
    const size_t count = framing_.countOffset();
    // An all-zero packet that carries only a packet index and a packet count.
    auto blank = [&](uint8_t i, uint8_t n) {
        std::array<uint8_t, kPacketSize> p{};
        p[index] = i;
        p[count] = n;
        return p;
    };
    if (fate.corruption && !packets.empty()) {
        switch (*fate.corruption) {
        case FaultKind::MisalignFirst:
            // The first packet claims index 2, as if the real first one were lost.
            packets[0][index] = 2;
            break;
        case FaultKind::OutOfSequence:
            // The continuation skips index 2. A one-packet reply instead claims two packets and is
            // followed by a blank packet with index 3.
            if (packets.size() >= 2) {
                packets[1][index] = 3;
            } else {
                packets[0][count] = 2;
                packets.push_back(blank(3, 2));
            }
            break;
        // Every packet announces kOversizePackets, and blank packets pad the reply out to that
        // many: a two-packet reply gains indexes 3 up to kOversizePackets.
        case FaultKind::Oversize:
            for (auto& p : packets) {
                p[count] = kOversizePackets;
            }
            while (packets.size() < kOversizePackets) {
                packets.push_back(
                    blank(static_cast<uint8_t>(packets.size() + 1), kOversizePackets));
            }
            break;
        case FaultKind::Failure:
            // The whole reply becomes one packet with index 0 and count 0.
            packets.assign(1, blank(0, 0));
            break;
        default:
            break;
        }
    }
    std::vector<std::vector<uint8_t>> frames;
    frames.reserve(packets.size());
    const size_t skip = framing_.reportNumberBytes; // the host reads reports without it
    for (const auto& p : packets) {
        frames.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(skip), p.end());
    }
    // Truncation keeps only the first frame, cut to half its length after the report number byte
    // is stripped: 64 bytes become 32.
    if (fate.corruption == FaultKind::Truncate && !frames.empty()) {
        frames.resize(1);
        frames[0].resize(frames[0].size() / 2);
    }
    return frames;
}

void SimDevice::queue(std::vector<uint8_t> bytes, Clock::time_point due)
{
    // Replies leave in order: a delayed reply holds back the ones after it.
    due = std::max(due, lastDue_);
    lastDue_ = due;
    output_.push_back({std::move(bytes), due});
}

void SimDevice::queueRaw(std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Raw bytes are due at once but still leave after any delayed reply queued earlier.
    queue(std::move(bytes), Clock::now());
}

std::vector<std::vector<uint8_t>> SimDevice::takeDue(Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::vector<uint8_t>> due;
    // Due times never decrease along the queue, so stopping at the first entry not yet due leaves
    // no due entry behind.
    while (!output_.empty() && output_.front().due <= now) {
        due.push_back(std::move(output_.front().bytes));
        output_.pop_front();
    }
    return due;
}

std::optional<SimDevice::Clock::time_point> SimDevice::nextDue() const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (output_.empty()) {
        return std::nullopt;
    }
    // The front entry has the earliest due time, because queue keeps due times in order.
    return output_.front().due;
}

void SimDevice::discardOutput()
{
    std::lock_guard<std::mutex> guard(lock_);
    // lastDue_ is kept, so a reply queued later is still due no earlier than the last discarded
    // one.
    output_.clear();
}

} // namespace QuorixSDK::sim
