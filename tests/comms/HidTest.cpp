// The HID seam on the in-memory backend: the queue discard, the conversions
// of enumerated strings, device ownership and the locking the HID stack needs.
#include "comms/FakeHid.h"
#include "comms/hid/HidDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

using test::FakeHidBackend;
using test::FakeHidDevice;

// Vendor and product ids under which the fixture device and the enumeration cases are registered;
// enumeration filters compare against them, and other tests use a different product id to add
// devices that these filters leave out.
constexpr uint16_t kVendor = 0x1D6B;
constexpr uint16_t kProduct = 0x0002;

// Builds a 63-byte input report that is zero apart from its first byte, so a test can tell which
// queued report a read returned. 63 matches the read length the tests ask for.
std::vector<uint8_t> report(uint8_t tag)
{
    std::vector<uint8_t> bytes(63, 0);
    bytes[0] = tag;
    return bytes;
}

// Members initialise in declaration order: the backend must exist before `installed` makes it
// current, and the device is added to it afterwards. Destruction runs in reverse, so the previous
// backend is restored before the fixture's backend is released.
class HidSeamTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeHidBackend> backend = std::make_shared<FakeHidBackend>();
    ScopedHidBackend installed{backend};
    // Every fixture-based test opens this device by the path "fake/1".
    std::shared_ptr<FakeHidDevice> box =
        backend->addDevice("fake/1", kVendor, kProduct, L"QX-0001", L"Quorix", L"Controller");
};

TEST_F(HidSeamTest, FlushQueueDiscardsWhatIsQueued)
{
    struct Case
    {
        int pushed;
        int discarded; // the queue holds at most 30, like the libusb back end's
    };
    const Case cases[] = {{0, 0}, {1, 1}, {5, 5}, {30, 30}, {45, 30}};
    auto device = hidOpenPath("fake/1");
    ASSERT_NE(device, nullptr);
    // All cases run in order on one open device, so each starts from the empty queue that the
    // previous case left. The case with 45 reports shows that flushQueue returns the count it
    // discarded, capped by the queue's size, and not the count pushed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pushed);
        for (int i = 0; i < c.pushed; ++i) {
            box->pushInput(report(static_cast<uint8_t>(i)));
        }
        EXPECT_EQ(device->flushQueue(), c.discarded);
        EXPECT_EQ(box->queued(), 0u);

        // Nothing stale is left, and what comes next is read normally.
        std::array<uint8_t, 64> buffer{};
        // A timeout of 0 polls: with the queue empty it returns 0 at once and does not wait.
        EXPECT_EQ(device->readTimeout(buffer.data(), 63, 0), 0);
        box->pushInput(report(0xA5));
        // With a report queued, the read returns the bytes copied (63) and not a status code.
        EXPECT_EQ(device->readTimeout(buffer.data(), 63, 1000), 63);
        EXPECT_EQ(buffer[0], 0xA5);
    }
}

TEST_F(HidSeamTest, FlushQueueIsBoundedAgainstADeviceThatNeverStops)
{
    auto device = hidOpenPath("fake/1");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->setNonblocking(false), 0); // blocking reads: the drain must not wait anyway
    // The fake never runs dry, so only HidDevice::kFlushQueueLimit can end the drain. readCalls()
    // being equal to the limit shows that the drain stops after exactly that many reads and makes
    // no extra read.
    box->setEndlessInput(true);
    EXPECT_EQ(device->flushQueue(), HidDevice::kFlushQueueLimit);
    EXPECT_EQ(box->readCalls(), HidDevice::kFlushQueueLimit);
}

