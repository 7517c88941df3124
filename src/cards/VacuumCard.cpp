#include "cards/VacuumCard.h"

namespace QuorixSDK {

VacuumCard::VacuumCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                       IController* controller)
    : CardBase(row, typeCode, slot, controller)
{}

void VacuumCard::start() {}

void VacuumCard::stop() {}

} // namespace QuorixSDK
