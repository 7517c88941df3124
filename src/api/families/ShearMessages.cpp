/*
 * Routes the shear cell card messages to the card findShearCard yields. The numbered handlers go
 * through withCard, which leases the controller under the handle, requires its stage, then looks
 * up the card, returning the handler's failure value at the first miss and the card's own answer
 * otherwise. The inline messages 78 to 87 run against a controller already in hand: a table maps
 * each code to an action on the card, answering true once the card is found.
 */
#include "api/families/ShearMessages.h"

#include "api/Handlers.h"
#include "controller/ComponentLookup.h"
#include "controller/IController.h"
#include "controller/IShearCard.h"

#include <cstring>

namespace QuorixSDK {

namespace {

/// One inline message: its code and what it does with the card.
struct InlineRow
{
    // The inline message code matched against the caller's code.
    std::uint32_t code;
    // Captureless lambdas convert to this plain function pointer, so the table can be constexpr.
    void (*act)(IShearCard& card, Variant p1);
};

// A code missing from this table makes shearCardMessage answer false without any card lookup.
constexpr InlineRow kInline[] = {
    {78, [](IShearCard& card, Variant p1) { card.sendGapVel(p1.vFloat32); }},
    {79, [](IShearCard& card, Variant p1) { card.sendGapOverride(p1.vFloat32); }},
    {80, [](IShearCard& card, Variant p1) { card.sendGap(p1.vFloat32); }},
    {81, [](IShearCard& card, Variant p1) { card.sendVel(p1.vFloat32); }},
    {82, [](IShearCard& card, Variant p1) { card.sendRate(p1.vFloat32); }},
    {83, [](IShearCard& card, Variant p1) { card.sendFrequency(p1.vFloat32); }},
    {84, [](IShearCard& card, Variant p1) { card.sendStrain(p1.vFloat32); }},
    {85, [](IShearCard& card, Variant p1) { card.sendDirection(p1.vBoolean); }},
    {86, [](IShearCard& card, Variant /*p1*/) { card.stop(); }},
    {87, [](IShearCard& card, Variant p1) { card.sendMotorTorque(p1.vUint32); }},
};

/// The card of a handler's controller: the common guard first (a controller
/// under the handle with its stage), then the slot search.
template <typename Result, typename Act>
Result withCard(std::uint64_t handle, Result failure, Act act)
{
    // Holding the shared_ptr keeps the controller alive through the card's operation.
    const std::shared_ptr<IController> controller = leaseController(handle);
    if (!controller || controller->getStage() == nullptr)
        return failure;
    IShearCard* card = findShearCard(*controller);
    // The same failure value answers a missing controller, stage or card, so callers can't tell
    // them apart.
    return card != nullptr ? act(*card) : failure;
}

} // namespace

IShearCard* findShearCard(IController& controller)
{
    return findCard<IShearCard>(controller, kShearCardCodes);
}

bool quorixHssApplyValues(std::uint64_t handle)
{
    return withCard(handle, false, [](IShearCard& card) { return card.applyValues(); });
}

std::uint32_t quorixHssCheckValues(std::uint64_t handle, const void* vars)
{
    // The typed zero fixes Result as std::uint32_t, matching the lambda's declared return.
    return withCard(handle, std::uint32_t{0}, [vars](IShearCard& card) -> std::uint32_t {
        if (vars == nullptr)
            return card.checkValues();
        // Value-initialised, then filled by memcpy: the caller's bytes are read without assuming
        // alignment, and exactly sizeof(HSSVars) of them, so the buffer must hold at least that
        // many.
        HSSVars record{};
        std::memcpy(&record, vars, sizeof record);
        return card.checkValues(record);
    });
}

bool quorixHssGotoReference(std::uint64_t handle)
{
    return withCard(handle, false, [](IShearCard& card) { return card.gotoReference(); });
}

bool quorixHssSensorCal(std::uint64_t handle, std::uint32_t type)
{
    return withCard(handle, false, [type](IShearCard& card) { return card.sensorCal(type); });
}

bool quorixHssStartJogGap(std::uint64_t handle, bool start)
{
    return withCard(handle, false, [start](IShearCard& card) { return card.startJogGap(start); });
}

bool quorixHssStartJogRot(std::uint64_t handle, bool start)
{
    return withCard(handle, false, [start](IShearCard& card) { return card.startJogRot(start); });
}

bool shearCardMessage(IController& controller, std::uint32_t code, Variant p1)
{
    for (const InlineRow& row : kInline) {
        if (row.code != code)
            continue;
        // Looked up only after the code matches, so unknown codes cost no slot search.
        IShearCard* card = findShearCard(controller);
        if (card == nullptr)
            return false;
        row.act(*card, p1);
        return true;
    }
    // An unknown code answers false, the same as a missing card.
    return false;
}

} // namespace QuorixSDK
