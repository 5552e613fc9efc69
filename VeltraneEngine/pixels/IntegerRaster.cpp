/*
 * Allocates integer rasters, blends one onto a canvas with exact integer rounding, and hands the
 * pixels to the platform as images. compositedOnCanvas creates the canvas and checks the
 * background and flatten samples before choosing the blending code for the sample width, because
 * that code reads the samples unchecked. backgroundSamples makes such values from an sRGB colour.
 * makeImage copies the pixels and leaves the raster usable, while intoImage gives its memory away.
 * Platform errors met while allocating, converting or wrapping are rethrown as EngineError.
 */
#include "VeltraneEngine/pixels/IntegerRaster.h"

#include <cmath>
#include <cstring>

#include "Platform/system/PlatformError.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/PixelLayout.h"

namespace veltrane {

using platform::AlphaInfo;
using platform::ByteOrder;

namespace {

constexpr const char* rasterSizeOverflows = "Raster size overflows.";
constexpr const char* backgroundNotConverted = "Background colour could not be converted into the output colour space.";
constexpr const char* rasterNotWrapped = "Prepared raster could not be wrapped as an image.";
constexpr const char* compositeSamplesDoNotFit =
    "Background or flatten samples do not match the raster's colour channels and bit depth.";

std::size_t checkedRasterBytes(std::int64_t width, std::int64_t height, std::int64_t samplesPerPixel,
                               std::int64_t bytesPerSample)
{
    // Negatives are refused before multiplying, since two of them would give a plausible positive
    // size.
    if (width < 0 || height < 0 || bytesPerSample < 0 || samplesPerPixel < 0)
        throw EngineError(EngineError::Category::resourceLimitExceeded, rasterSizeOverflows);
    const auto bytes =
        checked::multiply(checked::multiply(checked::multiply(width, height), samplesPerPixel), bytesPerSample);
    // The product may fit in 64 signed bits and still be more than size_t can hold where that type
    // is narrower.
    if (!bytes || static_cast<std::uint64_t>(*bytes) > SIZE_MAX)
        throw EngineError(EngineError::Category::resourceLimitExceeded, rasterSizeOverflows);
    return static_cast<std::size_t>(*bytes);
}

// A refused allocation is reported like an overflowing size, so callers handle one error for a
// raster that is too large.
platform::PixelMemory allocate(std::size_t bytes)
{
    try {
        return platform::PixelMemory(bytes);
    } catch (const platform::PlatformError&) {
        throw EngineError(EngineError::Category::resourceLimitExceeded, rasterSizeOverflows);
    }
}

AlphaInfo platformAlpha(IntegerRaster::AlphaSlot slot)
{
    switch (slot) {
    case IntegerRaster::AlphaSlot::straight:
        return AlphaInfo::last;
    // The extra sample still takes up room in each pixel, but the platform is told to ignore its
    // value.
    case IntegerRaster::AlphaSlot::skipped:
        return AlphaInfo::noneSkipLast;
    case IntegerRaster::AlphaSlot::none:
        break;
    }
    return AlphaInfo::none;
}

// Samples of the two widths, 16-bit ones little-endian.
struct Sample8 {
    using Value = std::uint32_t;
    static constexpr std::int64_t bytes = 1;
    static Value read(const std::uint8_t* at) noexcept { return at[0]; }
    static void write(std::uint8_t* at, Value v) noexcept { at[0] = static_cast<std::uint8_t>(v); }
};
struct Sample16 {
    // Products of two 16-bit samples do not fit a signed 32-bit integer; 64 bits keep every sum exact.
    using Value = std::uint64_t;
    static constexpr std::int64_t bytes = 2;
    // Low byte first, so bytes 0x34 0x12 read as 0x1234. This must agree with the byte order
    // vImageFormat declares, and it is the reverse of CanonicalRaster's order.
    static Value read(const std::uint8_t* at) noexcept { return static_cast<Value>(at[0] | (at[1] << 8)); }
    static void write(std::uint8_t* at, Value v) noexcept
    {
        at[0] = static_cast<std::uint8_t>(v & 0xFF);
        at[1] = static_cast<std::uint8_t>(v >> 8);
    }
};

// Borrowed pointers for the length of one call. x and y place the content's top left corner on the
// canvas and may be negative or beyond its edges. A null background or flatten means that step is
// left out.
struct CompositeRequest {
    const IntegerRaster* content;
    IntegerRaster* canvas;
    std::int64_t x;
    std::int64_t y;
    const std::vector<std::int64_t>* background;
    const std::vector<std::int64_t>* flatten;
};

// Fills the canvas row by row in three runs: pixels left of the content, the content itself, and
// pixels right of it. Content and canvas must share the sample width of S and the number of colour
// channels; only their alpha slots may differ.
template <class S> void composite(const CompositeRequest& r)
{
    using V = typename S::Value;
    const IntegerRaster& content = *r.content;
    IntegerRaster& canvas = *r.canvas;
    const V full = static_cast<V>(content.fullScale());
    const V half = full / 2;
    const std::int64_t n = content.colourChannels();
    const bool contentHasAlpha = content.alphaSlot() == IntegerRaster::AlphaSlot::straight;
    const IntegerRaster::AlphaSlot canvasSlot = canvas.alphaSlot();
    const std::int64_t contentPixel = content.bytesPerPixel();
    const std::int64_t canvasPixel = canvas.bytesPerPixel();
    const std::uint8_t* contentBytes = content.data().data();
    std::uint8_t* canvasBytes = canvas.data().data();

    // Four entries are enough because compositedOnCanvas refuses more colour channels than that.
    V background[4] = {0, 0, 0, 0};
    V flatten[4] = {0, 0, 0, 0};
    for (std::int64_t c = 0; c < n; ++c) {
        if (r.background)
            background[c] = static_cast<V>((*r.background)[static_cast<std::size_t>(c)]);
        if (r.flatten)
            flatten[c] = static_cast<V>((*r.flatten)[static_cast<std::size_t>(c)]);
    }
    // Straight, not premultiplied, blending; adding half of full scale rounds to nearest. In 8
    // bits, alpha 128 with 200 over 100 gives (25600 + 12700 + 127) / 255 = 150. The values are
    // unsigned, so full - a relies on alpha never being above full scale.
    auto over = [full, half](V a, V colour, V under) { return (a * colour + (full - a) * under + half) / full; };

    // The pixel written where the canvas lies outside the content.
    V outsideColour[4] = {0, 0, 0, 0};
    // With neither background nor flatten, these pixels stay at zero colour and zero alpha.
    V outsideAlpha = 0;
    if (r.background) {
        for (std::int64_t c = 0; c < n; ++c)
            outsideColour[c] = background[c];
        outsideAlpha = full;
    }
    // Reached only without a background, which would already have made the pixel opaque. Blending
    // at alpha 0 then yields the flatten colour exactly.
    if (r.flatten && outsideAlpha < full) {
        for (std::int64_t c = 0; c < n; ++c)
            outsideColour[c] = over(outsideAlpha, outsideColour[c], flatten[c]);
        outsideAlpha = full;
    }

    auto writePixel = [&](std::uint8_t* at, const V* colour, V alpha) {
        for (std::int64_t c = 0; c < n; ++c)
            S::write(at + c * S::bytes, colour[c]);
        // A canvas without an alpha slot drops the alpha value and keeps the colour as given, so
        // partly transparent content is blended only if a background or flatten colour was
        // supplied. A skipped slot is filled with full scale, so its bytes are defined.
        if (canvasSlot == IntegerRaster::AlphaSlot::straight)
            S::write(at + n * S::bytes, alpha);
        else if (canvasSlot == IntegerRaster::AlphaSlot::skipped)
            S::write(at + n * S::bytes, full);
    };

    // Content columns that land on the canvas.
    const std::int64_t firstColumn = std::clamp<std::int64_t>(r.x, 0, canvas.width());
    // Both ends are clamped to the canvas: content 100 wide at x = -20 on a canvas 50 wide covers
    // columns 0 to 49, since 80 is cut to 50. Content wholly to one side gives equal ends, which
    // the row test below treats as outside.
    const std::int64_t endColumn = std::clamp<std::int64_t>(r.x + content.width(), 0, canvas.width());
    for (std::int64_t cy = 0; cy < canvas.height(); ++cy) {
        if (cy % 64 == 0)
            Cancellation::check();
        std::uint8_t* row = canvasBytes + cy * canvas.bytesPerRow();
        const std::int64_t sy = cy - r.y;
        const bool rowInside = sy >= 0 && sy < content.height() && firstColumn < endColumn;
        // For a row that misses the content both bounds become the canvas width, so the first loop
        // fills the whole row and the last one has nothing left to do.
        const std::int64_t insideStart = rowInside ? firstColumn : canvas.width();
        const std::int64_t insideEnd = rowInside ? endColumn : canvas.width();
        for (std::int64_t cx = 0; cx < insideStart; ++cx)
            writePixel(row + cx * canvasPixel, outsideColour, outsideAlpha);
        if (rowInside) {
            // The part of the content cut off at the left is skipped here: with x = -20 and
            // insideStart 0, reading begins at content column 20.
            const std::uint8_t* source = contentBytes + sy * content.bytesPerRow() + (insideStart - r.x) * contentPixel;
            for (std::int64_t cx = insideStart; cx < insideEnd; ++cx, source += contentPixel) {
                V colour[4];
                for (std::int64_t c = 0; c < n; ++c)
                    colour[c] = S::read(source + c * S::bytes);
                // Only a straight slot is read as alpha. The fourth sample of a skipped slot
                // carries no meaning, so such pixels count as opaque.
                V a = contentHasAlpha ? S::read(source + n * S::bytes) : full;
                // The background comes first and makes the pixel opaque, so the flatten colour
                // takes effect only when there is no background.
                if (r.background && a < full) {
                    for (std::int64_t c = 0; c < n; ++c)
                        colour[c] = over(a, colour[c], background[c]);
                    a = full;
                }
                if (r.flatten && a < full) {
                    for (std::int64_t c = 0; c < n; ++c)
                        colour[c] = over(a, colour[c], flatten[c]);
                    a = full;
                }
                writePixel(row + cx * canvasPixel, colour, a);
            }
        }
        for (std::int64_t cx = insideEnd; cx < canvas.width(); ++cx)
            writePixel(row + cx * canvasPixel, outsideColour, outsideAlpha);
    }
}

// Samples beyond the channel count are allowed and ignored. The range matters because composite
// casts to unsigned types, where a negative value would turn into a huge one.
void checkCompositeSamples(const std::optional<std::vector<std::int64_t>>& samples, std::int64_t channels,
                           std::int64_t fullScale)
{
    if (!samples)
        return;
    if (static_cast<std::int64_t>(samples->size()) < channels)
        throw EngineError(EngineError::Category::internalFailure, compositeSamplesDoNotFit);
    for (std::int64_t c = 0; c < channels; ++c) {
        const std::int64_t v = (*samples)[static_cast<std::size_t>(c)];
        if (v < 0 || v > fullScale)
            throw EngineError(EngineError::Category::internalFailure, compositeSamplesDoNotFit);
    }
}

} // namespace

IntegerRaster::IntegerRaster(std::int64_t width, std::int64_t height, std::int64_t bitsPerComponent,
                             std::int64_t colourChannels, AlphaSlot alphaSlot,
                             std::shared_ptr<const platform::ColourSpace> space)
    : width_(width), height_(height), bitsPerComponent_(bitsPerComponent), colourChannels_(colourChannels),
      alphaSlot_(alphaSlot), space_(std::move(space))
{
    // Sized once the shape is known: 100 by 50 with three colours and alpha at 16 bits takes 100 *
    // 50 * 4 * 2 = 40000 bytes. Bad dimensions throw here, so no raster with them comes into
    // being.
    memory_ = allocate(checkedRasterBytes(width_, height_, samplesPerPixel(), bitsPerComponent_ / 8));
}

IntegerRaster::IntegerRaster(const IntegerRaster& other)
    : width_(other.width_), height_(other.height_), bitsPerComponent_(other.bitsPerComponent_),
      colourChannels_(other.colourChannels_), alphaSlot_(other.alphaSlot_), space_(other.space_),
      memory_(allocate(other.memory_.size()))
{
    // An empty raster may have no pointer to give, and memcpy requires valid pointers even for
    // zero bytes.
    if (other.memory_.size() > 0)
        std::memcpy(memory_.data(), other.memory_.data(), other.memory_.size());
}

IntegerRaster& IntegerRaster::operator=(const IntegerRaster& other)
{
    // The copy is completed in a temporary and then moved in, so a failed allocation throws while
    // this raster still holds its old pixels.
    if (this != &other)
        *this = IntegerRaster(other);
    return *this;
}

platform::PixelFormat IntegerRaster::vImageFormat() const
{
    platform::PixelFormat format;
    format.bitsPerComponent = bitsPerComponent_;
    format.bitsPerPixel = samplesPerPixel() * bytesPerSample() * 8;
    format.colourSpace = space_;
    format.bitmapInfo.alphaInfo = platformAlpha(alphaSlot_);
    // Must stay in step with Sample16, which stores the low byte first; otherwise the platform
    // would swap the bytes of each 16-bit sample.
    format.bitmapInfo.byteOrder = bitsPerComponent_ == 16 ? ByteOrder::order16Little : ByteOrder::defaultOrder;
    format.renderingIntent = platform::RenderingIntent::defaultIntent;
    return format;
}

std::vector<std::int64_t> IntegerRaster::backgroundSamples(double red, double green, double blue) const
{
    auto fail = [] { return EngineError(EngineError::Category::internalFailure, backgroundNotConverted); };
    // A colour space with fewer components than the raster has colour channels could not supply a
    // value for each of them.
    if (!space_ || space_->componentCount() < colourChannels_ || colourChannels_ < 1 || colourChannels_ > 4)
        throw fail();
    // One sRGB pixel in 32-bit floats, matched into the raster's space.
    platform::PixelFormat source;
    source.bitsPerComponent = 32;
    source.bitsPerPixel = 96;
    source.colourSpace = platform::ColourSpace::sRGB();
    source.bitmapInfo = {AlphaInfo::none, ByteOrder::order32Little, true};
    source.renderingIntent = platform::RenderingIntent::relativeColorimetric;
    // Starts from the source's format, so the float samples, byte order and intent stay equal and
    // only the colour space and pixel size differ. A grey space gives 32 bits a pixel, an RGB one
    // 96.
    platform::PixelFormat destination = source;
    destination.colourSpace = space_;
    destination.bitsPerPixel = 32 * space_->componentCount();
    const float in[3] = {static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue)};
    float out[4] = {0, 0, 0, 0};
    try {
        platform::PixelConverter::make(source, destination)
            ->convert(
                {reinterpret_cast<const std::uint8_t*>(in), 1, 1, sizeof in},
                {reinterpret_cast<std::uint8_t*>(out), 1, 1, static_cast<std::int64_t>(destination.bitsPerPixel / 8)});
    } catch (const platform::PlatformError&) {
        throw fail();
    }
    const double full = static_cast<double>(fullScale());
    std::vector<std::int64_t> samples;
    for (std::int64_t c = 0; c < colourChannels_; ++c) {
        double v = out[c];
        // A colour outside the raster's space can convert to values below 0 or above 1. Clamping,
        // with NaN taken as 0, keeps the result within the range checkCompositeSamples demands and
        // gives the rounding a finite number.
        v = std::isnan(v) || v < 0 ? 0.0 : (v > 1 ? 1.0 : v);
        // In 8 bits, 0.5 becomes 127.5 and is rounded to 128.
        samples.push_back(*checked::roundHalfAwayFromZero(v * full));
    }
    return samples;
}

