// The instrument bus device interface: one accessory on the controller's
// instrument bus (humidity generator, liquid nitrogen pump, keypad, imaging
// station, water cooling pump).
//
// The controller creates a device through InstrumentBusFactory when the first
// reply of its family arrives, keeps it (as BusDevicePtr) for as long as it
// lives and asks its devices first when it routes a value.  A device keeps a
// plain back pointer to its controller and never deletes it.  Each device
// class adds operations of its own through an interface derived from this one
// (IHumidityController, ILiquidNitrogenPump, ...).
//
// Callers: application threads (values, getInfo, the added operations) and
// the connection's receive thread (parseReply).
//
// Value operations answer true only when the device owns the value.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>
#include <memory>

namespace QuorixSDK {

struct Command;

class IInstrumentBusDevice
{
public:
    /// The device type, 1 to 5 (InstrumentBusDeviceType).  Thread-safe: yes.
    virtual std::uint32_t type() = 0;
    /// Thread-safe: yes.
    virtual bool getMaxValue(StageValueType type, Variant& out) = 0;
    /// Thread-safe: yes.
    virtual bool getMinValue(StageValueType type, Variant& out) = 0;
    /// Mode 0: decimal places (as a float); other modes: the smallest step.
    /// Thread-safe: yes.
    virtual bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) = 0;
    /// Thread-safe: yes.
    virtual bool getValue(StageValueType type, Variant in, Variant& out) = 0;
    /// True when the device owns the value and accepted it; commands are only
    /// queued.  Thread-safe: yes.
    virtual bool setValue(StageValueType type, Variant value) = 0;
    /// Takes a reply of the device's family; other codes are ignored.
    /// Thread-safe: the connection's receive thread only.
    virtual void parseReply(const Command* reply) = 0;
    /// Copies the device's first record (the HG55 unit record, the other
    /// devices' details record) into `buffer`: min(`length`, record size)
    /// bytes, taken whole under the device's lock; answers the bytes copied (0
    /// for a null buffer).  A copy rather than a pointer, because the receive
    /// thread rewrites the record while callers read it.  Thread-safe: yes.
    virtual std::uint32_t getInfo(void* buffer, std::uint32_t length) = 0;
    /// Stops and joins every thread the device owns; afterwards it starts none
    /// again.  Called by the controller before it stops the transport and
    /// destroys anything.  Idempotent.  Thread-safe: yes, but not from the
    /// device's own threads.
    virtual void stopThreads() {}
    /// Thread-safe: no other thread may use the device.
    virtual ~IInstrumentBusDevice() = default;

    IInstrumentBusDevice(const IInstrumentBusDevice&) = delete;
    IInstrumentBusDevice& operator=(const IInstrumentBusDevice&) = delete;

protected:
    IInstrumentBusDevice() = default;
};

/// Deletes a bus device through its virtual destructor; null is ignored.
/// Devices are allocated without throwing by InstrumentBusFactory.
struct BusDeviceDeleter
{
    void operator()(IInstrumentBusDevice* device) const noexcept { delete device; }
};

/// The owning handle of a bus device.
using BusDevicePtr = std::unique_ptr<IInstrumentBusDevice, BusDeviceDeleter>;

} // namespace QuorixSDK
