// The simulated calorimetry, freeze-drying and motor-driven stages, driven
// as the library drives them (parameter blocks, commands, status requests)
// and read back from the status reply.  Offsets, IDs and bits are written
// down here from the device's description, not taken from the models.
#include "SimTestSupport.h"
#include "models/CalorimetryStageModel.h"
#include "models/FreezeDryingStageModel.h"
#include "models/MotorDrivenStageModel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace QuorixSDK::sim::test {
namespace {

constexpr uint16_t kGain = 0x03E6;
constexpr uint16_t kSetPoint997 = 0x03E5;
constexpr uint16_t kRate = 0x0382;
constexpr uint16_t kLimit = 0x0383;
constexpr uint16_t kStart = 0x0380;

SimConfig profile(SimProfile p)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    applyProfile(p, config);
    return config;
}

/// Sends one 0x0301 block of (ID, raw bits) entries, in order.
void send(SimController& box, std::initializer_list<std::pair<uint16_t, uint32_t>> entries)
{
    // Entries are added in the given order, and each must fit in the block, or the test fails at
    // that entry.
    MultiCommand block;
    for (const auto& [id, bits] : entries)
        ASSERT_TRUE(block.addBits(id, bits));
    sendBlock(box, block);
}

uint32_t bitsOf(float value)
{
    // Parameter blocks carry raw 32-bit words, so a float travels as its IEEE bit pattern.
    return std::bit_cast<uint32_t>(value);
}

// Asks for a fresh status reply each time. It yields NaN when there is no reply or the payload is
// too short, so any comparison with it fails.
float floatAt(SimController& box, size_t offset)
{
    const auto replies = box.handle(Command::make(eCMDC55_GETSTATUS));
    return replies.empty() ? NAN : readF32(payloadOf(replies[0]), offset).value_or(NAN);
}

uint32_t wordAtStatus(SimController& box, size_t offset)
{
    const auto replies = box.handle(Command::make(eCMDC55_GETSTATUS));
    return replies.empty() ? 0xDEADBEEFu : readU32(payloadOf(replies[0]), offset).value_or(0);
}

TEST(SimFamilyStages, StatusRepliesHaveTheirGroupsSizes)
{
    struct Case
    {
        SimProfile profile;
        size_t size;
    };
    for (const Case& c :
         {Case{SimProfile::CalorimetryV1Stage, 136}, Case{SimProfile::CalorimetryStage, 144},
          Case{SimProfile::FreezeDryingStage, 200}, Case{SimProfile::MotorStage, 204}}) {
        SimController box(profile(c.profile));
        SCOPED_TRACE(box.config().stageGroup);
        const auto replies = box.handle(Command::make(eCMDC55_GETSTATUS));
        ASSERT_EQ(replies.size(), 1U);
        EXPECT_EQ(replies[0].length, c.size);
        EXPECT_TRUE(box.notes().empty()) << box.notes().front();
        // Program 1's status word (at +32 of its record) has the motors
        // standing, so the record landed where the group keeps it.
        const size_t program1 = c.size == 136 ? 64 : c.size == 144 ? 72 : c.size == 200 ? 88 : 80;
        // Bit 11 of program 1's status word must be set. The +4 is added to the record's +32 word
        // offset as written here.
        EXPECT_NE(readU32(payloadOf(replies[0]), program1 + 32 + 4).value_or(0) & (1u << 11), 0U);
    }
}

TEST(SimFamilyStages, RepeatedParameterIdsKeepEveryWriteInOrder)
{
    SimController box(profile(SimProfile::CalorimetryStage));
    send(box, {{kGain, 2}, {kGain, 3}, {kGain, 4}});
    EXPECT_EQ(box.parameterWrites(kGain), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(box.parameter(kGain), 4U);
    auto* stage = dynamic_cast<CalorimetryStageModel*>(&box.temperatureStage());
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->gains(), (std::array<uint32_t, 3>{2, 3, 4}));
    // The box takes 0 as its default, so the first gain becomes 1. The stage then holds {1, 5, 6},
    // while the write log still keeps the raw 0.
    send(box, {{kGain, 0}, {kGain, 5}, {kGain, 6}}); // 0: the box's default
    EXPECT_EQ(box.parameterWrites(kGain), (std::vector<uint32_t>{2, 3, 4, 0, 5, 6}));
    EXPECT_EQ(stage->gains(), (std::array<uint32_t, 3>{1, 5, 6}));
}

