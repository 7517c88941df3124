// The vacuum message (17) through the dispatcher: the first slot whose code
// names a vacuum card is started or stopped; no such slot, or a slot whose
// object is not a vacuum card, answers false and drives nothing.
#include "StartStopFakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace QuorixSDK::apitest {
namespace {

class VacuumMessagesTest : public ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        initialise();
    }

    /// Registers a controller with a stage (unless `withStage` is false) and
    /// the given slots; answers its handle.
    std::uint64_t connect(const std::vector<Fitted>& slots, bool withStage = true)
    {
        auto controller = std::make_unique<SlotsController>();
        if (withStage)
            controller->setStage(std::make_unique<RecordingStage>(eStageGroupVacuum));
        fitSlots(*controller, slots, journal_);
        return registerController(std::move(controller));
    }

    Journal journal_;
};

TEST_F(VacuumMessagesTest, TheFirstSlotWithAVacuumCodeIsStartedOrStopped)
{
    struct Case
    {
        const char* what;
        std::vector<Fitted> slots;
        bool start;
        bool answer;
        Journal journal;
    };
    const Case cases[] = {
        {"slot 3 only, after other cards",
         {{1, 10500}, {2, 10505, Holds::eOtherFamily}, {3, 10519}},
         true,
         true,
         {"start slot 3"}},
        {"slot 3 only, stopped",
         {{1, 10500}, {2, 10505, Holds::eOtherFamily}, {3, 10519}},
         false,
         true,
         {"stop slot 3"}},
        {"code 10504", {{1, 10504}}, true, true, {"start slot 1"}},
        {"code 10517", {{4, 10517}}, true, true, {"start slot 4"}},
        {"code 10520", {{2, 10520}}, false, true, {"stop slot 2"}},
        {"two vacuum cards: the first", {{2, 10504}, {4, 10520}}, true, true, {"start slot 2"}},
        {"no vacuum card", {{1, 10500}, {2, 10513}}, true, false, {}},
        {"no card at all", {}, true, false, {}},
        // The search stops at the first slot with a vacuum code.
        {"first vacuum slot without an object",
         {{1, 10504, Holds::eNothing}, {3, 10519}},
         true,
         false,
         {}},
        {"first vacuum slot holds another family",
         {{2, 10517, Holds::eOtherFamily}, {3, 10519}},
         true,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal_.clear();
        const std::uint64_t handle = connect(c.slots);
        ASSERT_NE(handle, 0U);
        Variant result = poisoned();
        EXPECT_TRUE(message(eQuorixFunctionMsgCode_StartVacuum, handle, result, Variant(c.start)));
        EXPECT_EQ(result.vBoolean, c.answer);
        EXPECT_EQ(journal_, c.journal);
    }
}

TEST_F(VacuumMessagesTest, RefusedWithoutAStage)
{
    const std::uint64_t handle = connect({{3, 10519}}, false);
    ASSERT_NE(handle, 0U);
    Variant result = poisoned();
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_StartVacuum, handle, result, Variant(true)));
    EXPECT_FALSE(result.vBoolean);
    EXPECT_TRUE(journal_.empty());
}

} // namespace
} // namespace QuorixSDK::apitest
