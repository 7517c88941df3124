// EditDistance: how far apart two words are in spelling, for the "did you
// mean" hints of the simulator's options and of the quorix tool.
#pragma once

#include <cstddef>
#include <string_view>

namespace QuorixSDK::sim {

/// Case-insensitive edit distance: the fewest single-character insertions,
/// deletions and substitutions that turn `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b);

} // namespace QuorixSDK::sim
