// Controller: the configuration sequences as the simulated box sees them,
// reply dispatch, the status dump of new-value events, controller errors and
// the routing of values.
#include "ControllerTestSupport.h"
#include "FakeController.h"
#include "TransportTestRig.h"
#include "controller/ConnectionManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace QuorixSDK::test {
namespace {

using namespace std::chrono_literals;
using sim::SimConfig;
using sim::SimKind;
using transporttest::LineLog;
using transporttest::TransportEnvironment;

constexpr auto kIdle = 5s;

// ---------------------------------------------------------------------------
// Configuration sequences
// ---------------------------------------------------------------------------

struct SequenceCase
{
    const char* name;
    SimKind kind;
    CommsInfo info;
    std::vector<std::uint16_t> requests;
};

TEST(ControllerSequence, EachKindSendsItsRequestsInOrder)
{
    const std::vector<std::uint16_t> standard = {
        0x04C2, 0x04C3, 0x04C4, 0x04C1, 0x04F1, 0x04C5, 0x04DC, // identity, slots, devices
        0x04D6, 0x04D7, 0x033F, 0x0333, 0x04DB,                 // after the card reply
        0x04DD};
    const SequenceCase cases[] = {
        {"standard USB", SimKind::Standard, usbInfo(2), standard},
        // A serial line always runs the standard sequence, whatever it says.
        {"serial", SimKind::Standard, serialInfo(), standard},
        {"CRX170", SimKind::Crx170, usbInfo(7), {0x04DE, 0x04DB, 0x04DD}},
        {"plunger", SimKind::Plunger, usbInfo(13), {0x04C2, 0x04DC, 0x0333, 0x04DB, 0x04DD}},
        {"RDX", SimKind::ImagingStation, usbInfo(10), {0x04E6}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFactories fakes;
        SimTransportController controller(SimConfig::forKind(c.kind), fakes.make());
        EXPECT_TRUE(controller.sendConfigurationRequest(&c.info));
        ASSERT_TRUE(controller.waitIdle(kIdle));
        EXPECT_EQ(controller.requests(), c.requests);
        controller.stop();
    }
}

TEST(ControllerSequence, StandardKindCreatesCardsAndStageFromTheReplies)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    config.cardSlots = {10506, 0, 10500, 0};
    config.stageGroup = 4;
    config.cableLimit = {7, 9};
    config.stageConfig = 0x1122334455667788ULL;
    config.controllerConfig = 0x0102030405060708ULL;
    FakeFactories fakes;
    SimTransportController controller(config, fakes.make());
    const CommsInfo info = usbInfo(2);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));

    EXPECT_EQ(controller.getCardType(1), 10506);
    EXPECT_EQ(controller.getCardType(3), 10500);
    EXPECT_EQ(controller.getCardType(0), 0);
    EXPECT_EQ(controller.getCardType(5), 0);
    ASSERT_NE(controller.getCard(1), nullptr);
    EXPECT_EQ(controller.getCard(2), nullptr);
    ASSERT_NE(controller.getCard(3), nullptr);
    EXPECT_EQ(controller.getCard(3)->type(), 10500);
    EXPECT_EQ(static_cast<FakeCard*>(controller.getCard(1))->inits.load(), 1);
    EXPECT_EQ(controller.getCardSlot(eOptionBoardTypeMotorX), 3U);
    EXPECT_EQ(controller.getCardSlot(eOptionBoardTypeVTO), 1U);
    EXPECT_EQ(controller.getCardSlot(eOptionBoardTypeNone), 0U);

    ASSERT_NE(controller.getStage(), nullptr);
    auto* stage = static_cast<FakeStage*>(controller.getStage());
    EXPECT_EQ(stage->type(), eStageGroupVacuum);
    // The new stage learnt the cable limit from the copy made at creation.
    EXPECT_EQ(stage->getStageCableLimit(), (std::uint64_t{9} << 32) | 7U);
    EXPECT_EQ(controller.getConfiguration(), 0x0102030405060708ULL);
    EXPECT_EQ(stage->getStageConfig().value, 0x1122334455667788ULL);

    char name[40];
    ASSERT_TRUE(controller.getName(name, sizeof name));
    EXPECT_STREQ(name, "QX C56 Sim");
    controller.stop();
}

TEST(ControllerSequence, Crx170GetsItsMotorCardsWithoutASlotRequest)
{
    FakeFactories fakes;
    SimTransportController controller(SimConfig::forKind(SimKind::Crx170), fakes.make());
    const CommsInfo info = usbInfo(7);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_TRUE(controller.waitIdle(kIdle));
    EXPECT_EQ(controller.device().wireLog().count(sim::WireEvent::Request, 0x04C1), 0U);
    EXPECT_EQ(controller.getCardType(1), 10500);
    EXPECT_EQ(controller.getCardType(2), 10501);
    ASSERT_NE(controller.getCard(1), nullptr);
    ASSERT_NE(controller.getCard(2), nullptr);
    EXPECT_EQ(static_cast<FakeCard*>(controller.getCard(2))->inits.load(), 1);
    EXPECT_EQ(controller.getCardSlot(eOptionBoardTypeMotorY), 2U);
    const ConnectionInformation info2 = controller.getConnectionInformation();
    EXPECT_FLOAT_EQ(info2.stageMinTemp, -196.0F);
    EXPECT_FLOAT_EQ(info2.stageMaxTemp, 50.0F);
    EXPECT_EQ(info2.stageId, 0U); // zeroed from byte 96 on

    // A repeated configuration replaces the cards; the old pointers stay valid.
    ICard* before = controller.getCard(1);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    EXPECT_NE(controller.getCard(1), before);
    EXPECT_EQ(before->type(), 10500);
    EXPECT_EQ(fakes.stages.size(), 1U); // the stage is made once
    controller.stop();
}