TEST(SimFamilyStages, HeatingThroughTheTransitionDrawsAPeak)
{
    struct Case
    {
        SimProfile profile;
        // Offset of the heat-flow count in the status reply: 4 on the V1 stage and 8 on the newer
        // one, where offset 4 carries power instead.
        size_t count;
        int power; // -1: the version has none
    };
    for (const Case& c :
         {Case{SimProfile::CalorimetryV1Stage, 4, -1}, Case{SimProfile::CalorimetryStage, 8, 4}}) {
        SimController box(profile(c.profile));
        SCOPED_TRACE(box.config().stageGroup);
        EXPECT_FLOAT_EQ(floatAt(box, c.count), 0.0F) << "idle: no heat flow";
        box.thermal().setTemperature(70.0F);
        // Rate 10 C/min, limit 90 C, then start. They are sent in one block, in this order.
        send(box, {{kRate, bitsOf(10.0F)}, {kLimit, bitsOf(90.0F)}, {kStart, 0}});
        float peak = 0.0F;
        float peakAt = 0.0F;
        float baseline = 0.0F;
        float power = 0.0F;
        // Each 0.5 s step raises about 0.083 C. The loop stops at 89 C, before the 90 C limit
        // halts the ramp.
        while (box.thermal().temperature() < 89.0F) {
            box.advance(0.5);
            const float count = floatAt(box, c.count);
            if (count > peak) {
                peak = count;
                // Offset 0 of the status reply is the stage temperature.
                peakAt = floatAt(box, 0);
                if (c.power >= 0)
                    power = floatAt(box, static_cast<size_t>(c.power));
            }
            // The 0.2 C-wide window around 72 C spans about 2.4 steps at 0.083 C per step, so at
            // least one sample falls inside it.
            if (std::fabs(floatAt(box, 0) - 72.0F) < 0.1F)
                baseline = count;
        }
        EXPECT_NEAR(peakAt, CalorimetryStageModel::kTransition, 0.5F);
        EXPECT_GT(baseline, 0.0F) << "heating draws a baseline";
        EXPECT_GT(peak, 3.0F * baseline);
        if (c.power >= 0) {
            // The count is per microwatt and the power is in milliwatts, so power times 1000
            // should equal the count within 0.1%.
            EXPECT_NEAR(power * 1000.0F, peak, peak * 1e-3F) << "count per uW, power in mW";
        }
        // Holding at the limit: the flow stops.
        box.advance(600.0);
        EXPECT_FLOAT_EQ(floatAt(box, c.count), 0.0F);
    }
}

TEST(SimFamilyStages, GainScalesTheCount)
{
    auto countWithGain = [](uint32_t gain) {
        SimController box(profile(SimProfile::CalorimetryStage));
        box.thermal().setTemperature(79.0F);
        // The first gain word scales the count. The other two are held at 1 so they do not affect
        // the ratio.
        send(box, {{kGain, gain}, {kGain, 1}, {kGain, 1}});
        send(box, {{kRate, bitsOf(10.0F)}, {kLimit, bitsOf(90.0F)}, {kStart, 0}});
        // At 10 C/min, 6 s is 1 C, so the stage goes from 79 C to 80 C.
        box.advance(6.0); // a degree on: at the top of the peak
        return floatAt(box, 8);
    };
    const float one = countWithGain(1);
    EXPECT_GT(one, 0.0F);
    // Both runs start from the same state, so the only difference is the gain: the count must be
    // exactly five times larger.
    EXPECT_FLOAT_EQ(countWithGain(5), 5.0F * one);
}

TEST(SimFamilyStages, ModulationRecordIsKept)
{
    SimController box(profile(SimProfile::CalorimetryStage));
    // A modulation request carrying a 12-byte record. The box must answer once, with the same
    // command, and keep the record byte for byte.
    Command request = Command::make(eCMDC55_DSCMODULATION, 3, 0);
    const std::array<uint8_t, 12> record{1, 2, 3, 4, 5, 6, 7, 8, 3, 10, 11, 12};
    request.setPayload(record);
    const auto replies = box.handle(request);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].command, eCMDC55_DSCMODULATION);
    auto* stage = dynamic_cast<CalorimetryStageModel*>(&box.temperatureStage());
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->modulation(), record);
    EXPECT_EQ(stage->modulationCount(), 1U);
}

