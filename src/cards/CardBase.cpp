/*
 * Implements what every card shares: the constructors build the layout from the row's block size
 * and the given value rows and data columns, then the ValueTable on that layout. Value queries and
 * writes are handed to the table, writes with the controller. parseReply fills a block only for
 * this slot's replies whose command is among the row's reply codes, and init sends the row's
 * requests.
 */
#include "cards/CardBase.h"

#include "comms/Command.h"
#include "system/Log.h"

namespace QuorixSDK {

CardBase::CardBase(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                   IController* controller)
    : CardBase(row, typeCode, slot, controller, {}, {})
{}

CardBase::CardBase(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                   IController* controller, std::span<const ValueRow> values,
                   std::span<const DataColumn> columns)
    : typeCode_(typeCode), slot_(slot), controller_(controller),
      row_(row), layout_{row.blockBytes, values, columns}, table_(layout_)
{
    // Without a log the creation line is skipped.
    if (Log* log = Log::getInstance()) {
        log->writeInformationText(row.creationLine);
    }
}

bool CardBase::getMaxValue(StageValueType type, Variant& out)
{
    return table_.getMaxValue(type, out);
}

bool CardBase::getMinValue(StageValueType type, Variant& out)
{
    return table_.getMinValue(type, out);
}

bool CardBase::getResolution(StageValueType type, Variant& out, std::uint32_t mode)
{
    return table_.getResolution(type, out, mode);
}

bool CardBase::getValue(StageValueType type, Variant in, Variant& out)
{
    return table_.getValue(type, in, out);
}

bool CardBase::setValue(StageValueType type, Variant value)
{
    return table_.setValue(type, value, controller_);
}

void CardBase::parseReply(const Command* reply)
{
    if (reply == nullptr || reply->param1 != slot_) {
        return;
    }
    for (std::size_t block = 0; block < kCardBlocks; ++block) {
        // A zero code marks an unused block, so a reply with command 0 fills nothing; the first
        // matching block wins.
        if (row_.replyCodes[block] != 0 && reply->command == row_.replyCodes[block]) {
            table_.fill(block, reply->payload());
            return;
        }
    }
}

void CardBase::init()
{
    if (controller_ == nullptr) {
        return;
    }
    for (std::uint16_t request : row_.requests) {
        if (request != 0) {
            // A request with no payload and the slot as param1, expecting a reply; zero entries
            // are skipped.
            controller_->sendCommand(request, 0, slot_, 0, nullptr, true);
        }
    }
}

std::uint32_t CardBase::getInfo(void* buffer, std::uint32_t length)
{
    return table_.copyRecord(buffer, length);
}

} // namespace QuorixSDK
