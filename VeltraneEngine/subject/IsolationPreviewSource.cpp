/*
 * Prepares an image and its mask at one preview size and draws review pictures from them as PNG.
 * Construction does the costly scaling once: both go through the same half-float resampling, or
 * skip it when the size already fits. Each render then draws on a canvas of its own and only reads
 * the stored copies. Failures become engine errors with one fixed message for each stage:
 * preparing, drawing or encoding.
 */
#include "VeltraneEngine/subject/IsolationPreviewSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <stop_token>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/pixels/DrawingCanvas.h"
#include "Platform/pixels/LanczosResampler.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/PlatformError.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/PixelConversion.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"

namespace veltrane {

namespace {

using Category = EngineError::Category;
namespace lanczosResampler = platform::lanczosResampler;
using OwnedBuffer = pixelConversion::OwnedBuffer;

// The working format of the resampler: four 16-bit samples, so 8 bytes a pixel. Alpha is
// premultiplied so that the colour of transparent pixels carries no weight when neighbours are
// averaged.
platform::PixelFormat halfFormat()
{
    platform::PixelFormat format;
    format.bitsPerComponent = 16;
    format.bitsPerPixel = 64;
    format.colourSpace = platform::ColourSpace::sRGB();
    format.bitmapInfo = {platform::AlphaInfo::premultipliedLast, platform::ByteOrder::order16Little, true};
    return format;
}

// The stored image's format, 4 bytes a pixel. scaledImage derives its row size from that number,
// so the two must change together.
platform::PixelFormat previewImageFormat()
{
    platform::PixelFormat format;
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 32;
    format.colourSpace = platform::ColourSpace::sRGB();
    format.bitmapInfo.alphaInfo = platform::AlphaInfo::premultipliedLast;
    return format;
}

// Fills one source row, width pixels of four half-float samples.
using RowFiller = std::function<void(std::int64_t y, std::uint8_t* row)>;

// The source scaled to width × height in half floats. The resampler asks for
// the source row by row, so no full-size float copy is ever made. Its bands run
// on worker threads, which see the caller's cancellation through the poll.
std::shared_ptr<OwnedBuffer> scaledRows(std::int64_t sourceWidth, std::int64_t sourceHeight, std::int64_t width,
                                        std::int64_t height, const RowFiller& fill)
{
    const std::shared_ptr<OwnedBuffer> scaled = OwnedBuffer::make(width, height, halfFormat());
    // Taken here on the calling thread, because the poll may run on another one. There it opens a
    // scope with this token first, so that the check looks at the caller's request and not at the
    // worker's own state.
    const std::stop_token token = Cancellation::current();
    const auto pollCaller = [token] {
        const Cancellation::Scope scope(token);
        Cancellation::check();
    };
    Cancellation::check();
    lanczosResampler::resample(lanczosResampler::RowSource{sourceWidth, sourceHeight, fill},
                               {scaled->buffer().data, width, height, scaled->buffer().rowBytes},
                               lanczosResampler::Lobes::three, lanczosResampler::Precision::float16, pollCaller);
    // Checked once more after the resampler returns, so that a late cancellation does not hand on
    // a result nobody wants.
    Cancellation::check();
    return scaled;
}

platform::PlatformImage imageOver(std::shared_ptr<platform::PixelBuffer> pixels, const platform::PixelFormat& format,
                                  std::int64_t width, std::int64_t height, std::int64_t bytesPerRow)
{
    return platform::PlatformImage(format.layout(width, height, bytesPerRow), format.colourSpace, std::move(pixels));
}

// Rows are packed without padding, size.width × 4 bytes each, and imageOver must be told the same
// row size that the pixels were written with.
platform::PlatformImage scaledImage(const platform::PlatformImage& image, PixelSize size)
{
    const platform::PixelFormat out = previewImageFormat();
    const std::int64_t rowBytes = size.width * 4;
    auto pixels = std::make_shared<platform::PixelBuffer>(static_cast<std::size_t>(rowBytes * size.height));
    // At an unchanged size the pixels are only converted, which spares the resampling. This is the
    // case for an 800 × 600 image with a limit of 1600.
    if (size.width == image.width() && size.height == image.height()) {
        pixelConversion::convertRegion(image, 0, 0, size.width, size.height, pixels->data(), rowBytes, out);
    } else {
        // Samples smaller than a byte are brought to whole bytes first.
        const platform::PlatformImage source =
            image.bitsPerPixel() % 8 == 0 ? image : platform::PixelConverter::convertImage(image, out);
        // Taken from the possibly converted copy, not from the argument, since the converter below
        // reads the copy's rows.
        const auto sourceFormat = platform::PixelFormat::of(source);
        if (!sourceFormat)
            throw EngineError(Category::internalFailure, std::string(IsolationPreviewSource::notPreparedMessage));
        const auto converter = pixelConversion::makeConverter(*sourceFormat, halfFormat());
        // Each call converts a strip one row high from the source's format to half floats. The
        // output row is width × 8 bytes, matching the 64-bit pixels of halfFormat.
        const auto scaled = scaledRows(source.width(), source.height(), size.width, size.height,
                                       [&](std::int64_t y, std::uint8_t* row) {
                                           converter->convert({source.row(y), source.width(), 1, source.bytesPerRow()},
                                                              {row, source.width(), 1, source.width() * 8});
                                       });
        // Brings the half floats down to 8 bits a sample in the packed rows allocated above.
        scaled->write(pixels->data(), rowBytes, out);
    }
    return imageOver(std::move(pixels), out, size.width, size.height, rowBytes);
}

// Mask samples travel as coverage in the first of four half-float lanes; no
// colour matching touches them.
platform::PlatformImage scaledMask(const SubjectMask& mask, PixelSize size)
{
    const std::int64_t maskWidth = mask.size().width;
    const std::span<const std::uint8_t> bytes = mask.bytes();
    // The preview size comes from the image, but the comparison is with the mask's own size, so a
    // mask of other dimensions is still scaled to match the image.
    if (size == mask.size()) {
        const auto image = SubjectAnalyser::maskImage(bytes, maskWidth, mask.size().height);
        if (!image)
            throw EngineError(Category::internalFailure, std::string(IsolationPreviewSource::notPreparedMessage));
        return *image;
    }
    // Each coverage value's half float, looked up rather than converted pixel by pixel.
    static const std::array<_Float16, 256> coverage = [] {
        std::array<_Float16, 256> values{};
        for (int value = 0; value < 256; ++value)
            values[static_cast<std::size_t>(value)] = static_cast<_Float16>(static_cast<float>(value) / 255.0f);
        return values;
    }();
    const auto scaled =
        scaledRows(maskWidth, mask.size().height, size.width, size.height, [&](std::int64_t y, std::uint8_t* row) {
            // Mask bytes are packed, one a pixel, so row y starts at y × maskWidth. The filler
            // only reads the shared bytes and table and writes to the row it is given.
            const std::uint8_t* in = bytes.data() + y * maskWidth;
            auto* out = reinterpret_cast<_Float16*>(row);
            for (std::int64_t x = 0; x < maskWidth; ++x) {
                out[4 * x] = coverage[in[x]];
                // The unused lanes are set to zero so that the resampler never reads samples left
                // unwritten.
                out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = 0;
            }
        });
    const auto& buffer = scaled->buffer();
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(size.width * size.height));
    for (std::int64_t y = 0; y < size.height; ++y) {
        const auto* in = reinterpret_cast<const _Float16*>(buffer.data + y * buffer.rowBytes);
        for (std::int64_t x = 0; x < size.width; ++x) {
            // The Lanczos kernel has negative lobes, so values next to a hard edge can leave the
            // range 0 to 1. Clamping must come before the cast, which is undefined for a float
            // outside the byte's range: 1.02 becomes 260.1 and then 255, and -0.01 becomes 0.
            // Adding 0.5 makes the truncating cast round: 0.5 gives 127.5 and is stored as 128.
            const float value = std::clamp(static_cast<float>(in[4 * x]) * 255.0f, 0.0f, 255.0f);
            samples[static_cast<std::size_t>(y * size.width + x)] = static_cast<std::uint8_t>(value + 0.5f);
        }
    }
    const auto image = SubjectAnalyser::maskImage(samples, size.width, size.height);
    if (!image)
        throw EngineError(Category::internalFailure, std::string(IsolationPreviewSource::notPreparedMessage));
    return *image;
}

// Both sides share one scale, which keeps the proportions: 6000 × 4000 with a limit of 1500 has
// scale 0.25 and gives 1500 × 1000. The cap of 1 leaves smaller images at their own size.
PixelSize previewSizeOf(std::int64_t width, std::int64_t height, std::int64_t maxDimension)
{
    const double scale =
        std::min(static_cast<double>(maxDimension) / static_cast<double>(std::max(width, height)), 1.0);
    const auto side = [scale](std::int64_t length) {
        const std::optional<std::int64_t> rounded = checked::roundHalfAwayFromZero(scale * static_cast<double>(length));
        // A very narrow image could round to nothing: 10000 × 3 with a limit of 1000 has a short
        // side of 0.3, which rounds to 0 and is raised to 1.
        return std::max<std::int64_t>(rounded.value_or(1), 1);
    };
    return {side(width), side(height)};
}

} // namespace

