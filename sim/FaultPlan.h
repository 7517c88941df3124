// FaultPlan: scripted misbehaviour of a simulated box, set at run time.
//
// Each reply the model produces passes the plan before it is framed and
// sent.  The plan holds a standing reply delay and silence switch, and a list
// of rules; a rule applies to the replies of one request code (or all), a
// given number of times (or until cleared):
//
//     device.faults().silenceNext(1, eCMDC5X_GETCARDSLOTS); // one lost reply
//     device.faults().misalignNext(2);   // next two replies start at index 2
//     device.faults().setReplyDelay(std::chrono::milliseconds(200));
//
// Rule kinds and what the host sees:
//   Silence        no reply at all: the host's read times out.  A dropped
//                  reply uses up only the silence; the other rules wait for
//                  replies that are sent (silenceNext(1) then misalignNext(1):
//                  the reply after the lost one is misaligned).
//   Delay          the reply goes out `delay` later (replies keep their order).
//   MisalignFirst  the first packet carries index 2: a misaligned start.
//   OutOfSequence  a later packet skips an index: a misaligned continuation
//                  (a one-packet reply is announced as two and followed by a
//                  packet with index 3).
//   Oversize       ten packets are announced and sent: the reply does not fit
//                  the host's 512-byte buffer.
//   Truncate       only the first half of the first packet is sent: the host
//                  waits for the rest and times out.
//   Failure        instead of the reply, one all-zero packet (index 0, count 0):
//                  the host's read fails at once, as a failure response.
//   Garbage        `bytes` are sent just before the reply, outside any frame.
//
// Requests can be lost too: dropParameterNext(n, id) makes the box ignore
// the next n parameter blocks 0x0301 that carry parameter `id` (a stop the
// motor never hears).  The block is still acknowledged, so the host's
// transmit thread does not retry it: the loss shows only in what the box
// does.
//
// Unplugging is a property of the transport; see SerialSim::unplug() and
// HidSimDevice::unplug().
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace QuorixSDK::sim {

enum class FaultKind
{
    Silence,
    Delay,
    MisalignFirst,
    OutOfSequence,
    Oversize,
    Truncate,
    Failure,
    Garbage,
};

struct FaultRule
{
    FaultKind kind = FaultKind::Silence;
    /// Only replies to requests with this code; empty: every reply.
    std::optional<uint16_t> code;
    /// Replies the rule still applies to; negative: until removed.
    int count = 1;
    std::chrono::milliseconds delay{0}; ///< Delay
    std::vector<uint8_t> bytes;         ///< Garbage
};

/// What the plan decided for one reply.
struct ReplyFate
{
    bool silent = false;
    std::chrono::milliseconds delay{0};
    std::optional<FaultKind> corruption; ///< MisalignFirst .. Failure
    std::vector<uint8_t> garbage;        ///< sent before the reply
};

class FaultPlan
{
public:
    /// A standing delay before every reply.
    void setReplyDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds replyDelay() const;
    /// While set, no reply is sent.
    void setSilent(bool silent);
    bool silent() const;

    /// Adds a rule; rules are consulted in the order added.
    void add(FaultRule rule);
    /// Drops every rule, the standing delay and silence.
    void clear();
    /// Rules that still have replies to apply to.
    size_t pendingRules() const;

    void silenceNext(int n, std::optional<uint16_t> code = {});
    void delayNext(int n, std::chrono::milliseconds delay, std::optional<uint16_t> code = {});
    void misalignNext(int n, std::optional<uint16_t> code = {});
    void outOfSequenceNext(int n, std::optional<uint16_t> code = {});
    void oversizeNext(int n, std::optional<uint16_t> code = {});
    void truncateNext(int n, std::optional<uint16_t> code = {});
    /// A failure response for the next n replies.
    void failNext(int n, std::optional<uint16_t> code = {});
    void garbageBeforeNext(std::vector<uint8_t> bytes, std::optional<uint16_t> code = {});

    /// Ignore the next n parameter blocks that carry parameter `id`;
    /// n negative: every one until clear().
    void dropParameterNext(int n, uint16_t id);
    /// Whether a parameter block with these IDs is to be ignored, using up a
    /// drop that applies.  Called by the device.
    bool dropsParameters(std::span<const uint16_t> ids);
    /// Parameter blocks ignored so far.
    uint64_t droppedParameterBlocks() const;

    /// Decides the fate of the next reply to a request with `requestCode`,
    /// using up the rules that apply.  Called by the device.
    ReplyFate decide(uint16_t requestCode);

private:
    mutable std::mutex lock_;
    std::chrono::milliseconds delay_{0};
    bool silent_ = false;
    std::vector<FaultRule> rules_;
    struct ParameterDrop
    {
        uint16_t id;
        int count;
    };
    std::vector<ParameterDrop> parameterDrops_;
    uint64_t droppedBlocks_ = 0;
};

} // namespace QuorixSDK::sim
