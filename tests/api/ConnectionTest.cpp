// Opening and closing connections through the public functions: the
// refusals before initialisation and without a description, a simulated box
// on a pseudo-terminal and one on USB, with the events the application
// receives and the story the runtime log tells.
#include "ApiTestSupport.h"

#include "SerialSim.h"
#include "api/Handlers.h"
#include "comms/Command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace QuorixSDK::apitest {
namespace {

using Kind = Recorder::Kind;

// Open's failure seams: no controller is made, or the registration refuses.
std::unique_ptr<IController> createNothing(std::uint32_t /*commsType*/)
{
    // With this seam in place, open receives no controller and takes its creation-failure path.
    return nullptr;
}

// A zero handle is how this seam refuses registration after the controller has opened.
std::uint64_t refuseRegistration(std::unique_ptr<IController>& /*controller*/,
                                 const CommsInfo* /*info*/, const USBDeviceInfo* /*device*/)
{
    return 0;
}

/// Puts seams in place for one test and the library's own back after it.
class ScopedOpenSeams
{
public:
    // setOpenSeams returns the seams it replaces; they are kept so the destructor can put them
    // back.
    explicit ScopedOpenSeams(const OpenSeams& seams) : previous_(setOpenSeams(seams)) {}
    // Restoring in the destructor also covers an ASSERT that leaves the test early.
    ~ScopedOpenSeams() { setOpenSeams(previous_); }
    // Copying would restore the saved seams twice, so it is deleted.
    ScopedOpenSeams(const ScopedOpenSeams&) = delete;
    ScopedOpenSeams& operator=(const ScopedOpenSeams&) = delete;

private:
    OpenSeams previous_;
};

class ConnectionTest : public ApiTest
{
protected:
    /// Callback-mode log and the recorder, without initialising.
    void recordOnly()
    {
        Variant result;
        // The message goes with handle 0 and needs no initialisation, so tests can record log
        // lines from before quorixInitialiseSDK.
        ASSERT_TRUE(message(eQuorixFunctionMsgCode_DisableLogFile, 0, result));
        Recorder::registerAll();
    }

    // The status comes back in vUint32. The skip flag travels as the third parameter, after the
    // description and the handle pointer.
    static ConnectionStatus open(CommsInfo* info, std::uint64_t* handle, bool skip = false)
    {
        Variant result = poisoned();
        Variant p1 = pointer(info);
        Variant p2 = pointer(handle);
        EXPECT_TRUE(quorixProcessMessage(eQuorixFunctionMsgCode_OpenComms, 0, &result, p1, p2,
                                         Variant(skip)));
        return result.vUint32;
    }

    static bool close(std::uint64_t handle)
    {
        Variant result = poisoned();
        EXPECT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle, result));
        // true only when a registered connection was found and closed; a second close of the same
        // handle gives false.
        return result.vBoolean;
    }

    /// The lines appear in this order (each after the previous one).
    static void expectInOrder(const std::vector<std::string>& texts, long from = 0)
    {
        // Each search starts just after the previous match. A missing line is reported but does
        // not advance the position, so the lines after it are still searched from the last one
        // found.
        long at = from;
        for (const std::string& text : texts) {
            const long found = Recorder::instance().lineIndex(text, at);
            EXPECT_GE(found, 0) << "missing or out of order: " << text;
            if (found >= 0)
                at = found + 1;
        }
    }

    static std::string hex(std::uint64_t value)
    {
        char text[32];
        // Lowercase hex without leading zeros inside angle brackets, as the log writes handles:
        // 255 becomes "<ff>" and 0 "<0>".
        std::snprintf(text, sizeof text, "<%llx>", static_cast<unsigned long long>(value));
        return text;
    }
};

TEST_F(ConnectionTest, OpeningBeforeInitialisationPostsOneErrorAndLeavesTheHandle)
{
    recordOnly();
    CommsInfo info{};
    quorixInitialiseSerialCommsInfo(&info, "/dev/null");
    // A sentinel: a refused open must not write the handle.
    std::uint64_t handle = 12345;
    EXPECT_EQ(open(&info, &handle), 0u);
    EXPECT_EQ(handle, 12345u);

    Recorder& r = Recorder::instance();
    ASSERT_TRUE(r.drain());
    const auto errors = r.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 0xECF00001u);
    // The error is posted before any connection exists, so it carries handle 0.
    EXPECT_EQ(errors[0].handle, 0u);
    EXPECT_TRUE(r.of(Kind::Disconnected).empty());
    expectInOrder({"Info: Calling quorixOpenComms",
                   "Error: Library was not initialised. [ConnectionHandlers.cpp, line ",
                   "Info: Please call the 'quorixInitialiseSDK' function before attempting to "
                   "open a connection to a device."});
}

