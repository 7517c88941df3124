#include "MotorCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETMOTORSLOTINFO1, 112}, {eCMDC5X_GETMOTORSLOTINFO2, 84}}};

} // namespace

MotorCardModel::MotorCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"Motor", "QX Motor Drive Card", kBlocks, 0, 1})
{}

} // namespace QuorixSDK::sim
