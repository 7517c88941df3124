// The library's life: the version query, initialise and exit in either
// order and repeatedly, a HID layer that refuses to start, the runtime log
// file, and exit closing the connections still open (side by side).
#include "ApiTestSupport.h"
#include "SerialSim.h"

#include "controller/ConnectionManager.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

class LifecycleTest : public ApiTest
{};

// Counts the entries of a directory; the serial exit test uses it on the process's descriptor and
// thread lists and compares the counts taken before initialising with those taken after exit.
std::size_t entries(const char* directory)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
        ++count;
    return count;
}

TEST_F(LifecycleTest, VersionNeedsRoomForTheTextAndItsTerminator)
{
    struct Case
    {
        std::uint64_t length;
        bool answer;
    };
    // The version text has 9 characters, so it needs 10 bytes: lengths 0, 1 and 9 are refused and
    // 10 and 32 succeed.
    const Case cases[] = {{0, false}, {1, false}, {9, false}, {10, true}, {32, true}};
    for (const Case& c : cases) {
        char buffer[40];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(quorixGetVersion(buffer, c.length), c.answer) << c.length;
        for (std::uint64_t i = 0; i < c.length; ++i) {
            // On success the first nine bytes hold the text and every byte after it up to the
            // stated length is zero (length 32: bytes 9 to 31). On refusal every byte within the
            // length is zero, so a refused call still clears what it was given.
            const char expected = c.answer && i < 9 ? "3.0.14.24"[i] : '\0';
            ASSERT_EQ(buffer[i], expected) << c.length << " byte " << i;
        }
        // The byte at the stated length keeps its 'x': nothing is written past the length, even on
        // refusal. The 40-byte buffer keeps index 32 in range.
        EXPECT_EQ(buffer[c.length], 'x') << c.length;
    }
    EXPECT_FALSE(quorixGetVersion(nullptr, 10));
}

// A second initialisation reports success without starting the HID layer again (one init) and
// keeps the same ConnectionManager instance.
TEST_F(LifecycleTest, InitialisingTwiceCreatesNothingTheSecondTime)
{
    initialise();
    ConnectionManager* manager = ConnectionManager::getInstance();
    EXPECT_TRUE(IsInitialised());
    EXPECT_TRUE(quorixInitialiseSDK(nullptr, nullptr, false));
    EXPECT_EQ(hid_->inits(), 1u);
    EXPECT_EQ(ConnectionManager::getInstance(), manager);
}

TEST_F(LifecycleTest, ExitWithoutInitialiseReturnsAndInitialiseWorksAfterExit)
{
    quorixExitSDK();
    quorixExitSDK();
    EXPECT_EQ(hid_->exits(), 0u); // the HID layer is released only when it was started
    EXPECT_FALSE(IsInitialised());

    initialise();
    quorixExitSDK();
    EXPECT_FALSE(IsInitialised());
    // The exit after a real initialisation releases the HID layer once, and the next
    // initialisation starts it a second time.
    EXPECT_EQ(hid_->exits(), 1u);
    EXPECT_TRUE(quorixInitialiseSDK(nullptr, nullptr, false));
    EXPECT_TRUE(IsInitialised());
    EXPECT_EQ(hid_->inits(), 2u);
}

/// HID devices whose layer refuses to start until told otherwise.
class RefusingHid : public sim::HidSim
{
public:
    // Flipping this to false lets the next initialisation reach the ordinary simulated HID start.
    std::atomic<bool> refuse{true};
    // -1 is the failure the library's initialisation must report as false.
    int init() override { return refuse ? -1 : HidSim::init(); }
};

TEST_F(LifecycleTest, AHidLayerThatDoesNotStartFailsInitialisationWhichCanBeRepeated)
{
    auto refusing = std::make_shared<RefusingHid>();
    ScopedHidBackend installed(refusing);
    Variant result;
    ASSERT_TRUE(message(eQuorixFunctionMsgCode_DisableLogFile, 0, result));
    // The warning and the lines after it are looked up in the Recorder below, so
    // Recorder::registerAll is called before the failing initialisation.
    Recorder::registerAll();

    EXPECT_FALSE(quorixInitialiseSDK(nullptr, nullptr, false));
    EXPECT_FALSE(IsInitialised());
    ASSERT_TRUE(Recorder::instance().drain());
    Recorder& r = Recorder::instance();
    const long warning = r.lineIndex("Warning: Failed to initialise the USB layer.");
    ASSERT_GE(warning, 0);
    EXPECT_GT(r.lines().size(), static_cast<size_t>(warning + 1)); // the support block follows

    // A failed initialisation leaves nothing that blocks a retry: the same call succeeds once the
    // layer starts.
    refusing->refuse = false;
    EXPECT_TRUE(quorixInitialiseSDK(nullptr, nullptr, false));
    EXPECT_TRUE(IsInitialised());
}

TEST_F(LifecycleTest, TheLogFileTellsTheLibrarysLife)
{
    const char* dir =
        std::getenv("QUORIX_TEST_TMP"); // NOLINT(concurrency-mt-unsafe): no thread yet
    // The log goes to QUORIX_TEST_TMP if set, else the working directory. The process id in the
    // name keeps concurrent runs from sharing a file.
    const std::filesystem::path folder = dir != nullptr ? dir : ".";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / ("lifecycle-" + std::to_string(::getpid()) + ".log"));
    ASSERT_TRUE(quorixInitialiseSDK(path.c_str(), nullptr, false));
    Variant result;
    // Handle 42 was never issued. The message is dispatched (true), but the close answers false.
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, 42, result));
    EXPECT_FALSE(result.vBoolean);
    quorixExitSDK();

    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    const auto at = [&](const char* s) { return log.find(s); };
    EXPECT_NE(at("QuorixSDK Runtime Log"), std::string::npos);
    // std::string::find returns npos when a line is missing, and npos compares larger than any
    // position. If the closing line were missing, this check would fail. A missing closed line
    // passes here but fails the next check, and the end marker's presence is checked on its own.
    EXPECT_LT(at("Info: Closing Device Comms..."), at("Info: Device Comms closed."));
    EXPECT_LT(at("Info: Device Comms closed."), at("Log End"));
    EXPECT_NE(at("Log End"), std::string::npos);
    std::remove(path.c_str());
}

