#include "TstCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETTSTSLOTINFO1, 112}, {eCMDC5X_GETTSTSLOTINFO2, 144}}};

} // namespace

TstCardModel::TstCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"TST", "QX Tensile Test Card", kBlocks, 0, 1})
{
    putWord(kInfoBlock, 64, 1);      // switch 1
    putFloat(kInfoBlock, 72, 10.0f); // force settings 1 to 3
    putFloat(kInfoBlock, 76, 20.0f);
    putFloat(kInfoBlock, 80, 5.0f);
    putWord(kDataBlock, 0, 20201); // a 200 N load cell
}

} // namespace QuorixSDK::sim
