// Conversions between the flat interface's floats and the value messages'
// Variants, by the catalogue's member.  See FlatValues.h.
#include "api/FlatValues.h"

#include "system/ValueCatalogue.h"

#include <cmath>
#include <cstring>

namespace QuorixSDK::flat {

namespace {

StageValueMember memberOf(std::uint32_t type) noexcept
{
    const StageValueInfo* info = ValueCatalogue::find(type);
    return info != nullptr ? info->member : eStageValueMemberNone;
}

/// The nearest whole number to `value` when it lies within 0..limit.
bool wholeNumber(float value, std::uint32_t limit, std::uint32_t& out) noexcept
{
    if (!std::isfinite(value))
        return false;
    const double rounded = std::round(static_cast<double>(value));
    if (rounded < 0.0 || rounded > static_cast<double>(limit))
        return false;
    out = static_cast<std::uint32_t>(rounded);
    return true;
}

/// Byte 0 of the answer: a bool member is read as a byte, so that any
/// pattern a callee left there reads as a defined 0 or 1.
bool flag(Variant answer) noexcept
{
    unsigned char byte = 0;
    std::memcpy(&byte, &answer, 1);
    return byte != 0;
}

} // namespace

bool flatValueToVariant(std::uint32_t type, float value, Variant& out) noexcept
{
    std::uint32_t number = 0;
    switch (memberOf(type)) {
    case eStageValueMemberBoolean:
        out.vBoolean = value != 0.0F;
        return true;
    case eStageValueMemberUint32:
    case eStageValueMemberUint32SetFloat32Get:
        if (!wholeNumber(value, 0xFFFFFFFFu, number))
            return false;
        out.vUint32 = number;
        return true;
    case eStageValueMemberUint16:
        if (!wholeNumber(value, 0xFFFFu, number))
            return false;
        out.vUint32 = number;
        return true;
    case eStageValueMemberTSTMode:
        if (!wholeNumber(value, 0xFFFFFFFFu, number))
            return false;
        out.vTSTMode = static_cast<TSTMode>(number);
        return true;
    case eStageValueMemberNone:
    case eStageValueMemberFloat32:
    case eStageValueMemberFloatPair:
    case eStageValueMemberRecord:
        break;
    }
    out.vFloat32 = value;
    return true;
}

float flatValueFromVariant(std::uint32_t type, Variant answer) noexcept
{
    switch (memberOf(type)) {
    case eStageValueMemberBoolean:
    case eStageValueMemberRecord:
        return flag(answer) ? 1.0F : 0.0F;
    case eStageValueMemberUint32:
        return static_cast<float>(answer.vUint32);
    case eStageValueMemberUint16:
        return static_cast<float>(answer.vUint32 & 0xFFFFu);
    case eStageValueMemberTSTMode:
        return static_cast<float>(static_cast<std::uint32_t>(answer.vTSTMode));
    case eStageValueMemberNone:
    case eStageValueMemberFloat32:
    case eStageValueMemberFloatPair:
    case eStageValueMemberUint32SetFloat32Get:
        break;
    }
    return answer.vFloat32;
}

} // namespace QuorixSDK::flat