TEST(SimFamilyStages, FreezeDryingChamberPumpsDownAndVents)
{
    SimController box(profile(SimProfile::FreezeDryingStage));
    // Status offsets: gauges 1 and 2, the set point as read back, and the valve status word, where
    // 1 means closed and 2 means open.
    constexpr size_t kGauge1 = 4, kGauge2 = 8, kSetPointRead = 40, kValve = 44;
    EXPECT_FLOAT_EQ(floatAt(box, kGauge1), 1000.0F);
    EXPECT_EQ(wordAtStatus(box, kValve), 1U) << "closed";

    // Writing a nonzero set point opens the valve at once; pressure then falls with simulated
    // time.
    send(box, {{kSetPoint997, bitsOf(0.5F)}});
    EXPECT_FLOAT_EQ(floatAt(box, kSetPointRead), 0.5F);
    EXPECT_EQ(wordAtStatus(box, kValve), 2U) << "open";
    float last = floatAt(box, kGauge1);
    for (int i = 0; i < 10; ++i) {
        box.advance(5.0);
        const float now = floatAt(box, kGauge1);
        // Every 5 s step must lower gauge 1, and gauge 2 must stay below it.
        EXPECT_LT(now, last);
        EXPECT_LT(floatAt(box, kGauge2), now) << "the condenser side leads";
        last = now;
    }
    box.advance(600.0);
    EXPECT_NEAR(floatAt(box, kGauge1), 0.5F, 0.01F);

    // A set point of 0 vents the chamber. After 600 s both gauges are back near 1000 and read the
    // same.
    send(box, {{kSetPoint997, 0}});
    box.advance(600.0);
    EXPECT_NEAR(floatAt(box, kGauge1), 1000.0F, 1.0F);
    EXPECT_FLOAT_EQ(floatAt(box, kGauge2), floatAt(box, kGauge1));
}

TEST(SimFamilyStages, MotorStageReportsWhereEachAxisStands)
{
    SimController box(profile(SimProfile::MotorStage));
    struct Axis
    {
        uint16_t target;
        uint16_t velocity;
        size_t offset;
        uint32_t standing;
    };
    // Each axis is given as its target parameter ID, its velocity parameter ID, its position
    // offset in the status reply, and its standing bit in the word at offset 36.
    const Axis axes[] = {{0x038C, 0x0389, 4, 1}, {0x038D, 0x038A, 8, 2}, {0x038E, 0x038B, 12, 4}};
    for (const Axis& a : axes) {
        SCOPED_TRACE(a.offset);
        const float from = floatAt(box, a.offset);
        // Target is +100 at a velocity of 50 per second. After 1 s the axis is halfway, and its
        // bit is clear: for X, 7 & ~1 is 6.
        send(box, {{a.target, bitsOf(from + 100.0F)}, {a.velocity, bitsOf(50.0F)}});
        box.advance(1.0);
        EXPECT_NEAR(floatAt(box, a.offset), from + 50.0F, 0.01F);
        EXPECT_EQ(wordAtStatus(box, 36), 7U & ~a.standing) << "moving";
        // 10 more seconds is well past the remaining 1 s of travel, so the axis has arrived and
        // all three bits are set again.
        box.advance(10.0);
        EXPECT_NEAR(floatAt(box, a.offset), from + 100.0F, 0.01F);
        EXPECT_EQ(wordAtStatus(box, 36), 7U);
    }
    // A MOTORSETVALUE1 command with parameter 1 sets the motor-driven stage's setting to 1
    // directly, without a parameter block.
    Command setting = Command::make(eCMDC55_MOTORSETVALUE1, 1, 0);
    ASSERT_EQ(box.handle(setting).size(), 1U);
    auto* stage = dynamic_cast<MotorDrivenStageModel*>(&box.temperatureStage());
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->motorSetting(), 1U);
}

} // namespace
} // namespace QuorixSDK::sim::test
