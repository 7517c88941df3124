/*
 * Builds the dual thermocouple card with its two information blocks (112 and 152 bytes) and both
 * thermocouple inputs flagged as connected.
 */
#include "DtcCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETDTCSLOTINFO1, 112}, {eCMDC5X_GETDTCSLOTINFO2, 152}}};

} // namespace

DtcCardModel::DtcCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"DTC", "QX Dual Thermocouple", kBlocks, 188, 2})
{
    // Bytes 144 and 148 hold one flag word per input; a non-zero word marks that input connected.
    putWord(kDataBlock, 144, 1);
    putWord(kDataBlock, 148, 1);
}

} // namespace QuorixSDK::sim
