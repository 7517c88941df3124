// The simulator's answers at the frame level: each request of each kind's
// connection sequence, packed with the library's codec, gets a reply of the
// right code and layout back, in both framings.  Expected payloads are
// composed here from the record layouts, field by field.

#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QuorixSDK::sim::test {
namespace {

// Every bit is above bit 31, so the low 32-bit half is zero and the whole pattern sits in the high
// half: (1<<11)|(1<<14)|(1<<17) = 0x24800. The layout tests read the two halves separately.
constexpr uint64_t kMotorsStopped = (1ull << 43) | (1ull << 46) | (1ull << 49);

// Starts from the standard kind's defaults and gives each identity field a distinct value, so
// every field can be found at its own offset in the three information blocks. Other fields keep
// the defaults of forKind.
SimConfig knownStandard()
{
    SimConfig c = SimConfig::forKind(SimKind::Standard);
    SimIdentity& id = c.identity;
    id.modelCode = 10015;
    id.name = "Unit Under Test";
    id.serial = "SN-0042";
    id.hardware = "HW2";
    id.firmware = "V3.25";
    id.word72 = 0x11111111;
    id.mainsFrequency = 8;
    id.controllerMode = 2;
    id.word84 = 0x22222222;
    id.triggerWidth = 5;
    id.triggerEnabled = 1;
    id.stageId = 2901;
    id.stageName = "Stage Under Test";
    id.stageSerial = "ST-7";
    id.stageHardware = "S1";
    id.stageFirmware = "V1.5";
    id.word160 = 0x33333333;
    id.stageMinTemp = -190.0f;
    id.stageMaxTemp = 420.0f;
    id.maxRampRate = 130.0f;
    id.heater1LimitWord1 = 0x44;
    id.heater1LimitWord2 = 0x55;
    id.flags189 = 0x02;
    // Only entries 0 and 13 are set. Entry 13 lands at record byte 220 + 13 * 4 = 272, which is
    // inside block 2.
    id.sampleCal[0] = 1.5f;
    id.sampleCal[13] = -2.5f;
    // Word 0 is at record byte 320, in block 2. Word 16 is at 320 + 16 * 4 = 384, past block 2's
    // last byte (343), so the test looks for it in block 3 at 384 - 344 = 40.
    id.controllerWords[0] = 101;
    id.controllerWords[16] = 117;
    id.heater2MinTemp = -50.0f;
    id.heater2MaxTemp = 200.0f;
    id.heater2MaxRampRate = 30.0f;
    id.heater2LimitWord1 = 0x66;
    id.heater2LimitWord2 = 0x77;
    // The 0x04C1 reply gives two bytes to each slot in order. Slots 0 and 2 land at offsets 0 and
    // 4 of the 8-byte payload, and the empty slots stay zero.
    c.cardSlots = {10506, 0, 10521, 0};
    // These come back as two 32-bit words in the 0x04F1 reply.
    c.cableLimit = {1234, 5678};
    // stageConfig and controllerConfig come back as the two 64-bit words of the 16-byte 0x04DD
    // reply, in that order.
    c.stageConfig = 0x0011223344556677ull;
    c.controllerConfig = 0x8899AABBCCDDEEFFull;
    return c;
}

// Each TEST_P runs once per framing listed in INSTANTIATE_TEST_SUITE_P at the end of the file.
// GetParam() is the framing the device is built with and that replies are reassembled with.
class SimReplies : public ::testing::TestWithParam<const Framing*>
{
protected:
    // Sends the request and collects the frames the device answers with, then reassembles them
    // with the same framing. An empty answer is a non-fatal failure, and the read still goes ahead
    // so the caller's status check reports it.
    HostRead ask(SimDevice& device, const Command& request)
    {
        const Frames frames = exchange(device, request);
        EXPECT_FALSE(frames.empty()) << "no reply to " << std::hex << request.command;
        return hostRead(*GetParam(), frames);
    }
    // Shorthand for a request with only a code and param1 set.
    HostRead ask(SimDevice& device, uint16_t code, uint16_t p1 = 0)
    {
        return ask(device, Command::make(code, p1, 0));
    }
};

TEST_P(SimReplies, ControllerInformationFillsTheRecordInThreeBlocks)
{
    // A fresh device per test, so the model's counters and notes start empty.
    SimDevice device(knownStandard(), *GetParam());

    // 0x04C2: bytes 0-171 of the connection information record.
    const Bytes block1 = Expected(172)
                             .u32(0, 10015)
                             .text(4, 25, "Unit Under Test")
                             .text(29, 17, "SN-0042")
                             .text(46, 6, "HW2")
                             .text(52, 20, "V3.25")
                             .u32(72, 0x11111111)
                             .u32(76, 8)
                             .u32(80, 2)
                             .u32(84, 0x22222222)
                             .u32(88, 5)
                             .u32(92, 1)
                             .u32(96, 2901)
                             .text(100, 25, "Stage Under Test")
                             .text(125, 17, "ST-7")
                             .text(142, 6, "S1")
                             .text(148, 12, "V1.5")
                             .u32(160, 0x33333333)
                             .f32(164, -190.0f)
                             .f32(168, 420.0f)
                             .bytes();
    // 0x04C2 returns record bytes 0-171. Text fields are compared over their whole width, so the
    // padding after each string counts too.
    HostRead r = ask(device, 0x04C2);
    ASSERT_EQ(r.status, ReassemblyStatus::eComplete);
    EXPECT_EQ(r.reply.command, 0x04C2);
    EXPECT_EQ(r.packets, 3u); // 180 record bytes: three full packets
    EXPECT_EQ(payloadOf(r.reply), block1);

    // 0x04C3: bytes 172-343, so record offset x is block offset x - 172.
    const Bytes block2 = Expected(172)
                             .f32(172 - 172, 130.0f)
                             .u32(180 - 172, 0x44)
                             .u32(184 - 172, 0x55)
                             .u8(189 - 172, 0x02)
                             .f32(220 - 172, 1.5f)
                             .f32(220 + 13 * 4 - 172, -2.5f)
                             .u32(320 - 172, 101)
                             .bytes();
    // The flags byte at record offset 189 is a single byte. The float fields here start at 220,
    // and 320 is the first controller word.
    r = ask(device, 0x04C3);
    ASSERT_EQ(r.status, ReassemblyStatus::eComplete);
    EXPECT_EQ(r.reply.command, 0x04C3);
    EXPECT_EQ(payloadOf(r.reply), block2);

    // 0x04C4: bytes 344-455; controller word 17 sits at record byte 384.
    const Bytes block3 = Expected(112)
                             .u32(384 - 344, 117)
                             .f32(392 - 344, -50.0f)
                             .f32(396 - 344, 200.0f)
                             .f32(400 - 344, 30.0f)
                             .u32(408 - 344, 0x66)
                             .u32(412 - 344, 0x77)
                             .bytes();
    // Block 3 is 112 bytes long, where the first two blocks are 172 each, so the record ends at
    // byte 455.
    r = ask(device, 0x04C4);
    ASSERT_EQ(r.status, ReassemblyStatus::eComplete);
    EXPECT_EQ(r.reply.command, 0x04C4);
    EXPECT_EQ(payloadOf(r.reply), block3);

    // The serial number for discovery: 17 bytes at payload byte 29.
    r = ask(device, 0x04C2);
    // This asks for the same block again and reads the serial as a C string. That relies on a zero
    // byte following the seven characters inside the 17-byte field.
    EXPECT_STREQ(reinterpret_cast<const char*>(r.reply.data + 29), "SN-0042");
}

TEST_P(SimReplies, ConfigurationRepliesOfTheStandardSequence)
{
    // The stage group is not in the information record; it comes back only in the 0x04DB reply's
    // param1.
    SimConfig config = knownStandard();
    config.stageGroup = 4;
    SimDevice device(config, *GetParam());

    // The full card-slot layout is checked here, so the status is asserted only once. The
    // following replies are compared by payload or header alone.
    HostRead r = ask(device, 0x04C1);
    ASSERT_EQ(r.status, ReassemblyStatus::eComplete);
    EXPECT_EQ(payloadOf(r.reply), Expected(8).u16(0, 10506).u16(4, 10521).bytes());

    r = ask(device, 0x04F1);
    EXPECT_EQ(payloadOf(r.reply), Expected(8).u32(0, 1234).u32(4, 5678).bytes());

    r = ask(device, 0x04DB);
    EXPECT_EQ(r.reply.command, 0x04DB);
    EXPECT_EQ(r.reply.param1, 4); // the stage group
    EXPECT_EQ(r.reply.length, 0);

    r = ask(device, 0x04DD);
    EXPECT_EQ(payloadOf(r.reply),
              Expected(16).u64(0, 0x0011223344556677ull).u64(8, 0x8899AABBCCDDEEFFull).bytes());

    // 0x0333 gets a reply of its own code with an empty payload, not the 0x0000 answer given to
    // absent devices.
    r = ask(device, 0x0333);
    EXPECT_EQ(r.reply.command, 0x0333);
    EXPECT_EQ(r.reply.length, 0);
}

// One request of a connection sequence, with the header of the reply it must get: the code, the
// payload length and param1.
struct SequenceStep
{
    uint16_t request;
    uint16_t param1;
    // 0x0000 here means the empty reply given for a device the default configuration does not
    // have.
    uint16_t replyCode;
    uint16_t replyLength;
    uint16_t replyParam1;
};

// The name is used only in SCOPED_TRACE, to tell the kinds apart in failure output.
struct KindSequence
{
    const char* name;
    SimKind kind;
    std::vector<SequenceStep> steps;
};

// What each kind's connection sequence asks, and what a box without bus
// devices answers: the absent devices' requests get the empty 0x0000 reply.
const std::vector<KindSequence>& sequences()
{
    // The table is built once, on the first call, and shared by reference afterwards. Since 0x04DB
    // echoes the stage group in param1, the crx170 and plunger rows also pin the groups that
    // forKind gives those kinds (11 and 18).
    static const std::vector<KindSequence> table = {
        {"standard",
         SimKind::Standard,
         {{0x04C2, 0, 0x04C2, 172, 0},
          {0x04C3, 0, 0x04C3, 172, 0},
          {0x04C4, 0, 0x04C4, 112, 0},
          {0x04C1, 0, 0x04C1, 8, 0},
          {0x04F1, 0, 0x04F1, 8, 0},
          {0x04C5, 0, 0x0000, 0, 0},
          {0x04DC, 0, 0x0000, 0, 0},
          {0x04D6, 0, 0x0000, 0, 0},
          {0x04D7, 0, 0x0000, 0, 0},
          {0x033F, 0, 0x0000, 0, 0},
          {0x0333, 0, 0x0333, 0, 0},
          {0x04DB, 0, 0x04DB, 0, 0},
          {0x04DD, 0, 0x04DD, 16, 0},
          {0x0300, 0, 0x0300, 188, 0},
          {0x0317, 0, 0x0317, 0, 0}}},
        {"crx170",
         SimKind::Crx170,
         {{0x04C6, 0, 0x04C6, 112, 0}, // X motor card
          {0x04C7, 0, 0x04C7, 148, 0}, // the motor data block runs to byte 144
          {0x04C6, 1, 0x04C6, 112, 1}, // Y motor card
          {0x04C7, 1, 0x04C7, 148, 1},
          {0x04DE, 0, 0x04DE, 172, 0},
          {0x04DB, 0, 0x04DB, 0, 11},
          {0x04DD, 0, 0x04DD, 16, 0},
          {0x0300, 0, 0x0300, 88, 0},
          {0x0317, 0, 0x0317, 0, 0}}},
        {"plunger",
         SimKind::Plunger,
         {{0x04C2, 0, 0x04C2, 172, 0},
          {0x04DC, 0, 0x0000, 0, 0},
          {0x0333, 0, 0x0333, 0, 0},
          {0x04DB, 0, 0x04DB, 0, 18},
          {0x04DD, 0, 0x04DD, 16, 0},
          {0x0317, 0, 0x0317, 0, 0}}},
        {"imaging",
         SimKind::ImagingStation,
         {{0x04E6, 0, 0x04E6, 224, 0},
          {0x0300, 0, 0x0650, 12, 0}, // the station answers the poll with its status
          {0x0652, 0, 0x0652, 0, 0},
          {0x0317, 0, 0x0317, 0, 0}}},
    };
    return table;
}

// Each kind gets a new device with its default configuration, and its steps are sent in table
// order. An ASSERT failure returns from the whole test, so the kinds after it go unchecked.
TEST_P(SimReplies, EveryRequestOfEachKindsSequenceIsAnswered)
{
    for (const KindSequence& sequence : sequences()) {
        SCOPED_TRACE(sequence.name);
        // Built from forKind alone, so no bus devices are present. This is why the standard
        // sequence's 0x04C5, 0x04DC, 0x04D6, 0x04D7 and 0x033F get the 0x0000 answer.
        SimDevice device(SimConfig::forKind(sequence.kind), *GetParam());
        for (const SequenceStep& step : sequence.steps) {
            SCOPED_TRACE(::testing::Message() << "request 0x" << std::hex << step.request);
            const HostRead r = ask(device, step.request, step.param1);
            ASSERT_EQ(r.status, ReassemblyStatus::eComplete);
            EXPECT_EQ(r.reply.command, step.replyCode);
            EXPECT_EQ(r.reply.length, step.replyLength);
            EXPECT_EQ(r.reply.param1, step.replyParam1);
        }
        // Nothing of a sequence falls through to the unmodelled answer.
        EXPECT_TRUE(device.withModel([](SimController& m) { return m.unmodelled().empty(); }));
    }
}

TEST_P(SimReplies, BusDevicesPresentAnswerWithTheirDetails)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    // Listing the devices on the bus makes their requests answered by the model instead of getting
    // the 0x0000 reply.
    config.busDevices = {SimBusDevice::LiquidNitrogenPump, SimBusDevice::Keypod,
                         SimBusDevice::HumidityGenerator, SimBusDevice::WaterCoolingPump};
    // Each details record is given as {modelCode, name, serial, hardware, firmware}, in the order
    // the expected payload writes them.
    config.liquidNitrogenPump = {11002, "Pump", "LNP-9", "H1", "V2.0"};
    config.keypod = {13001, "Pad", "KP-3", "H2", "V1.1"};
    config.humidityGenerator = {12005, "Humid", "HG-5", "H3", "V4.0"};
    config.waterCoolingPump = {15002, "Cool", "WC-2", "H4", "V0.9"};
    SimDevice device(config, *GetParam());

