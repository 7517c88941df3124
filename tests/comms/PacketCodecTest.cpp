// Packing records into 64-byte packets and reassembling them, on both
// framings.  Expected packets are written from the wire layout:
//
//                      USB        serial
//     report number    0          -
//     index            1          0
//     count            2          1
//     header           3-10       2-9     (packet 1)
//     payload          11-62      10-61   (packet 1, 52 bytes)
//     payload          3-62       2-61    (later packets, 60 bytes)

#include "comms/PacketCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace QuorixSDK;

namespace {

using Bytes = std::vector<std::uint8_t>;

/// Byte positions of the wire layout above, written out per framing (not
/// taken from the code under test).
struct Layout
{
    // Offsets inside one 64-byte packet. The header is 8 bytes, so firstPayload is header + 8, and
    // later packets carry payload from the header position onward.
    const char* name;
    const Framing* framing;
    std::size_t index;
    std::size_t count;
    std::size_t header;
    std::size_t firstPayload;
    std::size_t laterPayload;
};

const Layout kUsb{"USB", &kUsbFraming, 1, 2, 3, 11, 3};
// Each serial position is one below its USB counterpart because serial frames have no
// report-number byte.
const Layout kSerial{"serial", &kSerialFraming, 0, 1, 2, 10, 2};
const Layout* const kLayouts[] = {&kUsb, &kSerial};

/// A payload whose bytes are never 0 and differ from their neighbours, so a
/// misplaced or missing byte shows.
Bytes patternPayload(std::size_t n)
{
    // Each byte is i % 251 + 1, so byte values run 1..251 and then restart at 1. For example, byte
    // 52 is 0x35, the value the 53-byte serial test expects in packet 2.
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(i % 251 + 1);
    return p;
}

Command commandWith(std::uint16_t code, std::uint16_t p1, std::uint16_t p2, const Bytes& payload)
{
    Command c = Command::make(code, p1, p2);
    // EXPECT rather than ASSERT so the helper can still return a value; a refused payload only
    // marks the test failed.
    EXPECT_TRUE(c.setPayload(payload));
    return c;
}

/// One expected packet: index, count and the payload slice it carries.
struct PacketSlice
{
    std::uint8_t index;
    std::uint8_t count;
    std::size_t from; ///< first payload byte
    std::size_t n;    ///< payload bytes carried
};

/// Builds the expected bytes of `slices` for a record with the given header.
Bytes expectedPackets(const Layout& l, std::size_t bufferSize, const Bytes& header,
                      const Bytes& payload, const std::vector<PacketSlice>& slices)
{
    Bytes out(bufferSize, 0);
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const std::size_t base = 64 * i;
        const PacketSlice& s = slices[i];
        out[base + l.index] = s.index;
        out[base + l.count] = s.count;
        std::size_t at = base + l.laterPayload;
        if (s.index == 1) {
            std::copy_n(header.data(), header.size(), out.data() + base + l.header);
            at = base + l.firstPayload;
        }
        std::copy_n(payload.data() + s.from, s.n, out.data() + at);
    }
    return out;
}

