// What an application can throw at the C interface: null pointers, zero and
// huge sizes, handles nobody issued, value numbers past the catalogue,
// message codes nobody assigned, calls before initialisation and after exit,
// and callbacks that call back into the library — down to closing their own
// connection or taking the library down from inside a callback.  None may
// crash, leak (the ASan build checks) or hang (every step that could hang
// runs under a deadline).
#include "ApiTestSupport.h"

#include "system/ValueCatalogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

using Kind = Recorder::Kind;

/// Runs `step` on a thread of its own; a step that does not finish within
/// the deadline is a hang, and the process stops with the step's name (a
/// hung thread cannot be taken back).
void withinDeadline(const char* what, const std::function<void()>& step,
                    std::chrono::seconds deadline = std::chrono::seconds(30))
{
    std::packaged_task<void()> task(step);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "HANG: %s did not return within %lld s\n", what,
                     static_cast<long long>(deadline.count()));
        std::abort();
    }
    runner.join();
    done.get();
}

/// Codes 0 to 140, and a few far beyond.
std::vector<std::uint32_t> everyCode()
{
    std::vector<std::uint32_t> codes;
    for (std::uint32_t code = 0; code <= 140; ++code)
        codes.push_back(code);
    for (std::uint32_t code : {1000u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        codes.push_back(code);
    return codes;
}

/// Hostile parameter sets: null pointers with zero and huge sizes, and a
/// real buffer as large as the size claims.
struct Params
{
    const char* what;
    bool realBuffer;
    std::uint32_t size;
};
constexpr Params kParams[] = {
    {"null, size 0", false, 0},
    {"null, size 1", false, 1},
    {"null, huge size", false, 0xFFFFFFFFu},
    {"buffer, size 0", true, 0},
    {"buffer of 64 KiB, size 64 KiB", true, 64 * 1024},
};

/// Rows whose second parameter is a pointer: open (the handle), program
/// state (the record), plunger script (the commands), raw commands (data).
bool pointerInP2(std::uint32_t code)
{
    return code == eQuorixFunctionMsgCode_OpenComms ||
           code == eQuorixFunctionMsgCode_GetProgramState ||
           code == eQuorixFunctionMsgCode_PlungerExecuteScript ||
           code == eQuorixFunctionMsgCode_SendIDProgCommand ||
           code == eQuorixFunctionMsgCode_SendIDProgCommandNoReply;
}

/// One pass of every code with every parameter set under `handle`.  The
/// buffer is as large as any size handed over with it.
void sweep(std::uint64_t handle)
{
    std::vector<std::uint8_t> buffer(64 * 1024 + 64);
    for (const Params& params : kParams) {
        for (std::uint32_t code : everyCode()) {
            // Codes that open, close or end connections are tried by the
            // dedicated cases; here they would change the state under test.
            if (code == eQuorixFunctionMsgCode_OpenComms ||
                code == eQuorixFunctionMsgCode_CloseComms)
                continue;
            // Code 103 reads as many script commands, and 120 and 128 send
            // a raw command of as many bytes, as the caller states, from the
            // caller's buffer: a count larger than the buffer is the
            // caller's lie, which no library can detect.
            if ((code == eQuorixFunctionMsgCode_SendIDProgCommand ||
                 code == eQuorixFunctionMsgCode_SendIDProgCommandNoReply ||
                 code == eQuorixFunctionMsgCode_PlungerExecuteScript) &&
                params.realBuffer)
                continue;
            Variant p1;
            p1.vPtr = params.realBuffer ? buffer.data() : nullptr;
            // The rows whose second parameter is a pointer get the pointer
            // (null or the buffer), the others the size.
            Variant p2(params.size);
            if (pointerInP2(code))
                p2.vPtr = p1.vPtr;
            Variant p3(params.size);
            Variant result = ApiTest::poisoned();
            quorixProcessMessage(code, handle, &result, p1, p2, p3);
            quorixProcessMessage(code, handle, nullptr, p1, p2, p3);
            quorixProcessMessageCommon(code, handle, &result, p1.vUint64, p2.vUint64,
                                       p3.vUint64);
        }
    }
}

class HostileInputTest : public ApiTest
{
protected:
    /// A USB box, opened through the interface; the handle.
    std::uint64_t openUsbBox()
    {
        hid_->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
        CommsInfo info{};
        quorixInitialiseUSBCommsInfo(&info, nullptr);
        std::uint64_t handle = 0;
        Variant result;
        EXPECT_TRUE(message(eQuorixFunctionMsgCode_OpenComms, 0, result, pointer(&info),
                            pointer(&handle), Variant(false)));
        EXPECT_EQ(result.vUint32, static_cast<std::uint32_t>(eConnectionStatusConnected));
        return handle;
    }
};

TEST_F(HostileInputTest, EveryCodeWithHostileParametersBeforeInitialisationAndAfterExit)
{
    withinDeadline("the sweep before initialisation", [] { sweep(0); });
    withinDeadline("the sweep of an unknown handle before initialisation", [] { sweep(0x1234); });
    initialise();
    quorixExitSDK();
    quorixExitSDK(); // twice
    withinDeadline("the sweep after exit", [] { sweep(0); });
    // Nothing may have stayed up: a new initialisation starts clean.
    initialise();
    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetStatus, 0, result));
}

