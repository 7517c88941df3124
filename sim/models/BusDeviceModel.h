// BusDeviceModel: one accessory on the simulated box's instrument bus, on
// SimModel.  What every bus device does: it is there or not (the box's
// configuration says, at every use), and it identifies itself with a details
// record — model code at 0, name char[25] at 4, serial char[17] at 29,
// hardware char[6] at 46, firmware at 52 — of its own size.
//
// SimController makes one model per device kind and asks it only while the
// configuration lists the device; requests for a missing device are the
// controller's to answer (as absent).  A kind's class answers its own
// requests, takes the parameters it understands and adds its part to the
// status reply (adjustReadings, adjustStatus).
//
// Thread safety: none; SimController serialises.
#pragma once

#include "SimModel.h"

#include <cstdint>
#include <span>
#include <vector>

namespace QuorixSDK::sim {

class BusDeviceModel : public SimModel
{
public:
    /// The device this model is.
    SimBusDevice device() const { return device_; }
    /// Whether the box's configuration lists the device now.
    bool present() const { return host_.hasDevice(device_); }

protected:
    BusDeviceModel(ModelHost& host, SimBusDevice device) : host_(host), device_(device) {}

    /// A details record of `size` bytes holding `details`.
    static std::vector<uint8_t> detailsRecord(size_t size, const SimDetails& details);
    /// The reply to `request` with `payload`.
    static Command replyWith(const Command& request, std::span<const uint8_t> payload);

    ModelHost& host_;

private:
    SimBusDevice device_;
};

} // namespace QuorixSDK::sim
