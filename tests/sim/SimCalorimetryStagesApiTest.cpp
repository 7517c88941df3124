// The calorimetry, freeze-drying and motor-stage profiles end to end: a
// simulated box on USB, opened and driven through the public C interface
// only.  A heating run through the sample's transition records a peak in the
// CSV file; the gain and modulation messages reach the box; the
// freeze-drying chamber pumps down as the library reads its gauges; the
// motor stage's axes move where the library sends them.  Simulated time runs
// fast; every wait is on the library's new-value events, with a deadline.
#include "models/CalorimetryStageModel.h"
#include "models/MotorDrivenStageModel.h"
#include "sim/SimApiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

class SimFamilyStageApi : public SimBoxApiTest
{
protected:
    // Starts from the standard configuration and lets the profile overlay it, so each test gets
    // the stage family it names; timeScale is the number of simulated seconds that pass per real
    // second.
    void open(sim::SimProfile profile, double timeScale)
    {
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        sim::applyProfile(profile, config);
        openBox(config, timeScale);
    }
    // Wraps a stage value type as the 32-bit unsigned Variant that GetMaxValue and GetMinValue
    // take as their parameter.
    static Variant type(StageValueType t) { return Variant(static_cast<std::uint32_t>(t)); }
};

// Splits one CSV line on commas. std::getline drops a trailing empty cell, so "a,b," gives two
// cells; the row check against the header size relies on this.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ','))
        cells.push_back(cell);
    return cells;
}

TEST_F(SimFamilyStageApi, CalorimetryRunThroughTheTransitionRecordsAPeak)
{
    // 30 C/min at 12 simulated seconds per second: about 0.3 C between two
    // status replies, a run of 12 C in two seconds.
    ASSERT_NO_FATAL_FAILURE(open(sim::SimProfile::CalorimetryStage, 12.0));
    // Sets the simulated stage to 74 C, then waits until the library's own reading shows it. This
    // keeps the first recorded rows below the 75 to 77 C baseline window.
    withBox([](sim::SimController& m) { m.thermal().setTemperature(74.0F); });
    ASSERT_TRUE(eventually([&] { return value(eStageValueTypeHeater1Temp).vFloat32 < 75.0F; }));

    namespace fs = std::filesystem;
    // A fresh, empty directory, so the single file the recording leaves behind can be found by
    // listing it.
    const fs::path dir = fs::path(::testing::TempDir()) / "quorix-calorimetry-run";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The library is given a base name, not a file name. base must outlive the StartDataRecording
    // call because only its buffer is passed.
    std::string base = (dir / "run").string();
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_AllowDataLogging).vBoolean);
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_StartDataRecording, pointer(base.data())).vBoolean);
    // From 74 C to the 86 C limit is 12 C. At 30 C/min that takes 24 simulated seconds, which is 2
    // real seconds at 12x.
    ASSERT_TRUE(set(eStageValueTypeHeater1Rate, Variant(30.0F)));
    ASSERT_TRUE(set(eStageValueTypeHeater1Limit, Variant(86.0F)));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_StartHeating, Variant(true)).vBoolean);
    ASSERT_TRUE(eventually([&] { return value(eStageValueTypeHeater1Temp).vFloat32 >= 85.0F; }))
        << value(eStageValueTypeHeater1Temp).vFloat32;
    // Recording is stopped before the file is read, so its rows are complete.
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_StopDataRecording).vBoolean);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1U);
    std::ifstream in(files[0]);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const auto header = split(line);
    // Returns header.size() when the name is absent, which the three ASSERT_LT checks turn into a
    // failure.
    const auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin());
    };
    const std::size_t count = column("DSC Count");
    const std::size_t power = column("DSC Power");
    const std::size_t temperature = column("Heater 1 Temp");
    ASSERT_LT(count, header.size());
    ASSERT_LT(power, header.size());
    ASSERT_LT(temperature, header.size());
    // Tracks the largest count, the temperature and power on its row, and the largest count seen
    // in the pre-transition window.
    float peak = 0.0F, peakAt = 0.0F, peakPower = 0.0F, baseline = 0.0F;
    std::size_t rows = 0;
    while (std::getline(in, line)) {
        const auto cells = split(line);
        ASSERT_EQ(cells.size(), header.size()) << line;
        ++rows;
        const float t = std::stof(cells[temperature]);
        const float c = std::stof(cells[count]);
        if (c > peak) {
            peak = c;
            peakAt = t;
            peakPower = std::stof(cells[power]);
        }
        // Between 75 and 77 C the sample is heating but not yet in its transition, so the count
        // here is the baseline heat flow.
        if (t > 75.0F && t < 77.0F)
            baseline = std::max(baseline, c);
    }
    EXPECT_GT(rows, 10U);
    // The tolerance is 1 C because rows arrive about 0.3 C apart at this rate, coarser than in the
    // direct model test.
    EXPECT_NEAR(peakAt, sim::CalorimetryStageModel::kTransition, 1.0F);
    EXPECT_GT(baseline, 0.0F);
    EXPECT_GT(peak, 3.0F * baseline);
    EXPECT_GT(peakPower, 0.0F);
    fs::remove_all(dir);
}

