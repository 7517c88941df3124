// The vacuum stage profile end to end: a simulated box on USB with its X
// motor, valve motor and two vacuum cards, opened and driven through the
// public C interface only.  The library's own view must agree with the box:
// the vacuum falls while the control runs and comes back when it stops, the
// valve shows auto mode, and the status shows the X axis moving while it
// moves, so that a new target goes to the box at once, and standing when
// it has arrived.  Simulated time runs fast; every wait is on the library's
// new-value events, with a deadline.
#include "models/MotorCardModel.h"
#include "sim/SimApiTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMotorStoppedX = 1ull << 43;

class SimVacuumStageApi : public SimBoxApiTest
{
protected:
    void SetUp() override
    {
        sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
        sim::applyProfile(sim::SimProfile::VacuumStage, config);
        // A simulated minute in 0.3 s: the pump-down and the moves take a
        // fraction of a second.
        openBox(config, 200.0);
    }

    std::uint64_t status() { return ask(eQuorixFunctionMsgCode_GetStatus).vUint64; }
    /// The box's X axis: where it is and where it goes (NaN without its card).
    struct Axis
    {
        double position;
        double target;
    };
    Axis boxAxis()
    {
        return withBox([](sim::SimController& m) {
            const auto* x = m.cardAs<sim::MotorCardModel>(0);
            return x != nullptr ? Axis{x->position(), x->target()} : Axis{NAN, NAN};
        });
    }
};

TEST_F(SimVacuumStageApi, TheLibrarySeesTheFourCards)
{
    const std::array<std::uint32_t, 4> kinds = {eOptionBoardTypeMotorX, eOptionBoardTypeMotorValve,
                                                eOptionBoardTypeVacuum,
                                                eOptionBoardTypeVacuum10519};
    for (std::uint32_t slot = 1; slot <= 4; ++slot) {
        EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetOptionBoardType, Variant(slot)).vUint32,
                  kinds[slot - 1])
            << slot;
    }
}

TEST_F(SimVacuumStageApi, EveryValueOfTheCardsAnswersAsTheBoxHoldsIt)
{
    // The library's answers beside the words the box's cards hold: the
    // simulator lays out its blocks from the box's description, the library
    // reads them from its own tables, and the two must agree.
    enum class Kind
    {
        eFloat,
        eFlagOne,
        eFlagNonZero,
        eUint32,
        eGauge20101,
    };
    struct Case
    {
        StageValueType type;
        Kind kind;
        std::size_t slot; // 0 to 3: X motor, valve motor, vacuum, vacuum 10519
        std::size_t block;
        std::size_t offset;
    };
    constexpr std::size_t kInfo = 0, kData = 1, kThird = 2;
    const Case cases[] = {
        {eStageValueTypeMotorActualX, Kind::eFloat, 0, kData, 96},
        {eStageValueTypeMotorSetPointX, Kind::eFloat, 0, kData, 96}, // unset: where it stands
        {eStageValueTypeMotorDoneX, Kind::eFlagOne, 0, kData, 144},
        {eStageValueTypeValveMotorActual, Kind::eFloat, 1, kData, 96},
        {eStageValueTypeValveMotorSetPoint, Kind::eFloat, 1, kData, 96},
        {eStageValueTypeValveMotorDone, Kind::eFlagOne, 1, kData, 144},
        {eStageValueTypeVacuumCardSetting, Kind::eUint32, 2, kInfo, 64},
        {eStageValueTypeVacuumCardFlag1, Kind::eFlagNonZero, 2, kData, 76},
        {eStageValueTypeVacuumCardFlag2, Kind::eFlagNonZero, 2, kThird, 76},
        {eStageValueTypeVacuumGauge20101, Kind::eGauge20101, 2, kData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.type));
        const std::uint32_t word = withBox([&](sim::SimController& m) {
            const auto* card = m.cardAs<sim::OptionCardModel>(c.slot);
            return card != nullptr ? card->word(c.block, c.offset) : 0xDEADBEEFu;
        });
        const Variant got = value(c.type);
        switch (c.kind) {
        case Kind::eFloat:
            EXPECT_EQ(got.vFloat32, std::bit_cast<float>(word));
            break;
        case Kind::eFlagOne:
            EXPECT_EQ(got.vBoolean, word == 1);
            break;
        case Kind::eFlagNonZero:
            EXPECT_EQ(got.vBoolean, word != 0);
            break;
        case Kind::eUint32:
            EXPECT_EQ(got.vUint32, word);
            break;
        case Kind::eGauge20101:
            EXPECT_EQ(got.vBoolean, word == 20101);
            break;
        }
    }

    // Records: the motor information record carries the velocity maximum
    // (data word 64) at 0 and the position (word 96) at 24; the gauge
    // records the three data words from 64 on.
    struct RecordCase
    {
        StageValueType type;
        std::size_t bytes;
        std::size_t slot;
        std::size_t block;
        std::array<std::pair<std::size_t, std::size_t>, 3> places; // record byte, block offset
        std::size_t count;
    };
    const RecordCase records[] = {
        {eStageValueTypeMotorInfoX, 52, 0, kData, {{{0, 64}, {24, 96}, {12, 84}}}, 3},
        {eStageValueTypeValveMotorInfo, 52, 1, kData, {{{0, 64}, {24, 96}, {12, 84}}}, 3},
        {eStageValueTypeVacuumCardData1, 12, 2, kData, {{{0, 64}, {4, 68}, {8, 72}}}, 3},
    };
    for (const RecordCase& r : records) {
        SCOPED_TRACE(static_cast<unsigned>(r.type));
        std::vector<std::uint8_t> buffer(r.bytes, 0xA5);
        Variant in;
        in.vPtr = buffer.data();
        ask(eQuorixFunctionMsgCode_GetValue, Variant(static_cast<std::uint32_t>(r.type)), in);
        for (std::size_t i = 0; i < r.count; ++i) {
            const std::size_t at = r.places[i].first;
            const std::size_t offset = r.places[i].second;
            const std::uint32_t word = withBox([&](sim::SimController& m) {
                return m.cardAs<sim::OptionCardModel>(r.slot)->word(r.block, offset);
            });
            std::uint32_t copied = 0;
            std::memcpy(&copied, buffer.data() + at, sizeof copied);
            EXPECT_EQ(copied, word) << "record byte " << at;
        }
    }

    // Limits come from the cards too.
    const float xTravel = withBox([](sim::SimController& m) {
        return std::bit_cast<float>(m.cardAs<sim::OptionCardModel>(0)->word(kData, 84));
    });
    EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetMaxValue,
                  Variant(static_cast<std::uint32_t>(eStageValueTypeMotorSetPointX)))
                  .vFloat32,
              xTravel);
    EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetMaxValue,
                  Variant(static_cast<std::uint32_t>(eStageValueTypeVacuumSetPoint)))
                  .vFloat32,
              100.0f);
    EXPECT_EQ(value(eStageValueTypeVacuumSetPoint).vFloat32, 10.0f);
}

