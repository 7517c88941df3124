// How the flat interface's plain floats become the Variants of the value
// messages and back.  A stage value travels in the Variant member the
// catalogue names for it; the flat GetValue and SetValue know only floats,
// so they convert by that member instead of passing a float's bits where a
// flag or an integer is expected.
//
//     Variant v;
//     if (flatValueToVariant(eStageValueTypeHssMode, 2.0f, v)) ... // v.vUint32 == 2
//
// Thread safety: pure functions.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>

namespace QuorixSDK::flat {

/// Puts `value` into `out` as value `type` travels when written: a flag is
/// true for any non-zero value; an integer (32 or 16 bits, a TSTMode, a
/// value set as an integer) takes the nearest whole number; a float and
/// anything else the float itself.  False, leaving `out` alone, when the
/// number does not fit the integer (negative, too large, not a number).
bool flatValueToVariant(std::uint32_t type, float value, Variant& out) noexcept;

/// The answer of a get of value `type` as a float: a flag 0 or 1, an
/// integer its number (a 16-bit value its low 16 bits), a record's answer
/// (its vBoolean) 0 or 1; a float (also the first of a pair) as it is.
float flatValueFromVariant(std::uint32_t type, Variant answer) noexcept;

} // namespace QuorixSDK::flat
