// The in-process HID devices, reached through the library's HID seam as the
// library's discovery and its receive and transmit threads reach them.

#include "HidSim.h"
#include "SimTestSupport.h"
#include "comms/hid/HidDevice.h"

#include <gtest/gtest.h>

#include <thread>

namespace QuorixSDK::sim::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every enumeration below passes this vendor id; the simulated devices are listed under it and
// under no other (0x1234 finds nothing).
constexpr uint16_t kVendor = QUORIX_DEFAULT_VENDOR_ID;

// Keeps the kind's default configuration and replaces only the serial, which is how the tests
// below tell devices of the same kind apart.
SimConfig usbBox(SimKind kind, const std::string& serialNumber)
{
    SimConfig config = SimConfig::forKind(kind);
    config.identity.serial = serialNumber;
    return config;
}

// Splits the request into USB-framed packets and writes them in order, summing the bytes written;
// the first negative write result is returned at once instead of a partial sum, so a dead handle
// yields -1. A request that fits one packet sums to 64.
int writeRequest(HidDevice& device, const Command& request)
{
    int total = 0;
    for (const Bytes& packet : packRequest(request, kUsbFraming)) {
        const int n = device.write(packet.data(), packet.size());
        if (n < 0) {
            return n;
        }
        total += n;
    }
    return total;
}

/// Reads reports (63 bytes each, as the receive thread does) until the
/// host's reassembly ends or a read times out.
HostRead readReply(HidDevice& device, int milliseconds = 2000)
{
    Frames frames;
    HostRead read;
    // One read more than the longest reply can take, so a reply that never completes ends the loop
    // as eIncomplete instead of looping; hostRead is rerun over every report gathered so far on
    // each pass.
    for (size_t i = 0; i < kMaxReplyPackets + 1; ++i) {
        Bytes report(63);
        const int n = device.readTimeout(report.data(), report.size(), milliseconds);
        // Both a timeout (0) and a failure (-1) stop the loop; `read` then holds the last
        // reassembly result, or a default HostRead if no report came at all.
        if (n <= 0) {
            break;
        }
        // Shrinking to the count read passes a short report to reassembly with its real length
        // instead of zero padding.
        report.resize(static_cast<size_t>(n));
        frames.push_back(report);
        read = hostRead(kUsbFraming, frames);
        if (read.status != ReassemblyStatus::eIncomplete) {
            break;
        }
    }
    return read;
}

// Members are built in declaration order: three devices are attached to a fresh HidSim (two
// standard, then a CRX), and `installed` is built last and destroyed first, so it never outlives
// the devices.
class HidSimTest : public ::testing::Test
{
protected:
    std::shared_ptr<HidSim> hid = std::make_shared<HidSim>();
    std::shared_ptr<HidSimDevice> standardA = hid->attach(usbBox(SimKind::Standard, "STD-A"));
    std::shared_ptr<HidSimDevice> standardB = hid->attach(usbBox(SimKind::Standard, "STD-B"));
    std::shared_ptr<HidSimDevice> crx = hid->attach(usbBox(SimKind::Crx170, "CRX-1"));
    ScopedHidBackend installed{hid};
};

TEST_F(HidSimTest, EnumerationListsTheDevicesByProductId)
{
    const auto standards = hidEnumerate(kVendor, 2);
    ASSERT_EQ(standards.size(), 2u);
    EXPECT_EQ(standards[0].serialNumber, "STD-A");
    EXPECT_EQ(standards[1].serialNumber, "STD-B");
    EXPECT_EQ(standards[0].manufacturer, "Quorix Sim");
    EXPECT_NE(standards[0].path, standards[1].path);

    const auto crxs = hidEnumerate(kVendor, 7);
    ASSERT_EQ(crxs.size(), 1u);
    EXPECT_EQ(crxs[0].serialNumber, "CRX-1");
    EXPECT_EQ(hidEnumerate(kVendor, 0).size(), 3u);
    EXPECT_TRUE(hidEnumerate(0x1234, 0).empty());
    EXPECT_TRUE(hidEnumerate(kVendor, 13).empty());
}

