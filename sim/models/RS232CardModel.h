// RS232CardModel: the RS-232 card (codes 10512, 10534).
// Its data block carries the card's flag word at byte 64 (not 0: the port
// is enabled).
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class RS232CardModel : public OptionCardModel
{
public:
    RS232CardModel(ModelHost& host, uint16_t code, uint16_t slot);
};

} // namespace QuorixSDK::sim
