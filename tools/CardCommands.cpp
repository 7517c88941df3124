// cards, and the card section of info.
#include "CardCommands.h"

#include "Names.h"
#include "Terminal.h"

#include <algorithm>
#include <cstdio>

namespace quorix_tool {
namespace {

/// The values each kind of card answers.
struct CardKindValues
{
    // Value numbers index valueTable(); each one is read and listed for a card of this type.
    uint32_t type;
    std::vector<uint32_t> values;
};

// Built once on first call; a card type absent from the table lists no values.
const std::vector<CardKindValues>& kindValues()
{
    static const std::vector<CardKindValues> table = {
        {eOptionBoardTypeDSC, {eStageValueTypeDscCardFlag}},
        {eOptionBoardTypeDTC, {eStageValueTypeDtcFlag1, eStageValueTypeDtcFlag2}},
        {eOptionBoardTypeRS232, {eStageValueTypeRs232CardFlag}},
        {eOptionBoardTypeTTC,
         {eStageValueTypeTtcFlag1, eStageValueTypeTtcFlag2, eStageValueTypeTtcFlag3,
          eStageValueTypeTtcFlag4}},
        {eOptionBoardTypeVTO, {eStageValueTypeVtoCardFlag, eStageValueTypeVtoSetting}},
    };
    return table;
}

std::string codesOf(uint32_t type)
{
    std::string codes;
// Expanded once per entry of QUORIX_OPTION_BOARD_CARD_CODES. Each entry whose type name matches
// appends its card code after a slash, so a type with two codes reads like "10505/10532" and a
// type with no entry gives an empty string.
#define QX_CARD_CODE_OF(cardCode, typeName)                                                        \
    if (type == eOptionBoardType##typeName) {                                                      \
        codes += (codes.empty() ? "" : "/") + std::to_string(cardCode);                            \
    }
    QUORIX_OPTION_BOARD_CARD_CODES(QX_CARD_CODE_OF)
#undef QX_CARD_CODE_OF
    return codes;
}

// Buffer lengths handed to fixedText for the name, serial and version strings, for cards and their
// devices alike.
constexpr uint32_t kNameBytes = 25;
constexpr uint32_t kSerialBytes = 17;
constexpr uint32_t kVersionBytes = 6;

// Escapes and quotes a string as a JSON string literal.
std::string jsonText(const std::string& text)
{
    return "\"" + jsonEscape(text) + "\"";
}

} // namespace

// Queries slots 1 to 4 in order and returns one listing per slot, empty slots included, so the
// result always has four entries.
std::vector<CardListing> listCards(const Session& session)
{
    std::vector<CardListing> cards;
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        CardListing card;
        card.slot = slot;
        card.type =
            session.message(eQuorixFunctionMsgCode_GetOptionBoardType, variantU32(slot)).vUint32;
        card.kind = optionBoardName(card.type);
        // Identity and device strings are requested only for occupied slots; an empty slot keeps
        // empty strings and no devices.
        if (card.type != eOptionBoardTypeNone) {
            card.codes = codesOf(card.type);
            card.name = session.fixedText(eQuorixFunctionMsgCode_GetOptionBoardName, kNameBytes,
                                          variantU32(slot));
            card.serial = session.fixedText(eQuorixFunctionMsgCode_GetOptionBoardSerial,
                                            kSerialBytes, variantU32(slot));
            card.version = session.fixedText(eQuorixFunctionMsgCode_GetOptionBoardVersion,
                                             kVersionBytes, variantU32(slot));
            const uint32_t count = session
                                       .message(eQuorixFunctionMsgCode_GetOptionBoardDeviceCount,
                                                Variant(), variantU32(slot))
                                       .vUint32;
            // Two at most; a larger count from a confused box is not trusted.
            for (uint32_t device = 1; device <= count && device <= 2; ++device) {
                card.devices.push_back(
                    {session.fixedText(eQuorixFunctionMsgCode_GetOptionBoardDeviceName, kNameBytes,
                                       variantU32(slot), variantU32(device)),
                     session.fixedText(eQuorixFunctionMsgCode_GetOptionBoardDeviceSerial,
                                       kSerialBytes, variantU32(slot), variantU32(device)),
                     session.fixedText(eQuorixFunctionMsgCode_GetOptionBoardDeviceVersion,
                                       kVersionBytes, variantU32(slot), variantU32(device))});
            }
        }
        // Looks up the card's type in the kind table; only a listed type gets value readings.
        for (const CardKindValues& kind : kindValues()) {
            if (kind.type != card.type) {
                continue;
            }
            for (const uint32_t number : kind.values) {
                // Each value number indexes valueTable() directly, so the numbers in the kind
                // table must lie inside it.
                const ValueEntry& entry = valueTable()[number];
                const ValueReading reading = readValue(session, entry);
                card.values.push_back(
                    {entry.name, formatReading(entry, reading), jsonReading(entry, reading)});
            }
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

// One line for info: "none" for an empty slot, otherwise the kind and codes followed by each
// non-empty identity field and every value.
std::string cardSummary(const CardListing& card)
{
    if (card.type == eOptionBoardTypeNone) {
        return "none";
    }
    std::string text = card.kind + " " + card.codes;
    if (!card.name.empty()) {
        text += ", " + card.name;
    }
    if (!card.serial.empty()) {
        text += ", serial " + card.serial;
    }
    if (!card.version.empty()) {
        text += ", version " + card.version;
    }
    for (const CardValue& value : card.values) {
        text += std::string(", ") + value.name + " " + value.text;
    }
    return text;
}

// Builds the JSON by hand. An empty slot carries only slot, kind and type; an occupied one adds
// codes, identity, devices and values.
std::string cardJson(const CardListing& card)
{
    std::string json = "{\"slot\":" + std::to_string(card.slot) +
                       ",\"kind\":" + jsonText(card.kind) +
                       ",\"type\":" + std::to_string(card.type);
    if (card.type != eOptionBoardTypeNone) {
        std::string codes = card.codes; // "10505/10532" becomes a JSON list
        // Empty codes give an empty list.
        std::replace(codes.begin(), codes.end(), '/', ',');
        json += ",\"codes\":[" + codes + "]";
        json += ",\"name\":" + jsonText(card.name) + ",\"serial\":" + jsonText(card.serial) +
                ",\"version\":" + jsonText(card.version) + ",\"devices\":[";
        for (size_t i = 0; i < card.devices.size(); ++i) {
            const CardDevice& device = card.devices[i];
            json += std::string(i == 0 ? "" : ",") + "{\"name\":" + jsonText(device.name) +
                    ",\"serial\":" + jsonText(device.serial) +
                    ",\"version\":" + jsonText(device.version) + "}";
        }
        json += "],\"values\":{";
        for (size_t i = 0; i < card.values.size(); ++i) {
            // Each value's json is inserted as already-formatted JSON, not quoted again.
            json += std::string(i == 0 ? "" : ",") + jsonText(card.values[i].name) + ":" +
                    card.values[i].json;
        }
        json += "}";
    }
    return json + "}";
}

int runCards(Session& session, const OutputOptions& out)
{
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    const std::vector<CardListing> cards = listCards(session);
    if (out.json) {
        // An object like every --json output: {"cards":[...]}.
        std::string json;
        for (const CardListing& card : cards) {
            json += (json.empty() ? "" : ",") + cardJson(card);
        }
        // Slots appear in the order listCards returned them, empty ones included.
        std::printf("{\"cards\":[%s]}\n", json.c_str());
        return kExitOk;
    }
    for (const CardListing& card : cards) {
        if (card.type == eOptionBoardTypeNone) {
            std::printf("slot %u: empty\n", card.slot);
            continue;
        }
        std::printf("slot %u: %s (card code %s)\n", card.slot, card.kind.c_str(),
                    card.codes.c_str());
        const auto field = [](const char* key, const std::string& value) {
            // Keys are padded to 14 columns, and an empty value prints as a dash.
            std::printf("  %-14s %s\n", key, value.empty() ? "-" : value.c_str());
        };
        field("name:", card.name);
        field("serial:", card.serial);
        field("version:", card.version);
        for (size_t i = 0; i < card.devices.size(); ++i) {
            const CardDevice& device = card.devices[i];
            const std::string key = "device " + std::to_string(i + 1) + ":";
            std::string text = device.name.empty() ? "-" : device.name;
            if (!device.serial.empty()) {
                text += ", serial " + device.serial;
            }
            if (!device.version.empty()) {
                text += ", version " + device.version;
            }
            field(key.c_str(), text);
        }
        for (const CardValue& value : card.values) {
            field((std::string(value.name) + ":").c_str(), value.text);
        }
    }
    return kExitOk;
}

} // namespace quorix_tool
