/*
 * Tests the stage factory. The instance returned by getInstance stays the same until destroy, and
 * a new one is made on the next call. The stage table lists each group once. Groups outside the
 * table get no stage. Stages are deleted exactly once, whether through StagePtr or destroy.
 */
#include "stages/StageFactory.h"

#include "include/NullStage.h"

#include <gtest/gtest.h>

#include <set>

namespace QuorixSDK {
namespace {

/// A stage that only tells when it is destroyed.
class CountingStage final : public test::NullStage<>
{
public:
    explicit CountingStage(int& destroyed) : destroyed_(destroyed) {}
    ~CountingStage() override { ++destroyed_; }

private:
    // This is a reference, so the counter passed in must outlive the stage.
    int& destroyed_;
};

TEST(StageFactory, IsOneSingletonUntilDestroyed)
{
    StageFactory* factory = StageFactory::getInstance();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(StageFactory::getInstance(), factory);
    StageFactory::destroy();
    // After destroy, getInstance builds a fresh instance instead of returning null.
    EXPECT_NE(StageFactory::getInstance(), nullptr);
    StageFactory::destroy();
    StageFactory::destroy(); // nothing left: does nothing
}

TEST(StageFactory, GroupsWithoutAClassYieldNoStage)
{
    StageFactory* factory = StageFactory::getInstance();
    ASSERT_NE(factory, nullptr);
    std::set<std::uint32_t> listed;
    for (const StageTableRow& row : stageTable()) {
        EXPECT_TRUE(listed.insert(row.group).second) << "group " << row.group << " twice";
    }
    // Each group is first checked to be absent from the table, so a null create result means
    // unlisted, not broken.
    for (std::uint32_t group : {10u, 12u, 17u, 19u, 255u, 0xFFFFFFFFu}) {
        EXPECT_EQ(listed.count(group), 0u) << "group " << group << " has no class";
        EXPECT_EQ(factory->create(static_cast<StageGroup>(group), nullptr), nullptr)
            << "group " << group;
    }
    // Every listed group makes a stage that knows its group.
    for (const StageTableRow& row : stageTable()) {
        StagePtr stage = factory->create(row.group, nullptr);
        ASSERT_NE(stage, nullptr) << "group " << row.group;
        EXPECT_EQ(stage->type(), row.group);
    }
    StageFactory::destroy();
}

TEST(StageFactory, StagesAreDeletedOnceThroughTheDeleter)
{
    int destroyed = 0;
    {
        StagePtr owned(new CountingStage(destroyed));
    }
    EXPECT_EQ(destroyed, 1);

    // destroy with a pointer deletes that stage directly, raising the count from 1 to 2.
    StageFactory::destroy(new CountingStage(destroyed));
    EXPECT_EQ(destroyed, 2);

    // Neither a null pointer nor resetting an empty StagePtr runs a destructor, so the count stays
    // 2.
    StageFactory::destroy(static_cast<IStage*>(nullptr)); // ignored
    StagePtr empty;
    empty.reset();
    EXPECT_EQ(destroyed, 2);
}

} // namespace
} // namespace QuorixSDK