TEST_F(HostileInputTest, EveryCodeWithHostileParametersOnUnknownHandles)
{
    initialise();
    for (std::uint64_t handle : {0ull, 1ull, 0x8000000000000000ull, ~0ull})
        withinDeadline("the sweep of an unknown handle", [handle] { sweep(handle); });
    ASSERT_TRUE(Recorder::instance().drain());
}

TEST_F(HostileInputTest, EveryCodeWithHostileParametersOnALiveConnection)
{
    initialise();
    const std::uint64_t handle = openUsbBox();
    ASSERT_NE(handle, 0u);
    withinDeadline("the sweep of a live connection", [handle] { sweep(handle); });
    // The connection survived it.
    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetDataRate, handle, result));
    EXPECT_GT(result.vUint32, 0u);
    withinDeadline(
        "close", [&] { EXPECT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle, result)); });
}

TEST_F(HostileInputTest, UnassignedCodesAnswerFalseAndLeaveTheResult)
{
    initialise();
    const std::uint64_t handle = openUsbBox();
    for (std::uint32_t code : {0u, 94u, 122u, 123u, 124u, 125u, 126u, 127u, 133u, 0xFFFFFFFFu}) {
        Variant result = poisoned();
        EXPECT_FALSE(message(code, handle, result)) << "code " << code;
        EXPECT_EQ(result.vUint64, poisoned().vUint64) << "code " << code;
    }
    Variant result;
    message(eQuorixFunctionMsgCode_CloseComms, handle, result);
}

