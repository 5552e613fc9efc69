#pragma once
// A width and height in whole pixels; any values may be stored, isValid says
// whether they describe an image.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool isValid() const noexcept { return width > 0 && height > 0; }
    // width × height, or no value when a side is below 1 or the product overflows.
    std::optional<std::int64_t> pixelCount() const noexcept;
    // "6000 × 4000" with U+00D7.
    std::string description() const;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;

    Json toJson() const;
    static PixelSize fromJson(const Json& value);
};

} // namespace veltrane

template <> struct std::hash<veltrane::PixelSize> {
    std::size_t operator()(const veltrane::PixelSize& size) const noexcept
    {
        const std::size_t h = std::hash<std::int64_t>{}(size.width);
        return h ^ (std::hash<std::int64_t>{}(size.height) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
