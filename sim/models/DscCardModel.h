// DscCardModel: the calorimetry card (codes 10507, 10531).
// Its data block carries the card's flag word at byte 64: 1 while the card
// runs its calorimetry input, which is how the box reports a working card.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class DscCardModel : public OptionCardModel
{
public:
    DscCardModel(ModelHost& host, uint16_t code, uint16_t slot);
};

} // namespace QuorixSDK::sim
