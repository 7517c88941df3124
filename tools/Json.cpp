#include "Json.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorix_tool {
namespace {

struct ExitKind
{
    int code;
    const char* kind;
};

// The exit codes of ExitCode (Session.h) by name.
constexpr ExitKind kExitKinds[] = {
    {0, "ok"}, {1, "failed"}, {2, "usage"}, {3, "noDevice"}, {130, "interrupted"},
};

struct ErrorRecord
{
    bool json = false;
    std::vector<std::string> messages;
};

ErrorRecord& errors()
{
    static ErrorRecord record;
    return record;
}

/// The decimal text, read back as the double nearest to it: nlohmann then
/// prints the shortest text that reads back as that double, which is the
/// decimal text itself.
Json fromText(const char* text)
{
    double value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return nullptr;
    }
    // A whole number prints as an integer ("25"), like the text form.
    if (std::trunc(value) == value && std::fabs(value) < 9.0e15 &&
        std::string_view(text).find_first_of(".eE") == std::string_view::npos) {
        return static_cast<int64_t>(value);
    }
    return value;
}

} // namespace

Json jsonDouble(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return nullptr;
    }
    char text[64];
    if (decimals >= 0 && decimals <= 6) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        // Trailing zeros carry nothing in JSON: 25.50 is 25.5.
        std::string trimmed = text;
        if (trimmed.find('.') != std::string::npos) {
            trimmed.erase(trimmed.find_last_not_of('0') + 1);
            if (trimmed.back() == '.') {
                trimmed.pop_back();
            }
        }
        if (trimmed == "-0") {
            trimmed = "0";
        }
        return fromText(trimmed.c_str());
    }
    const auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    return fromText(text);
}

Json jsonFloat(float value, int decimals)
{
    // A value the box gives no resolution for: at most three places, as
    // the text form prints it (a power of 0.75000006 is 0.75).
    return jsonDouble(static_cast<double>(value), decimals >= 0 && decimals <= 6 ? decimals : 3);
}

std::string jsonKey(std::string_view words)
{
    const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    // A first word without small letters is a name ("HG55", "USB"): all of
    // it goes to lower case, "HG55 humidity generator" -> "hg55HumidityGenerator".
    const size_t firstEnd =
        static_cast<size_t>(std::find_if_not(words.begin(), words.end(), alnum) - words.begin());
    const bool shouting = std::none_of(words.begin(), words.begin() + firstEnd, [](char c) {
        return std::islower(static_cast<unsigned char>(c)) != 0;
    });
    std::string key;
    bool wordStart = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const char c = words[i];
        if (!alnum(c)) {
            wordStart = !key.empty();
            continue;
        }
        if (key.empty() || (i < firstEnd && shouting)) {
            key += lower(c);
        } else if (wordStart) {
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else {
            key += c;
        }
        wordStart = false;
    }
    return key;
}

std::string jsonText(const Json& value)
{
    // Names and texts from a box may hold bytes that are not UTF-8: replace
    // them rather than throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void printJson(const Json& value)
{
    std::printf("%s\n", jsonText(value).c_str());
}

const char* exitKind(int exitCode)
{
    for (const ExitKind& entry : kExitKinds) {
        if (entry.code == exitCode) {
            return entry.kind;
        }
    }
    return "failed";
}

Json errorObject(int exitCode, const std::vector<std::string>& messages)
{
    Json error;
    error["exitCode"] = exitCode;
    error["kind"] = exitKind(exitCode);
    error["message"] = messages.empty() ? std::string(exitKind(exitCode)) : messages.front();
    error["messages"] = messages;
    Json object;
    object["error"] = std::move(error);
    return object;
}

void recordError(const std::string& message)
{
    errors().messages.push_back(message);
}

const std::vector<std::string>& recordedErrors()
{
    return errors().messages;
}

void setJsonOutput(bool on)
{
    errors().json = on;
}

bool jsonOutput()
{
    return errors().json;
}

} // namespace quorix_tool
