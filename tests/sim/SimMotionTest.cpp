// What moves in a simulated box: motor axes driven by their parameters, the
// vacuum chamber pumped down and vented, and the tensile card's information
// laid out by the box's firmware.  Everything is driven as the library drives
// it — parameter blocks 0x0301 and slot requests — and read back from the
// wire: the data block of the card, the status reply and the status word.
// Time moves only through the box's simulated clock.
//
// Parameter IDs, bit positions and offsets are written down here from the
// device's description, not taken from the models.

#include "SimTestSupport.h"
#include "models/MotorCardModel.h"
#include "models/VacuumCardModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace QuorixSDK::sim::test {
namespace {

constexpr uint64_t bit(unsigned n)
{
    return 1ull << n;
}

// ControllerStatus bits.
constexpr uint64_t kVacuumRampSetPoint = bit(5);
constexpr uint64_t kVacuumCtrlStarted = bit(6);
constexpr uint64_t kVacuumValveClosed = bit(7);
constexpr uint64_t kVacuumValveOpen = bit(8);
constexpr uint64_t kMotorTravelMinX = bit(41);
constexpr uint64_t kMotorTravelMaxX = bit(42);
constexpr uint64_t kMotorStoppedX = bit(43);
constexpr uint64_t kMotorStoppedY = bit(46);
constexpr uint64_t kMotorStoppedZ = bit(49);
constexpr uint64_t kAllStopped = kMotorStoppedX | kMotorStoppedY | kMotorStoppedZ;

// Motor data block words.
constexpr size_t kPosition = 96;
constexpr size_t kMoveStatus = 144;

// Vacuum stage status reply: the vacuum reading, valve position and status.
constexpr size_t kStageVacuum = 4;
constexpr size_t kStageValvePosition = 24;
constexpr size_t kStageValveStatus = 28;

using Parameters = std::initializer_list<std::pair<uint16_t, float>>;

/// Sends one 0x0301 block, as the library writes it.
void send(SimController& box, Parameters parameters)
{
    const auto replies = sendBlock(box, floatBlock(parameters));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front().command, eCMDC55_SETPARAMETERS);
}

float floatAt(const Command& reply, size_t offset)
{
    return readF32(reply.payload(), offset).value_or(-12345.0f);
}

/// The motor card in `slot` as the library reads it: position and status.
struct AxisReport
{
    float position;
    uint32_t moveStatus;
};

AxisReport axisOf(SimController& box, uint16_t slot)
{
    const Command data = ask(box, eCMDC5X_GETMOTORSLOTINFO2, slot);
    return {floatAt(data, kPosition), wordAt(data, kMoveStatus)};
}

SimConfig withCards(std::array<uint16_t, 4> slots, uint16_t group = 0)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    config.cardSlots = slots;
    config.stageGroup = group;
    return config;
}

// --- motor axes --------------------------------------------------------------

struct AxisCase
{
    const char* name;
    uint16_t code;
    uint16_t target;   ///< first setting
    uint16_t velocity; ///< second setting
    uint16_t stop;
    uint64_t stoppedBit;
};

const AxisCase kAxes[] = {
    {"X", 10500, 0x038C, 0x0389, 0x038F, kMotorStoppedX},
    {"X (second code)", 10535, 0x038C, 0x0389, 0x038F, kMotorStoppedX},
    {"Y", 10501, 0x038D, 0x038A, 0x0390, kMotorStoppedY},
    {"Z", 10502, 0x038E, 0x038B, 0x0391, kMotorStoppedZ},
    {"10511 (driven as X)", 10511, 0x038C, 0x0389, 0x038F, kMotorStoppedX},
};

