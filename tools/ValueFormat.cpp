/*
 * Converts stage values between text and Variants, choosing the conversion by the catalogue
 * entry's member. formatReading renders a reading for people, and jsonReading renders it as a JSON
 * value, reusing formatReading where the text is the same. parseSetting goes the other way: it
 * checks user text with the strict decimal, unsigned and boolean parsers, then fills only the
 * Variant field that the member uses. A float pair travels in the eight bytes of vUint64, split
 * and joined by matching byte copies in both directions. A failed parse leaves its reason in the
 * caller's error string, and decimalProblem explains bad decimals.
 */
#include "ValueFormat.h"

#include "Json.h"
#include "Names.h"
#include "Terminal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quorix_tool {
namespace {

// Lower-cases byte by byte in the C locale; the unsigned char cast keeps bytes above 127 from
// reaching tolower as negative values.
std::string lowered(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Plain decimal digits only: no sign, no space, no base prefix ("0x10"
/// and "010" are not the numbers people mean on a lab bench).
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& out)
{
    // Twenty digits is the length of UINT64_MAX, so longer text cannot fit and is refused before
    // strtoull runs.
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c); })) {
        return false;
    }
    // strtoull reports overflow only through errno, so it is cleared first; a 20-digit text above
    // UINT64_MAX is caught by errno, and anything above max (70000 for a Uint16, say) by the
    // comparison.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value > max) {
        return false;
    }
    out = value;
    return true;
}

/// The whole text is a decimal number: an optional sign, digits with at
/// most one point (a digit on at least one side), and an optional exponent
/// with digits.  Nothing else: no spaces, hex, inf or nan.
bool isDecimalText(const std::string& text)
{
    // Scans left to right with one index and every part optional; the final check that the index
    // reached the end rejects any leftover character.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "." or
    // "+" alone do not.
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    // An 'e' must be followed by at least one digit after its optional sign: "1e3" and "1e-3"
    // pass, "1e" and "1e+" fail.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        size_t exponent = 0;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++exponent;
        }
        if (exponent == 0) {
            return false;
        }
    }
    return i == text.size();
}

bool parseBool(const std::string& text, bool& out)
{
    // Case-insensitive, so "ON", "Yes" and "TRUE" all work; any other word, the empty one
    // included, leaves out untouched and returns false.
    const std::string word = lowered(text);
    if (word == "1" || word == "true" || word == "on" || word == "yes") {
        out = true;
        return true;
    }
    if (word == "0" || word == "false" || word == "off" || word == "no") {
        out = false;
        return true;
    }
    return false;
}

void floatPair(const Variant& variant, float& first, float& second)
{
    uint8_t bytes[8];
    // The pair lives in the eight bytes of vUint64: the first float in the first four bytes, the
    // second in the last four, the same layout parseSetting writes; memcpy avoids punning through
    // pointers.
    std::memcpy(bytes, &variant.vUint64, sizeof bytes);
    std::memcpy(&first, bytes, 4);
    std::memcpy(&second, bytes + 4, 4);
}

std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    std::string out;
    // Three bytes hold two hex digits and the terminator snprintf writes; each byte becomes two
    // lowercase digits, so {0x0A, 0xFF} gives "0aff".
    char two[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(two, sizeof two, "%02x", byte);
        out += two;
    }
    return out;
}

} // namespace

bool parseDecimal(const std::string& text, double& out)
{
    // The shape check runs before strtod, which on its own would accept leading spaces, hex, inf,
    // nan and trailing text.
    if (!isDecimalText(text)) {
        return false;
    }
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    if (errno != 0 || !std::isfinite(value)) {
        return false; // beyond a double, or too small to tell from zero
    }
    out = value;
    return true;
}

