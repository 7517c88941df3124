// The command record, the parameter block, the code vocabulary and the
// little-endian payload helpers.

#include "comms/Command.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace QuorixSDK;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Payload helpers
// ---------------------------------------------------------------------------

TEST(PayloadFields, ReadsAreLittleEndianAndStopAtTheEnd)
{
    // The last four bytes hold 1.0f as an IEEE-754 single in little-endian order, so the same
    // buffer serves both the integer reads and the float read below.
    const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F};
    const std::span<const std::uint8_t> s(b);

    // Every width is widened into std::optional<std::uint32_t> so one table can compare them all,
    // with std::nullopt standing for a refused read.
    struct Case
    {
        const char* what;
        std::optional<std::uint32_t> got;
        std::optional<std::uint32_t> want;
    };
    // A u16 at offset 6 reads bytes 6 and 7, the last pair, giving 0x3F80. At offset 7 it would
    // need byte 8. A u32 at offset 4 reads bytes 4 to 7, giving 0x3F800000, and at offset 5 it
    // would need byte 8. In the wrap case, max-1 plus 4 overflows size_t, so a bounds test that
    // adds first would pass; the expected nullopt requires it to fail.
    const Case cases[] = {
        {"u8 first", readU8(s, 0), 0x01},
        {"u8 last", readU8(s, 7), 0x3F},
        {"u8 past end", readU8(s, 8), std::nullopt},
        {"u16 at 0", readU16(s, 0), 0x0201},
        {"u16 ending at the last byte", readU16(s, 6), 0x3F80},
        {"u16 one byte short", readU16(s, 7), std::nullopt},
        {"u32 at 0", readU32(s, 0), 0x04030201},
        {"u32 ending at the last byte", readU32(s, 4), 0x3F800000},
        {"u32 three bytes short", readU32(s, 5), std::nullopt},
        {"u32 on empty", readU32({}, 0), std::nullopt},
        {"offset that would wrap", readU32(s, std::numeric_limits<std::size_t>::max() - 1),
         std::nullopt},
    };
    // Streaming c.what into the failure message names the failing row, since every row runs
    // through the same EXPECT_EQ.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    EXPECT_EQ(readF32(s, 4), 1.0f);
    EXPECT_EQ(readF32(s, 5), std::nullopt);
    // The bytes FE FF read little-endian give 0xFFFE, which is -2 as a two's-complement int16.
    EXPECT_EQ(readI16(Bytes{0xFE, 0xFF}, 0), -2);
    EXPECT_EQ(readI32(Bytes{0xFF, 0xFF, 0xFF, 0x7F}, 0), 0x7FFFFFFF);
    // Only the sign bit is set, so the result is the most negative int32.
    EXPECT_EQ(readI32(Bytes{0x00, 0x00, 0x00, 0x80}, 0), std::numeric_limits<std::int32_t>::min());
    // A short buffer gives nullopt, and value_or turns it into 0.
    EXPECT_EQ(readU16(s, 7).value_or(0), 0) << "the documented default for a missing field";
}

