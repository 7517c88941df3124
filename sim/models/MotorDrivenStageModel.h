// MotorDrivenStageModel: the stage side of a box with a motor-driven stage
// (group 6): the heater program of a temperature stage under an X/Y/Z table
// whose axes are the motor cards' (MotorCardModel).  The box reports where
// each axis stands, as the cards report it, and a motor status word with
// one bit per axis that stands (bit 0 X, 1 Y, 2 Z), taken from the
// motorStopped bits of the controller status.
//
// It takes the stage's motor setting, 0x032A with the setting in param1
// (acknowledged and kept).
//
// Status reply (204 bytes): heater 1 at 0, X/Y/Z at 4/8/12, blue/green/pink
// at 16/20/24, heater 2 at 28, the status word at 36, program 1 at 80, the
// humidity record at 120, the water-cooling record at 172.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "TemperatureStageModel.h"

#include <cstdint>

namespace QuorixSDK::sim {

class MotorDrivenStageModel : public TemperatureStageModel
{
public:
    explicit MotorDrivenStageModel(ModelHost& host);

    std::optional<std::vector<Command>> handle(const Command& request) override;
    std::vector<uint8_t> statusPayload() const override;

    /// The last motor setting received (0x032A), 0 before any.
    uint16_t motorSetting() const { return motorSetting_; }

private:
    uint16_t motorSetting_ = 0;
};

} // namespace QuorixSDK::sim