std::string decimalProblem(const std::string& text)
{
    // The lower-cased copy lets the hex, inf, nan and exponent checks ignore case; the checks run
    // in order and the first that matches gives the reason.
    const std::string word = lowered(text);
    if (text.empty()) {
        return "it is empty";
    }
    if (std::isspace(static_cast<unsigned char>(text.front())) != 0 ||
        std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        return "it has spaces around it";
    }
    // A leading sign is skipped so that "-0x10" is also reported as hexadecimal.
    const size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (word.compare(start, 2, "0x") == 0) {
        return "hexadecimal is not taken; write it in decimal";
    }
    if (word.find("inf") != std::string::npos || word.find("nan") != std::string::npos) {
        return "it is not a finite number";
    }
    // Searched in the lower-cased copy so 'E' counts too: "2e" has the decimal start "2" but is
    // not decimal as a whole.
    const size_t exponent = word.find('e');
    if (exponent != std::string::npos && isDecimalText(text.substr(0, exponent)) &&
        !isDecimalText(text)) {
        return "its exponent has no digits";
    }
    // Text of a valid shape can fail only on range, such as "1e400" beyond a double or, through
    // parseFloat, a value beyond a float.
    if (isDecimalText(text)) {
        return "it is out of range";
    }
    // The longest decimal start, to point at what follows it.
    for (size_t length = text.size() - 1; length > 0; --length) {
        // Tries shorter and shorter starts, from one character short of the whole text down to
        // one: "12abc" stops at "12" and names "abc"; text with no decimal start falls through.
        if (isDecimalText(text.substr(0, length))) {
            return "'" + text.substr(length) + "' follows the number";
        }
    }
    return "it is not a decimal number";
}