platform::PlatformImage IntegerRaster::makeImage() const
{
    try {
        // The image gets its own copy of the pixels, so later writes to this raster do not show in
        // it.
        platform::PixelMemory copy(memory_.size());
        if (memory_.size() > 0)
            std::memcpy(copy.data(), memory_.data(), memory_.size());
        const platform::PixelFormat format = vImageFormat();
        return platform::PlatformImage(format.layout(width_, height_, bytesPerRow()), space_,
                                       std::make_shared<const platform::PixelBuffer>(std::move(copy)));
    } catch (const platform::PlatformError&) {
        throw EngineError(EngineError::Category::internalFailure, rasterNotWrapped);
    }
}

platform::PlatformImage IntegerRaster::intoImage() &&
{
    try {
        const platform::PixelFormat format = vImageFormat();
        // The layout must be worked out before the dimensions are cleared. They are set to zero
        // because the memory leaves with the image, and the raster must not go on claiming pixels
        // it no longer has.
        const platform::PlatformImage::Layout layout = format.layout(width_, height_, bytesPerRow());
        width_ = 0;
        height_ = 0;
        return platform::PlatformImage(layout, space_,
                                       std::make_shared<const platform::PixelBuffer>(std::move(memory_)));
    } catch (const platform::PlatformError&) {
        throw EngineError(EngineError::Category::internalFailure, rasterNotWrapped);
    }
}

