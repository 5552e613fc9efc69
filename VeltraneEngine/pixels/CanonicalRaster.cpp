/*
 * Rewrites a platform image's samples, whatever their channel order, row padding or palette, as
 * one tightly packed layout. The whole-image copies and the row-by-row path share one route:
 * readableLayout accepts or refuses the image and checks its sizes, RowReader keeps the accepted
 * layout and the shape derived from it, and copyRows collects the rows into one buffer. The
 * straight variant also takes premultiplied alpha, which is divided out after each row is in
 * canonical order. Sizes are checked before a reader exists, so reading a row checks neither its
 * number nor the length of the span it fills.
 */
#include "VeltraneEngine/pixels/CanonicalRaster.h"

#include <algorithm>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/pixels/PixelLayout.h"

namespace veltrane {

namespace {

// The layout of an image without a colour space, its model guessed from the
// number of colour components (1 grey, 3 RGB), as the system encoders take it.
std::optional<PixelLayout> layoutWithoutColourSpace(const platform::PlatformImage& image)
{
    const auto& layout = image.layout();
    // Also keeps the division below from dividing by zero.
    if (layout.bitsPerComponent <= 0)
        return std::nullopt;
    const platform::AlphaInfo alpha = layout.bitmapInfo.alphaInfo;
    const bool extraChannel = alpha != platform::AlphaInfo::none && alpha != platform::AlphaInfo::alphaOnly;
    // A padding channel counts as extra just as alpha does. At 8 bits a component, 32 bits a pixel
    // with alpha or padding leave 4 - 1 = 3 colours, read as RGB, and 16 bits with alpha leave 1,
    // read as grey. CMYK without an extra channel gives 4 and is refused.
    const std::int64_t colours = layout.bitsPerPixel / layout.bitsPerComponent - (extraChannel ? 1 : 0);
    PixelLayout::ColourFacts facts;
    if (colours == 1)
        facts.model = platform::ColourModel::monochrome;
    else if (colours == 3)
        facts.model = platform::ColourModel::rgb;
    else
        return std::nullopt;
    return PixelLayout::of(layout, facts);
}

// The layout a copy reads, or none where the image's samples cannot be copied exactly.
std::optional<PixelLayout> readableLayout(const platform::PlatformImage& image, bool acceptPremultiplied)
{
    // The guess is made only for a straight copy of an image that has no colour space; otherwise
    // the image's own description decides.
    std::optional<PixelLayout> layout =
        image.colourSpace() || !acceptPremultiplied ? PixelLayout::of(image) : layoutWithoutColourSpace(image);
    if (!layout || (layout->premultiplied && !acceptPremultiplied))
        return std::nullopt;
    // Every row must be present at its full stride, since read() finds row y by plain pointer
    // arithmetic. An image whose last row leaves out its padding is therefore refused.
    const auto needed = checked::multiply(layout->height, layout->bytesPerRow);
    if (!needed || static_cast<std::uint64_t>(*needed) > image.bytes().size())
        return std::nullopt;
    // The total is not used itself: computing it with checks shows that the packed copy, which
    // copyRows sizes by plain multiplication, fits in 64 bits.
    const auto total =
        checked::multiply(checked::multiply(checked::multiply(layout->width, layout->height),
                                            layout->resolvedColourChannels() + (layout->alphaOffset ? 1 : 0)),
                          layout->bytesPerComponent);
    if (!total)
        return std::nullopt;
    return layout;
}

// Divides premultiplied colour samples by their alpha, rounding to nearest;
// colour under alpha 0 becomes 0.
void unpremultiply(std::span<std::uint8_t> samples, const CanonicalRaster& shape)
{
    // Expects samples already in canonical order, alpha last and 16-bit values most significant
    // byte first, so it must run after a row is stored and not on the image's own bytes.
    const int colours = shape.colourChannels();
    const int channels = shape.channels();
    const bool sixteen = shape.bitDepth == 16;
    const std::uint64_t full = sixteen ? 65535 : 255;
    const std::size_t pixelBytes = static_cast<std::size_t>(channels * shape.bytesPerSample());
    auto read = [&](const std::uint8_t* at) -> std::uint64_t {
        return sixteen ? (std::uint64_t(at[0]) << 8) | at[1] : at[0];
    };
    auto write = [&](std::uint8_t* at, std::uint64_t v) {
        if (sixteen) {
            at[0] = static_cast<std::uint8_t>(v >> 8);
            at[1] = static_cast<std::uint8_t>(v);
        } else {
            at[0] = static_cast<std::uint8_t>(v);
        }
    };
    for (std::size_t pixel = 0; pixel + pixelBytes <= samples.size(); pixel += pixelBytes) {
        std::uint8_t* p = samples.data() + pixel;
        const std::uint64_t alpha = read(p + colours * shape.bytesPerSample());
        // Dividing by full alpha would give back the same value, so opaque pixels are left as they
        // are.
        if (alpha == full)
            continue;
        for (int c = 0; c < colours; ++c) {
            std::uint8_t* at = p + c * shape.bytesPerSample();
            // Adding half the alpha before dividing rounds to nearest: 64 under alpha 128 becomes
            // (64 * 255 + 64) / 128 = 128. A colour larger than its alpha would pass full scale,
            // 200 under 100 giving 510, and is capped at 255. Alpha 0 is tested first because it
            // cannot divide.
            write(at, alpha == 0 ? 0 : std::min(full, (read(at) * full + alpha / 2) / alpha));
        }
    }
}

// Passes on an absent reader as an absent raster. The reader's shape has every field set except
// the samples, so a copy of it becomes the result and only the rows remain to be filled.
std::optional<CanonicalRaster> copyRows(const std::optional<CanonicalRaster::RowReader>& reader)
{
    if (!reader)
        return std::nullopt;
    CanonicalRaster raster = reader->shape();
    const std::int64_t rowBytes = reader->bytesPerRow();
    raster.samples.assign(static_cast<std::size_t>(rowBytes * raster.height), 0);
    for (std::int64_t y = 0; y < raster.height; ++y) {
        if (y % 64 == 0)
            Cancellation::check();
        reader->read(y, std::span<std::uint8_t>(raster.samples)
                            .subspan(static_cast<std::size_t>(y * rowBytes), static_cast<std::size_t>(rowBytes)));
    }
    return raster;
}

} // namespace

std::optional<CanonicalRaster> CanonicalRaster::fromImage(const platform::PlatformImage& image)
{
    return copyRows(RowReader::fromImage(image));
}

std::optional<CanonicalRaster> CanonicalRaster::straightCopy(const platform::PlatformImage& image)
{
    return copyRows(RowReader::straightCopy(image));
}

// Keeps a pointer to the image but its own copy of the layout. The row size comes last because
// channels() and bytesPerSample() read the shape fields set before it: 100 pixels of 16-bit RGB
// with alpha take 100 * 4 * 2 = 800 bytes, with no padding.
CanonicalRaster::RowReader::RowReader(const platform::PlatformImage& image, PixelLayout layout, bool unpremultiply)
    : image_(&image), layout_(std::move(layout)), unpremultiply_(unpremultiply)
{
    shape_.width = layout_.width;
    shape_.height = layout_.height;
    const std::int64_t colourChannels = layout_.resolvedColourChannels();
    shape_.model = colourChannels == 1 ? ColourModel::grey : ColourModel::rgb;
    shape_.hasAlpha = layout_.alphaOffset.has_value();
    shape_.bitDepth = static_cast<int>(8 * layout_.bytesPerComponent);
    bytesPerRow_ = shape_.width * shape_.channels() * shape_.bytesPerSample();
}

std::optional<CanonicalRaster::RowReader> CanonicalRaster::RowReader::fromImage(const platform::PlatformImage& image)
{
    std::optional<PixelLayout> layout = readableLayout(image, false);
    if (!layout)
        return std::nullopt;
    return RowReader(image, std::move(*layout), false);
}

std::optional<CanonicalRaster::RowReader> CanonicalRaster::RowReader::straightCopy(const platform::PlatformImage& image)
{
    std::optional<PixelLayout> layout = readableLayout(image, true);
    if (!layout)
        return std::nullopt;
    // Taken before the layout is moved into the reader. The constructor is told to divide only
    // when the image really is premultiplied, so straight alpha is copied untouched.
    const bool premultiplied = layout->premultiplied;
    return RowReader(image, std::move(*layout), premultiplied);
}

void CanonicalRaster::RowReader::read(std::int64_t y, std::span<std::uint8_t> row) const
{
    const PixelLayout& layout = layout_;
    const bool sixteen = layout.bytesPerComponent == 2;
    // Writes one sample and advances the output pointer, the high byte first for 16 bits, whatever
    // byte order the image has in memory.
    auto store = [&](std::uint8_t*& out, std::uint32_t value) {
        if (sixteen)
            *out++ = static_cast<std::uint8_t>(value >> 8);
        *out++ = static_cast<std::uint8_t>(value);
    };
    std::uint8_t* out = row.data();
    const std::vector<std::uint8_t>* palette = layout.palette ? &*layout.palette : nullptr;
    const std::uint8_t* source = image_->bytes().data() + y * layout.bytesPerRow;
    // Gives the same bytes as the general loop below. Returning early also skips the alpha
    // division, which a row without alpha does not need.
    if (!palette && !sixteen && layout.colourOffsets.size() == 3 && !layout.alphaOffset) {
        // 8-bit RGB, the common prepared layout: plain byte moves.
        const std::int64_t red = layout.colourOffsets[0], green = layout.colourOffsets[1],
                           blue = layout.colourOffsets[2];
        for (std::int64_t x = 0; x < shape_.width; ++x, out += 3) {
            const std::uint8_t* pixel = source + x * layout.bytesPerPixel;
            out[0] = pixel[red];
            out[1] = pixel[green];
            out[2] = pixel[blue];
        }
        return;
    }
    if (!palette && !sixteen && layout.colourOffsets.size() == 1 && !layout.alphaOffset) {
        // 8-bit grey, as scans and charts decode: one byte moved a pixel.
        const std::uint8_t* grey = source + layout.colourOffsets[0];
        for (std::int64_t x = 0; x < shape_.width; ++x)
            out[x] = grey[x * layout.bytesPerPixel];
        return;
    }
    for (std::int64_t x = 0; x < shape_.width; ++x) {
        const std::uint8_t* pixel = source + x * layout.bytesPerPixel;
        if (palette) {
            // The palette holds three bytes an entry, so index 5 reads bytes 15 to 17. An index
            // past the end of the table writes 0 instead of reading beyond it.
            const std::size_t index = pixel[layout.colourOffsets.front()];
            for (std::size_t i = 0; i < 3; ++i) {
                const std::size_t at = 3 * index + i;
                *out++ = at < palette->size() ? (*palette)[at] : 0;
            }
        } else {
            for (std::int64_t offset : layout.colourOffsets)
                store(out, layout.sample(pixel + offset));
        }
        if (layout.alphaOffset)
            store(out, layout.sample(pixel + *layout.alphaOffset));
    }
    // The span may be longer than a row, so it is cut to the row's own bytes; otherwise whatever
    // follows would be divided as if it were pixels.
    if (unpremultiply_)
        unpremultiply(row.first(static_cast<std::size_t>(bytesPerRow_)), shape_);
}

bool CanonicalRaster::isAlphaOpaque() const noexcept
{
    if (!hasAlpha)
        return false;
    const std::size_t sampleBytes = static_cast<std::size_t>(bytesPerSample());
    const std::size_t pixelBytes = static_cast<std::size_t>(channels()) * sampleBytes;
    const std::size_t alphaStart = pixelBytes - sampleBytes;
    // Full scale is 255 in every byte at both depths, so bytes can be compared without joining
    // them. In 16-bit RGB with alpha, a pixel has 8 bytes and alpha starts at byte 6: bytes 6 and
    // 7 are tested, then 14 and 15. A raster with alpha but no pixels counts as opaque.
    for (std::size_t pixel = alphaStart; pixel < samples.size(); pixel += pixelBytes)
        for (std::size_t b = 0; b < sampleBytes; ++b)
            if (samples[pixel + b] != 255)
                return false;
    return true;
}

CanonicalRaster CanonicalRaster::removingAlpha() const
{
    CanonicalRaster result;
    result.width = width;
    result.height = height;
    result.model = model;
    result.hasAlpha = false;
    result.bitDepth = bitDepth;
    const std::size_t sampleBytes = static_cast<std::size_t>(bytesPerSample());
    const std::size_t pixelBytes = static_cast<std::size_t>(channels()) * sampleBytes;
    const std::size_t keptBytes = static_cast<std::size_t>(colourChannels()) * sampleBytes;
    if (!hasAlpha) {
        result.samples = samples;
        return result;
    }
    result.samples.reserve(samples.size() / pixelBytes * keptBytes);
    // Keeps the leading colour bytes of each pixel, 3 of 4 for 8-bit RGB with alpha. Nothing is
    // blended, so colour hidden under transparent pixels becomes visible; isAlphaOpaque tells
    // whether there is any.
    for (std::size_t pixel = 0; pixel + pixelBytes <= samples.size(); pixel += pixelBytes)
        result.samples.insert(result.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(pixel),
                              samples.begin() + static_cast<std::ptrdiff_t>(pixel + keptBytes));
    return result;
}

} // namespace veltrane
