#pragma once
// The engine's own picture: 8- or 16-bit integer samples in packed rows, straight
// alpha, 16-bit samples little-endian, in one colour space. The image preparer
// builds every output in one, composites it onto its canvas and wraps it as a
// platform image for the encoders.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/pixels/PixelMemory.h"
#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

class IntegerRaster {
public:
    // What follows the colour samples of a pixel.
    enum class AlphaSlot {
        straight, // alpha, not premultiplied
        skipped,  // padding; compositing writes full scale into it
        none,     // colour samples only
    };
    static constexpr json::EnumNames<AlphaSlot, 3> alphaSlotNames{{{
        {AlphaSlot::straight, "straight"},
        {AlphaSlot::skipped, "skipped"},
        {AlphaSlot::none, "none"},
    }}};

    // A zero-filled raster. Throws EngineError(resourceLimitExceeded, "Raster size
    // overflows.") for a negative dimension, negative bytes per sample, or a size
    // that does not fit 64 bits. A zero width or height gives an empty raster.
    IntegerRaster(std::int64_t width, std::int64_t height, std::int64_t bitsPerComponent, std::int64_t colourChannels,
                  AlphaSlot alphaSlot, std::shared_ptr<const platform::ColourSpace> space);
    IntegerRaster(const IntegerRaster& other);
    IntegerRaster& operator=(const IntegerRaster& other);
    IntegerRaster(IntegerRaster&&) noexcept = default;
    IntegerRaster& operator=(IntegerRaster&&) noexcept = default;

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }
    std::int64_t bitsPerComponent() const noexcept { return bitsPerComponent_; }
    std::int64_t colourChannels() const noexcept { return colourChannels_; }
    AlphaSlot alphaSlot() const noexcept { return alphaSlot_; }
    const std::shared_ptr<const platform::ColourSpace>& space() const noexcept { return space_; }

    std::int64_t samplesPerPixel() const noexcept { return colourChannels_ + (alphaSlot_ == AlphaSlot::none ? 0 : 1); }
    std::int64_t bytesPerSample() const noexcept { return bitsPerComponent_ / 8; }
    std::int64_t bytesPerPixel() const noexcept { return samplesPerPixel() * bytesPerSample(); }
    std::int64_t bytesPerRow() const noexcept { return width_ * bytesPerPixel(); }
    // 255 for 8 bits, 65535 for 16.
    std::int64_t fullScale() const noexcept { return bitsPerComponent_ == 16 ? 65535 : 255; }

    // bytesPerRow × height bytes, row after row from the top.
    std::span<std::uint8_t> data() noexcept { return {memory_.data(), memory_.size()}; }
    std::span<const std::uint8_t> data() const noexcept { return {memory_.data(), memory_.size()}; }

    // The pixel format of the samples, for conversions into and out of the raster.
    platform::PixelFormat vImageFormat() const;

    // The sRGB colour (0 to 1 per component) matched into the raster's space with
    // the relative colorimetric intent and quantised to its bit depth, halves
    // away from zero: colourChannels samples. Throws EngineError(internalFailure,
    // "Background colour could not be converted into the output colour space.").
    std::vector<std::int64_t> backgroundSamples(double red, double green, double blue) const;

    // A platform image over a copy of the samples. Throws EngineError(internalFailure,
    // "Prepared raster could not be wrapped as an image.").
    platform::PlatformImage makeImage() const;
    // The same image without the copy: the samples move into it and the raster
    // is left empty. Throws as makeImage does.
    platform::PlatformImage intoImage() &&;

    // A new raster of the canvas size with this raster's samples at (x, y),
    // composited over the background samples and then flattened onto the flatten
    // samples where given, on the stored (gamma-encoded) values. Polls
    // cancellation before rows 0, 64, 128, …. Throws EngineError: resourceLimitExceeded
    // "Raster size overflows."; cancelled; internalFailure when background or
    // flatten samples are fewer than the colour channels or above full scale.
    IntegerRaster compositedOnCanvas(std::int64_t canvasWidth, std::int64_t canvasHeight, std::int64_t x,
                                     std::int64_t y, const std::optional<std::vector<std::int64_t>>& background,
                                     const std::optional<std::vector<std::int64_t>>& flatten,
                                     AlphaSlot canvasAlphaSlot) const;

private:
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t bitsPerComponent_ = 8;
    std::int64_t colourChannels_ = 3;
    AlphaSlot alphaSlot_ = AlphaSlot::none;
    std::shared_ptr<const platform::ColourSpace> space_;
    platform::PixelMemory memory_;
};

// Whether any pixel inside the rectangle is less than fully opaque. An image
// without alpha is opaque; one whose samples cannot be read exactly counts as
// possibly transparent. The rectangle is clipped to the image. Polls
// cancellation before the rectangle's rows 0, 64, 128, ….
bool regionHasNonOpaquePixels(const platform::PlatformImage& image, std::int64_t x, std::int64_t y, std::int64_t width,
                              std::int64_t height);

} // namespace veltrane
