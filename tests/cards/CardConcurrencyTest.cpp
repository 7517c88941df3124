// A card is written by the receive thread (its slot replies) while callers
// read its values, copy its record and write the video setting: every copy
// holds one reply whole, and the setting's word is always one writer's.
#include "cards/CardFactory.h"
#include "comms/Command.h"
#include "controller/FakeController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

TEST(CardConcurrency, RepliesSettingsAndCopiesNeverMix)
{
    test::FakeController controller;
    CardPtr card = CardFactory::getInstance()->create(10506, 0, &controller);
    ASSERT_NE(card, nullptr);
    constexpr int kRounds = 5000;
    std::atomic<int> running{2};

    std::thread receive([&] {
        std::vector<std::uint8_t> block(112);
        for (int i = 0; i < kRounds; ++i) {
            std::fill(block.begin(), block.end(), static_cast<std::uint8_t>(i | 1));
            Command reply = Command::make(0x04D0, 0);
            reply.setPayload(block);
            card->parseReply(&reply);
        }
        --running;
    });
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i)
            card->setValue(eStageValueTypeVtoSetting, Variant(static_cast<std::uint32_t>(i << 8)));
        --running;
    });

    int mixed = 0;
    std::array<std::uint8_t, 216> record{};
    while (running.load() > 0) {
        card->getInfo(record.data(), record.size());
        // Outside the setting's word every byte of the information block
        // comes from one reply; the word is a reply's or a writer's, whole.
        const std::uint8_t first = record[0];
        for (std::size_t i = 0; i < 112; ++i) {
            if ((i < 64 || i >= 68) && record[i] != first)
                ++mixed;
        }
        std::uint32_t word = 0;
        std::memcpy(&word, record.data() + 64, sizeof word);
        const bool fromReply = word == first * 0x01010101U;
        const bool fromWriter = (word & 0xFFU) == 0 && (word >> 8) < kRounds;
        if (!fromReply && !fromWriter && word != 0)
            ++mixed;
        Variant out;
        card->getValue(eStageValueTypeVtoSetting, Variant(), out);
    }
    receive.join();
    writer.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(controller.sentCommands().size(), static_cast<std::size_t>(kRounds));
}

} // namespace
} // namespace QuorixSDK
