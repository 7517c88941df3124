// A stage's recording writes the columns of the controller's cards and bus
// devices that have some after its own and the "PROG" columns; the set is
// fixed when the recording starts, so rows always match the header.
#include "StageTestSupport.h"

#include "cards/CardBase.h"
#include "controller/FakeController.h"
#include "controller/IInstrumentBusDevice.h"
#include "include/NullComponent.h"
#include "stages/Stage.h"
#include "stages/StageFactory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace QuorixSDK {
namespace {

// Registered during static initialisation; the variable exists only for the side effect, hence
// maybe_unused.
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new stagetest::LogEnvironment);

// Both columns read the word at offset 0 of block 1: once as an unsigned number and once as its
// bit 1. A word of 6 (binary 110) therefore gives "6" and "1".
constexpr DataColumn kCardColumns[] = {
    {.header = "Card Word", .format = ColumnFormat::eUnsigned, .offset = 0, .block = 1},
    {.header = "Card Bit", .format = ColumnFormat::eBit, .offset = 0, .bit = 1, .block = 1},
};

/// A card family with data-log columns of its own (from its data block).
class ColumnCard : public CardBase
{
public:
    // The card row for 10507 is dereferenced without a check, so that row must exist in the card
    // table.
    ColumnCard(std::uint16_t slot, IController* controller)
        : CardBase(*findCardRow(10507), 10507, slot, controller, {}, kCardColumns)
    {}
};

/// A bus device with one column.
class ColumnDevice : public test::NullBusDevice<>, public IDataColumnSource
{
public:
    std::uint32_t type() override { return eBusDeviceLNP; }
    void pushDataHeader(DataRecording& recording) override
    {
        recording.pushValue("%s", "Pump Speed");
    }
    // Every row gets the same 42.5, so the expected cell text is fixed.
    void pushDataRow(DataRecording& recording) override { recording.pushValue(42.5F); }
};

class ComponentsController : public test::FakeController
{
public:
    // Unregistered slots and types return null, which the stage's column collection has to
    // tolerate.
    ICard* getCard(std::uint32_t slot) override
    {
        const auto it = cards.find(slot);
        return it == cards.end() ? nullptr : it->second;
    }
    IInstrumentBusDevice* getInstrumentBusDevice(std::uint32_t type) override
    {
        const auto it = devices.find(type);
        return it == devices.end() ? nullptr : it->second;
    }
    std::map<std::uint32_t, ICard*> cards;
    std::map<std::uint32_t, IInstrumentBusDevice*> devices;
};

TEST(DataColumnSources, CardAndBusDeviceColumnsFollowTheStagesOwn)
{
    SetAllowDataLogging(true);
    ComponentsController controller;
    ColumnCard card(2, &controller);
    ColumnDevice device;
    controller.cards[3] = &card;
    StagePtr stage = StageFactory::getInstance()->create(eStageGroupStandard, &controller);
    ASSERT_NE(stage, nullptr);
    auto* base = static_cast<Stage*>(stage.get());
    base->setClock(&stagetest::ManualClock::read);

    // Starting with the card only; the device appears while recording.
    base->startDataRecording(stagetest::tempDir() + "/columns");
    // Saved now, because the second recording changes dataFileName().
    const std::string firstFile = base->dataFileName();
    // Added after the recording has started, so it must not appear in the first file: the column
    // set was fixed at start.
    controller.devices[eBusDeviceLNP] = &device;
    Command word = Command::make(0x04C9, 2);
    word.setPayload(std::vector<std::uint8_t>{6, 0, 0, 0});
    // The card takes the word 6 from this reply; the later stage row reports it as "6" and "1".
    card.parseReply(&word);
    stagetest::ManualClock::advance(100);
    // A zero reply of 188 bytes for the standard stage; only the extra columns are compared.
    const Command status = stagetest::statusReply(std::vector<std::uint8_t>(188, 0));
    stage->parseReply(&status);
    stage->stopDataRecording();

    // A second recording finds the device too.
    base->startDataRecording(stagetest::tempDir() + "/columns");
    stagetest::ManualClock::advance(100);
    stage->parseReply(&status);
    stage->stopDataRecording();
    SetAllowDataLogging(false);

    struct Case
    {
        std::string file;
        std::vector<std::string> extraHeader;
        std::vector<std::string> extraRow;
    };
    const Case cases[] = {
        {firstFile, {"Card Word", "Card Bit"}, {"6", "1"}},
        {base->dataFileName(), {"Card Word", "Card Bit", "Pump Speed"}, {"6", "1", "42.500000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto rows = stagetest::splitLines(stagetest::readFile(c.file));
        ASSERT_EQ(rows.size(), 2U);
        const auto header = stagetest::splitColumns(rows[0]);
        const auto cells = stagetest::splitColumns(rows[1]);
        // 22 stage columns and 6 PROG columns precede the extras, so header[27] is the last PROG
        // column and the extras start at index 28.
        ASSERT_EQ(header.size(), 22U + 6U + c.extraHeader.size());
        ASSERT_EQ(cells.size(), header.size());
        EXPECT_EQ(header[27], "PROG 2: LNP Speed");
        EXPECT_EQ(std::vector<std::string>(header.begin() + 28, header.end()), c.extraHeader);
        EXPECT_EQ(std::vector<std::string>(cells.begin() + 28, cells.end()), c.extraRow);
    }
}

} // namespace
} // namespace QuorixSDK
