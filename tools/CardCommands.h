// CardCommands: the option cards of the connected box as the tool shows
// them — `quorix cards` and the cards section of `quorix info`.
//
// Everything comes through the public messages: the kind of each slot (49),
// the card's name, serial number and version (51 to 53), the devices behind
// it (54 to 57) and the values its kind answers (GetValue).  The messages
// do not name a slot's exact card type code, only its kind; a kind with two
// card generations is shown with both codes ("10505/10532").
//
// Thread safety: main thread only.
#pragma once

#include "Commands.h"

#include <string>
#include <vector>

namespace quorix_tool {

struct CardDevice
{
    std::string name;
    std::string serial;
    std::string version;
};

struct CardValue
{
    const char* name; ///< catalogue name: "DtcFlag1"
    std::string text; ///< as `quorix get` prints it
    std::string json; ///< as `quorix get --json` gives it
};

struct CardListing
{
    uint32_t slot = 0; ///< 1 to 4
    uint32_t type = eOptionBoardTypeNone;
    std::string kind;  ///< "DTC", ...; "none" for an empty slot
    std::string codes; ///< the card type codes of the kind: "10505/10532"
    std::string name;
    std::string serial;
    std::string version;
    std::vector<CardDevice> devices;
    std::vector<CardValue> values;
};

/// The four slots, in order; an empty slot has type eOptionBoardTypeNone.
std::vector<CardListing> listCards(const Session& session);
/// One line: "DTC 10505/10532, QX Dual Thermocouple, serial ..., DtcFlag1 true".
std::string cardSummary(const CardListing& card);
/// The listing as a JSON object.
std::string cardJson(const CardListing& card);

/// `quorix cards`: every slot with its card's kind, codes, details, devices
/// and values.
int runCards(Session& session, const OutputOptions& out);

} // namespace quorix_tool
