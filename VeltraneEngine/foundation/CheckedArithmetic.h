#pragma once
// Pixel quantities are signed 64-bit and never wrap: an overflow is "no value",
// and the caller turns it into a refusal.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace veltrane::checked {

inline std::optional<std::int64_t> add(std::int64_t a, std::int64_t b)
{
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

inline std::optional<std::int64_t> subtract(std::int64_t a, std::int64_t b)
{
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

inline std::optional<std::int64_t> multiply(std::int64_t a, std::int64_t b)
{
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

// Chains that propagate "no value".
inline std::optional<std::int64_t> add(std::optional<std::int64_t> a, std::optional<std::int64_t> b)
{
    return a && b ? add(*a, *b) : std::nullopt;
}
inline std::optional<std::int64_t> multiply(std::optional<std::int64_t> a, std::optional<std::int64_t> b)
{
    return a && b ? multiply(*a, *b) : std::nullopt;
}

// Whole-pixel rounding: halves go away from zero. Non-finite or unrepresentable
// values give no value.
inline std::optional<std::int64_t> roundHalfAwayFromZero(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::round(value); // std::round takes halves away from zero
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

// Integer division with the quotient rounded half away from zero; b must not be 0.
inline std::optional<std::int64_t> divideRounded(std::int64_t a, std::int64_t b)
{
    if (b == 0 || (a == std::numeric_limits<std::int64_t>::min() && b == -1))
        return std::nullopt;
    const std::int64_t q = a / b;
    const std::int64_t r = a % b;
    // |2r| >= |b| means the remainder is at least half; |r| < |b| <= 2^63 so 2|r| fits.
    auto magnitude = [](std::int64_t v) {
        return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    };
    if (r != 0 && magnitude(r) * 2 >= magnitude(b))
        return ((a < 0) != (b < 0)) ? q - 1 : q + 1;
    return q;
}

} // namespace veltrane::checked
