// TstCardModel: the tensile test card (codes 10503, 10530).
//
// It reports its details, its load cell (data word 0: the code of
// SimConfig::loadCell, 20200 to 20204), four switches (information words
// 64, 92, 96, 100), three force settings (information words 72, 76, 80), a
// flag (information word 104) and three further words the box keeps for
// the application: value 205, flag 126 and value 217 (data word 64).
//
// The box lays its information out in one of two ways, by its firmware: the
// C56 controllers (model codes 10014, 10015) from firmware 1.35 on use the
// second layout, every other box the first.  The version is the number
// after the firmware text's first character ("V1.35").
//
//     word        first layout     second layout
//     value 205   information 84   data 84
//     flag 126    data 84          data 88
//
// The layout is decided at every reply, so a test may change the identity
// after the box is made.
//
// The card keeps what the application sets: 0x030B, 0x030C, 0x030A and
// 0x030D set switches 1 to 4 (param1's low byte), 0x04F2 value 205 and
// 0x04F4 value 217 (each a 32-bit payload word), 0x04F3 the flag at
// information word 104 (param1 not 0); the force parameters 0x03AC to
// 0x03AE of 0x0301 set the three force settings and 0x03A3 the force set
// point.  Each command is acknowledged; the next 0x04CC / 0x04CD reports the
// new contents.  A 0x04F2 / 0x04F4 without its 4 payload bytes changes
// nothing (noted).
//
// The load cell and the layout words are the model's: a card patch over
// data words 0, 84 or 88 or information word 84 is laid over at every reply
// before them and so does not show.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

#include <string>

namespace QuorixSDK::sim {

class TstCardModel : public OptionCardModel
{
public:
    TstCardModel(ModelHost& host, uint16_t code, uint16_t slot);

    void onParameter(uint16_t id, uint32_t bits) override;

    /// The version number in a firmware text ("V1.35" → 1.35); 0 when it
    /// holds none.
    static float firmwareVersion(const std::string& firmware);
    /// Whether a box of this identity uses the second information layout.
    static bool secondLayout(const SimIdentity& identity);

    /// The force set point last sent (0x03A3).
    float forceSetPoint() const { return forceSetPoint_; }

protected:
    void beforeSlotReply() override;
    std::optional<std::vector<Command>> handleCommand(const Command& request) override;

private:
    /// Puts the load cell and the layout words where the box's firmware
    /// wants them.
    void layOut();

    uint32_t value205_ = 0x40200000; // 2.5f: the library moves it as raw bits
    uint32_t flag126_ = 1;
    float forceSetPoint_ = 0.0f;
};

} // namespace QuorixSDK::sim