TEST_F(SimFamilyStageApi, GainAndModulationReachTheBox)
{
    ASSERT_NO_FATAL_FAILURE(open(sim::SimProfile::CalorimetryV1Stage, 1.0));
    // The gains are controller words 1 to 3, sent together by message 44.
    ASSERT_TRUE(set(eStageValueTypeControllerWord1, Variant(2U)));
    ASSERT_TRUE(set(eStageValueTypeControllerWord2, Variant(3U)));
    ASSERT_TRUE(set(eStageValueTypeControllerWord3, Variant(4U)));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_DscSendGainValues).vBoolean);
    // Reads the model's gains inside withBox, under the box's own access, since the library writes
    // them from another thread.
    const auto gains = [&] {
        return withBox([](sim::SimController& m) {
            return dynamic_cast<sim::CalorimetryStageModel&>(m.temperatureStage()).gains();
        });
    };
    // Polled with eventually because the three words travel to the box over the simulated USB link
    // after the call returns.
    ASSERT_TRUE(eventually([&] { return gains() == std::array<std::uint32_t, 3>{2, 3, 4}; }));

    // These three messages are only checked for acceptance; nothing is read back from the box for
    // them.
    for (auto code : {eQuorixFunctionMsgCode_DscSendPowerValues,
                      eQuorixFunctionMsgCode_DscSendBaselinePowerValues,
                      eQuorixFunctionMsgCode_DscSendTuaValues})
        EXPECT_TRUE(ask(code).vBoolean) << code;

    // Byte 7 of settings and the selector get distinct values, so the box's record shows each
    // landed in its own place: byte 7 and byte 8.
    DSCModulationData data{};
    data.settings[7] = 0x77;
    data.selector = 2;
    // A null record pointer is refused rather than sent.
    EXPECT_FALSE(ask(eQuorixFunctionMsgCode_DscSendModulationData, pointer(nullptr)).vBoolean);
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_DscSendModulationData, pointer(&data)).vBoolean);
    const auto modulation = [&] {
        return withBox([](sim::SimController& m) {
            const auto& stage = dynamic_cast<sim::CalorimetryStageModel&>(m.temperatureStage());
            return std::make_pair(stage.modulationCount(), stage.modulation());
        });
    };
    ASSERT_TRUE(eventually([&] { return modulation().first == 1; }));
    EXPECT_EQ(modulation().second[7], 0x77);
    EXPECT_EQ(modulation().second[8], 2);
    // Confirms at least one modulation request appeared on the wire, not only the model's count.
    EXPECT_TRUE(box_->device().wireLog().waitForCount(sim::WireEvent::Request,
                                                      eCMDC55_DSCMODULATION, 1, kPatience));
}

