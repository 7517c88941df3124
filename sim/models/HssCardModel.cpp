#include "HssCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETHSSSLOTINFO1, 172}, {eCMDC5X_GETHSSSLOTINFO2, 160}}};

} // namespace

HssCardModel::HssCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"HSS", "QX Shear Cell Card", kBlocks, 0, 1})
{
    putFloat(kDataBlock, 20, 100.0f); // rotation velocity maximum, minimum
    putFloat(kDataBlock, 24, 0.01f);
    putFloat(kDataBlock, 56, 2500.0f); // gap maximum
    putFloat(kDataBlock, 72, 10.0f);   // maximum, minimum of the card limits 90
    putFloat(kDataBlock, 76, 0.0f);
}

} // namespace QuorixSDK::sim
