// WireLog: what a simulated box saw on its wire and what it answered.
//
// Every complete request record the box reassembles is logged with its time,
// decoded header and payload; so are the replies it sends (after fault
// scripting decided their fate), reassembly failures, the serial handshake
// and line-speed changes.  Tests assert on it to learn what the library put
// on the wire, and wait on it for events with a deadline:
//
//     ASSERT_TRUE(sim.wireLog().waitFor(
//         [](const WireLog::Records& r) { return countRequests(r, 0x0300) >= 2; },
//         std::chrono::seconds(5)));
//
// Thread safety: every member may be called from any thread.  The log is
// bounded (oldest records are dropped beyond its capacity).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace QuorixSDK {
struct Command;
}

namespace QuorixSDK::sim {

enum class WireEvent
{
    Request,     ///< a complete request record arrived
    Reply,       ///< a reply record was queued for sending (after faults)
    Dropped,     ///< a reply was held back (silence)
    RxError,     ///< a request's packets did not reassemble; `note` says why
    Handshake,   ///< serial: the two bytes 0xF9 0x0D arrived (`baud` = line speed then)
    SpeedChange, ///< serial: the line speed changed to `baud`
    Garbage,     ///< bytes that were not part of a frame were discarded
    Unplugged,   ///< the device was unplugged
    Plugged,     ///< the device was plugged in again
};

const char* wireEventName(WireEvent event);

struct WireRecord
{
    WireEvent event = WireEvent::Request;
    /// Seconds since the device was created (monotonic clock).
    double time = 0.0;
    uint16_t command = 0;
    uint16_t length = 0;
    uint16_t param1 = 0;
    uint16_t param2 = 0;
    std::vector<uint8_t> payload; ///< the payload bytes as `length` announces them
    uint32_t baud = 0;
    std::string note;
};

class WireLog
{
public:
    using Records = std::deque<WireRecord>;
    using Clock = std::chrono::steady_clock;

    explicit WireLog(size_t capacity = 100000);

    void add(WireRecord record);
    /// Adds a record of `event` with the header and payload of `command`.
    void addCommand(WireEvent event, double time, const Command& command, std::string note = {});

    /// A copy of the records, oldest first.
    Records snapshot() const;
    /// Only the records of one kind (e.g. the requests).
    std::vector<WireRecord> records(WireEvent event) const;
    /// Number of records of `event` with this command code.
    size_t count(WireEvent event, uint16_t command) const;
    size_t size() const;
    void clear();

    /// Waits until `ready(records)` holds or `timeout` passes; answers
    /// whether it held.  `ready` runs with the log locked: keep it short and
    /// do not call the log from it.
    bool waitFor(const std::function<bool(const Records&)>& ready,
                 std::chrono::milliseconds timeout) const;
    /// Waits until at least `n` records of `event` with code `command` exist.
    bool waitForCount(WireEvent event, uint16_t command, size_t n,
                      std::chrono::milliseconds timeout) const;

private:
    const size_t capacity_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    Records records_;
};

/// Number of records of `event` and code `command` in `records`.
size_t countOf(const WireLog::Records& records, WireEvent event, uint16_t command);

} // namespace QuorixSDK::sim
