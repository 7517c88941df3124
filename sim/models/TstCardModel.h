// TstCardModel: the tensile test card (codes 10503, 10530).  It reports
// its details and its load cell; the test data words are not modelled (the
// data block reads as zeros).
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
