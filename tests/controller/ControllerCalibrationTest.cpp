// Controller: sample calibration, trigger signal, mains frequency, the
// new-value event and concurrent readers while the receive side creates
// objects.
#include "ControllerTestSupport.h"
#include "comms/CallbackSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace QuorixSDK::test {
namespace {

using namespace std::chrono_literals;

// Turns a pair number from 1 to 5 and a side into a stage value type: the members lie in the enum
// as 1A, 1B, 2A, 2B and so on, so pair 3's second member is SampleCal1A + 4 + 1.
constexpr StageValueType member(int pair, bool second)
{
    return static_cast<StageValueType>(eStageValueTypeSampleCal1A + 2 * (pair - 1) +
                                       (second ? 1 : 0));
}

// Writes both members of all five pairs through setValue; each write is expected to be accepted
// whether or not the pairs later pass the check.
void setPairs(Controller& controller, const std::array<std::pair<float, float>, 5>& pairs)
{
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(controller.setValue(member(i + 1, false), Variant(pairs[i].first)));
        EXPECT_TRUE(controller.setValue(member(i + 1, true), Variant(pairs[i].second)));
    }
}

TEST(ControllerCalibration, PairChecks)
{
    struct Case
    {
        const char* name;
        std::array<std::pair<float, float>, 5> pairs;
        bool accepted;
    };
    // The cases trace the rules: the two values of a pair may differ by less than 21 either way
    // (20.5 and -20.9 pass, 21 fails), and each column must rise from pair to pair (pair 3's 44
    // below pair 2's 45 fails).
    const Case cases[] = {
        {"ascending", {{{20, 25}, {40, 45}, {60, 62}, {80, 80}, {100, 120}}}, true},
        {"last pair 21 apart", {{{20, 25}, {40, 45}, {60, 62}, {80, 80}, {100, 121}}}, false},
        {"pair 3 below pair 2", {{{20, 25}, {40, 45}, {50, 44}, {80, 80}, {100, 120}}}, false},
        {"20.5 apart", {{{20, 40.5F}, {50, 55}, {60, 62}, {80, 80}, {100, 120}}}, true},
        {"21.0 apart", {{{20, 41}, {50, 55}, {60, 62}, {80, 80}, {100, 120}}}, false},
        {"-20.9 apart", {{{40.9F, 20}, {50, 55}, {60, 62}, {80, 80}, {100, 120}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFactories fakes;
        // A fresh controller for each case, so sent() counts only this case's save.
        DirectController controller(fakes.make());
        setPairs(controller, c.pairs);
        EXPECT_EQ(controller.checkSampleCalPairs(), c.accepted);
        EXPECT_EQ(controller.saveSampleCals(), c.accepted);
        // saveSampleCals runs the same check and sends exactly one command only when it passes.
        EXPECT_EQ(controller.sent().size(), c.accepted ? 1U : 0U);
    }
}

TEST(ControllerCalibration, SaveWritesTheTableAndSendsIt)
{
    FakeFactories fakes;
    DirectController controller(fakes.make());
    std::vector<std::uint8_t> block(172, 0);
    const float low = -196.0F;
    const float high = 600.0F;
    // The reply block carries the floats at offsets 164 and 168 that become the low and high ends
    // of the saved table.
    std::memcpy(block.data() + 164, &low, 4);
    std::memcpy(block.data() + 168, &high, 4);
    const Command info = reply(0x04C2, block);
    controller.parseReply(&info);

    setPairs(controller, {{{20, 25}, {40, 45}, {60, 62}, {80, 80}, {100, 120}}});
    ASSERT_TRUE(controller.saveSampleCals());
    // Seven floats per column: the low end, the five first values, the high end, then the same
    // again for the second values; -196 and 600 come from the reply above.
    const std::array<float, 14> expected = {-196, 20, 40, 60, 80, 100, 600,
                                            -196, 25, 45, 62, 80, 120, 600};
    const ConnectionInformation record = controller.getConnectionInformation();
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_FLOAT_EQ(record.sampleCalTable[i], expected[i]) << i;
    const auto sent = controller.sent();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].command, 0x0301);
    EXPECT_EQ(sent[0].length, 96);
    MultiCommand parameters;
    // The payload decodes as a MultiCommand holding the 14 table values in table order, each under
    // the same parameter id.
    ASSERT_TRUE(MultiCommand::fromBytes(sent[0].data, parameters));
    EXPECT_EQ(parameters.parameterCount(), 14U);
    for (std::size_t i = 0; i < 14; ++i) {
        EXPECT_EQ(parameters.ids[i], 0x03D8);
        EXPECT_FLOAT_EQ(parameters.floatAt(i), expected[i]);
    }
    // Slots after the fourteenth stay empty, with id 0 and zero bits.
    EXPECT_EQ(parameters.ids[14], 0);
    EXPECT_EQ(parameters.bitsAt(15), 0U);

    // Reading a member answers the stored table and reloads the edit entry.
    EXPECT_TRUE(controller.setValue(eStageValueTypeSampleCal1B, Variant(50.0F)));
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeSampleCal1B, {}).vFloat32, 25.0F);
    // The edit entry of 50 was replaced by the stored 25 during the read, so the pairs pass again.
    EXPECT_TRUE(controller.checkSampleCalPairs()); // 50 is gone from the edit table
    // The maximum of a calibration member reads as 0.
    EXPECT_EQ(controller.getMaxValue(eStageValueTypeSampleCal1B).vUint32, 0U);
}

