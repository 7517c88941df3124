// Option cards end to end: a simulated box on USB with a card in each of its
// four slots (calorimetry, dual thermocouple, triple thermocouple, video),
// opened and read through the public C interface only.  The connection
// reports the four cards, each card value answers as the box's card model
// set it, and writing the video setting reaches the box.
#include "api/ApiTestSupport.h"
#include "models/VtoCardModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

using namespace std::chrono_literals;

// Slot 2's second thermocouple is off and the video card starts with
// setting 5, so that each flag is seen both ways and no value is a default.
sim::SimConfig fourCards()
{
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    config.cardSlots = {10507, 10505, 10521, 10506};
    config.cardPatches.push_back({1, sim::kDataBlock, 148, {0, 0, 0, 0}});
    config.cardPatches.push_back({3, sim::kInfoBlock, 64, {5, 0, 0, 0}});
    return config;
}

class SimCardsApi : public ApiTest
{
protected:
    void SetUp() override
    {
        box_ = hid_->attach(fourCards());
        initialise();
        Recorder::registerNewValue();
        ASSERT_NO_FATAL_FAILURE(openUsb(handle_));
        // The slot information is asked before the stage configuration, and
        // the open waits for that: two polls later every card has its blocks.
        ASSERT_TRUE(
            box_->device().wireLog().waitForCount(sim::WireEvent::Reply, 0x0300, 2, kPatience));
    }

    Variant ask(std::uint32_t code, Variant p1 = Variant(), Variant p2 = Variant(),
                Variant p3 = Variant())
    {
        Variant result;
        EXPECT_TRUE(message(code, handle_, result, p1, p2, p3)) << code;
        return result;
    }
    Variant value(StageValueType type)
    {
        return ask(eQuorixFunctionMsgCode_GetValue, Variant(static_cast<std::uint32_t>(type)));
    }
    std::string text(std::uint32_t code, std::uint32_t slot, std::uint32_t device = 0)
    {
        char buffer[32] = {};
        ask(code, pointer(buffer), Variant(slot), Variant(device));
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }
    template <typename F> auto withBox(F&& f) { return box_->device().withModel(f); }

    std::shared_ptr<sim::HidSimDevice> box_;
    std::uint64_t handle_ = 0;
};

TEST_F(SimCardsApi, TheConnectionReportsTheFourCards)
{
    const std::array<std::uint32_t, 4> kinds = {eOptionBoardTypeDSC, eOptionBoardTypeDTC,
                                                eOptionBoardTypeTTC, eOptionBoardTypeVTO};
    for (std::uint32_t slot = 1; slot <= 4; ++slot) {
        EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetOptionBoardType, Variant(slot)).vUint32,
                  kinds[slot - 1])
            << slot;
        EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetOptionBoardSlot, Variant(kinds[slot - 1])).vUint32,
                  slot);
    }
    EXPECT_EQ(ask(eQuorixFunctionMsgCode_GetOptionBoardSlot,
                  Variant(std::uint32_t{eOptionBoardTypeRS232}))
                  .vUint32,
              0u);
}