    struct Case
    {
        uint16_t code;
        size_t size;
        size_t detailsAt; // where the details record starts in the payload
        SimDetails details;
    };
    // humidityCable is never set here, so its row checks whatever forKind put there. The expected
    // bytes are taken from the same config, so the case holds for any default.
    const Case cases[] = {
        {0x04C5, 64, 0, config.liquidNitrogenPump},
        {0x04DC, 104, 0, config.keypod},
        {0x033F, 96, 0, config.waterCoolingPump},
        // The unit record is a details record from its start.
        {0x04D6, 112, 0, config.humidityGenerator},
        {0x04D7, 132, 0, config.humidityCable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "request 0x" << std::hex << c.code);
        const HostRead r = ask(device, c.code);
        ASSERT_EQ(r.status, ReassemblyStatus::eComplete);
        EXPECT_EQ(r.reply.command, c.code);
        const size_t at = c.detailsAt;
        // A details record has the same first fields as the controller record, except that
        // firmware is 8 bytes here rather than 20. All other payload bytes must be zero.
        const Bytes expected = Expected(c.size)
                                   .u32(at + 0, c.details.modelCode)
                                   .text(at + 4, 25, c.details.name)
                                   .text(at + 29, 17, c.details.serial)
                                   .text(at + 46, 6, c.details.hardware)
                                   .text(at + 52, 8, c.details.firmware)
                                   .bytes();
        EXPECT_EQ(payloadOf(r.reply), expected);
    }
}

