// get and set.
#include "Commands.h"

#include "Names.h"
#include "Terminal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quorix_tool {

const ValueEntry* lookupOrExplain(const std::string& text)
{
    const ValueLookup lookup = findValue(text);
    if (lookup.entry != nullptr) {
        return lookup.entry;
    }
    std::string message = "unknown value '" + text + "'";
    if (!lookup.suggestions.empty()) {
        message += "; did you mean ";
        for (size_t i = 0; i < lookup.suggestions.size(); ++i) {
            message += (i == 0 ? "" : i + 1 == lookup.suggestions.size() ? " or " : ", ");
            message += lookup.suggestions[i];
        }
        message += "?";
    } else {
        message += " (values are named as in QuorixValues.h, e.g. Heater1Temp, or numbered 0 to " +
                   std::to_string(QUORIX_STAGE_VALUE_COUNT - 1) + ")";
    }
    printError(message);
    return nullptr;
}

int decimalsOf(const Session& session, const ValueEntry& entry)
{
    if (!entry.has('r')) {
        return -1;
    }
    // Mode 0 asks for the number of decimal places, as a float; 0 is also
    // what an unanswered query gives, so it counts as none.
    const float places =
        session
            .message(eQuorixFunctionMsgCode_GetResolution, variantU32(entry.number), variantU32(0))
            .vFloat32;
    return places >= 1.0f && places <= 6.0f ? static_cast<int>(places) : -1;
}

const std::vector<StageFeature>& stageFeatures()
{
    static const std::vector<StageFeature> features = {
        {36,
         "heater2",
         {eStageValueTypeHeater2Temp, eStageValueTypeHeater2Power, eStageValueTypeHeater2LnpSpeed},
         false,
         {},
         0},
        {48,
         "supportsVacuum",
         {eStageValueTypeVacuum, eStageValueTypeVacuumSetPoint},
         true,
         {eOptionBoardTypeVacuum, eOptionBoardTypeVacuum10519},
         0},
        {25, "supportsPressure", {eStageValueTypePressure}, true, {}, 0},
        {52,
         "supportsHumidity",
         {eStageValueTypeHumidity, eStageValueTypeHumiditySetPoint},
         true,
         {},
         eBusDeviceHG55},
        {46,
         "waterCoolingSensorFitted",
         {eStageValueTypeWaterCoolingTemp},
         false,
         {},
         eBusDeviceCW56},
        // The shear cell stage's readings (gap, status, force, shear time)
        // and the correlative stage's (dewar and base temperatures, status
        // and error words, dewar top); their second temperature (base
        // plate, chamber) is heater 2's.  The correlative stage's X/Y/Z
        // positions are not listed: the motor-driven stage answers them too,
        // without this bit.
        {8,
         "hss300Stage",
         {eStageValueTypeHssGapPos, eStageValueTypeHssStatus, eStageValueTypeHssForce,
          eStageValueTypeHssShearTime},
         false,
         {},
         0},
        {9,
         "correlativeStage",
         {eStageValueTypeHeater3Temp, eStageValueTypeHeater4Temp, eStageValueTypeCrxStatus,
          eStageValueTypeCrxError, eStageValueTypeCrxDewarTopTemp},
         false,
         {},
         0},
    };
    return features;
}

bool hasFeature(uint64_t config, const StageFeature& feature)
{
    return ((config >> feature.bit) & 1u) != 0;
}

namespace {

/// A card or bus device of the box may answer the feature's values.
bool providedElsewhere(const Session& session, const StageFeature& feature)
{
    for (uint32_t slot = 1; slot <= 4 && !feature.cards.empty(); ++slot) {
        const uint32_t type =
            session.message(eQuorixFunctionMsgCode_GetOptionBoardType, variantU32(slot)).vUint32;
        if (std::find(feature.cards.begin(), feature.cards.end(), type) != feature.cards.end()) {
            return true;
        }
    }
    return feature.busDevice != 0 &&
           session
               .message(eQuorixFunctionMsgCode_IsBusDeviceConnected, variantU32(feature.busDevice))
               .vBoolean;
}

} // namespace

