// Packing Command records into 64-byte packets and putting them back together.
//
// On the wire a record (8-byte header, then the payload) travels in 64-byte
// packets, each carrying its 1-based index, the packet count and 60 bytes of
// the record: the first packet the header and up to 52 payload bytes, every
// later packet up to 60 payload bytes.  Unused bytes are 0.  The two
// transports differ only in one leading byte: a USB HID report starts with the
// report number (always 0), a serial frame does not.  That difference is the
// Framing below; packing and reassembly are written once against it.
//
//                      USB (kUsbFraming)        serial (kSerialFraming)
//     report number    byte 0 = 0               -
//     packet index     byte 1                   byte 0
//     packet count     byte 2                   byte 1
//     record bytes     bytes 3-62               bytes 2-61
//     not used         byte 63                  bytes 62-63
//
// There is no checksum and the receiver does not check `length` against the
// bytes received.
//
// This is a pure protocol part: no I/O, no clock, no logging.  The transmit
// threads pack with packCommand and write the packets; the receive threads
// feed each packet they read to a Reassembler and keep the timeouts
// themselves.  The simulator uses the same code the other way round
// (Reassembler for commands, packReply for replies), so the two ends cannot
// drift apart.
//
// Thread safety: the free functions are pure and reentrant.  A Reassembler is
// a plain value owned by one thread (the receive thread, or a simulated device).
#pragma once

#include "comms/Command.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace QuorixSDK {

inline constexpr std::size_t kPacketSize = 64;
/// Record bytes (header and payload back to back) carried by every packet.
inline constexpr std::size_t kRecordBytesPerPacket = 60;
/// Payload bytes carried by the first packet, after the header.
inline constexpr std::size_t kFirstPacketPayload = kRecordBytesPerPacket - kCommandHeaderSize;

/// The transmit packing buffer: 512 bytes, 8 whole packets.
inline constexpr std::size_t kCommandPackingBufferSize = 512;
inline constexpr std::size_t kMaxCommandPackets = kCommandPackingBufferSize / kPacketSize;
/// A reply record is at most 512 bytes: 8 packets of 60 and a ninth of 32.
inline constexpr std::size_t kMaxReplyPackets =
    (kCommandRecordSize + kRecordBytesPerPacket - 1) / kRecordBytesPerPacket;
/// The device side packs replies of up to 512 record bytes into 9 packets.
inline constexpr std::size_t kReplyPackingBufferSize = kMaxReplyPackets * kPacketSize;

static_assert(kMaxCommandPackets * kRecordBytesPerPacket - kCommandHeaderSize ==
              kMaxTransmitPayload);
static_assert(kMaxReplyPackets == 9);

using CommandPackets = std::array<std::uint8_t, kCommandPackingBufferSize>;
using ReplyPackets = std::array<std::uint8_t, kReplyPackingBufferSize>;

/// How one transport frames a packet.  Everything else is common.
struct Framing
{
    const char* name;
    /// Bytes in front of the packet index: the HID report number on USB.
    std::size_t reportNumberBytes;
    /// Value of the report number byte (USB only).
    std::uint8_t reportNumber;

    constexpr std::size_t indexOffset() const noexcept { return reportNumberBytes; }
    constexpr std::size_t countOffset() const noexcept { return reportNumberBytes + 1; }
    /// Where the record bytes of a packet begin (header in packet 1, payload after it).
    constexpr std::size_t recordOffset() const noexcept { return reportNumberBytes + 2; }
    /// Where payload bytes begin in the packet with the given 1-based index.
    constexpr std::size_t payloadOffset(std::uint8_t index) const noexcept
    {
        return recordOffset() + (index == 1 ? kCommandHeaderSize : 0);
    }
    /// Payload bytes the packet with the given index can carry.
    constexpr std::size_t payloadCapacity(std::uint8_t index) const noexcept
    {
        return index == 1 ? kFirstPacketPayload : kRecordBytesPerPacket;
    }
    /// A transport read of one packet fills the packet from this byte ...
    constexpr std::size_t readOffset() const noexcept { return reportNumberBytes; }
    /// ... with this many bytes (USB: 63 after the report number; serial: 64).
    constexpr std::size_t readSize() const noexcept { return kPacketSize - reportNumberBytes; }
};