TEST_P(SimReplies, SlotQueriesAreAnsweredByTheCardInThatSlot)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    // Slot 2 is left empty so that a query to it can be checked to fall through.
    config.cardSlots = {10506, 10519, 0, 10521}; // video, vacuum (three blocks), empty, TTC
    SimDevice device(config, *GetParam());

    struct Case
    {
        uint16_t code;
        uint16_t slot;
        uint16_t length;
    };
    // Each query names its slot in param1 and must reach the card in that slot. The vacuum card in
    // slot 1 answers three codes, and the other cards answer those listed for them.
    const Case answered[] = {
        {0x04D0, 0, 112}, {0x04D1, 0, 104}, {0x04CA, 1, 112},
        {0x04CB, 1, 80},  {0x04E9, 1, 80},  {0x04EF, 3, 156},
    };
    for (const Case& c : answered) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.code << " slot " << c.slot);
        // The reply echoes the slot in its param1, so a reply from the wrong slot would fail here
        // even when its length matched.
        const HostRead r = ask(device, c.code, c.slot);
        EXPECT_EQ(r.reply.command, c.code);
        EXPECT_EQ(r.reply.param1, c.slot);
        EXPECT_EQ(r.reply.length, c.length);
    }
    // A query no card in that slot answers gets the empty reply and a note.
    const HostRead r = ask(device, 0x04D0, 2);
    // The empty reply keeps the request's code; only the payload is missing.
    EXPECT_EQ(r.reply.command, 0x04D0);
    EXPECT_EQ(r.reply.length, 0);
    // Exactly one note: the six answered queries added none, and the empty slot added one.
    EXPECT_EQ(device.withModel([](SimController& m) { return m.unmodelled().size(); }), 1u);
}

