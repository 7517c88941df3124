/*
 * Packs a Command record into 64-byte packets and rebuilds a record from them, for either
 * transport framing. makeCommand clears the buffer, writes the header into packet 1 with
 * writeHeader, then spreads the payload over the packets with writePacket; packedPacketCount and
 * packetAt let a writer walk the result. Reassembler::feed checks each packet's index and count
 * against the previous packet and appends the packet's record bytes. It ends a read through
 * finish, which stores the error code, and the next feed after that starts over through reset.
 */
#include "comms/PacketCodec.h"

#include <algorithm>
#include <cstring>

namespace QuorixSDK {

bool writePacket(std::span<std::uint8_t, kPacketSize> packet, std::uint8_t index,
                 std::uint8_t count, std::span<const std::uint8_t> bytes,
                 const Framing& framing) noexcept
{
    // Checked before anything is written: 53 bytes for index 1 exceed the 52 that fit after the
    // header, and the packet stays untouched.
    if (bytes.size() > framing.payloadCapacity(index))
        return false;
    if (framing.reportNumberBytes > 0)
        packet[0] = framing.reportNumber;
    packet[framing.indexOffset()] = index;
    packet[framing.countOffset()] = count;
    if (!bytes.empty())
        std::memcpy(packet.data() + framing.payloadOffset(index), bytes.data(), bytes.size());
    return true;
}

void writeHeader(std::span<std::uint8_t, kPacketSize> packet, const Command& command,
                 const Framing& framing) noexcept
{
    const auto header =
        std::span<std::uint8_t>(packet).subspan(framing.recordOffset(), kCommandHeaderSize);
    writeU16(header, 0, command.command);
    writeU16(header, 2, command.length);
    writeU16(header, 4, command.param1);
    writeU16(header, 6, command.param2);
}

PackResult makeCommand(std::span<std::uint8_t> buffer, const Command& command,
                       const Framing& framing) noexcept
{
    // Cleared before the size check, so a refused command leaves zeros behind and unused packet
    // bytes go out as 0.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});

    const std::size_t length = command.length;
    const std::size_t count = packetCountFor(length);
    // Example: a length of 100 gives (100 + 8 + 59) / 60 = 2 packets, which need 128 bytes of
    // buffer.
    if (length > kCommandPayloadCapacity || count * kPacketSize > buffer.size())
        return {PackStatus::eTooLarge, 0};

    const auto packetSpan = [&buffer](std::size_t i) {
        return buffer.subspan(i * kPacketSize).first<kPacketSize>();
    };

    // The header is written before the payload loop. writePacket never overwrites it, because the
    // payload of packet 1 starts after the header.
    writeHeader(packetSpan(0), command, framing);
    const std::span<const std::uint8_t> payload(command.data, length);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint8_t>(i + 1);
        // Packet 1 takes up to 52 bytes and later packets up to 60; with a length of 100, packet 1
        // carries 52 and packet 2 carries 48. Because count was derived from length, n never
        // exceeds capacity, and writePacket cannot refuse here.
        const std::size_t n = std::min(length - taken, framing.payloadCapacity(index));
        writePacket(packetSpan(i), index, static_cast<std::uint8_t>(count),
                    payload.subspan(taken, n), framing);
        taken += n;
    }
    return {PackStatus::eOk, static_cast<std::uint8_t>(count)};
}

std::size_t packedPacketCount(std::span<const std::uint8_t> buffer, const Framing& framing) noexcept
{
    if (buffer.size() < kPacketSize)
        return 0;
    // The count byte comes from packet 1. Taking the minimum with the whole packets present keeps
    // a count of 200 in a 512-byte buffer to 8 packets.
    return std::min<std::size_t>(buffer[framing.countOffset()], buffer.size() / kPacketSize);
}

std::span<const std::uint8_t> packetAt(std::span<const std::uint8_t> buffer, std::size_t i) noexcept
{
    // A partial trailing packet is never returned, because i must name a whole 64-byte packet.
    if (i >= buffer.size() / kPacketSize)
        return {};
    return buffer.subspan(i * kPacketSize, kPacketSize);
}

// ---------------------------------------------------------------------------
// Reassembler
// ---------------------------------------------------------------------------

void Reassembler::reset() noexcept
{
    record_ = Command{};
    stored_ = 0;
    lastIndex_ = lastCount_ = 0;
    packetIndex_ = packetCount_ = 0;
    finished_ = false;
    error_ = ERROR_NONE;
}

ReassemblyStatus Reassembler::finish(ReassemblyStatus status) noexcept
{
    finished_ = true;
    error_ = toReceiveError(status);
    return status;
}

ReassemblyStatus Reassembler::feed(std::span<const std::uint8_t> packet) noexcept
{
    if (finished_)
        reset();

    // Captured before the length check, so the index and count of a refused short packet remain
    // readable. A span too short to hold the byte reads as 0.
    packetIndex_ = packet.size() > framing_.indexOffset() ? packet[framing_.indexOffset()] : 0;
    packetCount_ = packet.size() > framing_.countOffset() ? packet[framing_.countOffset()] : 0;
    if (packet.size() < kPacketSize)
        return finish(ReassemblyStatus::eShortPacket);

    const std::uint8_t index = packetIndex_;
    const std::uint8_t count = packetCount_;
    // A lastIndex_ of 0 means no packet has been accepted yet, since accepted indexes start at 1.
    if (lastIndex_ == 0) {
        // A count of 0 could never be reached by any index: refusing it here
        // saves waiting for the buffer to overflow or the read to time out.
        if (index != 1 || count == 0)
            return finish(ReassemblyStatus::eMisalignedStart);
    } else if (index != lastIndex_ + 1 || count != lastCount_) {
        return finish(ReassemblyStatus::eMisalignedContinuation);
    }

    lastIndex_ = index;
    lastCount_ = count;
    // Packets arrive strictly in sequence, so packet i lands at (i - 1) x 60,
    // which is exactly the number of bytes stored before it.
    const std::size_t chunk = std::min(spaceLeft(), kRecordBytesPerPacket);
    // The chunk is capped by spaceLeft. For a 512-byte record, packet 9 stores 512 - 8 x 60 = 32
    // bytes, so the copy stays inside record_.
    std::memcpy(record_.raw().data() + stored_, packet.data() + framing_.recordOffset(), chunk);
    stored_ += chunk;

    // Completion is tested before overflow, so a ninth packet that is also the last one completes
    // even though it fills the buffer.
    if (index == count)
        return finish(ReassemblyStatus::eComplete);
    // Reached when the buffer is full but index is still below count, for example a ninth packet
    // that announces a count of 10.
    if (spaceLeft() == 0)
        return finish(ReassemblyStatus::eOversized);
    return ReassemblyStatus::eIncomplete;
}

} // namespace QuorixSDK
