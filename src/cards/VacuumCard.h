// VacuumCard: vacuum control (set point, start and stop) and its gauges.
#pragma once

#include "cards/CardBase.h"
#include "controller/IVacuumCard.h"

namespace QuorixSDK {

class VacuumCard : public CardBase, public IVacuumCard
{
public:
    VacuumCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
               IController* controller);

    void start() override;
    void stop() override;
};

} // namespace QuorixSDK
