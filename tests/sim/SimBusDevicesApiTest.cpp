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
#include "api/ApiTestSupport.h"
#include "models/HumidityGeneratorModel.h"
#include "models/ImagingStationModel.h"
#include "models/WaterCoolingModel.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace QuorixSDK::apitest {
namespace {

class SimBusDevicesApi : public ApiTest
{
protected:
    void open(sim::SimConfig config, std::uint16_t productId = eUSBProductIDController)
    {
        config_ = config;
        box_ = hid_->attach(std::move(config));
        // A simulated minute in 0.3 s.
        box_->device().setTimeScale(200.0);
        initialise();
        Recorder::registerNewValue();
        CommsInfo info{};
        quorixInitialiseUSBCommsInfo(&info, nullptr);
        info.settings.usb.productID = productId;
        Variant result;
        ASSERT_TRUE(message(eQuorixFunctionMsgCode_OpenComms, 0, result, pointer(&info),
                            pointer(&handle_)));
        ASSERT_EQ(result.vUint32, static_cast<std::uint32_t>(eConnectionStatusConnected));
        // The imaging station answers the status request with its status.
        const std::uint16_t status = config_.kind == sim::SimKind::ImagingStation ? 0x0650 : 0x0300;
        ASSERT_TRUE(
            box_->device().wireLog().waitForCount(sim::WireEvent::Reply, status, 2, kPatience));
    }
    void openBusDevicesBox()
    {
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        sim::applyProfile(sim::SimProfile::BusDevices, config);
        open(config);
    }

    Variant ask(std::uint32_t code, Variant p1 = Variant(), Variant p2 = Variant())
    {
        Variant result;
        EXPECT_TRUE(message(code, handle_, result, p1, p2)) << code;
        return result;
    }
    Variant value(StageValueType type)
    {
        return ask(eQuorixFunctionMsgCode_GetValue, Variant(static_cast<std::uint32_t>(type)));
    }
    bool set(StageValueType type, float v)
    {
        return ask(eQuorixFunctionMsgCode_SetValue, Variant(static_cast<std::uint32_t>(type)),
                   Variant(v))
            .vBoolean;
    }
    std::string text(std::uint32_t code, std::uint32_t type)
    {
        char buffer[32] = {};
        Variant result;
        EXPECT_TRUE(message(code, handle_, result, pointer(buffer), Variant(type)));
        return result.vBoolean ? std::string(buffer) : std::string("(refused)");
    }
    template <typename F> auto withBox(F&& f) { return box_->device().withModel(f); }
    bool conditioning()
    {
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
    std::optional<std::uint32_t> imagingCommand()
    {
        return withBox([](sim::SimController& m) {
            const auto* station =
                m.busDeviceAs<sim::ImagingStationModel>(sim::SimBusDevice::ImagingStation);
            return station != nullptr ? station->lastCommand() : std::nullopt;
        });
    }

    /// Waits, status reply by status reply, until `done` holds.
    bool eventually(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done()) {
            const std::size_t seen = Recorder::instance().newValues();
            if (std::chrono::steady_clock::now() > deadline ||
                !Recorder::instance().waitFor(Recorder::Kind::NewValue, seen + 1)) {
                return false;
            }
        }
        return true;
    }

