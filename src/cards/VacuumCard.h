// VacuumCard: vacuum control (set point, start and stop) and its gauges.
//
// The card keeps three blocks: information (0x04CA), data (0x04CB) and a
// third block (0x04E9) that only the 10519 card is asked for; every vacuum
// card takes a third block of its own slot, whichever way it came (the
// controller also broadcasts it to every card).
//
// The set point (value 13) lives in the card object and is sent with every
// start() and stop().  A set point within 0.0005 to 2000 is stored, and sent
// at once only when the stage's vacuum valve runs in auto mode; one outside
// that range is sent at once and not stored; a non-finite one is refused.
// The range the card stores is wider than the limits it reports (0.001 to
// 100).
//
// Thread safety: as CardBase.  Every write, start() and stop() store and
// queue under the card's lock, so commands leave in the order of their
// stores.  The stage's valve status is read before that lock is taken.
#pragma once

#include "cards/CardBase.h"
#include "controller/IVacuumCard.h"

#include <atomic>
#include <cstdint>

namespace QuorixSDK {

class VacuumCard : public CardBase, public IVacuumCard
{
public:
    VacuumCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
               IController* controller);

    bool getValue(StageValueType type, Variant in, Variant& out) override;
    /// 13 (the set point) and 26 (the card setting, sent as 0x0309).
    bool setValue(StageValueType type, Variant value) override;

    /// 0x0301: 0x0392 = the set point, 0x0395 = 1.0.
    void start() override;
    /// 0x0301: 0x0392 = the set point, 0x0395 = 0.0.
    void stop() override;

private:
    /// Queues 0x0301 with the set point and the run switch, under the lock.
    void sendRun(float run);
    /// Whether the stage runs its vacuum valve in auto mode.
    bool valveInAutoMode() const;
    /// A card made for no slot (0xFFFF) owns neither setting.
    bool hasSlot() const;

    std::atomic<float> vacuumSetPoint_{10.0F}; ///< written under the table's lock
};

} // namespace QuorixSDK