Bytes toBytes(std::span<const std::uint8_t> s)
{
    return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------------------
// Literal packets
// ---------------------------------------------------------------------------

TEST(PacketPacking, HeaderOnlyCommandsAreOnePacket)
{
    struct Case
    {
        const char* what;
        const Framing& framing;
        Command command;
        Bytes head; ///< the packet up to its last non-zero byte; the rest is 0
    };
    // Header bytes are code, length, param1 and param2, each as two little-endian bytes. For
    // example, the serial case with argument 1 places 0x01, 0x00 at bytes 6–7, and USB's 0x0203
    // appears as 03 02.
    const Case cases[] = {
        {"USB status request",
         kUsbFraming,
         Command::make(0x0300),
         {0x00, 0x01, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"serial status request",
         kSerialFraming,
         Command::make(0x0300),
         {0x01, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"serial apply sample calibrations",
         kSerialFraming,
         Command::make(0x0312, 1),
         {0x01, 0x01, 0x12, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"USB arguments are little-endian",
         kUsbFraming,
         Command::make(0x04C6, 0x0203, 0xA1B2),
         {0x00, 0x01, 0x01, 0xC6, 0x04, 0x00, 0x00, 0x03, 0x02, 0xB2, 0xA1}},
    };
    for (const Case& c : cases) {
        CommandPackets buffer;
        // Filling with 0xEE first shows that packing zeroes everything it does not write,
        // including the unused packets of the 512-byte buffer.
        buffer.fill(0xEE); // packing must clear what was there
        const PackResult r = packCommand(buffer, c.command, c.framing);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(r.packets, 1) << c.what;
        EXPECT_EQ(r.bytes(), 64u) << c.what;
        Bytes want(512, 0);
        std::copy(c.head.begin(), c.head.end(), want.begin());
        EXPECT_EQ(toBytes(buffer), want) << c.what;
        // The count is read back from packet 1's count byte.
        EXPECT_EQ(packedPacketCount(buffer, c.framing), 1u) << c.what;
    }
}

TEST(PacketPacking, FiftyThreeBytesOnSerialLiterally)
{
    // 53 payload bytes 0x01..0x35: 52 in packet 1, the last one in packet 2.
    CommandPackets buffer{};
    ASSERT_TRUE(
        packCommand(buffer, commandWith(0x0301, 0, 0, patternPayload(53)), kSerialFraming).ok());
    Bytes want(512, 0);
    // Index 1, count 2, code 0x0301 little-endian, length 0x35 (53), then zero params.
    const Bytes first = {0x01, 0x02, 0x01, 0x03, 0x35, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::copy(first.begin(), first.end(), want.begin());
    for (int i = 0; i < 52; ++i)
        want[10 + i] = static_cast<std::uint8_t>(i + 1);
    // Packet 2 starts at 64: index 2, count 2, and the 53rd payload byte at 64 + 2.
    want[64] = 0x02;
    want[65] = 0x02;
    want[66] = 0x35;
    EXPECT_EQ(toBytes(buffer), want);
}

// ---------------------------------------------------------------------------
// Packing by table
// ---------------------------------------------------------------------------

TEST(PacketPacking, PayloadSizesSplitAsLaidOut)
{
    struct Case
    {
        std::size_t length;
        std::vector<PacketSlice> slices;
    };
    // One packet holds up to 52 payload bytes, and each further packet adds 60. For example, 113 =
    // 52 + 60 + 1 gives three packets, and 472 = 52 + 7 × 60 fills the eight packets of the
    // 512-byte transmit buffer exactly.
    const Case cases[] = {
        {0, {{1, 1, 0, 0}}},
        {1, {{1, 1, 0, 1}}},
        {52, {{1, 1, 0, 52}}},
        {53, {{1, 2, 0, 52}, {2, 2, 52, 1}}},
        {96, {{1, 2, 0, 52}, {2, 2, 52, 44}}},
        {112, {{1, 2, 0, 52}, {2, 2, 52, 60}}},
        {113, {{1, 3, 0, 52}, {2, 3, 52, 60}, {3, 3, 112, 1}}},
        {472,
         {{1, 8, 0, 52},
          {2, 8, 52, 60},
          {3, 8, 112, 60},
          {4, 8, 172, 60},
          {5, 8, 232, 60},
          {6, 8, 292, 60},
          {7, 8, 352, 60},
          {8, 8, 412, 60}}},
    };
    for (const Layout* l : kLayouts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(l->name) + " length " + std::to_string(c.length));
            const Bytes payload = patternPayload(c.length);
            // code 0x0652, param1 0x1234, param2 0xBEEF, little-endian
            const Bytes header = {0x52,
                                  0x06,
                                  static_cast<std::uint8_t>(c.length & 0xFF),
                                  static_cast<std::uint8_t>(c.length >> 8),
                                  0x34,
                                  0x12,
                                  0xEF,
                                  0xBE};
            CommandPackets buffer{};
            const PackResult r =
                packCommand(buffer, commandWith(0x0652, 0x1234, 0xBEEF, payload), *l->framing);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.packets, c.slices.size());
            EXPECT_EQ(packetCountFor(c.length), c.slices.size());
            EXPECT_EQ(toBytes(buffer), expectedPackets(*l, 512, header, payload, c.slices));
        }
    }
}

TEST(PacketPacking, LargestReplyTakesNinePackets)
{
    // 504 payload bytes make a 512-byte record: 8 packets of 60 and a ninth of 32.
    std::vector<PacketSlice> slices = {{1, 9, 0, 52}};
    for (std::uint8_t i = 2; i <= 8; ++i)
        slices.push_back({i, 9, 52 + 60 * std::size_t(i - 2), 60});
    slices.push_back({9, 9, 472, 32});

    for (const Layout* l : kLayouts) {
        SCOPED_TRACE(l->name);
        const Bytes payload = patternPayload(504);
        const Bytes header = {0xC3, 0x04, 0xF8, 0x01, 0x00, 0x00, 0x00, 0x00};
        ReplyPackets buffer{};
        const PackResult r = packReply(buffer, commandWith(0x04C3, 0, 0, payload), *l->framing);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.packets, 9);
        EXPECT_EQ(toBytes(buffer), expectedPackets(*l, 576, header, payload, slices));

        // Nine packets reassemble into exactly the 512-byte buffer.
        Reassembler rx(*l->framing);
        for (std::size_t i = 0; i < 8; ++i)
            ASSERT_EQ(rx.feed(packetAt(buffer, i)), ReassemblyStatus::eIncomplete) << i;
        EXPECT_EQ(rx.feed(packetAt(buffer, 8)), ReassemblyStatus::eComplete);
        EXPECT_EQ(rx.error(), ERROR_NONE);
        // 8 header bytes plus 504 payload bytes make 512. Nine packets bring 540 bytes of record
        // area, so storage stops at 512 with no space left.
        EXPECT_EQ(rx.stored(), 512u);
        EXPECT_EQ(rx.spaceLeft(), 0u);
        EXPECT_EQ(toBytes(rx.command().payload()), payload);
    }
}

TEST(PacketPacking, RecordsThatDoNotFitAreRefusedWithoutOverrun)
{
    struct Case
    {
        const char* what;
        std::size_t bufferSize;
        std::uint16_t length;
        bool ok;
    };
    // 473 bytes need nine packets (576 bytes) and do not fit 512. 505 is refused even with nine
    // packets of room, because a record holds at most 8 + 504 bytes. A 63-byte window cannot hold
    // even a header-only packet.
    const Case cases[] = {
        {"472 into the transmit buffer", 512, 472, true},
        {"473 into the transmit buffer", 512, 473, false},
        {"504 into the reply buffer", 576, 504, true},
        {"505 announced, more than a record holds", 576, 505, false},
        {"65535 announced", 576, 0xFFFF, false},
        {"a buffer smaller than one packet", 63, 0, false},
        {"exactly one packet", 64, 52, true},
        {"53 bytes need two packets", 64, 53, false},
        {"no buffer at all", 0, 0, false},
    };
    for (const Layout* l : kLayouts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(l->name) + ": " + c.what);
            Command cmd = Command::make(0x0600);
            // Setting length directly rather than through setPayload lets a case announce lengths
            // larger than the payload capacity.
            std::fill(std::begin(cmd.data), std::end(cmd.data), std::uint8_t{0x77});
            cmd.length = c.length;

            // The buffer is a window on a larger block; the rest must stay untouched.
            Bytes block(700, 0xAA);
            // A window of bufferSize bytes at offset 16 of a 0xAA-filled block, so any write
            // outside the window shows up in the guard bytes on either side.
            const std::span<std::uint8_t> window(block.data() + 16, c.bufferSize);
            const PackResult r = makeCommand(window, cmd, *l->framing);
            EXPECT_EQ(r.ok(), c.ok);
            EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 16,
                                    [](std::uint8_t b) { return b == 0xAA; }));
            EXPECT_TRUE(std::all_of(block.begin() + 16 + c.bufferSize, block.end(),
                                    [](std::uint8_t b) { return b == 0xAA; }));
            if (!c.ok) {
                EXPECT_EQ(r.status, PackStatus::eTooLarge);
                EXPECT_EQ(r.packets, 0);
                // On refusal the window is zeroed, so no stale packet count remains for a sender
                // to act on.
                EXPECT_TRUE(std::all_of(window.begin(), window.end(), [](std::uint8_t b) {
                    return b == 0;
                })) << "a refused record leaves nothing to send";
                EXPECT_EQ(packedPacketCount(window, *l->framing), 0u);
            }
        }
    }
}