TEST(ControllerCalibration, ApplyRefusedWhileHeaterRuns)
{
    FakeFactories fakes;
    DirectController controller(fakes.make());
    ASSERT_TRUE(controller.applySampleCals(true));
    EXPECT_EQ(controller.getConnectionInformation().stageFlags & 0x10, 0x10);
    ASSERT_TRUE(controller.applySampleCals(false));
    // Switching off leaves both 0x10 and 0x20 clear.
    EXPECT_EQ(controller.getConnectionInformation().stageFlags & 0x30, 0);
    auto sent = controller.sent();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].command, 0x0312);
    EXPECT_EQ(sent[0].param1, 1);
    // Both calls send the same command, with the on or off choice in param1.
    EXPECT_EQ(sent[1].param1, 0);

    Running running = controller.getProgramState(1);
    running.status.flag.heater1Started = 1;
    controller.setProgramState(1, running);
    // With heater1Started set in program state 1, applying is refused: nothing is sent and the
    // flag stays clear.
    EXPECT_FALSE(controller.applySampleCals(true));
    EXPECT_EQ(controller.sent().size(), 2U);
    EXPECT_EQ(controller.getConnectionInformation().stageFlags & 0x10, 0);
}

TEST(ControllerTrigger, SignalAndMainsFrequency)
{
    FakeFactories fakes;
    DirectController controller(fakes.make());
    // Not enabled: the trigger operations refuse.
    EXPECT_FALSE(controller.initialiseTriggerSignal());
    EXPECT_FALSE(controller.setTriggerSignalType(1, 1));
    EXPECT_FALSE(controller.setTriggerSignalWidth(5.0F));
    EXPECT_TRUE(controller.disableTriggerSignal()); // already 0: nothing sent
    EXPECT_TRUE(controller.sent().empty());

    EXPECT_TRUE(controller.enableTriggerSignal());
    // The second enable succeeds but sends nothing, since the state did not change.
    EXPECT_TRUE(controller.enableTriggerSignal());
    auto sent = controller.sent();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].command, 0x030E);
    EXPECT_EQ(sent[0].param1, 1);
    EXPECT_TRUE(controller.getValue(eStageValueTypeTriggerSignalEnabled, {}).vBoolean);
    controller.clearSent();

    EXPECT_FALSE(controller.setTriggerSignalType(5, 0));
    // A 5 in either argument is refused, while 4,4 is accepted.
    EXPECT_FALSE(controller.setTriggerSignalType(0, 5));
    EXPECT_TRUE(controller.setTriggerSignalType(4, 4));
    EXPECT_TRUE(controller.setTriggerSignalType(2, 3));
    EXPECT_TRUE(controller.initialiseTriggerSignal());
    EXPECT_TRUE(controller.setTriggerSignalWidth(12.7F));
    // The stored width is truncated to 12, while the parameter sent below keeps 12.7.
    EXPECT_EQ(controller.getValue(eStageValueTypeTriggerSignalWidth, {}).vUint32, 12U);
    EXPECT_TRUE(controller.setTriggerSignalWidth(-3.0F)); // a width below 0 stores 0
    EXPECT_EQ(controller.getValue(eStageValueTypeTriggerSignalWidth, {}).vUint32, 0U);
    sent = controller.sent();
    ASSERT_EQ(sent.size(), 5U);
    // The parameter value is derived from both type arguments: 4,4 gives 68 and 2,3 gives 35,
    // which fits 16 times the first plus the second.
    EXPECT_EQ(singleParameter(sent[0]), std::make_pair(std::uint16_t{0x0385}, 68.0F));
    EXPECT_EQ(singleParameter(sent[1]), std::make_pair(std::uint16_t{0x0385}, 35.0F));
    EXPECT_EQ(singleParameter(sent[2]), std::make_pair(std::uint16_t{0x0386}, 0.0F));
    EXPECT_EQ(singleParameter(sent[3]), std::make_pair(std::uint16_t{0x0387}, 12.7F));
    controller.clearSent();

    EXPECT_TRUE(controller.disableTriggerSignal());
    EXPECT_FALSE(controller.getValue(eStageValueTypeTriggerSignalEnabled, {}).vBoolean);

    // Mains frequency: only 0 and 8, only when it changes; always true.
    EXPECT_TRUE(controller.setMainsFrequency(8));
    EXPECT_TRUE(controller.setMainsFrequency(8));
    // 5 is neither 0 nor 8, so it is dropped but still answers true.
    EXPECT_TRUE(controller.setMainsFrequency(5));
    EXPECT_TRUE(controller.setMainsFrequency(0));
    sent = controller.sent();
    ASSERT_EQ(sent.size(), 3U); // the disable, 8, 0
    EXPECT_EQ(sent[0].command, 0x030E);
    EXPECT_EQ(sent[0].param1, 0);
    EXPECT_EQ(sent[1].command, 0x0308);
    EXPECT_EQ(sent[1].param1, 8);
    EXPECT_EQ(sent[2].param1, 0);
}

