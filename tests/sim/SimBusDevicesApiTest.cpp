// The bus devices end to end: a simulated box on USB with the humidity
// generator, the liquid nitrogen pump, the keypad and the water cooling pump
// (and an imaging station box of its own kind), opened and driven through
// the public C interface only.  The library's view must agree with the box:
// each device is present with the identity the box gives it, the humidity
// follows its set point while the control runs, and the pump and cooling
// commands reach the box.  A box without the devices answers their queries
// with replies of another family: no device is made and every message of
// theirs is refused.  Simulated time runs fast; every wait is on the
// library's new-value events, with a deadline.
#include "models/HumidityGeneratorModel.h"
#include "models/ImagingStationModel.h"
#include "models/WaterCoolingModel.h"
#include "sim/SimApiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

// Remembers the configuration each test opened with, so the library's answers can be compared with
// the identities the box was built from.
class SimBusDevicesApi : public SimBoxApiTest
{
protected:
    // Defaults to the controller's product id; the imaging station test passes its own.
    void open(sim::SimConfig config, std::uint16_t productId = eUSBProductIDController)
    {
        config_ = config;
        // A simulated minute in 0.3 s.
        openBox(config, 200.0, productId);
    }
    // Applying the BusDevices profile to a standard configuration adds the bus devices to it.
    void openBusDevicesBox()
    {
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        sim::applyProfile(sim::SimProfile::BusDevices, config);
        open(config);
    }

    // The message must itself be accepted (the EXPECT), but its boolean result decides whether the
    // buffer is used; a false result gives the "(refused)" marker that the tests without devices
    // compare against. The zeroed 32-byte buffer ends any shorter name with a terminator.
    std::string text(std::uint32_t code, std::uint32_t type)
    {
        char buffer[32] = {};
        Variant result;
        EXPECT_TRUE(message(code, handle_, result, pointer(buffer), Variant(type)));
        return result.vBoolean ? std::string(buffer) : std::string("(refused)");
    }
    bool conditioning()
    {
        // The model is read inside withModel; a box without a humidity generator counts as not
        // conditioning.
        return withBox([](sim::SimController& m) {
            const auto* hg =
                m.busDeviceAs<sim::HumidityGeneratorModel>(sim::SimBusDevice::HumidityGenerator);
            return hg != nullptr && hg->conditioning();
        });
    }
    bool cooling()
    {
        return withBox([](sim::SimController& m) {
            const auto* pump =
                m.busDeviceAs<sim::WaterCoolingModel>(sim::SimBusDevice::WaterCoolingPump);
            return pump != nullptr && pump->running();
        });
    }
    // Empty when the box has no imaging station or the station has had no command yet.
    std::optional<std::uint32_t> imagingCommand()
    {
        return withBox([](sim::SimController& m) {
            const auto* station =
                m.busDeviceAs<sim::ImagingStationModel>(sim::SimBusDevice::ImagingStation);
            return station != nullptr ? station->lastCommand() : std::nullopt;
        });
    }

    sim::SimConfig config_;
};