// Carries the finished parts from prepare to the second constructor, so that both images and their
// size are made together and all work that can fail in prepare is over before a member is set.
struct IsolationPreviewSource::Prepared {
    platform::PlatformImage image;
    platform::PlatformImage mask;
    PixelSize size;
};

namespace {

// The size is computed once and passed to both scalers, so image and mask line up pixel for pixel
// when the canvas clips one by the other.
IsolationPreviewSource::Prepared prepare(const platform::PlatformImage& image, const SubjectMask& mask,
                                         std::int64_t maxDimension)
{
    const PixelSize size = previewSizeOf(image.width(), image.height(), maxDimension);
    try {
        return IsolationPreviewSource::Prepared{scaledImage(image, size), scaledMask(mask, size), size};
    } catch (const EngineError& error) {
        // Cancellation must reach the caller as it is. Other engine errors fall out of the
        // handler, as platform and memory errors do from the empty ones below, and all end at the
        // single throw after the block.
        if (error.category() == Category::cancelled)
            throw;
    } catch (const platform::PlatformError&) {
    } catch (const std::bad_alloc&) {
    }
    throw EngineError(Category::internalFailure, std::string(IsolationPreviewSource::notPreparedMessage));
}

} // namespace

// Delegates so that the members are initialised directly from prepared values, with no half-built
// state in between.
IsolationPreviewSource::IsolationPreviewSource(const platform::PlatformImage& image, const SubjectMask& mask,
                                               std::int64_t maxDimension)
    : IsolationPreviewSource(prepare(image, mask, maxDimension))
{
}

