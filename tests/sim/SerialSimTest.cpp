// The pseudo-terminal front end, driven through the library's own serial
// port class: handshake at 19200, the speed switch, request and reply frames,
// close and reopen, faults on the line, unplugging.

#include "SerialSim.h"
#include "SimTestSupport.h"
#include "comms/serial/Serial.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace QuorixSDK::sim::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The upper bound for every wait on the line or on the wire log; each wait ends as soon as its
// condition holds.
constexpr auto kWait = 5000ms;

/// Reads n bytes or until the deadline; answers what arrived.
Bytes readBytes(serial::Serial& port, size_t n, std::chrono::milliseconds within = kWait)
{
    // port.read may return fewer bytes than asked for (the ports here use a 100 ms timeout), so
    // reads repeat for the remainder. The result can be shorter than n, and an empty result means
    // nothing arrived. The deadline is checked only before each read, so the last read can run
    // past it by up to the port timeout.
    Bytes out(n);
    size_t got = 0;
    const auto deadline = Clock::now() + within;
    while (got < n && Clock::now() < deadline) {
        got += port.read(out.data() + got, n - got);
    }
    out.resize(got);
    return out;
}

void writeAll(serial::Serial& port, const Bytes& bytes)
{
    // A short write fails the test; the ASSERT returns only from this helper, so the caller
    // carries on.
    ASSERT_EQ(port.write(bytes.data(), bytes.size()), bytes.size());
}

void sendRequest(serial::Serial& port, const Command& request)
{
    for (const Bytes& packet : packRequest(request, kSerialFraming)) {
        writeAll(port, packet);
    }
}

/// Reads whole 64-byte frames until the host's reassembly ends.
HostRead readReply(serial::Serial& port)
{
    // Each pass asks for one 64-byte frame; a short frame from a timed-out read still goes to
    // hostRead, which then reports its own failure. The bound is the same extra-read bound as the
    // USB reader uses.
    Frames frames;
    HostRead read;
    for (size_t i = 0; i < kMaxReplyPackets + 1; ++i) {
        frames.push_back(readBytes(port, kPacketSize));
        read = hostRead(kSerialFraming, frames);
        if (read.status != ReassemblyStatus::eIncomplete) {
            break;
        }
    }
    return read;
}

class SerialSimTest : public ::testing::Test
{
protected:
    std::unique_ptr<serial::Serial> openPort(const std::string& path)
    {
        // Ports open at 19200, the handshake speed, with a 100 ms read timeout.
        return std::make_unique<serial::Serial>(path, 19200, serial::Timeout::simpleTimeout(100));
    }

    /// The host's opening: 0xF9 0x0D at 19200, then the working speed.
    void handshake(serial::Serial& port, unsigned expectedCount)
    {
        // Drops bytes left over from earlier traffic so that they do not mix with the reply to
        // this handshake.
        port.flushInput();
        writeAll(port, {0xF9, 0x0D});
        // Handshake records accumulate over the sim's life, so callers pass how many there must be
        // by now; when the port is reopened, that is the session number.
        ASSERT_TRUE(sim.device().wireLog().waitFor(
            [&](const WireLog::Records& r) {
                return std::count_if(r.begin(), r.end(), [](const WireRecord& w) {
                           return w.event == WireEvent::Handshake;
                       }) >= static_cast<long>(expectedCount);
            },
            kWait));
        // The speed switches only after the sim has logged the handshake; the SpeedChange record
        // checked later comes from this call.
        port.setBaudrate(115200);
    }

    // The third option is the handshake requirement: the options test passes false in the same
    // place, and that box is online before any port opens.
    SerialSim sim{SimConfig::forKind(SimKind::Standard), SerialSimOptions{{}, 100ms, true}};
};

