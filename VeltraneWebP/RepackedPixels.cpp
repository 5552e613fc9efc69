/*
 * Gives libwebp 8-bit RGB or RGBA rows, either by pointing at the image's own bytes or by building
 * a tight four-byte copy. The checks on depth, colour space, layout and size run first and apply
 * to both paths. The copy resolves palette indexes, reorders the components and then undoes
 * premultiplication, in that order for each pixel. Whichever path is taken, the result shares
 * ownership of the memory its span refers to, so it can outlive the image object it was made from.
 */
#include "VeltraneWebP/RepackedPixels.h"

#include <algorithm>
#include <limits>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/PixelLayout.h"
#include "VeltraneWebP/WebPCoder.h"

namespace veltrane::webp {

namespace {

using platform::ColourModel;

// Rows converted between two cancellation polls, as the platform's buffer
// conversions do.
constexpr std::int64_t rowsPerBlock = 256;

EngineError notRepackable()
{
    return EngineError(EngineError::Category::internalFailure,
                       "The prepared reference could not be repacked for libwebp.");
}

// Straight alpha from premultiplied: the colour scaled back, rounded to nearest
// and clamped; colour under alpha 0 carries no information and stays as stored.
inline std::uint8_t unpremultiply(std::uint8_t colour, std::uint8_t alpha)
{
    // Alpha 0 would divide by zero below, and alpha 255 leaves the colour unchanged.
    if (alpha == 0 || alpha == 255)
        return colour;
    // Adding half the divisor rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 =
    // 128. A colour above its alpha overshoots, as 200 at alpha 100 gives 510, hence the clamp.
    const unsigned value = (static_cast<unsigned>(colour) * 255u + alpha / 2u) / alpha;
    return static_cast<std::uint8_t>(std::min(value, 255u));
}

// R, G, B bytes, or R, G, B and a straight alpha or ignored fourth byte:
// libwebp imports such rows as they are.
bool isUsableInPlace(const PixelLayout& layout)
{
    // Blue-first rows (offsets 2, 1, 0) and alpha-first rows (1, 2, 3) fail here and are copied.
    return layout.bytesPerComponent == 1 && (layout.bytesPerPixel == 3 || layout.bytesPerPixel == 4) &&
           !layout.palette && !layout.premultiplied && layout.colourOffsets == std::vector<std::int64_t>{0, 1, 2} &&
           (!layout.alphaOffset || *layout.alphaOffset == 3);
}

} // namespace

RepackedPixels RepackedPixels::of(const platform::PlatformImage& image)
{
    const EngineError needsEightBit(EngineError::Category::invalidRequest,
                                    "The libwebp adapter needs an 8-bit prepared reference.",
                                    {{"encoder", std::string(encoderIdentifier)}});
    const auto& space = image.colourSpace();
    if (image.bitsPerComponent() != 8 || !space)
        throw needsEightBit;
    platform::ColourSpace::Ptr target = space;
    // Palette entries are colours in the base space, so that becomes the space of the samples and
    // the source of the profile.
    if (space->model() == ColourModel::indexed) {
        if (!space->baseSpace())
            throw needsEightBit;
        target = space->baseSpace();
    }
    const std::optional<PixelLayout> layout = PixelLayout::of(image);
    // The target is four 8-bit samples in the target space: only an RGB space
    // has room for them.
    if (target->model() != ColourModel::rgb)
        throw notRepackable();
    // Comes after the colour model check, so a non-RGB image fails as not repackable even when its
    // layout is unknown too.
    if (!layout || layout->bytesPerComponent != 1)
        throw needsEightBit;

    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    const auto tightStride = checked::multiply(width, std::int64_t{4});
    const auto total = checked::multiply(tightStride, std::optional<std::int64_t>(height));
    constexpr std::int64_t intLimit = std::numeric_limits<std::int32_t>::max();
    // libwebp takes sizes and strides as int, which limits the width to 536,870,911 pixels at four
    // bytes each. An overflow in either product leaves total empty, and testing it first guards
    // the read of tightStride.
    if (!total || height > intLimit || *tightStride > intLimit)
        throw notRepackable();

    RepackedPixels pixels;
    pixels.width_ = static_cast<std::int32_t>(width);
    pixels.height_ = static_cast<std::int32_t>(height);
    pixels.hasAlphaChannel_ = layout->alphaOffset.has_value();
    pixels.colourSpace_ = target;

    // A row length beyond 32 bits cannot be stored in stride_, so such an image is copied into
    // tight rows instead.
    if (isUsableInPlace(*layout) && image.bytesPerRow() <= intLimit) {
        pixels.bytesPerPixel_ = static_cast<std::int32_t>(layout->bytesPerPixel);
        pixels.stride_ = static_cast<std::int32_t>(image.bytesPerRow());
        pixels.bytes_ = image.bytes();
        // Keeps the bytes behind the span alive. owned_ stays null, which is how usesImageInPlace
        // tells the two paths apart.
        pixels.imageBuffer_ = image.buffer();
        return pixels;
    }

    auto owned = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(*total));
    std::uint8_t* out = owned->data();
    const std::int64_t step = layout->bytesPerPixel;
    const std::vector<std::int64_t>& colour = layout->colourOffsets;
    const std::optional<std::int64_t> alphaAt = layout->alphaOffset;
    const std::vector<std::uint8_t>* palette = layout->palette ? &*layout->palette : nullptr;
    // Three bytes an entry: 768 bytes make 256 entries, and an incomplete last entry is not
    // counted.
    const std::size_t entries = palette ? palette->size() / 3 : 0;

    for (std::int64_t y = 0; y < height; ++y) {
        // Row 0 polls as well, so 600 rows poll at 0, 256 and 512.
        if (y % rowsPerBlock == 0)
            Cancellation::check();
        const std::uint8_t* in = image.row(y);
        // The input pointer restarts at each row because source rows may be padded; the output
        // runs on without gaps.
        for (std::int64_t x = 0; x < width; ++x, in += step, out += 4) {
            // Without an alpha channel 255 is used, which also makes unpremultiply return the
            // colour as it is.
            const std::uint8_t alpha = alphaAt ? in[*alphaAt] : 255;
            if (palette) {
                // An index past the table's end reads as black, never past the table.
                const std::size_t index = in[colour[0]];
                const std::uint8_t* entry = index < entries ? &(*palette)[index * 3] : nullptr;
                out[0] = entry ? entry[0] : 0;
                out[1] = entry ? entry[1] : 0;
                out[2] = entry ? entry[2] : 0;
            } else {
                out[0] = in[colour[0]];
                out[1] = in[colour[1]];
                out[2] = in[colour[2]];
            }
            // Works on the values already written to out, so it has to follow the palette lookup
            // and the reordering.
            if (layout->premultiplied) {
                out[0] = unpremultiply(out[0], alpha);
                out[1] = unpremultiply(out[1], alpha);
                out[2] = unpremultiply(out[2], alpha);
            }
            out[3] = alpha;
        }
    }
    // bytesPerPixel_ keeps its default of 4, which matches this stride.
    pixels.stride_ = static_cast<std::int32_t>(*tightStride);
    pixels.bytes_ = std::span<const std::uint8_t>(owned->data(), owned->size());
    // The span is taken before this move, which empties the local pointer but leaves the pixels
    // where they are.
    pixels.owned_ = std::move(owned);
    return pixels;
}

} // namespace veltrane::webp