TEST_F(SimCardsApi, CardValuesAnswerAsTheBoxSetThemAndTheVideoSettingReachesIt)
{
    // Each card asked for its own slot's information.
    for (const auto& [request, slot] : {std::pair<std::uint16_t, std::uint16_t>{0x04C9, 0},
                                        {0x04CF, 1},
                                        {0x04EF, 2},
                                        {0x04D1, 3}}) {
        bool asked = false;
        for (const sim::WireRecord& r : box_->device().wireLog().records(sim::WireEvent::Request))
            asked = asked || (r.command == request && r.param1 == slot);
        EXPECT_TRUE(asked) << std::hex << request;
    }

    // The details of each card, as its model wrote them.
    for (std::uint32_t slot = 1; slot <= 4; ++slot) {
        SCOPED_TRACE(slot);
        auto info = withBox([slot](sim::SimController& m) {
            const sim::OptionCardModel* card = m.card(slot - 1);
            const auto block =
                card != nullptr ? card->block(sim::kInfoBlock) : std::span<const std::uint8_t>();
            return std::vector<std::uint8_t>(block.begin(), block.end());
        });
        info.resize(std::max<std::size_t>(info.size(), 112), 0);
        const auto field = [&info](std::size_t offset, std::size_t width) {
            const char* begin = reinterpret_cast<const char*>(info.data() + offset);
            return std::string(begin, strnlen(begin, width));
        };
        EXPECT_EQ(text(eQuorixFunctionMsgCode_GetOptionBoardName, slot), field(4, 25));
        EXPECT_EQ(text(eQuorixFunctionMsgCode_GetOptionBoardSerial, slot), field(29, 17));
        EXPECT_EQ(text(eQuorixFunctionMsgCode_GetOptionBoardVersion, slot), field(46, 6));
        EXPECT_FALSE(field(4, 25).empty());
    }
    const std::array<std::uint32_t, 4> devices = {1, 2, 0, 0};
    for (std::uint32_t slot = 1; slot <= 4; ++slot) {
        EXPECT_EQ(
            ask(eQuorixFunctionMsgCode_GetOptionBoardDeviceCount, Variant(), Variant(slot)).vUint32,
            devices[slot - 1])
            << slot;
    }

    // The flags, each seen both ways.
    const struct
    {
        StageValueType type;
        bool expected;
    } flags[] = {
        {eStageValueTypeDscCardFlag, true},    {eStageValueTypeDtcFlag1, true},
        {eStageValueTypeDtcFlag2, false},      {eStageValueTypeTtcFlag1, true},
        {eStageValueTypeTtcFlag2, true},       {eStageValueTypeTtcFlag3, true},
        {eStageValueTypeTtcFlag4, false},      {eStageValueTypeVtoCardFlag, true},
        {eStageValueTypeRs232CardFlag, false}, // no RS-232 card fitted
    };
    for (const auto& flag : flags) {
        EXPECT_EQ(value(flag.type).vBoolean, flag.expected) << flag.type;
    }
    EXPECT_EQ(value(eStageValueTypeVtoSetting).vUint32, 5u);

    // Writing the setting sends 0x0311 to the box, which takes it; the write
    // still answers false (nothing else owns value 169), and the card reads
    // back what it sent.
    EXPECT_FALSE(ask(eQuorixFunctionMsgCode_SetValue,
                     Variant(static_cast<std::uint32_t>(eStageValueTypeVtoSetting)), Variant(9u))
                     .vBoolean);
    ASSERT_TRUE(box_->device().wireLog().waitForCount(sim::WireEvent::Reply, 0x0311, 1, kPatience));
    EXPECT_EQ(
        withBox([](sim::SimController& m) { return m.cardAs<sim::VtoCardModel>(3)->setting(); }),
        9u);
    EXPECT_EQ(value(eStageValueTypeVtoSetting).vUint32, 9u);

    // The two fixed video commands.
    ask(eQuorixFunctionMsgCode_SetValue,
        Variant(static_cast<std::uint32_t>(eStageValueTypeVtoCommand30F)), Variant(1u));
    ask(eQuorixFunctionMsgCode_SetValue,
        Variant(static_cast<std::uint32_t>(eStageValueTypeVtoCommand310)), Variant(1u));
    ASSERT_TRUE(box_->device().wireLog().waitForCount(sim::WireEvent::Reply, 0x0310, 1, kPatience));
    const auto video = withBox([](sim::SimController& m) {
        const auto* card = m.cardAs<sim::VtoCardModel>(3);
        if (card == nullptr)
            return std::array<std::uint32_t, 2>{};
        return std::array<std::uint32_t, 2>{card->last30F(), card->last310()};
    });
    EXPECT_EQ(video[0], 28u);
    EXPECT_EQ(video[1], 10u);
}

} // namespace
} // namespace QuorixSDK::apitest