TEST_F(HidSeamTest, FailuresAnswerMinusOne)
{
    auto device = hidOpenPath("fake/1");
    ASSERT_NE(device, nullptr);
    std::array<uint8_t, 64> packet{};

    box->setFailWrite(true);
    EXPECT_EQ(device->write(packet.data(), packet.size()), -1);
    box->setFailWrite(false);
    EXPECT_EQ(device->write(packet.data(), packet.size()), 64);

    // A read blocked without limit ends when the device goes away.
    auto reader = std::async(std::launch::async, [&] {
        std::array<uint8_t, 64> buffer{};
        return device->readTimeout(buffer.data(), 63, -1);
    });
    // After unplug, the open handle fails and the path also disappears from enumeration and can no
    // longer be opened.
    box->unplug();
    EXPECT_EQ(reader.get(), -1);
    EXPECT_EQ(device->write(packet.data(), packet.size()), -1);
    EXPECT_EQ(device->flushQueue(), -1);
    EXPECT_TRUE(hidEnumerate(kVendor, kProduct).empty());
    EXPECT_EQ(hidOpenPath("fake/1"), nullptr);

    // After close() every call answers -1 without reaching the backend.
    device->close();
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(device->readTimeout(packet.data(), 63, 0), -1);
    EXPECT_EQ(device->write(packet.data(), packet.size()), -1);
    EXPECT_EQ(device->flushQueue(), -1);
    EXPECT_EQ(device->setNonblocking(true), -1);
}

TEST_F(HidSeamTest, ReportsPassThroughUnchanged)
{
    auto device = hidOpenPath("fake/1");
    ASSERT_NE(device, nullptr);
    std::array<uint8_t, 64> packet{};
    for (size_t i = 0; i < packet.size(); ++i) {
        packet[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(device->write(packet.data(), packet.size()), 64);
    // writes() records each write call separately, so one write gives one entry holding all 64
    // bytes unchanged.
    ASSERT_EQ(box->writes().size(), 1u);
    EXPECT_EQ(box->writes()[0], std::vector<uint8_t>(packet.begin(), packet.end()));

    // A buffer shorter than the report gets its first bytes.
    box->pushInput({9, 8, 7, 6, 5});
    std::array<uint8_t, 3> small{};
    // The read returns the buffer's size (3), not the 5 bytes of the report.
    EXPECT_EQ(device->readTimeout(small.data(), small.size(), 1000), 3);
    EXPECT_EQ(small, (std::array<uint8_t, 3>{9, 8, 7}));
}

TEST_F(HidSeamTest, EnumerationConvertsWideStringsToUtf8)
{
    struct Case
    {
        const char* name;
        std::optional<std::wstring> serial;
        std::string expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, ""},
        {"empty", L"", ""},
        {"ASCII", L"QX170-00042", "QX170-00042"},
        {"Latin-1", L"Gr\u00FC\u00DFe",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"CJK", L"\u6E29\u5EA6", "\xE6\xB8\xA9\xE5\xBA\xA6"},
        {"beyond the BMP", std::wstring(1, static_cast<wchar_t>(0x1F9EA)), "\xF0\x9F\xA7\xAA"},
        {"lone surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), "\xEF\xBF\xBD"},
        {"above U+10FFFF", std::wstring{L'A', static_cast<wchar_t>(0x110000), L'B'},
         "A\xEF\xBF\xBD"
         "B"},
    };
    // A separate backend replaces the fixture's for the rest of this test, so enumeration sees
    // only the case devices plus one device with another product id.
    auto other = std::make_shared<FakeHidBackend>();
    ScopedHidBackend only(other);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Serial and manufacturer get the same wide string, so both fields must convert alike. The
        // product is absent, which must come out as "". Paths carry the case index, and the checks
        // below expect enumeration to return devices in the order they were added.
        other->addDevice("fake/" + std::to_string(i), kVendor, kProduct, cases[i].serial,
                         cases[i].serial, std::nullopt);
    }
    // Filtered out by (kVendor, kProduct). The counts below show that a product id of 0 matches
    // any product and a vendor id of 0 matches any vendor.
    other->addDevice("fake/other", kVendor, 0x0007, L"X");

    const std::vector<HidDeviceInfo> found = hidEnumerate(kVendor, kProduct);
    ASSERT_EQ(found.size(), std::size(cases));
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(found[i].path, "fake/" + std::to_string(i));
        EXPECT_EQ(found[i].vendorId, kVendor);
        EXPECT_EQ(found[i].productId, kProduct);
        EXPECT_EQ(found[i].serialNumber, cases[i].expected);
        EXPECT_EQ(found[i].manufacturer, cases[i].expected);
        EXPECT_EQ(found[i].product, "");
    }
    EXPECT_EQ(hidEnumerate(kVendor, 0).size(), std::size(cases) + 1);
    EXPECT_EQ(hidEnumerate(0, 0).size(), std::size(cases) + 1);
    EXPECT_TRUE(hidEnumerate(0x0BAD, 0).empty());
    // A null wide pointer converts to an empty string rather than being read.
    EXPECT_EQ(toUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

// truncateUtf8 keeps at most maxBytes and backs off to the last whole character. For example,
// "Grüße" with 3 bytes keeps "Gr", because byte 3 would be only the first half of the two-byte ü.
// With 5 bytes, two three-byte characters keep only the first. A four-byte character with 3 bytes
// gives "".
TEST(HidUtf8, TruncationKeepsWholeCharacters)
{
    struct Case
    {
        std::string text;
        size_t maxBytes;
        std::string expected;
    };
    const Case cases[] = {
        {"Controller", 25, "Controller"},
        {"Controller", 4, "Cont"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         3, "Gr"}, // would cut the two-byte character
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         4, "Gr\xC3\xBC"},
        {"\xE6\xB8\xA9\xE5\xBA\xA6", 5, "\xE6\xB8\xA9"},
        {"\xF0\x9F\xA7\xAA", 3, ""},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + "/" + std::to_string(c.maxBytes));
        EXPECT_EQ(truncateUtf8(c.text, c.maxBytes), c.expected);
    }
}

