// DscCard: the differential scanning calorimetry card.
//
// A card that only reports: its values are read from its slot blocks (see
// DscCard.cpp for the table); it has no limits, resolutions or data-log columns.
#pragma once

#include "cards/CardBase.h"

namespace QuorixSDK {

class DscCard : public CardBase
{
public:
    DscCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
            IController* controller);
};

} // namespace QuorixSDK
