#pragma once
// Where every sample of a platform image lies in its bytes, for the readers that
// must see the stored values exactly: the exact comparer, the PNG writer and the
// region alpha test. A layout exists only when each colour and alpha sample is a
// whole 8- or 16-bit integer at a fixed byte offset from the start of its pixel.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PlatformImage.h"

namespace veltrane {

struct PixelLayout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::int64_t bytesPerPixel = 0;
    // 1 or 2.
    std::int64_t bytesPerComponent = 1;
    // A 16-bit sample is read low byte first; otherwise high byte first.
    bool littleEndian16 = false;
    // Grey: the grey sample; indexed: the palette index; RGB: red, green, blue.
    std::vector<std::int64_t> colourOffsets;
    // Absent without alpha, including a skipped extra byte.
    std::optional<std::int64_t> alphaOffset;
    bool premultiplied = false;
    // Indexed images: red, green, blue bytes per entry.
    std::optional<std::vector<std::uint8_t>> palette;

    friend bool operator==(const PixelLayout&, const PixelLayout&) = default;

    // The colour facts a layout reads of an image's colour space.
    struct ColourFacts {
        platform::ColourModel model = platform::ColourModel::unknown;
        // Indexed spaces: the model of the base space, and the colour table.
        std::optional<platform::ColourModel> baseModel;
        std::span<const std::uint8_t> colourTable;

        // No value for an image without a colour space.
        static std::optional<ColourFacts> of(const platform::ColourSpace* space) noexcept;
    };

    // The layout of an image, read from its description only (never its pixels);
    // no value when its samples cannot be read exactly as 8- or 16-bit integers.
    static std::optional<PixelLayout> of(const platform::PlatformImage& image) noexcept;
    static std::optional<PixelLayout> of(const platform::PlatformImage::Layout& layout,
                                         const std::optional<ColourFacts>& colour) noexcept;

    // Colour samples per pixel once a palette is resolved (an indexed image counts 3).
    std::int64_t resolvedColourChannels() const noexcept
    {
        return palette ? 3 : static_cast<std::int64_t>(colourOffsets.size());
    }
    // Reads the sample at a byte offset in this layout's width and byte order.
    std::uint32_t sample(const std::uint8_t* at) const noexcept
    {
        if (bytesPerComponent == 1)
            return at[0];
        return littleEndian16 ? static_cast<std::uint32_t>(at[0] | (at[1] << 8))
                              : static_cast<std::uint32_t>((at[0] << 8) | at[1]);
    }
    std::uint32_t fullScale() const noexcept { return bytesPerComponent == 2 ? 65535u : 255u; }
    // Whether any of count pixels from the one at pixel has an alpha sample below
    // full opacity. False without alpha.
    bool anyBelowFullOpacity(const std::uint8_t* pixel, std::int64_t count) const noexcept
    {
        if (!alphaOffset)
            return false;
        const std::uint8_t* p = pixel + *alphaOffset;
        if (bytesPerComponent == 1) {
            for (std::int64_t i = 0; i < count; ++i, p += bytesPerPixel)
                if (*p < 255)
                    return true;
        } else {
            // Either byte order: fully opaque is both bytes 0xFF.
            for (std::int64_t i = 0; i < count; ++i, p += bytesPerPixel)
                if ((p[0] & p[1]) != 0xFF)
                    return true;
        }
        return false;
    }
};

} // namespace veltrane
