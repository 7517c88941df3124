// The shear cell card's model: its drive answers the parameters of 0x0301
// as the box does — the gap moves at its velocity and reports where it is,
// a run turns the plate at rate x gap / 7500 (or stops by itself once its
// strain is reached), a velocity of 0 ends a jog or a run, the reference
// and calibration overrides move the gap onto their switches — and only the
// first shear card of a box drives and reports.
#include "SimTestSupport.h"
#include "models/HssCardModel.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace QuorixSDK::sim::test {
namespace {

constexpr uint64_t kRotationStopped = 1ull << 52;
constexpr uint64_t kGapStopped = 1ull << 53;
constexpr uint64_t kLidOn = 1ull << 54;
constexpr uint64_t kReferenceLimit = 1ull << 55;
constexpr uint64_t kZeroLimit = 1ull << 56;

using Parameters = std::initializer_list<std::pair<uint16_t, float>>;

void send(SimController& box, Parameters parameters)
{
    sendBlock(box, floatBlock(parameters));
}

SimConfig shearBox()
{
    SimConfig config = SimConfig::forKind(SimKind::Standard);
    applyProfile(SimProfile::ShearStage, config);
    return config;
}

const HssCardModel& drive(SimController& box, size_t slot = 0)
{
    const auto* model = box.cardAs<HssCardModel>(slot);
    if (model == nullptr) {
        throw std::logic_error("no shear card model in that slot");
    }
    return *model;
}

/// The ControllerStatus bits the drive reports now.
uint64_t status(SimController& box)
{
    uint64_t bits = 0;
    drive(box).adjustStatus(bits);
    return bits;
}

SimReadings readings(SimController& box)
{
    SimReadings r;
    drive(box).adjustReadings(r);
    return r;
}

TEST(SimShearCard, TheGapMovesAtItsVelocityAndIsReported)
{
    SimController box(shearBox());
    EXPECT_EQ(status(box) & (kRotationStopped | kGapStopped | kLidOn),
              kRotationStopped | kGapStopped | kLidOn);
    send(box, {{0x03BC, 100.0f}});
    send(box, {{0x03BB, 1500.0f}});
    box.advance(2.0);
    EXPECT_DOUBLE_EQ(drive(box).gap(), 1200.0);
    EXPECT_EQ(status(box) & kGapStopped, 0u);
    EXPECT_FLOAT_EQ(readings(box).shearGap, 1200.0f);
    box.advance(10.0);
    EXPECT_DOUBLE_EQ(drive(box).gap(), 1500.0);
    EXPECT_NE(status(box) & kGapStopped, 0u);

    // Velocity 0 halts the gap where it stands.
    send(box, {{0x03BB, 500.0f}});
    box.advance(1.0);
    send(box, {{0x03BC, 0.0f}});
    box.advance(5.0);
    EXPECT_DOUBLE_EQ(drive(box).gap(), 1400.0);
    EXPECT_NE(status(box) & kGapStopped, 0u);
}

TEST(SimShearCard, RunsTurnThePlateFromTheirRate)
{
    struct Case
    {
        const char* what;
        float mode;
        float strain;
        double turning;    // turns per second after 1 s
        bool turningLater; // after 100 s
    };
    const Case cases[] = {
        {"steady shear", 0, 0, 2.0, true},
        {"shear to a strain of 500", 1, 500, 2.0, false},
        {"gap only", 3, 0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimController box(shearBox());
        // rate 25 x gap 600 / 7500 = 2 turns per second
        send(box, {{0x03BA, c.mode},
                   {0x03BB, 600.0f},
                   {0x03BD, c.strain},
                   {0x03BE, 25.0f},
                   {0x03BF, 1.0f},
                   {0x03C0, 0.0f}});
        box.advance(1.0);
        EXPECT_DOUBLE_EQ(drive(box).rotationVelocity(), c.turning);
        EXPECT_EQ((status(box) & kRotationStopped) == 0, c.turning != 0.0);
        box.advance(100.0);
        EXPECT_EQ(drive(box).rotating(), c.turningLater);
        EXPECT_DOUBLE_EQ(drive(box).gap(), 600.0);
        send(box, {{0x03C1, 0.0f}});
        EXPECT_FALSE(drive(box).rotating());
        EXPECT_EQ(drive(box).runMode(), -1);
    }
}

TEST(SimShearCard, ReferenceAndOverridesReachTheirSwitches)
{
    SimController box(shearBox());
    send(box, {{0x03BB, 2000.0f}});
    box.advance(10.0);
    EXPECT_EQ(status(box) & kReferenceLimit, 0u);
    send(box, {{0x03C3, 0.0f}});
    box.advance(10.0);
    EXPECT_NE(status(box) & kReferenceLimit, 0u);

    send(box, {{0x03C5, -3250.0f}}); // down past the zero limit: it stops there
    box.advance(10.0);
    EXPECT_DOUBLE_EQ(drive(box).gap(), 0.0);
    EXPECT_NE(status(box) & kZeroLimit, 0u);

    send(box, {{0x03C4, 0.0f}});
    send(box, {{0x03C5, 2750.0f}});
    EXPECT_TRUE(drive(box).calibrating());
    box.advance(3.0);
    send(box, {{0x03C6, 0.0f}}); // the end halts the override move
    box.advance(10.0);
    EXPECT_DOUBLE_EQ(drive(box).gap(), 900.0);
    EXPECT_FALSE(drive(box).calibrating());
}

TEST(SimShearCard, OnlyTheFirstShearCardDrives)
{
    SimController box(shearBox());
    send(box, {{0x03C1, 1.0f}, {0x03BB, 2000.0f}});
    box.advance(1.0);
    EXPECT_TRUE(drive(box, 0).rotating());
    EXPECT_FALSE(drive(box, 1).rotating());
    EXPECT_DOUBLE_EQ(drive(box, 1).gap(), HssCardModel::kStartGap);
}

} // namespace
} // namespace QuorixSDK::sim::test