TEST_F(SimBusDevicesApi, EachDeviceIsPresentWithTheBoxsIdentity)
{
    openBusDevicesBox();
    // details refers to fields of config_, which lives as long as the fixture, so the reference
    // stays valid through the loop.
    struct Case
    {
        std::uint32_t type;
        const sim::SimDetails& details;
    };
    const Case cases[] = {
        {eBusDeviceHG55, config_.humidityGenerator},
        {eBusDeviceLNP, config_.liquidNitrogenPump},
        {eBusDeviceKeypod, config_.keypod},
        {eBusDeviceCW56, config_.waterCoolingPump},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_TRUE(ask(eQuorixFunctionMsgCode_IsBusDeviceConnected, Variant(c.type)).vBoolean);
        EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetBusDeviceId, Variant(c.type)).vUint32,
                  c.details.modelCode);
        EXPECT_EQ(text(eQuorixFunctionMsgCode_GetBusDeviceName, c.type), c.details.name);
        EXPECT_EQ(text(eQuorixFunctionMsgCode_GetBusDeviceSerial, c.type), c.details.serial);
        EXPECT_EQ(text(eQuorixFunctionMsgCode_GetBusDeviceFirmwareVersion, c.type),
                  c.details.firmware);
        EXPECT_EQ(text(eQuorixFunctionMsgCode_GetBusDeviceHardwareVersion, c.type),
                  c.details.hardware);
    }
    // The standard box is not asked for an imaging station.
    EXPECT_FALSE(
        ask(eQuorixFunctionMsgCode_IsBusDeviceConnected, Variant(std::uint32_t{4})).vBoolean);
    // The humidity generator's cable.
    EXPECT_EQ(text(eQuorixFunctionMsgCode_GetHG55CableName, 0), config_.humidityCable.name);
    EXPECT_EQ(text(eQuorixFunctionMsgCode_GetHG55CableSerial, 0), config_.humidityCable.serial);
    EXPECT_EQ(text(eQuorixFunctionMsgCode_GetHG55CableVersion, 0), config_.humidityCable.hardware);
    // The pump's model tests and limits.
    EXPECT_TRUE(value(eStageValueTypeLnpModelA).vBoolean);
    EXPECT_FALSE(value(eStageValueTypeLnpModelB).vBoolean);
    EXPECT_FLOAT_EQ(ask(eQuorixFunctionMsgCode_GetMaxValue,
                        Variant(std::uint32_t{eStageValueTypeHeater1LnpSpeed}))
                        .vFloat32,
                    100.0F);
}

TEST_F(SimBusDevicesApi, HumidityReachesItsSetPointAndDriftsBackWhenStopped)
{
    openBusDevicesBox();
    // The humidity starts within 0.5 of the model's room value, before any control runs.
    const float room = value(eStageValueTypeHumidity).vFloat32;
    EXPECT_NEAR(room, sim::HumidityGeneratorModel::kRoomHumidity, 0.5);
    EXPECT_FALSE(set(eStageValueTypeHumiditySetPoint, 120.0F)); // beyond 100 %
    ASSERT_TRUE(set(eStageValueTypeHumiditySetPoint, 65.0F));
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartHumidity, Variant(true)).vBoolean);
    // Starting again while it runs is refused once the box reports it runs.
    ASSERT_TRUE(eventually([&] { return (value(eStageValueTypeHumidity).vFloat32) > room + 1; }));
    EXPECT_FALSE(ask(eQuorixFunctionMsgCode_StartHumidity, Variant(true)).vBoolean);
    EXPECT_FLOAT_EQ(value(eStageValueTypeHumiditySetPoint).vFloat32, 65.0F);
    // Converges to within 0.5 of the 65 set point through status updates only.
    ASSERT_TRUE(eventually(
        [&] { return std::fabs(value(eStageValueTypeHumidity).vFloat32 - 65.0F) < 0.5F; }));

    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartHumidity, Variant(false)).vBoolean);
    // After the stop, the humidity drifts down below 60 without any set point.
    ASSERT_TRUE(eventually([&] { return value(eStageValueTypeHumidity).vFloat32 < 60.0F; }));

    // Desiccant conditioning runs for a while and ends by itself.
    EXPECT_TRUE(
        ask(eQuorixFunctionMsgCode_StartHumidityDesiccantConditioning, Variant(true)).vBoolean);
    // Waits first for conditioning to start, then for it to end on its own; the dry time is then
    // non-zero.
    ASSERT_TRUE(eventually([&] { return conditioning(); }));
    ASSERT_TRUE(eventually([&] { return !conditioning(); }));
    EXPECT_GT(value(eStageValueTypeHumidityDryTime).vUint32, 0U);
}