TEST_F(HidSeamTest, DeviceOwnershipAndOpenFailures)
{
    // An unknown path and an open the backend refuses both yield nullptr, not a closed device.
    EXPECT_EQ(hidOpenPath("fake/missing"), nullptr);
    box->setFailOpen(true);
    EXPECT_EQ(hidOpenPath("fake/1"), nullptr);
    box->setFailOpen(false);

    {
        auto device = hidOpenPath("fake/1");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->path(), "fake/1");
        EXPECT_TRUE(device->isOpen());
        // The stack stays while a device is open.
        EXPECT_EQ(hidExit(), -1);
        // The refused hidExit never reached the backend.
        EXPECT_EQ(backend->exits(), 0);
        device->close();
        device->close();
        // A second close() is a no-op, so the backend sees one close.
        EXPECT_EQ(box->closes(), 1);
    }
    EXPECT_EQ(box->closes(), 1); // destruction after close() does not close again

    {
        auto device = hidOpenPath("fake/1");
    }
    // The unnamed device opened and closed once more, through its destructor alone.
    EXPECT_EQ(box->opens(), 2);
    EXPECT_EQ(box->closes(), 2); // destruction closes

    // With no device open, init and exit each reach the backend once.
    EXPECT_EQ(hidInit(), 0);
    EXPECT_EQ(hidExit(), 0);
    EXPECT_EQ(backend->inits(), 1);
    EXPECT_EQ(backend->exits(), 1);
}

TEST_F(HidSeamTest, OpenDevicesKeepTheBackendThatOpenedThem)
{
    std::unique_ptr<HidDevice> device;
    std::weak_ptr<FakeHidBackend> watched;
    std::shared_ptr<FakeHidDevice> simulated;
    {
        auto temporary = std::make_shared<FakeHidBackend>();
        simulated = temporary->addDevice("sim/1", kVendor, kProduct, L"SIM");
        watched = temporary;
        // Moving the pointer leaves the scope, and later the device, as the only owners. The
        // weak_ptr does not count, so it shows whether the backend is still alive.
        ScopedHidBackend scope(std::move(temporary));
        device = hidOpenPath("sim/1");
        ASSERT_NE(device, nullptr);
    }
    // The previous backend is back in place; the device still works through its own.
    EXPECT_EQ(currentHidBackend(), backend);
    // The open device still holds the temporary backend, although that backend is no longer
    // current.
    EXPECT_FALSE(watched.expired());
    simulated->pushInput(report(1));
    std::array<uint8_t, 64> buffer{};
    EXPECT_EQ(device->readTimeout(buffer.data(), 63, 1000), 63);
    device.reset();
    // Releasing the device drops the last owner of the temporary backend, and the device is closed
    // exactly once. `simulated` keeps the fake device readable after its backend is gone.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(simulated->closes(), 1);
}