inline constexpr Framing kUsbFraming{"USB", 1, 0};
inline constexpr Framing kSerialFraming{"serial", 0, 0};

static_assert(kUsbFraming.recordOffset() + kRecordBytesPerPacket <= kPacketSize);
static_assert(kSerialFraming.recordOffset() + kRecordBytesPerPacket <= kPacketSize);

/// Packets needed for a record with `payloadLength` payload bytes: (length + 8)
/// / 60 rounded up; a record without payload takes one packet.
constexpr std::size_t packetCountFor(std::size_t payloadLength) noexcept
{
    return (payloadLength + kCommandHeaderSize + kRecordBytesPerPacket - 1) / kRecordBytesPerPacket;
}

enum class PackStatus
{
    eOk,
    /// The record does not fit the buffer (an outgoing command over 472 payload
    /// bytes, a reply over 504) or announces more payload than it holds.
    eTooLarge,
};

struct PackResult
{
    PackStatus status = PackStatus::eTooLarge;
    std::uint8_t packets = 0; ///< packets written, 0 on failure

    constexpr bool ok() const noexcept { return status == PackStatus::eOk; }
    /// Bytes to write: the packets back to back.
    constexpr std::size_t bytes() const noexcept { return std::size_t{packets} * kPacketSize; }
};

/// Writes the framing bytes of one packet (report number, index, count) and
/// copies `bytes` to its payload position (after the header in packet 1).
/// Other bytes of the packet are left as they are: the caller clears the
/// packet and, for packet 1, writes the header.  False, and nothing written,
/// when `bytes` exceeds what the packet can carry (52 in packet 1, else 60).
bool writePacket(std::span<std::uint8_t, kPacketSize> packet, std::uint8_t index,
                 std::uint8_t count, std::span<const std::uint8_t> bytes,
                 const Framing& framing) noexcept;

/// Writes the 8-byte header little-endian at the record position of `packet`.
void writeHeader(std::span<std::uint8_t, kPacketSize> packet, const Command& command,
                 const Framing& framing) noexcept;

/// Clears `buffer` and packs `command` into it: packet i (0-based) at byte
/// 64 i.  Fails, leaving `buffer` all zero, when the packets would not fit the
/// buffer or `length` exceeds what a record holds; nothing is ever written
/// past the buffer.
PackResult makeCommand(std::span<std::uint8_t> buffer, const Command& command,
                       const Framing& framing) noexcept;

/// Host to device: packs into the 512-byte transmit buffer (payload up to 472).
inline PackResult packCommand(CommandPackets& buffer, const Command& command,
                              const Framing& framing) noexcept
{
    return makeCommand(buffer, command, framing);
}

/// Device to host: packs a reply of up to 504 payload bytes into 9 packets.
inline PackResult packReply(ReplyPackets& buffer, const Command& command,
                            const Framing& framing) noexcept
{
    return makeCommand(buffer, command, framing);
}

/// The packet count a packed buffer announces in its first packet, clipped to
/// the whole packets the buffer holds (what a packet writer should send).
std::size_t packedPacketCount(std::span<const std::uint8_t> buffer,
                              const Framing& framing) noexcept;

/// Packet `i` (0-based) of a packed buffer; empty when the buffer does not hold it.
std::span<const std::uint8_t> packetAt(std::span<const std::uint8_t> buffer,
                                       std::size_t i) noexcept;

// ---------------------------------------------------------------------------
// Reassembly
// ---------------------------------------------------------------------------

/// The result of one reply read, as the receive threads report it.
enum ReceiveError : int
{
    ERROR_NONE = 0,                ///< a complete reply is in the buffer
    ERROR_HID_ERROR = -1,          ///< the HID read failed (USB only; the transport reports it)
    ERROR_OVERSIZED_REPLY = -2,    ///< the reply did not fit the 512-byte buffer
    ERROR_RX_TIMEOUT = -3,         ///< a packet did not arrive complete in time
    ERROR_MISALIGNED_PACKETS = -4, ///< a packet's index or count did not continue the reply
};