TEST(PayloadFields, WritesPutLittleEndianBytesAndRefuseToOverrun)
{
    // Each writer is a captureless lambda decayed to a plain function pointer, so rows with
    // different write calls fit in one array.
    struct Case
    {
        const char* what;
        bool (*write)(std::span<std::uint8_t>);
        bool ok;
        Bytes want;
    };
    // A refused write must leave all six bytes at 0xAA. This shows the bounds are checked before
    // any byte of the field is written, not byte by byte. For example, writeU32 at offset 3 needs
    // bytes 3 to 6, and the buffer ends at 5.
    const Case cases[] = {
        {"u16 at the end",
         [](std::span<std::uint8_t> b) { return writeU16(b, 4, 0xBEEF); },
         true,
         {0xAA, 0xAA, 0xAA, 0xAA, 0xEF, 0xBE}},
        {"u16 one byte over", [](std::span<std::uint8_t> b) { return writeU16(b, 5, 0xBEEF); },
         false, Bytes(6, 0xAA)},
        {"u32 at 2",
         [](std::span<std::uint8_t> b) { return writeU32(b, 2, 0x04030201); },
         true,
         {0xAA, 0xAA, 0x01, 0x02, 0x03, 0x04}},
        {"u32 one byte over", [](std::span<std::uint8_t> b) { return writeU32(b, 3, 1); }, false,
         Bytes(6, 0xAA)},
        {"f32 1.0",
         [](std::span<std::uint8_t> b) { return writeF32(b, 0, 1.0f); },
         true,
         {0x00, 0x00, 0x80, 0x3F, 0xAA, 0xAA}},
        {"i16 -2",
         [](std::span<std::uint8_t> b) { return writeI16(b, 0, -2); },
         true,
         {0xFE, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"u8 past end", [](std::span<std::uint8_t> b) { return writeU8(b, 6, 1); }, false,
         Bytes(6, 0xAA)},
        {"offset that would wrap",
         [](std::span<std::uint8_t> b) {
             // An offset of max plus 4 bytes wraps size_t around to a small number, which a naive
             // end check would accept.
             return writeU32(b, std::numeric_limits<std::size_t>::max(), 1);
         },
         false, Bytes(6, 0xAA)},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh buffer, so bytes left by one row cannot make the next row pass.
        Bytes b(6, 0xAA);
        EXPECT_EQ(c.write(b), c.ok) << c.what;
        EXPECT_EQ(b, c.want) << c.what;
    }
}

TEST(PayloadFields, CopyPrefixCopiesWhatBothSidesHold)
{
    const Bytes src = {1, 2, 3, 4};
    std::array<std::uint8_t, 2> small{};
    // copyPrefix copies the smaller of the two sizes and returns that count: two here, because the
    // destination holds only two bytes.
    EXPECT_EQ(copyPrefix(small, src), 2u);
    EXPECT_EQ(small, (std::array<std::uint8_t, 2>{1, 2}));

    std::array<std::uint8_t, 6> big{9, 9, 9, 9, 9, 9};
    // The source is shorter this time, so four bytes are copied and the trailing 9s stay as they
    // were.
    EXPECT_EQ(copyPrefix(big, src), 4u);
    EXPECT_EQ(big, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 9, 9}));

    // bytesFrom returns the tail from the offset: offset 3 of 4 leaves one byte. An offset at or
    // past the end gives an empty span rather than failing.
    EXPECT_EQ(bytesFrom(src, 3).size(), 1u);
    EXPECT_TRUE(bytesFrom(src, 4).empty());
    EXPECT_TRUE(bytesFrom(src, 99).empty());
}

// ---------------------------------------------------------------------------
// Command and CommandTx
// ---------------------------------------------------------------------------

TEST(CommandRecord, PayloadViewIsClippedToTheRecord)
{
    Command c = Command::make(0x04C3);
    // payload() never returns more than kCommandPayloadCapacity bytes, whatever the header's
    // length claims.
    c.length = 0xFFFF; // a reply announcing more than any record holds
    EXPECT_EQ(c.payload().size(), kCommandPayloadCapacity);
    c.length = 12;
    EXPECT_EQ(c.payload().size(), 12u);

    const Bytes big(kCommandPayloadCapacity + 1, 7);
    // A payload one byte over capacity is refused, and the old length of 12 must survive the
    // refusal.
    EXPECT_FALSE(c.setPayload(big));
    EXPECT_EQ(c.length, 12) << "a refused payload leaves the record unchanged";
    const Bytes full(kCommandPayloadCapacity, 7);
    EXPECT_TRUE(c.setPayload(full));
    EXPECT_EQ(c.length, kCommandPayloadCapacity);
}

TEST(CommandRecord, RawBytesAreTheWireRecord)
{
    // The raw record is the code in bytes 0-1, then the length in 2-3, then the second and third
    // make arguments in 4-5 and 6-7, then the payload. Every field is little-endian. setPayload
    // sets the length to 2.
    Command c = Command::make(0x0312, 0x0001, 0xA0B0);
    c.setPayload(Bytes{0xDE, 0xAD});
    const auto raw = c.raw();
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 10),
              (Bytes{0x12, 0x03, 0x02, 0x00, 0x01, 0x00, 0xB0, 0xA0, 0xDE, 0xAD}));
}

TEST(CommandTxCreate, CopiesOrRefuses)
{
    const Bytes data = {1, 2, 3};
    CommandTxStatus status{};
    // The arguments are code, length, param1, param2, the data pointer, the expectReply flag and
    // an optional status pointer. Exactly length bytes are copied from the data.
    auto tx = CommandTx::create(0x0331, 3, 5, 6, data.data(), true, &status);
    ASSERT_TRUE(tx);
    EXPECT_EQ(status, CommandTxStatus::eOk);
    EXPECT_TRUE(tx->expectReply);
    EXPECT_EQ(tx->command.command, 0x0331);
    EXPECT_EQ(tx->command.length, 3);
    EXPECT_EQ(tx->command.param1, 5);
    EXPECT_EQ(tx->command.param2, 6);
    // Four bytes are compared so the check also proves the byte after the three copied ones is
    // still zero.
    EXPECT_EQ(Bytes(tx->command.data, tx->command.data + 4), (Bytes{1, 2, 3, 0}));

    // No data with a length: the header says so, the payload stays zero.
    tx = CommandTx::create(0x0301, 96, 0, 0, nullptr, false);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->command.length, 96);
    EXPECT_EQ(Bytes(tx->command.payload().begin(), tx->command.payload().end()), Bytes(96, 0));

    // The largest payload that can be packed, and one byte more.
    const Bytes big(kMaxTransmitPayload + 1, 0x55);
    EXPECT_TRUE(CommandTx::create(0x0600, 472, 0, 0, big.data(), true));
    // A refusal returns an empty result and reports why through the status pointer.
    EXPECT_FALSE(CommandTx::create(0x0600, 473, 0, 0, big.data(), true, &status));
    EXPECT_EQ(status, CommandTxStatus::ePayloadTooLarge);

    // Out-of-range codes are queued; the transmit thread is the one to drop them.
    EXPECT_TRUE(CommandTx::create(0x1000, 0, 0, 0, nullptr, true));
    // 0x0FFF is the highest valid code. create does not apply this check, which is why 0x1000 was
    // accepted just above.
    EXPECT_FALSE(isValidCommandCode(0x1000));
    EXPECT_TRUE(isValidCommandCode(0x0FFF));
}

