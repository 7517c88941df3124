// The stage value catalogue inside the library: one table, built from the
// public list QUORIX_STAGE_VALUES, that gives for each of the 253 values its
// number, its names, the Variant member it travels in, the operations some
// object answers for it and, for record values, the caller buffer size.
//
// The table is data only; which object answers a value is decided by the
// controller's value routing.  It serves logging, the command-line tool's
// name lookup and checks that a number names a value at all.
//
//     const StageValueInfo* info = ValueCatalogue::find("heater1temp");
//     if (info && info->has(eStageValueOpSet)) ...
//
// Thread safety: the table is constant; every function may be called from
// any thread, also during static initialisation.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace QuorixSDK {

/// Operations of a stage value, as bits of StageValueInfo::operations.
enum StageValueOperation : uint32_t
{
    eStageValueOpGet = 1u << 0,        ///< g: read
    eStageValueOpSet = 1u << 1,        ///< s: write (a command when not readable)
    eStageValueOpMax = 1u << 2,        ///< M: maximum
    eStageValueOpMin = 1u << 3,        ///< m: minimum
    eStageValueOpResolution = 1u << 4, ///< r: resolution
    eStageValueOpIndexed = 1u << 5     ///< i: the get takes an index in vUint32
};

/// One entry of the catalogue.
struct StageValueInfo
{
    StageValueType type;
    const char* name;     ///< without prefix, e.g. "Heater1Temp"
    const char* fullName; ///< the enumerator, e.g. "eStageValueTypeHeater1Temp"
    StageValueMember member;
    uint32_t operations;  ///< StageValueOperation bits; 0: never answered
    uint32_t recordBytes; ///< for eStageValueMemberRecord, the buffer size; else 0

    constexpr uint32_t number() const noexcept { return static_cast<uint32_t>(type); }
    constexpr bool has(StageValueOperation op) const noexcept { return (operations & op) != 0; }
    /// A command: written, never read.
    constexpr bool isCommand() const noexcept
    {
        return has(eStageValueOpSet) && !has(eStageValueOpGet);
    }
};

class ValueCatalogue
{
public:
    /// The entry of value `number`, or null when no value has that number
    /// (anything above 252).
    static const StageValueInfo* find(uint32_t number) noexcept;

    /// The entry named `name`, compared without regard to case, with or
    /// without the prefix "eStageValueType"; null for an unknown, empty or
    /// null name.
    static const StageValueInfo* find(std::string_view name) noexcept;
    static const StageValueInfo* find(const char* name) noexcept;

    /// Looks `name` up as find() does and stores its type in `type`; false,
    /// leaving `type` alone, when the name is unknown.
    static bool lookup(const char* name, StageValueType& type) noexcept;

    /// Every entry, in number order (entry n is value n).
    static std::span<const StageValueInfo> all() noexcept;

    /// The Variant member's name for logs and tools ("vFloat32", ...; "none").
    static const char* memberName(StageValueMember member) noexcept;

    /// The operations of an entry as letters of "gsMmri" (empty when none).
    static constexpr uint32_t parseOperations(const char* letters) noexcept
    {
        uint32_t ops = 0;
        for (; letters && *letters; ++letters) {
            switch (*letters) {
            case 'g':
                ops |= eStageValueOpGet;
                break;
            case 's':
                ops |= eStageValueOpSet;
                break;
            case 'M':
                ops |= eStageValueOpMax;
                break;
            case 'm':
                ops |= eStageValueOpMin;
                break;
            case 'r':
                ops |= eStageValueOpResolution;
                break;
            case 'i':
                ops |= eStageValueOpIndexed;
                break;
            default:
                break;
            }
        }
        return ops;
    }
};

} // namespace QuorixSDK