TEST(ControllerSequence, ImagingStationAnswersAtOnceEvenFromASilentBox)
{
    FakeFactories fakes;
    SimTransportController controller(SimConfig::forKind(SimKind::ImagingStation), fakes.make());
    controller.device().faults().setSilent(true);
    const CommsInfo info = usbInfo(10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(controller.sendConfigurationRequest(&info));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(controller.waitIdle(kIdle));
    EXPECT_EQ(controller.getInstrumentBusDevice(eBusDeviceImagingStation), nullptr);

    // When it does answer, the imaging station device is made from the reply.
    controller.device().faults().setSilent(false);
    EXPECT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_TRUE(controller.waitIdle(kIdle));
    EXPECT_NE(controller.getInstrumentBusDevice(eBusDeviceImagingStation), nullptr);
    EXPECT_EQ(controller.getStage(), nullptr);
    controller.stop();
}

TEST(ControllerSequence, NoCardSlotReplyFailsAfterTenSeconds)
{
    FakeFactories fakes;
    SimTransportController controller(SimConfig::forKind(SimKind::Standard), fakes.make());
    controller.device().faults().silenceNext(1, eCMDC5X_GETCARDSLOTS);
    const CommsInfo info = usbInfo(2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(controller.sendConfigurationRequest(&info));
    const auto taken = std::chrono::steady_clock::now() - start;
    EXPECT_GE(taken, 9500ms);
    EXPECT_LT(taken, 15s);
    ASSERT_TRUE(controller.waitIdle(kIdle));
    EXPECT_EQ(controller.device().wireLog().count(sim::WireEvent::Request, 0x04DB), 0U);
    EXPECT_EQ(controller.getCard(1), nullptr);
    controller.stop();
}

TEST(ControllerSequence, StageWaitsShareOneCountdown)
{
    struct Case
    {
        const char* name;
        std::uint16_t silent;
        bool configRequested;
        const char* timeLine;
    };
    const Case cases[] = {
        {"no stage connection reply", eCMDC5X_GETSTAGECONNECTION, false,
         "Info: Failed to establish stage connection, time taken ["},
        {"no configuration reply", eCMDC5X_GETSTAGECONFIG, true,
         "Info: Failed to establish configuration, time taken ["},
    };
    for (const Case& c : cases) {
        // The time lines are written only above logging level 0.
        for (std::uint32_t level : {0U, 1U}) {
            SCOPED_TRACE(testing::Message() << c.name << ", logging level " << level);
            TransportEnvironment environment(level);
            FakeFactories fakes;
            SimTransportController controller(SimConfig::forKind(SimKind::Plunger), fakes.make());
            // 20 x 10 ms: both waits together must end within the one countdown.
            controller.setWaits({100, 100, 20, 10});
            controller.device().faults().silenceNext(1, c.silent);
            const CommsInfo info = usbInfo(13);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(controller.sendConfigurationRequest(&info));
            EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
            ASSERT_TRUE(controller.waitIdle(kIdle));
            EXPECT_EQ(controller.device().wireLog().count(sim::WireEvent::Request, 0x04DD),
                      c.configRequested ? 1U : 0U);
            controller.stop();
            const LineLog& lines = LineLog::instance();
            EXPECT_EQ(lines.count(c.timeLine), level > 0 ? 1U : 0U);
            EXPECT_EQ(lines.count("time taken"), level > 0 ? 1U : 0U);
            EXPECT_EQ(lines.count("Info: Completed communications initialisation."), 1U);
        }
    }
}

// ---------------------------------------------------------------------------
// Reply dispatch
// ---------------------------------------------------------------------------

TEST(ControllerDispatch, RepliesReachTheirObjects)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    config.cardSlots = {10506, 0, 10500, 0};
    FakeFactories fakes;
    SimTransportController controller(config, fakes.make());
    const CommsInfo info = usbInfo(2);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_TRUE(controller.waitIdle(kIdle));
    ASSERT_EQ(fakes.cards.size(), 2U);
    ASSERT_EQ(fakes.stages.size(), 1U);
    ASSERT_EQ(fakes.deviceCount(), 0U); // the box has no bus devices
    FakeStage* stage = fakes.stages[0];

    enum : unsigned
    {
        kNone = 0,
        kBroadcast = 1U << 8,
    };
    struct Case
    {
        std::uint16_t code;
        std::uint16_t param1;
        unsigned recipients; // a device type, kBroadcast, or kNone
        int slot = -1;       // the card slot index that gets a slot reply
    };
    const Case cases[] = {
        {0x0300, 0, kBroadcast},
        {0x031C, 0, eBusDeviceHG55},
        {0x0321, 0, eBusDeviceHG55},
        {0x0334, 0, eBusDeviceLNP},
        {0x04C5, 0, eBusDeviceLNP},
        {0x033E, 0, eBusDeviceCW56},
        {0x04DC, 0, eBusDeviceKeypod},
        {0x04D7, 0, eBusDeviceHG55},
        {0x04E6, 0, eBusDeviceImagingStation},
        {0x0650, 0, eBusDeviceImagingStation},
        {0x0651, 0, kNone},
        {0x0310, 0, kBroadcast},
        {0x04C0, 0, kBroadcast},
        {0x04C6, 2, kNone, 2},
        {0x04EF, 0, kNone, 0},
        {0x04C6, 1, kNone}, // no card in that slot: logged and dropped
        {0x04C6, 9, kNone}, // no such slot
        {0x04F1, 0, kNone},
        {0x0100, 0, kNone},
        {0x0601, 0, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " param1 " << c.param1);
        const std::size_t stageBefore = stage->behaviour.count(c.code);
        std::vector<std::size_t> cardsBefore;
        for (FakeCard* card : fakes.cards)
            cardsBefore.push_back(card->behaviour.count(c.code));
        std::map<FakeDevice*, std::size_t> devicesBefore;
        for (FakeDevice* d : fakes.devices)
            devicesBefore[d] = d->behaviour.count(c.code);

        const Command r = reply(c.code, {}, c.param1);
        controller.parseReply(&r);

        const bool all = c.recipients == kBroadcast;
        EXPECT_EQ(stage->behaviour.count(c.code) - stageBefore, all ? 1U : 0U);
        for (std::size_t i = 0; i < fakes.cards.size(); ++i) {
            const bool gets = all || fakes.cards[i]->slot() == c.slot;
            EXPECT_EQ(fakes.cards[i]->behaviour.count(c.code) - cardsBefore[i], gets ? 1U : 0U)
                << "card in slot index " << fakes.cards[i]->slot();
        }
        for (FakeDevice* d : fakes.devices) {
            const bool gets = all || d->type() == c.recipients;
            const std::size_t before = devicesBefore.count(d) ? devicesBefore[d] : 0;
            EXPECT_EQ(d->behaviour.count(c.code) - before, gets ? 1U : 0U)
                << "device type " << d->type();
        }
    }
    // One object per device type, made by the first reply of its family.
    EXPECT_EQ(fakes.deviceCount(), 5U);
    for (std::uint32_t type = 1; type <= 5; ++type)
        EXPECT_NE(controller.getInstrumentBusDevice(type), nullptr);
    EXPECT_TRUE(controller.getIDProgCommandReplyStatus());
    controller.stop();
}

TEST(ControllerDispatch, ASlotReplyReachesOnlyACardWhoseClassTakesIt)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    config.cardSlots = {10506, 0, 10500, 0};
    FakeFactories fakes;
    ComponentFactories factories = fakes.make();
    // As a card table would say: the 10500 class takes the motor slot
    // replies, the 10506 class the VTO ones.
    factories.cardTakesReply = [](std::uint16_t typeCode, std::uint16_t replyCode) {
        if (typeCode == 10500)
            return replyCode == 0x04C6 || replyCode == 0x04C7;
        return typeCode == 10506 && (replyCode == 0x04D0 || replyCode == 0x04D1);
    };
    SimTransportController controller(config, std::move(factories));
    const CommsInfo info = usbInfo(2);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_TRUE(controller.waitIdle(kIdle));
    ASSERT_EQ(fakes.cards.size(), 2U);
    FakeCard* vto = fakes.cards[0]->slot() == 0 ? fakes.cards[0] : fakes.cards[1];
    FakeCard* motor = vto == fakes.cards[0] ? fakes.cards[1] : fakes.cards[0];

    struct Case
    {
        std::uint16_t code;
        std::uint16_t slot;
        std::size_t toVto;
        std::size_t toMotor;
    };
    const Case cases[] = {
        {0x04C6, 2, 0, 1}, // the motor card's own reply
        {0x04D0, 2, 0, 0}, // a VTO reply naming the motor card's slot
        {0x04C6, 0, 0, 0}, // a motor reply naming the VTO card's slot
        {0x04D1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " slot " << c.slot);
        const std::size_t vtoBefore = vto->behaviour.count(c.code);
        const std::size_t motorBefore = motor->behaviour.count(c.code);
        const Command r = reply(c.code, {}, c.slot);
        controller.parseReply(&r);
        EXPECT_EQ(vto->behaviour.count(c.code) - vtoBefore, c.toVto);
        EXPECT_EQ(motor->behaviour.count(c.code) - motorBefore, c.toMotor);
    }
    controller.stop();
}

