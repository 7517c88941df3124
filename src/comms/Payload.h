// Little-endian field access for command payloads.
//
// Every multi-byte field on the wire is little-endian.  Parsers of replies
// (controller, stages, cards, bus devices) and builders of payloads (the same
// classes, and the simulator on the device side) read and write fields at byte
// offsets through these helpers instead of casting pointers, so that an offset
// taken from a layout table can never reach past the end of the bytes at hand:
//
//   - readU8/readU16/readU32/readI16/readI32/readF32 answer std::nullopt when
//     the field does not lie wholly inside `bytes`; `.value_or(0)` gives the
//     usual "missing reads as zero" default at the call site.
//   - writeU8/.../writeF32 answer false and write nothing when the field does
//     not fit.
//   - copyPrefix copies as much as both sides hold ("copy the payload, at most
//     N bytes") and answers the number of bytes copied.
//
// All functions are pure, never throw and may be called from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace QuorixSDK {

/// True when a field of `size` bytes at `offset` lies wholly inside a buffer of
/// `available` bytes.  Written so that a huge offset cannot wrap around.
constexpr bool fieldFits(std::size_t available, std::size_t offset, std::size_t size) noexcept
{
    return offset <= available && size <= available - offset;
}

namespace detail {

template <typename U>
constexpr std::optional<U> readLittle(std::span<const std::uint8_t> bytes,
                                      std::size_t offset) noexcept
{
    if (!fieldFits(bytes.size(), offset, sizeof(U)))
        return std::nullopt;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i)
        value = static_cast<U>(value | static_cast<U>(U{bytes[offset + i]} << (8 * i)));
    return value;
}

template <typename U>
constexpr bool writeLittle(std::span<std::uint8_t> bytes, std::size_t offset, U value) noexcept
{
    if (!fieldFits(bytes.size(), offset, sizeof(U)))
        return false;
    for (std::size_t i = 0; i < sizeof(U); ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
}

} // namespace detail

constexpr std::optional<std::uint8_t> readU8(std::span<const std::uint8_t> bytes,
                                             std::size_t offset) noexcept
{
    return detail::readLittle<std::uint8_t>(bytes, offset);
}

constexpr std::optional<std::uint16_t> readU16(std::span<const std::uint8_t> bytes,
                                               std::size_t offset) noexcept
{
    return detail::readLittle<std::uint16_t>(bytes, offset);
}

constexpr std::optional<std::uint32_t> readU32(std::span<const std::uint8_t> bytes,
                                               std::size_t offset) noexcept
{
    return detail::readLittle<std::uint32_t>(bytes, offset);
}

constexpr std::optional<std::int16_t> readI16(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) noexcept
{
    const auto raw = readU16(bytes, offset);
    if (!raw)
        return std::nullopt;
    return static_cast<std::int16_t>(*raw);
}

constexpr std::optional<std::int32_t> readI32(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) noexcept
{
    const auto raw = readU32(bytes, offset);
    if (!raw)
        return std::nullopt;
    return static_cast<std::int32_t>(*raw);
}

/// An IEEE-754 single stored as its 32 bits, little-endian.
constexpr std::optional<float> readF32(std::span<const std::uint8_t> bytes,
                                       std::size_t offset) noexcept
{
    const auto raw = readU32(bytes, offset);
    if (!raw)
        return std::nullopt;
    return std::bit_cast<float>(*raw);
}

constexpr bool writeU8(std::span<std::uint8_t> bytes, std::size_t offset,
                       std::uint8_t value) noexcept
{
    return detail::writeLittle(bytes, offset, value);
}

constexpr bool writeU16(std::span<std::uint8_t> bytes, std::size_t offset,
                        std::uint16_t value) noexcept
{
    return detail::writeLittle(bytes, offset, value);
}

constexpr bool writeU32(std::span<std::uint8_t> bytes, std::size_t offset,
                        std::uint32_t value) noexcept
{
    return detail::writeLittle(bytes, offset, value);
}

constexpr bool writeI16(std::span<std::uint8_t> bytes, std::size_t offset,
                        std::int16_t value) noexcept
{
    return writeU16(bytes, offset, static_cast<std::uint16_t>(value));
}

constexpr bool writeI32(std::span<std::uint8_t> bytes, std::size_t offset,
                        std::int32_t value) noexcept
{
    return writeU32(bytes, offset, static_cast<std::uint32_t>(value));
}

constexpr bool writeF32(std::span<std::uint8_t> bytes, std::size_t offset, float value) noexcept
{
    return writeU32(bytes, offset, std::bit_cast<std::uint32_t>(value));
}

/// Copies min(dst.size(), src.size()) bytes from the start of `src` to the
/// start of `dst`; answers the number copied.  The rest of `dst` is untouched.
inline std::size_t copyPrefix(std::span<std::uint8_t> dst,
                              std::span<const std::uint8_t> src) noexcept
{
    const std::size_t n = dst.size() < src.size() ? dst.size() : src.size();
    if (n > 0)
        std::memcpy(dst.data(), src.data(), n);
    return n;
}

/// The bytes of `src` from `offset` on (empty when `offset` is past the end).
constexpr std::span<const std::uint8_t> bytesFrom(std::span<const std::uint8_t> src,
                                                  std::size_t offset) noexcept
{
    return offset <= src.size() ? src.subspan(offset) : std::span<const std::uint8_t>{};
}

} // namespace QuorixSDK
