// The motor-driven stage (group 6): a heated stage on an X/Y/Z motorised
// table.  The motors are driven through the motor cards; the stage reports
// the heater temperatures, the three axis positions and the motor status
// word from its 204-byte status block (program 1 at 80, the humidity record
// at 120, the water-cooling record at 172) and writes a 25-column data row.
//
// Its one setting of its own is value 62, a 16-bit motor setting in [0, 1]
// sent with 0x032A (param1 = the setting); the stage keeps the last value
// accepted, 0 before the first write.
//
// Thread safety: as TemperatureStage; the setting is an atomic.
#pragma once

#include "stages/TemperatureStage.h"

#include <atomic>
#include <cstdint>

namespace QuorixSDK {

extern const TemperatureStageLayout kMotorDrivenStageLayout;

class MotorDrivenStage : public TemperatureStage
{
public:
    MotorDrivenStage(StageGroup group, IController* controller);

    /// Value 62: the last setting accepted (vUint32, 16 bits); the rest as
    /// the layout.
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    /// Value 62: 1 and 0; the rest to the base.
    bool getMaxValue(StageValueType type, Variant& out) override;
    bool getMinValue(StageValueType type, Variant& out) override;
    /// Value 62: the setting's low 16 bits within the limits the controller
    /// answers for 62 (this stage's own); accepted ones are stored and sent.
    /// Without a controller: false.  Others to the base.
    bool setValue(StageValueType type, Variant value) override;

private:
    std::atomic<std::uint16_t> motorSetting_{0};
};

} // namespace QuorixSDK