TEST(ControllerDispatch, StageConnectionAndConfigurationReplies)
{
    struct Case
    {
        const char* name;
        std::uint16_t group;
        bool cableLimitCopy;
    };
    const Case cases[] = {
        {"standard stage", 0, true},
        {"plunger stage", 18, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFactories fakes;
        DirectController controller(fakes.make());
        const Command limit = reply(0x04F1, words32({5, 6}));
        controller.parseReply(&limit);
        const Command connection = reply(0x04DB, {}, c.group);
        controller.parseReply(&connection);
        ASSERT_EQ(fakes.stages.size(), 1U);
        EXPECT_EQ(fakes.stages[0]->behaviour.count(0x04F1), c.cableLimitCopy ? 1U : 0U);
        // A second stage-connection reply makes no second stage.
        controller.parseReply(&connection);
        EXPECT_EQ(fakes.stages.size(), 1U);
        EXPECT_EQ(controller.getStage(), fakes.stages[0]);

        const Command config = reply(0x04DD, words32({0x11, 0x22, 0x33, 0x44}));
        controller.parseReply(&config);
        EXPECT_EQ(controller.getConfiguration(), (std::uint64_t{0x44} << 32) | 0x33);
        EXPECT_EQ(fakes.stages[0]->getStageConfig().value, (std::uint64_t{0x22} << 32) | 0x11);
        // A short configuration payload leaves the controller word zero.
        const Command shortConfig = reply(0x04DD, words32({1}));
        controller.parseReply(&shortConfig);
        EXPECT_EQ(controller.getConfiguration(), 0U);
    }
    // A group without a class makes no stage; the reply is still taken.
    FakeFactories fakes;
    DirectController controller(fakes.make());
    const Command connection = reply(0x04DB, {}, 10);
    controller.parseReply(&connection);
    EXPECT_EQ(controller.getStage(), nullptr);
    EXPECT_EQ(controller.getControllerError(), 0U);
}

TEST(ControllerDispatch, ABusDeviceOfTheWrongTypeIsDiscardedOnce)
{
    TransportEnvironment environment;
    FakeFactories fakes;
    ComponentFactories factories = fakes.make();
    std::map<std::uint32_t, int> made;
    // The pump's class answers to another type than the one it was made for.
    factories.createBusDevice = [&made](std::uint32_t type, IController*) -> BusDevicePtr {
        ++made[type];
        return BusDevicePtr(new FakeDevice(type == eBusDeviceLNP ? 12 : type));
    };
    DirectController controller(factories);
    for (int i = 0; i < 20; ++i) {
        const Command r = reply(i % 2 == 0 ? 0x04C5 : 0x0334);
        controller.parseReply(&r);
    }
    EXPECT_EQ(made[eBusDeviceLNP], 1); // asked once, not once per reply
    EXPECT_EQ(controller.getInstrumentBusDevice(eBusDeviceLNP), nullptr);
    EXPECT_EQ(controller.getInstrumentBusDevice(12), nullptr);
    EXPECT_EQ(LineLog::instance().count("Error: Bus device of type [12] created for type [2] "
                                        "replies, discarded. [ControllerReplies.cpp, line "),
              1U);
    // Other types are made as usual.
    const Command keypad = reply(0x04DC);
    controller.parseReply(&keypad);
    controller.parseReply(&keypad);
    EXPECT_EQ(made[eBusDeviceKeypod], 1);
    EXPECT_NE(controller.getInstrumentBusDevice(eBusDeviceKeypod), nullptr);
}

/// A registered controller whose stage reports a configuration, for the
/// status dump's look-up.
class StagedController : public FakeController
{
public:
    FakeStage stage{eStageGroupStandard};
    IStage* getStage() override { return &stage; }
};

/// The text of a log line after its "Info: " prefix.
std::string infoText(const std::string& line)
{
    const std::size_t at = line.find("Info: ");
    return at == std::string::npos ? "<not information: " + line + ">" : line.substr(at + 6);
}

TEST(ControllerDispatch, NewValueStatusDump)
{
    ConnectionManager* manager = ConnectionManager::getInstance();
    ASSERT_NE(manager, nullptr);
    ControllerOwner owner = std::make_unique<StagedController>();
    auto* staged = static_cast<StagedController*>(owner.get());
    StageConfig config{};
    config.flag.standardStage = 1;
    config.flag.supportsPressure = 1; // listed after supportsVacuum, its bit lies before
    staged->stage.config = config.value;
    const std::uint64_t handle = manager->registerConnection(owner, nullptr, nullptr);
    ASSERT_NE(handle, 0U);

    ControllerStatus status{};
    status.flag.controllerError = 1;
    status.flag.motorStoppedY = 1;
    status.flag.hssZeroLimit = 1;
    char statusLine[96];
    std::snprintf(statusLine, sizeof statusLine,
                  "   status                                              = 0x%llx",
                  static_cast<unsigned long long>(status.value));

    struct Row
    {
        std::size_t index;
        std::string text;
    };
    const Row rows[] = {
        {0, "START NewValueCallback"},
        {1, "   ControllerStatus:"},
        {2, "   status.flag.controllerError                         = 1"},
        {3, "   status.flag.heater1RampSetPoint                     = 0"},
        {21, "   status.flag.motorStoppedY                           = 1"},
        {31, "   status.flag.hssZeroLimit                            = 1"},
        {32, statusLine},
        {33, ""},
        {34, "   StageConfig:"},
        {35, "   StageConfig.flag.standardStage                      = 1"},
        {56, "   StageConfig.flag.supportsVacuum                     = 0"},
        {57, "   StageConfig.flag.supportsPressure                   = 1"},
        {61, "   StageConfig.flag.supportsHumidity                   = 0"},
        {62, "END NewValueCallback"},
    };

    for (std::uint32_t level : {0U, 1U, 2U, 3U}) {
        SCOPED_TRACE(testing::Message() << "logging level " << level);
        TransportEnvironment environment(level);
        LineLog::instance().clear();
        Controller::NewValueCallback(handle, status);
        std::vector<std::string> texts;
        for (const std::string& line : LineLog::instance().lines())
            texts.push_back(infoText(line));
        if (level < 2) {
            EXPECT_TRUE(texts.empty());
            continue;
        }
        ASSERT_EQ(texts.size(), 63U); // START, header, 30 flags, status, blank, header, 27, END
        for (const Row& row : rows)
            EXPECT_EQ(texts[row.index], row.text) << "line " << row.index;
        std::size_t statusFlags = 0;
        std::size_t configFlags = 0;
        for (const std::string& text : texts) {
            statusFlags += text.rfind("   status.flag.", 0) == 0 ? 1 : 0;
            configFlags += text.rfind("   StageConfig.flag.", 0) == 0 ? 1 : 0;
            if (text.find('=') != std::string::npos) {
                EXPECT_EQ(text.find('='), 55U) << text; // column 56
            }
        }
        EXPECT_EQ(statusFlags, 30U);
        EXPECT_EQ(configFlags, 27U);

        // A handle without a controller dumps a zero stage configuration.
        LineLog::instance().clear();
        Controller::NewValueCallback(0, status);
        const std::vector<std::string> unknown = LineLog::instance().lines();
        ASSERT_EQ(unknown.size(), 63U);
        EXPECT_EQ(infoText(unknown[35]),
                  "   StageConfig.flag.standardStage                      = 0");
    }
    ControllerLease lease;
    EXPECT_TRUE(manager->unregisterConnection(handle, lease));
}

TEST(ControllerDispatch, StopAcknowledgementClearsProgramStates)
{
    FakeFactories fakes;
    DirectController controller(fakes.make());
    const Command connection = reply(0x04DB);
    controller.parseReply(&connection);
    Running running = controller.getProgramState(1);
    EXPECT_EQ(running.status.value, QUORIX_CONTROLLER_STATUS_INITIAL);
    running.status.flag.heater1Started = 1;
    running.status.flag.heater1RampSetPoint = 1;
    running.status.flag.lnpCoolingPumpOn = 1;
    running.status.flag.vacuumCtrlStarted = 1;
    running.lnpSpeed = 55.0F;
    controller.setProgramState(1, running);
    controller.setProgramState(2, running);
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeHeater1LnpSpeed, {}).vFloat32, 55.0F);

    const Command stop = reply(0x0303);
    controller.parseReply(&stop);
    for (std::uint32_t program : {1U, 2U}) {
        const Running after = controller.getProgramState(program);
        EXPECT_EQ(after.status.flag.heater1Started, 0U);
        EXPECT_EQ(after.status.flag.heater1RampSetPoint, 0U);
        EXPECT_EQ(after.status.flag.lnpCoolingPumpOn, 0U);
        EXPECT_EQ(after.status.flag.vacuumCtrlStarted, 1U);
        EXPECT_FLOAT_EQ(after.lnpSpeed, 0.0F);
    }
    EXPECT_EQ(controller.getStatus().flag.heater1Started, 0U);
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeHeater1LnpSpeed, {}).vFloat32, 0.0F);
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeHeater2LnpSpeed, {}).vFloat32, 0.0F);
    EXPECT_EQ(fakes.stages[0]->resets.load(), 1);
    EXPECT_EQ(fakes.stages[0]->behaviour.count(0x0303), 0U); // not broadcast
    // Program 3 is kept; other numbers are ignored; getProgramState(3) is program 1.
    controller.setProgramState(4, running);
    EXPECT_EQ(controller.getProgramState(3).status.value,
              controller.getProgramState(1).status.value);
}

