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

} // namespace veltrane::platform::byteCountFormat