TEST_F(SimVacuumStageApi, PumpDownAndVentAsTheLibrarySeesThem)
{
    EXPECT_NEAR(value(eStageValueTypeVacuum).vFloat32, 1000.0f, 1.0f);
    ASSERT_TRUE(set(eStageValueTypeVacuumSetPoint, 5.0f));
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_StartVacuum, Variant(true)).vBoolean);
    ASSERT_TRUE(eventually([&] { return value(eStageValueTypeVacuum).vFloat32 < 10.0f; }))
        << value(eStageValueTypeVacuum).vFloat32;
    EXPECT_GE(value(eStageValueTypeVacuum).vFloat32, 4.5f);
    EXPECT_NE(value(eStageValueTypeVacuumValveStatus).vUint32 & 8u, 0u); // auto mode

    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_StartVacuum, Variant(false)).vBoolean);
    ASSERT_TRUE(eventually([&] { return value(eStageValueTypeVacuum).vFloat32 > 900.0f; }))
        << value(eStageValueTypeVacuum).vFloat32;
    EXPECT_EQ(value(eStageValueTypeVacuumValveStatus).vUint32 & 8u, 0u);
}

TEST_F(SimVacuumStageApi, TheLibraryFollowsTheXAxisThroughTheStatus)
{
    // The axis is held stalled, so that the library surely sees it move.
    withBox([](sim::SimController& m) { m.mutableConfig().stalledMotorSlots[0] = true; });
    const auto moving = [&] { return (status() & kMotorStoppedX) == 0; };
    ASSERT_TRUE(eventually([&] { return !moving(); }));

    // Standing, the settings are only stored; the start sends them.
    ASSERT_TRUE(set(eStageValueTypeMotorVelX, 500.0f));
    ASSERT_TRUE(set(eStageValueTypeMotorSetPointX, 2250.0f));
    EXPECT_EQ(boxAxis().target, 1250.0);
    ASSERT_TRUE(ask(eQuorixFunctionMsgCode_StartMotors, Variant(true), Variant(0u)).vBoolean);
    ASSERT_TRUE(eventually(moving));

    // While the axis moves, a new target goes to the box at once.
    ASSERT_TRUE(set(eStageValueTypeMotorSetPointX, 3000.0f));
    ASSERT_TRUE(eventually([&] { return boxAxis().target == 3000.0; }));

    // Freed, the axis arrives and the library sees it stand.
    withBox([](sim::SimController& m) { m.mutableConfig().stalledMotorSlots[0] = false; });
    ASSERT_TRUE(eventually([&] { return !moving(); }));
    EXPECT_EQ(boxAxis().position, 3000.0);

    // The card's own position and move status follow the box: reading them
    // asks for the card's data block again.
    ASSERT_TRUE(eventually([&] {
        return value(eStageValueTypeMotorActualX).vFloat32 == 3000.0f &&
               value(eStageValueTypeMotorDoneX).vBoolean;
    }));
}

} // namespace
} // namespace QuorixSDK::apitest
