// A recording on a live serial connection to the simulated box: status
// replies arrive every 50 ms with the line's own jitter, and the rows still
// keep the logging interval over the whole recording, without drift.
#include "StageTestSupport.h"
#include "controller/ControllerTestSupport.h"
#include "controller/SerialController.h"
#include "stages/Stage.h"
#include "system/Settings.h"

#include "SerialSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace QuorixSDK {
namespace {

constexpr auto kPatience = std::chrono::seconds(30); // only a hang reaches it

TEST(RecordingOnSimulatedBox, RowsKeepTheLoggingIntervalWithoutDrift)
{
    // The program's log set-up (callback mode) stays as it is.
    SetAllowDataLogging(true);
    sim::SerialSim box(sim::SimConfig::forKind(sim::SimKind::Standard));
    ASSERT_TRUE(box.ok()) << box.error();
    auto controller = std::make_unique<SerialController>();
    CommsInfo info = test::simSerialInfo(box.portPath());
    ASSERT_EQ(controller->open(&info, nullptr, false), eConnectionStatusConnected);
    auto* stage = dynamic_cast<Stage*>(controller->getStage());
    ASSERT_NE(stage, nullptr);

    // Each recording lasts as long as the box takes to answer 50 status
    // requests (about 2.5 s); the rows are checked against the time it took.
    constexpr std::size_t kReplies = 50;
    for (std::uint32_t interval : {100U, 200U, 1000U}) {
        SCOPED_TRACE(interval);
        stage->setDataLoggerRate(interval);
        const std::size_t polled =
            box.device().wireLog().count(sim::WireEvent::Request, eCMDC55_GETSTATUS);
        const auto start = std::chrono::steady_clock::now();
        stage->startDataRecording(stagetest::tempDir() + "/cadence-" + std::to_string(interval));
        const std::string file = stage->dataFileName();
        ASSERT_TRUE(box.device().wireLog().waitForCount(sim::WireEvent::Request, eCMDC55_GETSTATUS,
                                                        polled + kReplies, kPatience));
        stage->stopDataRecording();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);

        const auto lines = stagetest::splitLines(stagetest::readFile(file));
        ASSERT_GE(lines.size(), 1U); // the header
        const long rows = static_cast<long>(lines.size()) - 1;
        // One row per tick that passed; the last tick may still have been
        // waiting for its reply, and one late reply may have skipped a tick.
        const long ticks = static_cast<long>(elapsed.count() / interval);
        EXPECT_LE(rows, ticks) << elapsed.count() << " ms";
        EXPECT_GE(rows, ticks - 2) << elapsed.count() << " ms";
    }
    controller->cancelWaits();
    controller->close();
    SetAllowDataLogging(false);
}

} // namespace
} // namespace QuorixSDK
