// ValueFormat: stage values between text and Variants, typed by the
// catalogue's member of each value.
//
// Thread safety: pure functions.
#pragma once

#include "ValueTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorix_tool {

/// What a get answered: the Variant and, for Record values, the record.
struct ValueReading
{
    Variant variant;
    std::vector<uint8_t> record;
    /// Decimal places the box gives for the value, -1 when it gives none.
    int decimals = -1;
};

/// The reading as people read it: "25.5", "true", "Relax", "1.5 2.5",
/// record bytes in hex.
std::string formatReading(const ValueEntry& entry, const ValueReading& reading);
/// The reading as a JSON value.
std::string jsonReading(const ValueEntry& entry, const ValueReading& reading);

/// Parses `text` into the Variant a set of `entry` takes.  False with a
/// reason in `error` when the text does not fit the member.
bool parseSetting(const ValueEntry& entry, const std::string& text, Variant& out,
                  std::string& error);

/// A number from text written as people write decimals ("25", "-12.5",
/// "1e3"): the whole text, finite; no spaces, hex ("0x10"), inf or nan.
bool parseDecimal(const std::string& text, double& out);
/// parseDecimal within the range of a float.
bool parseFloat(const std::string& text, float& out);
/// Why `text` is no decimal number, for messages.
std::string decimalProblem(const std::string& text);

} // namespace quorix_tool
