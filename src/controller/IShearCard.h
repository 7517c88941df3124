// The shear cell card family: gap and rotation motion of a shear cell stage.
// The shear-cell messages reach it through these operations.
#pragma once

#include "controller/ICard.h"

#include <cstdint>

namespace QuorixSDK {

class IShearCard : public virtual ICard
{
public:
    /// Applies the edited motion values; false when they fail the check.
    virtual bool applyValues() = 0;
    /// The error bits of the edited values (0: valid).
    virtual std::uint8_t checkValues() = 0;
    /// The error bits of `vars` (0: valid).
    virtual std::uint8_t checkValues(const HSSVars& vars) = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool gotoReference() = 0;
    /// Starts a sensor calibration of kind `type`; false while a motor moves.
    virtual bool sensorCal(std::uint32_t type) = 0;
    virtual bool startJogGap(bool start) = 0;
    virtual bool startJogRot(bool start) = 0;
    virtual void sendGapVel(float value) = 0;
    virtual void sendGapOverride(float value) = 0;
    virtual void sendGap(float value) = 0;
    virtual void sendVel(float value) = 0;
    virtual void sendRate(float value) = 0;
    virtual void sendFrequency(float value) = 0;
    virtual void sendStrain(float value) = 0;
    virtual void sendDirection(bool value) = 0;
    virtual void sendMotorTorque(std::uint32_t value) = 0;

protected:
    IShearCard() = default;
};

} // namespace QuorixSDK