TEST(ControllerDispatch, ControllerErrorMapping)
{
    struct Case
    {
        std::uint32_t errorWord;
        std::uint32_t expected;
    };
    const Case crx[] = {
        {0, 0},        {1U << 0, 21}, {1U << 1, 22}, {1U << 2, 23}, {1U << 3, 24}, {1U << 4, 25},
        {1U << 5, 26}, {1U << 8, 27}, {1U << 6, 28}, {1U << 7, 29}, {1U << 9, 30}, {0x300, 27},
        {0x140, 27},   {0x0C0, 28},   {0x3FF, 21},   {1U << 10, 0},
    };
    FakeFactories fakes;
    DirectController controller(fakes.make());
    EXPECT_EQ(controller.getControllerError(), 0U); // no stage
    const Command connection = reply(0x04DB, {}, eStageGroupCorrelativeMicroscopy);
    controller.parseReply(&connection);
    ASSERT_EQ(fakes.stages.size(), 1U);
    for (const Case& c : crx) {
        fakes.stages[0]->behaviour.own(eStageValueTypeCrxError, c.errorWord);
        EXPECT_EQ(controller.getControllerError(), c.expected) << std::hex << c.errorWord;
    }

    FakeFactories others;
    DirectController plain(others.make());
    const Command standard = reply(0x04DB, {}, eStageGroupStandard);
    plain.parseReply(&standard);
    Running running = plain.getProgramState(1);
    EXPECT_EQ(plain.getControllerError(), 0U);
    running.errorFlags = QUORIX_RUNNING_FLAG_CONTROLLER_ERROR;
    plain.setProgramState(1, running);
    EXPECT_EQ(plain.getControllerError(), 1U);
}