TEST_F(HidSimTest, DiscoveryQueryAndReplyThroughTheSeam)
{
    // As discovery checks a device: open, ask who it is, compare the serial.
    const struct
    {
        uint16_t productId;
        uint16_t query;
        const char* serial;
    } cases[] = {{2, 0x04C2, "STD-B"}, {7, 0x04DE, "CRX-1"}};
    for (const auto& c : cases) {
        const auto found = hidEnumerate(kVendor, c.productId);
        auto device = hidOpenPath(found.back().path);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->setNonblocking(false), 0);
        // The query fits one 64-byte packet.
        EXPECT_EQ(writeRequest(*device, Command::make(c.query)), 64);
        const HostRead r = readReply(*device);
        ASSERT_EQ(r.status, ReassemblyStatus::eComplete);
        EXPECT_EQ(r.reply.command, c.query);
        // The test reads the serial as a zero-terminated string starting at byte 29 of the reply
        // data.
        EXPECT_STREQ(reinterpret_cast<const char*>(r.reply.data + 29), c.serial);
    }
    EXPECT_EQ(standardB->device().wireLog().count(WireEvent::Request, 0x04C2), 1u);
    EXPECT_EQ(standardA->device().wireLog().count(WireEvent::Request, 0x04C2), 0u);
}

TEST_F(HidSimTest, ADeviceOpensOnceAtATime)
{
    // Only one handle per path may be open: a second open returns null, and releasing the first
    // handle closes the device. opens() counts only successful opens, so the refused attempt
    // leaves it at 2. A path that names no device also gives null.
    const std::string path = standardA->path();
    auto first = hidOpenPath(path);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(standardA->isOpen());
    EXPECT_EQ(hidOpenPath(path), nullptr);
    first.reset();
    EXPECT_FALSE(standardA->isOpen());
    EXPECT_NE(hidOpenPath(path), nullptr);
    EXPECT_EQ(standardA->opens(), 2u);
    EXPECT_EQ(hidOpenPath("sim-hid:999"), nullptr);
}

TEST_F(HidSimTest, ReadsBlockUntilTheReplyOrTheTimeout)
{
    auto device = hidOpenPath(standardA->path());
    ASSERT_NE(device, nullptr);

    // Nothing outstanding: the read times out with 0.
    uint8_t report[63];
    const auto before = Clock::now();
    // With nothing queued, a 50 ms read returns 0, and only after the full wait.
    EXPECT_EQ(device->readTimeout(report, sizeof report, 50), 0);
    EXPECT_GE(Clock::now() - before, 50ms);

    // A read waiting on one thread wakes when a write on another brings the
    // reply, well before its timeout.
    int got = -2;
    // got starts at -2, a value readTimeout never returns, so a reader that never ran cannot pass
    // for a timeout or a failure.
    std::thread reader([&] { got = device->readTimeout(report, sizeof report, 10000); });
    ASSERT_GT(writeRequest(*device, Command::make(0x04C1)), 0);
    reader.join();
    // A one-report reply: bytes 0 and 1 are 1 of 1, and bytes 2 and 3 hold the command low byte
    // first, 0xC1 | (0x04 << 8) = 0x04C1.
    EXPECT_EQ(got, 63);
    EXPECT_EQ(report[0], 1); // packet index
    EXPECT_EQ(report[1], 1); // packet count
    EXPECT_EQ(report[2] | (report[3] << 8), 0x04C1);

    // A delayed reply arrives after its delay.
    standardA->device().faults().delayNext(1, 200ms);
    const auto sent = Clock::now();
    writeRequest(*device, Command::make(0x04C1));
    EXPECT_EQ(readReply(*device, 5000).status, ReassemblyStatus::eComplete);
    EXPECT_GE(Clock::now() - sent, 200ms);
}

TEST_F(HidSimTest, TheInputQueueHoldsThirtyReportsAndFlushEmptiesIt)
{
    auto device = hidOpenPath(standardA->path());
    ASSERT_NE(device, nullptr);
    for (int i = 0; i < 10; ++i) {
        writeRequest(*device, Command::make(0x0300)); // four reports each
    }
    // The oldest ten reports are gone; the first one left is a continuation.
    uint8_t report[63];
    ASSERT_EQ(device->readTimeout(report, sizeof report, 0), 63);
    EXPECT_EQ(standardA->droppedReports(), 10u);
    EXPECT_EQ(report[0], 3); // index 3 of the third status reply
    // flushQueue returns the number it discarded: the 29 left after the one just read.
    EXPECT_EQ(device->flushQueue(), 29);
    EXPECT_EQ(device->readTimeout(report, sizeof report, 0), 0);

    // Closing drops what was queued: a new open starts empty.
    writeRequest(*device, Command::make(0x04C1));
    device.reset();
    device = hidOpenPath(standardA->path());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->readTimeout(report, sizeof report, 0), 0);
}