TEST_F(LifecycleTest, ExitClosesEveryOpenConnection)
{
    initialise();
    // The observer counts destroyed fakes, so the check after exit shows the library released
    // both. firstRaw is only read while the library still owns the controller alive, before exit.
    test::FakeController::Observer observer;
    auto first = std::make_unique<test::FakeController>(true, kControllerTransportUSB, &observer);
    auto second = std::make_unique<test::FakeController>(true, kControllerTransportUSB, &observer);
    test::FakeController* firstRaw = first.get();
    const std::uint64_t a = registerController(std::move(first));
    const std::uint64_t b = registerController(std::move(second));
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(firstRaw->closeCount(), 0);

    quorixExitSDK();
    // The disconnected events were delivered before the event thread stopped.
    EXPECT_EQ(observer.destroyed.load(), 2);
    const auto disconnected = Recorder::instance().of(Recorder::Kind::Disconnected);
    ASSERT_EQ(disconnected.size(), 2u);
    // Closed side by side: the events come in either order.
    const std::set<std::uint64_t> handles = {disconnected[0].handle, disconnected[1].handle};
    EXPECT_EQ(handles, (std::set<std::uint64_t>{a, b}));
    // One closing line per connection, two in all.
    EXPECT_EQ(Recorder::instance().lineCount("Info: Closing connection to the controller..."), 2u);

    // The handles name nothing any more, also after a new initialisation.
    ASSERT_TRUE(quorixInitialiseSDK(nullptr, nullptr, false));
    Variant result;
    // After exit and a new initialisation, the old handle is dispatched but names no controller:
    // the id answers 0.
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetControllerId, a, result));
    EXPECT_EQ(result.vUint32, 0u);
}

TEST_F(LifecycleTest, ExitClosesSeveralSerialConnectionsWithAllTheirEvents)
{
    constexpr int kBoxes = 3;
    std::vector<std::unique_ptr<sim::SerialSim>> boxes;
    for (int i = 0; i < kBoxes; ++i) {
        boxes.push_back(
            std::make_unique<sim::SerialSim>(sim::SimConfig::forKind(sim::SimKind::Standard)));
        ASSERT_TRUE(boxes.back()->ok()) << boxes.back()->error();
    }
    // Taken after the three simulators are up (they hold their own ports and threads) and before
    // initialising. The final comparison therefore sees only what the library opened and left
    // behind.
    const std::size_t descriptors = entries("/proc/self/fd");
    const std::size_t threads = entries("/proc/self/task");
    initialise();
    std::set<std::uint64_t> handles;
    for (const auto& box : boxes) {
        CommsInfo info{};
        quorixInitialiseSerialCommsInfo(&info, box->portPath().c_str());
        std::uint64_t handle = 0;
        Variant result;
        ASSERT_TRUE(quorixProcessMessage(eQuorixFunctionMsgCode_OpenComms, 0, &result,
                                         pointer(&info), pointer(&handle), Variant{}));
        ASSERT_EQ(result.vUint32, static_cast<std::uint32_t>(eConnectionStatusConnected));
        handles.insert(handle);
    }
    // Three distinct non-repeating handles are required, so the Disconnected set below is compared
    // against exactly one handle per box.
    ASSERT_EQ(handles.size(), static_cast<std::size_t>(kBoxes));

    const auto exitStart = std::chrono::steady_clock::now();
    quorixExitSDK();
    // Only reported, not asserted: the duration is printed for inspection, with no limit checked.
    std::printf("exit with %d serial connections took %lld ms (one close waits at most 2000 ms)\n",
                kBoxes,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - exitStart)
                                           .count()));
    Recorder& r = Recorder::instance();
    std::set<std::uint64_t> disconnected;
    for (const auto& e : r.of(Recorder::Kind::Disconnected))
        disconnected.insert(e.handle);
    EXPECT_EQ(disconnected, handles);
    EXPECT_EQ(r.of(Recorder::Kind::Disconnected).size(), static_cast<std::size_t>(kBoxes));
    EXPECT_EQ(r.lineCount("Info: Closing connection to the controller..."),
              static_cast<std::size_t>(kBoxes));
    EXPECT_EQ(r.lineCount("Info: Connection to the controller closed."),
              static_cast<std::size_t>(kBoxes));
    EXPECT_EQ(r.lineCount("Info: Resources cleaned up."), static_cast<std::size_t>(kBoxes));
    // Every box heard the goodbye, and nothing of the library is left: no
    // port, no thread, no descriptor of the HID layer or the log.
    for (const auto& box : boxes)
        EXPECT_EQ(box->device().wireLog().count(sim::WireEvent::Request, 0x0317), 3u);
    EXPECT_EQ(entries("/proc/self/fd"), descriptors);
    EXPECT_EQ(entries("/proc/self/task"), threads);
}

} // namespace
} // namespace QuorixSDK::apitest
