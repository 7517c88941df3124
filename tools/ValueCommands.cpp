// get and set.
#include "Commands.h"

#include "Terminal.h"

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
    std::string json = "{";
    for (const ValueEntry* entry : entries) {
        const ValueReading reading =
            readValue(session, *entry, index, out.json ? -1 : decimalsOf(session, *entry));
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

int runSet(Session& session, const std::string& name, const std::vector<std::string>& value)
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
    if (command) {
        std::printf("%s sent\n", entry->name);
    } else {
        std::printf("%s = %s\n", entry->name, value[0].c_str());
    }
    return kExitOk;
}

} // namespace quorix_tool
