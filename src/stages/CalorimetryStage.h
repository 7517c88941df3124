// The calorimetry stages: heated stages of the temperature family that also
// report a calorimetry count (and, from version 2.0, a power) and take the
// calorimetry gain and modulation settings.
//
//   group  class                                     status block
//     3    DifferentialScanningCalorimetryStage      136 bytes, program 1 at 64
//    15    DifferentialScanningCalorimetryV2Stage    144 bytes, program 1 at 72
//
// The block, its values and columns are a TemperatureStageLayout, so the
// readings, reset and the data log are TemperatureStage's; what is their
// own are the settings of ICalorimetryStage, sent through the controller.
//
// Thread safety: as TemperatureStage; the settings only queue commands.
#pragma once

#include "controller/ICalorimetryStage.h"
#include "stages/TemperatureStage.h"

#include <cstdint>

namespace QuorixSDK {

/// Parameter ID of the gain words in the parameter block 0x0301.
inline constexpr std::uint16_t kParameterCalorimetryGain = 0x03E6;
/// Bytes of the modulation record sent with 0x0329.
inline constexpr std::uint16_t kModulationDataBytes = 12;

class CalorimetryStage : public TemperatureStage, public ICalorimetryStage
{
public:
    /// One 0x0301 block: controller words 1 to 3 of the connection
    /// information, in order, each under 0x03E6.  A controller that has not
    /// reported them yet gives zeros.  Nothing without a controller.
    void sendGainValues() override;
    /// The controller keeps these settings itself: nothing is sent.
    void sendPowerValues() override {}
    void sendBaselinePowerValues() override {}
    void sendTuaValues() override {}
    /// 0x0329 with the 12 bytes of `data` and its byte 8 as param1.  False,
    /// and nothing sent, for a null record or without a controller.
    bool sendModulationData(const DSCModulationData* data) override;

protected:
    CalorimetryStage(StageGroup group, IController* controller,
                     const TemperatureStageLayout& layout);
};

extern const TemperatureStageLayout kCalorimetryStageLayout;
extern const TemperatureStageLayout kCalorimetryV2StageLayout;

/// Version 1.0: count at 4, no power.
class DifferentialScanningCalorimetryStage : public CalorimetryStage
{
public:
    DifferentialScanningCalorimetryStage(StageGroup group, IController* controller);
};

/// Version 2.0: power at 4, count at 8.
class DifferentialScanningCalorimetryV2Stage : public CalorimetryStage
{
public:
    DifferentialScanningCalorimetryV2Stage(StageGroup group, IController* controller);
};

} // namespace QuorixSDK