TEST(SimMotors, AnAxisMovesToItsTargetAtItsVelocityAndReportsStopped)
{
    for (const AxisCase& c : kAxes) {
        SCOPED_TRACE(c.name);
        SimController box(withCards({0, c.code, 0, 0}));
        const AxisReport start = axisOf(box, 1);
        ASSERT_EQ(start.position, 1250.0f);
        EXPECT_EQ(start.moveStatus, 1u);
        EXPECT_EQ(box.statusWord() & kAllStopped, kAllStopped);

        // The library's start: the pair (target, velocity) in one block.
        send(box, {{c.target, 1450.0f}, {c.velocity, 100.0f}});
        box.advance(1.0);
        AxisReport half = axisOf(box, 1);
        EXPECT_FLOAT_EQ(half.position, 1350.0f);
        EXPECT_EQ(half.moveStatus, 0u);
        EXPECT_EQ(box.statusWord() & kAllStopped, kAllStopped & ~c.stoppedBit);
        // The status reply carries the same word in program 1's record.
        const auto payload = box.statusPayload();
        EXPECT_EQ(readU32(payload, 64 + 32 + 4).value_or(0) & (c.stoppedBit >> 32), 0u);

        // Cut into small steps, time takes the axis just as far.
        for (int i = 0; i < 50; ++i) {
            box.advance(0.01);
        }
        EXPECT_NEAR(axisOf(box, 1).position, 1400.0f, 1e-2f);

        box.advance(10.0);
        const AxisReport done = axisOf(box, 1);
        EXPECT_EQ(done.position, 1450.0f);
        EXPECT_EQ(done.moveStatus, 1u);
        EXPECT_EQ(box.statusWord() & kAllStopped, kAllStopped);

        // Back down, the other way, with the pair in the other order.
        send(box, {{c.velocity, 50.0f}, {c.target, 1400.0f}});
        box.advance(0.5);
        EXPECT_FLOAT_EQ(axisOf(box, 1).position, 1425.0f);
    }
}

TEST(SimMotors, TheStopHaltsTheAxisAtOnceWhateverTheBlockCarries)
{
    struct StopCase
    {
        const char* name;
        bool withTarget; ///< the library's stop: (target 0.0, stop 0.0)
    };
    for (const AxisCase& axis : kAxes) {
        for (const StopCase c :
             {StopCase{"stop alone", false}, StopCase{"target 0 + stop", true}}) {
            SCOPED_TRACE(std::string(axis.name) + ", " + c.name);
            SimController box(withCards({axis.code, 0, 0, 0}));
            send(box, {{axis.target, 5000.0f}, {axis.velocity, 200.0f}});
            box.advance(2.0);
            if (c.withTarget) {
                send(box, {{axis.target, 0.0f}, {axis.stop, 0.0f}});
            } else {
                send(box, {{axis.stop, 0.0f}});
            }
            EXPECT_EQ(axisOf(box, 0).position, 1650.0f);
            EXPECT_EQ(axisOf(box, 0).moveStatus, 1u);
            EXPECT_NE(box.statusWord() & axis.stoppedBit, 0u);
            box.advance(10.0);
            EXPECT_EQ(axisOf(box, 0).position, 1650.0f); // not off toward 0
        }
    }
}

TEST(SimMotors, SettingsBetweenStartsTravelLimitsAndPosition)
{
    // X card in slot 0; the travel is 0 to 50000, the velocity at most 1000.
    SimController box(withCards({10500, 0, 0, 0}));

    // A velocity alone moves nothing; a target alone then starts the move at
    // it; another target re-aims the move in progress.
    send(box, {{0x0389, 100.0f}});
    box.advance(1.0);
    EXPECT_EQ(axisOf(box, 0).position, 1250.0f);
    send(box, {{0x038C, 2000.0f}});
    box.advance(1.0);
    EXPECT_EQ(axisOf(box, 0).position, 1350.0f);
    send(box, {{0x038C, 1300.0f}});
    box.advance(1.0);
    EXPECT_EQ(axisOf(box, 0).position, 1300.0f);
    EXPECT_EQ(axisOf(box, 0).moveStatus, 1u);

    struct LimitCase
    {
        const char* name;
        float target;
        float expected;
        uint64_t travelBit;
    };
    const LimitCase limits[] = {
        {"beyond the maximum", 90000.0f, 50000.0f, kMotorTravelMaxX},
        {"below the minimum", -500.0f, 0.0f, kMotorTravelMinX},
    };
    for (const LimitCase& c : limits) {
        SCOPED_TRACE(c.name);
        // Faster than the drive can go: it goes at its maximum.
        send(box, {{0x038C, c.target}, {0x0389, 5000.0f}});
        box.advance(100.0);
        EXPECT_EQ(axisOf(box, 0).position, c.expected);
        EXPECT_EQ(axisOf(box, 0).moveStatus, 1u);
        EXPECT_NE(box.statusWord() & c.travelBit, 0u);
        EXPECT_NE(box.statusWord() & kMotorStoppedX, 0u);
        send(box, {{0x038C, 25000.0f}});
        box.advance(0.1);
        EXPECT_EQ(box.statusWord() & (kMotorTravelMinX | kMotorTravelMaxX), 0u);
        box.advance(100.0);
        EXPECT_EQ(axisOf(box, 0).position, 25000.0f);
    }

    // A narrower travel patched into the card's data block holds too.
    SimConfig narrow = withCards({10500, 0, 0, 0});
    narrow.cardPatches.push_back({0, kDataBlock, 84, {0, 0, 0xFA, 0x44}}); // 2000.0f
    SimController patched(narrow);
    send(patched, {{0x038C, 3000.0f}, {0x0389, 1000.0f}});
    patched.advance(10.0);
    EXPECT_EQ(axisOf(patched, 0).position, 2000.0f);

    // The actual position sets where the axis is; a move at velocity 0 does
    // not start.
    send(box, {{0x03B6, 10.0f}});
    EXPECT_EQ(axisOf(box, 0).position, 10.0f);
    const uint64_t notes = box.noteCount();
    send(box, {{0x038C, 500.0f}, {0x0389, 0.0f}});
    box.advance(1.0);
    EXPECT_EQ(axisOf(box, 0).position, 10.0f);
    EXPECT_EQ(axisOf(box, 0).moveStatus, 1u);
    EXPECT_GT(box.noteCount(), notes);
}

