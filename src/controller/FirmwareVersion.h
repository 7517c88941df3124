// FirmwareVersion: a firmware version as the box reports it in an identity
// record ("v1.35": a prefix character, then a decimal number), read for
// decisions that depend on the firmware level.
//
// Two readings of the same number: value(), a float for log lines, and an
// exact decimal form for comparing.  A version check must not depend on how
// a float happens to round: "1.35" has no exact binary form, so whether the
// float read from "1.35" reaches a float threshold of 1.35 is luck, and a
// text such as "1.3499999999" would pass.  isAtLeast() compares the decimal
// digits themselves.
//
// The field is read within its width: a field that fills its width without
// a terminator is cut there, and an empty field has no number (a field is
// never read past its terminator to skip the prefix).
//
//     const FirmwareVersion version =
//         FirmwareVersion::fromField(info.controllerFirmwareVersion);
//     if (version.isAtLeast(FirmwareVersion::fromNumber("1.35"))) ...
//
// Thread safety: a value type; no shared state.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace QuorixSDK {

class FirmwareVersion
{
public:
    /// Version 0.0 (no number).
    FirmwareVersion() = default;

    /// The number after the first character of a text field of `width`
    /// bytes (the text ends at its first zero byte or at the width).
    static FirmwareVersion fromField(std::span<const char> field);
    template <std::size_t N> static FirmwareVersion fromField(const char (&field)[N])
    {
        return fromField(std::span<const char>(field, N));
    }
    /// The number at the start of `text` (leading white space skipped):
    /// an optional sign, digits with an optional decimal point, an optional
    /// exponent.  Anything after the number is ignored; a text without one
    /// reads as 0.0.
    static FirmwareVersion fromNumber(std::string_view text);

    /// Whether a number was read.
    bool found() const { return found_; }
    /// The number as a float (0.0 without one), for log lines.
    float value() const { return value_; }
    /// Exact decimal comparison: this version is not below `minimum`.
    bool isAtLeast(const FirmwareVersion& minimum) const;

private:
    /// -1, 0 or 1 as this number is below, equal to or above `other`.
    int compare(const FirmwareVersion& other) const;

    bool found_ = false;
    bool negative_ = false;
    float value_ = 0.0F;
    /// Significant digits, no leading or trailing zeros; empty for zero.
    std::string digits_;
    /// The number is 0.<digits_> times ten to this power.
    long exponent_ = 0;
};

} // namespace QuorixSDK
