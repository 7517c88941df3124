// Terminal: output that redraws in place on a terminal and falls back to
// plain lines when the output is a pipe or a file.
//
// Thread safety: main thread only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quorix_tool {

/// True when `stream` is a terminal (and TERM is not "dumb").
bool isTerminal(FILE* stream);
/// Columns of the terminal behind `stream`, 80 when unknown.
int terminalWidth(FILE* stream);

/// A block of lines drawn over itself on a terminal.
class LiveBlock
{
public:
    explicit LiveBlock(FILE* stream) : stream_(stream) {}
    /// Replaces the previously drawn block with `lines`.
    void draw(const std::vector<std::string>& lines);
    /// Leaves the block as it stands; later output goes below it.
    void finish();

private:
    FILE* stream_;
    size_t drawn_ = 0;
};

/// "[#########.........]  45%" in `width` columns.
std::string progressBar(double fraction, int width);

/// Text with JSON string escapes, without the quotes.
std::string jsonEscape(const std::string& text);
/// A float as JSON: shortest round-trip text, null when not finite.
std::string jsonNumber(float value);
/// A float for people: shortest round-trip text ("25", "25.5", "0.001").
std::string formatFloat(float value);
/// A float with `decimals` places (0 to 6); other counts: at most three
/// places, trailing zeros dropped.
std::string formatFloat(float value, int decimals);

} // namespace quorix_tool