    sim::SimConfig config_;
    std::shared_ptr<sim::HidSimDevice> box_;
    std::uint64_t handle_ = 0;
};

TEST_F(SimBusDevicesApi, EachDeviceIsPresentWithTheBoxsIdentity)
{
    openBusDevicesBox();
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
    const float room = value(eStageValueTypeHumidity).vFloat32;
    EXPECT_NEAR(room, sim::HumidityGeneratorModel::kRoomHumidity, 0.5);
    EXPECT_FALSE(set(eStageValueTypeHumiditySetPoint, 120.0F)); // beyond 100 %
    ASSERT_TRUE(set(eStageValueTypeHumiditySetPoint, 65.0F));
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartHumidity, Variant(true)).vBoolean);
    // Starting again while it runs is refused once the box reports it runs.
    ASSERT_TRUE(eventually([&] { return (value(eStageValueTypeHumidity).vFloat32) > room + 1; }));
    EXPECT_FALSE(ask(eQuorixFunctionMsgCode_StartHumidity, Variant(true)).vBoolean);
    EXPECT_FLOAT_EQ(value(eStageValueTypeHumiditySetPoint).vFloat32, 65.0F);
    ASSERT_TRUE(eventually(
        [&] { return std::fabs(value(eStageValueTypeHumidity).vFloat32 - 65.0F) < 0.5F; }));

    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_StartHumidity, Variant(false)).vBoolean);
    ASSERT_TRUE(eventually([&] { return value(eStageValueTypeHumidity).vFloat32 < 60.0F; }));

    // Desiccant conditioning runs for a while and ends by itself.
    EXPECT_TRUE(
        ask(eQuorixFunctionMsgCode_StartHumidityDesiccantConditioning, Variant(true)).vBoolean);
    ASSERT_TRUE(eventually([&] { return conditioning(); }));
    ASSERT_TRUE(eventually([&] { return !conditioning(); }));
    EXPECT_GT(value(eStageValueTypeHumidityDryTime).vUint32, 0U);
}

TEST_F(SimBusDevicesApi, PumpAndCoolingCommandsReachTheBox)
{
    openBusDevicesBox();
    auto parameter = [&](std::uint16_t id) {
        return withBox([id](sim::SimController& m) { return m.parameter(id); });
    };
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_LnpSetSpeed, Variant(40u)).vBoolean);
    ASSERT_TRUE(eventually([&] { return parameter(0x0388).has_value(); }));
    EXPECT_EQ(std::bit_cast<float>(*parameter(0x0388)), 40.0F);
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_LnpSetMode, Variant(true)).vBoolean);
    ASSERT_TRUE(eventually([&] { return std::bit_cast<float>(*parameter(0x0388)) == 255.0F; }));

    Variant result;
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CW56Start, handle_, result));
    ASSERT_TRUE(eventually([&] { return cooling(); }));
    // The water cools: the stage's cooling record shows it.
    ASSERT_TRUE(eventually([&] {
        std::array<float, 8> record{};
        ask(eQuorixFunctionMsgCode_GetValue,
            Variant(static_cast<std::uint32_t>(eStageValueTypeWaterCoolingData)),
            pointer(record.data()));
        return record[0] < config_.ambient - 1.0F && record[1] > 0.0F;
    }));
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_CW56Stop, handle_, result));
    ASSERT_TRUE(eventually([&] { return !cooling(); }));
}

TEST_F(SimBusDevicesApi, ABoxWithoutTheDevicesRefusesTheirMessages)
{
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    open(config); // no bus devices: their queries get replies of another family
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
    EXPECT_EQ(box_->device().wireLog().count(sim::WireEvent::Request, 0x0340), 0U);
}

TEST_F(SimBusDevicesApi, TheImagingStationBoxTakesItsCommand)
{
    open(sim::SimConfig::forKind(sim::SimKind::ImagingStation), eUSBProductIDImagingStation);
    ASSERT_TRUE(eventually([&] {
        return ask(eQuorixFunctionMsgCode_IsBusDeviceConnected,
                   Variant(std::uint32_t{eBusDeviceImagingStation}))
            .vBoolean;
    }));
    EXPECT_EQ(text(eQuorixFunctionMsgCode_GetBusDeviceName, eBusDeviceImagingStation),
              config_.imagingStation.name);
    Variant command;
    command.vUint32 = 0x2A;
    EXPECT_TRUE(ask(eQuorixFunctionMsgCode_SetValue,
                    Variant(static_cast<std::uint32_t>(eStageValueTypeImagingCommand652)), command)
                    .vBoolean);
    ASSERT_TRUE(eventually([&] { return imagingCommand() == std::optional<std::uint32_t>(0x2A); }));
}

} // namespace
} // namespace QuorixSDK::apitest
