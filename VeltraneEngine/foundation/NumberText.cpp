/*
 * Formats numbers with std::to_chars into a stack buffer and copies out the part used. decimal
 * gives the shortest exact form; fixed and scientific take a number of decimals and fall back on
 * decimal when their text does not fit.
 */
#include "VeltraneEngine/foundation/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace veltrane::numberText {

std::string integer(std::int64_t value)
{
    // A 64-bit integer needs at most 20 characters, so ec cannot report an error.
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), end);
}

std::string unsignedInteger(std::uint64_t value)
{
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), end);
}

std::string decimal(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    std::array<char, 64> buffer{};
    const double magnitude = std::fabs(value);
    // Zero is excluded because it lies below 1e-4 but should read "0.0". 0.0001 stays fixed, while
    // 0.00001 takes the exponent.
    const bool exponent = magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16);
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer.data(), end);
    if (exponent) {
        // "1e-05" style: at least two exponent digits.
        const auto e = text.find('e');
        std::string mantissa = text.substr(0, e);
        std::string_view rest = std::string_view(text).substr(e + 1);
        const char sign = rest.front() == '-' ? '-' : '+';
        if (rest.front() == '-' || rest.front() == '+')
            rest.remove_prefix(1);
        std::string digits(rest);
        if (digits.size() < 2)
            digits = std::string("0") + digits;
        // No ".0" is added in this form: 1e16 gives "1e+16".
        return mantissa + "e" + sign + digits;
    }
    // The shortest fixed form of 3 is "3", which becomes "3.0".
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string fixed(double value, int decimals)
{
    std::array<char, 128> buffer{};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    // Large values can exceed the 128 characters: 1e200 has 201 digits and comes out as "1e+200".
    if (ec != std::errc())
        return decimal(value);
    return std::string(buffer.data(), end);
}

std::string scientific(double value, int decimals)
{
    std::array<char, 128> buffer{};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific, decimals);
    if (ec != std::errc())
        return decimal(value);
    return std::string(buffer.data(), end);
}

} // namespace veltrane::numberText
