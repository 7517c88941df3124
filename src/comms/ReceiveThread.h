// ReceiveThread: the one receive loop of a connection, shared by the serial
// and the USB transport (SerialRxThread, USBRxThread).
//
// The thread waits until the transmit thread has written a command, reads the
// reply packet by packet, puts it back together (Reassembler), signals the end
// of the read to the transmit thread through the connection's ThreadSyncData
// and hands a complete reply to the controller's parseReply.  Every failed
// read is reported three ways: to the transmit thread as a failure reply (so
// it may retry), to the application as an error event, and to the runtime
// log; after a failure the pending input is discarded so that the next reply
// starts on a packet boundary.
//
//     result of a read          event        then
//     complete reply            -            parseReply
//     HID read error (USB)      0xECF0000F   the thread ends
//     reply over 512 bytes      0xECF0000B   discard input, next reply
//     packet not complete       0xECF00015   discard input, next reply
//       within the rx timeout
//     packet out of sequence    0xECF00017   discard input, next reply
//
// What differs between the transports (packet framing, how bytes are read,
// the start-up, the discard, log levels) is a ReceiveLink; the loop exists
// once.
//
// Blocking: the wait for a written command sleeps on the thread's wake-up
// facility until the transmit thread clears the reply flag; a packet read
// blocks in the transport (poll() on the port, hid_read_timeout) for at most
// kReadSliceMs at a time, so a stop request is noticed within that time.  A
// transport read that fails at once (an unplugged serial adapter throws on
// every call) is followed by a back-off wait, doubling from
// kFailureBackoffMinMs to kFailureBackoffMaxMs but never past the packet's
// deadline, so such a port costs a few reads per second, not a core, and the
// read still ends at the rx timeout with its usual error path.
//
// Lifetime: the connection, the ThreadSyncData and the watchdog are borrowed
// and must outlive the thread.
#pragma once

#include "comms/CommsConnection.h"
#include "comms/PacketCodec.h"
#include "system/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace QuorixSDK {

class ReceiveThread;
class WatchDogThread;
struct ThreadSyncData;

/// The fixed differences between the receive threads of the two transports.
struct ReceiveTraits
{
    CommsTransport transport;
    const Framing* framing;
    /// The "Received command" line is written above this logging level.
    uint32_t receivedLogLevel;
};

/// The result of one transport read.
struct LinkRead
{
    int bytes = 0;       ///< bytes read; negative: the transport failed for good (HID error)
    bool failed = false; ///< the call failed but the thread goes on (a port exception, logged)
};

/// How one transport reads, discards input, and starts its thread.
class ReceiveLink
{
public:
    virtual ~ReceiveLink() = default;
    /// The thread's initialise(): 0 on success.
    virtual int initialise() { return 0; }
    /// Runs on the thread before the loop: the discard of stale input.  The
    /// transmit thread writes nothing before it has returned.
    virtual void startUp(ReceiveThread& thread) = 0;
    /// Runs after startUp.  True when the thread did its work here instead
    /// of in the loop (the serial loopback idle); the loop then does not run.
    virtual bool replacesLoop(ReceiveThread& /*thread*/) { return false; }
    /// Reads up to n bytes into dst, waiting at most waitMs (>= 1) for them.
    virtual LinkRead read(uint8_t* dst, size_t n, uint32_t waitMs) = 0;
    /// Discards pending input after a failed read.
    virtual void discardInput() = 0;
    /// Runs after a complete reply, before it is parsed.
    virtual void afterGoodReply() {}
};

class ReceiveThread : public Thread
{
public:
    static constexpr uint64_t kDefaultRxTimeoutUs = 3000000;
    /// The longest a single blocking transport read lasts.
    static constexpr uint32_t kReadSliceMs = 50;
    /// The longest single HID read (the transport's own limit per call).
    static constexpr uint32_t kMaxHidReadMs = 1000;
    static constexpr uint32_t kFailureBackoffMinMs = 10;
    static constexpr uint32_t kFailureBackoffMaxMs = 200;

    /// connection, sync and watchdog are borrowed (watchdog may be null);
    /// traits and link must outlive the thread (link is not used before run()).
    ReceiveThread(ICommsConnection* connection, ThreadSyncData* sync, WatchDogThread* watchdog,
                  const ReceiveTraits& traits, ReceiveLink& link);
    ~ReceiveThread() override;

    /// How long one packet may take to arrive, in microseconds; 3 s at
    /// construction.  Always true.  Thread-safe: yes (read at each packet).
    bool setRxTimeout(uint64_t microseconds) noexcept;
    uint64_t rxTimeout() const noexcept { return rxTimeoutUs_.load(); }
    /// The result of the last reply read: 0 or a ReceiveError.  Thread-safe: yes.
    int lastError() const noexcept { return error_.load(); }

    /// Reads one packet into the 64-byte buffer at its framing's read
    /// position: the bytes read, fewer than a full packet when the rx timeout
    /// ran out or a stop was requested, or a negative transport error.
    /// Receive thread only.
    int readPacket(uint8_t* packet) noexcept;
    /// Waits for a written command, then reads one reply into the
    /// reassembler; returns the record bytes stored and sets lastError().
    /// Returns 0 without a result when a stop is requested.  Receive thread
    /// only.
    uint32_t readReply() noexcept;
    /// The record of the last read (complete, or the partial one after a
    /// failure).  Receive thread only.
    const Command& reply() const noexcept { return reassembler_.command(); }

    int initialise() override { return link_.initialise(); }
    /// Marks the receiver ended in the ThreadSyncData, however the thread
    /// ended (stopped, its own HID error, a failed initialise).
    void cleanup() override;
    int run() override;

    ICommsConnection* connection() const noexcept { return connection_; }
    ThreadSyncData* syncData() const noexcept { return sync_; }

private:
    /// Ends a reply read with error: discards the pending input (but after
    /// a HID error), records error, signals a failure reply.
    void failRead(int error) noexcept;
    void handleResult();

    ICommsConnection* const connection_;
    ThreadSyncData* const sync_;
    WatchDogThread* const watchdog_;
    const ReceiveTraits& traits_;
    ReceiveLink& link_;
    Reassembler reassembler_;
    std::atomic<int> error_{0};
    std::atomic<uint64_t> rxTimeoutUs_{kDefaultRxTimeoutUs};
};

} // namespace QuorixSDK
