// TtcCard: the triple thermocouple card (one block: information only).
//
// A card that only reports: its values are read from its slot blocks (see
// TtcCard.cpp for the table); it has no limits, resolutions or data-log columns.
#pragma once

#include "cards/CardBase.h"

namespace QuorixSDK {

class TtcCard : public CardBase
{
public:
    TtcCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
            IController* controller);
};

} // namespace QuorixSDK
