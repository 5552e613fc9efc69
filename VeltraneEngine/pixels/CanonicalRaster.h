#pragma once
// An exact copy of an image's samples in one fixed layout: rows top to bottom,
// colour samples then straight alpha, 16-bit samples most significant byte
// first. The PNG writer builds every pixel representation from it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/pixels/PixelLayout.h"

namespace veltrane {

struct CanonicalRaster {
    enum class ColourModel { grey, rgb };

    std::int64_t width = 0;
    std::int64_t height = 0;
    ColourModel model = ColourModel::rgb;
    bool hasAlpha = false;
    int bitDepth = 8;
    std::vector<std::uint8_t> samples;

    // No value when the image's samples cannot be copied exactly: a layout the
    // pixel-layout reader refuses, premultiplied alpha, or too few pixel bytes.
    // Polls cancellation every 64 rows.
    static std::optional<CanonicalRaster> fromImage(const platform::PlatformImage& image);
    // The same copy for encoders that store straight alpha: premultiplied alpha
    // is taken too and divided out (colour under alpha 0 becomes 0), and an image
    // without a colour space is read as grey or RGB by its component count.
    static std::optional<CanonicalRaster> straightCopy(const platform::PlatformImage& image);

    int colourChannels() const noexcept { return model == ColourModel::grey ? 1 : 3; }
    int channels() const noexcept { return colourChannels() + (hasAlpha ? 1 : 0); }
    int bytesPerSample() const noexcept { return bitDepth / 8; }

    // True when the raster has alpha and every alpha sample is at full scale.
    bool isAlphaOpaque() const noexcept;
    // The same raster without its alpha samples.
    CanonicalRaster removingAlpha() const;

    friend bool operator==(const CanonicalRaster&, const CanonicalRaster&) = default;

    // The same samples read one row at a time, for writers that take rows in order.
    class RowReader;
};

// Reads straight from the image: no copy of the whole image exists. The reader
// refers to the image, which must outlive it.
class CanonicalRaster::RowReader {
public:
    // No value exactly where fromImage / straightCopy give none.
    static std::optional<RowReader> fromImage(const platform::PlatformImage& image);
    static std::optional<RowReader> straightCopy(const platform::PlatformImage& image);

    // The raster's shape; its samples stay empty.
    const CanonicalRaster& shape() const noexcept { return shape_; }
    std::int64_t bytesPerRow() const noexcept { return bytesPerRow_; }
    // Writes row y (0 ≤ y < height) into `row`, which holds at least bytesPerRow() bytes.
    void read(std::int64_t y, std::span<std::uint8_t> row) const;

private:
    RowReader(const platform::PlatformImage& image, PixelLayout layout, bool unpremultiply);

    const platform::PlatformImage* image_;
    PixelLayout layout_;
    bool unpremultiply_;
    CanonicalRaster shape_;
    std::int64_t bytesPerRow_ = 0;
};

} // namespace veltrane