TEST(SimMotors, AStalledAxisNeverReachesItsTargetUntilStopped)
{
    // Stalled by the model's switch, or by the box's configuration.
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "configured" : "switched");
        SimConfig config = withCards({0, 0, 10502, 0});
        config.stalledMotorSlots[2] = configured;
        SimController box(config);
        MotorCardModel* motor = box.cardAs<MotorCardModel>(2);
        ASSERT_NE(motor, nullptr);
        motor->setStalled(!configured);
        send(box, {{0x038E, 2000.0f}, {0x038B, 100.0f}});
        box.advance(60.0);
        EXPECT_EQ(axisOf(box, 2).position, 1250.0f);
        EXPECT_EQ(axisOf(box, 2).moveStatus, 0u);
        EXPECT_EQ(box.statusWord() & kMotorStoppedZ, 0u);
        send(box, {{0x038E, 0.0f}, {0x0391, 0.0f}});
        EXPECT_EQ(axisOf(box, 2).moveStatus, 1u);
        EXPECT_NE(box.statusWord() & kMotorStoppedZ, 0u);

        // Freed, the axis moves again.
        box.mutableConfig().stalledMotorSlots[2] = false;
        motor->setStalled(false);
        send(box, {{0x038E, 1300.0f}, {0x038B, 100.0f}});
        box.advance(1.0);
        EXPECT_EQ(axisOf(box, 2).position, 1300.0f);
    }
}

TEST(SimMotors, TheTensileJawsMoveContinuouslyByStepsAndInCycles)
{
    // Speed 0x03A6, distance 0x03A5; 0x03AF continuous, 0x03B0 step, 0x03B1
    // cycle, each with its direction (1.0 toward the travel minimum).
    struct TensileCase
    {
        const char* name;
        uint16_t mode;
        float direction;
        double seconds;
        float expected;
        uint32_t moveStatus;
    };
    const TensileCase cases[] = {
        {"continuous, closing", 0x03AF, 1.0f, 20.0, 1050.0f, 0},
        {"continuous, opening, to the end of travel", 0x03AF, 0.0f, 1e4, 50000.0f, 1},
        {"step, opening, halfway", 0x03B0, 0.0f, 5.0, 1300.0f, 0},
        {"step, closing, done", 0x03B0, 1.0f, 20.0, 1150.0f, 1},
        {"cycle, first leg", 0x03B1, 0.0f, 5.0, 1300.0f, 0},
        {"cycle, turned at its end", 0x03B1, 0.0f, 15.0, 1300.0f, 0},
        {"cycle, back at its start", 0x03B1, 1.0f, 20.0, 1250.0f, 0},
    };
    for (const TensileCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimController box(withCards({0, 0, 0, 10509}));
        // The mode first: the speed and distance of the block still hold.
        send(box, {{c.mode, c.direction}, {0x03A6, 10.0f}, {0x03A5, 100.0f}});
        box.advance(c.seconds);
        EXPECT_NEAR(axisOf(box, 3).position, c.expected, 1e-2f);
        EXPECT_EQ(axisOf(box, 3).moveStatus, c.moveStatus);
        EXPECT_EQ((box.statusWord() & kMotorStoppedZ) != 0, c.moveStatus == 1);
        send(box, {{0x03A6, 0.0f}, {0x03A9, 0.0f}}); // the library's stop
        EXPECT_EQ(axisOf(box, 3).moveStatus, 1u);
    }
}

