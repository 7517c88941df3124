// HssCardModel: the shear cell card (codes 10513, 10533).  It reports its
// details and its drive (the drive's details fit in its 172-byte
// information block), and the limits of its data block: rotation velocity
// (20, 24), gap (56) and the card limits of value 90 (72, 76).  Its commands
// are not modelled.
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
