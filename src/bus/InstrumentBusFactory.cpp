/*
 * Maps each bus device type to its class through a fixed table and keeps one factory created on
 * first use. getInstance checks first without the lock (an acquire load), then rechecks under the
 * mutex before allocating and publishes the new factory with a release store. destroy takes the
 * same mutex, swaps the pointer to null and deletes the old factory. create scans the table and
 * builds the first row whose type matches.
 */
#include "bus/InstrumentBusFactory.h"

#include "bus/CW56.h"
#include "bus/HG55.h"
#include "bus/ImagingStation.h"
#include "bus/Keypod.h"
#include "bus/LiquidNitrogenPump.h"

#include <array>
#include <atomic>
#include <mutex>

namespace QuorixSDK {

namespace {

// One row per device type.
constexpr std::array<BusDeviceTableRow, 5> kBusDeviceTable{{
    {eBusDeviceHG55, &makeBusDevice<HG55>},
    {eBusDeviceLNP, &makeBusDevice<LiquidNitrogenPump>},
    {eBusDeviceKeypod, &makeBusDevice<Keypod>},
    {eBusDeviceImagingStation, &makeBusDevice<ImagingStation>},
    {eBusDeviceCW56, &makeBusDevice<CW56>},
}};

// Null until the first getInstance and again after destroy.
std::atomic<InstrumentBusFactory*> gInstance{nullptr};
std::mutex gInstanceMutex;

} // namespace

std::span<const BusDeviceTableRow> busDeviceTable() noexcept
{
    return kBusDeviceTable;
}

InstrumentBusFactory* InstrumentBusFactory::getInstance() noexcept
{
    InstrumentBusFactory* factory = gInstance.load(std::memory_order_acquire);
    if (factory != nullptr) {
        return factory;
    }
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    // Relaxed is enough here: the mutex orders this load against any store made under it.
    factory = gInstance.load(std::memory_order_relaxed);
    if (factory == nullptr) {
        // When the allocation fails this stays null and null is stored, so a later call tries
        // again.
        factory = new (std::nothrow) InstrumentBusFactory;
        gInstance.store(factory, std::memory_order_release);
    }
    return factory;
}

void InstrumentBusFactory::destroy() noexcept
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    // Deleting null is a no-op, so a second destroy in a row does nothing.
    delete gInstance.exchange(nullptr, std::memory_order_acq_rel);
}

BusDevicePtr InstrumentBusFactory::create(std::uint32_t deviceType,
                                          IController* controller) const noexcept
{
    for (const BusDeviceTableRow& row : busDeviceTable()) {
        if (row.deviceType != deviceType) {
            continue;
        }
        try {
            // A constructor that throws has its memory released by the
            // new-expression; the device just does not exist.
            return BusDevicePtr(row.create(deviceType, controller));
        } catch (...) {
            return nullptr;
        }
    }
    // No row matches, e.g. type 0 or 6.
    return nullptr;
}

} // namespace QuorixSDK
