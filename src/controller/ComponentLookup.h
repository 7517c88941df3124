// Typed lookups of the connected objects: the one place that turns a card
// slot, the stage or a bus device into the family interface a message needs.
//
// The code a slot reports (or the stage group, or the device type) only
// selects the object; it is handed out as the family interface only when the
// object really is of that family (dynamic_cast), so a code table entry that
// names the wrong class, or a box reporting a code its object does not match,
// yields null instead of a call through the wrong type.
//
//     if (IVacuumCard* card = findCard<IVacuumCard>(*controller, kVacuumCardCodes))
//         card->start();
//
// Thread safety: as the IController accessors they use (any thread); the
// pointers stay valid until the controller is destroyed.
#pragma once

#include "controller/IController.h"
#include "controller/IInstrumentBusDevice.h"
#include "controller/IStage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace QuorixSDK {

// The card codes the device messages search the slots for.
inline constexpr std::array<std::uint16_t, 4> kVacuumCardCodes{10504, 10517, 10519, 10520};
inline constexpr std::array<std::uint16_t, 2> kShearCardCodes{10513, 10533};
inline constexpr std::array<std::uint16_t, 2> kTensileMotorCardCodes{10509, 10538};
inline constexpr std::array<std::uint16_t, 2> kValveMotorCardCodes{10510, 10539};
inline constexpr std::array<std::uint16_t, 2> kMotorXCardCodes{10500, 10535};
inline constexpr std::array<std::uint16_t, 2> kMotorYCardCodes{10501, 10536};
inline constexpr std::array<std::uint16_t, 2> kMotorZCardCodes{10502, 10537};

/// The first slot 1 to 4 whose reported card code is in `codes`, 0 when none.
inline std::uint32_t findCardSlot(IController& controller, std::span<const std::uint16_t> codes)
{
    for (std::uint32_t slot = 1; slot <= kControllerCardSlots; ++slot) {
        if (std::ranges::find(codes, controller.getCardType(slot)) != codes.end())
            return slot;
    }
    return 0;
}

/// The card of the first slot whose code is in `codes`, as `Card`; null when
/// no slot matches, the slot has no object, or the object is not a `Card`.
/// The search stops at the first matching slot, object or not.
template <class Card> Card* findCard(IController& controller, std::span<const std::uint16_t> codes)
{
    const std::uint32_t slot = findCardSlot(controller, codes);
    return slot != 0 ? dynamic_cast<Card*>(controller.getCard(slot)) : nullptr;
}

/// Starts (or stops) the card findCard finds for `codes`; false when there is
/// none.  The card's command is only queued; its answer is not passed on.
template <class Card>
bool startCard(IController& controller, std::span<const std::uint16_t> codes, bool start)
{
    Card* card = findCard<Card>(controller, codes);
    if (card == nullptr)
        return false;
    if (start)
        card->start();
    else
        card->stop();
    return true;
}

/// The stage as `Stage` when it reports one of `groups` and is a `Stage`;
/// null otherwise.
template <class Stage> Stage* findStage(IController& controller, std::span<const StageGroup> groups)
{
    IStage* stage = controller.getStage();
    if (stage == nullptr || std::ranges::find(groups, stage->type()) == groups.end())
        return nullptr;
    return dynamic_cast<Stage*>(stage);
}

/// The bus device of `deviceType` as `Device`; null when there is none or it
/// is not a `Device`.
template <class Device> Device* findBusDevice(IController& controller, std::uint32_t deviceType)
{
    IInstrumentBusDevice* device = controller.getInstrumentBusDevice(deviceType);
    return device != nullptr && device->type() == deviceType ? dynamic_cast<Device*>(device)
                                                             : nullptr;
}

} // namespace QuorixSDK
