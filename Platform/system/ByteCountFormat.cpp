#include "Platform/system/ByteCountFormat.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace veltrane::platform::byteCountFormat {

namespace {

std::string whole(std::uint64_t value)
{
    char digits[24];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// value rounded to the given decimals, trailing zeros (and a bare point) dropped.
std::string rounded(double value, int decimals)
{
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals).ptr;
    std::string text(digits, end);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

} // namespace

std::string memory(std::int64_t bytes)
{
    const std::string sign = bytes < 0 ? "-" : "";
    // The magnitude of the smallest 64-bit value does not fit its own type.
    const std::uint64_t magnitude =
        bytes < 0 ? static_cast<std::uint64_t>(-(bytes + 1)) + 1 : static_cast<std::uint64_t>(bytes);
    if (magnitude < 1024)
        return sign + whole(magnitude) + (magnitude == 1 ? " byte" : " bytes");

    struct Unit {
        std::string_view name;
        int decimals;
    };
    static constexpr std::array<Unit, 5> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}}};
    std::size_t unit = 0;
    double value = static_cast<double>(magnitude) / 1024.0;
    for (;;) {
        const double scale = std::pow(10.0, units[unit].decimals);
        const double shown = std::round(value * scale) / scale;
        // 1,023.96 KB shows as 1 MB, not as 1024 KB.
        if (shown >= 1024.0 && unit + 1 < units.size()) {
            value /= 1024.0;
            ++unit;
            continue;
        }
        return sign + rounded(shown, units[unit].decimals) + " " + std::string(units[unit].name);
    }
}

namespace {

struct Unit {
    std::string_view name;
    std::uint64_t bytes;
};

// Above kilobytes every unit shows tenths.
constexpr std::array<Unit, 5> tenthUnits{{
    {"MB", 1'000'000ULL},
    {"GB", 1'000'000'000ULL},
    {"TB", 1'000'000'000'000ULL},
    {"PB", 1'000'000'000'000'000ULL},
    {"EB", 1'000'000'000'000'000'000ULL},
}};

// magnitude ÷ step rounded half up, in integers, so 4,250,000 bytes are exactly
// 42.5 tenths of a megabyte and round to 43, never to 42 by a binary fraction.
std::uint64_t roundedSteps(std::uint64_t magnitude, std::uint64_t step)
{
    return magnitude / step + ((magnitude % step) * 2 >= step ? 1 : 0);
}

} // namespace

std::string file(std::int64_t bytes)
{
    const bool negative = bytes < 0;
    // Two's complement: the magnitude of the smallest value still fits.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    std::string text = negative ? "-" : "";
    if (magnitude < 1000) {
        text += std::to_string(magnitude);
        text += magnitude == 1 ? " byte" : " bytes";
        return text;
    }
    // Whole kilobytes, unless rounding reaches 1,000 KB: that is "1 MB".
    if (const std::uint64_t kilobytes = roundedSteps(magnitude, 1000); kilobytes < 1000) {
        return text + std::to_string(kilobytes) + " KB";
    }
    for (std::size_t index = 0; index < tenthUnits.size(); ++index) {
        const Unit& unit = tenthUnits[index];
        const std::uint64_t tenths = roundedSteps(magnitude, unit.bytes / 10);
        if (tenths >= 10'000 && index + 1 < tenthUnits.size()) {
            continue; // 1,000.0 of this unit reads better as 1 of the next
        }
        text += std::to_string(tenths / 10);
        if (tenths % 10 != 0) {
            text += '.';
            text += static_cast<char>('0' + tenths % 10);
        }
        text += ' ';
        text += unit.name;
        return text;
    }
    return text; // not reached: the last unit always writes
}

} // namespace veltrane::platform::byteCountFormat
