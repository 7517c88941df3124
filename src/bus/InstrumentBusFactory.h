// InstrumentBusFactory: creates the object for a device on the controller's
// instrument bus when the first reply of its family arrives.
//
// The classes come from one table (InstrumentBusFactory.cpp), one row per
// device type (1 HG55, 2 LiquidNitrogenPump, 3 Keypod, 4 ImagingStation,
// 5 CW56); any other type yields null.  Creation never throws: the device is
// allocated with new (std::nothrow) and a failed allocation or a throwing
// constructor yields null.  The factory writes nothing to the log; each
// device constructor writes its own creation line.
//
//     BusDevicePtr device = InstrumentBusFactory::getInstance()->create(type, this);
//
// Thread safety: getInstance() and create() may be called from any thread;
// destroy() (the singleton) only while nobody uses the factory.
#pragma once

#include "controller/IController.h"
#include "controller/IInstrumentBusDevice.h"

#include <cstdint>
#include <new>
#include <span>

namespace QuorixSDK {

/// One row of the bus device table: the class created for `deviceType`.
struct BusDeviceTableRow
{
    std::uint32_t deviceType;
    /// Allocates the device without throwing; null when the allocation fails.
    IInstrumentBusDevice* (*create)(std::uint32_t deviceType, IController* controller);
};

/// The usual row creator: `makeBusDevice<Keypod>`.  The class takes
/// (IController*).
template <class DeviceClass>
IInstrumentBusDevice* makeBusDevice(std::uint32_t /*deviceType*/, IController* controller)
{
    return new (std::nothrow) DeviceClass(controller);
}

/// The bus device table, in the order of its rows.  Thread-safe: yes.
std::span<const BusDeviceTableRow> busDeviceTable() noexcept;

class InstrumentBusFactory
{
public:
    /// The factory, created on first use; null only when that allocation
    /// failed.  Thread-safe: yes.
    static InstrumentBusFactory* getInstance() noexcept;
    /// Deletes the singleton; the next getInstance() creates a new one.  The
    /// library leaves the factory to the end of the process; tests use this.
    /// Thread-safe: no — only while nobody uses the factory.
    static void destroy() noexcept;

    /// A new device of the class for `deviceType`, or null for any other type
    /// or a failed allocation.  `controller` becomes the device's back pointer
    /// (not owned; may be null in tests).  Thread-safe: yes.
    BusDevicePtr create(std::uint32_t deviceType, IController* controller) const noexcept;
    /// Deletes a device through its virtual destructor; null is ignored.
    /// Thread-safe: yes (for distinct devices).
    static void destroy(IInstrumentBusDevice* device) noexcept { BusDeviceDeleter{}(device); }

    InstrumentBusFactory(const InstrumentBusFactory&) = delete;
    InstrumentBusFactory& operator=(const InstrumentBusFactory&) = delete;

private:
    InstrumentBusFactory() = default;
    ~InstrumentBusFactory() = default;
};

} // namespace QuorixSDK
