#include "cards/DscCard.h"

namespace QuorixSDK {

namespace {

constexpr ValueRow kValues[] = {
    // The card flag is set only while the word is exactly 1.
    {.type = eStageValueTypeDscCardFlag,
     .reading = ValueReading::eFlagEqualsOne,
     .block = eCardBlockData,
     .offset = 64},
};

} // namespace

DscCard::DscCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                 IController* controller)
    : CardBase(row, typeCode, slot, controller, kValues)
{}

} // namespace QuorixSDK
