/*
 * Models the video overlay card with two blocks, with its data flag word set to 1 and its
 * information setting word set to kDefaultSetting.
 */
#include "VtoCardModel.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETVTOSLOTINFO1, 112}, {eCMDC5X_GETVTOSLOTINFO2, 104}}};

} // namespace

VtoCardModel::VtoCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"VTO", "QX Video Overlay Card", kBlocks, 0, 0})
{
    putWord(kDataBlock, 0, 1);
    putWord(kInfoBlock, kSettingOffset, kDefaultSetting);
}

} // namespace QuorixSDK::sim

namespace QuorixSDK::sim {

std::optional<std::vector<Command>> VtoCardModel::handleCommand(const Command& request)
{
    // The first two set commands are only counted and their param1 kept; the third stores param1
    // as the setting word. Any other command gets no reply from this model.
    switch (request.command) {
    case eCMDC55_SETVTOVALUE1:
        ++commands30F_;
        last30F_ = request.param1;
        break;
    case eCMDC55_SETVTOVALUE2:
        ++commands310_;
        last310_ = request.param1;
        break;
    case eCMDC55_SETVTOVALUE3:
        ++commands311_;
        putWord(kInfoBlock, kSettingOffset, request.param1);
        break;
    default:
        return std::nullopt;
    }
    return std::vector<Command>{acknowledgement(request)};
}

} // namespace QuorixSDK::sim
