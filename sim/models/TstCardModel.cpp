#include "TstCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETTSTSLOTINFO1, 112}, {eCMDC5X_GETTSTSLOTINFO2, 144}}};

} // namespace

TstCardModel::TstCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"TST", "QX Tensile Test Card", kBlocks, 0, 1})
{}

} // namespace QuorixSDK::sim