TEST_F(HostileInputTest, ValueNumbersPastTheCatalogueAreRefused)
{
    initialise();
    const std::uint64_t handle = openUsbBox();
    const std::uint32_t past = static_cast<std::uint32_t>(ValueCatalogue::all().size());
    for (std::uint32_t value : {past, past + 1, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
        for (std::uint32_t code :
             {eQuorixFunctionMsgCode_GetValue, eQuorixFunctionMsgCode_SetValue,
              eQuorixFunctionMsgCode_GetMaxValue, eQuorixFunctionMsgCode_GetMinValue,
              eQuorixFunctionMsgCode_GetResolution}) {
            Variant result;
            result.vUint64 = 0;
            EXPECT_TRUE(message(code, handle, result, Variant(value), Variant(1.5f)))
                << "code " << code << " value " << value;
            if (code == eQuorixFunctionMsgCode_SetValue) {
                EXPECT_FALSE(result.vBoolean) << "value " << value;
            }
        }
    }
    Variant result;
    message(eQuorixFunctionMsgCode_CloseComms, handle, result);
}

TEST_F(HostileInputTest, LifecycleAndDescriptionFunctionsTakeNullsAndTinyBuffers)
{
    quorixExitSDK(); // before any initialisation
    char version[64];
    EXPECT_FALSE(quorixGetVersion(nullptr, 64));
    EXPECT_FALSE(quorixGetVersion(nullptr, 0xFFFFFFFFFFFFFFFFull));
    quorixGetVersion(version, 0);
    quorixGetVersion(version, 1);
    EXPECT_EQ(version[0], '\0');

    quorixInitialiseSerialCommsInfo(nullptr, "/dev/null");
    quorixInitialiseSerialCommsInfoEx(nullptr, nullptr, 0, 0);
    quorixInitialiseUSBCommsInfo(nullptr, nullptr);
    quorixInitialiseUSBCommsInfoEx(nullptr, nullptr, 0);
    EXPECT_EQ(quorixGetSerialCommsInfo(nullptr), nullptr);
    EXPECT_EQ(quorixGetUSBCommsInfo(nullptr), nullptr);
    CommsInfo info{};
    quorixInitialiseSerialCommsInfo(&info, nullptr);
    const std::string longPort(4096, 'p');
    quorixInitialiseSerialCommsInfo(&info, longPort.c_str());
    EXPECT_EQ(info.settings.serial.port[sizeof info.settings.serial.port - 1], '\0');
    const std::string longSerial(4096, 's');
    quorixInitialiseUSBCommsInfo(&info, longSerial.c_str());
    EXPECT_EQ(info.settings.usb.serialNumber[sizeof info.settings.usb.serialNumber - 1], '\0');

    EXPECT_FALSE(quorixSetCallbackNewValue(nullptr));
    EXPECT_FALSE(quorixSetCallbackError(nullptr));
    EXPECT_FALSE(quorixRemoveCallbackLog(nullptr));
    EXPECT_FALSE(quorixRemoveCallbackControllerConnected(nullptr));

    // A second initialisation while initialised, then exit twice.
    initialise();
    quorixInitialiseSDK(nullptr, nullptr, false);
    quorixExitSDK();
    quorixExitSDK();
}

TEST_F(HostileInputTest, OpenTakesBrokenDescriptions)
{
    initialise();
    struct Case
    {
        const char* what;
        std::function<void(CommsInfo&)> spoil;
    };
    const Case cases[] = {
        {"an unknown transport", [](CommsInfo& i) { i.type = 0xFFFFFFFFu; }},
        {"a serial port name without terminator",
         [](CommsInfo& i) {
             i.type = eCommsTypeSerial;
             std::memset(i.settings.serial.port, 'x', sizeof i.settings.serial.port);
         }},
        {"a serial port that is no terminal",
         [](CommsInfo& i) { quorixInitialiseSerialCommsInfo(&i, "/dev/null"); }},
        {"serial settings out of range",
         [](CommsInfo& i) {
             quorixInitialiseSerialCommsInfo(&i, "/dev/null");
             i.settings.serial.baudrate = 0xFFFFFFFFu;
             i.settings.serial.bytesize = 0xFFFFFFFFu;
             i.settings.serial.parity = 0xFFFFFFFFu;
             i.settings.serial.stopbits = 0xFFFFFFFFu;
         }},
        {"a USB serial number without terminator and no device",
         [](CommsInfo& i) {
             quorixInitialiseUSBCommsInfo(&i, nullptr);
             std::memset(i.settings.usb.serialNumber, 'y', sizeof i.settings.usb.serialNumber);
         }},
    };
    for (const Case& c : cases) {
        CommsInfo info{};
        c.spoil(info);
        std::uint64_t handle = 0;
        Variant result;
        withinDeadline(c.what, [&] {
            EXPECT_TRUE(message(eQuorixFunctionMsgCode_OpenComms, 0, result, pointer(&info),
                                pointer(&handle), Variant(false)));
        });
        EXPECT_EQ(handle, 0u) << c.what;
        EXPECT_FALSE(result.vUint32 & eConnectionStatusConnected) << c.what;
    }
    // The handle pointer may be null; the connection opens all the same and
    // is closed by exit.
    hid_->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
    CommsInfo info{};
    quorixInitialiseUSBCommsInfo(&info, nullptr);
    Variant result;
    withinDeadline("open without a handle pointer", [&] {
        message(eQuorixFunctionMsgCode_OpenComms, 0, result, pointer(&info), pointer(nullptr));
    });
    withinDeadline("exit", [] { quorixExitSDK(); });
}

// ---------------------------------------------------------------------------
// Callbacks that call back
// ---------------------------------------------------------------------------

/// What the re-entrant callbacks do; set by each test before it opens.
struct Reentry
{
    std::atomic<int> mode{0};
    std::atomic<int> calls{0};
    std::atomic<bool> closedFromInside{false};
    std::atomic<bool> exitedFromInside{false};
    std::atomic<std::uint64_t> closedResult{0};
    std::atomic<bool> exitReturned{false};

    std::mutex mutex;
    std::condition_variable changed;
    void notify()
    {
        {
            std::lock_guard lock(mutex);
        }
        changed.notify_all();
    }
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
};
Reentry gReentry;

enum ReentryMode
{
    eReadAndWrite = 1,
    eCloseOwnConnection = 2,
    eExitLibrary = 3,
};

void reentrantNewValue(std::uint64_t handle, ControllerStatus)
{
    ++gReentry.calls;
    struct Notify
    {
        ~Notify() { gReentry.notify(); }
    } notify;
    Variant result;
    switch (gReentry.mode.load()) {
    case eReadAndWrite:
        quorixProcessMessage(eQuorixFunctionMsgCode_GetValue, handle, &result, Variant(0u),
                             Variant(), Variant());
        quorixProcessMessage(eQuorixFunctionMsgCode_SetValue, handle, &result, Variant(1u),
                             Variant(10.0f), Variant());
        quorixProcessMessage(eQuorixFunctionMsgCode_GetStatus, handle, &result, Variant(),
                             Variant(), Variant());
        // Registration from inside a delivery, of the same kind and another.
        quorixSetCallbackNewValue(&reentrantNewValue);
        quorixRemoveCallbackError(nullptr);
        break;
    case eCloseOwnConnection:
        // Events of the open in progress carry handle 0 (the connection is
        // registered after its first status reply).
        if (handle != 0 && !gReentry.closedFromInside.exchange(true)) {
            quorixProcessMessage(eQuorixFunctionMsgCode_CloseComms, handle, &result, Variant(),
                                 Variant(), Variant());
            gReentry.closedResult = result.vBoolean ? 1 : 2;
        }
        break;
    case eExitLibrary:
        if (!gReentry.exitedFromInside.exchange(true)) {
            quorixExitSDK();
            gReentry.exitReturned = true;
        }
        break;
    default:
        break;
    }
}

void reentrantLog(LogSeverityCode, const char*)
{
    // Logging from inside the log callback queues more lines; it must not
    // recurse or deadlock.
    Variant result;
    if (gReentry.mode.load() == eReadAndWrite)
        quorixProcessMessage(eQuorixFunctionMsgCode_GetDataRate, 1, &result, Variant(), Variant(),
                             Variant());
}

class ReentrantCallbackTest : public HostileInputTest
{
protected:
    void SetUp() override
    {
        gReentry.mode = 0;
        gReentry.calls = 0;
        gReentry.closedFromInside = false;
        gReentry.exitedFromInside = false;
        gReentry.closedResult = 0;
        gReentry.exitReturned = false;
    }
    void TearDown() override
    {
        quorixRemoveCallbackNewValue(&reentrantNewValue);
        quorixRemoveCallbackLog(&reentrantLog);
    }
};

TEST_F(ReentrantCallbackTest, CallbacksReadWriteAndRegisterFromInside)
{
    initialise(3);
    gReentry.mode = eReadAndWrite;
    quorixSetCallbackNewValue(&reentrantNewValue);
    quorixSetCallbackLog(&reentrantLog);
    const std::uint64_t handle = openUsbBox();
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(gReentry.waitUntil([] { return gReentry.calls.load() >= 10; }));
    Variant result;
    withinDeadline("close while callbacks call in", [&] {
        EXPECT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle, result));
    });
}

