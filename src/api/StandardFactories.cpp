// The standard component factories of every controller the library opens:
// the three process-wide factories and the card table's reply codes.  Wired
// here because only the API layer may see the controller and the stage, card
// and bus layers at once.
#include "bus/InstrumentBusFactory.h"
#include "cards/CardFactory.h"
#include "controller/ComponentFactories.h"
#include "stages/StageFactory.h"

#include <algorithm>

namespace QuorixSDK {

ComponentFactories ComponentFactories::standard()
{
    ComponentFactories f;
    f.createStage = [](StageGroup group, IController* controller) -> StagePtr {
        StageFactory* factory = StageFactory::getInstance();
        return factory != nullptr ? factory->create(group, controller) : nullptr;
    };
    f.createCard = [](std::uint16_t code, std::uint16_t slot, IController* controller) -> CardPtr {
        CardFactory* factory = CardFactory::getInstance();
        return factory != nullptr ? factory->create(code, slot, controller) : nullptr;
    };
    f.createBusDevice = [](std::uint32_t type, IController* controller) -> BusDevicePtr {
        InstrumentBusFactory* factory = InstrumentBusFactory::getInstance();
        return factory != nullptr ? factory->create(type, controller) : nullptr;
    };
    f.cardTakesReply = [](std::uint16_t typeCode, std::uint16_t replyCode) {
        for (const CardTableRow& row : cardTable()) {
            if (typeCode >= row.firstCode && typeCode <= row.lastCode)
                return replyCode != 0 &&
                       std::ranges::find(row.replyCodes, replyCode) != row.replyCodes.end();
        }
        return false;
    };
    return f;
}

} // namespace QuorixSDK
