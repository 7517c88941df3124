// TtcCardModel: the triple thermocouple card (code 10521).
// It has one block only, the information block, whose words at bytes 140,
// 144, 148 and 152 flag the four thermocouple inputs (not 0: connected); the
// fourth input is free.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class TtcCardModel : public OptionCardModel
{
public:
    TtcCardModel(ModelHost& host, uint16_t code, uint16_t slot);
};

} // namespace QuorixSDK::sim