namespace {

/// Readings no configuration bit names, but whose hardware cannot be there
/// without a feature that has one: a stage without a second heater has no
/// third.  (The readings are not monitored: stages with the feature need
/// not answer them.)
struct ImpliedFit
{
    uint32_t value;
    unsigned bit;
};
constexpr ImpliedFit kImpliedFits[] = {{eStageValueTypeHeater3Temp, 36}};

} // namespace

BoxParts boxParts(const Session& s)
{
    BoxParts box;
    box.stageGroup = s.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        box.cards.push_back(
            s.message(eQuorixFunctionMsgCode_GetOptionBoardType, variantU32(slot)).vUint32);
    }
    for (uint32_t type = eBusDeviceHG55; type <= eBusDeviceCW56; ++type) {
        if (s.message(eQuorixFunctionMsgCode_IsBusDeviceConnected, variantU32(type)).vBoolean) {
            box.busDevices.push_back(type);
        }
    }
    return box;
}

std::vector<ValueFit> valueFits(const Session& session,
                                const std::vector<const ValueEntry*>& entries)
{
    const uint64_t config = session.message(eQuorixFunctionMsgCode_GetStageConfig).vUint64;
    const BoxParts box = boxParts(session);
    std::vector<ValueFit> fits;
    fits.reserve(entries.size());
    for (const ValueEntry* entry : entries) {
        // GetValue gives a zero for a value no part of the box owns, just
        // as for a real zero: only the owners tell the two apart.
        if (!answeredBy(*entry, box)) {
            fits.push_back(ValueFit::kUnavailable);
            continue;
        }
        ValueFit fit = ValueFit::kFitted;
        for (const ImpliedFit& implied : kImpliedFits) {
            if (implied.value == entry->number && ((config >> implied.bit) & 1u) == 0) {
                fit = ValueFit::kNotFitted;
            }
        }
        for (const StageFeature& feature : stageFeatures()) {
            const bool belongs = std::find(feature.values.begin(), feature.values.end(),
                                           entry->number) != feature.values.end();
            if (belongs && !hasFeature(config, feature) && !providedElsewhere(session, feature)) {
                fit = feature.onlyWithFeature ? ValueFit::kUnavailable : ValueFit::kNotFitted;
            }
        }
        fits.push_back(fit);
    }
    return fits;
}

namespace {

/// Values a set leaves with the library's connection until an action uses
/// them, and the option of the command that takes them instead.
struct HeldSetting
{
    uint32_t value;
    const char* option;
};

constexpr HeldSetting kHeldSettings[] = {
    {eStageValueTypeHeater1Rate, "--rate"},
    {eStageValueTypeHeater1Limit, "--limit"},
};

const HeldSetting* heldSetting(uint32_t value)
{
    for (const HeldSetting& held : kHeldSettings) {
        if (held.value == value) {
            return &held;
        }
    }
    return nullptr;
}

/// A set sends at most a command or two; a box that answers has answered
/// them well within this.
constexpr std::chrono::seconds kSetConfirmTimeout{10};

} // namespace

ValueReading readValue(const Session& session, const ValueEntry& entry, uint32_t index,
                       int decimals)
{
    ValueReading reading;
    reading.decimals = decimals;
    Variant argument;
    // Some cards fill a record without saying so (their result stays zero):
    // the buffer starts as a pattern no record consists of, and a changed
    // buffer counts as an answer.
    constexpr uint8_t kUnfilled = 0xA5;
    if (entry.member == eStageValueMemberRecord) {
        reading.record.assign(entry.recordBytes, kUnfilled);
        argument.vPtr = reading.record.data();
    } else if (entry.indexed()) {
        argument.vUint32 = index;
    }
    reading.variant =
        session.message(eQuorixFunctionMsgCode_GetValue, variantU32(entry.number), argument);
    if (entry.member == eStageValueMemberRecord) {
        const bool filled = std::any_of(reading.record.begin(), reading.record.end(),
                                        [](uint8_t byte) { return byte != kUnfilled; });
        if (filled) {
            reading.variant.vBoolean = true;
        } else {
            std::fill(reading.record.begin(), reading.record.end(), uint8_t{0});
        }
    }
    return reading;
}

namespace {

/// "A, B or C".
std::string listOf(const std::vector<std::string>& items, const char* last)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    }
    return text;
}

