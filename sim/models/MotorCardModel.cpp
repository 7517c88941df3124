#include "MotorCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

// The data block runs to the move status at byte 144.
constexpr uint16_t kDataSize = 148;

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETMOTORSLOTINFO1, 112}, {eCMDC5X_GETMOTORSLOTINFO2, kDataSize}}};

} // namespace

MotorCardModel::MotorCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"Motor", "QX Motor Drive Card", kBlocks, 0, 1})
{
    putFloat(kDataBlock, 64, 1000.0f);  // velocity maximum
    putFloat(kDataBlock, 84, 50000.0f); // travel maximum
    putFloat(kDataBlock, 88, 0.0f);     // travel minimum
    putFloat(kDataBlock, 96, 1250.0f);  // actual position
    putWord(kDataBlock, 144, 1);        // the last move has finished
}

} // namespace QuorixSDK::sim