TEST_P(SimReplies, StandardStatusCarriesTheReadingsAndProgramRecord)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    // Heater 1 is left alone, so the test expects the ambient 25.0 at offset 0.
    config.readings.heater2Temp = 31.0f;
    config.readings.heater3Temp = 32.0f;
    config.readings.blueSignal = 1.0f;
    config.readings.greenSignal = 2.0f;
    config.readings.pinkSignal = 3.0f;
    config.readings.waterCooling[0] = 0xAB;
    SimDevice device(config, *GetParam());

    const HostRead r = ask(device, 0x0300);
    ASSERT_EQ(r.status, ReassemblyStatus::eComplete);
    // Four packets for 188 payload bytes, against three for the 172-byte information blocks.
    EXPECT_EQ(r.packets, 4u); // 196 record bytes
    // This is the group 0 layout: blue, green and pink at 4, 8 and 12, heater 2 at 16, heater 3 at
    // 20, program 1's record at 64 with its status word at +32, and water cooling at 156.
    const Bytes expected = Expected(188)
                               .f32(0, 25.0f) // heater 1 at ambient, no program
                               .f32(4, 1.0f)
                               .f32(8, 2.0f)
                               .f32(12, 3.0f)
                               .f32(16, 31.0f)
                               .f32(20, 32.0f)
                               .u64(64 + 32, kMotorsStopped) // program 1 status word
                               .u8(156, 0xAB)                // water-cooling record
                               .bytes();
    EXPECT_EQ(payloadOf(r.reply), expected);
}

