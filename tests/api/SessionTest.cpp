// A whole application session through the public functions against a
// simulated box with a standard heating stage on USB: identity and stage,
// values, a heating ramp that the box carries out, and a CSV recording.
#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace QuorixSDK::apitest {
namespace {

using Kind = Recorder::Kind;

class SessionTest : public ApiTest
{
protected:
    void SetUp() override
    {
        // The simulated box is attached before `initialise` and the USB open, so the open finds
        // it.
        box_ = hid_->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
        // A simulated minute per real second: the ramp shows within a few
        // status replies.
        box_->device().setTimeScale(60.0);
        initialise();
        // Registered after `initialise` and before the open; `moreUpdates` and the heater wait
        // both read the events it gathers.
        Recorder::registerNewValue();
        ASSERT_NO_FATAL_FAILURE(openUsb(handle_));
        ASSERT_NE(handle_, 0u);
    }

    // Sends one message on the session handle; a failed send is reported with its code, but the
    // result is returned anyway.
    Variant ask(std::uint32_t code, Variant p1 = Variant(), Variant p2 = Variant())
    {
        Variant result;
        EXPECT_TRUE(message(code, handle_, result, p1, p2)) << code;
        return result;
    }
    float value(StageValueType type)
    {
        return ask(eQuorixFunctionMsgCode_GetValue, Variant(static_cast<std::uint32_t>(type)))
            .vFloat32;
    }
    bool set(StageValueType type, float v)
    {
        return ask(eQuorixFunctionMsgCode_SetValue, Variant(static_cast<std::uint32_t>(type)),
                   Variant(v))
            .vBoolean;
    }
    /// Waits for `count` more status updates.
    bool moreUpdates(std::size_t count)
    {
        // The target is an absolute total: with 7 updates so far and `count` 3, it waits until the
        // events hold 10 NewValue entries.
        const std::size_t target = Recorder::instance().newValues() + count;
        return Recorder::instance().waitUntil([&](const std::vector<Recorder::Event>& events) {
            std::size_t n = 0;
            for (const auto& e : events)
                n += e.kind == Kind::NewValue ? 1 : 0;
            return n >= target;
        });
    }

    std::shared_ptr<sim::HidSimDevice> box_;
    std::uint64_t handle_ = 0;
};

TEST_F(SessionTest, TheStageIsReachableAndAHeatingRampRuns)
{
    // At least one status update before stage identity and values are read.
    ASSERT_TRUE(moreUpdates(1));
    EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetStageType).vUint32,
              static_cast<std::uint32_t>(eStageGroupStandard));
    // The buffer size goes with the pointer as the second parameter, so the name is written within
    // 32 bytes.
    char name[32];
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_GetStageName, pointer(name), Variant(32u)).vBoolean);
    EXPECT_GT(std::string(name).size(), 0u);
    // Kept as the baseline the ramp must rise above.
    const float start = value(eStageValueTypeHeater1Temp);
    EXPECT_GT(start, 0.0F);
    EXPECT_LT(start, 50.0F);

    EXPECT_TRUE(set(eStageValueTypeHeater1Rate, 30.0F));
    EXPECT_TRUE(set(eStageValueTypeHeater1Limit, 80.0F));
    EXPECT_FLOAT_EQ(value(eStageValueTypeHeater1Rate), 30.0F);
    EXPECT_FLOAT_EQ(value(eStageValueTypeHeater1Limit), 80.0F);
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartHeating, Variant(true)).vBoolean);

    // The box reports the heater started, and the temperature climbs.
    ASSERT_TRUE(Recorder::instance().waitUntil([](const std::vector<Recorder::Event>& events) {
        for (const auto& e : events) {
            // Each NewValue event's code is read back as a controller status word to test its
            // heater-started flag.
            ControllerStatus s{};
            s.value = e.code;
            if (e.kind == Kind::NewValue && s.flag.heater1Started)
                return true;
        }
        return false;
    }));
    // Twenty more updates, then the temperature must have climbed more than 1 degree above the
    // baseline.
    ASSERT_TRUE(moreUpdates(20));
    EXPECT_GT(value(eStageValueTypeHeater1Temp), start + 1.0F);
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_GetStatus).vUint64 & (1u << 2));

    // Heating is switched off before the comms are closed, ending the session as the public
    // functions would.
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartHeating, Variant(false)).vBoolean);
    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle_, result));
    EXPECT_TRUE(result.vBoolean);
}

TEST_F(SessionTest, RecordingWritesADataFileOnlyWhenAllowed)
{
    const char* dir =
        std::getenv("QUORIX_TEST_TMP"); // NOLINT(concurrency-mt-unsafe): no thread reads it
    // The process id keeps concurrent runs from sharing a folder; without the variable the folder
    // goes under the current directory.
    const std::filesystem::path folder = std::filesystem::path(dir != nullptr ? dir : ".") /
                                         ("session-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string base = (folder / "run").string();

    // Not allowed: the row reports true (the stage was asked) but no file.
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartDataRecording, pointer(base.data())).vBoolean);
    // Enough updates that any recording would have written rows, so the empty folder below is
    // meaningful.
    ASSERT_TRUE(moreUpdates(3));
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StopDataRecording).vBoolean);
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // Logging is allowed and the logger rate set before recording starts again.
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_AllowDataLogging).vBoolean);
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_SetDataLoggerRate, Variant(0u)).vBoolean);
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartDataRecording, pointer(base.data())).vBoolean);
    ASSERT_TRUE(moreUpdates(5));
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StopDataRecording).vBoolean);

    std::size_t files = 0;
    // Every file in the folder must have a header naming the heater 1 temperature and at least one
    // non-empty data row.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        std::ifstream in(entry.path());
        std::string header, row;
        ASSERT_TRUE(std::getline(in, header));
        EXPECT_NE(header.find("Heater 1 Temp"), std::string::npos);
        ASSERT_TRUE(std::getline(in, row));
        EXPECT_FALSE(row.empty());
    }
    // Exactly one file: the refused first recording left none behind.
    EXPECT_EQ(files, 1u);
    // Reached only if no assertion above failed, since a failed ASSERT returns early.
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace QuorixSDK::apitest
