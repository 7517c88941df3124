// list, info and values.
#include "BusCommands.h"
#include "Commands.h"

#include "CardCommands.h"
#include "Json.h"
#include "MotorCommands.h"
#include "Names.h"
#include "Terminal.h"
#include "UsbAccess.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quorix_tool {
namespace {

// A fixed-size field may be filled to its full size with no terminator; strnlen stops at the size,
// so a full field is read to its last byte and no further.
std::string fieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// Always "0x" and sixteen zero-padded hex digits, 19 bytes with the terminator, within the 24-byte
// buffer.
std::string hex64(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

/// An ordered list of sections of key/value pairs, printed as aligned text
/// or as one JSON object whose keys are the texts in lower camel case.
class Report
{
public:
    // Every add goes to the section opened last, so a section must be opened before the first add.
    void section(std::string name) { sections_.push_back({std::move(name), {}}); }
    // A plain text field: the same string serves the text and the JSON form.
    void add(std::string key, std::string value)
    {
        Json json = value;
        sections_.back().fields.push_back({std::move(key), std::move(value), std::move(json)});
    }
    /// A field whose text and JSON differ (numbers, lists, objects); with an
    /// empty text, a field of the JSON form only.
    void add(std::string key, std::string value, Json json)
    {
        sections_.back().fields.push_back({std::move(key), std::move(value), std::move(json)});
    }

    // Keys pass through jsonKey, so two keys of one section that give the same JSON key leave only
    // the later value.
    void print(bool json) const
    {
        if (json) {
            Json out = Json::object();
            for (const Section& section : sections_) {
                Json fields = Json::object();
                for (const Field& field : section.fields) {
                    fields[jsonKey(field.key)] = field.json;
                }
                out[jsonKey(section.name)] = std::move(fields);
            }
            printJson(out);
            return;
        }
        // Every section after the first is preceded by a blank line; each field is indented two
        // spaces, with the key and its colon padded to 18 columns.
        for (size_t s = 0; s < sections_.size(); ++s) {
            std::printf("%s%s\n", s == 0 ? "" : "\n", sections_[s].name.c_str());
            for (const Field& field : sections_[s].fields) {
                if (field.value.empty()) {
                    continue; // a field of the JSON form only
                }
                std::printf("  %-18s %s\n", (field.key + ":").c_str(), field.value.c_str());
            }
        }
    }

private:
    struct Field
    {
        std::string key;
        std::string value;
        Json json;
    };
    struct Section
    {
        std::string name;
        std::vector<Field> fields;
    };
    std::vector<Section> sections_;
};

// Joins the names with single spaces and gives `none` for an empty list: {"a", "b"} gives "a b".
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

/// "get set", "set", "limits": what the catalogue lets a caller do.
std::string accessText(const ValueEntry& entry)
{
    std::string text;
    const auto add = [&text](const char* word) {
        text += (text.empty() ? "" : " ") + std::string(word);
    };
    // A readable value that takes an index shows as "get[i]".
    if (entry.readable()) {
        add(entry.indexed() ? "get[i]" : "get");
    }
    if (entry.writable()) {
        // A writable value with no member type, or one that cannot be read back, is a command; a
        // readable, writable, unindexed value gives "get set".
        add(entry.member == eStageValueMemberNone || !entry.readable() ? "command" : "set");
    }
    // A value that is neither readable nor writable but carries 'M' or 'm' shows "limits"; one
    // with none of these shows "-".
    if (!entry.readable() && !entry.writable() && (entry.has('M') || entry.has('m'))) {
        add("limits");
    }
    return text.empty() ? "-" : text;
}

} // namespace

int runList(Session& session, const OutputOptions& out, bool includePumps)
{
    // start rather than open: listing needs the library but no connected box.
    if (const int code = session.start(); code != kExitOk) {
        return code;
    }
    // Count and list are both passed the same pump flag, so the list is sized for the devices it
    // is asked for.
    const uint32_t found =
        session.message(eQuorixFunctionMsgCode_CountUSBDevices, variantU32(includePumps ? 1 : 0))
            .vUint32;
    std::vector<USBDeviceInfo> devices(found);
    uint32_t listed = 0;
    if (found > 0) {
        // The list may come back shorter than the count, and more than counted are never kept:
        // with 3 counted and 2 listed, the vector shrinks to 2.
        listed = session
                     .message(eQuorixFunctionMsgCode_ListUSBDevices, variantPtr(devices.data()),
                              variantU32(found), variantU32(includePumps ? 1 : 0))
                     .vUint32;
        devices.resize(std::min(listed, found));
    }
    // Serial ports are listed whatever the USB search found.
    const std::vector<SerialPortInfo> ports = serialPorts();
    if (out.json) {
        Json controllers = Json::array();
        for (const USBDeviceInfo& device : devices) {
            controllers.push_back({
                {"vendorID", device.vendorID},
                {"productID", device.productID},
                {"serialNumber", fieldText(device.serialNumber, sizeof device.serialNumber)},
                {"manufacturer", fieldText(device.manufacturer, sizeof device.manufacturer)},
                {"product", fieldText(device.product, sizeof device.product)},
            });
        }
        Json serial = Json::array();
        for (const SerialPortInfo& port : ports) {
            serial.push_back({{"path", port.path},
                              {"description", port.description},
                              {"accessible", port.accessible}});
        }
        printJson({{"controllers", std::move(controllers)}, {"serialPorts", std::move(serial)}});
    } else {
        if (!devices.empty()) {
            std::printf("%-17s %-9s %-25s %s\n", "SERIAL", "ID", "MANUFACTURER", "PRODUCT");
            for (const USBDeviceInfo& device : devices) {
                std::printf("%-17s %04x:%04x %-25s %s\n",
                            fieldText(device.serialNumber, sizeof device.serialNumber).c_str(),
                            device.vendorID, device.productID,
                            fieldText(device.manufacturer, sizeof device.manufacturer).c_str(),
                            fieldText(device.product, sizeof device.product).c_str());
            }
        }
        if (!ports.empty()) {
            // A box on RS-232 says nothing until it is opened: these are
            // the places one may be, for --port.
            std::printf("%s%-17s %s\n", devices.empty() ? "" : "\n", "SERIAL PORT", "DESCRIPTION");
            for (const SerialPortInfo& port : ports) {
                std::printf("%-17s %s%s\n", port.path.c_str(), port.description.c_str(),
                            port.accessible ? "" : " (no permission)");
            }
        }
    }
    // A controller the user may not open is listed without its serial
    // number (it cannot be read): name the udev rule either way.
    const std::string blocked = inaccessibleUsbController();
    // The permission message is printed in text and JSON mode alike.
    if (!blocked.empty()) {
        printError("no permission to open the USB controller " + blocked +
                   "; install the udev rule '" + udevRule() +
                   "' as /etc/udev/rules.d/60-quorix.rules and replug it");
    }
    // Serial ports are where a box may be: listing one is a result, even
    // though only opening it tells whether a box answers there.
    if (devices.empty() && ports.empty()) {
        // Once a blocked controller has been reported, no second error is printed, but the exit
        // code is still kExitNoDevice.
        if (blocked.empty()) {
            printError("no controller found on USB and no serial port");
        }
        // Any USB device or serial port found makes the run succeed.
        return kExitNoDevice;
    }
    return kExitOk;
}

/// The devices on the box's bus, each with its identity and state.
void addBusDeviceSection(Report& report, const Session& s, const OutputOptions& out)
{
    report.section("bus devices");
    const std::vector<BusDeviceListing> devices = listBusDevices(s);
    for (const BusDeviceListing& device : devices) {
        report.add(busDeviceName(device.type), device.text, device.json);
    }
    // An empty section gets a "none" line in text mode; in JSON it stays an empty object.
    if (devices.empty() && !out.json) {
        report.add("none", "-");
    }
}

int runInfo(Session& session, const OutputOptions& out)
{
    // Unlike runList's start, open needs a box; if it fails, nothing is printed and its code is
    // returned.
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    const Session& s = session;
    Report report;

    // Sections print in the order they are added here, in text and in JSON.
    report.section("connection");
    report.add("target", s.target());
    // Numeric fields give a string for the aligned text and the number itself for JSON.
    report.add("handle", std::to_string(s.handle()), s.handle());
    const uint32_t dataRate = s.message(eQuorixFunctionMsgCode_GetDataRate).vUint32;
    report.add("data rate ms", std::to_string(dataRate), dataRate);

    report.section("controller");
    // Each sizedText call passes the buffer size that message's text is read into.
    report.add("name", s.sizedText(eQuorixFunctionMsgCode_GetControllerName, 25));
    report.add("serial", s.sizedText(eQuorixFunctionMsgCode_GetControllerSerial, 17));
    const uint32_t model = s.message(eQuorixFunctionMsgCode_GetControllerId).vUint32;
    report.add("model", std::to_string(model), model);
    report.add("firmware", s.sizedText(eQuorixFunctionMsgCode_GetControllerFirmwareVersion, 20));
    report.add("hardware", s.sizedText(eQuorixFunctionMsgCode_GetControllerHardwareVersion, 6));
    report.add("configuration",
               hex64(s.message(eQuorixFunctionMsgCode_GetControllerConfig).vUint64));
    const uint32_t error = s.message(eQuorixFunctionMsgCode_GetControllerError).vUint32;
    const char* errorText = quorixControllerErrorText(error);
    report.add("error",
               std::to_string(error) +
                   (errorText != nullptr ? std::string(" (") + errorText + ")" : std::string()),
               error);
    // An empty text makes this a JSON-only field: text output shows the error text only inside the
    // "error" line, JSON gives it its own key, empty when the code has no text.
    report.add("error text", {}, errorText != nullptr ? errorText : "");
    const std::vector<std::string> status =
        statusFlagNames(s.message(eQuorixFunctionMsgCode_GetStatus).vUint64);
    report.add("status", joined(status, "-"), status);

    report.section("stage");
    report.add("name", s.sizedText(eQuorixFunctionMsgCode_GetStageName, 25));
    report.add("serial", s.sizedText(eQuorixFunctionMsgCode_GetStageSerial, 17));
    const uint32_t stageId = s.message(eQuorixFunctionMsgCode_GetStageId).vUint32;
    report.add("id", std::to_string(stageId), stageId);
    const uint32_t group = s.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
    report.add("group", std::to_string(group) + " (" + stageGroupName(group) + ")", group);
    // A JSON-only field as well; the text output already shows the group name in the line above.
    report.add("group name", {}, stageGroupName(group));
    report.add("firmware", s.sizedText(eQuorixFunctionMsgCode_GetStageFirmwareVersion, 12));
    report.add("hardware", s.sizedText(eQuorixFunctionMsgCode_GetStageHardwareVersion, 6));
    const uint64_t config = s.message(eQuorixFunctionMsgCode_GetStageConfig).vUint64;
    const std::vector<std::string> features = stageConfigFlagNames(config);
    report.add("features", joined(features, "-"), features);

    report.section("limits");
    for (uint32_t heater = 1; heater <= 2; ++heater) {
        // Heater 1 is always listed; heater 2 is asked for only when bit 36 of the stage
        // configuration word is set.
        if (heater == 2 && ((config >> 36) & 1u) == 0) {
            continue; // no second heater
        }
        // Zeroed so that an unanswered query shows 0; only the first three of the five floats are
        // shown, as minimum, maximum and maximum ramp rate.
        float limits[5] = {};
        s.message(eQuorixFunctionMsgCode_GetHeaterLimits, variantPtr(limits), variantU32(heater));
        const std::string prefix = "heater " + std::to_string(heater);
        report.add(prefix,
                   formatFloat(limits[0]) + " to " + formatFloat(limits[1]) + " C, ramp up to " +
                       formatFloat(limits[2]) + " C/min",
                   {{"min", jsonFloat(limits[0])},
                    {"max", jsonFloat(limits[1])},
                    {"maxRate", jsonFloat(limits[2])}});
    }

    report.section("cards");
    // listCards gives every slot, empty ones included, so this section is never empty.
    for (const CardListing& card : listCards(s)) {
        // The card's JSON text, as an object of the report (a text that does
        // not parse is kept as a string rather than lost).
        Json listing = Json::parse(cardJson(card), nullptr, false);
        if (listing.is_discarded()) {
            listing = cardJson(card);
        }
        report.add("slot " + std::to_string(card.slot), cardSummary(card), std::move(listing));
    }

    report.section("motors");
    const std::vector<MotorRecord> motors = motorRecords(s);
    for (const MotorRecord& motor : motors) {
        // As with the cards, a record that does not parse as JSON is kept as its text.
        Json record = Json::parse(motor.json, nullptr, false);
        if (record.is_discarded()) {
            record = motor.json;
        }
        report.add(motor.axis, motor.text, std::move(record));
    }
    if (motors.empty() && !out.json) {
        report.add("none", "-");
    }

    addBusDeviceSection(report, s, out);

    report.print(out.json);
    return kExitOk;
}

int runValues(Session& session, const OutputOptions& out, bool connect)
{
    // Without connect the box stays default-built, and no answered column, field or stage group is
    // produced.
    BoxParts box;
    if (connect) {
        if (const int code = session.open(); code != kExitOk) {
            return code;
        }
        box = boxParts(session);
    }
    if (out.json) {
        Json rows = Json::array();
        for (const ValueEntry& entry : valueTable()) {
            Json row = {
                {"number", entry.number},           {"name", entry.name},
                {"type", memberName(entry.member)}, {"unit", valueUnit(entry)},
                {"get", entry.readable()},          {"set", entry.writable()},
                {"indexed", entry.indexed()},
            };
            if (connect) {
                row["answered"] = answeredBy(entry, box);
            }
            rows.push_back(std::move(row));
        }
        Json report = {{"values", std::move(rows)}};
        if (connect) {
            // The stage group appears only when the box was opened.
            report["stageGroup"] = box.stageGroup;
        }
        printJson(report);
        return kExitOk;
    }
    // The column widths match the row format below, except for the unit, which is widened per row.
    std::printf("%4s %-28s %-20s %-7s %-12s%s\n", "NO", "NAME", "TYPE", "UNIT", "ACCESS",
                connect ? " ANSWERED" : "");
    for (const ValueEntry& entry : valueTable()) {
        // printf pads by bytes: a unit with a multibyte sign needs more.
        const std::string unit = valueUnit(entry);
        // Counts UTF-8 continuation bytes (10xxxxxx): "°C" is 3 bytes but 2 characters, so its
        // width becomes 8 and the padding still gives 7 visible columns.
        const int unitWidth =
            7 + static_cast<int>(std::count_if(unit.begin(), unit.end(), [](char c) {
                return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
            }));
        // An empty unit prints as "-" here, while JSON gives the empty string.
        std::printf("%4u %-28s %-20s %-*s %-12s%s\n", entry.number, entry.name,
                    memberName(entry.member), unitWidth, unit.empty() ? "-" : unit.c_str(),
                    accessText(entry).c_str(),
                    connect ? (answeredBy(entry, box) ? " yes" : " no") : "");
    }
    return kExitOk;
}

} // namespace quorix_tool
