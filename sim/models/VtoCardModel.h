// VtoCardModel: the on-screen video card (code 10506).
// Its data block carries the card's flag word at byte 0 (not 0: the overlay
// is on); its information block carries the overlay setting at byte 64.
// It answers the three video commands: 0x030F and 0x0310 are acknowledged
// and remembered, 0x0311 stores its param1 as the new setting (read back by
// the next 0x04D0) and is acknowledged.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class VtoCardModel : public OptionCardModel
{
public:
    VtoCardModel(ModelHost& host, uint16_t code, uint16_t slot);
    static constexpr size_t kSettingOffset = 64;
    static constexpr uint32_t kDefaultSetting = 3;

    /// The overlay setting (information word 64).
    uint32_t setting() const { return word(kInfoBlock, kSettingOffset); }
    /// Commands received: 0x030F, 0x0310, 0x0311.
    unsigned commands30F() const { return commands30F_; }
    unsigned commands310() const { return commands310_; }
    unsigned commands311() const { return commands311_; }
    /// param1 of the last 0x030F / 0x0310.
    uint16_t last30F() const { return last30F_; }
    uint16_t last310() const { return last310_; }

protected:
    std::optional<std::vector<Command>> handleCommand(const Command& request) override;

private:
    unsigned commands30F_ = 0;
    unsigned commands310_ = 0;
    unsigned commands311_ = 0;
    uint16_t last30F_ = 0;
    uint16_t last310_ = 0;
};

} // namespace QuorixSDK::sim
