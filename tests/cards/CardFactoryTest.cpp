/*
 * Checks CardFactory. getInstance answers one instance until destroy drops it, and create answers
 * null on any slot for codes outside every cardTable range. For each code inside a range it makes
 * a card that reports that code. A card is deleted once, through CardPtr's deleter or the static
 * destroy, and destroy ignores null. CountingCard adds one to a test-owned counter in its
 * destructor, and listed tells whether a code falls in any row's range.
 */
#include "cards/CardFactory.h"
#include "include/NullComponent.h"

#include <gtest/gtest.h>

namespace QuorixSDK {
namespace {

/// A card that only tells when it is destroyed.
class CountingCard final : public test::NullCard<>
{
public:
    explicit CountingCard(int& destroyed) : destroyed_(destroyed) {}
    ~CountingCard() override { ++destroyed_; }

private:
    int& destroyed_;
};

// Ranges are inclusive at both ends, so a row's lastCode itself counts as listed.
bool listed(std::uint16_t code)
{
    for (const CardTableRow& row : cardTable()) {
        if (code >= row.firstCode && code <= row.lastCode) {
            return true;
        }
    }
    return false;
}

TEST(CardFactory, IsOneSingletonUntilDestroyed)
{
    CardFactory* factory = CardFactory::getInstance();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(CardFactory::getInstance(), factory);
    CardFactory::destroy();
    // After destroy, getInstance makes a new instance; the test asks only that it be non-null.
    EXPECT_NE(CardFactory::getInstance(), nullptr);
    CardFactory::destroy();
    CardFactory::destroy(); // nothing left: does nothing
}

TEST(CardFactory, CodesWithoutAClassYieldNoCard)
{
    CardFactory* factory = CardFactory::getInstance();
    ASSERT_NE(factory, nullptr);
    for (const CardTableRow& row : cardTable()) {
        EXPECT_LE(row.firstCode, row.lastCode);
    }
    // 0 is an empty slot; 10508 and 10514 to 10516 lie between listed codes.
    for (std::uint16_t code : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{10508},
                               std::uint16_t{10514}, std::uint16_t{10516}, std::uint16_t{0xFFFF}}) {
        EXPECT_FALSE(listed(code)) << "code " << code;
        for (std::uint16_t slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(factory->create(code, slot, nullptr), nullptr) << "code " << code;
        }
    }
    // Every listed code makes a card that knows its code.
    for (const CardTableRow& row : cardTable()) {
        // The counter is 32 bits so that a row ending at 0xFFFF cannot wrap it back to 0 and loop
        // forever.
        for (std::uint32_t code = row.firstCode; code <= row.lastCode; ++code) {
            CardPtr card = factory->create(static_cast<std::uint16_t>(code), 2, nullptr);
            ASSERT_NE(card, nullptr) << "code " << code;
            EXPECT_EQ(card->type(), code);
        }
    }
    // Dropping the instance at the end lets the next test start from a fresh factory.
    CardFactory::destroy();
}

TEST(CardFactory, CardsAreDeletedOnceThroughTheDeleter)
{
    int destroyed = 0;
    {
        CardPtr owned(new CountingCard(destroyed));
    }
    EXPECT_EQ(destroyed, 1);
    CardFactory::destroy(new CountingCard(destroyed));
    EXPECT_EQ(destroyed, 2);
    CardFactory::destroy(static_cast<ICard*>(nullptr)); // ignored
    EXPECT_EQ(destroyed, 2);
}

} // namespace
} // namespace QuorixSDK
