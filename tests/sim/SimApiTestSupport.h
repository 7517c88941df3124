// A simulated box driven through the public C interface only: the fixture
// the simulator's end-to-end tests share.  It attaches a box built from a
// configuration, opens it over USB once the library runs with the recorder
// registered, and waits until the library has the box's status before a test
// begins; messages go to the box's handle.
#pragma once

#include "api/ApiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace QuorixSDK::apitest {

class SimBoxApiTest : public ApiTest
{
protected:
    /// Attaches a box built from `config` with `timeScale` simulated seconds
    /// per second, initialises the library, opens the box over USB (as
    /// `productId` when given) and waits for the box's second status reply,
    /// so that the library's stage and cards exist when this returns.
    void openBox(const sim::SimConfig& config, double timeScale,
                 std::optional<std::uint16_t> productId = std::nullopt)
    {
        box_ = hid_->attach(config);
        box_->device().setTimeScale(timeScale);
        initialise();
        Recorder::registerNewValue();
        CommsInfo info{};
        quorixInitialiseUSBCommsInfo(&info, nullptr);
        if (productId)
            info.settings.usb.productID = *productId;
        Variant result;
        ASSERT_TRUE(message(eQuorixFunctionMsgCode_OpenComms, 0, result, pointer(&info),
                            pointer(&handle_)));
        ASSERT_EQ(result.vUint32, static_cast<std::uint32_t>(eConnectionStatusConnected));
        // The imaging station answers the status request with a status of
        // its own kind.
        const std::uint16_t status = config.kind == sim::SimKind::ImagingStation ? 0x0650 : 0x0300;
        ASSERT_TRUE(
            box_->device().wireLog().waitForCount(sim::WireEvent::Reply, status, 2, kPatience));
    }

    /// The message's result; a refused message fails the test unless
    /// `refusalsFail_` is off.
    Variant ask(std::uint32_t code, Variant p1 = Variant(), Variant p2 = Variant())
    {
        Variant result;
        const bool accepted = message(code, handle_, result, p1, p2);
        if (refusalsFail_) {
            EXPECT_TRUE(accepted) << code;
        }
        return result;
    }
    Variant value(StageValueType type, Variant in = Variant())
    {
        return ask(eQuorixFunctionMsgCode_GetValue, Variant(static_cast<std::uint32_t>(type)), in);
    }
    bool set(StageValueType type, Variant v)
    {
        return ask(eQuorixFunctionMsgCode_SetValue, Variant(static_cast<std::uint32_t>(type)), v)
            .vBoolean;
    }
    template <typename F> auto withBox(F&& f) { return box_->device().withModel(f); }

    /// Waits, status reply by status reply, until `done` holds.
    static bool eventually(const std::function<bool()>& done)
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

    std::shared_ptr<sim::HidSimDevice> box_;
    std::uint64_t handle_ = 0;
    bool refusalsFail_ = true;
};

} // namespace QuorixSDK::apitest
