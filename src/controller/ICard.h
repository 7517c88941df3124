// The option-card interface: one card fitted in one of the controller's four
// slots.
//
// The controller owns its cards (created by CardFactory from the card type
// codes the box reports, held as CardPtr) and routes to them, in slot order,
// the values no bus device answers.  A card keeps a plain back pointer to its
// controller and never deletes it.
//
// Callers: application threads (values, getInfo), the connection's receive
// thread (parseReply) and the thread that runs the configuration sequence
// (init).
//
// Value operations answer true only when the card owns the value.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>
#include <memory>

namespace QuorixSDK {

struct Command;

class ICard
{
public:
    /// The card type code the card was created for.  Thread-safe: yes.
    virtual std::uint16_t type() = 0;
    /// True when the card answers the value.  Thread-safe: yes.
    virtual bool getMaxValue(StageValueType type, Variant& out) = 0;
    /// Thread-safe: yes.
    virtual bool getMinValue(StageValueType type, Variant& out) = 0;
    /// Mode 0: decimal places (as a float); other modes: the smallest step.
    /// Thread-safe: yes.
    virtual bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) = 0;
    /// Thread-safe: yes.
    virtual bool getValue(StageValueType type, Variant in, Variant& out) = 0;
    /// True when the card owns the value and accepted it; commands are only
    /// queued.  Thread-safe: yes.
    virtual bool setValue(StageValueType type, Variant value) = 0;
    /// Takes a reply: its own slot-information replies fill its blocks, other
    /// codes are ignored.  Thread-safe: the connection's receive thread only.
    virtual void parseReply(const Command* reply) = 0;
    /// Queues the card's slot-information requests (nothing without a
    /// controller).  Thread-safe: yes.
    virtual void init() = 0;
    /// Copies the card's record into `buffer`: its information block (the
    /// payload of its first slot-information reply), then its data and third
    /// blocks end to end (OptionCardRecord); min(`length`, record size)
    /// bytes, taken whole under the card's lock; answers the bytes copied (0
    /// for a null buffer).  A copy rather than a pointer, because the receive
    /// thread rewrites the blocks while callers read them.  Thread-safe: yes.
    virtual std::uint32_t getInfo(void* buffer, std::uint32_t length) = 0;
    /// Layout version of the information block: 1, or 2 for a tensile card
    /// using the second layout.  Thread-safe: yes.
    virtual std::uint32_t getVersion() = 0;
    /// Stops and joins every thread or timer the card owns (a calibration
    /// timer); afterwards the card starts none again.  Called by the
    /// controller before it stops the transport and destroys anything.
    /// Idempotent.  Thread-safe: yes, but not from the card's own threads.
    virtual void stopThreads() {}
    /// Thread-safe: no other thread may use the card.
    virtual ~ICard() = default;

    ICard(const ICard&) = delete;
    ICard& operator=(const ICard&) = delete;

protected:
    ICard() = default;
};

/// Deletes a card through its virtual destructor; null is ignored.  Cards are
/// allocated without throwing (new (std::nothrow)) by CardFactory.
struct CardDeleter
{
    void operator()(ICard* card) const noexcept { delete card; }
};

/// The owning handle of a card.
using CardPtr = std::unique_ptr<ICard, CardDeleter>;

} // namespace QuorixSDK