enum class ReassemblyStatus
{
    eIncomplete,             ///< packet taken, more to come
    eComplete,               ///< the last packet (index == count) arrived
    eMisalignedStart,        ///< the first packet of a record did not carry index 1
    eMisalignedContinuation, ///< a later packet broke the index or count sequence
    eOversized,              ///< the 512-byte buffer is full and the record goes on
    eShortPacket,            ///< fewer than 64 bytes: the transport timed out mid-packet
};

/// The receive error code a status ends the read with (ERROR_NONE while the
/// read goes on or when it completed).
constexpr ReceiveError toReceiveError(ReassemblyStatus status) noexcept
{
    switch (status) {
    case ReassemblyStatus::eIncomplete:
    case ReassemblyStatus::eComplete:
        return ERROR_NONE;
    case ReassemblyStatus::eMisalignedStart:
    case ReassemblyStatus::eMisalignedContinuation:
        return ERROR_MISALIGNED_PACKETS;
    case ReassemblyStatus::eOversized:
        return ERROR_OVERSIZED_REPLY;
    case ReassemblyStatus::eShortPacket:
        return ERROR_RX_TIMEOUT;
    }
    return ERROR_MISALIGNED_PACKETS;
}

/// Puts one record back together from its packets, fed one at a time.
///
/// Rules: the first packet must carry index 1 and a count of at least 1; each
/// later packet the previous index + 1 and the same count.  Packet i brings
/// min(space left, 60) bytes from its record position, stored at byte
/// (i - 1) x 60 of the 512-byte record.  The record is complete when a
/// packet's index equals its count; a ninth packet that is not the last
/// fills the buffer and ends the read as oversized.
///
/// After the record completes or the read fails, the next feed() starts a new
/// record (as reset() would); until then command() and the counters describe
/// the finished read, for the caller's log lines.  The receive thread calls
/// reset() at the start of every reply read and after a timeout.
class Reassembler
{
public:
    explicit Reassembler(const Framing& framing) noexcept : framing_(framing) {}

    /// Forget any partial record and clear the buffer.
    void reset() noexcept;

    /// Takes one packet as the transport delivered it: the frame from byte 0
    /// (on USB the report number byte and the 63 bytes read after it).  A
    /// span shorter than 64 bytes is a packet cut short and ends the read with
    /// eShortPacket; bytes beyond the first 64 are ignored.
    ReassemblyStatus feed(std::span<const std::uint8_t> packet) noexcept;

    /// The record: complete after eComplete, the partial record after a failure.
    const Command& command() const noexcept { return record_; }
    /// Result of the read: ERROR_NONE while in progress or when complete.
    ReceiveError error() const noexcept { return error_; }
    /// A read has ended (complete or failed) and the next feed starts anew.
    bool finished() const noexcept { return finished_; }
    /// Record bytes stored so far (the header counts).
    std::size_t stored() const noexcept { return stored_; }
    /// Buffer space left.
    std::size_t spaceLeft() const noexcept { return kCommandRecordSize - stored_; }
    static constexpr std::size_t capacity() noexcept { return kCommandRecordSize; }
    /// Index and count of the last packet accepted into the record (0 before the first).
    std::uint8_t lastIndex() const noexcept { return lastIndex_; }
    std::uint8_t lastCount() const noexcept { return lastCount_; }
    /// Index and count bytes of the last packet fed, accepted or not.
    std::uint8_t packetIndex() const noexcept { return packetIndex_; }
    std::uint8_t packetCount() const noexcept { return packetCount_; }
    const Framing& framing() const noexcept { return framing_; }

private:
    ReassemblyStatus finish(ReassemblyStatus status) noexcept;

    Framing framing_;
    Command record_;
    std::size_t stored_ = 0;
    std::uint8_t lastIndex_ = 0;
    std::uint8_t lastCount_ = 0;
    std::uint8_t packetIndex_ = 0;
    std::uint8_t packetCount_ = 0;
    bool finished_ = false;
    ReceiveError error_ = ERROR_NONE;
};

} // namespace QuorixSDK
