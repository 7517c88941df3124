/*
 * Builds the stage value catalogue at compile time from the SDK's QUORIX_STAGE_VALUES list and
 * answers questions about it: lookup by number or name with spelling suggestions, each value's
 * unit, and which parts of a box answer it. Units and owners are side tables of inclusive number
 * ranges, searched linearly; a static_assert ties the owner table to the catalogue's ops strings.
 * answeredBy reads the owner tokens of a value's row and tests each against a BoxParts. sourcesOf
 * calls answeredBy on boxes of one part each to list every possible source, so the two follow the
 * same tokens.
 */
#include "ValueTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <initializer_list>

namespace quorix_tool {
namespace {

// Expands each catalogue item into one ValueEntry initializer: the name is stringized and the
// member token pasted onto eStageValueMember, so Float32 becomes eStageValueMemberFloat32.
#define QUORIX_TOOL_VALUE_ENTRY(number, name, member, ops, bytes)                                  \
    ValueEntry{(number), #name, eStageValueMember##member, (ops), (bytes)},

// findValue indexes this array by number, and valueTable promises that entry n is value n, so the
// list must run in number order from zero.
constexpr std::array<ValueEntry, QUORIX_STAGE_VALUE_COUNT> kValues = {
    {QUORIX_STAGE_VALUES(QUORIX_TOOL_VALUE_ENTRY)}};

#undef QUORIX_TOOL_VALUE_ENTRY

// findValue strips this prefix, ignoring case, before matching names.
constexpr std::string_view kPrefix = "eStageValueType";

// ASCII case folding in the C locale; the cast keeps bytes above 127 valid for tolower.
char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // The length check comes first, so the element comparison never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool containsIgnoreCase(std::string_view text, std::string_view part)
{
    // An empty part matches nothing, unlike std::string::find.
    if (part.empty() || part.size() > text.size()) {
        return false;
    }
    // Tries each start position where the part still fits, comparing case-insensitively.
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (equalsIgnoreCase(text.substr(i, part.size()), part)) {
            return true;
        }
    }
    return false;
}

// An inclusive range of value numbers that share one unit.
struct ValueUnit
{
    uint32_t first;
    uint32_t last;
    const char* unit;
};

// Units the catalogue states; the others are the box's own, unchanged.
constexpr ValueUnit kUnits[] = {
    {0, 0, "°C"},    {1, 1, "°C/min"}, {2, 2, "°C"},    {5, 5, "°C"},     {10, 11, "°C"},
    {14, 15, "%"},   {34, 44, "°C"},   {51, 51, "°C"},  {88, 88, "s"},    {98, 98, "°C"},
    {162, 163, "s"}, {165, 165, "°C"}, {166, 167, "s"}, {168, 168, "°C"},
};

// Who answers each value.  Tokens: "controller"; "stage" (every stage),
// "stage!crx!plunger" (every stage but those); a stage class ("vacuum",
// ...: see kStageClasses); "card:N" (an OptionBoardType fitted in a slot);
// "bus:N" (a bus device type present).
struct ValueOwners
{
    uint32_t first;
    uint32_t last;
    const char* owners;
};

// Ranges are inclusive. Tokens in one row are separated by single spaces, and any one token
// answering is enough. Numbers with no row, such as 6 and 7, must be values whose ops string is
// empty, as the static_assert below enforces.
constexpr ValueOwners kOwners[] = {
    {0, 0, "stage!plunger"},
    {1, 2, "stage"},
    {3, 4, "controller"},
    {5, 5, "stage!plunger"},
    {8, 9, "controller"},
    {10, 10, "stage!crx!plunger"},
    {11, 11, "bus:1"},
    {12, 12, "vacuum fdvs"},
    {13, 13, "card:14 card:15"},
    {14, 15, "bus:1"},
    {16, 16, "mds crx"},
    {17, 18, "card:4"},
    {19, 19, "mds crx"},
    {20, 21, "card:5"},
    {22, 22, "mds crx"},
    {23, 24, "card:6"},
    {25, 25, "mds"},
    {26, 26, "card:14 card:15"},
    {27, 27, "vacuum fdvs"},
    {28, 28, "vacuum"},
    {29, 30, "card:7"},
    {31, 31, "gradient"},
    {32, 33, "card:9"},
    {34, 43, "controller"},
    {44, 44, "standard crx fdvs"},
    {45, 45, "dsc dsc2"},
    {46, 48, "stage!crx!plunger"},
    {49, 50, "controller"},
    {51, 51, "crx fdvs"},
    {52, 57, "crx"},
    {58, 59, "controller"},
    {60, 61, "crx"},
    {62, 62, "mds crx"},
    {63, 63, "crx"},
    {64, 64, "tensile"},
    {65, 65, "tensile card:8"},
    {66, 66, "card:8"},
    {67, 67, "tensile"},
    {68, 72, "card:12"},
    {73, 74, "card:1"},
    {75, 75, "hss"},
    {76, 85, "card:1"},
    {86, 88, "hss"},
    {89, 91, "card:1"},
    {92, 92, "card:11"},
    {93, 96, "card:14 card:15"},
    {97, 97, "card:16"},
    {98, 98, "crx"},
    {100, 100, "dsc2"},
    {101, 117, "controller"},
    {118, 118, "card:2"},
    {119, 121, "tensile"},
    {122, 124, "card:12"},
    {125, 125, "tensile"},
    {126, 127, "card:12"},
    {128, 132, "tensile"},
    {133, 133, "standard peltier tc mds tensile"},
    {134, 134, "pressure"},
    {135, 135, "card:4"},
    {136, 136, "card:5"},
    {137, 137, "card:6"},
    {138, 138, "card:7"},
    {139, 139, "card:10"},
    {140, 140, "card:8"},
    {141, 141, "card:9"},
    {142, 142, "card:4"},
    {143, 143, "card:5"},
    {144, 144, "card:6"},
    {145, 145, "card:7"},
    {146, 146, "card:10"},
    {147, 147, "card:8"},
    {148, 148, "card:9"},
    {149, 152, "card:13"},
    {153, 154, "card:3"},
    {155, 155, "card:4"},
    {156, 156, "card:5"},
    {157, 157, "card:6"},
    {158, 158, "card:8"},
    {159, 159, "card:9"},
    {160, 160, "card:7"},
    {161, 161, "card:10"},
    {162, 168, "bus:1"},
    {169, 169, "card:16"},
    {170, 171, "controller"},
    {172, 173, "card:14 card:15"},
    {174, 177, "bus:2"},
    {178, 184, "controller"},
    {185, 186, "card:16"},
    {187, 187, "card:4"},
    {188, 188, "card:5"},
    {189, 193, "crx"},
    {194, 194, "bus:1"},
    {195, 196, "fdvs"},
    {197, 197, "bus:4"},
    {198, 201, "stage"},
    {202, 203, "card:10"},
    {204, 204, "card:1"},
    {205, 208, "card:12"},
    {209, 216, "tensile"},
    {217, 217, "card:12"},
    {218, 226, "plunger"},
    {229, 251, "plunger"},
    {252, 252, "stage!crx!plunger"},
};

/// Every value some object answers has exactly one row of owners, and the
/// never-answered ones have none: a gap would list a value as unanswered.
constexpr bool ownersCoverTheCatalogue()
{
    // Runs entirely at compile time: for each entry it counts the rows whose range holds its
    // number, so both a gap and two overlapping rows fail the build.
    for (const ValueEntry& entry : kValues) {
        int rows = 0;
        for (const ValueOwners& row : kOwners) {
            rows += entry.number >= row.first && entry.number <= row.last ? 1 : 0;
        }
        // An empty ops string marks a value nothing answers, and such a value must have no row at
        // all.
        if (rows != (entry.ops[0] != '\0' ? 1 : 0)) {
            return false;
        }
    }
    return true;
}
static_assert(ownersCoverTheCatalogue(), "kOwners must give each answered value one row");

// A class name as written in owner tokens, with the stage groups that belong to it.
struct StageClass
{
    const char* name;
    std::initializer_list<uint32_t> groups;
};

// The stage classes by the groups whose stage is of the class (or derives
// from it: the temperature-controlled vacuum stage is a vacuum stage, the
// second tensile stage a tensile stage).
const StageClass kStageClasses[] = {
    {"standard", {eStageGroupStandard}},
    {"peltier", {eStageGroupPeltier}},
    {"gradient", {eStageGroupGradient}},
    {"dsc", {eStageGroupDSC}},
    {"dsc2", {eStageGroupDSCV2}},
    {"vacuum", {eStageGroupVacuum, eStageGroupTemperatureControlledVacuum}},
    {"pressure", {eStageGroupPressure}},
    {"mds", {eStageGroupMotorDriven}},
    {"tensile", {eStageGroupTensileTest, eStageGroupTensileTestV2}},
    {"hss", {eStageGroupHSS}},
    {"tc", {eStageGroupTemperatureControlled}},
    {"crx", {eStageGroupCorrelativeMicroscopy}},
    {"fdvs", {eStageGroupFreezeDryingVialSystem}},
    {"plunger", {eStageGroupPlunger}},
};

// Exact, case-sensitive match on the class names; an unknown name gives null, which inClass treats
// as matching no group.
const StageClass* stageClass(std::string_view name)
{
    for (const StageClass& entry : kStageClasses) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

bool inClass(const StageClass* entry, uint32_t group)
{
    return entry != nullptr &&
           std::find(entry->groups.begin(), entry->groups.end(), group) != entry->groups.end();
}

/// The group has a stage class at all (groups 10, 12, 17 and those above 18
/// make no stage).
bool anyStage(uint32_t group)
{
    return std::any_of(std::begin(kStageClasses), std::end(kStageClasses),
                       [group](const StageClass& entry) { return inClass(&entry, group); });
}

bool contains(const std::vector<uint32_t>& list, uint32_t item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool tokenAnswers(std::string_view token, const BoxParts& box)
{
    // Tokens are tried in this order: "controller", anything starting with "stage", "card:" and
    // "bus:" with a number, then a bare class name; a token that fits none answers nothing.
    if (token == "controller") {
        return true;
    }
    if (token.rfind("stage", 0) == 0) {
        // Every stage token needs the box to have a stage, so a group outside every class fails
        // even plain "stage".
        if (!anyStage(box.stageGroup)) {
            return false;
        }
        // "stage!crx!plunger": every stage but the classes named after '!'.
        std::string_view rest = token.substr(5);
        // Trace of "stage!crx!plunger": rest starts as "!crx!plunger"; the first pass drops '!',
        // tests "crx" and keeps "!plunger"; the second tests "plunger" (next is npos, so substr
        // takes the rest) and leaves rest empty. A class name stageClass does not know excludes
        // nothing.
        while (!rest.empty() && rest.front() == '!') {
            rest.remove_prefix(1);
            const size_t next = rest.find('!');
            if (inClass(stageClass(rest.substr(0, next)), box.stageGroup)) {
                return false;
            }
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        }
        return true;
    }
    uint32_t code = 0;
    // Parses decimal digits into the shared code variable; from_chars fails on an empty or
    // non-digit start.
    const auto number = [&code](std::string_view digits) {
        return std::from_chars(digits.data(), digits.data() + digits.size(), code).ec ==
               std::errc();
    };
    if (token.rfind("card:", 0) == 0) {
        // The board type may sit in any slot listed in box.cards.
        return number(token.substr(5)) && contains(box.cards, code);
    }
    if (token.rfind("bus:", 0) == 0) {
        return number(token.substr(4)) && contains(box.busDevices, code);
    }
    // A bare class name answers when the box's stage group belongs to that class.
    return inClass(stageClass(token), box.stageGroup);
}

} // namespace

const char* valueUnit(const ValueEntry& entry)
{
    // The first range holding the number wins; a value outside every range gets an empty string.
    for (const ValueUnit& unit : kUnits) {
        if (entry.number >= unit.first && entry.number <= unit.last) {
            return unit.unit;
        }
    }
    return "";
}

bool answeredBy(const ValueEntry& entry, const BoxParts& box)
{
    // Only the row covering the number matters; the static_assert allows at most one, and the loop
    // returns at the end of that row either way.
    for (const ValueOwners& row : kOwners) {
        if (entry.number < row.first || entry.number > row.last) {
            continue;
        }
        std::string_view owners = row.owners;
        while (!owners.empty()) {
            // Splits at single spaces: "card:14 card:15" tests "card:14" and then "card:15", so a
            // box with board 15 in any slot answers.
            const size_t space = owners.find(' ');
            if (tokenAnswers(owners.substr(0, space), box)) {
                return true;
            }
            owners =
                space == std::string_view::npos ? std::string_view() : owners.substr(space + 1);
        }
        return false;
    }
    return false; // reserved values: nothing answers them
}

ValueSources sourcesOf(const ValueEntry& entry)
{
    ValueSources sources;
    // Asks the owner rows about boxes made of one part each, so that the
    // answer follows the same tokens as answeredBy.
    const auto answers = [&entry](const BoxParts& box) { return answeredBy(entry, box); };
    constexpr uint32_t kNoStage = 0xFFFFFFFFu; // a group no stage class has
    // A box with no stage, cards or bus devices answers only "controller" tokens; such a value is
    // answered by every box, so no other source is listed.
    sources.controller = answers(BoxParts{kNoStage, {}, {}});
    if (sources.controller) {
        return sources;
    }
    // Gathers every group any class names, sorted to give the code order that ValueSources
    // promises.
    std::vector<uint32_t> groups;
    for (const StageClass& row : kStageClasses) {
        groups.insert(groups.end(), row.groups.begin(), row.groups.end());
    }
    std::sort(groups.begin(), groups.end());
    for (const uint32_t group : groups) {
        // Each group is tried on its own; card and bus tokens fail on these boxes because their
        // lists are empty.
        if (answers(BoxParts{group, {}, {}})) {
            sources.stageGroups.push_back(group);
        }
    }
    // Each board code from eOptionBoardTypeHSS through eOptionBoardTypeVTO is tried alone on a
    // stageless box, so only card tokens can answer.
    for (uint32_t card = eOptionBoardTypeHSS; card <= eOptionBoardTypeVTO; ++card) {
        if (answers(BoxParts{kNoStage, {card}, {}})) {
            sources.cards.push_back(card);
        }
    }
    // Likewise each bus device code is tried alone, where only bus tokens can answer.
    for (uint32_t device = eBusDeviceHG55; device <= eBusDeviceCW56; ++device) {
        if (answers(BoxParts{kNoStage, {}, {device}})) {
            sources.busDevices.push_back(device);
        }
    }
    return sources;
}

bool ValueEntry::has(char op) const
{
    // Each op is one character of the ops string, so has('s') looks for an 's' anywhere in it.
    return std::strchr(ops, op) != nullptr;
}

std::span<const ValueEntry> valueTable()
{
    return kValues;
}

ValueLookup findValue(std::string_view text)
{
    ValueLookup lookup;
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Only text made entirely of decimal digits takes the number path: "12" finds value 12, while
    // "-1", "12a" and numbers too large for uint32_t go on to the name search.
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) {
        // A number past the end of the table gives no entry and, because this path returns here,
        // no suggestions.
        if (number < kValues.size()) {
            lookup.entry = &kValues[number];
        }
        return lookup;
    }
    std::string_view name = text;
    // The prefix is optional, so "eStageValueTypeX" and "X" look up the same name.
    if (startsWithIgnoreCase(name, kPrefix)) {
        name.remove_prefix(kPrefix.size());
    }
    for (const ValueEntry& entry : kValues) {
        // An exact case-insensitive match ends the search before any ranking is done.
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
        // The threshold grows with the typed length as max(2, size / 3): a 5-character name admits
        // names within 2 edits, a 12-character one within 4.
        if (distance <= std::max<size_t>(2, name.size() / 3)) {
            ranked.emplace_back(distance, entry.name);
        } else if (name.size() >= 3 && containsIgnoreCase(entry.name, name)) {
            ranked.emplace_back(100 + std::strlen(entry.name), entry.name);
        }
    }
    // The stable sort keeps table order among equal ranks, and at most the first three names are
    // offered.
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
    // A value outside the enumerators gets "?".
    return "?";
}

} // namespace quorix_tool
