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
{}

} // namespace QuorixSDK::sim
