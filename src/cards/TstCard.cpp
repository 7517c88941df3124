#include "cards/TstCard.h"

namespace QuorixSDK {

TstCard::TstCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                 IController* controller)
    : CardBase(row, typeCode, slot, controller)
{}

} // namespace QuorixSDK
