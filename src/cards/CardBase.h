// CardBase: what every option card does.
//
// A card knows its type code, its slot index (0 to 3, sent as param1 of its
// requests) and its controller (borrowed).  init() queues its row's
// slot-information requests; parseReply() copies each reply its row lists
// into the block of that reply (at most the block's size; a shorter reply
// leaves the rest), but only when the reply's param1 is this card's slot:
// the controller also broadcasts some slot blocks to every card, and a card
// must not take another slot's block for its own.
//
// The blocks (information, data and third, end to end) are one record held
// by the card's ValueTable under the card's lock: the receive thread writes
// them while callers read values, copy the record (getInfo) or write a
// setting, and none of these ever sees half of a reply.
//
// Used as it is, CardBase is a card that only reports: its blocks fill and
// getInfo() answers them, but it answers no values.  A card family passes
// its value rows (and data-log columns) to the protected constructor and
// overrides what its values need beyond the table:
//
//     class DtcCard : public CardBase {
//     public:
//         DtcCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
//                 IController* controller)
//             : CardBase(row, typeCode, slot, controller, kDtcValues) {}
//     };
//
// Thread safety: as ICard; parseReply on the receive thread, everything else
// on any thread.
#pragma once

#include "cards/CardFactory.h"
#include "controller/ICard.h"
#include "controller/IController.h"
#include "controller/ValueTable.h"

#include <cstdint>
#include <span>

namespace QuorixSDK {

/// Where a card keeps each block in its ValueTable.
enum CardBlock : std::uint8_t
{
    eCardBlockInformation = 0,
    eCardBlockData = 1,
    eCardBlockThird = 2,
};

class CardBase : public virtual ICard, public IDataColumnSource
{
public:
    /// A card that reports only (no values): the row's blocks and requests.
    /// Writes the row's creation line to the runtime log.
    CardBase(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
             IController* controller);
    ~CardBase() override = default;

    CardBase(const CardBase&) = delete;
    CardBase& operator=(const CardBase&) = delete;

    // --- ICard ------------------------------------------------------------------
    std::uint16_t type() override { return typeCode_; }
    bool getMaxValue(StageValueType type, Variant& out) override;
    bool getMinValue(StageValueType type, Variant& out) override;
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    /// Writable rows of the value table: stored and sent (see ValueTable).
    bool setValue(StageValueType type, Variant value) override;
    void parseReply(const Command* reply) override;
    /// Queues each of the row's requests with param1 = the slot, expecting a
    /// reply; nothing without a controller.
    void init() override;
    /// Copies the card record: the information block, then the data block and
    /// the third block, end to end (the OptionCardRecord of the public
    /// header); min(`length`, record size) bytes.
    std::uint32_t getInfo(void* buffer, std::uint32_t length) override;
    std::uint32_t getVersion() override { return 1; }

    // --- IDataColumnSource ---------------------------------------------------------
    void pushDataHeader(DataRecording& recording) override { table_.pushHeader(recording); }
    void pushDataRow(DataRecording& recording) override { table_.pushRow(recording); }

    std::uint16_t slot() const { return slot_; }
    const CardTableRow& row() const { return row_; }

protected:
    CardBase(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
             IController* controller, std::span<const ValueRow> values,
             std::span<const DataColumn> columns = {});

    IController* controller() const { return controller_; }
    ValueTable& values() { return table_; }

private:
    const std::uint16_t typeCode_;
    const std::uint16_t slot_;
    IController* const controller_;
    const CardTableRow& row_;
    const ValueTableLayout layout_;
    ValueTable table_;
};

} // namespace QuorixSDK
