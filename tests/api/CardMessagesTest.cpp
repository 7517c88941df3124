// The option-card messages 49 to 57 against the library's own cards: the
// texts of a card and of the devices behind it come from the card's record
// (its blocks end to end), also from the data and third blocks; texts that
// fill their field come out cut and terminated.
#include "ApiTestSupport.h"

#include "api/families/CardMessages.h"
#include "comms/Command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

/// Block bytes whose value tells where they came from: block tag in the
/// high bits, position in the low ones, never 0.
std::vector<std::uint8_t> taggedBlock(std::uint8_t tag, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>('A' + tag * 8 + i % 7);
    return bytes;
}

void deliver(ICard& card, std::uint16_t code, std::uint16_t slotIndex,
             const std::vector<std::uint8_t>& payload)
{
    Command reply = Command::make(code, slotIndex);
    reply.setPayload(payload);
    card.parseReply(&reply);
}

class CardMessagesTest : public ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        initialise();
        auto controller = std::make_unique<DispatchController>();
        controller_ = controller.get();
        // Vacuum card 10519 in slot 2 and a dual thermocouple card in slot 4,
        // all their blocks received.
        vacuum_ = controller_->addLibraryCard(2, 10519);
        dtc_ = controller_->addLibraryCard(4, 10532);
        ASSERT_NE(vacuum_, nullptr);
        ASSERT_NE(dtc_, nullptr);
        information_ = taggedBlock(0, 112);
        vacuumData_ = taggedBlock(1, 80);
        third_ = taggedBlock(2, 80);
        dtcData_ = taggedBlock(3, 152);
        deliver(*vacuum_, 0x04CA, 1, information_);
        deliver(*vacuum_, 0x04CB, 1, vacuumData_);
        deliver(*vacuum_, 0x04E9, 1, third_);
        deliver(*dtc_, 0x04CE, 3, information_);
        deliver(*dtc_, 0x04CF, 3, dtcData_);
        handle_ = registerController(std::move(controller));
        ASSERT_NE(handle_, 0U);
    }

    DispatchController* controller_ = nullptr;
    ICard* vacuum_ = nullptr;
    ICard* dtc_ = nullptr;
    std::uint64_t handle_ = 0;
    std::vector<std::uint8_t> information_, vacuumData_, third_, dtcData_;
};

TEST_F(CardMessagesTest, TextsComeFromTheCardsBlocksEndToEnd)
{
    struct Case // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
    {
        std::uint32_t code, slot, device;
        const std::vector<std::uint8_t>* block; // null: nothing copied
        std::size_t offset, bytes;
        bool answer;
    };
    const Case cases[] = {
        {51, 2, 0, &information_, 4, 25, true}, // the card's own identity
        {52, 2, 0, &information_, 29, 17, true}, {53, 2, 0, &information_, 46, 6, true},
        {55, 2, 1, &vacuumData_, 4, 25, true}, // device 1: the data block
        {56, 2, 1, &vacuumData_, 29, 17, true},  {57, 2, 1, &vacuumData_, 46, 6, true},
        {55, 2, 2, &third_, 4, 25, true}, // device 2 of a vacuum card: the third block
        {56, 2, 2, &third_, 29, 17, true},       {57, 2, 2, &third_, 46, 6, true},
        {55, 4, 2, &dtcData_, 76, 25, true}, // device 2 of a thermocouple card: data block
        {56, 4, 2, &dtcData_, 101, 17, true},    {57, 4, 2, &dtcData_, 118, 6, true},
        {55, 4, 3, nullptr, 0, 0, false}, // no third device
        {55, 2, 0, nullptr, 0, 0, false}, // no device 0
        {51, 3, 0, nullptr, 0, 0, false}, // empty slot
        {51, 5, 0, nullptr, 0, 0, false}, // no such slot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.code << " slot " << c.slot << " device " << c.device);
        char buffer[40];
        std::memset(buffer, 0x5A, sizeof buffer);
        Variant result = poisoned();
        EXPECT_TRUE(
            message(c.code, handle_, result, pointer(buffer), Variant(c.slot), Variant(c.device)));
        EXPECT_EQ(result.vBoolean, c.answer);
        const std::size_t cleared = c.code == 51 || c.code == 55   ? 26
                                    : c.code == 52 || c.code == 56 ? 18
                                                                   : 7;
        if (c.block != nullptr) {
            EXPECT_EQ(0, std::memcmp(buffer, c.block->data() + c.offset, c.bytes));
        }
        // Everything the row clears past the text is zero: the text ends.
        for (std::size_t i = c.bytes; i < cleared; ++i) {
            EXPECT_EQ(buffer[i], 0) << i;
        }
        EXPECT_EQ(buffer[cleared], 0x5A); // nothing past the buffer's stated size
    }
}

TEST_F(CardMessagesTest, KindSlotAndDeviceCountOfLibraryCards)
{
    const std::pair<std::uint32_t, std::uint32_t> kinds[] = {
        {2, eOptionBoardTypeVacuum10519}, {4, eOptionBoardTypeDTC}, {3, eOptionBoardTypeNone}};
    for (const auto& [slot, kind] : kinds) {
        Variant result = poisoned();
        EXPECT_TRUE(message(49, handle_, result, Variant(slot)));
        EXPECT_EQ(result.vUint32, kind) << slot;
        result = poisoned();
        EXPECT_TRUE(message(54, handle_, result, Variant(), Variant(slot)));
        EXPECT_EQ(result.vUint32, slot == 3 ? 0U : 2U) << slot;
    }
}

TEST_F(CardMessagesTest, TextsThatFillTheirFieldAreCutAndTerminated)
{
    // The identity's texts fill their fields with no terminator, and the
    // bytes after each field are not zero either.
    const std::vector<std::uint8_t> full(112, 'x');
    deliver(*vacuum_, 0x04CA, 1, full);

    char name[26];
    Variant result;
    ASSERT_TRUE(message(51, handle_, result, pointer(name), Variant(2U)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_EQ(std::string(name), std::string(25, 'x'));

    struct Case // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
    {
        std::uint32_t size;
        std::size_t length; // of the text handed back
    };
    const Case cases[] = {{21, 20}, {64, 20}, {5, 4}, {1, 0}};
    for (const Case& c : cases) {
        std::vector<char> firmware(c.size + 4, '#');
        EXPECT_TRUE(
            cardText(*controller_, 2, CardTextField::eFirmwareVersion, firmware.data(), c.size));
        EXPECT_EQ(std::strlen(firmware.data()), c.length) << c.size;
        EXPECT_EQ(firmware[c.size], '#') << c.size; // never past the stated size
    }
    EXPECT_FALSE(cardText(*controller_, 2, CardTextField::eFirmwareVersion, nullptr, 21));
    char none[4];
    EXPECT_FALSE(cardText(*controller_, 2, CardTextField::eFirmwareVersion, none, 0));
}

} // namespace
} // namespace QuorixSDK::apitest