IsolationPreviewSource::IsolationPreviewSource(Prepared&& prepared)
    : image_(std::move(prepared.image)), mask_(std::move(prepared.mask)), previewSize_(prepared.size)
{
}

std::optional<platform::PlatformImage> IsolationPreviewSource::invertedMask(const platform::PlatformImage& mask)
{
    // The loop below reads one byte a pixel, so a different sample size would make it read the
    // wrong positions.
    if (mask.bitsPerComponent() != 8 || mask.bitsPerPixel() != 8)
        return std::nullopt;
    const std::int64_t width = mask.width(), height = mask.height();
    std::vector<std::uint8_t> inverted;
    try {
        inverted.resize(static_cast<std::size_t>(width * height));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    for (std::int64_t r = 0; r < height; ++r) {
        // Input rows are found through row(), which allows for padding between them; the output is
        // packed, so its row r starts at r × width.
        const std::uint8_t* in = mask.row(r);
        std::uint8_t* out = inverted.data() + r * width;
        // Full coverage 255 becomes 0, none becomes 255, and a soft edge of 200 becomes 55.
        for (std::int64_t c = 0; c < width; ++c)
            out[c] = static_cast<std::uint8_t>(255 - in[c]);
    }
    return SubjectAnalyser::maskImage(inverted, width, height);
}

// Draws the mode on a fresh canvas, takes the pixels off it as straight RGBA and encodes them. The
// drawing and the encoding have separate try blocks, so that the error tells which of them failed.
std::vector<std::uint8_t> IsolationPreviewSource::renderPreview(const Mode& mode) const
{
    using Canvas = platform::DrawingCanvas;
    const auto width = previewSize_.width, height = previewSize_.height;
    const Canvas::Rect full{0, 0, static_cast<double>(width), static_cast<double>(height)};
    std::vector<std::uint8_t> straight;
    try {
        Canvas canvas(width, height);
        switch (mode.kind()) {
        case Mode::Case::original:
            canvas.draw(image_, full);
            break;
        case Mode::Case::maskOverlay:
            canvas.draw(image_, full);
            // The tint is clipped by the inverse, so it falls on the background: it is absent
            // where the mask is 255 and at its full 0.55 alpha where the mask is 0. Should no
            // inverse be made, the picture is shown without a tint.
            if (const auto inverted = invertedMask(mask_)) {
                canvas.saveState();
                canvas.clip(*inverted, full);
                canvas.fill(full, Canvas::Colour{0.85, 0.1, 0.45, 0.55});
                canvas.restoreState();
            }
            break;
        case Mode::Case::transparent: {
            // A preview 1600 wide gets squares of 20, one 500 wide gets squares of 8. The sum of
            // column and row number picks the shade, so the square at (20, 0) is dark and the one
            // at (20, 20) light again.
            const std::int64_t side = checkerSquare(width);
            const auto s = static_cast<double>(side);
            for (std::int64_t y = 0; y < height; y += side)
                for (std::int64_t x = 0; x < width; x += side)
                    canvas.fill({static_cast<double>(x), static_cast<double>(y), s, s},
                                Canvas::Colour::grey((x / side + y / side) % 2 == 0 ? 0.85 : 0.6));
            // The clip is set only after the board is painted; set earlier, it would remove the
            // squares from the very places where they should show.
            canvas.saveState();
            canvas.clip(mask_, full);
            canvas.draw(image_, full);
            canvas.restoreState();
            break;
        }
        case Mode::Case::solid: {
            const RGBColour& colour = mode.colour();
            // Painted at alpha 1 and before the clip, so the colour fills the whole background and
            // shows through partly covered edge pixels.
            canvas.fill(full, Canvas::Colour{colour.red, colour.green, colour.blue, 1});
            canvas.saveState();
            canvas.clip(mask_, full);
            canvas.draw(image_, full);
            canvas.restoreState();
            break;
        }
        }
        // PNG stores colour not multiplied by alpha, so the samples are taken in straight form.
        straight = canvas.straightRGBA();
    } catch (const platform::PlatformError&) {
        throw EngineError(Category::internalFailure, std::string(notDrawnMessage));
    } catch (const std::bad_alloc&) {
        throw EngineError(Category::internalFailure, std::string(notDrawnMessage));
    }
    try {
        platform::ImageDestination::Pixels pixels;
        pixels.width = width;
        pixels.height = height;
        // Three colour channels and alpha make the four 8-bit samples a pixel that straightRGBA
        // returned; these fields must describe that layout.
        pixels.colourChannels = 3;
        pixels.hasAlpha = true;
        pixels.bitDepth = 8;
        pixels.samples = straight;
        return platform::ImageDestination::write(platform::typeIdentifier::png, pixels, {}).bytes;
    } catch (const platform::PlatformError&) {
        throw EngineError(Category::internalFailure, std::string(notEncodedMessage));
    }
}

} // namespace veltrane