// --- vacuum ------------------------------------------------------------------

TEST(SimVacuum, PumpDownApproachesTheSetPointAndTheChamberVentsWhenStopped)
{
    SimController box(withCards({0, 0, 10504, 0}, 4)); // a vacuum stage
    const auto reading = [&box] { return floatAt(ask(box, eCMDC5X_GETVACSLOTINFO2, 2), 64); };
    const auto stageReading = [&box] {
        return readF32(box.statusPayload(), kStageVacuum).value_or(-1.0f);
    };
    EXPECT_EQ(reading(), 1000.0f);
    box.advance(100.0);
    EXPECT_EQ(reading(), 1000.0f); // nothing runs: the chamber stays at ambient

    // The library's start: the set point and the run flag.
    send(box, {{0x0392, 5.0f}, {0x0395, 1.0f}});
    EXPECT_NE(box.statusWord() & kVacuumCtrlStarted, 0u);
    EXPECT_NE(readU32(box.statusPayload(), kStageValveStatus).value_or(0) & 8u, 0u); // auto
    box.advance(10.0);
    EXPECT_EQ(box.statusWord() & kVacuumRampSetPoint, 0u); // not there yet
    float last = reading();
    for (int i = 0; i < 10; ++i) {
        box.advance(10.0);
        const float now = reading();
        EXPECT_LT(now, last);
        EXPECT_GT(now, 5.0f);
        EXPECT_EQ(stageReading(), now); // the stage reports the chamber
        last = now;
    }
    box.advance(300.0);
    EXPECT_NEAR(reading(), 5.0f, 0.25f);
    EXPECT_NE(box.statusWord() & kVacuumRampSetPoint, 0u);

    // A set point the box cannot take is left out; the one it has holds.
    send(box, {{0x0392, 2500.0f}});
    box.advance(100.0);
    EXPECT_NEAR(reading(), 5.0f, 0.25f);

    // Stopped: the chamber vents back toward ambient.
    send(box, {{0x0392, 5.0f}, {0x0395, 0.0f}});
    EXPECT_EQ(box.statusWord() & (kVacuumCtrlStarted | kVacuumRampSetPoint), 0u);
    last = reading();
    for (int i = 0; i < 5; ++i) {
        box.advance(5.0);
        EXPECT_GT(reading(), last);
        last = reading();
    }
    box.advance(200.0);
    EXPECT_NEAR(reading(), 1000.0f, 1.0f);
    EXPECT_EQ(readU32(box.statusPayload(), kStageValveStatus).value_or(0) & 8u, 0u);

    // The card setting is what 0x0309 last carried.
    EXPECT_EQ(wordAt(ask(box, eCMDC5X_GETVACSLOTINFO1, 2), 64), 1u);
    const auto replies = box.handle(Command::make(eCMDC55_SETVACUUMVALUE, 0x0102, 0));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front().command, eCMDC55_SETVACUUMVALUE);
    EXPECT_EQ(wordAt(ask(box, eCMDC5X_GETVACSLOTINFO1, 2), 64), 0x0102u);
    EXPECT_EQ(box.unmodelledCount(), 0u);
}