TEST_P(SimReplies, UnmodelledRepliesAreMarkedInTheWireLogAndReported)
{
    SimDevice device(SimConfig::forKind(SimKind::Standard), *GetParam());
    std::vector<std::string> lines;
    // The sink receives each note line as it is produced, in order.
    device.setNoteSink([&lines](const std::string& line) { lines.push_back(line); });

    // Five requests in all. Three are 0x030E, which is unmodelled, and the last asks for a pump
    // that is not on the bus.
    ask(device, 0x04C1);                      // modelled: card slots
    ask(device, Command::make(0x030E, 1, 2)); // no behaviour of its own
    // This affects only the next exchange. exchange is used rather than ask because ask flags an
    // empty answer, and the silenced request gets none.
    device.faults().misalignNext(1);
    exchange(device, Command::make(0x030E, 3, 4)); // both marks
    device.faults().silenceNext(1);
    exchange(device, Command::make(0x030E, 5, 6));
    ask(device, 0x04C5); // no LNP on the bus: a note

    // Four replies, not five: the silenced request is logged as Dropped instead of Reply.
    const auto replies = device.wireLog().records(WireEvent::Reply);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].note, "");
    EXPECT_EQ(replies[1].note, "unmodelled");
    EXPECT_EQ(replies[2].note, "unmodelled, misaligned first packet");
    // The absent pump gets the empty 0x0000 answer, which carries no wire-log mark even though it
    // produces a note line.
    EXPECT_EQ(replies[3].note, "");
    const auto dropped = device.wireLog().records(WireEvent::Dropped);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].note, "silence, unmodelled");

    // One line per unmodelled request and per note, as they happen.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("0x030E (1, 2, 0 payload bytes) unmodelled"), std::string::npos);
    EXPECT_NE(lines[2].find("0x030E (5, 6"), std::string::npos);
    EXPECT_NE(lines[3].find("no "), std::string::npos);
    // Three unmodelled requests, because the absent-pump note is not counted as unmodelled.
    // requestCount counts every request sent, the silenced one included.
    EXPECT_EQ(device.withModel([](SimController& m) { return m.unmodelledCount(); }), 3u);
    EXPECT_EQ(device.requestCount(), 5u);
}

// The framing's name is appended to each test name, so failures show which framing they came from.
INSTANTIATE_TEST_SUITE_P(Framings, SimReplies, ::testing::Values(&kSerialFraming, &kUsbFraming),
                         [](const ::testing::TestParamInfo<const Framing*>& p) {
                             return std::string(p.param->name);
                         });

// --- status layouts per stage group (model level) ---------------------------

struct LayoutCase
{
    uint16_t group;
    size_t size;
    // In group 2, offset 4 holds the reference reading, which is why both it and heater 2 are set
    // to 41 below.
    size_t heater2;  // offset of the heater 2 (or reference) reading
    size_t program1; // offset of program 1's record
    size_t water;    // offset of the water-cooling record
};