// ---------------------------------------------------------------------------
// MultiCommand
// ---------------------------------------------------------------------------

TEST(MultiCommandBlock, ThreeParametersLayOutAsOnTheWire)
{
    // The 96-byte block is 16 IDs of two bytes each in bytes 0-31, then 16 four-byte values in
    // bytes 32-95. An ID of 0 ends the list.
    MultiCommand block;
    EXPECT_TRUE(block.addFloat(0x0380, 1.0f));
    EXPECT_TRUE(block.addFloat(0x0382, -2.0f));
    EXPECT_TRUE(block.addBits(0x0383, 0x01020304));
    EXPECT_EQ(block.parameterCount(), 3u);

    Bytes want(96, 0);
    // IDs at entries 0-2, entry 3 stays 0.
    const Bytes ids = {0x80, 0x03, 0x82, 0x03, 0x83, 0x03};
    std::copy(ids.begin(), ids.end(), want.begin());
    // Values at bytes 32, 36 and 40.
    const Bytes values = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x04, 0x03, 0x02, 0x01};
    std::copy(values.begin(), values.end(), want.begin() + 32);

    const auto bytes = block.toBytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), want);

    MultiCommand back;
    ASSERT_TRUE(MultiCommand::fromBytes(bytes, back));
    EXPECT_EQ(back.parameterCount(), 3u);
    EXPECT_EQ(back.ids[2], 0x0383);
    EXPECT_EQ(back.floatAt(1), -2.0f);
    EXPECT_EQ(back.bitsAt(2), 0x01020304u);
    // A block shorter than the full 96 bytes is refused.
    EXPECT_FALSE(MultiCommand::fromBytes(std::span(bytes).first(95), back));
}

TEST(MultiCommandBlock, TwoValueParameterUsesTheTerminatingSlot)
{
    // Width and thickness: the thickness travels in the value slot of the 0 ID.
    MultiCommand block;
    // setFloat writes an ID and a value at the given slot. setValueFloat writes only the value and
    // leaves slot 1's ID at 0, so the count stays 1.
    EXPECT_TRUE(block.setFloat(0, 0x03B8, 10.0f));
    EXPECT_TRUE(block.setValueFloat(1, 0.5f));
    EXPECT_EQ(block.parameterCount(), 1u);
    const auto bytes = block.toBytes();
    // Slot 1's ID sits in bytes 2-3 and stays zero, while its value sits at bytes 36-39.
    EXPECT_EQ(readU16(bytes, 2), 0);
    EXPECT_EQ(readF32(bytes, 32), 10.0f);
    EXPECT_EQ(readF32(bytes, 36), 0.5f);
}

TEST(MultiCommandBlock, FullBlockAndBadEntriesAreRefused)
{
    MultiCommand block;
    // IDs 1 to 16 fill every slot, so no zero terminator is left.
    for (std::uint16_t i = 1; i <= 16; ++i)
        EXPECT_TRUE(block.addBits(i, i));
    EXPECT_FALSE(block.addBits(17, 17));
    EXPECT_EQ(block.parameterCount(), 16u);
    // Index 16 is one past the last slot: the writers refuse it and bitsAt reads 0 instead of
    // failing.
    EXPECT_FALSE(block.setBits(16, 1, 1));
    EXPECT_FALSE(block.setValueBits(16, 1));
    EXPECT_EQ(block.bitsAt(16), 0u);
}

// ---------------------------------------------------------------------------
// The vocabulary
// ---------------------------------------------------------------------------

