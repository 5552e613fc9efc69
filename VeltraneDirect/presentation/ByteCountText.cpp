#include "VeltraneDirect/presentation/ByteCountText.h"

#include <array>
#include <string_view>

namespace veltrane::direct {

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

std::string byteCountText(std::int64_t bytes)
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

} // namespace veltrane::direct
