// get and set.
#include "Commands.h"

#include "Names.h"
#include "Terminal.h"

#include <algorithm>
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
        {36, "heater2", {eStageValueTypeHeater2Temp, eStageValueTypeHeater2Power}, false, {}, 0},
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
        {46, "waterCoolingSensorFitted", {eStageValueTypeWaterCoolingTemp}, false, {}, 0},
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

/// The names of `entries` that the connected box cannot have, by its stage
/// configuration, cards and bus devices.
std::vector<std::string> unavailable(const Session& session,
                                     const std::vector<const ValueEntry*>& entries)
{
    const uint64_t config = session.message(eQuorixFunctionMsgCode_GetStageConfig).vUint64;
    std::vector<std::string> names;
    for (const ValueEntry* entry : entries) {
        for (const StageFeature& feature : stageFeatures()) {
            const bool belongs = std::find(feature.values.begin(), feature.values.end(),
                                           entry->number) != feature.values.end();
            if (belongs && feature.onlyWithFeature && !hasFeature(config, feature) &&
                !providedElsewhere(session, feature)) {
                names.emplace_back(entry->name);
            }
        }
    }
    return names;
}

} // namespace

ValueReading readValue(const Session& session, const ValueEntry& entry, uint32_t index,
                       int decimals)
{
    ValueReading reading;
    reading.decimals = decimals;
    Variant argument;
    if (entry.member == eStageValueMemberRecord) {
        reading.record.assign(entry.recordBytes, 0);
        argument.vPtr = reading.record.data();
    } else if (entry.indexed()) {
        argument.vUint32 = index;
    }
    reading.variant =
        session.message(eQuorixFunctionMsgCode_GetValue, variantU32(entry.number), argument);
    return reading;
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
    if (const std::vector<std::string> missing = unavailable(session, entries); !missing.empty()) {
        std::string list;
        for (size_t i = 0; i < missing.size(); ++i) {
            list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
        }
        const uint32_t group = session.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
        printError(list + (missing.size() == 1 ? " is" : " are") +
                   " not available on the connected stage (group " + std::to_string(group) + ", " +
                   stageGroupName(group) + ")");
        return kExitFailed;
    }
    std::string json = "{";
    for (const ValueEntry* entry : entries) {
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
    const Variant done =
        session.message(eQuorixFunctionMsgCode_SetValue, variantU32(entry->number), setting);
    if (!done.vBoolean) {
        printError("the connected box did not take " + std::string(entry->name) +
                   (command ? "" : " = " + value[0]));
        return kExitFailed;
    }
    if (out.json) {
        std::string json = "{\"ok\":true,\"name\":\"" + std::string(entry->name) + "\"";
        if (entry->member == eStageValueMemberUint32SetFloat32Get) {
            json += ",\"value\":" + std::to_string(setting.vUint32); // sent as a whole number
        } else if (!command) {
            ValueReading sent;
            sent.variant = setting;
            json += ",\"value\":" + jsonReading(*entry, sent);
        }
        std::printf("%s}\n", json.c_str());
    } else if (command) {
        std::printf("%s sent\n", entry->name);
    } else {
        std::printf("%s = %s\n", entry->name, value[0].c_str());
    }
    return kExitOk;
}

} // namespace quorix_tool
