#include "ValueTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

namespace quorix_tool {
namespace {

#define QUORIX_TOOL_VALUE_ENTRY(number, name, member, ops, bytes)                                  \
    ValueEntry{(number), #name, eStageValueMember##member, (ops), (bytes)},

constexpr std::array<ValueEntry, QUORIX_STAGE_VALUE_COUNT> kValues = {
    {QUORIX_STAGE_VALUES(QUORIX_TOOL_VALUE_ENTRY)}};

#undef QUORIX_TOOL_VALUE_ENTRY

constexpr std::string_view kPrefix = "eStageValueType";

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool containsIgnoreCase(std::string_view text, std::string_view part)
{
    if (part.empty() || part.size() > text.size()) {
        return false;
    }
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (equalsIgnoreCase(text.substr(i, part.size()), part)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool ValueEntry::has(char op) const
{
    return std::strchr(ops, op) != nullptr;
}

std::span<const ValueEntry> valueTable()
{
    return kValues;
}

size_t editDistance(std::string_view a, std::string_view b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[b.size()];
}

ValueLookup findValue(std::string_view text)
{
    ValueLookup lookup;
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) {
        if (number < kValues.size()) {
            lookup.entry = &kValues[number];
        }
        return lookup;
    }
    std::string_view name = text;
    if (startsWithIgnoreCase(name, kPrefix)) {
        name.remove_prefix(kPrefix.size());
    }
    for (const ValueEntry& entry : kValues) {
        if (equalsIgnoreCase(entry.name, name)) {
            lookup.entry = &entry;
            return lookup;
        }
    }

    // Nothing matched: offer the names closest in spelling, then the names
    // that contain what was typed ("temp" finds the temperatures).
    std::vector<std::pair<size_t, const char*>> ranked;
    for (const ValueEntry& entry : kValues) {
        const size_t distance = editDistance(name, entry.name);
        if (distance <= std::max<size_t>(2, name.size() / 3)) {
            ranked.emplace_back(distance, entry.name);
        } else if (name.size() >= 3 && containsIgnoreCase(entry.name, name)) {
            ranked.emplace_back(100 + std::strlen(entry.name), entry.name);
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < ranked.size() && i < 3; ++i) {
        lookup.suggestions.emplace_back(ranked[i].second);
    }
    return lookup;
}

const char* memberName(StageValueMember member)
{
    switch (member) {
    case eStageValueMemberNone:
        return "None";
    case eStageValueMemberBoolean:
        return "Boolean";
    case eStageValueMemberUint32:
        return "Uint32";
    case eStageValueMemberUint16:
        return "Uint16";
    case eStageValueMemberFloat32:
        return "Float32";
    case eStageValueMemberFloatPair:
        return "FloatPair";
    case eStageValueMemberTSTMode:
        return "TSTMode";
    case eStageValueMemberRecord:
        return "Record";
    case eStageValueMemberUint32SetFloat32Get:
        return "Uint32SetFloat32Get";
    }
    return "?";
}

} // namespace quorix_tool