TEST(PacketPacking, WritePacketRefusesMoreThanAPacketCarries)
{
    for (const Layout* l : kLayouts) {
        SCOPED_TRACE(l->name);
        std::array<std::uint8_t, 64> packet{};
        const Bytes bytes = patternPayload(61);
        // A first packet carries at most 52 payload bytes and a later one at most 60, so 53 and 61
        // are refused and leave the packet untouched.
        EXPECT_FALSE(writePacket(packet, 1, 1, std::span(bytes).first(53), *l->framing));
        EXPECT_FALSE(writePacket(packet, 2, 2, bytes, *l->framing));
        EXPECT_EQ(packet, (std::array<std::uint8_t, 64>{})) << "nothing written";
        EXPECT_TRUE(writePacket(packet, 2, 3, std::span(bytes).first(60), *l->framing));
        EXPECT_EQ(packet[l->index], 2);
        EXPECT_EQ(packet[l->count], 3);
        // The pattern's bytes 1..60 fill laterPayload through laterPayload + 59, and the byte
        // after them stays 0.
        EXPECT_EQ(packet[l->laterPayload], 1);
        EXPECT_EQ(packet[l->laterPayload + 59], 60);
        EXPECT_EQ(packet[l->laterPayload + 60], 0);
    }
}

TEST(PacketPacking, PacketCountIsClippedToTheBuffer)
{
    for (const Layout* l : kLayouts) {
        SCOPED_TRACE(l->name);
        CommandPackets buffer{};
        buffer[l->count] = 200; // a corrupt count must not send past the buffer
        // 512 / 64 = 8 whole packets, so a count of 200 is clipped to 8, and packetAt past the
        // last whole packet is empty.
        EXPECT_EQ(packedPacketCount(buffer, *l->framing), 8u);
        EXPECT_EQ(packetAt(buffer, 7).size(), 64u);
        EXPECT_TRUE(packetAt(buffer, 8).empty());
        // Ten bytes hold no whole packet, so the count is 0 even though the count byte lies within
        // them.
        EXPECT_EQ(packedPacketCount(std::span(buffer).first(10), *l->framing), 0u);
    }
}

