/*
 * Builds the RS-232 card from a 112-byte information block and a 68-byte data block whose last
 * word, at byte 64, is set to 1.
 */
#include "RS232CardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETRS232SLOTINFO1, 112}, {eCMDC5X_GETRS232SLOTINFO2, 68}}};

} // namespace

RS232CardModel::RS232CardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"RS232", "QX RS232 Card", kBlocks, 0, 1})
{
    putWord(kDataBlock, 64, 1);
}

} // namespace QuorixSDK::sim
