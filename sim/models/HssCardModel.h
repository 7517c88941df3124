// HssCardModel: the shear cell card (codes 10513, 10533).  It reports its
// details and its drive (the drive's details fit in its 172-byte
// information block); the shear data words are not modelled (the data block
// reads as zeros).
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class HssCardModel : public OptionCardModel
{
public:
    HssCardModel(ModelHost& host, uint16_t code, uint16_t slot);
};

} // namespace QuorixSDK::sim
