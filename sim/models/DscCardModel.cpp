/*
 * Builds the calorimetry card with its two information blocks (112 and 68 bytes) and marks it as
 * working in its data block.
 */
#include "DscCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETDSCSLOTINFO1, 112}, {eCMDC5X_GETDSCSLOTINFO2, 68}}};

} // namespace

DscCardModel::DscCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"DSC", "QX Calorimetry Card", kBlocks, 0, 1})
{
    // The flag word at byte 64 is 1 from construction, so a new card reports its calorimetry input
    // as running.
    putWord(kDataBlock, 64, 1);
}

} // namespace QuorixSDK::sim
