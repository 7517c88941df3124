// DtcCardModel: the dual thermocouple card (codes 10505, 10532).
// Its data block carries one flag word per thermocouple input at bytes 144
// and 148 (not 0: a thermocouple is connected); both are connected unless a
// card patch says otherwise.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class DtcCardModel : public OptionCardModel
{
public:
    DtcCardModel(ModelHost& host, uint16_t code, uint16_t slot);
};

} // namespace QuorixSDK::sim
