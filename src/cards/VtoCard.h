// VtoCard: the on-screen-display video card.
//
// It reports its flag (value 97) and its setting (value 169, an information
// block word) and takes three writes: the setting, stored in its word and
// sent as 0x0311, and two commands without argument (values 185 and 186).
// setValue answers false even after it has sent its command: the routing
// then asks the remaining objects, none of which owns these values, so the
// caller sees false.  The controller's routing depends on that; keep it.
//
// Thread safety: as CardBase; the setting is stored and sent under the
// card's lock, so two writers never leave the word and the last command
// disagreeing.
#pragma once

#include "cards/CardBase.h"

namespace QuorixSDK {

class VtoCard : public CardBase
{
public:
    VtoCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
            IController* controller);

    /// Value 169: stored and 0x0311 sent; 185: 0x030F; 186: 0x0310.  Always
    /// false (see above).
    bool setValue(StageValueType type, Variant value) override;
};

} // namespace QuorixSDK
