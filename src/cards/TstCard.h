// TstCard: the tensile test card: the force settings of force-mode moves,
// the load cell fitted, and the card's switches and raw words.
//
// The controller sends the card's blocks in one of two layouts: C56
// controllers (model codes 10014 and 10015) from firmware 1.35 on use the
// second.  init() decides the layout once, from the connection information
// then reported, logs the choice and asks for the blocks; getVersion()
// answers 1 or 2.  Values 126 and 205 sit in different words in the two
// layouts.
//
// The force set point (value 68) lives in the card object; force settings
// 69-71 and the switches live in the information block, so a later
// information reply replaces what was written.  A force setting is stored
// and, while the Z axis moves, also sent at once in a 0x0301 block; while
// the axis stands it is only stored, as the tensile motor card sends all
// four when it starts a force-mode move.  The range of the set point and of
// the load cell (68, 72) is the controller's range of the force (value 67),
// which the tensile stage answers from the load cell.
//
// Thread safety: as CardBase.  Every write stores its word and queues its
// command under the card's lock, so two writers' commands leave in the order
// of their stores.  A force write reads the controller's limits and program
// state before it takes that lock: those calls run the controller's routing
// again (the routing is what called setValue), and nothing may call into the
// controller while the card's lock is held.
#pragma once

#include "cards/CardBase.h"
#include "controller/ITensileCard.h"

#include <atomic>
#include <cstdint>

namespace QuorixSDK {

class TstCard : public CardBase, public ITensileCard
{
public:
    TstCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
            IController* controller);

    /// 69: 500.0; 70, 71: 50.0; 68, 72: the controller's maximum of value 67.
    bool getMaxValue(StageValueType type, Variant& out) override;
    /// 68, 72: the controller's minimum of value 67; no other value.
    bool getMinValue(StageValueType type, Variant& out) override;
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    /// Force settings 68-71 within their ranges (a non-finite one is
    /// refused), switches 122-124 and 127 (their low byte), 205 and 217 (raw
    /// words), 206 and 207 (the flag on, off).
    bool setValue(StageValueType type, Variant value) override;
    /// As CardBase, and logs the size of the card's own slot replies.
    void parseReply(const Command* reply) override;
    /// Decides the layout from the firmware, logs it, then asks for the
    /// blocks.  Nothing without a controller.
    void init() override;
    /// 2 in the second layout, else 1.
    std::uint32_t getVersion() override { return secondLayout_.load() ? 2 : 1; }

private:
    bool setForce(StageValueType type, float value);
    std::atomic<float> forceSetPoint_{0.0F}; ///< written under the table's lock
    std::atomic<bool> secondLayout_{false};
};

} // namespace QuorixSDK
