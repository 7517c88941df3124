/*
 * Keeps a bounded, mutex-guarded deque of wire records and wakes any waiters whenever one is
 * added. add is the only way records enter: it evicts the oldest record once the deque holds
 * capacity_ entries, appends under the lock, and notifies after releasing it. addCommand only
 * flattens a command's header and payload into a record before handing it to add. The readers copy
 * or count under the same lock, and waitFor re-tests its predicate against the live deque each
 * time it wakes.
 */
#include "WireLog.h"

#include "comms/Command.h"

#include <algorithm>
#include <array>
#include <utility>

namespace QuorixSDK::sim {

namespace {

struct EventName
{
    WireEvent event;
    const char* name;
};

constexpr std::array<EventName, 9> kEventNames{{
    {WireEvent::Request, "request"},
    {WireEvent::Reply, "reply"},
    {WireEvent::Dropped, "dropped"},
    {WireEvent::RxError, "rx-error"},
    {WireEvent::Handshake, "handshake"},
    {WireEvent::SpeedChange, "speed"},
    {WireEvent::Garbage, "garbage"},
    {WireEvent::Unplugged, "unplugged"},
    {WireEvent::Plugged, "plugged"},
}};

} // namespace

// A linear search of the table; an event with no entry gives "?" rather than null, so the result
// can always be printed.
const char* wireEventName(WireEvent event)
{
    for (const EventName& entry : kEventNames) {
        if (entry.event == event) {
            return entry.name;
        }
    }
    return "?";
}

// A capacity of 0 becomes 1, so eviction in add always leaves room for the new record.
WireLog::WireLog(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void WireLog::add(WireRecord record)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (records_.size() >= capacity_) {
            records_.pop_front();
        }
        records_.push_back(std::move(record));
    }
    // Notifying after the guard's scope ends lets woken waiters take the lock at once instead of
    // blocking on add's lock.
    changed_.notify_all();
}

void WireLog::addCommand(WireEvent event, double time, const Command& command, std::string note)
{
    WireRecord record;
    record.event = event;
    record.time = time;
    record.command = command.command;
    record.length = command.length;
    record.param1 = command.param1;
    record.param2 = command.param2;
    // The payload bytes are copied into the record's own vector, so the record keeps them after
    // the command is gone.
    const auto payload = command.payload();
    record.payload.assign(payload.begin(), payload.end());
    record.note = std::move(note);
    add(std::move(record));
}

WireLog::Records WireLog::snapshot() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

std::vector<WireRecord> WireLog::records(WireEvent event) const
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<WireRecord> out;
    for (const WireRecord& record : records_) {
        if (record.event == event) {
            out.push_back(record);
        }
    }
    return out;
}

size_t WireLog::count(WireEvent event, uint16_t command) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return countOf(records_, event, command);
}

size_t WireLog::size() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size();
}

void WireLog::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    records_.clear();
}

bool WireLog::waitFor(const std::function<bool(const Records&)>& ready,
                      std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock_);
    // With a predicate, wait_for tests ready before sleeping, so a condition already met returns
    // true at once; clear does not notify, so waiters only re-test on a later add or at the
    // timeout.
    return changed_.wait_for(guard, timeout, [&] { return ready(records_); });
}

bool WireLog::waitForCount(WireEvent event, uint16_t command, size_t n,
                           std::chrono::milliseconds timeout) const
{
    // The whole log is recounted on each wake, and records evicted by the capacity bound no longer
    // count towards n.
    return waitFor([&](const Records& r) { return countOf(r, event, command) >= n; }, timeout);
}

size_t countOf(const WireLog::Records& records, WireEvent event, uint16_t command)
{
    return static_cast<size_t>(
        std::count_if(records.begin(), records.end(), [&](const WireRecord& r) {
            return r.event == event && r.command == command;
        }));
}

} // namespace QuorixSDK::sim
