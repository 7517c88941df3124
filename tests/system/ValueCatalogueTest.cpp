/*
 * Checks the static table of stage values through ValueCatalogue: lookup by number, lookup by
 * name, lookup into a StageValueType, enumeration through all(), and the names of member kinds.
 * Entries come back as pointers into the table, so a number lookup and a name lookup of the same
 * value give the same address. The cases pin down the table's contents: 253 entries numbered 0 to
 * 252, each full name being "eStageValueType" followed by its short name.
 */
#include "system/ValueCatalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace QuorixSDK {
namespace {

TEST(ValueCatalogue, FindsValuesByNumber)
{
    // One expected row: member says how the value is carried, operations is an OR of eStageValueOp
    // flags, and in these rows recordBytes is non-zero only for record members.
    struct Case
    {
        const char* name;
        uint32_t number;
        StageValueMember member;
        uint32_t operations;
        uint32_t recordBytes;
    };
    const Case cases[] = {
        {"Heater1Temp", 0, eStageValueMemberFloat32, eStageValueOpGet | eStageValueOpResolution, 0},
        {"Reserved6", 6, eStageValueMemberNone, 0, 0},
        {"Vacuum", 12, eStageValueMemberFloat32,
         eStageValueOpGet | eStageValueOpResolution | eStageValueOpIndexed, 0},
        {"CrxCondenserLedLevel", 61, eStageValueMemberUint16,
         eStageValueOpGet | eStageValueOpSet | eStageValueOpMax | eStageValueOpMin, 0},
        {"HssMode", 73, eStageValueMemberUint32SetFloat32Get,
         eStageValueOpGet | eStageValueOpSet | eStageValueOpMax, 0},
        {"HssCardData", 91, eStageValueMemberRecord, eStageValueOpGet, 72},
        {"ControllerWord1", 101, eStageValueMemberUint32, eStageValueOpGet | eStageValueOpSet, 0},
        {"ControllerWord17", 117, eStageValueMemberUint32, eStageValueOpGet | eStageValueOpSet, 0},
        {"TstSampleSize", 121, eStageValueMemberFloatPair, eStageValueOpGet | eStageValueOpSet, 0},
        {"TstMode", 132, eStageValueMemberTSTMode, eStageValueOpGet | eStageValueOpSet, 0},
        {"MotorInfoX", 142, eStageValueMemberRecord, eStageValueOpGet, 52},
        {"VtoCommand30F", 185, eStageValueMemberNone, eStageValueOpSet, 0},
        {"PlungerValue222", 222, eStageValueMemberFloat32, eStageValueOpGet, 0},
        {"WaterCoolingData", 252, eStageValueMemberRecord, eStageValueOpGet, 32},
    };
    // number() is compared with the number searched for, so each entry knows its own place in the
    // table.
    for (const Case& c : cases) {
        const StageValueInfo* info = ValueCatalogue::find(c.number);
        ASSERT_NE(nullptr, info) << c.number;
        EXPECT_EQ(c.number, info->number());
        EXPECT_STREQ(c.name, info->name);
        EXPECT_EQ(std::string("eStageValueType") + c.name, info->fullName);
        EXPECT_EQ(c.member, info->member) << c.name;
        EXPECT_EQ(c.operations, info->operations) << c.name;
        EXPECT_EQ(c.recordBytes, info->recordBytes) << c.name;
    }
}

TEST(ValueCatalogue, RejectsNumbersPastTheLastValue)
{
    // With 253 entries the last number is 252; 253 and everything above it, up to the largest
    // uint32_t, give nullptr.
    for (uint32_t number : {253u, 254u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(nullptr, ValueCatalogue::find(number)) << number;
}

TEST(ValueCatalogue, FindsValuesByName)
{
    struct Case
    {
        const char* name;
        int number; // -1: not found
    };
    // Names match regardless of case, with or without the eStageValueType prefix, but only as
    // whole words: no trimming of spaces, no prefix of a name, no doubled prefix, and a number
    // written as text is not a name.
    const Case cases[] = {
        {"Heater1Temp", 0},
        {"heater1temp", 0},
        {"HEATER1TEMP", 0},
        {"eStageValueTypeHeater1Temp", 0},
        {"ESTAGEVALUETYPEHEATER1TEMP", 0},
        {"estagevaluetypewatercoolingdata", 252},
        {"StageCommand33COff", 199},
        {"PlungerValue224", 224},
        {"", -1},
        {"eStageValueType", -1},
        {"Heater1Temp ", -1},
        {" Heater1Temp", -1},
        {"Heater1", -1},
        {"eStageValueTypeeStageValueTypeHeater1Temp", -1},
        {"12", -1},
    };
    for (const Case& c : cases) {
        const StageValueInfo* info = ValueCatalogue::find(c.name);
        if (c.number < 0) {
            EXPECT_EQ(nullptr, info) << '"' << c.name << '"';
            continue;
        }
        ASSERT_NE(nullptr, info) << c.name;
        EXPECT_EQ(static_cast<uint32_t>(c.number), info->number()) << c.name;
    }
    // The cast selects the name overload; a null name gives nullptr.
    EXPECT_EQ(nullptr, ValueCatalogue::find(static_cast<const char*>(nullptr)));
}

TEST(ValueCatalogue, LookupLeavesTheTypeAloneOnUnknownNames)
{
    // Starting from a known value shows that failed lookups, including a null name, leave type
    // unchanged, while a hit writes the matching enumerator.
    StageValueType type = eStageValueTypeHumidity;
    EXPECT_FALSE(ValueCatalogue::lookup(nullptr, type));
    EXPECT_FALSE(ValueCatalogue::lookup("NoSuchValue", type));
    EXPECT_EQ(eStageValueTypeHumidity, type);
    EXPECT_TRUE(ValueCatalogue::lookup("tstmode", type));
    EXPECT_EQ(eStageValueTypeTstMode, type);
}

TEST(ValueCatalogue, EveryNameFindsItsOwnEntry)
{
    // All 253 entries must round-trip: looking up either name returns the entry itself, so no two
    // entries share a name even when case is ignored.
    ASSERT_EQ(253u, ValueCatalogue::all().size());
    for (const StageValueInfo& info : ValueCatalogue::all()) {
        EXPECT_EQ(&info, ValueCatalogue::find(info.name)) << info.name;
        EXPECT_EQ(&info, ValueCatalogue::find(info.fullName)) << info.fullName;
    }
}

TEST(ValueCatalogue, NeverAnsweredValuesHaveNoOperations)
{
    // These entries exist in the table but carry no operation flags.
    for (uint32_t number : {6u, 7u, 99u, 227u, 228u}) {
        const StageValueInfo* info = ValueCatalogue::find(number);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(0u, info->operations) << number;
    }
    // find is dereferenced directly here, so both numbers must be in the table.
    EXPECT_TRUE(ValueCatalogue::find(53)->isCommand());
    EXPECT_FALSE(ValueCatalogue::find(52)->isCommand());
}

TEST(ValueCatalogue, MemberNames)
{
    EXPECT_STREQ("vFloat32", ValueCatalogue::memberName(eStageValueMemberFloat32));
    EXPECT_STREQ("none", ValueCatalogue::memberName(eStageValueMemberNone));
    // A value outside the enumerators gives "unknown" rather than nullptr.
    EXPECT_STREQ("unknown", ValueCatalogue::memberName(static_cast<StageValueMember>(99)));
}

} // namespace
} // namespace QuorixSDK