IntegerRaster IntegerRaster::compositedOnCanvas(std::int64_t canvasWidth, std::int64_t canvasHeight, std::int64_t x,
                                                std::int64_t y,
                                                const std::optional<std::vector<std::int64_t>>& background,
                                                const std::optional<std::vector<std::int64_t>>& flatten,
                                                AlphaSlot canvasAlphaSlot) const
{
    // The canvas takes its depth, channels and colour space from this raster, so samples are never
    // converted; only the alpha slot is the caller's choice.
    IntegerRaster canvas(canvasWidth, canvasHeight, bitsPerComponent_, colourChannels_, canvasAlphaSlot, space_);
    checkCompositeSamples(background, colourChannels_, fullScale());
    checkCompositeSamples(flatten, colourChannels_, fullScale());
    // composite keeps its colours in arrays of four, so a larger count must be stopped before it
    // is called.
    if (colourChannels_ < 0 || colourChannels_ > 4)
        throw EngineError(EngineError::Category::internalFailure, compositeSamplesDoNotFit);
    const CompositeRequest request{
        this, &canvas, x, y, background ? &*background : nullptr, flatten ? &*flatten : nullptr};
    // A canvas without any bytes is returned even at a sample width that would otherwise throw,
    // since there is nothing to write.
    if (bitsPerComponent_ == 16)
        composite<Sample16>(request);
    else if (bytesPerSample() == 1)
        composite<Sample8>(request);
    else if (canvas.data().size() > 0)
        // Neither 8 nor 16 bits: samples of another width are not composited.
        throw EngineError(EngineError::Category::internalFailure, compositeSamplesDoNotFit);
    return canvas;
}