TEST(CommandVocabulary, TableIsCompleteAndConsistent)
{
    const auto table = commandTable();
    EXPECT_EQ(table.size(), 82u);
    std::set<std::string> names;
    for (const CommandInfo& info : table) {
        // Comparing addresses checks that findCommand returns the table's own entry, not a copy or
        // a different entry with the same code.
        EXPECT_EQ(findCommand(info.code), &info) << info.name;
        EXPECT_TRUE(names.insert(info.name).second) << "duplicate name " << info.name;
        EXPECT_NE(commandFamily(info.code), CommandFamily::eNone) << info.name;
        EXPECT_TRUE(isValidCommandCode(info.code));
        // A command expects a reply exactly when its direction is a request.
        EXPECT_EQ(info.expectsReply, info.direction == CommandDirection::eRequest) << info.name;
        EXPECT_LE(info.requestLength, kMaxTransmitPayload) << info.name;
    }
}

TEST(CommandVocabulary, ReplyOnlyCodes)
{
    const std::set<std::uint16_t> replyOnly = {0x031C, 0x031E, 0x031F, 0x0320, 0x0321,
                                               0x0334, 0x0335, 0x033E, 0x0650};
    // The check runs both ways: each listed code is reply-only, and no other code is.
    for (const CommandInfo& info : commandTable())
        EXPECT_EQ(info.direction == CommandDirection::eReplyOnly, replyOnly.count(info.code) == 1)
            << info.name;
}

TEST(CommandVocabulary, Lookups)
{
    struct Case
    {
        std::uint16_t code;
        std::uint16_t requestLength;
        CommandFamily family;
        const char* name;
    };
    const Case cases[] = {
        {0x0300, 0, CommandFamily::eC55, "eCMDC55_GETSTATUS"},
        {0x0301, 96, CommandFamily::eC55, "eCMDC55_SETPARAMETERS"},
        {0x0317, 0, CommandFamily::eC55, "eCMDC55_DISCONNECT"},
        {0x0329, 12, CommandFamily::eC55, "eCMDC55_DSCMODULATION"},
        {0x0340, 96, CommandFamily::eC55, "eCMDC55_CWSETPARAMETERS"},
        {0x04C2, 0, CommandFamily::eC5X, "eCMDC5X_GETCONTROLLERINFO"},
        {0x04E6, 0, CommandFamily::eC5X, "eCMDC5X_GETIMAGINGSTATIONDETAILS"},
        {0x04F4, 4, CommandFamily::eC5X, "eCMDC5X_SETTSTVALUE3"},
        {0x0650, 0, CommandFamily::eImagingStation, "eCMDC5X_IMAGINGSTATIONSTATUS"},
        {0x0652, 4, CommandFamily::eImagingStation, "eCMDC5X_IMAGINGSTATIONSET"},
    };
    for (const Case& c : cases) {
        const CommandInfo* info = findCommand(c.code);
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_STREQ(info->name, c.name);
        EXPECT_STREQ(commandName(c.code), c.name);
        EXPECT_EQ(commandFamily(c.code), c.family) << c.name;
        EXPECT_EQ(info->requestLength, c.requestLength) << c.name;
    }

    struct Range
    {
        std::uint16_t code;
        CommandFamily family;
    };
    // These codes sit on the edges of the families: C55 ends at 0x037F, C5X covers 0x04C0-0x04FF,
    // raw pass-through covers 0x0600-0x064F, and imaging station ends at 0x0654.
    const Range ranges[] = {
        {0x02FF, CommandFamily::eNone},
        {0x037F, CommandFamily::eC55},
        {0x0380, CommandFamily::eNone},
        {0x04BF, CommandFamily::eNone},
        {0x04C0, CommandFamily::eC5X},
        {0x04FF, CommandFamily::eC5X},
        {0x0600, CommandFamily::eRawPassThrough},
        {0x064F, CommandFamily::eRawPassThrough},
        {0x0654, CommandFamily::eImagingStation},
        {0x0655, CommandFamily::eNone},
        {0x0100, CommandFamily::eNone},
    };
    for (const Range& r : ranges)
        EXPECT_EQ(commandFamily(r.code), r.family) << std::hex << r.code;

    // 0x0600 falls in the raw pass-through range yet has no table entry, because the family comes
    // from the range and the name from the table. Unknown codes are named "unknown" rather than
    // returning null.
    for (std::uint16_t unknown : {0x0000, 0x0302, 0x0341, 0x0600, 0x0651, 0xFFFF}) {
        EXPECT_EQ(findCommand(unknown), nullptr) << std::hex << unknown;
        EXPECT_STREQ(commandName(unknown), "unknown");
    }
    // The enumerators must equal the wire codes, since they are passed to sendCommand directly.
    EXPECT_EQ(eCMDC55_SETPARAMETERS, 0x0301);
    EXPECT_EQ(eCMDC5X_GETSTAGECABLELIMIT, 0x04F1);
}

} // namespace