TEST(SimVacuum, TheVacuumStageProfileHasItsCardsAndItsValveFollowsTheControl)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    applyProfile(SimProfile::VacuumStage, config);
    EXPECT_EQ(config.stageGroup, 4);
    EXPECT_NE(config.stageConfig & bit(48), 0u); // supportsVacuum
    EXPECT_NE(config.stageConfig & bit(49), 0u); // motorX
    SimController box(config);

    // Every slot's card answers its own slot requests.
    struct SlotCase
    {
        uint16_t slot;
        uint16_t code;
        std::vector<uint16_t> requests;
    };
    const SlotCase slots[] = {
        {0, 10500, {0x04C6, 0x04C7}},         // X motor
        {1, 10510, {0x04C6, 0x04C7}},         // valve motor
        {2, 10504, {0x04CA, 0x04CB}},         // vacuum card
        {3, 10519, {0x04CA, 0x04CB, 0x04E9}}, // vacuum card with the second gauge
    };
    const auto cards = box.handle(Command::make(eCMDC5X_GETCARDSLOTS));
    ASSERT_EQ(cards.size(), 1u);
    for (const SlotCase& c : slots) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(readU16(cards.front().payload(), size_t{2} * c.slot).value_or(0), c.code);
        for (const uint16_t request : c.requests) {
            const Command reply = ask(box, request, c.slot);
            EXPECT_EQ(reply.command, request);
            EXPECT_EQ(reply.param1, c.slot);
        }
        EXPECT_EQ(wordAt(ask(box, c.requests.front(), c.slot), 0), c.code);
    }
    const auto stage = box.handle(Command::make(eCMDC5X_GETSTAGECONNECTION));
    ASSERT_EQ(stage.size(), 1u);
    EXPECT_EQ(stage.front().param1, 4);

    // The valve stands closed; the stage reports the valve.
    EXPECT_EQ(axisOf(box, 1).position, 0.0f);
    EXPECT_EQ(readU32(box.statusPayload(), kStageValveStatus).value_or(0), 0b0101u); // closed, done
    EXPECT_NE(box.statusWord() & kVacuumValveClosed, 0u);

    // Started: the valve goes to auto mode and opens; both gauges and the
    // stage read the chamber going down.
    send(box, {{0x0392, 1.0f}, {0x0395, 1.0f}});
    box.advance(1.0);
    EXPECT_EQ(readU32(box.statusPayload(), kStageValveStatus).value_or(0) & 0b1111u, 0b1000u);
    box.advance(60.0);
    EXPECT_EQ(readU32(box.statusPayload(), kStageValveStatus).value_or(0),
              0b1110u); // auto, done, open
    EXPECT_EQ(readF32(box.statusPayload(), kStageValvePosition).value_or(0), 100.0f);
    EXPECT_NE(box.statusWord() & kVacuumValveOpen, 0u);
    const float gauge1 = floatAt(ask(box, eCMDC5X_GETVACSLOTINFO2, 2), 64);
    EXPECT_LT(gauge1, 100.0f);
    EXPECT_EQ(floatAt(ask(box, eCMDC5X_GETVACSLOTINFO2, 3), 64), gauge1);
    EXPECT_EQ(floatAt(ask(box, eCMDC5X_GETVACSLOTINFO3, 3), 64), gauge1);
    EXPECT_EQ(readF32(box.statusPayload(), kStageVacuum).value_or(0), gauge1);

    // In auto mode the valve is the box's: a target of the application does
    // not move it.
    send(box, {{0x0394, 50.0f}});
    box.advance(5.0);
    EXPECT_EQ(axisOf(box, 1).position, 100.0f);

    // Stopped: the valve closes and leaves auto mode.
    send(box, {{0x0392, 1.0f}, {0x0395, 0.0f}});
    box.advance(60.0);
    EXPECT_EQ(readU32(box.statusPayload(), kStageValveStatus).value_or(0), 0b0101u);
    EXPECT_NE(box.statusWord() & kVacuumValveClosed, 0u);

    // Out of auto mode, the valve goes where the application sends it.
    send(box, {{0x0393, 10.0f}});
    send(box, {{0x0394, 50.0f}});
    box.advance(2.0);
    EXPECT_EQ(axisOf(box, 1).position, 20.0f);
    EXPECT_EQ(box.statusWord() & (kVacuumValveClosed | kVacuumValveOpen), 0u);
    // The X axis is not touched by any of it.
    EXPECT_EQ(axisOf(box, 0).position, 1250.0f);
    EXPECT_NE(box.statusWord() & kMotorStoppedX, 0u);
}

// --- tensile card ------------------------------------------------------------

