#pragma once
// Exact comparison of two images, sample for sample: no colour conversion, no
// resampling, no tolerance. Colour under fully transparent pixels is counted
// apart, since it cannot be seen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct PixelComparison {
    enum class Outcome { identical, visiblyIdentical, different, notComparable };
    static constexpr json::EnumNames<Outcome, 4> outcomeNames{{{
        {Outcome::identical, "identical"},
        {Outcome::visiblyIdentical, "visiblyIdentical"},
        {Outcome::different, "different"},
        {Outcome::notComparable, "notComparable"},
    }}};

    // Reasons of a comparison that cannot be made, in the order they are checked.
    static constexpr std::string_view dimensionsDiffer = "Dimensions differ.";
    static constexpr std::string_view layoutNotReadable =
        "Pixel layout is not one the comparer reads exactly (floating point, packed or unusual channel order).";
    static constexpr std::string_view colourChannelCountsDiffer = "Colour channel counts differ.";
    static constexpr std::string_view alphaKindsDiffer =
        "One image stores premultiplied alpha and the other straight alpha; exact comparison is not possible.";
    static constexpr std::string_view pixelDataUnavailable = "Pixel data is unavailable.";
    // "Bit depths differ (16 and 8 bits per component)."
    static std::string bitDepthsDiffer(std::int64_t firstBits, std::int64_t secondBits);

    Outcome outcome = Outcome::identical;
    std::int64_t differingPixels = 0;
    std::int64_t hiddenColourDifferences = 0;
    std::int64_t maxChannelDifference = 0;
    // Only with notComparable.
    std::optional<std::string> reason;

    friend bool operator==(const PixelComparison&, const PixelComparison&) = default;

    Json toJson() const;
    static PixelComparison fromJson(const Json& value);

    // Compares every pixel of two images. Counts are symmetric; only the bit-depth
    // reason names the first image's depth first. Polls cancellation before rows
    // 0, 32, 64, … and throws EngineError(cancelled) when the task was cancelled;
    // nothing else is thrown.
    static PixelComparison compare(const platform::PlatformImage& first, const platform::PlatformImage& second);
};

} // namespace veltrane
