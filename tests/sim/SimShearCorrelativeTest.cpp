// The shear cell stage's and the correlative stage's models, asked directly:
// the status replies laid out as the box describes them (offsets written down
// here, not taken from the models), the shear cell's switches in both status
// words, and the correlative stage's state machine through its switch
// commands, one state at a time, with the bits of each.
#include "SimController.h"
#include "comms/Payload.h"
#include "models/CorrelativeStageModel.h"
#include "models/ShearStageModel.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace QuorixSDK::sim {
namespace {

std::vector<uint8_t> status(SimController& box)
{
    // Sends one status request and expects exactly one reply; with no reply it returns an empty
    // vector, after which the callers' offset reads find nothing.
    const auto replies = box.handle(Command::make(eCMDC55_GETSTATUS));
    EXPECT_EQ(replies.size(), 1u);
    if (replies.empty()) {
        return {};
    }
    const auto payload = replies[0].payload();
    return {payload.begin(), payload.end()};
}

// Joins two 32-bit reads, the low word at `offset` and the high word at `offset + 4`, and counts a
// missing word as zero: words 0x1 and 0x2 give 0x0000000200000001.
uint64_t u64(const std::vector<uint8_t>& bytes, size_t offset)
{
    return readU32(bytes, offset).value_or(0) |
           (uint64_t{readU32(bytes, offset + 4).value_or(0)} << 32);
}

TEST(SimShearStage, StatusReplyCarriesThePlatesAndTheirSwitches)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    config.stageGroup = 8;
    config.readings.heater2Temp = 31.0f;
    config.readings.shearGap = 250.0f;
    config.readings.shearForce = 1.5f;
    config.readings.shearTime = 12.0f;
    config.readings.blueSignal = 1.0f;
    config.readings.greenSignal = 2.0f;
    config.readings.pinkSignal = 3.0f;
    config.readings.waterCooling[0] = 0x42;
    SimController box(config);
    // Group 8 must make the box's temperature stage a shear stage model, or the cast is null and
    // the test stops.
    auto* shear = dynamic_cast<ShearStageModel*>(&box.temperatureStage());
    ASSERT_NE(shear, nullptr);
    EXPECT_TRUE(box.notes().empty()); // the layout is the model's own

    const auto p = status(box);
    ASSERT_EQ(p.size(), 204u);
    // Each float reading's byte offset in the 204-byte reply; offset 0 expects 25, a value the
    // config above does not set.
    const struct
    {
        size_t offset;
        float expected;
    } floats[] = {{0, 25.0f}, {4, 31.0f}, {12, 250.0f}, {16, 1.0f},
                  {20, 2.0f}, {24, 3.0f}, {32, 12.0f},  {36, 1.5f}};
    for (const auto& f : floats) {
        EXPECT_EQ(readF32(p, f.offset).value(), f.expected) << f.offset;
    }
    // Byte 172 carries the first water cooling byte as configured.
    EXPECT_EQ(p[172], 0x42);

    struct Case
    {
        const char* what;
        bool lid;
        bool reference;
        bool zero;
        uint32_t stageWord;
    };
    // Bit 4 of the stage word follows the lid (0x19 against 0x09), and the two limits together add
    // bits 5 and 6 (0x79).
    const Case cases[] = {
        {"standing, lid on", true, false, false, 0x19},
        {"lid off", false, false, false, 0x09},
        {"at both limits", true, true, true, 0x79},
    };
    for (const Case& c : cases) {
        shear->setLidOn(c.lid);
        shear->setLimits(c.reference, c.zero);
        const auto now = status(box);
        // Stage bit 0 lands on bit 52 and stage bits 3 to 6 on bits 53 to 56: 0x79 gives 1 | 0x1E
        // = 0x1F, 0x19 gives 0x07 and 0x09 gives 0x03.
        EXPECT_EQ(readU32(now, 48).value(), c.stageWord) << c.what;
        // Program 1's ControllerStatus says the same in bits 52 to 56.
        EXPECT_EQ((u64(now, 92 + 32) >> 52) & 0x1F,
                  ((c.stageWord & 1u) | ((c.stageWord >> 2) & 0x1Eu)))
            << c.what;
    }
}

TEST(SimShearStage, TheTopPlateFollowsHeaterProgramOne)
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    config.stageGroup = 8;
    SimController box(config);
    box.thermal().setLimit(60.0f);
    box.thermal().setRampRate(10.0f);
    box.thermal().start();
    // Six hundred simulated seconds are enough for the ramp to reach the 60 limit, so offset 0 is
    // checked against it within 0.01.
    box.advance(600.0);
    const auto p = status(box);
    EXPECT_NEAR(readF32(p, 0).value(), 60.0f, 0.01f);
    // Byte 20 of the block at offset 92 holds program 1's run flag in bit 6.
    EXPECT_NE(p[92 + 20] & 0x40, 0); // program 1 runs
}

