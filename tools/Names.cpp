/*
 * Maps numeric codes of the SDK to display names, and names back to codes, through constant
 * tables. The flag tables are generated from the SDK's own flag lists, so a flag word's set bits
 * turn into names in table order. Codes used as indexes are checked against the table size and
 * fall back to "unknown", "group N" or null. The parse functions compare names without regard to
 * case and also accept the code written as a number.
 */
#include "Names.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace quorix_tool {
namespace {

struct NamedBit
{
    unsigned bit;
    const char* name;
};

// Each (bit, name) entry of the SDK's flag lists becomes a NamedBit whose name is the identifier
// turned into a string, so the tables keep the lists' order and entries.
#define QUORIX_TOOL_NAMED_BIT(bit, name) NamedBit{(bit), #name},
constexpr NamedBit kStatusBits[] = {QUORIX_CONTROLLER_STATUS_FLAGS(QUORIX_TOOL_NAMED_BIT)};
constexpr NamedBit kStageConfigBits[] = {QUORIX_STAGE_CONFIG_FLAGS(QUORIX_TOOL_NAMED_BIT)};
#undef QUORIX_TOOL_NAMED_BIT

// Searched linearly in both directions: a group code not listed here prints as "group N" and is
// refused by parseStageGroup, even when written as a number.
constexpr std::pair<uint32_t, const char*> kStageGroups[] = {
    {eStageGroupStandard, "Standard"},
    {eStageGroupPeltier, "Peltier"},
    {eStageGroupGradient, "Gradient"},
    {eStageGroupDSC, "DSC"},
    {eStageGroupVacuum, "Vacuum"},
    {eStageGroupPressure, "Pressure"},
    {eStageGroupMotorDriven, "MotorDriven"},
    {eStageGroupTensileTest, "TensileTest"},
    {eStageGroupHSS, "HSS"},
    {eStageGroupTemperatureControlled, "TemperatureControlled"},
    {eStageGroupCorrelativeMicroscopy, "CorrelativeMicroscopy"},
    {eStageGroupTemperatureControlledVacuum, "TemperatureControlledVacuum"},
    {eStageGroupTensileTestV2, "TensileTestV2"},
    {eStageGroupDSCV2, "DSCV2"},
    {eStageGroupFreezeDryingVialSystem, "FreezeDryingVialSystem"},
    {eStageGroupPlunger, "Plunger"},
};

// optionBoardName indexes this table by type code, so each name's position is the code it names;
// inserting or reordering an entry renames every board after it.
constexpr const char* kOptionBoards[] = {
    "none",   "HSS",        "DSC",          "DTC",         "MotorX",     "MotorY",
    "MotorZ", "MotorValve", "MotorTensile", "Motor10511",  "Motor10522", "RS232",
    "TST",    "TTC",        "Vacuum",       "Vacuum10519", "VTO",
};

constexpr const char* kBusDevices[] = {
    "none",   "HG55 humidity generator", "liquid nitrogen pump",
    "keypad", "imaging station",         "CW56 water cooling pump",
};

// A mode's position is its number, used both by tstModeName and by parseTstMode's single-digit
// form.
constexpr const char* kTstModes[] = {"Velocity", "Step", "Cycle", "Force", "Relax", "Stop"};

// Tests each table entry's bit in the word, so the names come out in table order, not bit order;
// for example, a word with bits 0 and 2 set, both listed, yields those two names.
template <typename Bits> std::vector<std::string> setBits(const Bits& bits, uint64_t word)
{
    std::vector<std::string> names;
    for (const NamedBit& entry : bits) {
        if ((word >> entry.bit) & 1u) {
            names.emplace_back(entry.name);
        }
    }
    return names;
}

} // namespace

std::string stageGroupName(uint32_t group)
{
    for (const auto& [code, name] : kStageGroups) {
        if (code == group) {
            return name;
        }
    }
    // An unlisted code still gets a printable name rather than an empty one.
    return "group " + std::to_string(group);
}

bool parseStageGroup(const std::string& text, uint32_t& group)
{
    // Equal length first, then a case-insensitive comparison by character, so "PELTIER" matches
    // "Peltier" but "Pelt" does not.
    const auto sameText = [&text](const char* name) {
        const std::string other = name;
        return text.size() == other.size() &&
               std::equal(text.begin(), text.end(), other.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    for (const auto& [code, name] : kStageGroups) {
        // The number must be exactly the digits std::to_string gives, so a leading zero or a plus
        // sign fails to match.
        if (sameText(name) || text == std::to_string(code)) {
            group = code;
            return true;
        }
    }
    return false;
}

const char* optionBoardName(uint32_t type)
{
    // A type at or past the table's end, for example a newer board type, gives "unknown" rather
    // than reading past the array.
    return type < std::size(kOptionBoards) ? kOptionBoards[type] : "unknown";
}

const char* busDeviceName(uint32_t type)
{
    return type < std::size(kBusDevices) ? kBusDevices[type] : "unknown";
}

const char* tstModeName(uint32_t mode)
{
    return mode < std::size(kTstModes) ? kTstModes[mode] : nullptr;
}

bool parseTstMode(const std::string& text, uint32_t& mode)
{
    for (uint32_t i = 0; i < std::size(kTstModes); ++i) {
        const std::string name = kTstModes[i];
        if (text.size() == name.size() &&
            std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            mode = i;
            return true;
        }
    }
    // Only one digit below the table size is accepted, so "5" gives mode 5 but "6" and "10" are
    // refused.
    if (text.size() == 1 && text[0] >= '0' &&
        text[0] < static_cast<char>('0' + std::size(kTstModes))) {
        mode = static_cast<uint32_t>(text[0] - '0');
        return true;
    }
    return false;
}

const char* sdkErrorName(uint32_t code)
{
// The SDK's error list expands into a chain of comparisons, one per code; the first code equal to
// the value returns its identifier as a string.
#define QUORIX_TOOL_SDK_ERROR(name, value)                                                         \
    if (code == (value)) {                                                                         \
        return #name;                                                                              \
    }
    QUORIX_SDK_ERROR_CODES(QUORIX_TOOL_SDK_ERROR)
#undef QUORIX_TOOL_SDK_ERROR
    return nullptr;
}

std::vector<std::string> statusFlagNames(uint64_t status)
{
    return setBits(kStatusBits, status);
}

std::vector<std::string> stageConfigFlagNames(uint64_t config)
{
    return setBits(kStageConfigBits, config);
}

} // namespace quorix_tool
