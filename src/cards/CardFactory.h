// CardFactory: creates the card object for the card type code a controller
// reports for one of its four slots.
//
// The classes come from one table (CardFactory.cpp) of code ranges; a code in
// no range yields null.  A row also names what every card of its codes
// shares: its creation line, the slot-information requests init() sends and
// the sizes of the blocks their replies fill (CardBase does the rest).  Creation never throws: the
// card is allocated with new (std::nothrow) and a failed allocation or a throwing constructor
// yields null.  The factory writes nothing to the log; each card constructor writes its own
// creation line, so a returned card is fully constructed.
//
//     CardPtr card = CardFactory::getInstance()->create(code, slotIndex, this);
//
// Thread safety: getInstance() and create() may be called from any thread;
// destroy() (the singleton) only while nobody uses the factory (library exit).
#pragma once

#include "controller/ICard.h"
#include "controller/IController.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

namespace QuorixSDK {

/// Most slot-information requests one card sends (and blocks it keeps).
inline constexpr std::size_t kCardBlocks = 3;
/// Most slot-information reply codes one card class takes.
inline constexpr std::size_t kCardReplyCodes = 4;

/// One row of the card table: everything the cards of the codes first to
/// last (inclusive; one code when they are equal) share.
struct CardTableRow
{
    std::uint16_t firstCode;
    std::uint16_t lastCode;
    /// Allocates the card without throwing; null when the allocation fails.
    ICard* (*create)(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                     IController* controller);
    /// The class the row creates (for logs and tests).
    const char* className;
    /// Written to the runtime log when a card of the row is made.
    const char* creationLine;
    /// The slot-information requests init() queues, in order (0: none).
    std::array<std::uint16_t, kCardReplyCodes> requests;
    /// The slot-information reply codes the class takes (0: unused entry):
    /// the reply to code i fills block i.  A card may take a reply it does
    /// not request (every vacuum card takes the third vacuum block).  The
    /// controller hands a slot-information reply to the card in the reply's
    /// slot only when the card's row lists the reply's code, so a reply meant
    /// for another class never reaches a card's blocks.
    std::array<std::uint16_t, kCardReplyCodes> replyCodes;
    /// Sizes of the information, data and third block (0: no such block).
    std::array<std::uint16_t, kCardBlocks> blockBytes;
};

/// The usual row creator: `makeCard<VtoCard>`.  The class takes
/// (const CardTableRow&, u16 typeCode, u16 slot, IController*).
template <class CardClass>
ICard* makeCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                IController* controller)
{
    return new (std::nothrow) CardClass(row, typeCode, slot, controller);
}

/// The row of `typeCode`, or null for a code without a class.
const CardTableRow* findCardRow(std::uint16_t typeCode) noexcept;

/// The card table, in the order of its rows.  Thread-safe: yes (immutable).
std::span<const CardTableRow> cardTable() noexcept;

class CardFactory
{
public:
    /// The factory, created on first use; null only when that allocation
    /// failed.  Thread-safe: yes.
    static CardFactory* getInstance() noexcept;
    /// Deletes the singleton; the next getInstance() creates a new one.
    /// Thread-safe: no — only while nobody uses the factory (library exit).
    static void destroy() noexcept;

    /// A new card of the class the table names for `typeCode`, for slot index
    /// `slot` (0 to 3), or null for a code without a class (0: empty slot) or
    /// a failed allocation.  `controller` becomes the card's back pointer (not
    /// owned; may be null in tests).  Thread-safe: yes.
    CardPtr create(std::uint16_t typeCode, std::uint16_t slot,
                   IController* controller) const noexcept;
    /// Deletes a card through its virtual destructor; null is ignored.
    /// Thread-safe: yes (for distinct cards).
    static void destroy(ICard* card) noexcept { CardDeleter{}(card); }

    CardFactory(const CardFactory&) = delete;
    CardFactory& operator=(const CardFactory&) = delete;

private:
    CardFactory() = default;
    ~CardFactory() = default;
};

} // namespace QuorixSDK
