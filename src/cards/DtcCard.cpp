/*
 * Reports two thermocouple card flags from its data block: CardBase reads the table and sets each
 * flag when the 32-bit word at byte 144 or 148 is non-zero.
 */
#include "cards/DtcCard.h"

namespace QuorixSDK {

namespace {

constexpr ValueRow kValues[] = {
    {.type = eStageValueTypeDtcFlag1,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockData,
     .offset = 144},
    {.type = eStageValueTypeDtcFlag2,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockData,
     .offset = 148},
};

} // namespace

DtcCard::DtcCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                 IController* controller)
    : CardBase(row, typeCode, slot, controller, kValues)
{}

} // namespace QuorixSDK
