// MotorCard: one motor axis of a stage (X, Y, Z, the vacuum valve, the
// tensile jaw motor, or one of two further single-axis drives).  The card
// type code decides the axis.
#pragma once

#include "cards/CardBase.h"
#include "controller/IMotorCard.h"

namespace QuorixSDK {

class MotorCard : public CardBase, public IMotorCard
{
public:
    MotorCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
              IController* controller);

    void start() override;
    void stop() override;
};

} // namespace QuorixSDK
