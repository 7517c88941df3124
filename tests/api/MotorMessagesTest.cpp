// The motor message (20) through the dispatcher: the stage's configuration
// bits and the motor number select the card (tensile jaw motor, vacuum valve
// motor, shear cell card, X/Y/Z axis motors); the first slot with one of its
// codes is started or stopped, and a tensile stage in cycle mode has its
// cycle sequence armed before the jaw motor starts.
#include "StartStopFakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace QuorixSDK::apitest {
namespace {

// StageConfig bits.
constexpr std::uint64_t kTensile = std::uint64_t{1} << 4; // tensileStage
constexpr std::uint64_t kHss = std::uint64_t{1} << 8;     // hss300Stage
constexpr std::uint64_t kVacuum = std::uint64_t{1} << 48; // supportsVacuum
constexpr std::uint64_t kMotorX = std::uint64_t{1} << 49; // motorX
constexpr std::uint64_t kMotorY = std::uint64_t{1} << 50; // motorY
constexpr std::uint64_t kMotorZ = std::uint64_t{1} << 51; // motorZ
// Any one of the three axis bits enables the X, Y, Z rule for motors 0 to 2. The table's cases
// with only motorX, motorY or motorZ still reach all three cards.
constexpr std::uint64_t kAxes = kMotorX | kMotorY | kMotorZ;

// Chooses the stage object and the group it reports. In the table, the cycle is armed only for a
// TensileStageDouble reporting group 7 or 14 in cycle mode, and only on start.
enum class StageKind
{
    ePlain,                    ///< a motor driven stage
    eTensileInCycle,           ///< tensile test stage (group 7) in cycle mode
    eTensileV2InCycle,         ///< group 14 in cycle mode
    eTensileNotInCycle,        ///< group 7 in velocity mode
    eCycleStageOfOtherGroup,   ///< a tensile stage object reporting group 0
    eTensileGroupWithoutStage, ///< group 7 reported by a stage of no tensile family
};

// TensileStageDouble gets the journal, so its "initialise cycle" entry lands in the same ordered
// journal as the slot start and stop entries. ConfiguredStage never writes to it.
std::unique_ptr<IStage> makeStage(StageKind kind, std::uint64_t config, Journal& journal)
{
    switch (kind) {
    case StageKind::ePlain:
        return std::make_unique<ConfiguredStage<IStage>>(eStageGroupMotorDriven, config);
    case StageKind::eTensileInCycle:
        return std::make_unique<TensileStageDouble>(eStageGroupTensileTest, config, true, journal);
    case StageKind::eTensileV2InCycle:
        return std::make_unique<TensileStageDouble>(eStageGroupTensileTestV2, config, true,
                                                    journal);
    case StageKind::eTensileNotInCycle:
        return std::make_unique<TensileStageDouble>(eStageGroupTensileTest, config, false, journal);
    case StageKind::eCycleStageOfOtherGroup:
        return std::make_unique<TensileStageDouble>(eStageGroupStandard, config, true, journal);
    case StageKind::eTensileGroupWithoutStage:
        return std::make_unique<ConfiguredStage<IStage>>(eStageGroupTensileTest, config);
    }
    // Reached only for a value outside the enumerators; every listed kind returns above.
    return nullptr;
}

class MotorMessagesTest : public ApiTest
{
protected:
    // Each case runs on an initialised library, since registerController and message need it.
    void SetUp() override
    {
        ApiTest::SetUp();
        initialise();
    }

    // Shared by the stage doubles and fitted slots of a case; cleared before each case so it holds
    // that case's entries only.
    Journal journal_;
};

// One table row: the stage bits and kind, the slots fitted (slot number, card code, optionally
// what the slot holds), start or stop, the motor number, the expected result.vBoolean, and the
// expected journal in order.
struct MotorCase // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    const char* what;
    std::uint64_t config;
    StageKind stage;
    std::vector<Fitted> slots;
    bool start;
    std::uint32_t motor;
    bool answer;
    Journal journal;
};

