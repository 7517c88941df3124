// ValueTable: the stage value catalogue of the public header as a table the
// tool can search by name or number.
//
// Names are those of the StageValueType enumerators.  Lookups ignore case
// and accept the name with or without its "eStageValueType" prefix, or the
// value's number; a failed lookup offers the closest names.
//
// Thread safety: the table is immutable; every function may be called from
// any thread.
#pragma once

#include "EditDistance.h"
#include "quorix/QuorixSDK.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorix_tool {

struct ValueEntry
{
    uint32_t number;
    const char* name; // without the eStageValueType prefix
    StageValueMember member;
    const char* ops; // g get, s set, M max, m min, r resolution, i indexed get
    uint32_t recordBytes;

    bool has(char op) const;
    bool readable() const { return has('g'); }
    bool writable() const { return has('s'); }
    bool indexed() const { return has('i'); }
};

/// Every catalogue entry, in number order (entry n is value n).
std::span<const ValueEntry> valueTable();

struct ValueLookup
{
    const ValueEntry* entry = nullptr;    // null when nothing matched
    std::vector<std::string> suggestions; // closest names when nothing matched
};

/// Finds a value by name (any case, prefix optional) or by number.
ValueLookup findValue(std::string_view text);

/// The unit the value is given in ("°C", "%", "s", "°C/min"); empty where
/// the box's own unit is passed through unchanged.
const char* valueUnit(const ValueEntry& entry);

/// What a box has fitted that may answer values: its stage group, the card
/// types of its four slots and the bus devices present.
struct BoxParts
{
    uint32_t stageGroup = 0;
    std::vector<uint32_t> cards;      // OptionBoardType of each slot
    std::vector<uint32_t> busDevices; // bus device types present
};

/// Some part of `box` (the controller itself, the stage, a card or a bus
/// device) answers `entry`.
bool answeredBy(const ValueEntry& entry, const BoxParts& box);

/// Every part that may answer a value on some box: for a message that says
/// where a value the connected box lacks comes from.
struct ValueSources
{
    bool controller = false;
    std::vector<uint32_t> stageGroups; // StageGroup codes, in code order
    std::vector<uint32_t> cards;       // OptionBoardType codes
    std::vector<uint32_t> busDevices;  // bus device types
};
ValueSources sourcesOf(const ValueEntry& entry);

/// The member's name as the catalogue writes it ("Float32", ...).
const char* memberName(StageValueMember member);

/// Case-insensitive edit distance, for suggestions; the simulator's options
/// use the same one.
using QuorixSDK::sim::editDistance;

} // namespace quorix_tool