// These tests drive SimController directly: handle turns one command into its reply list with no
// framing at all.
TEST(SimStatusLayouts, EachTemperatureGroupHasItsLayout)
{
    // Groups 0 and 9 share a layout. Group 1 moves heater 2 to 20. Group 2 is the longest (192
    // bytes) because it carries a second program record. Groups 4 and 13 share a 144-byte layout.
    const LayoutCase cases[] = {
        {0, 188, 16, 64, 156}, {9, 188, 16, 64, 156}, {1, 188, 20, 64, 156},  {2, 192, 4, 80, 160},
        {5, 136, 20, 64, 104}, {4, 144, 20, 72, 112}, {13, 144, 20, 72, 112},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "group " << c.group);
        SimConfig config;
        config.stageGroup = c.group;
        // Both readings get the same value, so the heater2 offset check passes whichever of them a
        // group puts there.
        config.readings.heater2Temp = 41.0f;
        config.readings.referenceTemp = 41.0f;
        config.readings.waterCooling[0] = 0x5A;
        SimController box(config);
        const auto replies = box.handle(Command::make(0x0300));
        ASSERT_EQ(replies.size(), 1u);
        const Bytes payload = payloadOf(replies[0]);
        ASSERT_EQ(payload.size(), c.size);
        EXPECT_EQ(readF32(payload, 0).value(), 25.0f);
        EXPECT_EQ(readF32(payload, c.heater2).value(), 41.0f);
        // The status word is checked as two 32-bit halves, low half first: 0 at +32 and 0x24800 at
        // +36.
        EXPECT_EQ(readU32(payload, c.program1 + 32).value(), static_cast<uint32_t>(kMotorsStopped));
        EXPECT_EQ(readU32(payload, c.program1 + 36).value(),
                  static_cast<uint32_t>(kMotorsStopped >> 32));
        // Only the first byte of the water-cooling record is set, so this checks where the record
        // starts.
        EXPECT_EQ(payload[c.water], 0x5A);
    }
}

TEST(SimStatusLayouts, GroupSpecificReadings)
{
    SimConfig vacuum;
    vacuum.stageGroup = 4;
    vacuum.readings.vacuum = 0.5f;
    vacuum.readings.valvePosition = 12.5f;
    vacuum.readings.valveStatus = 13;
    // For vacuum group 4, the vacuum reading takes offset 4 and the valve fields take 24 and 28.
    Bytes p = payloadOf(SimController(vacuum).handle(Command::make(0x0300))[0]);
    EXPECT_EQ(readF32(p, 4).value(), 0.5f);
    EXPECT_EQ(readF32(p, 24).value(), 12.5f);
    EXPECT_EQ(readU32(p, 28).value(), 13u);

    SimConfig pressure;
    pressure.stageGroup = 5;
    pressure.readings.pressure = 7.0f;
    // Group 5 puts pressure at offset 4.
    p = payloadOf(SimController(pressure).handle(Command::make(0x0300))[0]);
    EXPECT_EQ(readF32(p, 4).value(), 7.0f);

    SimConfig peltier;
    peltier.stageGroup = 1;
    peltier.readings.waterCoolingTemp = 18.0f;
    // Group 1 puts the water-cooling temperature at offset 4, where groups 0 and 9 have the blue
    // signal.
    p = payloadOf(SimController(peltier).handle(Command::make(0x0300))[0]);
    EXPECT_EQ(readF32(p, 4).value(), 18.0f);

    SimConfig gradient;
    gradient.stageGroup = 2;
    gradient.readings.gradientAux = 60.0f;
    p = payloadOf(SimController(gradient).handle(Command::make(0x0300))[0]);
    EXPECT_EQ(readF32(p, 28).value(), 60.0f);
    // Group 2's second program record is at 120, right after the first, which is at 80 and 40
    // bytes long.
    EXPECT_EQ(readU32(p, 120 + 32).value(), static_cast<uint32_t>(kMotorsStopped)); // program 2
}