TEST_F(ConnectionTest, OpeningWithoutADescriptionExplainsHowToMakeOne)
{
    initialise();
    std::uint64_t handle = 7;
    EXPECT_EQ(open(nullptr, &handle), 0u);
    EXPECT_EQ(handle, 7u);
    Recorder& r = Recorder::instance();
    ASSERT_TRUE(r.drain());
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(r.errors()[0].code, 0xECF00002u);
    // The explanation block is searched from the error line onward, so its lines must follow the
    // error.
    const long start = r.lineIndex("Error: The CommsInfo structure passed was NULL. [");
    ASSERT_GE(start, 0);
    // NOLINTBEGIN(bugprone-suspicious-missing-comma): long lines are split literals
    expectInOrder(
        {"Warning: Cannot open a connection to a device if no connection information "
         "is passed.",
         "Info: Please populate a valid instance of the CommsInfo structure using",
         "Info: an appropriate helper function before attempting to open a connection:", "Info: ",
         "Info:  - For USB connections please call 'quorixInitialiseUSBCommsInfo'", "Info: ",
         "Info:  - For Serial connections please call 'quorixInitialiseSerialCommsInfo'", "Info: "},
        start);
    // NOLINTEND(bugprone-suspicious-missing-comma)
}

TEST_F(ConnectionTest, AnUnknownTransportOpensNothingAndLogsOneLine)
{
    initialise();
    // Draining and clearing first leaves only the lines of this open in the recorder.
    ASSERT_TRUE(Recorder::instance().drain());
    Recorder::instance().clear();
    CommsInfo info{};
    info.type = 3;
    // The handle pointer is null here too. The unknown transport must end the call after the
    // opening log line, with no error event.
    EXPECT_EQ(open(&info, nullptr), 0u);
    ASSERT_TRUE(Recorder::instance().drain());
    const auto lines = Recorder::instance().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Info: Calling quorixOpenComms"), std::string::npos);
    EXPECT_TRUE(Recorder::instance().errors().empty());
}

TEST_F(ConnectionTest, ClosingWhileNotInitialisedStillPostsTheDisconnection)
{
    recordOnly();
    // Handle 99 was never opened. The close still answers false and still posts a disconnection
    // for 99, but nothing is removed from the device list.
    EXPECT_FALSE(close(99));
    ASSERT_TRUE(Recorder::instance().drain());
    const auto disconnected = Recorder::instance().of(Kind::Disconnected);
    ASSERT_EQ(disconnected.size(), 1u);
    EXPECT_EQ(disconnected[0].handle, 99u);
    expectInOrder({"Info: Closing Device Comms...", "Info: Device Comms closed.",
                   "Info: Calling disconnection handlers...",
                   "Info: Completed disconnection handler calls."});
    // -1 means no line contains the text.
    EXPECT_EQ(Recorder::instance().lineIndex("Removing controller"), -1);
}

