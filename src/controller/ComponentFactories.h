// ComponentFactories: how a controller makes its stage, cards and bus devices
// and what it needs to know about their classes.
//
// The controller layer knows only these function objects; the standard set
// (the three process-wide factories and their tables) is wired in by the
// library's API layer, which alone sees every layer, and tests put in their
// own.  A missing function makes nothing (and a missing cardTakesReply lets
// every slot-information reply through).
#pragma once

#include "controller/ICard.h"
#include "controller/IController.h"
#include "controller/IInstrumentBusDevice.h"
#include "controller/IStage.h"

#include <cstdint>
#include <functional>

namespace QuorixSDK {

struct ComponentFactories
{
    std::function<StagePtr(StageGroup group, IController* controller)> createStage;
    std::function<CardPtr(std::uint16_t typeCode, std::uint16_t slot, IController* controller)>
        createCard;
    std::function<BusDevicePtr(std::uint32_t deviceType, IController* controller)> createBusDevice;
    /// True when the class of card type `typeCode` takes the slot-information
    /// reply `replyCode` (its table row lists the code).
    std::function<bool(std::uint16_t typeCode, std::uint16_t replyCode)> cardTakesReply;

    /// StageFactory, CardFactory and InstrumentBusFactory with the card
    /// table's reply codes (each factory null without its singleton).
    /// Defined by the API layer.
    static ComponentFactories standard();
};

} // namespace QuorixSDK
