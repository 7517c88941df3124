/*
 * Fuzz target for the packet reassembler. Bit 0 of the first byte picks USB or serial framing, and
 * bit 1 picks the mode. Raw mode cuts the rest into packet-sized pieces, feeds them to one
 * Reassembler and checks its bounds and its status against its error after each piece. Round-trip
 * mode turns the rest into a command record, packs it into reply packets, reassembles them and
 * compares the result field by field. A failed check aborts, so the fuzzer keeps the input as a
 * crash.
 */
#include "FuzzTargets.h"

#include "comms/PacketCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

namespace QuorixSDK::fuzz {

namespace {

// Calls std::abort instead of assert, so the checks still run in builds where NDEBUG removes
// assertions.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

void feedRaw(const Framing& framing, const uint8_t* data, size_t size)
{
    Reassembler reassembler(framing);
    while (size > 0) {
        // Pieces hold at most kPacketSize bytes; when the input is not a multiple of it, the last
        // piece is shorter.
        const size_t n = std::min(size, kPacketSize);
        const ReassemblyStatus status = reassembler.feed(std::span<const uint8_t>(data, n));
        require(reassembler.stored() <= Reassembler::capacity());
        require(reassembler.command().payload().size() <= kCommandPayloadCapacity);
        if (status == ReassemblyStatus::eComplete)
            require(reassembler.error() == ERROR_NONE && reassembler.finished());
        if (status == ReassemblyStatus::eShortPacket)
            require(reassembler.error() == ERROR_RX_TIMEOUT);
        data += n;
        size -= n;
    }
}

void roundTrip(const Framing& framing, const uint8_t* data, size_t size)
{
    Command record;
    // Bytes 2 and 3 of the header are skipped: the length compared at the end is whatever
    // setPayload leaves in the record.
    if (size >= kCommandHeaderSize) {
        std::memcpy(&record.command, data, 2);
        std::memcpy(&record.param1, data + 4, 2);
        std::memcpy(&record.param2, data + 6, 2);
        data += kCommandHeaderSize;
        size -= kCommandHeaderSize;
    }
    // Clipped to the capacity so the payload always fits, and setPayload is required to accept it.
    const size_t payload = std::min<size_t>(size, kCommandPayloadCapacity);
    require(record.setPayload(std::span<const uint8_t>(data, payload)));

    ReplyPackets packets{};
    const PackResult packed = packReply(packets, record, framing);
    require(packed.ok());
    require(packed.packets == packetCountFor(record.length));
    Reassembler reassembler(framing);
    for (size_t i = 0; i < packed.packets; ++i) {
        const ReassemblyStatus status = reassembler.feed(packetAt(packets, i));
        if (i + 1 < packed.packets)
            require(status == ReassemblyStatus::eIncomplete);
        else
            require(status == ReassemblyStatus::eComplete);
    }
    const Command& back = reassembler.command();
    require(back.command == record.command && back.length == record.length &&
            back.param1 == record.param1 && back.param2 == record.param2);
    // Only the first length bytes are compared; data past the payload is not checked.
    require(std::memcmp(back.data, record.data, record.length) == 0);
}

} // namespace

int reassembly(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Framing& framing = (data[0] & 1) != 0 ? kUsbFraming : kSerialFraming;
    if ((data[0] & 2) != 0)
        roundTrip(framing, data + 1, size - 1);
    else
        feedRaw(framing, data + 1, size - 1);
    return 0;
}

} // namespace QuorixSDK::fuzz