TEST_F(HidSimTest, UnplugFailsReadsAndWritesAndHidesTheDevice)
{
    auto device = hidOpenPath(standardA->path());
    ASSERT_NE(device, nullptr);
    uint8_t report[63];
    int got = -2;
    // The reader blocks with a 10 s timeout; unplugging ends that wait with -1 instead of letting
    // it run out.
    std::thread reader([&] { got = device->readTimeout(report, sizeof report, 10000); });
    standardA->unplug();
    reader.join();
    EXPECT_EQ(got, -1); // a waiting read ends at once
    // The first packet write fails, so writeRequest returns -1.
    EXPECT_EQ(writeRequest(*device, Command::make(0x04C1)), -1);
    EXPECT_EQ(device->readTimeout(report, sizeof report, 0), -1);
    // An unplugged device is neither listed (only STD-B remains for id 2) nor openable.
    EXPECT_EQ(hidEnumerate(kVendor, 2).size(), 1u);
    EXPECT_EQ(hidOpenPath(standardA->path()), nullptr);

    standardA->plug();
    EXPECT_EQ(hidEnumerate(kVendor, 2).size(), 2u);
    // Plugging back in does not revive a handle opened before the unplug; a fresh open is needed.
    EXPECT_EQ(device->readTimeout(report, sizeof report, 0), -1); // the old handle stays dead
    auto again = hidOpenPath(standardA->path());
    ASSERT_NE(again, nullptr);
    writeRequest(*again, Command::make(0x04C1));
    EXPECT_EQ(readReply(*again).status, ReassemblyStatus::eComplete);
    // Releasing the dead handle must not close the device for the live one, which the second
    // exchange proves.
    device.reset(); // closing the dead handle leaves the new one alone
    writeRequest(*again, Command::make(0x04C1));
    EXPECT_EQ(readReply(*again).status, ReassemblyStatus::eComplete);

    const auto events = standardA->device().wireLog().snapshot();
    // One unplug and one plug are logged, so the two counts sum to 2.
    EXPECT_EQ(countOf(events, WireEvent::Unplugged, 0) + countOf(events, WireEvent::Plugged, 0),
              2u);
}

TEST_F(HidSimTest, FaultsReachTheHostAsBrokenReports)
{
    auto device = hidOpenPath(crx->path());
    ASSERT_NE(device, nullptr);
    // The truncated reply is a single report; nothing further arrives within 50 ms.
    crx->device().faults().truncateNext(1);
    writeRequest(*device, Command::make(0x04DE));
    uint8_t report[63];
    EXPECT_EQ(device->readTimeout(report, sizeof report, 1000), 31); // half a report
    EXPECT_EQ(device->readTimeout(report, sizeof report, 50), 0);

    crx->device().faults().outOfSequenceNext(1);
    writeRequest(*device, Command::make(0x04DE));
    // A report out of sequence makes reassembly fail as a misaligned continuation; the flush
    // discards what is left of that reply so it cannot feed the next read.
    EXPECT_EQ(readReply(*device).status, ReassemblyStatus::eMisalignedContinuation);
    device->flushQueue();

    crx->device().faults().silenceNext(1);
    writeRequest(*device, Command::make(0x04DE));
    // A silenced request gets no reply, so the read times out with 0.
    EXPECT_EQ(device->readTimeout(report, sizeof report, 100), 0);
}

TEST_F(HidSimTest, DetachedDevicesAreGone)
{
    // Detaching removes the device from enumeration and from devices(), leaving the two standard
    // boxes.
    hid->detach(crx);
    EXPECT_TRUE(hidEnumerate(kVendor, 7).empty());
    EXPECT_EQ(hid->devices().size(), 2u);
}

} // namespace
} // namespace QuorixSDK::sim::test
