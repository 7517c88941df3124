/*
 * Gives CardBase a two-row value table and intercepts two write types that are commands only. Each
 * of those sends its table's command with a fixed param1 and stores nothing. Every other write
 * goes to the value table.
 */
#include "cards/VtoCard.h"

#include "comms/Command.h"

namespace QuorixSDK {

namespace {

constexpr ValueRow kValues[] = {
    {.type = eStageValueTypeVtoCardFlag,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockData,
     .offset = 0},
    {.type = eStageValueTypeVtoSetting,
     .reading = ValueReading::eUint32,
     .block = eCardBlockInformation,
     .offset = 64,
     .writable = true,
     .command = eCMDC55_SETVTOVALUE3},
};

/// The writes that are commands only: nothing stored, a fixed param1.
struct VtoCommand
{
    StageValueType type;
    std::uint16_t command;
    std::uint16_t param1;
};

// A type listed here never reaches the value table, so adding a row here takes that type away from
// values().setValue.
constexpr VtoCommand kCommands[] = {
    {eStageValueTypeVtoCommand30F, eCMDC55_SETVTOVALUE1, 28},
    {eStageValueTypeVtoCommand310, eCMDC55_SETVTOVALUE2, 10},
};

} // namespace

VtoCard::VtoCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                 IController* controller)
    : CardBase(row, typeCode, slot, controller, kValues)
{}

bool VtoCard::setValue(StageValueType type, Variant value)
{
    for (const VtoCommand& command : kCommands) {
        if (command.type == type) {
            if (controller() != nullptr) {
                // When there is no controller, nothing is sent and the write is dropped, yet the
                // answer is still false.
                controller()->sendCommand(command.command, 0, command.param1, 0, nullptr, true);
            }
            return false;
        }
    }
    // The table's own result is discarded, so an accepted write and a refused one look the same to
    // the caller.
    values().setValue(type, value, controller());
    return false;
}

} // namespace QuorixSDK