TEST_F(ConnectionTest, ASerialBoxOpensRegistersAndClosesOnce)
{
    sim::SerialSim box(sim::SimConfig::forKind(sim::SimKind::Standard));
    // The simulator could fail to create its pseudo-terminal; error() tells why.
    ASSERT_TRUE(box.ok()) << box.error();
    initialise(1);
    CommsInfo info{};
    quorixInitialiseSerialCommsInfo(&info, box.portPath().c_str());

    std::uint64_t handle = 0;
    const ConnectionStatus status = open(&info, &handle);
    ASSERT_EQ(status, static_cast<ConnectionStatus>(eConnectionStatusConnected));
    ASSERT_NE(handle, 0u);

    Recorder& r = Recorder::instance();
    // The connected event may arrive after open returns, so the test waits for it before draining.
    ASSERT_TRUE(r.waitFor(Kind::Connected));
    ASSERT_TRUE(r.drain());
    const auto connected = r.of(Kind::Connected);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].handle, handle);
    EXPECT_TRUE(r.of(Kind::Disconnected).empty());
    // NOLINTBEGIN(bugprone-suspicious-missing-comma): long lines are split literals
    expectInOrder(
        {"Info: Calling quorixOpenComms",
         "Info: Created a Serial controller instance, attempting opening connection to "
         "device.",
         "Info: Valid connection to the serial controller has been obtained, performing "
         "registration...",
         "Info: Registered successful connection with connection manager, handle " + hex(handle),
         "Info: Calling connected handlers..."});
    // NOLINTEND(bugprone-suspicious-missing-comma)

    // The connection answers per-connection messages.
    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetControllerId, handle, result));
    // 10014 is the controller identifier the Standard simulation answers with.
    EXPECT_EQ(result.vUint32, 10014u);
    char serial[20];
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetControllerSerial, handle, result, pointer(serial),
                        Variant(20u)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_STREQ(serial, "SIM00001");
    CommsInfo stored{};
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetCommsInfo, handle, result, pointer(&stored)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_STREQ(stored.settings.serial.port, box.portPath().c_str());

    // Order checks after the close start from here, so lines from opening cannot satisfy them.
    const long beforeClose = static_cast<long>(r.lines().size());
    EXPECT_TRUE(close(handle));
    // Closing a serial connection sends three disconnect requests to the box.
    EXPECT_TRUE(box.device().wireLog().waitForCount(sim::WireEvent::Request, eCMDC55_DISCONNECT, 3,
                                                    kPatience));
    // The second close finds nothing registered and answers false, yet it still posts a second
    // disconnection with the same handle.
    EXPECT_FALSE(close(handle));
    ASSERT_TRUE(r.waitFor(Kind::Disconnected, 2));
    ASSERT_TRUE(r.drain());
    const auto disconnected = r.of(Kind::Disconnected);
    ASSERT_EQ(disconnected.size(), 2u);
    EXPECT_EQ(disconnected[0].handle, handle);
    EXPECT_EQ(disconnected[1].handle, handle);
    expectInOrder({"Info: Closing Device Comms...",
                   "Info: Removing controller from the device list...",
                   "Info: Controller removed from the device list.",
                   "Info: Closing connection to the controller...",
                   "Info: Connection to the controller closed.", "Info: Resources cleaned up.",
                   "Info: Device Comms closed.", "Info: Calling disconnection handlers...",
                   "Info: Completed disconnection handler calls.",
                   // the second close finds nothing registered
                   "Info: Closing Device Comms...",
                   "Info: Controller removed from the device list.", "Info: Device Comms closed."},
                  beforeClose);
    // Only the first close releases the controller's resources.
    EXPECT_EQ(r.lineCount("Info: Resources cleaned up."), 1u);
    EXPECT_TRUE(r.errors().empty());
}

TEST_F(ConnectionTest, ASerialPortThatDoesNotOpenDeletesTheControllerAndReportsHandleZero)
{
    initialise(1);
    CommsInfo info{};
    // The path does not exist, so the serial transport cannot open.
    quorixInitialiseSerialCommsInfo(&info, "/nonexistent/ttyQX9");
    std::uint64_t handle = 5;
    const ConnectionStatus status = open(&info, &handle);
    // The status is not zero, but its connected bit is clear.
    EXPECT_EQ(status & eConnectionStatusConnected, 0u);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(handle, 5u);

    Recorder& r = Recorder::instance();
    ASSERT_TRUE(r.waitFor(Kind::Disconnected));
    ASSERT_TRUE(r.drain());
    ASSERT_EQ(r.of(Kind::Disconnected).size(), 1u);
    // The failed controller never got a handle, so its disconnection event carries 0.
    EXPECT_EQ(r.of(Kind::Disconnected)[0].handle, 0u);
    EXPECT_TRUE(r.of(Kind::Connected).empty());
    EXPECT_FALSE(r.errors().empty()); // the transport's own error event
    expectInOrder({"Info: Created a Serial controller instance",
                   "Error: Failed to establish a valid connection to the Serial device, closing "
                   "connection. [ConnectionHandlers.cpp, line ",
                   "Info: Calling disconnected handlers..."});
}

