// Writes the seed corpus of the fuzz targets from the simulator's replies:
//
//     fuzz_make_seeds tests/fuzz/corpus
//
// parse_reply/: for each controller kind its whole identification and status
// sequence, and for every stage group number the stage-configuration, cable
// limit and status replies a box with that stage sends, plus a few records
// that lie about their length.  reassembly/: real replies packed for both
// framings (as packets and as round-trip records), and the packet faults the
// receive threads must survive (misaligned start and continuation, oversized,
// cut short).
#include "SimController.h"
#include "comms/PacketCodec.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace QuorixSDK;
using Bytes = std::vector<uint8_t>;

// Appends v low byte first, so 0x1234 is written as 34 12; this is the little-endian header order
// parseReply's inputs use.
void put16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Writes the 8-byte header (code, length, param1, param2) and then the payload, which is the
// record layout of both the parse_reply inputs and the reassembly round-trip inputs.
void putRecord(Bytes& out, const Command& c)
{
    put16(out, c.command);
    put16(out, c.length);
    put16(out, c.param1);
    put16(out, c.param2);
    const auto payload = c.payload();
    out.insert(out.end(), payload.begin(), payload.end());
}

// Truncates the file, so running the tool again replaces earlier seeds instead of appending to
// them.
void write(const std::filesystem::path& file, const Bytes& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Sends each code to the simulated box as a bare command and collects every reply in order; one
// code can yield several replies. A code listed twice is sent twice.
std::vector<Command> answers(sim::SimController& box, std::initializer_list<uint16_t> codes)
{
    std::vector<Command> replies;
    for (uint16_t code : codes)
        for (const Command& r : box.handle(Command::make(code)))
            replies.push_back(r);
    return replies;
}

// Attaches four bus devices so that the identification sequence also carries their detail replies.
sim::SimConfig fullBox(sim::SimKind kind)
{
    sim::SimConfig config = sim::SimConfig::forKind(kind);
    config.busDevices = {sim::SimBusDevice::HumidityGenerator,
                         sim::SimBusDevice::LiquidNitrogenPump, sim::SimBusDevice::Keypod,
                         sim::SimBusDevice::WaterCoolingPump};
    return config;
}

// packReply fills a fixed buffer; only the first result.bytes() bytes are real packets, so the
// rest is cut off.
Bytes packed(const Command& reply, const Framing& framing)
{
    ReplyPackets packets{};
    const PackResult result = packReply(packets, reply, framing);
    return Bytes(packets.begin(), packets.begin() + static_cast<long>(result.bytes()));
}

} // namespace

