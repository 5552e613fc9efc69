/*
 * Compares two platform images pixel by pixel and classes them as identical, visibly identical,
 * different or not comparable. compare() first turns away pairs whose dimensions, layouts, sample
 * depths, colour channel counts or alpha kinds do not fit together. It then walks both images row
 * by row, skips rows whose bytes are known to mean the same, and hands the others to a row
 * function instantiated for the sample size and channel count. That function reads through one
 * SampleReader per image and adds to a shared Counts, from which the outcome is derived at the
 * end.
 */
#include "PixelComparison.h"

#include <algorithm>
#include <cstring>

#include "Cancellation.h"
#include "NumberText.h"
#include "PixelLayout.h"

namespace veltrane {

namespace {

// One image's samples at precomputed offsets.
struct SampleReader {
    // base and palette are borrowed, not owned: the image bytes and the layout given to the
    // constructor must outlive the reader. In compare() both stay in scope for the whole row loop.
    const std::uint8_t* base = nullptr;
    std::int64_t bytesPerRow = 0;
    std::int64_t bytesPerPixel = 0;
    std::int64_t colourOffsets[3] = {0, 0, 0};
    // A negative offset means that the layout has no alpha sample; alpha() tests for it before
    // touching memory.
    std::int64_t alphaOffset = -1;
    const std::uint8_t* palette = nullptr;
    std::size_t paletteSize = 0;
    bool littleEndian16 = false;

    SampleReader(const PixelLayout& layout, const std::uint8_t* bytes)
        : base(bytes), bytesPerRow(layout.bytesPerRow), bytesPerPixel(layout.bytesPerPixel),
          alphaOffset(layout.alphaOffset.value_or(-1)), littleEndian16(layout.littleEndian16)
    {
        // Bounded both by the layout's list and by the three slots here; a slot the layout does
        // not fill keeps offset 0.
        for (std::size_t c = 0; c < layout.colourOffsets.size() && c < 3; ++c)
            colourOffsets[c] = layout.colourOffsets[c];
        if (layout.palette) {
            palette = layout.palette->data();
            paletteSize = layout.palette->size();
        }
    }

    template <int BytesPerComponent>
    std::int32_t read(const std::uint8_t* at) const noexcept
    {
        // Two-byte samples are assembled by hand, so the result does not depend on the host's byte
        // order or on alignment. Bytes 0x12 0x34 read as 0x1234 (4660) in big-endian order and as
        // 0x3412 (13330) in little-endian order.
        if constexpr (BytesPerComponent == 1)
            return at[0];
        else
            return littleEndian16 ? (at[0] | (at[1] << 8)) : ((at[0] << 8) | at[1]);
    }

    template <int BytesPerComponent>
    std::int32_t alpha(const std::uint8_t* pixel) const noexcept
    {
        // A pixel without alpha counts as opaque at full scale, so an image without alpha can
        // still match one whose alpha is at its maximum everywhere.
        if (alphaOffset < 0)
            return BytesPerComponent == 1 ? 255 : 65535;
        return read<BytesPerComponent>(pixel + alphaOffset);
    }