// Discovery enumerates, opens and closes devices while other connections
// read and write theirs: the process-wide calls never overlap, and per device
// only the one reader and the one writer run together.
TEST_F(HidSeamTest, ProcessWideCallsAreSerialised)
{
    // The discoverers enumerate product 0x0007, so they probe only these four devices and never
    // open fake/1, which the long-lived connection holds.
    for (int i = 0; i < 4; ++i) {
        backend->addDevice("fake/d" + std::to_string(i), kVendor, 0x0007, L"D");
    }
    auto connection = hidOpenPath("fake/1");
    ASSERT_NE(connection, nullptr);
    // Stops the reader, writer and device-side loops once the discoverers are done.
    std::atomic<bool> running{true};

    auto receive = std::async(std::launch::async, [&] {
        std::array<uint8_t, 64> buffer{};
        int reads = 0;
        while (running.load()) {
            // A 1 ms timeout makes the loop re-check `running` often. Because reads % 8 is 0 until
            // the first report arrives, the loop also flushes on every pass until then.
            if (connection->readTimeout(buffer.data(), 63, 1) > 0) {
                ++reads;
            }
            if (reads % 8 == 0) {
                connection->flushQueue();
            }
        }
    });
    auto transmit = std::async(std::launch::async, [&] {
        std::array<uint8_t, 64> packet{};
        while (running.load()) {
            connection->write(packet.data(), packet.size());
            // flushQueue reads too, so this thread competes with the receive loop on the device's
            // read side; maxReadOverlap checks that the two never overlap.
            connection->flushQueue();
        }
    });
    auto device = std::async(std::launch::async, [&] {
        uint8_t tag = 0;
        while (running.load()) {
            // The tag is uint8_t and wraps after 255, which the loop tolerates.
            box->pushInput(report(tag++));
        }
    });

    std::vector<std::future<void>> discoverers;
    for (int t = 0; t < 3; ++t) {
        // Each discoverer receives its own copy of t. Only thread 0 calls init and exit, in rounds
        // 0, 50 and 100.
        discoverers.push_back(std::async(std::launch::async, [&, t] {
            for (int round = 0; round < 150; ++round) {
                for (const HidDeviceInfo& info : hidEnumerate(kVendor, 0x0007)) {
                    auto probe = hidOpenPath(info.path);
                    if (probe) {
                        std::array<uint8_t, 64> query{};
                        probe->setNonblocking(false);
                        probe->write(query.data(), query.size());
                        probe->flushQueue();
                    }
                }
                if (t == 0 && round % 50 == 0) {
                    hidInit();
                    hidExit(); // refused while the connection is open
                }
            }
        }));
    }
    // The discoverers finish before the flag drops, so connection traffic continues throughout
    // discovery.
    for (auto& discoverer : discoverers) {
        discoverer.get();
    }
    running.store(false);
    receive.get();
    transmit.get();
    device.get();

    EXPECT_EQ(backend->maxProcessWideOverlap(), 1);
    EXPECT_EQ(box->maxReadOverlap(), 1);
    EXPECT_EQ(box->maxWriteOverlap(), 1);
    // Each hidExit was refused, because the connection stayed open the whole time.
    EXPECT_EQ(backend->exits(), 0);
}

// The production backend links and answers sensibly on a machine without the
// boxes: nothing to open at a made-up path, the stack comes and goes.
TEST(HidApiBackend, AnswersWithoutHardware)
{
    ScopedHidBackend production(createHidApiBackend());
    hidInit();
    // The machine may or may not have devices attached, so only the vendor filter is checked on
    // whatever comes back.
    for (const HidDeviceInfo& info : hidEnumerate(0x1D6B, 0x7F00)) {
        EXPECT_EQ(info.vendorId, 0x1D6B);
    }
    // The results of hidInit and hidExit are not checked; only this open must fail.
    EXPECT_EQ(hidOpenPath("9999:9999:99"), nullptr);
    hidExit();
}

} // namespace
} // namespace QuorixSDK
