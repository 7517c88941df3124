// MotorCardModel: a motor card (codes 10500 to 10502, 10509 to 10511,
// 10522, 10535 to 10541): the X, Y, Z, tensile, valve and other motor
// drives.  It reports its details and its motor, and in its 148-byte data
// block the velocity maximum (64), the travel range (84, 88), the axis
// standing at 1250 (96) and its last move finished (144 = 1).  Moves are not
// modelled: the position stays where it is.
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