// With anything but exactly one argument it prints usage and exits with 2. create_directories does
// nothing for folders that already exist.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    std::filesystem::create_directories(root / "parse_reply");
    std::filesystem::create_directories(root / "reassembly");

    // GETSTATUS is listed twice so that each identification seed ends with two status replies in a
    // row.
    const std::initializer_list<uint16_t> identification = {eCMDC5X_GETCARDSLOTS,
                                                            eCMDC5X_GETCONTROLLERINFO,
                                                            eCMDC5X_GETCONTROLLERINFO2,
                                                            eCMDC5X_GETCONTROLLERINFO3,
                                                            eCMDC5X_GETCRXINFO,
                                                            eCMDC5X_GETSTAGECABLELIMIT,
                                                            eCMDC5X_GETSTAGECONNECTION,
                                                            eCMDC5X_GETSTAGECONFIG,
                                                            eCMDC5X_GETLNPDETAILS,
                                                            eCMDC5X_GETHGDATA,
                                                            eCMDC5X_GETHGVALUES,
                                                            eCMDC5X_GETKEYPODDETAILS,
                                                            eCMDC5X_GETIMAGINGSTATIONDETAILS,
                                                            eCMDC55_HGDETAILS,
                                                            eCMDC55_CWDETAILS,
                                                            eCMDC55_GETSTATUS,
                                                            eCMDC55_GETSTATUS};
    const struct
    {
        sim::SimKind kind;
        const char* name;
    } kinds[] = {{sim::SimKind::Standard, "standard"},
                 {sim::SimKind::Crx170, "crx170"},
                 {sim::SimKind::Plunger, "plunger"},
                 {sim::SimKind::ImagingStation, "imaging"}};
    for (const auto& k : kinds) {
        sim::SimController box(fullBox(k.kind));
        // Byte 0 is the box's stage group. Byte 1 is 0x03: by the format in FuzzTargets.h that
        // means logging level 3 (bits 0-1), transport bit 2 clear and eighth 0 (bits 3-5).
        Bytes seed{static_cast<uint8_t>(box.config().stageGroup), 0x03};
        for (const Command& r : answers(box, identification))
            putRecord(seed, r);
        write(root / "parse_reply" / (std::string("identify-") + k.name), seed);
    }

    // Every stage group number the boxes report (0 to 18), with its status
    // layout, and one number past them.
    for (uint16_t group = 0; group <= 19; ++group) {
        // Byte 1 below is group & 4, which only sets the transport bit (bit 2) with logging level
        // 0. Group 5 gives 4 and the other transport; group 3 gives 0.
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        config.stageGroup = group;
        sim::SimController box(config);
        Bytes seed{static_cast<uint8_t>(group), static_cast<uint8_t>(group & 4)};
        for (const Command& r : answers(box, {eCMDC5X_GETSTAGECABLELIMIT, eCMDC5X_GETSTAGECONFIG,
                                              eCMDC55_GETSTATUS, eCMDC55_GETSTATUS}))
            putRecord(seed, r);
        write(root / "parse_reply" / ("group-" + std::to_string(group)), seed);
    }

    // Records whose length promises more than they carry, and empty ones.
    {
        // Group 0 with logging level 1, then six 8-byte headers with no payloads. By the
        // documented rule of min(length, what is left, 504), the first header's 0xFFFF length
        // takes the 40 bytes left, so it swallows the other five headers, and a record with
        // nothing left would be empty.
        Bytes seed{0, 0x01};
        for (uint16_t code : {eCMDC55_GETSTATUS, eCMDC5X_GETCONTROLLERINFO, eCMDC5X_GETCARDSLOTS,
                              eCMDC5X_GETSTAGECONFIG, eCMDC5X_GETMOTORSLOTINFO1, eCMDC55_HGDATA0}) {
            put16(seed, code);
            put16(seed, 0xFFFF);
            put16(seed, 9);
            put16(seed, 0xFFFF);
        }
        write(root / "parse_reply" / "lying-lengths", seed);
    }

    // Reassembly.
    sim::SimController box(fullBox(sim::SimKind::Standard));
    std::vector<Command> replies =
        answers(box, {eCMDC55_GETSTATUS, eCMDC5X_GETCONTROLLERINFO, eCMDC5X_GETCARDSLOTS});
    // A reply whose payload fills the whole capacity, each byte set to the low 8 bits of its
    // index, so the reassembly seeds also cover the largest reply a box can send.
    Command largest = Command::make(0x0ABC, 1, 2);
    largest.length = kCommandPayloadCapacity;
    for (size_t i = 0; i < kCommandPayloadCapacity; ++i)
        largest.data[i] = static_cast<uint8_t>(i);
    replies.push_back(largest);
    // n numbers the replies so that each one's seed file names stay distinct.
    int n = 0;
    for (const Command& r : replies) {
        for (uint8_t usb = 0; usb < 2; ++usb) {
            const Framing& framing = usb != 0 ? kUsbFraming : kSerialFraming;
            // Byte 0 is 0 or 1 with bit 1 clear, meaning raw packets; 1 selects USB framing, since
            // usb != 0 picks kUsbFraming.
            Bytes raw{usb};
            const Bytes packets = packed(r, framing);
            raw.insert(raw.end(), packets.begin(), packets.end());
            write(root / "reassembly" / ("packets-" + std::to_string(n) + "-" + framing.name), raw);
            // usb | 2 sets bit 1, which selects the round-trip mode on the same framing.
            Bytes record{static_cast<uint8_t>(usb | 2)};
            putRecord(record, r);
            write(root / "reassembly" / ("record-" + std::to_string(n) + "-" + framing.name),
                  record);
        }
        ++n;
    }
    // Faults on the serial framing: the status reply's packets out of order,
    // a misaligned start, a tail cut short, and ten packets of a reply that
    // does not fit.
    const Bytes status = packed(replies.front(), kSerialFraming);
    // Both fault seeds in this block need two whole packets, so they are only written when the
    // status reply spans at least two.
    if (status.size() >= 2 * kPacketSize) {
        // Leading 0 means serial framing, raw mode; then the second packet comes first and the
        // first packet second.
        Bytes swapped{0};
        swapped.insert(swapped.end(), status.begin() + kPacketSize,
                       status.begin() + 2 * kPacketSize);
        swapped.insert(swapped.end(), status.begin(), status.begin() + kPacketSize);
        write(root / "reassembly" / "fault-misaligned-start", swapped);
        // The first packet sent twice, so a starting packet arrives where the next packet of the
        // same reply was due.
        Bytes skipped{0};
        skipped.insert(skipped.end(), status.begin(), status.begin() + kPacketSize);
        skipped.insert(skipped.end(), status.begin(), status.begin() + kPacketSize);
        write(root / "reassembly" / "fault-misaligned-continuation", skipped);
    }
    // One whole packet plus the first 20 bytes of the next; in raw mode that shorter tail reaches
    // the Reassembler as a packet cut short.
    Bytes cut{0};
    cut.insert(cut.end(), status.begin(), status.begin() + kPacketSize + 20);
    write(root / "reassembly" / "fault-cut-short", cut);
    // Ten packets of 0xEE filler with byte 0 numbered 1 to 10 and byte 1 set to 10, after a
    // leading 0 that selects serial framing in raw mode.
    Bytes oversized{0};
    for (uint8_t i = 1; i <= 10; ++i) {
        Bytes packet(kPacketSize, 0xEE);
        packet[0] = i;
        packet[1] = 10;
        oversized.insert(oversized.end(), packet.begin(), packet.end());
    }
    write(root / "reassembly" / "fault-oversized", oversized);
    std::printf("seeds written to %s\n", argv[1]);
    return 0;
}
