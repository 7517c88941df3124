/*
 * Gives CardBase a fixed table of four read-only flags and adds no behaviour of its own, so every
 * read and write of this card is handled by CardBase over that table.
 */
#include "cards/TtcCard.h"

namespace QuorixSDK {

namespace {

// The four flags sit four bytes apart in the information block, at offsets 140, 144, 148 and 152.
constexpr ValueRow kValues[] = {
    {.type = eStageValueTypeTtcFlag1,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockInformation,
     .offset = 140},
    {.type = eStageValueTypeTtcFlag2,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockInformation,
     .offset = 144},
    {.type = eStageValueTypeTtcFlag3,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockInformation,
     .offset = 148},
    {.type = eStageValueTypeTtcFlag4,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockInformation,
     .offset = 152},
};

} // namespace

TtcCard::TtcCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                 IController* controller)
    : CardBase(row, typeCode, slot, controller, kValues)
{}

} // namespace QuorixSDK