// ---------------------------------------------------------------------------
// Reassembly
// ---------------------------------------------------------------------------

/// A packet built by hand: index, count and 60 record bytes of value `fill`.
std::array<std::uint8_t, 64> handPacket(const Layout& l, std::uint8_t index, std::uint8_t count,
                                        std::uint8_t fill = 0x5A)
{
    std::array<std::uint8_t, 64> p{};
    p[l.index] = index;
    p[l.count] = count;
    // The 60 bytes start at the header position. On an index-1 packet they form the header, so a
    // fill of 0x5A gives the command code 0x5A5A.
    std::fill(p.begin() + l.header, p.begin() + l.header + 60, fill);
    return p;
}

TEST(PacketReassembly, SinglePacketReply)
{
    for (const Layout* l : kLayouts) {
        SCOPED_TRACE(l->name);
        // Stage-connection reply: code 0x04DB, no payload, param1 = stage group 5.
        auto p = handPacket(*l, 1, 1, 0);
        const Bytes header = {0xDB, 0x04, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
        std::copy(header.begin(), header.end(), p.begin() + l->header);
        if (l->framing->reportNumberBytes)
            p[0] = 0x00;

        Reassembler rx(*l->framing);
        EXPECT_EQ(rx.feed(p), ReassemblyStatus::eComplete);
        EXPECT_TRUE(rx.finished());
        EXPECT_EQ(rx.error(), ERROR_NONE);
        EXPECT_EQ(rx.command().command, 0x04DB);
        EXPECT_EQ(rx.command().length, 0);
        EXPECT_EQ(rx.command().param1, 5);
        // A single packet contributes its whole 60-byte record area, header included, even with no
        // payload.
        EXPECT_EQ(rx.stored(), 60u);
        EXPECT_EQ(rx.lastIndex(), 1);
        EXPECT_EQ(rx.lastCount(), 1);
    }
}

TEST(PacketReassembly, ReceiveErrors)
{
    struct Fed
    {
        std::uint8_t index;
        std::uint8_t count;
        // The packet is fed as its first `size` bytes. Feed needs all 64 on both framings, so 63
        // is short even for USB.
        std::size_t size = 64; ///< bytes delivered by the transport
    };
    struct Case
    {
        const char* what;
        std::vector<Fed> packets;
        // Only the final fed packet produces the listed status; each earlier one must be accepted
        // as incomplete.
        ReassemblyStatus last; ///< status of the last packet; the earlier ones are incomplete
        ReceiveError error;
    };
    const Case cases[] = {
        {"first packet with index 2",
         {{2, 2}},
         ReassemblyStatus::eMisalignedStart,
         ERROR_MISALIGNED_PACKETS},
        {"first packet with index 0",
         {{0, 1}},
         ReassemblyStatus::eMisalignedStart,
         ERROR_MISALIGNED_PACKETS},
        {"first packet announcing no packets",
         {{1, 0}},
         ReassemblyStatus::eMisalignedStart,
         ERROR_MISALIGNED_PACKETS},
        {"packets 1, 2, 4 of 4",
         {{1, 4}, {2, 4}, {4, 4}},
         ReassemblyStatus::eMisalignedContinuation,
         ERROR_MISALIGNED_PACKETS},
        {"a packet repeated",
         {{1, 3}, {1, 3}},
         ReassemblyStatus::eMisalignedContinuation,
         ERROR_MISALIGNED_PACKETS},
        {"the count changes",
         {{1, 3}, {2, 4}},
         ReassemblyStatus::eMisalignedContinuation,
         ERROR_MISALIGNED_PACKETS},
        {"ten announced packets",
         {{1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}, {6, 10}, {7, 10}, {8, 10}, {9, 10}},
         ReassemblyStatus::eOversized,
         ERROR_OVERSIZED_REPLY},
        {"a short first packet", {{1, 1, 63}}, ReassemblyStatus::eShortPacket, ERROR_RX_TIMEOUT},
        {"nothing delivered", {{1, 1, 0}}, ReassemblyStatus::eShortPacket, ERROR_RX_TIMEOUT},
        {"a short later packet",
         {{1, 2}, {2, 2, 40}},
         ReassemblyStatus::eShortPacket,
         ERROR_RX_TIMEOUT},
    };
    for (const Layout* l : kLayouts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(l->name) + ": " + c.what);
            Reassembler rx(*l->framing);
            for (std::size_t i = 0; i < c.packets.size(); ++i) {
                const Fed& f = c.packets[i];
                const auto p = handPacket(*l, f.index, f.count);
                const ReassemblyStatus s = rx.feed(std::span(p).first(f.size));
                if (i + 1 < c.packets.size()) {
                    ASSERT_EQ(s, ReassemblyStatus::eIncomplete) << "packet " << i;
                    EXPECT_FALSE(rx.finished());
                } else {
                    EXPECT_EQ(s, c.last);
                    EXPECT_EQ(toReceiveError(s), c.error);
                }
            }
            EXPECT_TRUE(rx.finished());
            // Every error ends the read, and error() keeps the mapped receive error until the next
            // record starts.
            EXPECT_EQ(rx.error(), c.error);
        }
    }
}

