#include "VacuumCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

// The 10519 card has a third block; the others two.
constexpr std::array<CardBlock, 3> kBlocks{
    {{eCMDC5X_GETVACSLOTINFO1, 112}, {eCMDC5X_GETVACSLOTINFO2, 80}, {eCMDC5X_GETVACSLOTINFO3, 80}}};
constexpr uint16_t kThreeBlockCode = 10519;

std::span<const CardBlock> blocksOf(uint16_t code)
{
    return std::span<const CardBlock>(kBlocks).first(code == kThreeBlockCode ? 3 : 2);
}

} // namespace

VacuumCardModel::VacuumCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"Vacuum", "QX Vacuum Card", blocksOf(code), 196, 2})
{
    putWord(kInfoBlock, 64, 1);        // card setting
    putWord(kDataBlock, 0, 20101);     // gauge code
    putFloat(kDataBlock, 64, 1000.0f); // gauge 1: reading, range, step
    putFloat(kDataBlock, 68, 1.0f);
    putFloat(kDataBlock, 72, 0.5f);
    putWord(kDataBlock, 76, 1);        // gauge 1 fitted
    putFloat(kThirdBlock, 64, 900.0f); // gauge 2 (10519 only)
    putFloat(kThirdBlock, 68, 1.0f);
    putFloat(kThirdBlock, 72, 0.5f);
    putWord(kThirdBlock, 76, 1);
}

} // namespace QuorixSDK::sim