TEST_F(ConnectionTest, AControllerNotCreatedOrNotRegisteredLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        const char* errorLine;
        ConnectionStatus status;
        std::uint32_t error;
        bool usb;
        bool created;       // false: no controller; true: it opens, registration refuses
        bool disconnection; // a disconnection event with handle 0
    };
    // The refused handle appears as "<0>", the same form hex() produces.
    const char* const refused = "Error: Failed to register connection with connection manager, "
                                "handle <0> [ConnectionHandlers.cpp, line ";
    const Case cases[] = {
        {"serial, not created",
         "Error: Failed to create a Serial controller instance. [ConnectionHandlers.cpp, line ",
         eConnectionStatusCreationFailed, eSDKErrorControllerCreationFailed, false, false, true},
        {"USB, not created",
         "Error: Failed to create a USB controller instance. [ConnectionHandlers.cpp, line ",
         eConnectionStatusCreationFailed, eSDKErrorControllerCreationFailed, true, false, true},
        // The transport opened, so the refusal closes it again; a refused
        // attempt is no connection, so the connected bit goes.
        {"serial, registration refused", refused, eConnectionStatusRegistrationFailed,
         eSDKErrorRegistrationFailed, false, true, false},
        {"USB, registration refused", refused, eConnectionStatusRegistrationFailed,
         eSDKErrorRegistrationFailed, true, true, false},
    };
    // Each case builds fresh simulators and a fresh library, and the end of the iteration exits,
    // detaches and clears, so no case sees another's connection or events.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SerialSim serialBox(sim::SimConfig::forKind(sim::SimKind::Standard));
        ASSERT_TRUE(serialBox.ok()) << serialBox.error();
        // A USB box is attached in every case so the USB description has a device to find.
        auto usbBox = hid_->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
        initialise(1);
        // Only one seam is replaced per case: creation for the "not created" rows, registration
        // for the "refused" rows.
        OpenSeams seams;
        if (c.created)
            seams.registerConnection = &refuseRegistration;
        else
            seams.create = &createNothing;
        // Its scope ends with the iteration, so the replaced seam is restored before the next case
        // starts.
        const ScopedOpenSeams installed(seams);
        CommsInfo info{};
        if (c.usb)
            quorixInitialiseUSBCommsInfo(&info, nullptr);
        else
            quorixInitialiseSerialCommsInfo(&info, serialBox.portPath().c_str());

        std::uint64_t handle = 77;
        EXPECT_EQ(open(&info, &handle), c.status);
        // Only an opened controller reports a handle (0 for a refusal).
        EXPECT_EQ(handle, c.created ? 0U : 77U);

        Recorder& r = Recorder::instance();
        ASSERT_TRUE(r.drain());
        const auto errors = r.errors();
        // Each failure produces exactly one error event, and it carries handle 0 because no
        // connection was registered.
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_EQ(errors[0].code, c.error);
        EXPECT_EQ(errors[0].handle, 0U);
        EXPECT_TRUE(r.of(Kind::Connected).empty());
        const auto disconnected = r.of(Kind::Disconnected);
        ASSERT_EQ(disconnected.size(), c.disconnection ? 1U : 0U);
        if (c.disconnection) {
            EXPECT_EQ(disconnected[0].handle, 0U);
        }
        // The disconnected-handler log line appears exactly when the disconnection event does,
        // that is, only when no controller was made.
        EXPECT_EQ(r.lineCount("Calling disconnected handlers..."), c.disconnection ? 1U : 0U);
        EXPECT_EQ(r.lineCount("Calling connected handlers..."), 0U);

        // The error line, then the support block.
        const long error = r.lineIndex(c.errorLine);
        ASSERT_GE(error, 0);
        // The support block starts three lines after the error line and appears only once.
        EXPECT_EQ(r.lineIndex("Support Message: A problem has occured", error), error + 3);
        EXPECT_EQ(r.lineCount("Support Message: A problem has occured"), 1U);

        // Nothing registered, nothing open; a refused controller said goodbye.
        EXPECT_EQ(ConnectionManager::getInstance()->connectionCount(), 0U);
        EXPECT_FALSE(usbBox->isOpen());
        struct Box
        {
            const sim::WireLog& wire;
            std::size_t disconnects;
        };
        // An opened serial controller says goodbye with three disconnect requests and a USB one
        // with one. A box whose transport was not used must see none.
        const Box boxes[] = {
            {serialBox.device().wireLog(), c.created && !c.usb ? 3U : 0U},
            {usbBox->device().wireLog(), c.created && c.usb ? 1U : 0U},
        };
        for (const Box& box : boxes) {
            // It waits only when requests are expected, then demands the exact count, so extra
            // requests fail as well.
            if (box.disconnects > 0) {
                EXPECT_TRUE(box.wire.waitForCount(sim::WireEvent::Request, eCMDC55_DISCONNECT,
                                                  box.disconnects, kPatience));
            }
            EXPECT_EQ(box.wire.count(sim::WireEvent::Request, eCMDC55_DISCONNECT), box.disconnects);
        }
        // Only a controller that was made has to be closed and destroyed, and after the error
        // line.
        if (c.created) {
            EXPECT_GE(r.lineIndex("Finished closing controller.", error), 0);
            EXPECT_GE(r.lineIndex("Destroyed controller instance.", error), 0);
        }

        quorixExitSDK();
        hid_->detach(usbBox);
        Recorder::instance().clear();
    }
}