bool regionHasNonOpaquePixels(const platform::PlatformImage& image, std::int64_t x, std::int64_t y, std::int64_t width,
                              std::int64_t height)
{
    if (!image.bitmapInfo().hasAlpha())
        return false;
    // Where the pixels cannot be inspected, through an unreadable layout or too few bytes, the
    // answer is true: the region is reported as possibly transparent rather than wrongly as
    // opaque.
    const std::optional<PixelLayout> layout = PixelLayout::of(image);
    if (!layout)
        return true;
    const auto bytes = image.bytes();
    if (bytes.data() == nullptr || static_cast<std::int64_t>(bytes.size()) < layout->bytesPerRow * layout->height)
        return true;
    // Callers pass rectangles inside the image; anything outside is clipped, never read.
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    // Clips the rectangle to the image: x = -10 with width 30 covers columns 0 to 19, and x = 90
    // with width 20 on an image 100 wide covers 90 to 99. If x + width or y + height overflows,
    // the image's own edge is used.
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min(layout->width, checked::add(x, width).value_or(layout->width));
    const std::int64_t bottom = std::min(layout->height, checked::add(y, height).value_or(layout->height));
    // An empty region has no pixel that could be transparent. This is tested after the unreadable
    // cases, so those answer true even for an empty rectangle.
    if (!layout->alphaOffset || width <= 0 || height <= 0 || left >= right || top >= bottom)
        return false;
    for (std::int64_t row = top; row < bottom; ++row) {
        if ((row - top) % 64 == 0)
            Cancellation::check();
        // Tests one clipped row at a time and returns at the first transparent pixel found, so
        // only a fully opaque region is read to its end.
        if (layout->anyBelowFullOpacity(bytes.data() + row * layout->bytesPerRow + left * layout->bytesPerPixel,
                                        right - left))
            return true;
    }
    return false;
}

} // namespace veltrane