// Events of earlier tests may still be delivered: count only the status this
// test sets, which no other test uses.
constexpr std::uint64_t kMarkedStatus =
    QUORIX_CONTROLLER_STATUS_INITIAL | (1ULL << 4) | (1ULL << 56);
std::atomic<int> gStatusEvents{0};
// Runs on whatever thread the callback system delivers on, hence the atomic counter.
void countNewValue(std::uint64_t, ControllerStatus status)
{
    if (status.value == kMarkedStatus)
        ++gStatusEvents;
}

TEST(ControllerEvents, EveryReplyPostsTheCurrentStatus)
{
    ASSERT_TRUE(CallbackSystem::registerNewValueCallbackHandler(&countNewValue));
    FakeFactories fakes;
    DirectController controller(fakes.make());
    Running running = controller.getProgramState(1);
    running.status.value = kMarkedStatus;
    controller.setProgramState(1, running);
    const int before = gStatusEvents.load();
    // Two different reply codes; each reply should post one event carrying the current status,
    // whatever its code.
    for (std::uint16_t code : {0x0300, 0x0100}) {
        const Command r = reply(code);
        controller.parseReply(&r);
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Events arrive asynchronously, so the test polls up to a five-second deadline.
    while (gStatusEvents.load() < before + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(gStatusEvents.load(), before + 2);
    // Unregistered so the handler does not outlive this test.
    EXPECT_TRUE(CallbackSystem::unregisterNewValueCallbackHandler(&countNewValue));
}

TEST(ControllerConcurrency, ReadersWhileTheBoxCreatesObjects)
{
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    // Occupied card slots and four bus devices give the configuration replies objects to create
    // while the reader runs.
    config.cardSlots = {10506, 10500, 0, 0};
    config.busDevices = {sim::SimBusDevice::HumidityGenerator,
                         sim::SimBusDevice::LiquidNitrogenPump, sim::SimBusDevice::Keypod,
                         sim::SimBusDevice::WaterCoolingPump};
    FakeFactories fakes;
    SimTransportController controller(config, fakes.make());
    std::atomic<bool> done{false};
    // Calls into every accessor whose state the receive side fills in during configuration,
    // without pause, until configuration is done.
    std::thread reader([&] {
        while (!done.load()) {
            controller.getValue(eStageValueTypeHeater1Temp, {});
            controller.setValue(eStageValueTypeHeater1Temp, Variant(1.0F));
            controller.getInstrumentBusDevice(eBusDeviceLNP);
            controller.getStage();
            controller.getCard(2);
            controller.getControllerError();
            controller.getConnectionInformation();
        }
    });
    const CommsInfo info = usbInfo(2);
    EXPECT_TRUE(controller.sendConfigurationRequest(&info));
    // A second configuration runs the creation path again while the reader is still running.
    EXPECT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_TRUE(controller.waitIdle(5s));
    done = true;
    reader.join();
    // Four devices in all, one per configured bus device, even after two configuration runs.
    EXPECT_EQ(fakes.deviceCount(), 4U);
    controller.stop();
}

} // namespace
} // namespace QuorixSDK::test