// Example: the first row fits 10500 in slot 1 and 10509 in slot 2 and asks to start motor 5 on a
// tensile stage in cycle mode. The jaw card is in slot 2, so the journal reads "initialise cycle"
// then "start slot 2". In "first X slot holds no object", the first X card is taken even though it
// is empty, and the 10535 in slot 3 is not tried: false, and nothing is journalled.
const MotorCase kMotorCases[] = {
    // Rule: tensile stage, motor 5 -> the tensile jaw motor card.
    {"tensile jaw motor in cycle mode: the cycle is armed first",
     kTensile,
     StageKind::eTensileInCycle,
     {{1, 10500}, {2, 10509}},
     true,
     5,
     true,
     {"initialise cycle", "start slot 2"}},
    {"second tensile version, card 10538",
     kTensile,
     StageKind::eTensileV2InCycle,
     {{4, 10538}},
     true,
     5,
     true,
     {"initialise cycle", "start slot 4"}},
    {"tensile stage not in cycle mode",
     kTensile,
     StageKind::eTensileNotInCycle,
     {{2, 10509}},
     true,
     5,
     true,
     {"start slot 2"}},
    {"stopping in cycle mode arms nothing",
     kTensile,
     StageKind::eTensileInCycle,
     {{2, 10509}},
     false,
     5,
     true,
     {"stop slot 2"}},
    {"tensile bit on a stage of another group: started without cycle",
     kTensile,
     StageKind::eCycleStageOfOtherGroup,
     {{1, 10509}},
     true,
     5,
     true,
     {"start slot 1"}},
    {"tensile group on a stage of no tensile family: started without cycle",
     kTensile,
     StageKind::eTensileGroupWithoutStage,
     {{1, 10538}},
     true,
     5,
     true,
     {"start slot 1"}},
    {"jaw motor card missing: nothing else is driven",
     kTensile | kAxes | kVacuum,
     StageKind::eTensileInCycle,
     {{1, 10500}, {2, 10501}, {3, 10502}, {4, 10510}},
     true,
     5,
     false,
     {}},
    {"motor 5 without the tensile bit", kAxes, StageKind::ePlain, {{1, 10509}}, true, 5, false, {}},
    {"the tensile stage's axis motor is an axis",
     kTensile | kMotorX,
     StageKind::eTensileInCycle,
     {{1, 10509}, {2, 10500}},
     true,
     0,
     true,
     {"start slot 2"}},

    // Rule: supportsVacuum, motor 3 -> the valve motor card.
    {"valve motor",
     kVacuum,
     StageKind::ePlain,
     {{1, 10500}, {3, 10510}},
     true,
     3,
     true,
     {"start slot 3"}},
    {"valve motor 10539 stopped",
     kVacuum,
     StageKind::ePlain,
     {{1, 10539}},
     false,
     3,
     true,
     {"stop slot 1"}},
    {"valve motor card missing",
     kVacuum | kAxes,
     StageKind::ePlain,
     {{1, 10500}, {2, 10501}, {3, 10502}},
     true,
     3,
     false,
     {}},
    {"motor 3 without supportsVacuum", kAxes, StageKind::ePlain, {{1, 10510}}, true, 3, false, {}},

    // Rule: hss300Stage, motor 6 -> the shear cell card (its refusal ignored).
    {"shear cell card", kHss, StageKind::ePlain, {{3, 10533}}, true, 6, true, {"start slot 3"}},
    {"shear cell card 10513 stopped",
     kHss,
     StageKind::ePlain,
     {{1, 10513}},
     false,
     6,
     true,
     {"stop slot 1"}},
    {"motor 6 without hss300Stage", kAxes, StageKind::ePlain, {{1, 10513}}, true, 6, false, {}},

    // Rule: any axis bit, motors 0 to 2 -> the X, Y, Z cards.
    {"X",
     kMotorX,
     StageKind::ePlain,
     {{1, 10500}, {2, 10501}, {3, 10502}},
     true,
     0,
     true,
     {"start slot 1"}},
    {"Y on a stage reporting only motorX",
     kMotorX,
     StageKind::ePlain,
     {{1, 10500}, {2, 10501}},
     true,
     1,
     true,
     {"start slot 2"}},
    {"Y 10536", kMotorX, StageKind::ePlain, {{3, 10536}}, true, 1, true, {"start slot 3"}},
    {"Z on a stage reporting only motorY",
     kMotorY,
     StageKind::ePlain,
     {{1, 10500}, {4, 10537}},
     false,
     2,
     true,
     {"stop slot 4"}},
    {"X 10535 on a stage reporting only motorZ",
     kMotorZ,
     StageKind::ePlain,
     {{3, 10535}},
     true,
     0,
     true,
     {"start slot 3"}},
    {"Y card missing: the X card is not taken",
     kMotorX,
     StageKind::ePlain,
     {{1, 10500}},
     true,
     1,
     false,
     {}},
    {"two X cards: the first",
     kMotorX,
     StageKind::ePlain,
     {{2, 10500}, {3, 10535}},
     true,
     0,
     true,
     {"start slot 2"}},
    {"first X slot holds no object",
     kMotorX,
     StageKind::ePlain,
     {{1, 10500, Holds::eNothing}, {3, 10535}},
     true,
     0,
     false,
     {}},
    {"first X slot holds another family",
     kMotorX,
     StageKind::ePlain,
     {{1, 10500, Holds::eOtherFamily}, {3, 10535}},
     true,
     0,
     false,
     {}},
    {"motor 4 on an axis stage",
     kAxes,
     StageKind::ePlain,
     {{1, 10500}, {2, 10501}, {3, 10502}, {4, 10510}},
     true,
     4,
     false,
     {}},

    // Anything else fails.
    {"no motor bits", 0, StageKind::ePlain, {{1, 10500}, {2, 10509}}, true, 0, false, {}},
    {"motor beyond the table",
     kAxes | kTensile | kVacuum | kHss,
     StageKind::ePlain,
     {{1, 10500}},
     true,
     0xFFFFFFFFu,
     false,
     {}},
};

