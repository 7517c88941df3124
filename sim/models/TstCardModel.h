// TstCardModel: the tensile test card (codes 10503, 10530).  It reports
// its details and its load cell (code 20201, 200 N, at data byte 0), switch
// 1 on and three force settings (information bytes 64, 72 to 80).  The
// card's own commands are not modelled.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class TstCardModel : public OptionCardModel
{
public:
    TstCardModel(ModelHost& host, uint16_t code, uint16_t slot);
};

} // namespace QuorixSDK::sim
