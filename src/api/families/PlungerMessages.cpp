/*
 * Carries out the plunger messages on the controller's stage taken as an IPlungerStage. Every
 * handler first resolves that stage through plungerOf and answers std::nullopt when there is none,
 * so the caller's preset result stands. The on/off messages share toggle, which picks the start or
 * stop member of a Switch row by p1's boolean. The glow cycle, script and query messages call the
 * stage directly, so its own bool answer is passed on.
 */
#include "api/families/PlungerMessages.h"

#include "controller/IController.h"
#include "controller/IPlungerStage.h"
#include "controller/IStage.h"

namespace QuorixSDK {

namespace {

constexpr StageGroup kPlungerGroup = eStageGroupPlunger;

/// The controller's stage as a plunger, or null.
IPlungerStage* plungerOf(IController& controller)
{
    // The group test comes first, so the cast is only tried on a stage reporting the plunger
    // group; a stage of that group that is not an IPlungerStage still yields null from
    // dynamic_cast.
    IStage* stage = controller.getStage();
    if (stage == nullptr || stage->type() != kPlungerGroup) {
        return nullptr;
    }
    return dynamic_cast<IPlungerStage*>(stage);
}

/// A bool parameter reads byte 0 of its Variant only.
bool startOf(Variant p1)
{
    return p1.vBoolean;
}

/// A function's start and stop, by table.
struct Switch
{
    // Member pointers let one toggle serve every row; both must name void, argument-free members
    // of IPlungerStage.
    void (IPlungerStage::*start)();
    void (IPlungerStage::*stop)();
};

std::optional<bool> toggle(IController& controller, Variant p1, const Switch& function)
{
    IPlungerStage* plunger = plungerOf(controller);
    if (plunger == nullptr) {
        return std::nullopt;
    }
    (plunger->*(startOf(p1) ? function.start : function.stop))();
    // The start and stop members return nothing, so true here means only that a plunger was found
    // and the member called.
    return true;
}

// One row per on/off message; the handler passes its row to toggle.
constexpr Switch kIncubator{&IPlungerStage::startIncubator, &IPlungerStage::stopIncubator};
constexpr Switch kEthaneBath{&IPlungerStage::startEthaneBath, &IPlungerStage::stopEthaneBath};
constexpr Switch kSuction{&IPlungerStage::startSuction, &IPlungerStage::stopSuction};
constexpr Switch kAutoFill{&IPlungerStage::startEthaneAutoFill, &IPlungerStage::stopEthaneAutoFill};
constexpr Switch kNitrogen{&IPlungerStage::startLiquidNitrogen, &IPlungerStage::stopLiquidNitrogen};

} // namespace

std::optional<bool> plungerExecuteScript(IController& controller, Variant p1, Variant p2)
{
    IPlungerStage* plunger = plungerOf(controller);
    if (plunger == nullptr) {
        return std::nullopt;
    }
    // p1 carries the step count and p2 the array, both passed on unchecked, so a zero count or
    // null array is left to executeScript.
    return plunger->executeScript(p1.vUint32, static_cast<const PlungerScriptCommand*>(p2.vPtr));
}

std::optional<bool> plungerIncubator(IController& controller, Variant p1, Variant /*p2*/)
{
    return toggle(controller, p1, kIncubator);
}

std::optional<bool> plungerEthaneBath(IController& controller, Variant p1, Variant /*p2*/)
{
    return toggle(controller, p1, kEthaneBath);
}

std::optional<bool> plungerGlowCycle(IController& controller, Variant p1, Variant /*p2*/)
{
    IPlungerStage* plunger = plungerOf(controller);
    if (plunger == nullptr) {
        return std::nullopt;
    }
    // Unlike the toggles, both members answer bool, so a refused start or stop reaches the caller
    // as false.
    return startOf(p1) ? plunger->startGlowCycle() : plunger->stopGlowCycle();
}

std::optional<bool> plungerSuction(IController& controller, Variant p1, Variant /*p2*/)
{
    return toggle(controller, p1, kSuction);
}

std::optional<bool> plungerEthaneAutoFill(IController& controller, Variant p1, Variant /*p2*/)
{
    return toggle(controller, p1, kAutoFill);
}

std::optional<bool> plungerLiquidNitrogen(IController& controller, Variant p1, Variant /*p2*/)
{
    return toggle(controller, p1, kNitrogen);
}

std::optional<bool> plungerIsExecutingScript(IController& controller, Variant /*p1*/,
                                             Variant /*p2*/)
{
    IPlungerStage* plunger = plungerOf(controller);
    if (plunger == nullptr) {
        return std::nullopt;
    }
    // Both parameters are ignored; nullopt comes only from a missing plunger.
    return plunger->isExecutingScript();
}

} // namespace QuorixSDK
