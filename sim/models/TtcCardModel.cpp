/*
 * Models the card as one 156-byte information block whose words at bytes 140, 144 and 148 start as
 * 1.
 */
#include "TtcCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 1> kBlocks{{{eCMDC5X_GETTTCSLOTINFO1, 156}}};

} // namespace

TtcCardModel::TtcCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"TTC", "QX Triple Thermocouple", kBlocks, 0, 0})
{
    for (const size_t offset : {140, 144, 148}) {
        putWord(kInfoBlock, offset, 1);
    }
}

} // namespace QuorixSDK::sim