TEST(ControllerDispatch, InformationRepliesFillTheRecord)
{
    FakeFactories fakes;
    DirectController controller(fakes.make());
    std::vector<std::uint8_t> block1(200, 0);
    std::memcpy(block1.data() + 4, "Controller Name 123456789", 25); // fills the field
    std::memcpy(block1.data() + 29, "SER", 3);
    block1[171] = 0xAB;
    block1[199] = 0xCD; // beyond the block: cut
    const Command info1 = reply(0x04C2, block1);
    controller.parseReply(&info1);
    std::vector<std::uint8_t> block3(112, 0x5A);
    const Command info3 = reply(0x04C4, block3);
    controller.parseReply(&info3);

    const ConnectionInformation info = controller.getConnectionInformation();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
    EXPECT_EQ(bytes[171], 0xAB);
    EXPECT_EQ(bytes[172], 0); // block 2 untouched
    EXPECT_EQ(bytes[344], 0x5A);
    EXPECT_EQ(bytes[455], 0x5A);

    char name[40];
    std::memset(name, 'x', sizeof name);
    ASSERT_TRUE(controller.getName(name, 10));
    EXPECT_EQ(std::memcmp(name, "Controller", 10), 0);
    EXPECT_EQ(name[10], 'x'); // nothing beyond length
    ASSERT_TRUE(controller.getName(name, 40));
    EXPECT_EQ(std::memcmp(name, "Controller Name 123456789", 25), 0);
    for (int i = 25; i < 40; ++i)
        EXPECT_EQ(name[i], 0);
    char serial[20];
    ASSERT_TRUE(controller.getSerial(serial, sizeof serial));
    EXPECT_STREQ(serial, "SER");
}