TEST_F(ReentrantCallbackTest, ANewValueCallbackClosesItsOwnConnection)
{
    initialise();
    gReentry.mode = eCloseOwnConnection;
    quorixSetCallbackNewValue(&reentrantNewValue);
    const std::uint64_t handle = openUsbBox();
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(gReentry.waitUntil([] { return gReentry.closedResult.load() != 0; }))
        << "the close inside the callback did not return";
    EXPECT_EQ(gReentry.closedResult.load(), 1u);
    ASSERT_TRUE(Recorder::instance().waitFor(Kind::Disconnected));
    ASSERT_EQ(Recorder::instance().of(Kind::Disconnected).size(), 1u);
    EXPECT_EQ(Recorder::instance().of(Kind::Disconnected)[0].handle, handle);
    // The handle is gone; using it again is harmless.
    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle, result));
    EXPECT_FALSE(result.vBoolean);
    withinDeadline("exit after a close from inside", [] { quorixExitSDK(); });
}

TEST_F(ReentrantCallbackTest, ANewValueCallbackTakesTheLibraryDown)
{
    initialise();
    gReentry.mode = eExitLibrary;
    quorixSetCallbackNewValue(&reentrantNewValue);
    const std::uint64_t handle = openUsbBox();
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(gReentry.waitUntil([] { return gReentry.exitReturned.load(); }))
        << "the exit inside the callback did not return";
    // The library is down once the callback's exit returned; calls answer as
    // before initialisation, and a new initialisation works.
    withinDeadline("exit again from the application", [] { quorixExitSDK(); });
    Variant result = poisoned();
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetDataRate, handle, result));
    withinDeadline("initialise after an exit from inside a callback", [this] { initialise(); });
}

} // namespace
} // namespace QuorixSDK::apitest
