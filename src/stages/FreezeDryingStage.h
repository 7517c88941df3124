// The freeze-drying vial system stage (group 16): four heater temperatures,
// two vacuum gauges, a valve status word and a reading of its own, in a
// 200-byte status block that also carries programs 1 (at 88) and 2 (at 128)
// and the water-cooling record (at 168).
//
// It follows the temperature family's pattern (TemperatureStage) with two
// additions: the vacuum value 12 takes a gauge index (0 and 1: gauge 1 at 4,
// 2: gauge 2 at 8, anything else is refused), and value 195 writes parameter
// 997 (0x03E5).  Its data rows hold only the six "PROG" columns.
//
// Thread safety: as TemperatureStage.
#pragma once

#include "stages/TemperatureStage.h"

#include <cstdint>

namespace QuorixSDK {

/// Parameter 997 of the parameter block 0x0301 (value 195).
inline constexpr std::uint16_t kParameterFreezeDrying997 = 0x03E5;

extern const TemperatureStageLayout kFreezeDryingStageLayout;

class FreezeDryingVialSystemStage : public TemperatureStage
{
public:
    FreezeDryingVialSystemStage(StageGroup group, IController* controller);

    /// Value 12 with the gauge index in in.vUint32; the rest as the layout.
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    /// Value 195: 0x0301 with 0x03E5 = the value's 32 bits, true (false
    /// without a controller); others to the base.
    bool setValue(StageValueType type, Variant value) override;
};

} // namespace QuorixSDK