TEST_F(SimFamilyStageApi, FreezeDryingGaugesFollowTheChamber)
{
    // At 60x, the pump-down that takes minutes of simulated time finishes within the test's
    // patience.
    ASSERT_NO_FATAL_FAILURE(open(sim::SimProfile::FreezeDryingStage, 60.0));
    const auto gauge = [&](std::uint32_t index) {
        return value(eStageValueTypeVacuum, Variant(index)).vFloat32;
    };
    // At rest the chamber sits at about 1000, with the valve closed.
    EXPECT_NEAR(gauge(0), 1000.0F, 1.0F);
    EXPECT_EQ(value(eStageValueTypeVacuumValveStatus).vUint32, 1U); // closed
    // Writing the set point starts the pump-down. Waiting for gauge 0 to drop below 10 shows the
    // library keeps reading the gauges as they fall.
    ASSERT_TRUE(set(eStageValueTypeFdvsParam997, Variant(0.5F)));
    ASSERT_TRUE(eventually([&] { return gauge(0) < 10.0F; })) << gauge(0);
    EXPECT_EQ(gauge(1), gauge(0)) << "indexes 0 and 1 both read gauge 1";
    // Index 2 reads a gauge that stays below the chamber gauge while pumping.
    EXPECT_LT(gauge(2), gauge(0));
    // The set point written through parameter 997 reads back through value 196.
    EXPECT_FLOAT_EQ(value(eStageValueTypeFdvsValue196).vFloat32, 0.5F);
    EXPECT_EQ(value(eStageValueTypeVacuumValveStatus).vUint32, 2U); // open
}

TEST_F(SimFamilyStageApi, MotorStageAxesMoveWhereTheLibrarySendsThem)
{
    ASSERT_NO_FATAL_FAILURE(open(sim::SimProfile::MotorStage, 10.0));
    // Each axis pairs its motor index for StartMotors with its three value types and its bit in
    // the motor status word.
    struct Axis
    {
        std::uint32_t motor;
        StageValueType target, velocity, position;
        std::uint32_t standing; // bit of the stage's motor status word
    };
    const Axis axes[] = {
        {0, eStageValueTypeMotorSetPointX, eStageValueTypeMotorVelX, eStageValueTypeMotorPosX, 1},
        {1, eStageValueTypeMotorSetPointY, eStageValueTypeMotorVelY, eStageValueTypeMotorPosY, 2},
        {2, eStageValueTypeMotorSetPointZ, eStageValueTypeMotorVelZ, eStageValueTypeMotorPosZ, 4},
    };
    for (const Axis& a : axes) {
        SCOPED_TRACE(a.motor);
        // The velocity's minimum is minus its maximum on a motor-driven stage.
        const float top = ask(eQuorixFunctionMsgCode_GetMaxValue, type(a.velocity)).vFloat32;
        EXPECT_GT(top, 0.0F);
        EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetMinValue, type(a.velocity)).vFloat32, -top);
        const float from = value(a.position).vFloat32;
        ASSERT_TRUE(set(a.velocity, Variant(top)));
        // The target is relative to where the axis stands now, so the loop works whatever position
        // a previous axis left behind.
        ASSERT_TRUE(set(a.target, Variant(from + 500.0F)));
        ASSERT_TRUE(
            ask(eQuorixFunctionMsgCode_StartMotors, Variant(true), Variant(a.motor)).vBoolean);
        // The axis must both reach the target within 0.05 and report itself standing, so stopping
        // short or overshooting while still moving both fail.
        ASSERT_TRUE(eventually([&] {
            return std::fabs(value(a.position).vFloat32 - (from + 500.0F)) < 0.05F &&
                   (value(eStageValueTypeMotorStatus).vUint32 & a.standing) != 0;
        })) << value(a.position).vFloat32;
    }

    // The motor setting accepts 1 but refuses 2. The refused write leaves 1 in place, and the
    // reported maximum is 1.
    EXPECT_TRUE(set(eStageValueTypeStageMotorSetting, Variant(1U)));
    EXPECT_FALSE(set(eStageValueTypeStageMotorSetting, Variant(2U)));
    EXPECT_EQ(value(eStageValueTypeStageMotorSetting).vUint32, 1U);
    EXPECT_EQ(
        ask(eQuorixFunctionMsgCode_GetMaxValue, type(eStageValueTypeStageMotorSetting)).vUint32,
        1U);
    // The accepted setting must also reach the box's motor-driven stage model, not only the
    // library's cache.
    ASSERT_TRUE(eventually([&] {
        return withBox([](sim::SimController& m) {
                   return dynamic_cast<sim::MotorDrivenStageModel&>(m.temperatureStage())
                       .motorSetting();
               }) == 1;
    }));
}

} // namespace
} // namespace QuorixSDK::apitest