TEST_F(ConnectionTest, AUsbBoxIsFoundRegisteredWithItsDeviceAndClosed)
{
    // The box is attached before initialise, so it is already there when the library starts.
    hid_->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
    initialise();
    CommsInfo info{};
    quorixInitialiseUSBCommsInfo(&info, nullptr);

    std::uint64_t handle = 0;
    const ConnectionStatus status = open(&info, &handle);
    ASSERT_EQ(status, static_cast<ConnectionStatus>(eConnectionStatusConnected));
    ASSERT_NE(handle, 0u);
    // Open replaces "any product" in the caller's description with the product it found.
    EXPECT_EQ(info.settings.usb.productID, eUSBProductIDController); // written back

    Recorder& r = Recorder::instance();
    ASSERT_TRUE(r.waitFor(Kind::Connected));
    EXPECT_EQ(r.of(Kind::Connected)[0].handle, handle);
    expectInOrder(
        {"Info: Calling quorixOpenComms",
         "Info: Created a USB controller instance, attempting opening connection to "
         "device.",
         "Info: Registered successful connection with connection manager, handle " + hex(handle)});
    // This line belongs to the serial path only.
    EXPECT_EQ(r.lineIndex("Valid connection to the serial controller"), -1);
    EXPECT_EQ(r.lineIndex("Calling connected handlers..."), -1); // level 1 only

    Variant result;
    USBDeviceInfo device{};
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetUSBDeviceInfo, handle, result, pointer(&device)));
    EXPECT_STREQ(device.serialNumber, "SIM00001");
    EXPECT_EQ(device.productID, eUSBProductIDController);
    CommsInfo stored{};
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetCommsInfo, handle, result, pointer(&stored)));
    EXPECT_EQ(stored.settings.usb.productID, eUSBProductIDController);

    // The open connection is in the device list once, with its serial number:
    // the box itself, claimed by the connection, cannot be asked again and is
    // not listed a second time as enumerated.
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CountUSBDevices, 0, result, Variant(0u)));
    EXPECT_EQ(result.vUint32, 1u);
    USBDeviceInfo list[4] = {};
    // The list has room for 4 entries, and only one may be filled.
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_ListUSBDevices, 0, result, pointer(list),
                        Variant(4u), Variant(0u)));
    ASSERT_EQ(result.vUint32, 1u);
    EXPECT_STREQ(list[0].serialNumber, "SIM00001");
    // The array was zero-initialised, so a zero vendor ID in entry 1 shows nothing was written
    // there.
    EXPECT_EQ(list[1].vendorID, 0u); // nothing beyond the one entry

    EXPECT_TRUE(close(handle));
    ASSERT_TRUE(r.waitFor(Kind::Disconnected));
    EXPECT_EQ(r.of(Kind::Disconnected)[0].handle, handle);
    // Closing releases the simulated device.
    EXPECT_FALSE(hid_->devices()[0]->isOpen());
}

TEST_F(ConnectionTest, ExitClosesAnOpenSerialConnection)
{
    sim::SerialSim box(sim::SimConfig::forKind(sim::SimKind::Standard));
    ASSERT_TRUE(box.ok()) << box.error();
    initialise();
    CommsInfo info{};
    quorixInitialiseSerialCommsInfo(&info, box.portPath().c_str());
    std::uint64_t handle = 0;
    ASSERT_EQ(open(&info, &handle), static_cast<ConnectionStatus>(eConnectionStatusConnected));

    // Exit alone must close the open connection: one disconnection event with its handle, and the
    // serial goodbye of three disconnect requests.
    quorixExitSDK();
    // The event is read right after exit without waiting, so it must already be recorded when
    // quorixExitSDK returns.
    const auto disconnected = Recorder::instance().of(Kind::Disconnected);
    ASSERT_EQ(disconnected.size(), 1u);
    EXPECT_EQ(disconnected[0].handle, handle);
    EXPECT_EQ(box.device().wireLog().count(sim::WireEvent::Request, eCMDC55_DISCONNECT), 3u);
}

} // namespace
} // namespace QuorixSDK::apitest