TEST_F(SerialSimTest, HandshakeThenStatusRequestAndReply)
{
    ASSERT_TRUE(sim.ok()) << sim.error();
    // Before any handshake the box is off line.
    EXPECT_FALSE(sim.online());
    auto port = openPort(sim.portPath());
    handshake(*port, 1);
    EXPECT_TRUE(sim.online());
    const auto handshakes = sim.device().wireLog().records(WireEvent::Handshake);
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].baud, 19200u);

    sendRequest(*port, Command::make(0x0300));
    const HostRead r = readReply(*port);
    ASSERT_EQ(r.status, ReassemblyStatus::eComplete);
    EXPECT_EQ(r.reply.command, 0x0300);
    // A 188-byte reply whose first payload float is 25.0 with the default standard configuration.
    EXPECT_EQ(r.reply.length, 188);
    EXPECT_EQ(readF32(payloadOf(r.reply), 0).value(), 25.0f);

    // The speed switch was seen on the line before the request arrived.
    const auto speeds = sim.device().wireLog().records(WireEvent::SpeedChange);
    ASSERT_FALSE(speeds.empty());
    EXPECT_EQ(speeds.back().baud, 115200u);
    EXPECT_EQ(sim.lineSpeed(), 115200u);

    // A multi-packet request goes through the device's reassembly.
    MultiCommand block;
    block.addFloat(0x0382, 12.0f);
    Command write = Command::make(0x0301);
    write.setPayload(block.toBytes());
    sendRequest(*port, write);
    EXPECT_EQ(readReply(*port).reply.command, 0x0301);
    EXPECT_EQ(sim.device().withModel([](SimController& m) { return m.thermal().rampRate(); }),
              12.0f);
}

TEST_F(SerialSimTest, FramesBeforeTheHandshakeAreIgnored)
{
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto port = openPort(sim.portPath());
    // Sent at 19200 with no handshake: the sim logs it as Garbage, logs no Request and sends
    // nothing back within 200 ms.
    sendRequest(*port, Command::make(0x04C1));
    ASSERT_TRUE(sim.device().wireLog().waitFor(
        [](const WireLog::Records& r) {
            return std::any_of(r.begin(), r.end(),
                               [](const WireRecord& w) { return w.event == WireEvent::Garbage; });
        },
        kWait));
    EXPECT_EQ(sim.device().wireLog().records(WireEvent::Request).size(), 0u);
    EXPECT_TRUE(readBytes(*port, 1, 200ms).empty());
}

TEST_F(SerialSimTest, TheHostMayCloseAndReopenThePort)
{
    ASSERT_TRUE(sim.ok()) << sim.error();
    // Three sessions against one sim: the handshake count becomes 1, 2, then 3, and the model
    // counts each close as a disconnect, so both end at 3.
    for (unsigned session = 1; session <= 3; ++session) {
        SCOPED_TRACE(session);
        auto port = openPort(sim.portPath());
        handshake(*port, session);
        sendRequest(*port, Command::make(0x04C1));
        EXPECT_EQ(readReply(*port).reply.command, 0x04C1);
        sendRequest(*port, Command::make(0x0317));
        EXPECT_EQ(readReply(*port).reply.command, 0x0317);
        port->close();
    }
    EXPECT_EQ(sim.handshakes(), 3u);
    EXPECT_EQ(sim.device().withModel([](SimController& m) { return m.disconnects(); }), 3u);
}

TEST_F(SerialSimTest, AnIncompleteFrameIsDroppedAfterTheFrameTimeout)
{
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto port = openPort(sim.portPath());
    handshake(*port, 1);
    // The sim holds the ten bytes waiting for the rest of a frame, then logs them as an incomplete
    // frame once its frame timeout passes. The next request must still complete, which shows that
    // the partial bytes were discarded rather than joined to it.
    writeAll(*port, Bytes(10, 0x01)); // a tenth of a frame, then nothing
    ASSERT_TRUE(sim.device().wireLog().waitFor(
        [](const WireLog::Records& r) {
            return std::any_of(r.begin(), r.end(), [](const WireRecord& w) {
                return w.event == WireEvent::Garbage &&
                       w.note.find("incomplete frame") != std::string::npos;
            });
        },
        kWait));
    sendRequest(*port, Command::make(0x04C1));
    EXPECT_EQ(readReply(*port).status, ReassemblyStatus::eComplete);
}

