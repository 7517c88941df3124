/*
 * Output helpers for the tool's terminal and JSON printing. `isTerminal` and `terminalWidth`
 * decide whether in-place drawing is possible and how wide lines may be. `LiveBlock` counts the
 * lines it last drew in `drawn_`, moves the cursor back over them, and rewrites each line on every
 * `draw`; `finish` forgets that count, so the next draw starts below. The remaining functions
 * build a text progress bar, escape JSON strings and format floats for people and for JSON.
 */
#include "Terminal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quorix_tool {

bool isTerminal(FILE* stream)
{
    // getenv: read once per call on the main thread, before any change.
    const char* term = std::getenv("TERM"); // NOLINT(concurrency-mt-unsafe)
    // An unset TERM still counts as a terminal; only "dumb" turns redrawing off.
    return isatty(fileno(stream)) == 1 && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

int terminalWidth(FILE* stream)
{
    winsize size{};
    // The ioctl fails on pipes and files, and a zero column count is treated as unknown; both give
    // 80.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void LiveBlock::draw(const std::vector<std::string>& lines)
{
    // A line longer than the terminal wraps and breaks the count of lines to
    // go back over: cut lines to the width.
    const size_t width = static_cast<size_t>(std::max(terminalWidth(stream_) - 1, 10));
    std::string out;
    if (drawn_ > 0) {
        // ESC [ n A moves the cursor up n lines, onto the first line drawn last time.
        out += "\x1b[" + std::to_string(drawn_) + "A"; // back to the block's first line
    }
    for (const std::string& line : lines) {
        out += "\r\x1b[2K"; // clear the old text of this line
        out += line.size() > width ? line.substr(0, width) : line;
        out += '\n';
    }
    // A block that shrank leaves old lines below: clear them.
    if (lines.size() < drawn_) {
        // ESC [ J clears from the cursor to the end of the screen.
        out += "\x1b[J";
    }
    drawn_ = lines.size();
    std::fputs(out.c_str(), stream_);
    std::fflush(stream_);
}

void LiveBlock::finish()
{
    // The cursor is not moved, so the block stays on screen and the next draw starts fresh below
    // it.
    drawn_ = 0;
    std::fflush(stream_);
}

std::string progressBar(double fraction, int width)
{
    // Written as a negated test so NaN also becomes 0.
    if (!(fraction >= 0.0)) {
        fraction = 0.0;
    }
    fraction = std::min(fraction, 1.0);
    // Seven columns go to the two brackets, the space and the four-character percent: width 27
    // gives 20 cells, and 0.45 fills 9 of them, with " 45%".
    const int inner = std::max(width - 7, 4);
    const int filled = static_cast<int>(std::lround(fraction * inner));
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(inner - filled), '.');
    bar += "] ";
    char percent[8];
    // The percent is truncated while the bar is rounded, so 0.999 shows a full bar beside 99%.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
    bar += percent;
    return bar;
}

std::string jsonEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string formatFloat(float value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char buffer[32];
    // `std::to_chars` without a precision gives the shortest text that reads back to the same
    // float.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string formatFloat(float value, int decimals)
{
    if (!std::isfinite(value)) {
        return formatFloat(value);
    }
    char buffer[64];
    if (decimals >= 0 && decimals <= 6) {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
        return buffer;
    }
    // Other counts round to three places and trim: 2.500 becomes "2.5", 3.000 becomes "3", and
    // -0.0001 becomes "-0", then "0".
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(value));
    std::string text = buffer;
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

std::string jsonNumber(float value)
{
    // JSON has no NaN or infinity, so those become null.
    return std::isfinite(value) ? formatFloat(value) : "null";
}

} // namespace quorix_tool
