/*
 * Keeps a mutex-guarded script of faults for a simulated box: a standing reply delay and silence
 * switch, a list of counted reply rules, and a list of counted parameter drops. The setters and
 * the *Next helpers fill these. The device then calls decide() once per reply and
 * dropsParameters() once per parameter block. Each of those consumes counts and removes entries
 * that are used up, while clear() resets everything except the dropped-block tally.
 */
#include "FaultPlan.h"

#include <algorithm>
#include <utility>

namespace QuorixSDK::sim {

void FaultPlan::setReplyDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Negative delays are clamped, so setReplyDelay(-5ms) stores 0.
    delay_ = std::max(delay, std::chrono::milliseconds(0));
}

std::chrono::milliseconds FaultPlan::replyDelay() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return delay_;
}

void FaultPlan::setSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(lock_);
    silent_ = silent;
}

bool FaultPlan::silent() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return silent_;
}

void FaultPlan::add(FaultRule rule)
{
    // A zero-count rule could never apply, so it is not stored; a negative count is kept and lasts
    // until clear().
    if (rule.count == 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    rules_.push_back(std::move(rule));
}

void FaultPlan::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    rules_.clear();
    parameterDrops_.clear();
    delay_ = std::chrono::milliseconds(0);
    silent_ = false;
}

size_t FaultPlan::pendingRules() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return rules_.size();
}

void FaultPlan::silenceNext(int n, std::optional<uint16_t> code)
{
    add({FaultKind::Silence, code, n, {}, {}});
}

void FaultPlan::delayNext(int n, std::chrono::milliseconds delay, std::optional<uint16_t> code)
{
    add({FaultKind::Delay, code, n, delay, {}});
}

void FaultPlan::misalignNext(int n, std::optional<uint16_t> code)
{
    add({FaultKind::MisalignFirst, code, n, {}, {}});
}

void FaultPlan::outOfSequenceNext(int n, std::optional<uint16_t> code)
{
    add({FaultKind::OutOfSequence, code, n, {}, {}});
}

void FaultPlan::oversizeNext(int n, std::optional<uint16_t> code)
{
    add({FaultKind::Oversize, code, n, {}, {}});
}

void FaultPlan::truncateNext(int n, std::optional<uint16_t> code)
{
    add({FaultKind::Truncate, code, n, {}, {}});
}

void FaultPlan::failNext(int n, std::optional<uint16_t> code)
{
    add({FaultKind::Failure, code, n, {}, {}});
}

void FaultPlan::garbageBeforeNext(std::vector<uint8_t> bytes, std::optional<uint16_t> code)
{
    // Garbage is always queued for exactly one matching reply.
    add({FaultKind::Garbage, code, 1, {}, std::move(bytes)});
}

ReplyFate FaultPlan::decide(uint16_t requestCode)
{
    std::lock_guard<std::mutex> guard(lock_);
    ReplyFate fate;
    fate.silent = silent_;
    fate.delay = delay_;
    // Standing silence returns before any rule is matched, so no count is consumed while it is on.
    if (silent_) {
        return fate; // standing silence: the rules wait for replies that go out
    }
    const auto applies = [requestCode](const FaultRule& rule) {
        return rule.count != 0 && (!rule.code || *rule.code == requestCode);
    };
    // A reply that is dropped uses up one silence and nothing else: the other
    // rules are about replies that reach the host.
    const auto silence = std::find_if(rules_.begin(), rules_.end(), [&](const FaultRule& rule) {
        return rule.kind == FaultKind::Silence && applies(rule);
    });
    if (silence != rules_.end()) {
        fate.silent = true;
        // A negative count never reaches zero here, so an open-ended silence rule stays in the
        // list.
        if (silence->count > 0 && --silence->count == 0) {
            rules_.erase(silence);
        }
        return fate;
    }
    for (FaultRule& rule : rules_) {
        if (!applies(rule)) {
            continue;
        }
        // Delays add up: a standing 200 ms plus two matching 50 ms Delay rules gives 300 ms.
        // Garbage bytes from several rules are concatenated in the order the rules were added.
        switch (rule.kind) {
        case FaultKind::Delay:
            fate.delay += rule.delay;
            break;
        case FaultKind::Garbage:
            fate.garbage.insert(fate.garbage.end(), rule.bytes.begin(), rule.bytes.end());
            break;
        default:
            if (fate.corruption) {
                // Skipping here also skips the decrement below, so the second corruption rule
                // keeps its count.
                continue; // one corruption per reply; the rule waits for the next
            }
            fate.corruption = rule.kind;
            break;
        }
        if (rule.count > 0) {
            --rule.count;
        }
    }
    // Only rules whose count reached zero go; negative-count rules stay.
    rules_.erase(std::remove_if(rules_.begin(), rules_.end(),
                                [](const FaultRule& rule) { return rule.count == 0; }),
                 rules_.end());
    return fate;
}

void FaultPlan::dropParameterNext(int n, uint16_t id)
{
    if (n == 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    parameterDrops_.push_back({id, n});
}

bool FaultPlan::dropsParameters(std::span<const uint16_t> ids)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Only the first matching drop is used, so a block carrying two dropped IDs consumes just one
    // of them.
    for (auto it = parameterDrops_.begin(); it != parameterDrops_.end(); ++it) {
        if (std::find(ids.begin(), ids.end(), it->id) == ids.end()) {
            continue;
        }
        if (it->count > 0 && --it->count == 0) {
            // The return straight after the erase keeps the invalidated iterator from being
            // advanced.
            parameterDrops_.erase(it);
        }
        ++droppedBlocks_;
        return true;
    }
    return false;
}

uint64_t FaultPlan::droppedParameterBlocks() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return droppedBlocks_;
}

} // namespace QuorixSDK::sim
