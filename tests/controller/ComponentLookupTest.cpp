// The typed lookups hand out an object as a family interface only when it
// really is of that family: a slot whose code says "vacuum card" but whose
// object is some other card answers null.
#include "controller/ComponentLookup.h"

#include "ControllerTestSupport.h"
#include "FakeController.h"
#include "include/NullComponent.h"
// Every family interface, so that each header compiles on its own terms.
#include "controller/ICalorimetryStage.h"
#include "controller/IHumidityController.h"
#include "controller/IImagingStation.h"
#include "controller/IKeypod.h"
#include "controller/ILiquidNitrogenPump.h"
#include "controller/IMotorCard.h"
#include "controller/IPlungerStage.h"
#include "controller/IShearCard.h"
#include "controller/IShearStage.h"
#include "controller/ITensileCard.h"
#include "controller/ITensileStage.h"
#include "controller/IVacuumCard.h"
#include "controller/IWaterPump.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace QuorixSDK::test {
namespace {

class TestVacuumCard : public NullCard<IVacuumCard>
{
public:
    std::uint16_t type() override { return 10504; }
    void start() override {}
    void stop() override {}
};

class TestWaterPump : public NullBusDevice<IWaterPump>
{
public:
    std::uint32_t type() override { return eBusDeviceCW56; }
    std::uint32_t getUnitData(void*, std::uint32_t) override { return 0; }
    void start() override {}
    void stop() override {}
};

/// A controller with given slot codes, slot objects and bus devices.
class SlotController : public FakeController
{
public:
    std::array<std::uint16_t, 4> codes{};
    std::array<ICard*, 4> cards{};
    std::array<IInstrumentBusDevice*, 6> devices{};

    std::uint16_t getCardType(std::uint32_t slot) override
    {
        return slot >= 1 && slot <= 4 ? codes[slot - 1] : 0;
    }
    ICard* getCard(std::uint32_t slot) override
    {
        return slot >= 1 && slot <= 4 ? cards[slot - 1] : nullptr;
    }
    IInstrumentBusDevice* getInstrumentBusDevice(std::uint32_t type) override
    {
        return type < devices.size() ? devices[type] : nullptr;
    }
};

TEST(ComponentLookup, ACardIsHandedOutOnlyAsTheFamilyItReallyIs)
{
    TestVacuumCard vacuum;
    FakeCard other(10504, 0); // reports a vacuum code, is no vacuum card

    struct Case
    {
        const char* name;
        std::array<std::uint16_t, 4> codes;
        std::array<ICard*, 4> cards;
        ICard* expected;
    };
    const Case cases[] = {
        {"vacuum card in slot 3", {0, 0, 10517, 0}, {nullptr, nullptr, &vacuum, nullptr}, &vacuum},
        {"wrong class behind a vacuum code",
         {10504, 0, 0, 0},
         {&other, nullptr, nullptr, nullptr},
         nullptr},
        {"first matching slot has no object",
         {10504, 0, 10519, 0},
         {nullptr, nullptr, &vacuum, nullptr},
         nullptr},
        {"no matching code", {10513, 0, 0, 0}, {&vacuum, nullptr, nullptr, nullptr}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotController controller;
        controller.codes = c.codes;
        controller.cards = c.cards;
        IVacuumCard* found = findCard<IVacuumCard>(controller, kVacuumCardCodes);
        EXPECT_EQ(static_cast<ICard*>(found), c.expected);
    }
}

TEST(ComponentLookup, ABusDeviceIsHandedOutOnlyAsTheFamilyItReallyIs)
{
    TestWaterPump pump;
    FakeDevice impostor(eBusDeviceCW56);
    SlotController controller;

    EXPECT_EQ(findBusDevice<IWaterPump>(controller, eBusDeviceCW56), nullptr);
    controller.devices[eBusDeviceCW56] = &impostor;
    EXPECT_EQ(findBusDevice<IWaterPump>(controller, eBusDeviceCW56), nullptr);
    controller.devices[eBusDeviceCW56] = &pump;
    EXPECT_EQ(findBusDevice<IWaterPump>(controller, eBusDeviceCW56), &pump);
}

} // namespace
} // namespace QuorixSDK::test
