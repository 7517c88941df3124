// Json: the one shape of the tool's machine-readable output.
//
// Every --json output is one JSON object per line (monitor: one per
// sample).  Keys are lower camel case without spaces ("dataRateMs").
// Numbers carry the value's resolution: a temperature the box gives to two
// places prints as 25.5 or 25.51, never as 25.510000228881836.  A failed
// command prints
//
//     {"error":{"exitCode":2,"kind":"usage","message":"...","messages":[...]}}
//
// on stdout (the plain "quorix: ..." lines still go to stderr), so that a
// script reading stdout always gets an object it can parse.
//
// Thread safety: main thread only (the error record is not locked).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quorix_tool {

/// Keys keep the order they were added in: reports read top to bottom.
using Json = nlohmann::ordered_json;

/// A float as a JSON number rounded to `decimals` places (0 to 6; other
/// counts: three, as formatFloat prints values without a resolution),
/// trailing zeros dropped; null when not finite.
Json jsonFloat(float value, int decimals = -1);
/// A double rounded to `decimals` places (0 to 6), or its shortest
/// round-trip text for other counts; null when not finite.
Json jsonDouble(double value, int decimals = -1);

/// "data rate ms" -> "dataRateMs", "bus devices" -> "busDevices",
/// "heater 1" -> "heater1": words joined in lower camel case.
std::string jsonKey(std::string_view words);

/// The object on one line, as printed.
std::string jsonText(const Json& value);
/// Prints the object and a newline on stdout.
void printJson(const Json& value);

/// What kind of failure an exit code stands for ("usage", "noDevice", ...).
const char* exitKind(int exitCode);

/// The error object of a failed command.
Json errorObject(int exitCode, const std::vector<std::string>& messages);

/// Error lines of this run, in order, for the error object.
void recordError(const std::string& message);
const std::vector<std::string>& recordedErrors();

/// Whether --json was given: error reports then end in an error object.
void setJsonOutput(bool on);
bool jsonOutput();

} // namespace quorix_tool
