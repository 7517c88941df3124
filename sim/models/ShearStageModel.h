// ShearStageModel: the stage side of a box with the shear cell stage
// (group 8).  The top plate is heated by heater program 1 (the temperature
// stage's ThermalModel: 0x0301 ramp parameters, stop 0x0303); the rest of its
// status reply reports what the box's configuration and cards say:
//
//   bytes    what
//     0      top plate temperature (heater program 1)
//     4      base plate temperature (readings.heater2Temp)
//    12      gap between the plates (readings.shearGap)
//  16..24    blue, green, pink signals
//    28      a further temperature the box reports (ambient)
//    32      shear time, 36 force (readings.shearTime, shearForce)
//    48      the stage's status word: bit 0 rotation stopped, 3 gap stopped,
//            4 lid on, 5 reference limit, 6 zero limit (the same five flags
//            as bits 52 to 56 of the ControllerStatus)
//    92      program 1 record, its ControllerStatus with those five flags
//   132      program 2 record (idle)
//   172      water-cooling record
//
// The plates stand still with the lid on unless a card's adjustStatus says a
// motor moves; setLidOn and setLimits change the switches for tests.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "TemperatureStageModel.h"

namespace QuorixSDK::sim {

/// ControllerStatus bits of the shear cell.
namespace shear_bits {
inline constexpr uint64_t kRotationStopped = 1ull << 52;
inline constexpr uint64_t kGapStopped = 1ull << 53;
inline constexpr uint64_t kLidOn = 1ull << 54;
inline constexpr uint64_t kReferenceLimit = 1ull << 55;
inline constexpr uint64_t kZeroLimit = 1ull << 56;
} // namespace shear_bits

class ShearStageModel : public TemperatureStageModel
{
public:
    /// Bytes of the status reply.
    static constexpr size_t kStatusBytes = 204;

    explicit ShearStageModel(ModelHost& host);

    /// 0x0300 with the shear cell's layout; the stop as the temperature stage.
    std::optional<std::vector<Command>> handle(const Command& request) override;

    void setLidOn(bool on) { lidOn_ = on; }
    void setLimits(bool reference, bool zero)
    {
        referenceLimit_ = reference;
        zeroLimit_ = zero;
    }
    /// Program 1's ControllerStatus as reported now (the cards' part
    /// included).
    uint64_t shearStatusWord() const;
    /// The status reply payload as it would be sent now.
    std::vector<uint8_t> shearPayload() const;

private:
    bool lidOn_ = true;
    bool referenceLimit_ = false;
    bool zeroLimit_ = false;
};

} // namespace QuorixSDK::sim
