/*
 * Checks the instrument bus factory: getInstance answers one non-null instance each time, and
 * create answers null for any type outside busDeviceTable. For each row of that table it makes a
 * device that reports the row's type. A device is deleted exactly once, whether BusDevicePtr's
 * deleter or the static destroy runs it, and destroy ignores null. CountingDevice adds one to an
 * int the test owns each time one is destroyed.
 */
#include "bus/InstrumentBusFactory.h"
#include "include/NullComponent.h"

#include <gtest/gtest.h>

namespace QuorixSDK {
namespace {

/// A device that only tells when it is destroyed.
class CountingDevice final : public test::NullBusDevice<>
{
public:
    // The counter is held by reference, so it must outlive every device made with it.
    explicit CountingDevice(int& destroyed) : destroyed_(destroyed) {}
    ~CountingDevice() override { ++destroyed_; }

private:
    int& destroyed_;
};

TEST(InstrumentBusFactory, IsOneSingleton)
{
    InstrumentBusFactory* factory = InstrumentBusFactory::getInstance();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(InstrumentBusFactory::getInstance(), factory);
}

TEST(InstrumentBusFactory, TypesWithoutAClassYieldNoDevice)
{
    InstrumentBusFactory* factory = InstrumentBusFactory::getInstance();
    ASSERT_NE(factory, nullptr);
    for (const BusDeviceTableRow& row : busDeviceTable()) {
        EXPECT_GE(row.deviceType, 1u);
        // Any row outside 1 to 5 fails here before create is tried.
        EXPECT_LE(row.deviceType, 5u) << "only types 1 to 5 have classes";
    }
    for (std::uint32_t type : {0u, 6u, 7u, 100u, 0xFFFFFFFFu}) {
        EXPECT_EQ(factory->create(type, nullptr), nullptr) << "type " << type;
    }
    // Every listed type makes a device that knows its type.
    for (const BusDeviceTableRow& row : busDeviceTable()) {
        BusDevicePtr device = factory->create(row.deviceType, nullptr);
        ASSERT_NE(device, nullptr) << "type " << row.deviceType;
        EXPECT_EQ(device->type(), row.deviceType);
    }
}

TEST(InstrumentBusFactory, DevicesAreDeletedOnceThroughTheDeleter)
{
    int destroyed = 0;
    {
        // Leaving this block runs BusDevicePtr's deleter, which takes the count from 0 to 1.
        BusDevicePtr owned(new CountingDevice(destroyed));
    }
    EXPECT_EQ(destroyed, 1);
    InstrumentBusFactory::destroy(new CountingDevice(destroyed));
    EXPECT_EQ(destroyed, 2);
    // The cast selects the overload that takes a device pointer.
    InstrumentBusFactory::destroy(static_cast<IInstrumentBusDevice*>(nullptr)); // ignored
    EXPECT_EQ(destroyed, 2);
}

} // namespace
} // namespace QuorixSDK
