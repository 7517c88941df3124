// list and info.
#include "Commands.h"

#include "CardCommands.h"

#include "Names.h"
#include "Terminal.h"
#include "UsbAccess.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace quorix_tool {
namespace {

std::string fieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

std::string hex64(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

/// An ordered list of sections of key/value pairs, printed as aligned text
/// or as one JSON object.  Values marked raw are JSON already.
class Report
{
public:
    void section(std::string name) { sections_.push_back({std::move(name), {}}); }
    void add(std::string key, std::string value, bool raw = false)
    {
        sections_.back().fields.push_back({std::move(key), std::move(value), raw});
    }
    void addNumber(std::string key, const std::string& value) { add(std::move(key), value, true); }

    void print(bool json) const
    {
        if (json) {
            std::string out = "{";
            for (size_t s = 0; s < sections_.size(); ++s) {
                out += (s == 0 ? "\"" : ",\"") + jsonEscape(sections_[s].name) + "\":{";
                const auto& fields = sections_[s].fields;
                for (size_t f = 0; f < fields.size(); ++f) {
                    out += (f == 0 ? "\"" : ",\"") + jsonEscape(fields[f].key) + "\":";
                    out +=
                        fields[f].raw ? fields[f].value : "\"" + jsonEscape(fields[f].value) + "\"";
                }
                out += "}";
            }
            std::printf("%s}\n", out.c_str());
            return;
        }
        for (size_t s = 0; s < sections_.size(); ++s) {
            std::printf("%s%s\n", s == 0 ? "" : "\n", sections_[s].name.c_str());
            for (const Field& field : sections_[s].fields) {
                std::printf("  %-18s %s\n", (field.key + ":").c_str(), field.value.c_str());
            }
        }
    }

private:
    struct Field
    {
        std::string key;
        std::string value;
        bool raw;
    };
    struct Section
    {
        std::string name;
        std::vector<Field> fields;
    };
    std::vector<Section> sections_;
};

std::string joined(const std::vector<std::string>& names, const char* none)
{
    if (names.empty()) {
        return none;
    }
    std::string out;
    for (const std::string& name : names) {
        out += (out.empty() ? "" : " ") + name;
    }
    return out;
}

std::string jsonList(const std::vector<std::string>& names)
{
    std::string out = "[";
    for (const std::string& name : names) {
        out += (out.size() > 1 ? ",\"" : "\"") + jsonEscape(name) + "\"";
    }
    return out + "]";
}

} // namespace

int runList(Session& session, const OutputOptions& out, bool includePumps)
{
    if (const int code = session.start(); code != kExitOk) {
        return code;
    }
    const uint32_t found =
        session.message(eQuorixFunctionMsgCode_CountUSBDevices, variantU32(includePumps ? 1 : 0))
            .vUint32;
    std::vector<USBDeviceInfo> devices(found);
    uint32_t listed = 0;
    if (found > 0) {
        listed = session
                     .message(eQuorixFunctionMsgCode_ListUSBDevices, variantPtr(devices.data()),
                              variantU32(found), variantU32(includePumps ? 1 : 0))
                     .vUint32;
        devices.resize(std::min(listed, found));
    }
    if (out.json) {
        std::string json = "[";
        for (const USBDeviceInfo& device : devices) {
            char ids[64];
            std::snprintf(ids, sizeof ids, "{\"vendorID\":%u,\"productID\":%u,", device.vendorID,
                          device.productID);
            json += (json.size() > 1 ? "," : "") + std::string(ids) + "\"serialNumber\":\"" +
                    jsonEscape(fieldText(device.serialNumber, sizeof device.serialNumber)) +
                    "\",\"manufacturer\":\"" +
                    jsonEscape(fieldText(device.manufacturer, sizeof device.manufacturer)) +
                    "\",\"product\":\"" +
                    jsonEscape(fieldText(device.product, sizeof device.product)) + "\"}";
        }
        std::printf("%s]\n", json.c_str());
    } else if (!devices.empty()) {
        std::printf("%-17s %-9s %-25s %s\n", "SERIAL", "ID", "MANUFACTURER", "PRODUCT");
        for (const USBDeviceInfo& device : devices) {
            std::printf("%-17s %04x:%04x %-25s %s\n",
                        fieldText(device.serialNumber, sizeof device.serialNumber).c_str(),
                        device.vendorID, device.productID,
                        fieldText(device.manufacturer, sizeof device.manufacturer).c_str(),
                        fieldText(device.product, sizeof device.product).c_str());
        }
    }
    // A controller the user may not open is listed without its serial
    // number (it cannot be read): name the udev rule either way.
    const std::string blocked = inaccessibleUsbController();
    if (!blocked.empty()) {
        printError("no permission to open the USB controller " + blocked +
                   "; install the udev rule '" + udevRule() +
                   "' as /etc/udev/rules.d/60-quorix.rules and replug it");
    }
    if (devices.empty()) {
        if (blocked.empty()) {
            printError("no controller found on USB");
        }
        return kExitNoDevice;
    }
    return kExitOk;
}

int runInfo(Session& session, const OutputOptions& out)
{
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    const Session& s = session;
    Report report;

    report.section("connection");
    report.add("target", s.target());
    report.addNumber("handle", std::to_string(s.handle()));
    report.addNumber("data rate ms",
                     std::to_string(s.message(eQuorixFunctionMsgCode_GetDataRate).vUint32));

    report.section("controller");
    report.add("name", s.sizedText(eQuorixFunctionMsgCode_GetControllerName, 25));
    report.add("serial", s.sizedText(eQuorixFunctionMsgCode_GetControllerSerial, 17));
    report.addNumber("model",
                     std::to_string(s.message(eQuorixFunctionMsgCode_GetControllerId).vUint32));
    report.add("firmware", s.sizedText(eQuorixFunctionMsgCode_GetControllerFirmwareVersion, 20));
    report.add("hardware", s.sizedText(eQuorixFunctionMsgCode_GetControllerHardwareVersion, 6));
    report.add("configuration",
               hex64(s.message(eQuorixFunctionMsgCode_GetControllerConfig).vUint64));
    const uint32_t error = s.message(eQuorixFunctionMsgCode_GetControllerError).vUint32;
    const char* errorText = quorixControllerErrorText(error);
    report.add("error",
               std::to_string(error) +
                   (errorText != nullptr ? std::string(" (") + errorText + ")" : std::string()));
    const std::vector<std::string> status =
        statusFlagNames(s.message(eQuorixFunctionMsgCode_GetStatus).vUint64);
    if (out.json) {
        report.addNumber("status", jsonList(status));
    } else {
        report.add("status", joined(status, "-"));
    }

    report.section("stage");
    report.add("name", s.sizedText(eQuorixFunctionMsgCode_GetStageName, 25));
    report.add("serial", s.sizedText(eQuorixFunctionMsgCode_GetStageSerial, 17));
    report.addNumber("id", std::to_string(s.message(eQuorixFunctionMsgCode_GetStageId).vUint32));
    const uint32_t group = s.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
    report.add("group", std::to_string(group) + " (" + stageGroupName(group) + ")");
    report.add("firmware", s.sizedText(eQuorixFunctionMsgCode_GetStageFirmwareVersion, 12));
    report.add("hardware", s.sizedText(eQuorixFunctionMsgCode_GetStageHardwareVersion, 6));
    const uint64_t config = s.message(eQuorixFunctionMsgCode_GetStageConfig).vUint64;
    const std::vector<std::string> features = stageConfigFlagNames(config);
    if (out.json) {
        report.addNumber("features", jsonList(features));
    } else {
        report.add("features", joined(features, "-"));
    }

    report.section("limits");
    for (uint32_t heater = 1; heater <= 2; ++heater) {
        if (heater == 2 && ((config >> 36) & 1u) == 0) {
            continue; // no second heater
        }
        float limits[5] = {};
        s.message(eQuorixFunctionMsgCode_GetHeaterLimits, variantPtr(limits), variantU32(heater));
        const std::string prefix = "heater " + std::to_string(heater);
        if (out.json) {
            report.addNumber(prefix, "{\"min\":" + jsonNumber(limits[0]) +
                                         ",\"max\":" + jsonNumber(limits[1]) +
                                         ",\"maxRate\":" + jsonNumber(limits[2]) + "}");
        } else {
            report.add(prefix, formatFloat(limits[0]) + " to " + formatFloat(limits[1]) +
                                   " C, ramp up to " + formatFloat(limits[2]) + " C/min");
        }
    }

    report.section("cards");
    for (const CardListing& card : listCards(s)) {
        const std::string slot = "slot " + std::to_string(card.slot);
        if (out.json) {
            report.addNumber(slot, cardJson(card));
        } else {
            report.add(slot, cardSummary(card));
        }
    }

    report.section("bus devices");
    bool anyDevice = false;
    for (uint32_t type = eBusDeviceHG55; type <= eBusDeviceCW56; ++type) {
        if (!s.message(eQuorixFunctionMsgCode_IsBusDeviceConnected, variantU32(type)).vBoolean) {
            continue;
        }
        anyDevice = true;
        std::string text =
            s.fixedText(eQuorixFunctionMsgCode_GetBusDeviceName, 25, variantU32(type));
        const std::string serial =
            s.fixedText(eQuorixFunctionMsgCode_GetBusDeviceSerial, 17, variantU32(type));
        const std::string firmware =
            s.fixedText(eQuorixFunctionMsgCode_GetBusDeviceFirmwareVersion, 6, variantU32(type));
        if (!serial.empty()) {
            text += ", serial " + serial;
        }
        if (!firmware.empty()) {
            text += ", firmware " + firmware;
        }
        report.add(busDeviceName(type), text);
    }
    if (!anyDevice && !out.json) {
        report.add("none", "-");
    }

    report.print(out.json);
    return kExitOk;
}

} // namespace quorix_tool