TEST(SimTensileCard, TheInformationLayoutFollowsTheFirmware)
{
    constexpr uint32_t kValue205 = 0x40200000; // the card's value 205 (2.5f)
    struct LayoutCase
    {
        const char* firmware;
        uint32_t model;
        bool second;
    };
    const LayoutCase cases[] = {
        {"V1.34", 10014, false}, {"V1.35", 10015, true},  {"V3.10", 10014, true},
        {"V2.00", 10012, false}, {"Vx.yz", 10014, false}, {"", 10015, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.firmware);
        SimConfig config = withCards({0, 10503, 0, 0});
        config.identity.modelCode = c.model;
        config.identity.firmware = c.firmware;
        SimController box(config);
        const Command info = ask(box, eCMDC5X_GETTSTSLOTINFO1, 1);
        const Command data = ask(box, eCMDC5X_GETTSTSLOTINFO2, 1);
        EXPECT_EQ(wordAt(info, 84), c.second ? 0u : kValue205);
        EXPECT_EQ(wordAt(data, 84), c.second ? kValue205 : 1u); // value 205 / flag 126
        EXPECT_EQ(wordAt(data, 88), c.second ? 1u : 0u);        // flag 126 / nothing
    }

    // The layout follows a firmware change of the running box.
    SimController box(withCards({10530, 0, 0, 0}));
    EXPECT_EQ(wordAt(ask(box, eCMDC5X_GETTSTSLOTINFO2, 0), 88), 1u);
    box.mutableConfig().identity.firmware = "V1.20";
    EXPECT_EQ(wordAt(ask(box, eCMDC5X_GETTSTSLOTINFO2, 0), 88), 0u);
    EXPECT_EQ(wordAt(ask(box, eCMDC5X_GETTSTSLOTINFO1, 0), 84), kValue205);
}

TEST(SimTensileCard, TheCardKeepsWhatTheApplicationSets)
{
    SimController box(withCards({10503, 0, 0, 0}));
    struct CommandCase
    {
        uint16_t command;
        uint16_t param1;
        uint16_t readBack; ///< slot request that shows it
        std::vector<uint8_t> payload;
        size_t offset;
        uint32_t expected;
    };
    const CommandCase cases[] = {
        {0x030B, 0x1FF, 0x04CC, {}, 64, 0xFF}, // switch 1, low byte
        {0x030C, 1, 0x04CC, {}, 92, 1},        // switch 2
        {0x030A, 1, 0x04CC, {}, 96, 1},        // switch 3
        {0x030D, 0x102, 0x04CC, {}, 100, 2},   // switch 4
        {0x04F3, 1, 0x04CC, {}, 104, 1},
        {0x04F3, 0, 0x04CC, {}, 104, 0},
        {0x04F2, 0, 0x04CD, {1, 2, 3, 4}, 84, 0x04030201}, // value 205, second layout
        {0x04F4, 0, 0x04CD, {5, 6, 7, 8}, 64, 0x08070605}, // value 217
        {0x04F4, 0, 0x04CD, {9}, 64, 0x08070605},          // too short: unchanged
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.command << " " << c.param1);
        Command request = Command::make(c.command, c.param1, 0);
        ASSERT_TRUE(request.setPayload(c.payload));
        const auto replies = box.handle(request);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies.front().command, c.command);
        EXPECT_EQ(wordAt(ask(box, c.readBack, 0), c.offset), c.expected);
    }
    // The force settings of a force-mode start.
    send(box, {{0x03AC, 400.0f}, {0x03AD, 30.0f}, {0x03AE, 7.5f}, {0x03A3, 12.0f}});
    const Command info = ask(box, eCMDC5X_GETTSTSLOTINFO1, 0);
    EXPECT_EQ(floatAt(info, 72), 400.0f);
    EXPECT_EQ(floatAt(info, 76), 30.0f);
    EXPECT_EQ(floatAt(info, 80), 7.5f);
    EXPECT_EQ(box.unmodelledCount(), 0u);
}

TEST(SimTensileCard, TheLoadCellIsTheConfiguredOne)
{
    for (const uint32_t code : {20200u, 20201u, 20202u, 20203u, 20204u, 20999u}) {
        SCOPED_TRACE(code);
        SimConfig config = withCards({0, 0, 10503, 0});
        config.loadCell = code;
        SimController box(config);
        EXPECT_EQ(wordAt(ask(box, eCMDC5X_GETTSTSLOTINFO2, 2), 0), code);
    }
}

} // namespace
} // namespace QuorixSDK::sim::test