/// "a stage of group TensileTest or TensileTestV2, or a card of type
/// MotorTensile": what may answer `entry` on some other box.
std::string sourcesText(const ValueEntry& entry)
{
    const ValueSources sources = sourcesOf(entry);
    std::vector<std::string> parts;
    std::vector<std::string> names;
    for (const uint32_t group : sources.stageGroups) {
        names.push_back(stageGroupName(group));
    }
    if (!names.empty()) {
        parts.push_back("a stage of group " + listOf(names, " or "));
    }
    names.clear();
    for (const uint32_t card : sources.cards) {
        names.emplace_back(optionBoardName(card));
    }
    if (!names.empty()) {
        parts.push_back("a card of type " + listOf(names, " or "));
    }
    for (const uint32_t device : sources.busDevices) {
        parts.push_back(std::string("the ") + busDeviceName(device));
    }
    return listOf(parts, ", or ");
}

} // namespace

void refuseUnavailable(const Session& session, const std::vector<const ValueEntry*>& entries)
{
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const ValueEntry* entry : entries) {
        names.emplace_back(entry->name);
    }
    const uint32_t group = session.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
    printError(listOf(names, " and ") + (names.size() == 1 ? " is" : " are") +
               " not available on this box (stage group " + std::to_string(group) + ", " +
               stageGroupName(group) + ")");
    // Where each comes from, when nothing on this box answers it at all.
    const BoxParts box = boxParts(session);
    for (const ValueEntry* entry : entries) {
        if (const std::string from = sourcesText(*entry);
            !answeredBy(*entry, box) && !from.empty()) {
            printError(std::string(entry->name) + " comes from " + from);
        }
    }
}

int runGet(Session& session, const OutputOptions& out, const std::vector<std::string>& names,
           uint32_t index)
{
    std::vector<const ValueEntry*> entries;
    for (const std::string& name : names) {
        const ValueEntry* entry = lookupOrExplain(name);
        if (entry == nullptr) {
            return kExitUsage;
        }
        if (!entry->readable()) {
            printError(std::string(entry->name) +
                       (entry->writable() ? " is a command or write-only; use 'quorix set'"
                                          : " is never answered"));
            return kExitUsage;
        }
        entries.push_back(entry);
    }
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    const std::vector<ValueFit> fits = valueFits(session, entries);
    std::vector<const ValueEntry*> missing;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (fits[i] == ValueFit::kUnavailable) {
            missing.push_back(entries[i]);
        }
    }
    if (!missing.empty()) {
        refuseUnavailable(session, missing);
        return kExitFailed;
    }
    std::string json = "{";
    for (size_t i = 0; i < entries.size(); ++i) {
        const ValueEntry* entry = entries[i];
        // The library answers these from the status block all the same
        // (often a reset value of 25 C): no reading to show.
        if (fits[i] == ValueFit::kNotFitted) {
            if (out.json) {
                json += (json.size() > 1 ? ",\"" : "\"") + std::string(entry->name) + "\":null";
            } else {
                std::printf("%s = not fitted\n", entry->name);
            }
            continue;
        }
        const ValueReading reading = readValue(session, *entry, index, decimalsOf(session, *entry));
        if (out.json) {
            json += (json.size() > 1 ? ",\"" : "\"") + std::string(entry->name) +
                    "\":" + jsonReading(*entry, reading);
        } else {
            std::printf("%s = %s\n", entry->name, formatReading(*entry, reading).c_str());
        }
    }
    if (out.json) {
        std::printf("%s}\n", json.c_str());
    }
    return kExitOk;
}

