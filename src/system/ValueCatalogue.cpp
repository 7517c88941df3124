/*
 * Builds the stage value table at compile time by expanding the public value list once per entry,
 * then checks its shape with static assertions and answers every lookup from that one constant
 * table. Because entry n is proven to be value n, lookup by number is a bounds check and an index.
 * Lookup by name drops an optional prefix and scans the table, comparing without regard to case.
 */
#include "system/ValueCatalogue.h"

#include <array>

namespace QuorixSDK {
namespace {

constexpr std::string_view kPrefix = "eStageValueType";

// Each expansion yields one StageValueInfo and a trailing comma, so the list becomes a brace
// initialiser; parseOperations is constexpr, so each letter string turns into its bits at compile
// time.
#define QUORIX_CATALOGUE_ENTRY(number, name, member, ops, bytes)                                   \
    StageValueInfo{eStageValueType##name,                                                          \
                   #name,                                                                          \
                   "eStageValueType" #name,                                                        \
                   eStageValueMember##member,                                                      \
                   ValueCatalogue::parseOperations(ops),                                           \
                   bytes},

// The element type and the count are deduced from the initialiser, and the assertion below ties
// that count to the public value count.
constexpr std::array kCatalogue = {QUORIX_STAGE_VALUES(QUORIX_CATALOGUE_ENTRY)};

#undef QUORIX_CATALOGUE_ENTRY

static_assert(kCatalogue.size() == QUORIX_STAGE_VALUE_COUNT);

// find(uint32_t) relies on this: a reordered or skipped number would make indexing return the
// wrong entry, so compilation stops instead.
constexpr bool numberedInOrder()
{
    for (size_t i = 0; i < kCatalogue.size(); ++i) {
        if (kCatalogue[i].number() != i)
            return false;
    }
    return true;
}
static_assert(numberedInOrder(), "entry n of the catalogue must be value n");

constexpr bool recordsHaveSizes()
{
    for (const StageValueInfo& info : kCatalogue) {
        // Both sides must agree: a record value with size 0, or any other value with a size, fails
        // the check.
        if ((info.member == eStageValueMemberRecord) != (info.recordBytes != 0))
            return false;
    }
    return true;
}
static_assert(recordsHaveSizes(), "record values, and only they, carry a buffer size");

constexpr char lower(char c) noexcept
{
    // Only ASCII letters are folded; every other byte compares exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equalNoCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

const StageValueInfo* ValueCatalogue::find(uint32_t number) noexcept
{
    return number < kCatalogue.size() ? &kCatalogue[number] : nullptr;
}

const StageValueInfo* ValueCatalogue::find(std::string_view name) noexcept
{
    // The prefix itself is compared without case, so "ESTAGEVALUETYPEheater1temp" becomes
    // "heater1temp" and matches "Heater1Temp"; a name no longer than the prefix is left whole.
    if (name.size() > kPrefix.size() && equalNoCase(name.substr(0, kPrefix.size()), kPrefix))
        name.remove_prefix(kPrefix.size());
    if (name.empty())
        return nullptr;
    // Linear scan in number order, so the first entry whose name matches is returned.
    for (const StageValueInfo& info : kCatalogue) {
        if (equalNoCase(name, info.name))
            return &info;
    }
    return nullptr;
}

const StageValueInfo* ValueCatalogue::find(const char* name) noexcept
{
    return name ? find(std::string_view(name)) : nullptr;
}

bool ValueCatalogue::lookup(const char* name, StageValueType& type) noexcept
{
    const StageValueInfo* info = find(name);
    if (!info)
        return false;
    // `type` is written only after a hit, so on a miss the caller's value stays as it was.
    type = info->type;
    return true;
}

std::span<const StageValueInfo> ValueCatalogue::all() noexcept
{
    return kCatalogue;
}

const char* ValueCatalogue::memberName(StageValueMember member) noexcept
{
    switch (member) {
    case eStageValueMemberNone:
        return "none";
    case eStageValueMemberBoolean:
        return "vBoolean";
    case eStageValueMemberUint32:
        return "vUint32";
    case eStageValueMemberUint16:
        // 16-bit values travel in the 32-bit member, so the label names that member and the width.
        return "vUint32 (16-bit)";
    case eStageValueMemberFloat32:
        return "vFloat32";
    case eStageValueMemberFloatPair:
        return "vUint64 (two floats)";
    case eStageValueMemberTSTMode:
        return "vTSTMode";
    case eStageValueMemberRecord:
        return "vPtr in, vBoolean out";
    case eStageValueMemberUint32SetFloat32Get:
        return "set vUint32, get vFloat32";
    }
    // Reached for an integer cast to StageValueMember that matches none of the cases above.
    return "unknown";
}

} // namespace QuorixSDK
