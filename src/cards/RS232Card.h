// RS232Card: the RS-232 card.
//
// A card that only reports: its values are read from its slot blocks (see
// RS232Card.cpp for the table); it has no limits, resolutions or data-log columns.
#pragma once

#include "cards/CardBase.h"

namespace QuorixSDK {

class RS232Card : public CardBase
{
public:
    RS232Card(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
              IController* controller);
};

} // namespace QuorixSDK
