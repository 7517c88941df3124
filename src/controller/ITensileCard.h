// The tensile card family: the load cell and jaw data of a tensile stage.
// It adds no operation to ICard (its readings are values, its layout version
// is getVersion()); the interface lets a lookup tell a tensile card from any
// other card in a slot with a tensile code.
#pragma once

#include "controller/ICard.h"

#include <cstdint>

namespace QuorixSDK {

class ITensileCard : public virtual ICard
{
protected:
    ITensileCard() = default;
};

} // namespace QuorixSDK
