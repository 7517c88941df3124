// TstCard: the tensile test card (force-control settings, load cell).
#pragma once

#include "cards/CardBase.h"
#include "controller/ITensileCard.h"

namespace QuorixSDK {

class TstCard : public CardBase, public ITensileCard
{
public:
    TstCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
            IController* controller);
};

} // namespace QuorixSDK
