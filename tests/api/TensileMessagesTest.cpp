// The tensile stage messages through the dispatcher: calibrate distance
// (23), set the mode (24), zero force (25) and position (26), calibrate force
// (88) and home (129) reach a stage of group 7 or 14 that is a tensile test
// stage and answer true; any other stage, or none, answers false and nothing
// is called.
#include "StartStopFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace QuorixSDK::apitest {
namespace {

/// A tensile stage that writes each operation the messages reach.
class JournalTensileStage : public TensileStageDouble
{
public:
    // Only the group varies between the two tensile cases; the other base arguments are the same
    // for every stage made here.
    JournalTensileStage(StageGroup group, Journal& journal)
        : TensileStageDouble(group, 0, false, journal), journal_(journal)
    {}

    void calibrateDistance() override { journal_.emplace_back("calibrate distance"); }
    void calibrateForce(std::uint16_t value) override
    {
        journal_.emplace_back("calibrate force " + std::to_string(value));
    }
    void zeroForce() override { journal_.emplace_back("zero force"); }
    void zeroPosition() override { journal_.emplace_back("zero position"); }
    void home() override { journal_.emplace_back("home"); }
    bool setValue(StageValueType type, Variant value) override
    {
        // The mode message arrives here as a value write: with the mode Variant read through
        // vUint32 the entry becomes "set 132 = 2", which is the entry the message table expects.
        journal_.emplace_back("set " + std::to_string(type) + " = " +
                              std::to_string(value.vUint32));
        return false; // value 132 answers false even when it acted
    }

private:
    // Refers to the fixture's journal, which outlives every stage made in the test, so entries
    // from every case land in one list.
    Journal& journal_;
};

class TensileMessagesTest : public ApiTest
{
protected:
    // The base setup runs before initialise(), and both finish before the test body registers any
    // controller.
    void SetUp() override
    {
        ApiTest::SetUp();
        initialise();
    }

    // Shared by all stages of a test and cleared before each message, so each comparison sees only
    // what that one message caused.
    Journal journal_;
};

TEST_F(TensileMessagesTest, TheMessagesReachOnlyATensileStage)
{
    Variant mode;
    mode.vTSTMode = eTSTModeCycle;
    // One dispatcher message: its code, its first parameter, and the single journal entry a
    // tensile stage must show after it.
    struct Message
    {
        std::uint32_t code;
        Variant p1;
        const char* call;
    };
    const Message messages[] = {
        {eQuorixFunctionMsgCode_TstCalibrateDistance, Variant(), "calibrate distance"},
        {eQuorixFunctionMsgCode_TstSetMode, mode, "set 132 = 2"},
        {eQuorixFunctionMsgCode_TstZeroForce, Variant(), "zero force"},
        {eQuorixFunctionMsgCode_TstZeroPosition, Variant(), "zero position"},
        {eQuorixFunctionMsgCode_TstCalibrateForce, Variant(7U), "calibrate force 7"},
        {eQuorixFunctionMsgCode_TstHome, Variant(), "home"},
    };
    enum class StageKind
    {
        eTensile,
        eTensileV2,
        eTensileGroupOtherClass,
        eOther,
        eNone,
    };
    struct Case
    {
        const char* what;
        StageKind stage;
        bool reached;
    };
    // The third case keeps group 7 but uses a non-tensile stage class, so a stage is reached only
    // when both its group and its class fit.
    const Case cases[] = {
        {"group 7", StageKind::eTensile, true},
        {"group 14", StageKind::eTensileV2, true},
        {"group 7 reported by a stage of another class", StageKind::eTensileGroupOtherClass, false},
        {"a vacuum stage", StageKind::eOther, false},
        {"no stage", StageKind::eNone, false},
    };
    for (const Case& c : cases) {
        // A fresh controller per case, so no stage from an earlier case is still fitted.
        auto controller = std::make_unique<SlotsController>();
        switch (c.stage) {
        case StageKind::eTensile:
            controller->setStage(
                std::make_unique<JournalTensileStage>(eStageGroupTensileTest, journal_));
            break;
        case StageKind::eTensileV2:
            controller->setStage(
                std::make_unique<JournalTensileStage>(eStageGroupTensileTestV2, journal_));
            break;
        case StageKind::eTensileGroupOtherClass:
            controller->setStage(std::make_unique<RecordingStage>(eStageGroupTensileTest));
            break;
        case StageKind::eOther:
            controller->setStage(std::make_unique<RecordingStage>(eStageGroupVacuum));
            break;
        case StageKind::eNone:
            break;
        }
        const std::uint64_t handle = registerController(std::move(controller));
        // A zero handle means registration failed and the messages would test nothing, so the case
        // stops here.
        ASSERT_NE(handle, 0U);
        for (const Message& m : messages) {
            SCOPED_TRACE(std::string(c.what) + ", message " + std::to_string(m.code));
            journal_.clear();
            Variant result = poisoned();
            message(m.code, handle, result, m.p1);
            // A reached stage answers true even for the mode message, whose setValue returns
            // false.
            EXPECT_EQ(result.vBoolean, c.reached);
            // Exactly one matching entry when reached and none otherwise, so a refused message
            // calls no stage operation and a reached one calls no extra one.
            EXPECT_EQ(journal_, c.reached ? Journal{m.call} : Journal{});
        }
    }
}

} // namespace
} // namespace QuorixSDK::apitest
