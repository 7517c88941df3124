/*
 * Builds the RS-232 card on CardBase with a one-row value table, so CardBase answers all of its
 * reads.
 */
#include "cards/RS232Card.h"

namespace QuorixSDK {

namespace {

// The only value: true when the data block holds a non-zero value at byte 64; the row has no write
// command.
constexpr ValueRow kValues[] = {
    {.type = eStageValueTypeRs232CardFlag,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockData,
     .offset = 64},
};

} // namespace

RS232Card::RS232Card(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                     IController* controller)
    : CardBase(row, typeCode, slot, controller, kValues)
{}

} // namespace QuorixSDK