TEST_F(SimBusDevicesApi, PumpAndCoolingCommandsReachTheBox)
{
    openBusDevicesBox();
    // Reads the raw 32-bit value the model stores for a parameter id; it is empty until the box
    // has received a write for that id.
    auto parameter = [&](std::uint16_t id) {
        return withBox([id](sim::SimController& m) { return m.parameter(id); });
    };
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_LnpSetSpeed, Variant(40u)).vBoolean);
    ASSERT_TRUE(eventually([&] { return parameter(0x0388).has_value(); }));
    // bit_cast reads the stored bits as a float, so a speed of 40 shows as 40.0f.
    EXPECT_EQ(std::bit_cast<float>(*parameter(0x0388)), 40.0F);
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_LnpSetMode, Variant(true)).vBoolean);
    // After the mode switch, the same parameter reads 255.0f.
    ASSERT_TRUE(eventually([&] { return std::bit_cast<float>(*parameter(0x0388)) == 255.0F; }));

    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CW56Start, handle_, result));
    ASSERT_TRUE(eventually([&] { return cooling(); }));
    // The water cools: the stage's cooling record shows it.
    ASSERT_TRUE(eventually([&] {
        // The cooling record is eight floats; the test needs the first below ambient by more than
        // a degree and the second positive.
        std::array<float, 8> record{};
        ask(eQuorixFunctionMsgCode_GetValue,
            Variant(static_cast<std::uint32_t>(eStageValueTypeWaterCoolingData)),
            pointer(record.data()));
        return record[0] < config_.ambient - 1.0F && record[1] > 0.0F;
    }));
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CW56Stop, handle_, result));
    ASSERT_TRUE(eventually([&] { return !cooling(); }));
}

/// The cells of one CSV line.
std::vector<std::string> cells(const std::string& line)
{
    // Splits on commas with no quoting; a trailing empty cell is not produced, and an empty line
    // gives no cells.
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ','))
        out.push_back(cell);
    return out;
}

TEST_F(SimBusDevicesApi, TheDataFileCarriesTheHumidityAndCoolingColumns)
{
    openBusDevicesBox();
    ASSERT_TRUE(set(eStageValueTypeHumiditySetPoint, 65.0F));
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartHumidity, Variant(true)).vBoolean);
    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CW56Start, handle_, result));
    ASSERT_TRUE(eventually([&] { return value(eStageValueTypeHumidity).vFloat32 > 45.0F; }));
    ASSERT_TRUE(eventually([&] { return cooling(); }));

    const char* dir =
        std::getenv("QUORIX_TEST_TMP"); // NOLINT(concurrency-mt-unsafe): no thread writes it
    // One folder per process, under the test directory or the working directory, so runs do not
    // mix their files.
    const std::filesystem::path folder =
        std::filesystem::path(dir != nullptr ? dir : ".") / ("bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string base = (folder / "bus").string();
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_AllowDataLogging).vBoolean);
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_SetDataLoggerRate, Variant(0u)).vBoolean);
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartDataRecording, pointer(base.data())).vBoolean);
    // The count is taken after recording starts; waiting for ten more status events lets rows be
    // written before the stop.
    const std::size_t seen = Recorder::instance().newValues();
    ASSERT_TRUE(Recorder::instance().waitFor(Recorder::Kind::NewValue, seen + 10));
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StopDataRecording).vBoolean);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    // The library picks the file name from the base, so the test takes the only file in the
    // folder.
    ASSERT_EQ(files.size(), 1U);
    std::ifstream in(files[0]);
    std::string header, row, last;
    ASSERT_TRUE(std::getline(in, header));
    // Keeps the last non-empty row, skipping any blank line at the end.
    while (std::getline(in, row)) {
        if (!row.empty())
            last = row;
    }
    ASSERT_FALSE(last.empty());
    const std::vector<std::string> names = cells(header);
    const std::vector<std::string> values = cells(last);
    // A missing column fails the expectation; a position past the end of the row reads as NaN,
    // which fails every comparison below.
    auto column = [&](const std::string& name) {
        const auto it = std::find(names.begin(), names.end(), name);
        EXPECT_NE(it, names.end()) << name;
        const auto at = static_cast<std::size_t>(it - names.begin());
        return at < values.size() ? std::stod(values[at]) : std::nan("");
    };
    EXPECT_GT(column("Humidity: RH"), 45.0);
    EXPECT_DOUBLE_EQ(column("Humidity: RH Set Point"), 65.0);
    EXPECT_DOUBLE_EQ(column("WCP Fan rpm"), 2400.0);
    EXPECT_LT(column("WCP Water Cooling Temp"), config_.ambient);
    // The folder is removed only when every ASSERT above has passed.
    std::filesystem::remove_all(folder);
}

