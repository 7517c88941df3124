/*
 * Carries out the tensile stage messages on the stage findTensileStage yields for either group in
 * kTensileGroups. The handle-based handlers share withTensileStage, which leases the controller,
 * requires its stage and a tensile one, runs the operation and answers true. The controller-based
 * force calibration and home skip the lease and stage guard and check only for the tensile stage.
 * No operation's own result is returned, so true means only that the stage was reached.
 */
#include "api/families/TensileMessages.h"

#include "api/Handlers.h"
#include "controller/ComponentLookup.h"
#include "controller/IController.h"
#include "controller/ITensileStage.h"

#include <array>
#include <memory>

namespace QuorixSDK {

namespace {

// Either group qualifies; any other group leaves findStage returning null.
constexpr std::array<StageGroup, 2> kTensileGroups{eStageGroupTensileTest,
                                                   eStageGroupTensileTestV2};

/// Runs `operation` on the tensile stage of the controller under `handle`;
/// false when the guard fails or the stage is not tensile.
template <class Operation> bool withTensileStage(std::uint64_t handle, Operation&& operation)
{
    // The shared_ptr keeps the controller, and so its stage, alive while the operation runs.
    const std::shared_ptr<IController> controller = leaseController(handle);
    if (!controller || controller->getStage() == nullptr)
        return false;
    ITensileStage* stage = findTensileStage(*controller);
    if (stage == nullptr)
        return false;
    // Whatever the operation returns is discarded, so a reached stage always answers true.
    operation(*stage);
    return true;
}

} // namespace

ITensileStage* findTensileStage(IController& controller)
{
    return findStage<ITensileStage>(controller, kTensileGroups);
}

bool calibrateTensileForce(IController& controller, std::uint16_t value)
{
    ITensileStage* stage = findTensileStage(controller);
    if (stage == nullptr)
        return false;
    // The raw value goes to the stage unchanged; its range is not checked here.
    stage->calibrateForce(value);
    return true;
}

bool homeTensileStage(IController& controller)
{
    ITensileStage* stage = findTensileStage(controller);
    if (stage == nullptr)
        return false;
    stage->home();
    return true;
}

bool quorixTstCalibrateDistance(std::uint64_t handle)
{
    return withTensileStage(handle, [](ITensileStage& stage) { stage.calibrateDistance(); });
}

bool quorixTstSetMode(std::uint64_t handle, TSTMode mode)
{
    return withTensileStage(handle, [mode](ITensileStage& stage) {
        Variant value;
        value.vTSTMode = mode;
        // Value 132 answers false even when it acted; the message reports
        // that the stage is tensile.
        stage.setValue(eStageValueTypeTstMode, value);
    });
}

bool quorixTstZeroForce(std::uint64_t handle)
{
    return withTensileStage(handle, [](ITensileStage& stage) { stage.zeroForce(); });
}

bool quorixTstZeroPosition(std::uint64_t handle)
{
    return withTensileStage(handle, [](ITensileStage& stage) { stage.zeroPosition(); });
}

} // namespace QuorixSDK
