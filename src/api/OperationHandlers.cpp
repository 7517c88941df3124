// The per-connection operation handlers (messages 3 to 16, 21 and 22): each
// finds the controller under the handle, reaches the object that owns the
// operation and calls one operation on it.  See Handlers.h for the common
// guard.
#include "api/Handlers.h"

#include "controller/IController.h"
#include "controller/IStage.h"

#include <cstring>

namespace QuorixSDK {

namespace {

// Clears `size` bytes only when there is a buffer; a null buffer is left alone, and a size of 0
// clears nothing.
void zero(char* buffer, std::uint32_t size)
{
    if (buffer != nullptr)
        std::memset(buffer, 0, size);
}

/// Calls operation(controller) under the common guard; `failure` otherwise.
template <typename Result, typename Operation>
Result withController(std::uint64_t handle, Result failure, Operation operation)
{
    // The leased shared_ptr keeps the controller alive until the operation returns, even if the
    // handle is released meanwhile; a null lease (no controller under `handle`) returns `failure`
    // and never calls the operation.
    const std::shared_ptr<IController> controller = leaseController(handle);
    if (!controller)
        return failure;
    return operation(*controller);
}

/// As withController, for operations of the controller's stage.
template <typename Result, typename Operation>
Result withStage(std::uint64_t handle, Result failure, Operation operation)
{
    const std::shared_ptr<IController> controller = leaseController(handle);
    // Both a missing controller and a controller without a stage end in `failure`, so the
    // operation is only ever called with a real stage; the lease stays held while it runs.
    IStage* stage = controller ? controller->getStage() : nullptr;
    if (stage == nullptr)
        return failure;
    return operation(*stage);
}

} // namespace

ControllerConfig quorixGetControllerConfig(std::uint64_t handle)
{
    // With no controller under the handle the caller gets a configuration of 0, not an error code.
    return withController(handle, ControllerConfig{0},
                          [](IController& c) { return c.getConfiguration(); });
}

std::uint32_t quorixGetControllerError(std::uint64_t handle)
{
    // An error of 0 comes back both when the controller reports 0 and when no controller is under
    // the handle.
    return withController(handle, std::uint32_t{0},
                          [](IController& c) { return c.getControllerError(); });
}

bool quorixGetControllerName(std::uint64_t handle, char* buffer, std::uint32_t size)
{
    // The buffer is cleared before the guard runs, so a caller whose handle has no controller
    // still reads an empty text; a null buffer is refused before any controller is leased.
    zero(buffer, size);
    if (buffer == nullptr)
        return false;
    return withController(handle, false, [&](IController& c) { return c.getName(buffer, size); });
}

bool quorixGetControllerSerial(std::uint64_t handle, char* buffer, std::uint32_t size)
{
    zero(buffer, size);
    if (buffer == nullptr)
        return false;
    return withController(handle, false, [&](IController& c) { return c.getSerial(buffer, size); });
}

ControllerStatus quorixGetStatus(std::uint64_t handle)
{
    // The failure status has value 0; a controller reporting a status of 0 looks the same to the
    // caller.
    ControllerStatus none{};
    none.value = 0;
    return withController(handle, none, [](IController& c) { return c.getStatus(); });
}

StageConfig quorixGetStageConfig(std::uint64_t handle)
{
    StageConfig none{};
    none.value = 0;
    // withStage, not withController: a controller without a stage answers with a configuration
    // value of 0.
    return withStage(handle, none, [](IStage& s) { return s.getStageConfig(); });
}

bool quorixGetStageSerial(std::uint64_t handle, char* buffer, std::uint32_t size)
{
    zero(buffer, size);
    if (buffer == nullptr)
        return false;
    // Serial and name texts of the stage follow the same order as the controller's: clear, refuse
    // null, then guard.
    return withStage(handle, false, [&](IStage& s) { return s.getSerial(buffer, size); });
}

bool quorixGetStageName(std::uint64_t handle, char* buffer, std::uint32_t size)
{
    zero(buffer, size);
    if (buffer == nullptr)
        return false;
    return withStage(handle, false, [&](IStage& s) { return s.getName(buffer, size); });
}

Variant quorixGetMaxValue(std::uint64_t handle, StageValueType type)
{
    // A default-constructed Variant is the answer when no controller is under the handle; the same
    // holds for the minimum and the resolution.
    return withController(handle, Variant(), [&](IController& c) { return c.getMaxValue(type); });
}

Variant quorixGetMinValue(std::uint64_t handle, StageValueType type)
{
    return withController(handle, Variant(), [&](IController& c) { return c.getMinValue(type); });
}

Variant quorixGetResolution(std::uint64_t handle, StageValueType type, std::uint32_t index)
{
    // `type` and `index` are passed to the controller unchanged; only the controller checks their
    // range.
    return withController(handle, Variant(),
                          [&](IController& c) { return c.getResolution(type, index); });
}

bool quorixApplySampleCals(std::uint64_t handle, bool apply)
{
    // `apply` is passed through, so the same handler both applies and withdraws the sample
    // calibrations.
    return withController(handle, false, [&](IController& c) { return c.applySampleCals(apply); });
}

bool quorixSaveSampleCals(std::uint64_t handle)
{
    return withController(handle, false, [](IController& c) { return c.saveSampleCals(); });
}

bool quorixStartHeating(std::uint64_t handle, bool start)
{
    // The stage's start and stop return nothing here, so true means only that a stage was reached
    // and the call was made, not that heating changed.
    return withStage(handle, false, [&](IStage& s) {
        if (start)
            s.startHeating();
        else
            s.stopHeating();
        return true;
    });
}

Variant quorixGetValue(std::uint64_t handle, StageValueType type, Variant argument)
{
    // `argument` is passed to the controller as is; the meaning of the argument is left to the
    // controller for each value type.
    return withController(handle, Variant(),
                          [&](IController& c) { return c.getValue(type, argument); });
}

bool quorixSetValue(std::uint64_t handle, StageValueType type, Variant value)
{
    // The result is the controller's own answer to setValue, or false when no controller is under
    // the handle.
    return withController(handle, false, [&](IController& c) { return c.setValue(type, value); });
}

} // namespace QuorixSDK