TEST_F(SimBusDevicesApi, ABoxWithoutTheDevicesRefusesTheirMessages)
{
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    open(config); // no bus devices: their queries get replies of another family
    // Device types 1 to 5 are each reported absent, with id 0 and a refused name.
    for (std::uint32_t type = 1; type <= 5; ++type) {
        EXPECT_FALSE(ask(eQuorixFunctionMsgCode_IsBusDeviceConnected, Variant(type)).vBoolean)
            << type;
        EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetBusDeviceId, Variant(type)).vUint32, 0U) << type;
        EXPECT_EQ(text(eQuorixFunctionMsgCode_GetBusDeviceName, type), "(refused)") << type;
    }
    const std::pair<std::uint32_t, Variant> refused[] = {
        {eQuorixFunctionMsgCode_StartHumidity, Variant(true)},
        {eQuorixFunctionMsgCode_StartHumidityDesiccantConditioning, Variant(true)},
        {eQuorixFunctionMsgCode_LnpSetMode, Variant(true)},
        {eQuorixFunctionMsgCode_LnpSetSpeed, Variant(10u)},
    };
    for (const auto& [code, p1] : refused)
        EXPECT_FALSE(ask(code, p1).vBoolean) << code;
    EXPECT_FALSE(set(eStageValueTypeHumiditySetPoint, 50.0F));
    Variant result;
    EXPECT_FALSE(message(eQuorixFunctionMsgCode_CW56Start, handle_, result));
    EXPECT_FALSE(message(eQuorixFunctionMsgCode_CW56Stop, handle_, result));
    EXPECT_EQ(text(eQuorixFunctionMsgCode_GetHG55CableName, 0), "(refused)");
    // The refusals come from the library: the box's log shows no 0x0340 request.
    EXPECT_EQ(box_->device().wireLog().count(sim::WireEvent::Request, 0x0340), 0U);
}

TEST_F(SimBusDevicesApi, TheImagingStationBoxTakesItsCommand)
{
    open(sim::SimConfig::forKind(sim::SimKind::ImagingStation), eUSBProductIDImagingStation);
    // The station may not be reported right after the open, so its presence is polled status event
    // by status event.
    ASSERT_TRUE(eventually([&] {
        return ask(eQuorixFunctionMsgCode_IsBusDeviceConnected,
                   Variant(std::uint32_t{eBusDeviceImagingStation}))
            .vBoolean;
    }));
    EXPECT_EQ(text(eQuorixFunctionMsgCode_GetBusDeviceName, eBusDeviceImagingStation),
              config_.imagingStation.name);
    // The command travels in the Variant's vUint32 field, set directly.
    Variant command;
    command.vUint32 = 0x2A;
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_SetValue,
                    Variant(static_cast<std::uint32_t>(eStageValueTypeImagingCommand652)), command)
                    .vBoolean);
    // The box's imaging station model records 0x2A as its last command, so the value crossed the
    // wire unchanged.
    ASSERT_TRUE(eventually([&] { return imagingCommand() == std::optional<std::uint32_t>(0x2A); }));
}

} // namespace
} // namespace QuorixSDK::apitest
