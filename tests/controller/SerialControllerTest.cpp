// The serial transport against the simulated box on a pseudo-terminal: the
// line traffic of open and close, the failures of open, a box that stops
// answering, a cable pulled mid-session, and what the application queued
// right before a close.
#include "controller/SerialController.h"

#include "SerialSim.h"
#include "TransportTestRig.h"
#include "comms/Command.h"
#include "controller/ConnectionManager.h"
#include "controller/IStage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace QuorixSDK {
namespace {

using namespace transporttest;
using sim::FaultKind;
using sim::SerialSim;
using sim::SimConfig;
using sim::SimKind;
using sim::WireEvent;
using sim::WireRecord;

CommsInfo serialInfo(const std::string& port, uint32_t baud = 115200, uint32_t timeoutMs = 3000)
{
    CommsInfo info{};
    info.type = eCommsTypeSerial;
    std::strncpy(info.settings.serial.port, port.c_str(), sizeof info.settings.serial.port - 1);
    info.settings.serial.baudrate = baud;
    info.settings.serial.bytesize = 8;
    info.settings.serial.parity = 0;
    info.settings.serial.stopbits = 1;
    info.settings.serial.flowcontrol = 0;
    info.settings.serial.timeout = timeoutMs;
    info.settings.serial.portTimeout = 5;
    return info;
}

class SerialControllerTest : public ::testing::Test
{
protected:
    TransportEnvironment environment_;
};

TEST_F(SerialControllerTest, OpenAndCloseShowTheHandshakeSpeedChangeAndThreeDisconnects)
{
    SerialSim sim(SimConfig::forKind(SimKind::Standard));
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto controller = std::make_unique<SerialController>();
    CommsInfo info = serialInfo(sim.portPath(), 115200);

    const auto start = std::chrono::steady_clock::now();
    const ConnectionStatus status = controller->open(&info, nullptr, false);
    const auto openTime = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(status, eConnectionStatusConnected);
    EXPECT_TRUE(controller->hasConnection());
    EXPECT_EQ(controller->type(), kControllerTransportSerial);
    EXPECT_EQ(controller->getDataRate(), 50u);
    std::printf("serial open took %lld ms (fixed pause 250 ms)\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(openTime).count()));

    // The box went on line once, at 19200, then saw the configured speed.
    const auto records = sim.device().wireLog().snapshot();
    long handshake = -1, speed = -1, firstRequest = -1;
    for (size_t i = 0; i < records.size(); ++i) {
        const WireRecord& r = records[i];
        if (r.event == WireEvent::Handshake && handshake < 0) {
            handshake = static_cast<long>(i);
            EXPECT_EQ(r.baud, 19200u);
        }
        if (r.event == WireEvent::SpeedChange && r.baud == 115200 && speed < 0)
            speed = static_cast<long>(i);
        if (r.event == WireEvent::Request && firstRequest < 0)
            firstRequest = static_cast<long>(i);
    }
    EXPECT_EQ(sim.handshakes(), 1u);
    ASSERT_GE(handshake, 0);
    ASSERT_GE(firstRequest, 0);
    EXPECT_LT(handshake, firstRequest);
    if (speed >= 0) {
        EXPECT_LT(speed, firstRequest);
    }
    EXPECT_EQ(sim.lineSpeed(), 115200u);
    EXPECT_TRUE(
        sim.device().wireLog().waitForCount(WireEvent::Request, eCMDC55_GETSTATUS, 1, kPatience));

    // Thread start order in the log.
    LineLog& lines = LineLog::instance();
    const long rxWatchdog = lines.indexOf("The Serial receiver watchdog thread has started");
    const long txWatchdog = lines.indexOf("The Serial transmit watchdog thread has started");
    const long rx = lines.indexOf("Serial Rx thread is running.");
    const long tx = lines.indexOf("Serial Tx thread is running.");
    const long shake = lines.indexOf("Handshake complete.");
    const long poll = lines.indexOf("The data polling thread has started operation.");
    const long first = lines.indexOf("Received 1st data reply, continuing...");
    ASSERT_GE(rxWatchdog, 0);
    EXPECT_LT(rxWatchdog, txWatchdog);
    EXPECT_LT(txWatchdog, rx);
    EXPECT_LT(rx, tx);
    EXPECT_LT(tx, shake);
    EXPECT_LT(shake, poll);
    EXPECT_LT(poll, first);

    const auto closeStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(controller->close());
    const auto closeTime = std::chrono::steady_clock::now() - closeStart;
    std::printf("serial close took %lld ms (pause until the disconnects are answered, at most "
                "2000 ms)\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(closeTime).count()));
    EXPECT_FALSE(controller->hasConnection());
    EXPECT_EQ(controller->getDataRate(), 0u);
    // All three disconnects reached the box, and were answered, before the
    // threads stopped and the line closed: no waiting for them here.
    EXPECT_EQ(sim.device().wireLog().count(WireEvent::Request, eCMDC55_DISCONNECT), 3u);
    EXPECT_EQ(sim.device().wireLog().count(WireEvent::Reply, eCMDC55_DISCONNECT), 3u);
    const long closingPoll = lines.indexOf("Closing polling thread.");
    const long closingRx = lines.indexOf("Closing Serial receiver thread.");
    const long closingTx = lines.indexOf("Closing Serial transmission thread.");
    const long closingWd = lines.indexOf("Closed Serial Tx Watchdog thread.");
    const long closedPort = lines.indexOf("Serial device handle closed.");
    EXPECT_LT(closingPoll, closingRx);
    EXPECT_LT(closingRx, closingTx);
    EXPECT_LT(closingTx, closingWd);
    EXPECT_LT(closingWd, closedPort);
    EXPECT_GE(lines.indexOf("Finished closing controller."), closedPort);

    // Nothing is queued once closed.
    controller->sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    EXPECT_FALSE(controller->CommandExist(eCMDC55_GETSTATUS));
    EXPECT_FALSE(controller->setDataRate(100));
    EXPECT_FALSE(controller->setRxTimeout(1000));
}

TEST_F(SerialControllerTest, ABoxSilentAtCloseStillGetsTheWholeDisconnectPause)
{
    SerialSim sim(SimConfig::forKind(SimKind::Standard));
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto controller = std::make_unique<SerialController>();
    // The reply deadline is longer than the pause: the first disconnect is
    // still awaiting its reply when the pause runs out.
    CommsInfo info = serialInfo(sim.portPath(), 115200, 3000);
    ASSERT_EQ(controller->open(&info, nullptr, true), eConnectionStatusConnected);
    sim.device().faults().setSilent(true);
    LineLog::instance().clear();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(controller->close());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Nothing ends the pause early on a box that says nothing; the upper
    // bound only guards against a hang.
    EXPECT_GE(elapsed, std::chrono::milliseconds(SerialController::kDisconnectPauseMs));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_FALSE(controller->hasConnection());
    // At most one attempt of the first disconnect went out (none when a
    // status request was awaiting its reply as the box fell silent); the
    // threads stopped while it awaited its reply, so nothing more followed.
    EXPECT_LE(sim.device().wireLog().count(WireEvent::Request, eCMDC55_DISCONNECT), 1u);
    LineLog& lines = LineLog::instance();
    const long closingRx = lines.indexOf("Closing Serial receiver thread.");
    ASSERT_GE(closingRx, 0);
    EXPECT_LT(closingRx, lines.indexOf("Closing Serial transmission thread."));
    EXPECT_LT(lines.indexOf("Closing Serial transmission thread."),
              lines.indexOf("Serial device handle closed."));
    EXPECT_LT(lines.indexOf("Serial device handle closed."),
              lines.indexOf("Finished closing controller."));
}

TEST_F(SerialControllerTest, APortThatCannotBeOpenedIsAPortErrorWithTheSystemsReason)
{
    struct Case
    {
        const char* port;
        const char* reason; // in the error line, for the application's log handler
    };
    const Case cases[] = {
        {"/dev/quorix-no-such-port", "No such file or directory"},
        {"/", "Is a directory"},
    };
    auto controller = std::make_unique<SerialController>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        LineLog::instance().clear();
        EventLog::instance().clear();
        CommsInfo info = serialInfo(c.port);
        const ConnectionStatus status = controller->open(&info, nullptr, false);
        EXPECT_EQ(status, eConnectionStatusPortError);
        EXPECT_FALSE(controller->hasConnection());
        EXPECT_TRUE(EventLog::instance().waitFor(eSDKErrorSerialPortOpenFailed));
        const long line = LineLog::instance().indexOf(c.reason);
        ASSERT_GE(line, 0);
        EXPECT_NE(LineLog::instance().lines()[static_cast<size_t>(line)].find("Error: "),
                  std::string::npos);
        EXPECT_TRUE(controller->close());
    }

    CommsInfo empty = serialInfo("");
    EXPECT_EQ(controller->open(&empty, nullptr, false), eConnectionStatusInvalidPort);
    EXPECT_FALSE(controller->hasConnection());
}

TEST_F(SerialControllerTest, ASecondOpenOfAHeldPortFailsAndTheFirstKeepsWorking)
{
    SerialSim sim(SimConfig::forKind(SimKind::Standard));
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto first = std::make_unique<SerialController>();
    CommsInfo info = serialInfo(sim.portPath());
    ASSERT_EQ(first->open(&info, nullptr, true), eConnectionStatusConnected);

    LineLog::instance().clear();
    EventLog::instance().clear();
    auto second = std::make_unique<SerialController>();
    EXPECT_EQ(second->open(&info, nullptr, true), eConnectionStatusPortError);
    EXPECT_FALSE(second->hasConnection());
    EXPECT_TRUE(EventLog::instance().waitFor(eSDKErrorSerialPortOpenFailed));
    EXPECT_GE(LineLog::instance().count("in use by another program or connection"), 1u);
    EXPECT_TRUE(second->close());

    // The refused open touched neither the line nor the first connection.
    EXPECT_EQ(sim.handshakes(), 1u);
    EXPECT_TRUE(first->hasConnection());
    const size_t polled = sim.device().wireLog().count(WireEvent::Request, eCMDC55_GETSTATUS);
    EXPECT_TRUE(sim.device().wireLog().waitForCount(WireEvent::Request, eCMDC55_GETSTATUS,
                                                    polled + 3, kPatience));
    EXPECT_EQ(EventLog::instance().count(eSDKErrorReceiveTimeout), 0u);
    first->cancelWaits();
    EXPECT_TRUE(first->close());

    // Let go, the port opens again.
    auto third = std::make_unique<SerialController>();
    EXPECT_EQ(third->open(&info, nullptr, true), eConnectionStatusConnected);
    third->cancelWaits();
    EXPECT_TRUE(third->close());
}

TEST_F(SerialControllerTest, CloseOfANeverOpenedControllerOnlyFinishes)
{
    auto controller = std::make_unique<SerialController>();
    LineLog::instance().clear();
    EXPECT_TRUE(controller->close());
    const auto lines = LineLog::instance().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Finished closing controller."), std::string::npos);
}

TEST_F(SerialControllerTest, ABoxThatNeverAnswersTheStatusRequestFailsTheOpenCleanly)
{
    SerialSim sim(SimConfig::forKind(SimKind::Standard));
    ASSERT_TRUE(sim.ok()) << sim.error();
    sim.device().faults().setSilent(true);
    auto controller = std::make_unique<SerialController>();
    CommsInfo info = serialInfo(sim.portPath(), 115200, 300);
    const ConnectionStatus status = controller->open(&info, nullptr, true);
    EXPECT_EQ(status, eConnectionStatusConfigurationFailed);
    EXPECT_FALSE(controller->hasConnection());
    EXPECT_EQ(controller->getDataRate(), 0u);
    EXPECT_TRUE(EventLog::instance().waitFor(eSDKErrorSerialConfigurationFailed));
    EXPECT_TRUE(
        sim.device().wireLog().waitForCount(WireEvent::Request, eCMDC55_DISCONNECT, 1, kPatience));
}

TEST_F(SerialControllerTest, ABoxSilentOnTheStageConnectionFailsTheConfigurationAndStopsAll)
{
    SerialSim sim(SimConfig::forKind(SimKind::Standard));
    ASSERT_TRUE(sim.ok()) << sim.error();
    // Every attempt at the stage-connection request goes unanswered.
    sim.device().faults().add({FaultKind::Silence, eCMDC5X_GETSTAGECONNECTION, -1, {}, {}});
    auto controller = std::make_unique<SerialController>();
    CommsInfo info = serialInfo(sim.portPath(), 115200, 1000);
    const auto start = std::chrono::steady_clock::now();
    const ConnectionStatus status = controller->open(&info, nullptr, false);
    // The stage wait counts down 200 x 50 ms; a busy machine only stretches it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
    EXPECT_EQ(status, eConnectionStatusConfigurationFailed);
    EXPECT_TRUE(EventLog::instance().waitFor(eSDKErrorSerialConfigurationFailed));

    LineLog& lines = LineLog::instance();
    const long failed = lines.indexOf("Error: Failed to obtained stage connection, aborting "
                                      "connection request. [ControllerConfiguration.cpp, line ");
    ASSERT_GE(failed, 0);
    EXPECT_LT(lines.indexOf("Waiting for stage connection response..."), failed);
    EXPECT_LT(failed, lines.indexOf("Completed communications initialisation."));
    // Time lines only above logging level 0.
    EXPECT_EQ(lines.count("time taken"), 0u);
    EXPECT_EQ(sim.device().wireLog().count(WireEvent::Request, eCMDC5X_GETSTAGECONFIG), 0u);

    // Nothing is left running: no poll, no threads, the port closed after the
    // disconnect commands.
    EXPECT_LT(lines.indexOf("Starting polling thread..."), 0);
    EXPECT_GE(lines.indexOf("Serial device handle closed."), 0);
    EXPECT_FALSE(controller->hasConnection());
    EXPECT_EQ(controller->getDataRate(), 0u);
    EXPECT_FALSE(controller->setRxTimeout(1000));
    controller->sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
    EXPECT_FALSE(controller->CommandExist(eCMDC55_GETSTATUS));
    EXPECT_TRUE(
        sim.device().wireLog().waitForCount(WireEvent::Request, eCMDC55_DISCONNECT, 3, kPatience));
}

TEST_F(SerialControllerTest, ACablePulledMidSessionStillClosesAndAPauseCanBeCut)
{
    SerialSim sim(SimConfig::forKind(SimKind::Standard));
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto controller = std::make_unique<SerialController>();
    CommsInfo info = serialInfo(sim.portPath(), 115200, 500);
    ASSERT_EQ(controller->open(&info, nullptr, true), eConnectionStatusConnected);
    sim.unplug();
    // The threads notice the dead line; a shutdown in progress need not sit
    // out the disconnect pause.
    controller->cancelWaits();
    const auto start = std::chrono::steady_clock::now();
    controller->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(controller->hasConnection());
    EXPECT_EQ(controller->getDataRate(), 0u);
}

TEST_F(SerialControllerTest, AHeatOrStopQueuedRightBeforeCloseReachesTheBoxEveryTime)
{
    SerialSim sim(SimConfig::forKind(SimKind::Standard));
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto boxHeats = [&sim] {
        const uint64_t word =
            sim.device().withModel([](sim::SimController& model) { return model.statusWord(); });
        return (word & sim::status_bits::kHeater1Started) != 0;
    };
    ASSERT_FALSE(boxHeats());

    // Rounds alternate: start heating, close at once; then stop (the box
    // reports heating on open), close at once.  The close must send what was
    // queued before it tells the box goodbye.  The box answers slowly, as a
    // real one does, so the command usually waits behind a status request in
    // flight.  The disconnect pause is cut: it plays no part in whether the
    // queued command went out.
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const bool heat = round % 2 == 0;
        auto controller = std::make_unique<SerialController>();
        CommsInfo info = serialInfo(sim.portPath());
        ASSERT_EQ(controller->open(&info, nullptr, false), eConnectionStatusConnected)
            << "round " << round;
        IStage* stage = controller->getStage();
        ASSERT_NE(stage, nullptr) << "round " << round;
        sim.device().faults().setReplyDelay(std::chrono::milliseconds(40));
        ASSERT_TRUE(heat ? stage->startHeating() : stage->stopHeating()) << "round " << round;
        controller->cancelWaits();
        EXPECT_TRUE(controller->close());
        sim.device().faults().setReplyDelay(std::chrono::milliseconds(0));
        ASSERT_EQ(boxHeats(), heat) << "round " << round;
    }
    EXPECT_EQ(LineLog::instance().count("was not sent"), 0u);
}

TEST_F(SerialControllerTest, ACommandThatCannotGoOutAtCloseIsReportedAndTheCloseEnds)
{
    struct Case
    {
        const char* name;
        bool unplug; // else the box falls silent
        // Runtime-log lines naming the command: the loss is told in one of
        // these ways, depending on where the transmit thread was at the close.
        std::vector<const char*> lines;
        uint32_t event; // and the error event, under the connection's handle
        uint32_t orEvent;
    };
    const Case cases[] = {
        // The stop runs out of attempts, is still queued when the poll request
        // before it does, or has just been taken when that happens.
        {"silent box",
         false,
         {"FAILURE: No reply to CMD [303] after [3] attempts",
          "CMD [303] was still queued when the connection closed",
          "CMD [303] was on its way when the connection closed"},
         eSDKErrorFailureResponse,
         eSDKErrorSerialSendFailed},
        // The transmit thread gives up on the dead line either while the stop
        // is queued or while it tries to write it.
        {"pulled cable",
         true,
         {"CMD [303] was still queued when the connection closed",
          "FAILURE: Failed to send CMD [303], giving up"},
         eSDKErrorSerialSendFailed,
         eSDKErrorSerialSendFailed},
    };
    ConnectionManager* manager = ConnectionManager::getInstance();
    ASSERT_NE(manager, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialSim sim(SimConfig::forKind(SimKind::Standard));
        ASSERT_TRUE(sim.ok()) << sim.error();
        ControllerOwner owner = std::make_unique<SerialController>();
        auto* controller = static_cast<SerialController*>(owner.get());
        CommsInfo info = serialInfo(sim.portPath(), 115200, 300);
        ASSERT_EQ(controller->open(&info, nullptr, true), eConnectionStatusConnected);
        // Registered and unregistered as the close message does: the events of
        // the close still carry the handle the application knew.
        const uint64_t handle = manager->registerConnection(owner, &info, nullptr);
        ASSERT_NE(handle, 0u);
        ASSERT_TRUE(sim.device().wireLog().waitForCount(WireEvent::Request, eCMDC55_GETSTATUS, 2,
                                                        kPatience));
        ControllerLease lease;
        ASSERT_TRUE(manager->unregisterConnection(handle, lease));

        if (c.unplug)
            sim.unplug();
        else
            sim.device().faults().setSilent(true);
        LineLog::instance().clear();
        EventLog::instance().clear();
        lease->sendCommand(eCMDC55_STOP, 0, 0, 0, nullptr, true);
        controller->cancelWaits();
        const auto start = std::chrono::steady_clock::now();
        lease->close();
        // Bounded by the reply deadlines of what was queued (3 x 300 ms each),
        // not by the box; only a hang comes near this.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_FALSE(lease->hasConnection());

        LineLog& lines = LineLog::instance();
        size_t told = 0;
        for (const char* line : c.lines)
            told += lines.count(line);
        EXPECT_GE(told, 1u);
        ASSERT_TRUE(EventLog::instance().waitForEither(c.event, c.orEvent));
        ASSERT_TRUE(EventLog::instance().drain());
        EXPECT_GE(EventLog::instance().count(handle, c.event) +
                      (c.event == c.orEvent ? 0 : EventLog::instance().count(handle, c.orEvent)),
                  1u);
    }
}

} // namespace
} // namespace QuorixSDK
