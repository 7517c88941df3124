// Firmware versions: the number after an identity field's prefix, read
// within the field, and compared as exact decimals (a float comparison
// would let rounding decide a firmware-level check).
#include "controller/FirmwareVersion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace QuorixSDK {
namespace {

TEST(FirmwareVersion, VersionsCompareAsDecimals)
{
    struct Case
    {
        const char* version;
        const char* minimum;
        bool atLeast;
    };
    const Case cases[] = {
        {"1.35", "1.35", true},       {"1.3499999999", "1.35", false}, // the same float as 1.35
        {"1.35000001", "1.35", true}, {"01.350", "1.35", true},
        {"1.32", "1.32", true},       {"1.31", "1.32", false},
        {"2.93", "2.93", true},       {"2.929999999", "2.93", false},
        {"10", "9.99", true},         {"9.99", "10", false},
        {"0", "0.0", true},           {"-0", "0", true},
        {"-1", "0", false},           {"-1", "-2", true},
        {"135e-2", "1.35", true},     {"1.34e0", "1.35", false},
        {"1e99999999", "1.35", true}, {"1e-99999999", "0", true},
        {"  1.4", "1.35", true},      {"+1.4", "1.35", true},
        {".5", "0.5", true},          {"", "1.35", false},
        {"x", "1.35", false},         {"-", "0", true}, // no number: 0.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << " >= " << c.minimum);
        EXPECT_EQ(FirmwareVersion::fromNumber(c.version).isAtLeast(
                      FirmwareVersion::fromNumber(c.minimum)),
                  c.atLeast);
    }
}

TEST(FirmwareVersion, TheFieldIsReadAfterItsPrefixAndWithinItsWidth)
{
    struct Case
    {
        const char* name;
        std::array<char, 24> bytes; // the 20-byte field, then what follows it
        bool found;
        float value;
    };
    const Case cases[] = {
        {"prefix and number", {'V', '1', '.', '3', '5'}, true, 1.35F},
        {"text after the number", {'v', '2', '.', '0', '1', 'b', 'e', 't', 'a'}, true, 2.01F},
        {"prefix only", {'V'}, false, 0.0F},
        {"empty", {}, false, 0.0F},
        // An empty field is not read past its terminator to skip the prefix.
        {"empty, digits behind the terminator", {'\0', '7', '.', '5'}, false, 0.0F},
        // No terminator: the digits after the field are not part of it.
        {"full width",
         {'V', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
          '0', '0', '0', '0', '0', '0', '0', '1', '9', '9', '9', '9'},
         true,
         1.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char field[20];
        std::memcpy(field, c.bytes.data(), sizeof field);
        const FirmwareVersion version =
            FirmwareVersion::fromField(std::span<const char>(c.bytes.data(), sizeof field));
        EXPECT_EQ(version.found(), c.found);
        EXPECT_EQ(version.value(), c.value);
        EXPECT_EQ(FirmwareVersion::fromField(field).value(), c.value); // the array form
    }
}

TEST(FirmwareVersion, AnOutOfRangeNumberStillCompares)
{
    const FirmwareVersion huge = FirmwareVersion::fromNumber("1e60");
    EXPECT_TRUE(huge.found());
    EXPECT_TRUE(std::isinf(huge.value()));
    EXPECT_TRUE(huge.isAtLeast(FirmwareVersion::fromNumber("1.35")));
    const FirmwareVersion tiny = FirmwareVersion::fromNumber("1e-60");
    EXPECT_EQ(tiny.value(), 0.0F);
    EXPECT_FALSE(tiny.isAtLeast(FirmwareVersion::fromNumber("1e-59")));
    EXPECT_TRUE(tiny.isAtLeast(FirmwareVersion::fromNumber("0")));
}

} // namespace
} // namespace QuorixSDK
