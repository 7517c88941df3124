// The value table the cards (and stages and bus devices) are built on: the
// readings, limits and resolutions of its rows, writes within limits and
// what they send, record copies, blocks laid end to end, and whole copies
// that never mix two fills.
#include "controller/ValueTable.h"
#include "comms/Command.h"
#include "controller/FakeController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

// Builds a ValueTable from one fixed layout of three blocks and six rows. It checks block filling
// and the record copy, each row's value, limit and resolution answers, and writes checked against
// limits and sent through a FakeController. A last test takes copies while another thread fills.
// Each row names a block and either a byte offset for a scalar or a byte count for a record. A
// writable row carries either a parameter id, sent as a parameter block, or a command id, sent
// with the value in param1.
constexpr ValueRow kRows[] = {
    {.type = eStageValueTypeVacuumSetPoint,
     .reading = ValueReading::eFloat,
     .block = 1,
     .offset = 4,
     .hasResolution = true,
     .places = 3.0F,
     .step = 0.001F,
     .hasLimits = true,
     .minimum = 0.001F,
     .maximum = 100.0F,
     .writable = true,
     .parameter = 0x0389},
    {.type = eStageValueTypeVtoSetting,
     .reading = ValueReading::eUint32,
     .block = 0,
     .offset = 0,
     .hasLimits = true,
     .minimum = 0.0F,
     .maximum = 2.0F,
     .writable = true,
     .command = 0x0311},
    {.type = eStageValueTypeHumidityData, .reading = ValueReading::eRecord, .block = 2, .bytes = 8},
    {.type = eStageValueTypeWaterCoolingData,
     .reading = ValueReading::eRecordAnswered,
     .block = 2,
     .bytes = 8},
    {.type = eStageValueTypeHeater1Temp, .reading = ValueReading::eFloat, .block = 0, .offset = 6},
    {.type = eStageValueTypeHeater2Temp, .reading = ValueReading::eRecord, .block = 0, .bytes = 9},
};
// Blocks of 8, 12 and 8 bytes lie end to end in a 28-byte record, so block 1 starts at byte 8 and
// block 2 at byte 20. Heater1Temp's float at offset 6 of the 8-byte block 0 would need bytes 6 to
// 9, and Heater2Temp's 9-byte record is larger than that block; the second test relies on both.
constexpr ValueTableLayout kLayout{{8, 12, 8}, kRows, {}};

TEST(ValueTable, BlocksLieEndToEnd)
{
    ValueTable table(kLayout);
    EXPECT_EQ(kLayout.recordBytes(), 28U);
    // fill returns the number of bytes taken. Offering 20 bytes to the 8-byte block 0 takes 8. The
    // third argument limits block 1 to 5 of its 20 bytes. Block 2 takes all 3, and block 3 does
    // not exist so it takes none.
    EXPECT_EQ(table.fill(0, std::vector<std::uint8_t>(20, 1)), 8U); // cut to the block
    EXPECT_EQ(table.fill(1, std::vector<std::uint8_t>(20, 2), 5), 5U);
    EXPECT_EQ(table.fill(2, std::vector<std::uint8_t>(3, 3)), 3U);
    EXPECT_EQ(table.fill(3, std::vector<std::uint8_t>(3, 4)), 0U); // no such block
    std::array<std::uint8_t, 40> record{};
    EXPECT_EQ(table.copyRecord(record.data(), record.size()), 28U);
    // The record is eight 1s, then five 2s and seven zeros for block 1, then three 3s and five
    // zeros for block 2. The rest of the 40-byte array stays zero.
    const std::array<std::uint8_t, 40> expected{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
                                                2, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3};
    EXPECT_EQ(record, expected);
}