// Every reading of every modelled group at its offset, and nothing where a
// group's layout has no field (those bytes stay zero).
TEST(SimStatusLayouts, EveryReadingSitsAtItsOffset)
{
    // Each reading gets a distinct small value, so the float found at an offset tells which
    // reading it is. For example, 7 at offset 4 in group 1 is the water-cooling temperature.
    SimConfig config;
    SimReadings& r = config.readings;
    r.heater2Temp = 2.0f;
    r.heater3Temp = 3.0f;
    r.blueSignal = 4.0f;
    r.greenSignal = 5.0f;
    r.pinkSignal = 6.0f;
    r.waterCoolingTemp = 7.0f;
    r.referenceTemp = 8.0f;
    r.gradientAux = 9.0f;
    r.vacuum = 10.0f;
    r.pressure = 11.0f;
    r.valvePosition = 12.0f;
    r.valveStatus = 13;
    r.humidity.fill(0x11);
    r.humidity[48] = 0; // the state word: nothing runs
    r.humidity[49] = 0;
    // Filled with a non-zero pattern so that a copy placed at the wrong offset would leave
    // non-zero bytes in fields meant to be empty.
    r.waterCooling.fill(0x22);
    // (offset, float) pairs; heater 1 (25.0, ambient) is at 0 in every group.
    struct Case
    {
        // In the three offset fields below, -1 means the group has no such field. They are signed
        // for that reason.
        uint16_t group;
        std::vector<std::pair<size_t, float>> floats;
        long valveStatus;
        long humidity;
        long waterCooling;
    };
    // Read group 2's row as: reference (8) at 4, blue, green and pink at 16, 20 and 24,
    // gradientAux (9) at 28, no valve or humidity field, and water cooling at 160.
    const Case cases[] = {
        {0, {{4, 4}, {8, 5}, {12, 6}, {16, 2}, {20, 3}}, -1, 104, 156},
        {9, {{4, 4}, {8, 5}, {12, 6}, {16, 2}}, -1, 104, 156},
        {1, {{4, 7}, {8, 4}, {12, 5}, {16, 6}, {20, 2}}, -1, 104, 156},
        {2, {{4, 8}, {16, 4}, {20, 5}, {24, 6}, {28, 9}}, -1, -1, 160},
        {5, {{4, 11}, {8, 4}, {12, 5}, {16, 6}, {20, 2}}, -1, -1, 104},
        {4, {{4, 10}, {8, 4}, {12, 5}, {16, 6}, {20, 2}, {24, 12}}, 28, -1, 112},
        {13, {{4, 10}, {8, 4}, {12, 5}, {16, 6}, {20, 2}, {24, 12}}, 28, -1, 112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "group " << c.group);
        config.stageGroup = c.group;
        const Bytes p = payloadOf(SimController(config).handle(Command::make(0x0300))[0]);
        EXPECT_EQ(readF32(p, 0).value(), 25.0f);
        // Marks every byte some field accounts for. Any byte left unmarked must be zero.
        std::vector<bool> used(p.size(), false);
        // Marking stops at the payload's end, so a record that runs past the end cannot write
        // outside used.
        auto mark = [&](size_t at, size_t size) {
            for (size_t i = at; i < at + size && i < used.size(); ++i)
                used[i] = true;
        };
        mark(0, 4);
        for (const auto& [offset, value] : c.floats) {
            EXPECT_EQ(readF32(p, offset).value(), value) << "offset " << offset;
            mark(offset, 4);
        }
        if (c.valveStatus >= 0) {
            EXPECT_EQ(readU32(p, static_cast<size_t>(c.valveStatus)).value(), 13u);
            mark(static_cast<size_t>(c.valveStatus), 4);
        }
        if (c.humidity >= 0) {
            const auto at = static_cast<size_t>(c.humidity);
            EXPECT_TRUE(std::equal(r.humidity.begin(), r.humidity.end(), p.begin() + c.humidity));
            mark(at, r.humidity.size());
        }
        const auto wc = static_cast<size_t>(c.waterCooling);
        EXPECT_TRUE(
            std::equal(r.waterCooling.begin(), r.waterCooling.end(), p.begin() + c.waterCooling));
        mark(wc, r.waterCooling.size());
        // Program records (checked elsewhere) hold a status word; skip them.
        const size_t program1 = c.group == 2 ? 80 : c.group == 4 || c.group == 13 ? 72 : 64;
        mark(program1, 40);
        if (c.group == 2)
            mark(120, 40);
        // Any byte no field claims, such as 24-63 in group 0, must still be zero.
        for (size_t i = 0; i < p.size(); ++i) {
            if (!used[i]) {
                EXPECT_EQ(p[i], 0) << "byte " << i << " belongs to no field";
            }
        }
    }
}