TEST(PacketReassembly, ErrorReportCarriesWhatTheLogLinesNeed)
{
    for (const Layout* l : kLayouts) {
        SCOPED_TRACE(l->name);
        Reassembler rx(*l->framing);
        ASSERT_EQ(rx.feed(handPacket(*l, 1, 4)), ReassemblyStatus::eIncomplete);
        ASSERT_EQ(rx.feed(handPacket(*l, 2, 4)), ReassemblyStatus::eIncomplete);
        ASSERT_EQ(rx.feed(handPacket(*l, 4, 4)), ReassemblyStatus::eMisalignedContinuation);
        // packetIndex and packetCount describe the rejected packet, while lastIndex and lastCount
        // keep the last accepted one.
        EXPECT_EQ(rx.packetIndex(), 4);
        EXPECT_EQ(rx.packetCount(), 4);
        EXPECT_EQ(rx.lastIndex(), 2);
        EXPECT_EQ(rx.lastCount(), 4);
        // Two accepted packets of 60 record bytes each.
        EXPECT_EQ(rx.stored(), 120u);
        // The partial header stays readable ("will be thrown away" line).
        EXPECT_EQ(rx.command().command, 0x5A5A);
    }
}

TEST(PacketReassembly, NextFeedAfterAnEndedReadStartsANewRecord)
{
    for (const Layout* l : kLayouts) {
        SCOPED_TRACE(l->name);
        Reassembler rx(*l->framing);
        ASSERT_EQ(rx.feed(handPacket(*l, 2, 2)), ReassemblyStatus::eMisalignedStart);

        CommandPackets buffer{};
        ASSERT_TRUE(
            packCommand(buffer, commandWith(0x0300, 0, 0, patternPayload(70)), *l->framing).ok());
        // A first packet after an ended read starts a new record and clears the earlier error.
        EXPECT_EQ(rx.feed(packetAt(buffer, 0)), ReassemblyStatus::eIncomplete);
        EXPECT_EQ(rx.error(), ERROR_NONE);
        EXPECT_EQ(rx.feed(packetAt(buffer, 1)), ReassemblyStatus::eComplete);
        EXPECT_EQ(rx.command().length, 70);

        // After a complete record too; and reset() drops a partial one.
        EXPECT_EQ(rx.feed(packetAt(buffer, 0)), ReassemblyStatus::eIncomplete);
        rx.reset();
        EXPECT_EQ(rx.stored(), 0u);
        EXPECT_EQ(rx.command().command, 0);
        // After reset() no record is in progress, so packet 2 is a misaligned start.
        EXPECT_EQ(rx.feed(packetAt(buffer, 1)), ReassemblyStatus::eMisalignedStart);
    }
}