TEST(ValueTable, RowsAnswerTheirReadingsLimitsAndResolutions)
{
    ValueTable table(kLayout);
    Variant out;
    EXPECT_TRUE(table.getMaxValue(eStageValueTypeVacuumSetPoint, out));
    EXPECT_FLOAT_EQ(out.vFloat32, 100.0F);
    // Limits come back in the row's reading type, so the uint32 row's minimum is in vUint32.
    EXPECT_TRUE(table.getMinValue(eStageValueTypeVtoSetting, out));
    EXPECT_EQ(out.vUint32, 0U);
    EXPECT_TRUE(table.getResolution(eStageValueTypeVacuumSetPoint, out, 0));
    EXPECT_FLOAT_EQ(out.vFloat32, 3.0F);
    // Index 0 gives the places value and index 7 gives the step, as index 2 does on the vacuum
    // card.
    EXPECT_TRUE(table.getResolution(eStageValueTypeVacuumSetPoint, out, 7));
    EXPECT_FLOAT_EQ(out.vFloat32, 0.001F);
    // Rows without hasResolution or hasLimits answer false, and so does a type with no row.
    EXPECT_FALSE(table.getResolution(eStageValueTypeVtoSetting, out, 0));
    EXPECT_FALSE(table.getMaxValue(eStageValueTypeHeater1Temp, out));
    EXPECT_FALSE(table.getValue(eStageValueTypeHeater3Temp, Variant(), out)); // not listed

    // A reading that does not lie wholly inside its block reads as nothing.
    table.fill(0, std::vector<std::uint8_t>(8, 0xFF));
    out = Variant();
    EXPECT_TRUE(table.getValue(eStageValueTypeHeater1Temp, Variant(), out));
    EXPECT_EQ(out.vUint32, 0U);
    std::array<std::uint8_t, 16> buffer{};
    Variant in;
    in.vPtr = buffer.data();
    // The 9-byte record is not answered, and the buffer is left untouched.
    EXPECT_FALSE(table.getValue(eStageValueTypeHeater2Temp, in, out));
    EXPECT_EQ(buffer[0], 0);

    // Records: copied with vBoolean true; without a buffer one kind is not
    // answered, the other answers false in vBoolean.
    table.fill(2, std::vector<std::uint8_t>(8, 0x5C));
    out = Variant();
    EXPECT_TRUE(table.getValue(eStageValueTypeHumidityData, in, out));
    EXPECT_TRUE(out.vBoolean);
    // Exactly 8 bytes are copied: buffer[7] gets 0x5C and buffer[8] stays 0.
    EXPECT_EQ(buffer[7], 0x5C);
    EXPECT_EQ(buffer[8], 0);
    Variant none;
    // The preset is true, so a false answer from WaterCoolingData shows that the value was
    // actually written.
    out.vBoolean = true;
    EXPECT_FALSE(table.getValue(eStageValueTypeHumidityData, none, out));
    EXPECT_TRUE(table.getValue(eStageValueTypeWaterCoolingData, none, out));
    EXPECT_FALSE(out.vBoolean);
}

TEST(ValueTable, WritesWithinTheLimitsAreStoredAndSent)
{
    ValueTable table(kLayout);
    test::FakeController controller;
    struct Case
    {
        StageValueType type;
        Variant value;
        bool stored;
    };
    // 100.5 is above the maximum of 100, and NaN fails the limit check. VtoSetting takes 2, its
    // maximum, and refuses 3. Heater1Temp is not marked writable.
    const Case cases[] = {
        {eStageValueTypeVacuumSetPoint, Variant(50.0F), true},
        {eStageValueTypeVacuumSetPoint, Variant(100.5F), false},
        {eStageValueTypeVacuumSetPoint, Variant(std::numeric_limits<float>::quiet_NaN()), false},
        {eStageValueTypeVtoSetting, Variant(2U), true},
        {eStageValueTypeVtoSetting, Variant(3U), false},
        {eStageValueTypeHeater1Temp, Variant(1.0F), false}, // not writable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::size_t before = controller.sentCommands().size();
        EXPECT_EQ(table.setValue(c.type, c.value, &controller), c.stored);
        // Each stored write sends exactly one command and each refused write sends none.
        EXPECT_EQ(controller.sentCommands().size(), before + (c.stored ? 1 : 0));
    }
    const auto sent = controller.sentCommands();
    // Only two of the six writes were sent. The set point went out as a parameter block with id
    // 0x0389 and the float 50. VtoSetting went out as command 0x0311 with the value in param1.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].command, eCMDC55_SETPARAMETERS);
    MultiCommand block;
    ASSERT_TRUE(MultiCommand::fromBytes(sent[0].data, block));
    EXPECT_EQ(block.parameterCount(), 1U);
    EXPECT_EQ(block.ids[0], 0x0389);
    EXPECT_FLOAT_EQ(block.floatAt(0), 50.0F);
    EXPECT_EQ(sent[1].command, 0x0311);
    EXPECT_EQ(sent[1].param1, 2);

    Variant out;
    EXPECT_TRUE(table.getValue(eStageValueTypeVacuumSetPoint, Variant(), out));
    EXPECT_FLOAT_EQ(out.vFloat32, 50.0F);
    // Without a controller the value is stored, nothing sent.
    EXPECT_TRUE(table.setValue(eStageValueTypeVacuumSetPoint, Variant(7.0F), nullptr));
    EXPECT_TRUE(table.getValue(eStageValueTypeVacuumSetPoint, Variant(), out));
    EXPECT_FLOAT_EQ(out.vFloat32, 7.0F);
}

// Each fill writes one byte value over the whole block; a copy taken while
// fills run must hold a single value throughout.
TEST(ValueTable, ACopyNeverMixesTwoFills)
{
    // One 200-byte block and no rows.
    constexpr ValueTableLayout layout{{200, 0, 0}, {}, {}};
    ValueTable table(layout);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<std::uint8_t> bytes(200);
        // Each of the 20000 fills writes a single byte value, i % 256, over the whole block.
        for (int i = 0; i < 20000; ++i) {
            std::fill(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(i));
            table.fill(0, bytes);
        }
        done = true;
    });
    std::array<std::uint8_t, 200> copy{};
    int mixed = 0;
    // Copies run until the writer ends. Any byte that differs from the first shows a copy that
    // overlapped a fill.
    while (!done.load()) {
        table.copyRecord(copy.data(), copy.size());
        if (std::any_of(copy.begin(), copy.end(), [&](std::uint8_t b) { return b != copy[0]; }))
            ++mixed;
    }
    writer.join();
    EXPECT_EQ(mixed, 0);
}

} // namespace
} // namespace QuorixSDK