    template <int BytesPerComponent>
    std::int32_t colour(const std::uint8_t* pixel, int channel) const noexcept
    {
        // With a palette, the byte at the first colour offset is an index into a table of three
        // bytes per entry: index 5, channel 2 reads byte 5 * 3 + 2 = 17.
        if (palette) {
            // An index beyond the table reads as 0.
            const std::size_t position = static_cast<std::size_t>(pixel[colourOffsets[0]]) * 3 + channel;
            return position < paletteSize ? palette[position] : 0;
        }
        return read<BytesPerComponent>(pixel + colourOffsets[channel]);
    }
};

struct Counts {
    std::int64_t differing = 0;
    // Pixels whose alpha is 0 in both images but whose stored colours differ; they are kept apart
    // from differing and do not raise maxDifference.
    std::int64_t hidden = 0;
    std::int32_t maxDifference = 0;
};

// Sorts each pixel of row y into differing, hidden or neither, so no pixel is counted twice. Each
// image advances by its own row and pixel strides, which lets images with different padding or
// channel order be compared. Both must use the component size and channel count given as template
// arguments.
template <int BytesPerComponent, int Channels>
void compareRow(const SampleReader& a, const SampleReader& b, std::int64_t y, std::int64_t width, Counts& counts)
{
    const std::uint8_t* pa = a.base + y * a.bytesPerRow;
    const std::uint8_t* pb = b.base + y * b.bytesPerRow;
    for (std::int64_t x = 0; x < width; ++x, pa += a.bytesPerPixel, pb += b.bytesPerPixel) {
        const std::int32_t alphaA = a.alpha<BytesPerComponent>(pa);
        const std::int32_t alphaB = b.alpha<BytesPerComponent>(pb);
        std::int32_t d = 0;
        // d ends as the largest absolute difference over the colour channels: (10, 20, 30) against
        // (12, 15, 30) gives 5.
        for (int c = 0; c < Channels; ++c) {
            const std::int32_t delta = a.colour<BytesPerComponent>(pa, c) - b.colour<BytesPerComponent>(pb, c);
            d = std::max(d, delta < 0 ? -delta : delta);
        }
        // Unequal alpha makes the pixel differ even where the colours agree or one side is fully
        // transparent. Alpha takes part in the maximum: 255 against 250 with a colour difference
        // of 3 contributes 5.
        if (alphaA != alphaB) {
            ++counts.differing;
            const std::int32_t alphaDelta = alphaA < alphaB ? alphaB - alphaA : alphaA - alphaB;
            counts.maxDifference = std::max({counts.maxDifference, alphaDelta, d});
        } else if (d > 0) {
            if (alphaA == 0) {
                ++counts.hidden;
            } else {
                ++counts.differing;
                counts.maxDifference = std::max(counts.maxDifference, d);
            }
        }
    }
}

using RowComparer = void (*)(const SampleReader&, const SampleReader&, std::int64_t, std::int64_t, Counts&);

// Any component size other than 1 selects the two-byte readers and any channel count other than 1
// the three-channel loop. One choice serves both images, so compare() must have matched these
// values first.
RowComparer rowComparer(std::int64_t bytesPerComponent, std::int64_t channels)
{
    if (bytesPerComponent == 1)
        return channels == 1 ? &compareRow<1, 1> : &compareRow<1, 3>;
    return channels == 1 ? &compareRow<2, 1> : &compareRow<2, 3>;
}

// Two layouts whose samples sit at the same bytes with the same meaning: equal
// row bytes then mean equal pixels, and the row needs no per-pixel visit.
bool sameSampleBytes(const PixelLayout& a, const PixelLayout& b)
{
    // Row stride is left out because each row is addressed through its own image's stride.
    // Premultiplication is left out because compare() has already refused two alpha layouts that
    // disagree on it.
    return a.bytesPerPixel == b.bytesPerPixel && a.bytesPerComponent == b.bytesPerComponent &&
           a.littleEndian16 == b.littleEndian16 && a.colourOffsets == b.colourOffsets &&
           a.alphaOffset == b.alphaOffset && a.palette == b.palette;
}

PixelComparison notComparable(std::string reason)
{
    PixelComparison result;
    result.outcome = PixelComparison::Outcome::notComparable;
    result.reason = std::move(reason);
    return result;
}

} // namespace

std::string PixelComparison::bitDepthsDiffer(std::int64_t firstBits, std::int64_t secondBits)
{
    return "Bit depths differ (" + numberText::integer(firstBits) + " and " + numberText::integer(secondBits) +
           " bits per component).";
}

PixelComparison PixelComparison::compare(const platform::PlatformImage& first, const platform::PlatformImage& second)
{
    // The tests run in a fixed order and the first that fails supplies the reason. Equal
    // dimensions also allow the loop below to take width and height from the first layout alone.
    if (first.width() != second.width() || first.height() != second.height())
        return notComparable(std::string(dimensionsDiffer));
    const std::optional<PixelLayout> layoutA = PixelLayout::of(first);
    const std::optional<PixelLayout> layoutB = PixelLayout::of(second);
    if (!layoutA || !layoutB)
        return notComparable(std::string(layoutNotReadable));
    // Sizes in bytes become bits for the message: 1 and 2 are reported as 8 and 16.
    if (layoutA->bytesPerComponent != layoutB->bytesPerComponent)
        return notComparable(bitDepthsDiffer(8 * layoutA->bytesPerComponent, 8 * layoutB->bytesPerComponent));
    const std::int64_t channels = layoutA->resolvedColourChannels();
    if (channels != layoutB->resolvedColourChannels())
        return notComparable(std::string(colourChannelCountsDiffer));
    // The alpha kind matters only when both images have alpha. If one has none it reads as opaque:
    // a fully opaque pixel stores the same colours premultiplied or straight, and any other pixel
    // already differs by its alpha.
    if (layoutA->alphaOffset && layoutB->alphaOffset && layoutA->premultiplied != layoutB->premultiplied)
        return notComparable(std::string(alphaKindsDiffer));

    // The platform image guarantees height × bytes per row readable bytes; the
    // test stays so that a reader never indexes past what it holds.
    const auto bytesA = first.bytes();
    const auto bytesB = second.bytes();
    if (bytesA.data() == nullptr || bytesB.data() == nullptr ||
        static_cast<std::int64_t>(bytesA.size()) < layoutA->height * layoutA->bytesPerRow ||
        static_cast<std::int64_t>(bytesB.size()) < layoutB->height * layoutB->bytesPerRow)
        return notComparable(std::string(pixelDataUnavailable));

    const SampleReader readerA(*layoutA, bytesA.data());
    const SampleReader readerB(*layoutB, bytesB.data());
    const RowComparer compareOneRow = rowComparer(layoutA->bytesPerComponent, channels);
    const bool rowBytesComparable = sameSampleBytes(*layoutA, *layoutB);
    const std::int64_t width = layoutA->width;
    // Covers the pixels only, not the padding at the end of a row: 10 pixels of 4 bytes give 40
    // even if rows are 64 bytes apart. It is used only when both layouts have the same pixel size.
    const std::size_t rowBytes = static_cast<std::size_t>(width * layoutA->bytesPerPixel);

    Counts counts;
    for (std::int64_t y = 0; y < layoutA->height; ++y) {
        // Runs at rows 0, 32, 64 and so on, ahead of the shortcut below, so that images with long
        // runs of equal rows are polled too.
        if (y % 32 == 0)
            Cancellation::check();
        // Equal bytes settle the row, but unequal bytes do not prove a difference: they may lie in
        // an unused sample or under zero alpha. Such rows still go through the per-pixel
        // comparison.
        if (rowBytesComparable &&
            std::memcmp(readerA.base + y * readerA.bytesPerRow, readerB.base + y * readerB.bytesPerRow, rowBytes) == 0)
            continue;
        compareOneRow(readerA, readerB, y, width, counts);
    }

    PixelComparison result;
    result.differingPixels = counts.differing;
    result.hiddenColourDifferences = counts.hidden;
    result.maxChannelDifference = counts.maxDifference;
    // One differing pixel outweighs any number of hidden ones; 0 differing and 4 hidden give
    // visiblyIdentical, and only two zero counts give identical.
    result.outcome = counts.differing > 0 ? Outcome::different
                     : counts.hidden > 0  ? Outcome::visiblyIdentical
                                          : Outcome::identical;
    return result;
}

Json PixelComparison::toJson() const
{
    Json object = Json::object();
    object["outcome"] = std::string(outcomeNames.name(outcome));
    object["differingPixels"] = differingPixels;
    object["hiddenColourDifferences"] = hiddenColourDifferences;
    object["maxChannelDifference"] = maxChannelDifference;
    json::putOptional(object, "reason", reason);
    return object;
}

PixelComparison PixelComparison::fromJson(const Json& value)
{
    // The outcome and the three numbers must be present, while reason may be missing, matching
    // what toJson writes.
    const Json& object = json::requireObject(value, "PixelComparison");
    PixelComparison result;
    result.outcome = outcomeNames.read(json::requireMember(object, "outcome"));
    result.differingPixels = json::requireInteger(object, "differingPixels");
    result.hiddenColourDifferences = json::requireInteger(object, "hiddenColourDifferences");
    result.maxChannelDifference = json::requireInteger(object, "maxChannelDifference");
    result.reason = json::optionalString(object, "reason");
    return result;
}

} // namespace veltrane
