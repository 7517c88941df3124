// The calorimetry messages (44 to 48): the gain, power, baseline power and
// tau settings and the modulation record of a calorimetry stage.
//
// Each message is carried out only when the connected stage reports group 3
// or 15 and is a calorimetry stage; on any other stage (or none) it answers
// false and sends nothing.  The power, baseline and tau rows are accepted
// but send nothing: the controller keeps those settings itself.  The
// modulation message needs its record: a null pointer is refused with false
// (nothing is read or sent).
//
// Thread safety: any application thread; the functions keep no state and
// the stage only queues commands.
#pragma once

#include <cstdint>

struct DSCModulationData;

namespace QuorixSDK {

class IController;

enum class CalorimetryMessage : std::uint8_t
{
    eGainValues,          ///< 44
    ePowerValues,         ///< 45
    eBaselinePowerValues, ///< 46
    eTuaValues,           ///< 47
    eModulationData,      ///< 48: `data` is the record
};

/// Carries out `message` on the controller's calorimetry stage.  True when
/// the stage is one and the message was carried out; `data` is read only by
/// the modulation message.
bool calorimetryMessage(IController& controller, CalorimetryMessage message,
                        const DSCModulationData* data);

} // namespace QuorixSDK