TEST_F(SerialSimTest, FaultsOnTheLine)
{
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto port = openPort(sim.portPath());
    handshake(*port, 1);

    // Silence: nothing comes back.
    sim.device().faults().silenceNext(1);
    sendRequest(*port, Command::make(0x04C1));
    // Waiting for the Dropped record first ensures that the empty read below means no reply, not a
    // reply that was still on its way.
    ASSERT_TRUE(sim.device().wireLog().waitForCount(WireEvent::Dropped, 0x04C1, 1, kWait));
    EXPECT_TRUE(readBytes(*port, 1, 200ms).empty());

    // Garbage: the bytes arrive ahead of the reply's frame.
    sim.device().faults().garbageBeforeNext({0x77, 0x66});
    sendRequest(*port, Command::make(0x04C1));
    // Exactly the two injected bytes come first, so the frame after them starts aligned and
    // reassembles whole.
    EXPECT_EQ(readBytes(*port, 2), (Bytes{0x77, 0x66}));
    EXPECT_EQ(readReply(*port).status, ReassemblyStatus::eComplete);

    // Delay: the reply comes, but not before its time.
    sim.device().faults().delayNext(1, 300ms);
    const auto sent = Clock::now();
    sendRequest(*port, Command::make(0x04C1));
    EXPECT_EQ(readReply(*port).status, ReassemblyStatus::eComplete);
    EXPECT_GE(Clock::now() - sent, 300ms);

    // A misaligned reply on the line.
    sim.device().faults().misalignNext(1);
    sendRequest(*port, Command::make(0x04C1));
    // A misaligned reply fails at its first frame; being the last step, any bytes left on the line
    // do not matter.
    EXPECT_EQ(readReply(*port).status, ReassemblyStatus::eMisalignedStart);
}

TEST(SerialSimUnplug, UnplugHangsUpThePortAndReplugMovesTheLink)
{
    // The link goes in the directory named by the environment variable, or in the system temp
    // directory; the pid in its name keeps concurrent runs apart.
    const char* base = std::getenv("QUORIX_TEST_TMP"); // NOLINT(concurrency-mt-unsafe)
    std::filesystem::path dir = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(dir);
    const std::string link = (dir / ("quorix-sim-" + std::to_string(::getpid()))).string();

    SerialSimOptions options;
    options.linkPath = link;
    SerialSim sim(SimConfig::forKind(SimKind::Standard), options);
    ASSERT_TRUE(sim.ok()) << sim.error();
    // portPath is the symlink, and it points at the pseudo-terminal's slave path.
    EXPECT_EQ(sim.portPath(), link);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.slavePath());

    serial::Serial port(link, 19200, serial::Timeout::simpleTimeout(100));
    sim.unplug();
    EXPECT_FALSE(sim.plugged());
    uint8_t byte = 0;
    // The expectation holds if either read throws.
    EXPECT_THROW(
        {
            // The hang-up shows at once, not after the read time.
            port.read(&byte, 1);
            port.read(&byte, 1);
        },
        serial::IOException);
    port.close();

    // Replugging points the same link at the new slave path, so a host that reopens the link
    // reaches the new terminal.
    ASSERT_TRUE(sim.replug());
    EXPECT_TRUE(sim.plugged());
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.slavePath());
    EXPECT_EQ(sim.device().wireLog().records(WireEvent::Unplugged).size(), 1u);
    EXPECT_EQ(sim.device().wireLog().records(WireEvent::Plugged).size(), 1u);

    serial::Serial again(link, 19200, serial::Timeout::simpleTimeout(100));
    // The port stays at 19200 here: the request is sent without the speed switch and is still
    // answered.
    again.write(std::array<uint8_t, 2>{0xF9, 0x0D}.data(), 2);
    ASSERT_TRUE(sim.device().wireLog().waitFor(
        [](const WireLog::Records& r) {
            return std::any_of(r.begin(), r.end(),
                               [](const WireRecord& w) { return w.event == WireEvent::Handshake; });
        },
        kWait));
    for (const Bytes& packet : packRequest(Command::make(0x04C1), kSerialFraming)) {
        again.write(packet.data(), packet.size());
    }
    // The reply to this request fits one frame, so a single read gives a complete reassembly.
    EXPECT_EQ(hostRead(kSerialFraming, {readBytes(again, kPacketSize)}).reply.command, 0x04C1);
    again.close();
}

TEST(SerialSimOptionsTest, WithoutHandshakeTheBoxIsOnLineAtOnce)
{
    // With the handshake off, the box is online before any port opens, and the port is opened
    // straight at 115200.
    SerialSim sim(SimConfig::forKind(SimKind::Standard), SerialSimOptions{{}, 250ms, false});
    ASSERT_TRUE(sim.ok()) << sim.error();
    EXPECT_TRUE(sim.online());
    serial::Serial port(sim.portPath(), 115200, serial::Timeout::simpleTimeout(100));
    for (const Bytes& packet : packRequest(Command::make(0x04DB), kSerialFraming)) {
        port.write(packet.data(), packet.size());
    }
    const HostRead r = hostRead(kSerialFraming, {readBytes(port, kPacketSize)});
    EXPECT_EQ(r.reply.command, 0x04DB);
}

} // namespace
} // namespace QuorixSDK::sim::test
