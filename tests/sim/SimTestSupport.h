// Host-side helpers for the simulator tests: pack a request with the
// library's codec, hand its packets to a simulated device, and put the frames
// that come back together again as the library's receive threads would.
#pragma once

#include "SimDevice.h"
#include "comms/PacketCodec.h"
#include "comms/Payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace QuorixSDK::sim::test {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<Bytes>;

/// The packets of `request` in `framing`, one 64-byte packet each.
inline Frames packRequest(const Command& request, const Framing& framing)
{
    CommandPackets buffer{};
    const PackResult packed = packCommand(buffer, request, framing);
    Frames packets;
    for (size_t i = 0; i < packed.packets; ++i) {
        const auto p = packetAt(buffer, i);
        packets.emplace_back(p.begin(), p.end());
    }
    return packets;
}

/// Sends `request` to the device and answers every frame it queued, due or
/// not (fault delays are checked through nextDue()).
inline Frames exchange(SimDevice& device, const Command& request)
{
    for (const Bytes& packet : packRequest(request, device.framing())) {
        device.receivePacket(packet);
    }
    return device.takeDue(SimDevice::Clock::now() + std::chrono::hours(1));
}

struct HostRead
{
    ReassemblyStatus status = ReassemblyStatus::eIncomplete;
    Command reply;
    size_t packets = 0; ///< frames fed until the read ended
};

/// Feeds frames to a host Reassembler until the read ends.  USB frames are
/// input reports without the report number; the host puts it back in front,
/// as the receive thread reads into byte 1 of its packet buffer.
inline HostRead hostRead(const Framing& framing, const Frames& frames)
{
    Reassembler reassembler(framing);
    HostRead read;
    for (const Bytes& frame : frames) {
        Bytes packet(framing.reportNumberBytes, framing.reportNumber);
        packet.insert(packet.end(), frame.begin(), frame.end());
        ++read.packets;
        read.status = reassembler.feed(packet);
        if (read.status != ReassemblyStatus::eIncomplete) {
            break;
        }
    }
    read.reply = reassembler.command();
    return read;
}

/// An expected payload, composed field by field at the offsets of the
/// record layouts.
class Expected
{
public:
    explicit Expected(size_t size) : bytes_(size, 0) {}
    Expected& u8(size_t offset, uint8_t v)
    {
        writeU8(bytes_, offset, v);
        return *this;
    }
    Expected& u16(size_t offset, uint16_t v)
    {
        writeU16(bytes_, offset, v);
        return *this;
    }
    Expected& u32(size_t offset, uint32_t v)
    {
        writeU32(bytes_, offset, v);
        return *this;
    }
    Expected& u64(size_t offset, uint64_t v)
    {
        writeU32(bytes_, offset, static_cast<uint32_t>(v));
        writeU32(bytes_, offset + 4, static_cast<uint32_t>(v >> 32));
        return *this;
    }
    Expected& f32(size_t offset, float v)
    {
        writeF32(bytes_, offset, v);
        return *this;
    }
    /// A text field: the characters, zero-filled to `width`.
    Expected& text(size_t offset, size_t width, const std::string& s)
    {
        std::memcpy(bytes_.data() + offset, s.data(), std::min(width, s.size()));
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

/// The one reply of the model to a slot request, checked to be there.
inline Command ask(SimController& box, uint16_t code, uint16_t slot)
{
    const auto replies = box.handle(Command::make(code, slot, 0));
    EXPECT_EQ(replies.size(), 1u) << std::hex << code << " slot " << slot;
    return replies.empty() ? Command{} : replies.front();
}

/// The word at `offset` of a reply's payload; a marker no model sends when
/// the payload is too short.
inline uint32_t wordAt(const Command& reply, size_t offset)
{
    return readU32(reply.payload(), offset).value_or(0xDEADBEEF);
}

inline Bytes payloadOf(const Command& c)
{
    const auto p = c.payload();
    return Bytes(p.begin(), p.end());
}

/// Sends `block` as one 0x0301 request, as the library writes it; the box's
/// replies.
inline std::vector<Command> sendBlock(SimController& box, const MultiCommand& block)
{
    Command request = Command::make(eCMDC55_SETPARAMETERS);
    EXPECT_TRUE(request.setPayload(block.toBytes()));
    return box.handle(request);
}

/// A 0x0301 block of (ID, float value) parameters, in order.
inline MultiCommand floatBlock(std::initializer_list<std::pair<uint16_t, float>> parameters)
{
    MultiCommand block;
    for (const auto& [id, value] : parameters) {
        EXPECT_TRUE(block.addFloat(id, value)) << "parameter " << id;
    }
    return block;
}

} // namespace QuorixSDK::sim::test
