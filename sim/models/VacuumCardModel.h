// VacuumCardModel: the vacuum card (codes 10504, 10517, 10519, 10520; the
// 10519 card has a third block, read by 0x04E9).  It reports its details
// and its two gauges: gauge code 20101 (data byte 0), the card setting
// (information byte 64), each gauge's three words and fitted flag (bytes 64
// to 76 of the data block and of the third block).
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class VacuumCardModel : public OptionCardModel
{
public:
    VacuumCardModel(ModelHost& host, uint16_t code, uint16_t slot);
};

} // namespace QuorixSDK::sim