// An unmodelled stage group still gets a reply of the status code, but with no payload, and the
// model records a note naming the group.
TEST(SimStatusLayouts, GroupsWithoutALayoutAnswerEmptyAndSayWhy)
{
    SimConfig config;
    config.stageGroup = 7; // tensile: not modelled
    SimController box(config);
    const auto replies = box.handle(Command::make(0x0300));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, 0x0300);
    EXPECT_EQ(replies[0].length, 0);
    ASSERT_FALSE(box.notes().empty());
    EXPECT_NE(box.notes()[0].find("group 7"), std::string::npos);
}

// --- the rest of the model --------------------------------------------------

TEST(SimModel, UnmodelledRequestsGetAnEmptyReplyOfTheSameCodeAndAreNoted)
{
    // The default configuration is enough, because 0x030E has no model behaviour at all.
    SimController box(SimConfig{});
    // Both parameters are echoed back in the empty reply, and the request is listed with its code.
    const auto replies = box.handle(Command::make(0x030E, 1, 2));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, 0x030E);
    EXPECT_EQ(replies[0].length, 0);
    EXPECT_EQ(replies[0].param1, 1);
    EXPECT_EQ(replies[0].param2, 2);
    ASSERT_EQ(box.unmodelled().size(), 1u);
    EXPECT_EQ(box.unmodelled()[0].code, 0x030E);
}

// With Silence, a request for a device that is not present gets no reply at all. A modelled
// request such as 0x04C1 is still answered once.
TEST(SimModel, AbsentDevicesCanBeSilentInstead)
{
    SimConfig config;
    config.absentDevice = SimAbsentDevice::Silence;
    SimController box(config);
    EXPECT_TRUE(box.handle(Command::make(0x04C5)).empty());
    EXPECT_EQ(box.handle(Command::make(0x04C1)).size(), 1u);
}

// The override is keyed by reply code and replaces the payload completely. Clearing it brings back
// the model's 8-byte slot reply.
TEST(SimModel, ReplyPayloadOverridesReplaceTheModelsPayload)
{
    SimController box(SimConfig{});
    box.setReplyPayload(0x04C1, {1, 2, 3});
    auto replies = box.handle(Command::make(0x04C1));
    EXPECT_EQ(payloadOf(replies[0]), (Bytes{1, 2, 3}));
    box.clearReplyPayload(0x04C1);
    replies = box.handle(Command::make(0x04C1));
    EXPECT_EQ(replies[0].length, 8);
}

// The block is sent as the payload of a 0x0301 write. Each entry's code becomes a parameter key
// whose value can be read back afterwards.
TEST(SimModel, ParameterWritesAreStoredAndDisconnectsCounted)
{
    SimController box(SimConfig{});
    MultiCommand block;
    block.addBits(0x0999, 77);
    block.addFloat(0x039A, 45.0f);
    Command write = Command::make(0x0301);
    write.setPayload(block.toBytes());
    const auto replies = box.handle(write);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, 0x0301);
    EXPECT_EQ(box.parameter(0x0999).value(), 77u);
    // A code that was never written gives an empty optional, not zero.
    EXPECT_FALSE(box.parameter(0x0998).has_value());
    // Each 0x0317 adds one to the disconnect count, so the two calls make 2.
    box.handle(Command::make(0x0317));
    box.handle(Command::make(0x0317));
    EXPECT_EQ(box.disconnects(), 2u);
}

// The error flag sets bit 0 in two places of program 1's record: byte 23, and the first byte of
// the status word at 32.
TEST(SimModel, ControllerErrorShowsInTheProgramRecord)
{
    SimController box(SimConfig{});
    box.setControllerError(true);
    const Bytes p = payloadOf(box.handle(Command::make(0x0300))[0]);
    EXPECT_EQ(p[64 + 23] & 0x01, 0x01);
    EXPECT_EQ(p[64 + 32] & 0x01, 0x01);
}

// A patch is given as a record offset and raw bytes. Offset 190 falls in block 2, at 190 - 172 =
// 18, right after the flags byte at 189.
TEST(SimModel, InformationPatchesOverrideRawBytes)
{
    SimConfig config;
    config.infoPatches.push_back({190, {0xDE, 0xAD}});
    SimController box(config);
    const Bytes block2 = payloadOf(box.handle(Command::make(0x04C3))[0]);
    EXPECT_EQ(block2[190 - 172], 0xDE);
    EXPECT_EQ(block2[191 - 172], 0xAD);
}

} // namespace
} // namespace QuorixSDK::sim::test