TEST(ControllerDispatch, RawCommandReplyIsHeldWhole)
{
    FakeFactories fakes;
    DirectController controller(fakes.make());
    std::uint8_t out[600] = {};
    EXPECT_FALSE(controller.getIDProgCommandReply(out, sizeof out));
    const Command raw = reply(0x0610, std::vector<std::uint8_t>(15, 0x77), 3);
    controller.parseReply(&raw);
    EXPECT_TRUE(controller.getIDProgCommandReplyStatus());
    EXPECT_FALSE(controller.getIDProgCommandReply(out, 20)); // 24 bytes held
    EXPECT_FALSE(controller.getIDProgCommandReply(nullptr, 600));
    EXPECT_FALSE(controller.getIDProgCommandReply(out, -1));
    ASSERT_TRUE(controller.getIDProgCommandReply(out, 24));
    EXPECT_EQ(out[0], 0x10);
    EXPECT_EQ(out[1], 0x06);
    EXPECT_EQ(out[2], 15);
    EXPECT_EQ(out[4], 3);
    EXPECT_EQ(out[8], 0x77);
    EXPECT_EQ(out[22], 0x77);
    EXPECT_EQ(out[23], 0); // the byte after the payload
    controller.resetIDProgCommandReplyStatus();
    EXPECT_FALSE(controller.getIDProgCommandReplyStatus());
    EXPECT_FALSE(controller.getIDProgCommandReply(out, 600));

    // A length that claims more than a record holds is cut to the buffer.
    Command big = reply(0x0600);
    big.length = 0xFFFF;
    controller.parseReply(&big);
    EXPECT_TRUE(controller.getIDProgCommandReply(out, 512));
    EXPECT_FALSE(controller.getIDProgCommandReply(out, 511));
    controller.parseReply(nullptr); // ignored
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

TEST(ControllerValues, RoutingOrderIsDevicesCardsThenStage)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    config.cardSlots = {0, 10506, 10500, 0};
    FakeFactories fakes;
    SimTransportController controller(config, fakes.make());
    const CommsInfo info = usbInfo(2);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_TRUE(controller.waitIdle(kIdle));
    for (std::uint16_t code : {0x0334, 0x04DC}) { // LNP first, then the keypad
        const Command r = reply(code);
        controller.parseReply(&r);
    }
    ASSERT_EQ(fakes.devices.size(), 2U);
    ASSERT_EQ(fakes.cards.size(), 2U);
    FakeStage* stage = fakes.stages.at(0);
    FakeCard* slot2 = fakes.cards[0];
    FakeCard* slot3 = fakes.cards[1];
    FakeDevice* lnp = fakes.devices[0];
    FakeDevice* keypod = fakes.devices[1];

    const auto v = [](std::uint32_t n) { return static_cast<StageValueType>(n); };
    stage->behaviour.own(v(0), 1);
    stage->behaviour.own(v(1), 1);
    stage->behaviour.own(v(2), 1);
    slot3->behaviour.own(v(1), 3);
    slot3->behaviour.own(v(2), 3);
    slot2->behaviour.own(v(2), 2);
    keypod->behaviour.own(v(2), 5);
    keypod->behaviour.own(v(20), 5);
    lnp->behaviour.own(v(20), 4);
    lnp->behaviour.own(v(21), 4, false); // owns it, refuses writes

    struct Case
    {
        std::uint32_t value;
        std::uint32_t expected; // who answers: 1 stage, 2-3 card slots, 4 LNP, 5 keypad, 0 none
    };
    const Case cases[] = {{0, 1}, {1, 3}, {2, 5}, {20, 4}, {30, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(controller.getValue(v(c.value), {}).vUint32, c.expected);
        EXPECT_EQ(controller.getMaxValue(v(c.value)).vUint32, c.expected);
        EXPECT_EQ(controller.getMinValue(v(c.value)).vUint32, c.expected);
        EXPECT_EQ(controller.getResolution(v(c.value), 1).vUint32, c.expected);
        EXPECT_EQ(controller.setValue(v(c.value), Variant(1.0F)), c.expected != 0);
    }
    EXPECT_EQ(stage->behaviour.sets(), 1); // only value 0 reached the stage
    // A refused write goes on to the next objects; nobody else owns it.
    EXPECT_FALSE(controller.setValue(v(21), Variant(1.0F)));
    EXPECT_EQ(lnp->behaviour.sets(), 2);
    controller.stop();
}

TEST(ControllerValues, OwnValues)
{
    FakeFactories fakes;
    DirectController controller(fakes.make());
    // Power is voltage times current of the program's record.
    Running running = controller.getProgramState(1);
    running.voltage = 12.0F;
    running.current = 2.5F;
    running.lnpSpeed = 40.0F;
    running.programWord = 77;
    controller.setProgramState(1, running);
    running.voltage = 3.0F;
    controller.setProgramState(2, running);
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeHeater1Power, {}).vFloat32, 30.0F);
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeHeater2Power, {}).vFloat32, 7.5F);
    EXPECT_EQ(controller.getValue(eStageValueTypeHeater1RunningWord0, {}).vUint32, 77U);
    // Value 4 is answered without a pump, its maximum only by a pump.
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeHeater1LnpSpeed, {}).vFloat32, 40.0F);
    EXPECT_EQ(controller.getMaxValue(eStageValueTypeHeater1LnpSpeed).vUint32, 0U);
    const Command pump = reply(0x04C5);
    controller.parseReply(&pump);
    fakes.devices.at(0)->behaviour.own(eStageValueTypeHeater1LnpSpeed, 100);
    EXPECT_EQ(controller.getMaxValue(eStageValueTypeHeater1LnpSpeed).vUint32, 100U);

    // Value 50: sends the mode once, answers false every time.
    EXPECT_FALSE(controller.setValue(eStageValueTypeControllerSetting50, Variant(1U)));
    EXPECT_FALSE(controller.setValue(eStageValueTypeControllerSetting50, Variant(1U)));
    EXPECT_FALSE(controller.setValue(eStageValueTypeControllerSetting50, Variant(3U)));
    auto sent = controller.sent();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].command, 0x0307);
    EXPECT_EQ(sent[0].param1, 1);
    EXPECT_EQ(controller.getValue(eStageValueTypeControllerSetting50, {}).vUint32, 1U);
    EXPECT_EQ(controller.getMaxValue(eStageValueTypeControllerSetting50).vUint32, 2U);
    controller.clearSent();

    // Value 58: the hold time, sent as parameter 0x0384.
    EXPECT_FALSE(controller.setValue(eStageValueTypeHoldTime, Variant(3600000.0F)));
    EXPECT_FALSE(controller.setValue(eStageValueTypeHoldTime, Variant(-1.0F)));
    EXPECT_TRUE(controller.sent().empty());
    EXPECT_TRUE(controller.setValue(eStageValueTypeHoldTime, Variant(0.0F)));
    sent = controller.sent();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].command, 0x0301);
    EXPECT_EQ(sent[0].length, 96);
    EXPECT_EQ(singleParameter(sent[0]), std::make_pair(std::uint16_t{0x0384}, 0.0F));
    EXPECT_TRUE(controller.setValue(eStageValueTypeHoldTime, Variant(90.5F)));
    EXPECT_FLOAT_EQ(controller.getValue(eStageValueTypeHoldTime, {}).vFloat32, 90.5F);
    EXPECT_FLOAT_EQ(controller.getMaxValue(eStageValueTypeHoldTime).vFloat32, 3599999.0F);
    controller.clearSent();

    // Controller words are stored, not sent.
    for (StageValueType word : {eStageValueTypeControllerWord16, eStageValueTypeControllerWord17}) {
        EXPECT_TRUE(controller.setValue(word, Variant(0xDEADBEEFU)));
        EXPECT_EQ(controller.getValue(word, {}).vUint32, 0xDEADBEEFU);
    }
    EXPECT_EQ(controller.getConnectionInformation().controllerWords[16], 0xDEADBEEFU);
    EXPECT_TRUE(controller.sent().empty());

    // The transport code in the catalogue's numbering.
    EXPECT_EQ(controller.getValue(eStageValueTypeCommsType, {}).vUint32, 2U);
    DirectController serial(fakes.make(), kControllerTransportSerial);
    EXPECT_EQ(serial.getValue(eStageValueTypeCommsType, {}).vUint32, 1U);

    // Stage identity tests read the identifier code of the record.
    std::vector<std::uint8_t> block(172, 0);
    block[96] = 2911 & 0xFF;
    block[97] = 2911 >> 8;
    const Command info = reply(0x04C2, block);
    controller.parseReply(&info);
    EXPECT_TRUE(controller.getValue(eStageValueTypeStageId2910Or2911, {}).vBoolean);
    EXPECT_FALSE(controller.getValue(eStageValueTypeStageId2910, {}).vBoolean);
    EXPECT_TRUE(controller.getValue(eStageValueTypeStageId2911, {}).vBoolean);
    EXPECT_FALSE(controller.getValue(eStageValueTypeStageId2367, {}).vBoolean);
    // Nobody answers: a zero result.
    EXPECT_EQ(controller.getValue(eStageValueTypeHeater3Temp, {}).vUint64, 0U);
    EXPECT_FALSE(controller.setValue(eStageValueTypeHeater3Temp, Variant(1.0F)));
}