bool parseFloat(const std::string& text, float& out)
{
    double value = 0;
    // Values beyond the float range are refused rather than becoming infinity; very small values
    // are kept and rounded by the cast.
    if (!parseDecimal(text, value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        return false;
    }
    out = static_cast<float>(value);
    return true;
}

std::string formatReading(const ValueEntry& entry, const ValueReading& reading)
{
    const Variant& v = reading.variant;
    // The entry, not the reading, decides which Variant field is read.
    switch (entry.member) {
    case eStageValueMemberBoolean:
        return v.vBoolean ? "true" : "false";
    case eStageValueMemberUint32:
        return std::to_string(v.vUint32);
    case eStageValueMemberUint16:
        // Uint16 values come in vUint32; only the low 16 bits are shown.
        return std::to_string(v.vUint32 & 0xFFFFu);
    case eStageValueMemberFloat32:
    // A value that is set as a whole number reads back as a float.
    case eStageValueMemberUint32SetFloat32Get:
        return formatFloat(v.vFloat32, reading.decimals);
    case eStageValueMemberFloatPair: {
        float first = 0;
        float second = 0;
        floatPair(v, first, second);
        return formatFloat(first, reading.decimals) + " " + formatFloat(second, reading.decimals);
    }
    case eStageValueMemberTSTMode: {
        const char* name = tstModeName(static_cast<uint32_t>(v.vTSTMode));
        // A mode that tstModeName does not name is shown as its number.
        return name != nullptr ? name : std::to_string(static_cast<uint32_t>(v.vTSTMode));
    }
    case eStageValueMemberRecord:
        // For records vBoolean tells whether the box answered; only then are the record bytes
        // shown.
        return v.vBoolean ? hexBytes(reading.record) : "(not answered)";
    case eStageValueMemberNone:
        break;
    }
    // eStageValueMemberNone, or a member outside the enumerators, gives an empty string.
    return "";
}

std::string jsonReading(const ValueEntry& entry, const ValueReading& reading)
{
    const Variant& v = reading.variant;
    switch (entry.member) {
    case eStageValueMemberBoolean:
    case eStageValueMemberUint32:
    case eStageValueMemberUint16:
        // true/false and whole numbers are already valid JSON literals.
        return formatReading(entry, reading); // the same text in JSON
    case eStageValueMemberFloat32:
    case eStageValueMemberUint32SetFloat32Get:
        return jsonText(jsonFloat(v.vFloat32, reading.decimals));
    case eStageValueMemberFloatPair: {
        float first = 0;
        float second = 0;
        floatPair(v, first, second);
        return jsonText(
            Json::array({jsonFloat(first, reading.decimals), jsonFloat(second, reading.decimals)}));
    }
    case eStageValueMemberTSTMode:
        // The mode name, or its number when unnamed, is wrapped in quotes as a JSON string.
        return "\"" + formatReading(entry, reading) + "\"";
    case eStageValueMemberRecord:
        // An unanswered record becomes JSON null; hex digits need no escaping inside the quotes.
        return v.vBoolean ? "\"" + hexBytes(reading.record) + "\"" : "null";
    case eStageValueMemberNone:
        break;
    }
    return "null";
}

bool parseSetting(const ValueEntry& entry, const std::string& text, Variant& out,
                  std::string& error)
{
    // Reset first, so on failure and for commands the caller gets an empty Variant rather than an
    // earlier value.
    out = Variant();
    switch (entry.member) {
    case eStageValueMemberNone:
        return true; // a command: the value is not read
    case eStageValueMemberBoolean: {
        bool value = false;
        if (!parseBool(text, value)) {
            error = "expected on/off, true/false or 1/0";
            return false;
        }
        out.vBoolean = value;
        return true;
    }
    case eStageValueMemberUint32:
    // The set half of Uint32SetFloat32Get takes a whole number, even though its reading is
    // formatted as a float.
    case eStageValueMemberUint32SetFloat32Get: {
        uint64_t value = 0;
        if (!parseUnsigned(text, UINT32_MAX, value)) {
            error = "expected a decimal whole number from 0 to 4294967295";
            return false;
        }
        out.vUint32 = static_cast<uint32_t>(value);
        return true;
    }
    case eStageValueMemberUint16: {
        uint64_t value = 0;
        if (!parseUnsigned(text, UINT16_MAX, value)) {
            error = "expected a decimal whole number from 0 to 65535";
            return false;
        }
        // Uint16 is stored in vUint32 as well, where formatReading reads it back.
        out.vUint32 = static_cast<uint32_t>(value);
        return true;
    }
    case eStageValueMemberFloat32: {
        float value = 0;
        if (!parseFloat(text, value)) {
            // The shape-specific reason from decimalProblem is appended so the user sees why the
            // text failed.
            error = "expected a decimal number such as 25 or -12.5 (" + decimalProblem(text) + ")";
            return false;
        }
        out.vFloat32 = value;
        return true;
    }
    case eStageValueMemberFloatPair: {
        // Splits at the first comma or space, and each side must then be a whole decimal on its
        // own: "1.5,2.5" gives 1.5 and 2.5; text with neither separator fails.
        const size_t split = text.find_first_of(", ");
        float first = 0;
        float second = 0;
        if (split == std::string::npos || !parseFloat(text.substr(0, split), first) ||
            !parseFloat(text.substr(split + 1), second)) {
            error = "expected two numbers, as 1.5,2.5";
            return false;
        }
        // Packs the two floats into vUint64 in the byte layout that floatPair unpacks.
        uint8_t bytes[8];
        std::memcpy(bytes, &first, 4);
        std::memcpy(bytes + 4, &second, 4);
        std::memcpy(&out.vUint64, bytes, sizeof bytes);
        return true;
    }
    case eStageValueMemberTSTMode: {
        uint32_t mode = 0;
        if (!parseTstMode(text, mode)) {
            error = "expected a mode: Velocity, Step, Cycle, Force, Relax or Stop";
            return false;
        }
        // parseTstMode yields the mode's number, stored here as the enum.
        out.vTSTMode = static_cast<TSTMode>(mode);
        return true;
    }
    case eStageValueMemberRecord:
        // Records can only be read, so any text is refused.
        error = "a record value cannot be set";
        return false;
    }
    // Only a member outside the switch's cases gets here.
    error = "unknown value type";
    return false;
}

} // namespace quorix_tool
