#include "cards/MotorCard.h"

namespace QuorixSDK {

MotorCard::MotorCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                     IController* controller)
    : CardBase(row, typeCode, slot, controller)
{}

void MotorCard::start() {}

void MotorCard::stop() {}

} // namespace QuorixSDK