TEST(PacketReassembly, FramingsDoNotReadEachOther)
{
    // A serial frame read as a USB report: its index byte (1) sits where USB
    // expects the report number, so the "index" is the count byte.
    CommandPackets serial{};
    // 100 payload bytes need two packets, so the count byte is 2; USB reads it as index 2 and
    // reports a misaligned start.
    ASSERT_TRUE(
        packCommand(serial, commandWith(0x0300, 0, 0, patternPayload(100)), kSerialFraming).ok());
    Reassembler usb(kUsbFraming);
    EXPECT_EQ(usb.feed(packetAt(serial, 0)), ReassemblyStatus::eMisalignedStart);
}

TEST(PacketReassembly, RoundTripOverSizes)
{
    // The sizes sit on packet boundaries: 52/53 end the first packet, 112/113 the second, and 472
    // fills the transmit buffer. The reply buffer also covers 473–504.
    const std::size_t commandSizes[] = {0, 1, 51, 52, 53, 59, 60, 96, 111, 112, 113, 300, 471, 472};
    const std::size_t replySizes[] = {0, 52, 473, 480, 500, 503, 504};

    const auto roundTrip = [](const Framing& framing, std::span<std::uint8_t> buffer,
                              std::size_t size) {
        SCOPED_TRACE(std::string(framing.name) + " size " + std::to_string(size));
        const Bytes payload = patternPayload(size);
        const Command sent = commandWith(0x0601, 0x0102, 0xFFFE, payload);
        const PackResult r = makeCommand(buffer, sent, framing);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(packedPacketCount(buffer, framing), r.packets);

        Reassembler rx(framing);
        for (std::size_t i = 0; i < r.packets; ++i) {
            const ReassemblyStatus s = rx.feed(packetAt(buffer, i));
            ASSERT_EQ(s, i + 1 == r.packets ? ReassemblyStatus::eComplete
                                            : ReassemblyStatus::eIncomplete);
        }
        const Command& got = rx.command();
        EXPECT_EQ(got.command, 0x0601);
        EXPECT_EQ(got.length, size);
        EXPECT_EQ(got.param1, 0x0102);
        EXPECT_EQ(got.param2, 0xFFFE);
        EXPECT_EQ(toBytes(got.payload()), payload);
        // Each packet brings 60 record bytes, capped at 512. For example, 53 bytes take two
        // packets and store 120, while 504 bytes take nine packets and store 512 rather than 540.
        EXPECT_EQ(rx.stored(), std::min<std::size_t>(std::size_t{r.packets} * 60, 512));
        // Whatever the last packet brought past the record is zero.
        EXPECT_TRUE(std::all_of(got.data + size, got.data + kCommandPayloadCapacity,
                                [](std::uint8_t b) { return b == 0; }));
    };

    for (const Framing* f : {&kUsbFraming, &kSerialFraming}) {
        for (std::size_t size : commandSizes) {
            CommandPackets buffer{};
            roundTrip(*f, buffer, size);
        }
        for (std::size_t size : replySizes) {
            ReplyPackets buffer{};
            roundTrip(*f, buffer, size);
        }
    }
}

TEST(PacketFraming, TransportReadWindow)
{
    // USB reads 63 bytes after the report number, serial the whole 64.
    EXPECT_EQ(kUsbFraming.readOffset(), 1u);
    EXPECT_EQ(kUsbFraming.readSize(), 63u);
    EXPECT_EQ(kSerialFraming.readOffset(), 0u);
    EXPECT_EQ(kSerialFraming.readSize(), 64u);
}

} // namespace
