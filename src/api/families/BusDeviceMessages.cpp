/*
 * Reaches the devices on a controller's instrument bus by type: the humidity generator, the liquid
 * nitrogen pump and the water cooling pump. A device is used only when the controller returns one
 * for the type, that device reports the same type, and a dynamic_cast shows it has the expected
 * interface. Each controller-level function refuses with false when no such device is found. The
 * quorix* handlers lease the controller under a handle and require it to have a stage before
 * calling those functions. Cable texts are copied from fixed offsets in the generator's data
 * record, using the table below.
 */
#include "api/families/BusDeviceMessages.h"

#include "api/Handlers.h"
#include "bus/HG55.h"
#include "controller/IController.h"
#include "controller/IHumidityController.h"
#include "controller/ILiquidNitrogenPump.h"
#include "controller/IWaterPump.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace QuorixSDK {

namespace {

/// The controller's device of `Type`, when it answers to that type and is
/// of the interface the type promises; null otherwise.
template <class Interface> Interface* busDevice(IController& controller, std::uint32_t type)
{
    IInstrumentBusDevice* device = controller.getInstrumentBusDevice(type);
    // A device that reports another type is refused even when the controller returns it for this
    // type.
    if (device == nullptr || device->type() != type)
        return nullptr;
    // The dynamic_cast gives null when the device lacks the interface, so the caller's null check
    // also covers a device of the wrong class.
    return dynamic_cast<Interface*>(device);
}

IHumidityController* humidity(IController& controller)
{
    return busDevice<IHumidityController>(controller, eBusDeviceHG55);
}

ILiquidNitrogenPump* pump(IController& controller)
{
    return busDevice<ILiquidNitrogenPump>(controller, eBusDeviceLNP);
}

/// Where a cable field lies in the humidity generator's 244-byte data
/// record (the cable record starts at 112).
struct CableField
{
    CableTextField field;
    // Byte offset of the field from the start of the generator's data record.
    std::size_t offset;
    // The most bytes copied for the field; a smaller caller size cuts the copy shorter.
    std::size_t width;
};

// The fields lie end to end: the name runs from 116 to 141, the serial from 141 to 158, and the
// version from 158 to 164.
constexpr CableField kCableFields[] = {
    {CableTextField::eName, 116, 25},
    {CableTextField::eSerial, 141, 17},
    {CableTextField::eVersion, 158, 6},
};

/// Runs `action` on the controller under `handle` when it has its stage.
template <class Action> bool withStage(std::uint64_t handle, Action action)
{
    const std::shared_ptr<IController> controller = leaseController(handle);
    // The stage is required even though the action is given only the controller, so a controller
    // without a stage refuses every handler here.
    if (!controller || controller->getStage() == nullptr)
        return false;
    return action(*controller);
}

} // namespace

bool startHumidity(IController& controller, bool start)
{
    IHumidityController* device = humidity(controller);
    // Short-circuit: with no humidity device the call returns false and startHumidity is never
    // called.
    return device != nullptr && device->startHumidity(start);
}

bool startHumidityDesiccantConditioning(IController& controller, bool start)
{
    IHumidityController* device = humidity(controller);
    return device != nullptr && device->startHumidityDesiccantConditioning(start);
}

bool lnpSetMode(IController& controller, bool automatic)
{
    ILiquidNitrogenPump* device = pump(controller);
    return device != nullptr && device->setMode(automatic);
}

bool lnpSetSpeed(IController& controller, std::uint32_t speed)
{
    ILiquidNitrogenPump* device = pump(controller);
    return device != nullptr && device->setSpeed(speed);
}

bool hg55CableText(IController& controller, CableTextField field, char* buffer, std::uint32_t size)
{
    auto* device = busDevice<HG55>(controller, eBusDeviceHG55);
    if (device == nullptr || buffer == nullptr)
        return false;
    const auto row = std::find_if(std::begin(kCableFields), std::end(kCableFields),
                                  [field](const CableField& f) { return f.field == field; });
    // A field that is not in the table answers false.
    if (row == std::end(kCableFields))
        return false;
    const auto data = device->getData();
    // For example, eSerial with a size of 10 copies record bytes 141 to 150; this function writes
    // no terminator of its own.
    std::memcpy(buffer, data.data() + row->offset, std::min<std::size_t>(row->width, size));
    return true;
}

bool runWaterPump(IController& controller, bool start)
{
    auto* device = busDevice<IWaterPump>(controller, eBusDeviceCW56);
    if (device == nullptr)
        return false;
    // The pump's start and stop return nothing here, so true means only that the pump was found.
    if (start)
        device->start();
    else
        device->stop();
    return true;
}

bool quorixStartHumidity(std::uint64_t handle, bool start)
{
    // `start` is captured by value, so the lambda holds no reference to the handler's arguments.
    return withStage(handle, [start](IController& c) { return startHumidity(c, start); });
}

bool quorixStartHumidityDesiccantConditioning(std::uint64_t handle, bool start)
{
    return withStage(
        handle, [start](IController& c) { return startHumidityDesiccantConditioning(c, start); });
}

bool quorixLnpSetMode(std::uint64_t handle, bool automatic)
{
    return withStage(handle, [automatic](IController& c) { return lnpSetMode(c, automatic); });
}

bool quorixLnpSetSpeed(std::uint64_t handle, std::uint32_t speed)
{
    // The speed reaches the pump unchanged; only the pump can refuse it, and its answer becomes
    // this handler's result.
    return withStage(handle, [speed](IController& c) { return lnpSetSpeed(c, speed); });
}

} // namespace QuorixSDK
