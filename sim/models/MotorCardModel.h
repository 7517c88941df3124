// MotorCardModel: a motor card (codes 10500 to 10502, 10509 to 10511,
// 10522, 10535 to 10541): the X, Y, Z, tensile, valve and other motor
// drives.  It reports its details and its motor; the drive's data words are
// not modelled (the data block reads as zeros).
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class MotorCardModel : public OptionCardModel
{
public:
    MotorCardModel(ModelHost& host, uint16_t code, uint16_t slot);
};

} // namespace QuorixSDK::sim