// Each case builds a fresh controller and registers it, which moves ownership to the library and
// yields a new handle, so no slot or stage carries over between rows.
TEST_F(MotorMessagesTest, StageConfigurationAndMotorSelectTheCard)
{
    for (const MotorCase& c : kMotorCases) {
        SCOPED_TRACE(c.what);
        journal_.clear();
        auto controller = std::make_unique<SlotsController>();
        controller->setStage(makeStage(c.stage, c.config, journal_));
        fitSlots(*controller, c.slots, journal_);
        const std::uint64_t handle = registerController(std::move(controller));
        ASSERT_NE(handle, 0U);

        Variant result = poisoned();
        // The dispatcher answers true whenever the code is handled. Whether a card was driven
        // shows only in result.vBoolean.
        EXPECT_TRUE(message(eQuorixFunctionMsgCode_StartMotors, handle, result, Variant(c.start),
                            Variant(c.motor)));
        EXPECT_EQ(result.vBoolean, c.answer);
        EXPECT_EQ(journal_, c.journal);
    }
}

// Without setStage the message is refused, and no slot is driven even though an X card is fitted.
TEST_F(MotorMessagesTest, RefusedWithoutAStage)
{
    auto controller = std::make_unique<SlotsController>();
    fitSlots(*controller, {{1, 10500}}, journal_);
    const std::uint64_t handle = registerController(std::move(controller));
    ASSERT_NE(handle, 0U);

    Variant result = poisoned();
    EXPECT_TRUE(
        message(eQuorixFunctionMsgCode_StartMotors, handle, result, Variant(true), Variant(0U)));
    EXPECT_FALSE(result.vBoolean);
    EXPECT_TRUE(journal_.empty());
}

} // namespace
} // namespace QuorixSDK::apitest