int runSet(Session& session, const OutputOptions& out, const std::string& name,
           const std::vector<std::string>& value)
{
    const ValueEntry* entry = lookupOrExplain(name);
    if (entry == nullptr) {
        return kExitUsage;
    }
    if (!entry->writable()) {
        printError(std::string(entry->name) + " is read-only");
        return kExitUsage;
    }
    const bool command = entry->member == eStageValueMemberNone;
    if (!command && value.size() != 1) {
        printError(std::string("set ") + entry->name + " needs one value (" +
                   memberName(entry->member) + ")");
        return kExitUsage;
    }
    if (command && !value.empty()) {
        printError(std::string(entry->name) + " is a command and takes no value");
        return kExitUsage;
    }
    Variant setting;
    std::string error;
    if (!command && !parseSetting(*entry, value[0], setting, error)) {
        printError("bad value '" + value[0] + "' for " + entry->name + ": " + error);
        return kExitUsage;
    }
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    // The library refuses a value nothing on the box owns; say why before
    // "did not take" could suggest the box turned the value down.
    if (!answeredBy(*entry, boxParts(session))) {
        refuseUnavailable(session, {entry});
        return kExitFailed;
    }
    // Where the catalogue has limits and the connected box gives a real
    // range, refuse values outside it before sending anything.
    if (entry->member == eStageValueMemberFloat32 && entry->has('M') && entry->has('m')) {
        const float low =
            session.message(eQuorixFunctionMsgCode_GetMinValue, variantU32(entry->number)).vFloat32;
        const float high =
            session.message(eQuorixFunctionMsgCode_GetMaxValue, variantU32(entry->number)).vFloat32;
        if (high > low && (setting.vFloat32 < low || setting.vFloat32 > high)) {
            printError(std::string(entry->name) + " " + formatFloat(setting.vFloat32) +
                       " is outside the range " + formatFloat(low) + " to " + formatFloat(high) +
                       " of the connected box");
            return kExitFailed;
        }
    }
    // The ramp's limit and rate stay with the library's connection until a
    // ramp starts (only a running ramp takes them at once), and the
    // connection ends with this command: such a set would change nothing.
    const HeldSetting* held = heldSetting(entry->number);
    if (held != nullptr && !session.heating()) {
        printError(std::string(entry->name) +
                   " is kept by the library's connection only until heating starts, and the "
                   "connection ends with this command: nothing was changed. Use 'quorix heat " +
                   held->option + " " + value[0] + " ...' to start a ramp with it");
        return kExitFailed;
    }
    const Variant done =
        session.message(eQuorixFunctionMsgCode_SetValue, variantU32(entry->number), setting);
    if (!done.vBoolean) {
        printError("the connected box did not take " + std::string(entry->name) +
                   (command ? "" : " = " + value[0]));
        return kExitFailed;
    }
    // The library only queued what the set sends: success once the box has
    // answered it, so that the end of the connection cannot drop it.
    if (const Confirmation confirmation = session.waitForReplies(1, kSetConfirmTimeout);
        confirmation != Confirmation::kConfirmed) {
        const struct
        {
            Confirmation confirmation;
            const char* why;
        } kWhy[] = {
            {Confirmation::kFailed, " (a command went unanswered)"},
            {Confirmation::kLost, " (the connection was lost)"},
            {Confirmation::kInterrupted, " (interrupted)"},
            {Confirmation::kUnmatched, " (this box's replies cannot be matched to commands)"},
        };
        std::string why = " within " + std::to_string(kSetConfirmTimeout.count()) + " s";
        for (const auto& item : kWhy) {
            if (item.confirmation == confirmation) {
                why = item.why;
            }
        }
        printError(std::string("the box did not confirm ") + entry->name + why +
                   "; it may or may not have been taken");
        return confirmation == Confirmation::kInterrupted ? kExitInterrupted : kExitFailed;
    }
    // Show what the library holds now, not the text typed.
    ValueReading shown;
    shown.variant = setting;
    if (!command && entry->readable()) {
        shown = readValue(session, *entry, 0, out.json ? -1 : decimalsOf(session, *entry));
    }
    if (out.json) {
        std::string json = "{\"ok\":true,\"name\":\"" + std::string(entry->name) + "\"";
        if (entry->member == eStageValueMemberUint32SetFloat32Get && !entry->readable()) {
            json += ",\"value\":" + std::to_string(setting.vUint32); // sent as a whole number
        } else if (!command) {
            json += ",\"value\":" + jsonReading(*entry, shown);
        }
        std::printf("%s}\n", json.c_str());
    } else if (command) {
        std::printf("%s sent\n", entry->name);
    } else if (entry->member == eStageValueMemberUint32SetFloat32Get && !entry->readable()) {
        std::printf("%s = %u\n", entry->name, setting.vUint32);
    } else {
        std::printf("%s = %s\n", entry->name, formatReading(*entry, shown).c_str());
    }
    return kExitOk;
}

} // namespace quorix_tool
