// TemperatureStageModel: the stage side of a box with a temperature stage —
// heater program 1 (ThermalModel), the status reply 0x0300 laid out for the
// stage group (StatusLayout), the stop 0x0303, the parameters of 0x0301
// that drive the program and the pump (the humidity record it carries is
// the humidity generator's, see HumidityGeneratorModel), and the
// controller's error flag as the program record reports it.
//
//     TemperatureStageModel stage(host);
//     stage.onParameter(parameter_ids::kHeater1Limit, bitsOf(80.0f));
//     stage.onParameter(parameter_ids::kStartHeating, bitsOf(1.0f));
//     stage.advance(60.0);
//     auto replies = stage.handle(Command::make(eCMDC55_GETSTATUS));
//
// The status word and the readings it reports are its own as the cards
// change them (ModelHost::liveStatus, liveReadings): the motor cards' axes,
// the vacuum card's chamber, the valve motor's position and status.
//
// A group without a modelled status layout answers 0x0300 with an empty
// payload (noted once, when the model is made).
//
// Thread safety: none; the owner serialises.
#pragma once

#include "SimModel.h"
#include "ThermalModel.h"

#include <array>
#include <cstdint>

namespace QuorixSDK::sim {

/// ControllerStatus bits the model sets.
namespace status_bits {
inline constexpr uint64_t kControllerError = 1ull << 0;
inline constexpr uint64_t kHeater1RampSetPoint = 1ull << 1;
inline constexpr uint64_t kHeater1Started = 1ull << 2;
inline constexpr uint64_t kHumidityCtrlStarted = 1ull << 10;
inline constexpr uint64_t kLnpCoolingPumpOn = 1ull << 11;
inline constexpr uint64_t kLnpCoolingPumpAuto = 1ull << 12;
inline constexpr uint64_t kDesiccantConditioning = 1ull << 14;
inline constexpr uint64_t kMotorsStopped = (1ull << 43) | (1ull << 46) | (1ull << 49);
} // namespace status_bits

/// Parameter IDs of 0x0301 the model acts on.
namespace parameter_ids {
inline constexpr uint16_t kStartHeating = 0x0380;
inline constexpr uint16_t kHeater1Rate = 0x0382;
inline constexpr uint16_t kHeater1Limit = 0x0383;
inline constexpr uint16_t kLnpSpeed = 0x0388;
inline constexpr uint16_t kHumiditySetPoint = 0x039A;
inline constexpr uint16_t kHumidityStart = 0x03C8;
inline constexpr uint16_t kDesiccantConditioning = 0x03D7;
inline constexpr uint16_t kWaterPumpRun = 0x0880;
} // namespace parameter_ids

class TemperatureStageModel : public SimModel
{
public:
    explicit TemperatureStageModel(ModelHost& host);

    /// 0x0300 (status) and 0x0303 (stop; param1 0 stops program 1).
    std::optional<std::vector<Command>> handle(const Command& request) override;
    void onParameter(uint16_t id, uint32_t bits) override;
    void advance(double seconds) override { thermal_.advance(seconds); }

    ThermalModel& thermal() { return thermal_; }
    const ThermalModel& thermal() const { return thermal_; }
    /// Program record byte 23 bit 0 and status bit 0 (a stage family with
    /// an error word of its own sets its part too).
    virtual void setControllerError(bool error) { controllerError_ = error; }

    /// The status reply payload as it would be sent now (empty for a group
    /// without a modelled layout).  A stage family with a layout of its own
    /// lays it out here, on the same heater program.
    virtual std::vector<uint8_t> statusPayload() const;
    /// The program record of program 1 as it would be reported now.
    std::array<uint8_t, 40> programRecord() const;
    /// The ControllerStatus word of program 1 as it would be reported now.
    uint64_t statusWord() const;

protected:
    /// For a stage family that lays out its own status reply: no note about
    /// the temperature layouts.
    struct OwnStatusLayout
    {};
    TemperatureStageModel(ModelHost& host, OwnStatusLayout);
    ModelHost& host() const { return host_; }

private:
    ModelHost& host_;
    ThermalModel thermal_;
    bool controllerError_ = false;
};

} // namespace QuorixSDK::sim
