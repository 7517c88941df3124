/*
 * Parses a firmware version into a sign, a string of significant digits and a decimal exponent,
 * keeping a float beside them only for logging. fromField drops the first character of a
 * fixed-width field, which ends at its first zero byte, and hands the rest to fromNumber.
 * isAtLeast uses compare, which orders by sign, then exponent, then digits, so version checks
 * never depend on float rounding.
 */
#include "controller/FirmwareVersion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace QuorixSDK {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// Exponents beyond this are all the same to a version check (and keep the
/// arithmetic far from overflow).
constexpr long kExponentCap = 100000;

} // namespace

FirmwareVersion FirmwareVersion::fromField(std::span<const char> field)
{
    // The text length is the bytes before the first zero, or the whole width when there is none.
    const std::size_t length =
        static_cast<std::size_t>(std::find(field.begin(), field.end(), '\0') - field.begin());
    // An empty field has no prefix to drop. A one-byte field passes empty text, which fromNumber
    // also reads as no number.
    if (length < 1) {
        return {};
    }
    return fromNumber(std::string_view(field.data() + 1, length - 1));
}

FirmwareVersion FirmwareVersion::fromNumber(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
    const std::size_t numberStart = at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t integerStart = at;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    const std::string_view integer = text.substr(integerStart, at - integerStart);
    std::string_view fraction;
    if (at < text.size() && text[at] == '.') {
        const std::size_t fractionStart = ++at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
        }
        fraction = text.substr(fractionStart, at - fractionStart);
    }
    // A sign or point alone, such as "-." or "x", is not a number; "5." and ".5" are accepted.
    if (integer.empty() && fraction.empty()) {
        return {};
    }
    long exponent = 0;
    // An 'e' without digits after it is not consumed, so "1.2e" reads as 1.2 and `at` stays before
    // the 'e'.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t e = at + 1;
        bool exponentNegative = false;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) {
            exponentNegative = text[e] == '-';
            ++e;
        }
        if (e < text.size() && isDigit(text[e])) {
            while (e < text.size() && isDigit(text[e])) {
                // Capping at each step keeps the exponent at most 100000, whatever the number of
                // digits.
                exponent = std::min(kExponentCap, exponent * 10 + (text[e] - '0'));
                ++e;
            }
            if (exponentNegative) {
                exponent = -exponent;
            }
            at = e;
        }
    }

    FirmwareVersion version;
    version.found_ = true;
    version.negative_ = negative;
    // 0.<integer fraction> x 10^(integer digits + exponent), then normalised.
    std::string digits(integer);
    digits.append(fraction);
    // Example: "001.350" gives digits "001350" and point 3. Two leading zeros make point 1 and
    // digits "1350", and trimming gives "135", i.e. 0.135 x 10^1 = 1.35.
    long point = static_cast<long>(integer.size()) + exponent;
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    // All zeros: empty digits and exponent 0, so every zero, signed or not, compares equal.
    if (firstSignificant == std::string::npos) {
        digits.clear();
        point = 0;
    } else {
        point -= static_cast<long>(firstSignificant);
        digits.erase(0, firstSignificant);
        digits.erase(digits.find_last_not_of('0') + 1);
    }
    version.digits_ = std::move(digits);
    version.exponent_ = point;

    // The float for the log: from_chars reads neither a '+' nor a locale's
    // decimal comma, so it sees the number exactly as matched.
    const char* first = text.data() + numberStart + (text[numberStart] == '+' ? 1 : 0);
    const char* last = text.data() + at;
    float value = 0.0F;
    const auto [end, error] = std::from_chars(first, last, value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // When from_chars overflows or underflows, the exact exponent picks infinity or zero, and
        // the sign is reapplied.
        value = version.exponent_ > 0 ? HUGE_VALF : 0.0F;
        value = negative ? -value : value;
    } else if (error != std::errc()) {
        value = 0.0F;
    }
    version.value_ = value;
    return version;
}

int FirmwareVersion::compare(const FirmwareVersion& other) const
{
    const bool zero = digits_.empty();
    const bool otherZero = other.digits_.empty();
    // Zero gets sign 0, so a negative number sorts below zero and a positive one above it.
    const int sign = zero ? 0 : (negative_ ? -1 : 1);
    const int otherSign = otherZero ? 0 : (other.negative_ ? -1 : 1);
    if (sign != otherSign) {
        return sign < otherSign ? -1 : 1;
    }
    if (sign == 0) {
        return 0;
    }
    // Same sign: compare magnitudes, then turn the answer for negatives.
    int magnitude = 0;
    if (exponent_ != other.exponent_) {
        magnitude = exponent_ < other.exponent_ ? -1 : 1;
    } else {
        // Both strings start with a nonzero digit at the same exponent, so text order is numeric
        // order: "135" < "14" means 1.35 < 1.4.
        const int order = digits_.compare(other.digits_);
        magnitude = order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    // Multiplying by the sign flips the order for negatives, so -2 compares below -1.
    return sign * magnitude;
}

bool FirmwareVersion::isAtLeast(const FirmwareVersion& minimum) const
{
    return compare(minimum) >= 0;
}

} // namespace QuorixSDK
