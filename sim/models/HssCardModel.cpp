#include "HssCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETHSSSLOTINFO1, 172}, {eCMDC5X_GETHSSSLOTINFO2, 160}}};

} // namespace

HssCardModel::HssCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"HSS", "QX Shear Cell Card", kBlocks, 0, 1})
{}

} // namespace QuorixSDK::sim