class SimCorrelativeStage : public ::testing::Test
{
protected:
    // crx_ stays null unless the Crx170 box's temperature stage is a correlative stage model, so
    // each test asserts it first.
    SimCorrelativeStage() : box_(SimConfig::forKind(SimKind::Crx170))
    {
        crx_ = dynamic_cast<CorrelativeStageModel*>(&box_.temperatureStage());
    }
    // param1 goes into both parameters of the request; the box must answer with exactly one reply
    // echoing the code.
    void send(uint16_t code, uint16_t param1, std::vector<uint8_t> data = {})
    {
        Command request = Command::make(code, param1, param1);
        request.setPayload(data);
        const auto replies = box_.handle(request);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].command, code);
    }
    // The correlative stage's state word sits at offset 40 of the status reply.
    uint32_t word() { return readU32(status(box_), 40).value(); }

    SimController box_;
    CorrelativeStageModel* crx_ = nullptr;
};

TEST_F(SimCorrelativeStage, StateMachineThroughItsSwitchCommands)
{
    ASSERT_NE(crx_, nullptr);
    using State = CorrelativeStageModel::State;
    // Each step: a switch (or none), time, and the state with the word the
    // box reports then (low byte the state number, bit 9 the sample dewar).
    struct Step
    {
        const char* what;
        int switch319; // -1: none
        double seconds;
        State state;
        uint32_t word;
    };
    // The steps run in order on one box, so each state depends on the time spent before it: cold
    // comes after about 661 seconds of cooling, and a cooling switch while warming goes straight
    // back to Cooling.
    const Step steps[] = {
        {"idle at first", -1, 60, State::Idle, 0},
        {"warm-up while idle does nothing", 0, 1, State::Idle, 0},
        {"cool-down starts", 1, 1, State::Cooling, 0x201},
        {"still cooling", -1, 60, State::Cooling, 0x201},
        {"cold", -1, 600, State::Cold, 2},
        {"cool-down while cold does nothing", 1, 1, State::Cold, 2},
        {"warm-up starts", 0, 60, State::Warming, 3},
        {"cooling again while warming", 1, 1, State::Cooling, 0x201},
        {"warming again", 0, 1, State::Warming, 3},
        {"idle once warm", -1, 1200, State::Idle, 0},
    };
    for (const Step& s : steps) {
        if (s.switch319 >= 0) {
            // Switch value 1 starts cooling and 0 starts warming; each state ignores the switch
            // that would leave it where it is.
            send(eCMDC55_CRXSETVALUE2, static_cast<uint16_t>(s.switch319));
        }
        box_.advance(s.seconds);
        EXPECT_EQ(crx_->state(), s.state) << s.what;
        EXPECT_EQ(word(), s.word) << s.what;
    }
    const auto p = status(box_);
    EXPECT_EQ(readF32(p, 4).value(), 25.0f);  // chamber back at ambient
    EXPECT_EQ(readF32(p, 48).value(), 30.0f); // dewar top
}

TEST_F(SimCorrelativeStage, ColdChamberAndDewar)
{
    ASSERT_NE(crx_, nullptr);
    send(eCMDC55_CRXSETVALUE2, 1);
    // An hour of cooling leaves the values at offsets 4 and 8 at -185 and the dewar top at -180.
    box_.advance(3600);
    const auto p = status(box_);
    EXPECT_EQ(readF32(p, 4).value(), -185.0f);
    EXPECT_EQ(readF32(p, 8).value(), -185.0f);
    EXPECT_EQ(readF32(p, 48).value(), -180.0f);
}

TEST_F(SimCorrelativeStage, SwitchesLedSettingsAndErrorWord)
{
    ASSERT_NE(crx_, nullptr);
    send(eCMDC55_CRXSETVALUE1, 1);
    // CRXSETVALUE1 sets bit 8 and CRXSETVALUE3 adds bit 10 (0x500); clearing both returns the word
    // to zero.
    EXPECT_EQ(word(), 0x100u);
    send(eCMDC55_CRXSETVALUE3, 1);
    EXPECT_EQ(word(), 0x500u);
    send(eCMDC55_CRXSETVALUE1, 0);
    send(eCMDC55_CRXSETVALUE3, 0);
    EXPECT_EQ(word(), 0u);

    std::vector<uint8_t> level(4);
    writeF32(level, 0, 55.0f);
    // The LED level travels as a float in a four-byte payload, while param1 switches the LED on or
    // off.
    send(eCMDC55_CRXSETVALUE4, 1, level);
    EXPECT_TRUE(crx_->ledOn());
    EXPECT_EQ(crx_->ledLevel(), 55.0f);
    writeF32(level, 0, 0.0f);
    send(eCMDC55_CRXSETVALUE4, 0, level);
    EXPECT_FALSE(crx_->ledOn());

    send(eCMDC55_MOTORSETVALUE1, 1);
    send(eCMDC55_MOTORSETVALUE2, 0);
    EXPECT_EQ(crx_->setting62(), 1u);
    EXPECT_EQ(crx_->setting63(), 0u);
    // These three codes, each sent with four bytes of data, must all be modelled, so the box
    // records none of them as unmodelled.
    for (uint16_t code : {eCMDC55_CRXSETVALUE5, eCMDC55_CRXSETVALUE6, eCMDC55_CRXSETVALUE7}) {
        send(code, 1, {1, 2, 3, 4});
    }
    EXPECT_TRUE(box_.unmodelled().empty());

    // The error word set on the model comes back unchanged at offset 44.
    crx_->setErrorWord(0x208);
    EXPECT_EQ(readU32(status(box_), 44).value(), 0x208u);
}

} // namespace
} // namespace QuorixSDK::sim
