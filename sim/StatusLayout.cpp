#include "StatusLayout.h"

#include <array>

namespace QuorixSDK::sim {

namespace {

// clang-format off
constexpr std::array<StatusLayout, 7> kLayouts{{
    // group size  H1   H2   H3 blue green pink  wtr  ref  aux  vac  prs  vpos vstat prg1 prg2  hum  wcr
    {  0,   188,   0,  16,  20,   4,   8,  12,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  64,  -1, 104, 156}, // standard
    {  9,   188,   0,  16,  -1,   4,   8,  12,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  64,  -1, 104, 156}, // temperature controlled
    {  1,   188,   0,  20,  -1,   8,  12,  16,   4,  -1,  -1,  -1,  -1,  -1,  -1,  64,  -1, 104, 156}, // Peltier
    {  2,   192,   0,  -1,  -1,  16,  20,  24,  -1,   4,  28,  -1,  -1,  -1,  -1,  80, 120,  -1, 160}, // gradient
    {  5,   136,   0,  20,  -1,   8,  12,  16,  -1,  -1,  -1,  -1,   4,  -1,  -1,  64,  -1,  -1, 104}, // pressure
    {  4,   144,   0,  20,  -1,   8,  12,  16,  -1,  -1,  -1,   4,  -1,  24,  28,  72,  -1,  -1, 112}, // vacuum
    { 13,   144,   0,  20,  -1,   8,  12,  16,  -1,  -1,  -1,   4,  -1,  24,  28,  72,  -1,  -1, 112}, // TC vacuum
}};
// clang-format on

} // namespace

const StatusLayout* statusLayout(uint16_t group)
{
    for (const StatusLayout& layout : kLayouts) {
        if (layout.group == group) {
            return &layout;
        }
    }
    return nullptr;
}

} // namespace QuorixSDK::sim