/// A card whose write calls back into the controller: it reads a value the
/// stage owns and, as the receive thread may at any moment, has a bus device
/// created — which takes the components lock exclusively on this thread.
class ReentrantCard : public FakeCard
{
public:
    ReentrantCard(std::uint16_t code, std::uint16_t slot, IController* controller)
        : FakeCard(code, slot), controller_(controller)
    {}
    std::atomic<std::uint32_t> seenInside{0};
    std::atomic<bool> deviceInside{false};

    bool setValue(StageValueType type, Variant value) override
    {
        if (type != eStageValueTypeHeater1Limit)
            return FakeCard::setValue(type, value);
        seenInside = controller_->getValue(eStageValueTypeHeater1Temp, {}).vUint32;
        const Command keypad = reply(eCMDC5X_GETKEYPODDETAILS);
        controller_->parseReply(&keypad);
        deviceInside = controller_->getInstrumentBusDevice(eBusDeviceKeypod) != nullptr;
        return controller_->setValue(eStageValueTypeHeater1Temp, value);
    }

private:
    IController* controller_;
};

TEST(ControllerValues, ACardMayCallBackIntoTheRouting)
{
    FakeFactories fakes;
    ComponentFactories factories = fakes.make();
    ReentrantCard* reentrant = nullptr;
    factories.createCard = [&reentrant](std::uint16_t code, std::uint16_t slot,
                                        IController* controller) -> CardPtr {
        auto* card = new ReentrantCard(code, slot, controller);
        if (slot == 0)
            reentrant = card;
        return CardPtr(card);
    };
    // The CRX170 kind makes its two motor cards without asking the box.
    SimTransportController controller(SimConfig::forKind(SimKind::Crx170), factories);
    const CommsInfo info = usbInfo(7);
    ASSERT_TRUE(controller.sendConfigurationRequest(&info));
    ASSERT_TRUE(controller.waitIdle(kIdle));
    ASSERT_NE(reentrant, nullptr);
    ASSERT_EQ(fakes.stages.size(), 1U);
    fakes.stages[0]->behaviour.own(eStageValueTypeHeater1Temp, 42);

    std::packaged_task<bool()> task(
        [&controller] { return controller.setValue(eStageValueTypeHeater1Limit, Variant(1.0F)); });
    std::future<bool> answer = task.get_future();
    std::thread caller(std::move(task));
    if (answer.wait_for(transporttest::kPatience) != std::future_status::ready) {
        // The caller cannot be joined: end the program with the finding.
        std::fprintf(stderr, "value routing deadlocked on a card's call back into it\n");
        std::abort();
    }
    caller.join();
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(reentrant->seenInside.load(), 42U);
    EXPECT_TRUE(reentrant->deviceInside.load());
    EXPECT_EQ(fakes.stages[0]->behaviour.sets(), 1); // the inner write reached the stage
    controller.stop();
}

} // namespace
} // namespace QuorixSDK::test
