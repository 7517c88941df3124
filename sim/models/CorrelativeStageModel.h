// CorrelativeStageModel: the stage side of a box with the cryo correlative
// microscopy stage (group 11).
//
// The bridge is heated by heater program 1 (the temperature stage's
// ThermalModel).  The stage's own state machine cools the chamber and the
// dewar with liquid nitrogen and warms them again; the box is in exactly one
// state at a time and reports its number in the low byte of the status word:
//
//   0 idle      warm; switch 0x0319 on starts the cool-down
//   1 cooling   chamber and dewar fall at kCoolingRate, the sample dewar
//               fills (status bit 9); reaching kColdTemperature: cold
//   2 cold      holds; switch 0x0319 off starts the warm-up
//   3 warming   chamber and dewar rise at kWarmingRate to ambient: idle
//
// (0x0319 on while warming cools down again; off while cooling warms up.)
// Switch 0x0318 is the light (bit 8), 0x031A the main dewar fill (bit 10).
// The condenser LED takes its level from 0x031B (param1 0: off); 0x032A and
// 0x032B store the two stage settings, 0x0330 to 0x0332 their values.  The
// error word is what setErrorWord put there.
//
// Status reply, 88 bytes: bridge, chamber, dewar, base temperature (0-12),
// X, Y, Z position (16-24, where the motor cards' axes stand), program 1's ControllerStatus (32),
// status word (40), error word (44), dewar top temperature (48).
//
// Thread safety: none; the owner serialises.
#pragma once

#include "TemperatureStageModel.h"

namespace QuorixSDK::sim {

class CorrelativeStageModel : public TemperatureStageModel
{
public:
    enum class State : uint8_t
    {
        Idle = 0,
        Cooling = 1,
        Cold = 2,
        Warming = 3,
    };
    /// Bytes of the status reply.
    static constexpr size_t kStatusBytes = 88;
    /// Degrees C per simulated minute.
    static constexpr double kCoolingRate = 60.0;
    static constexpr double kWarmingRate = 30.0;
    /// Where the cool-down ends, degrees C.
    static constexpr double kColdTemperature = -185.0;

    explicit CorrelativeStageModel(ModelHost& host);

    std::optional<std::vector<Command>> handle(const Command& request) override;
    void advance(double seconds) override;

    State state() const { return state_; }
    double chamberTemperature() const { return chamber_; }
    double dewarTemperature() const { return dewar_; }
    bool lightOn() const { return light_; }
    bool mainDewarFilling() const { return mainFill_; }
    /// The condenser LED: on or off, and its level.
    bool ledOn() const { return ledOn_; }
    float ledLevel() const { return ledLevel_; }
    uint16_t setting62() const { return setting62_; }
    uint16_t setting63() const { return setting63_; }
    void setErrorWord(uint32_t word) { errorWord_ = word; }
    /// The flags, and the error word's first bit (chamber sensor open
    /// circuit), which is what the library reads of this stage.
    void setControllerError(bool error) override
    {
        TemperatureStageModel::setControllerError(error);
        errorWord_ = error ? (errorWord_ | 1U) : (errorWord_ & ~1U);
    }
    /// The status word as reported now.
    uint32_t stageStatusWord() const;
    /// The status reply payload as it would be sent now.
    std::vector<uint8_t> correlativePayload() const;

private:
    std::optional<std::vector<Command>> command(const Command& request);
    /// Moves `temperature` towards `target` by at most `step`; true on arrival.
    static bool approach(double& temperature, double target, double step);

    State state_ = State::Idle;
    double chamber_;
    double dewar_;
    bool light_ = false;
    bool mainFill_ = false;
    bool ledOn_ = false;
    float ledLevel_ = 0.0f;
    uint16_t setting62_ = 0;
    uint16_t setting63_ = 1;
    uint16_t command330_ = 0;
    uint32_t command331_ = 0;
    bool command332_ = false;
    uint32_t errorWord_ = 0;
};

} // namespace QuorixSDK::sim
