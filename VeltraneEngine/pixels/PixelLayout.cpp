/*
 * Turns a platform image's description into byte offsets for its samples, or into no value when
 * they cannot be described that way. The image overload gathers the colour facts and passes them
 * on with the layout; the second overload makes every decision. It rejects unsuitable depths and
 * byte orders, counts the colour channels and the possible extra one, and checks that they fill
 * the pixel exactly before it works out an offset.
 */
#include "VeltraneEngine/pixels/PixelLayout.h"

namespace veltrane {

using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourModel;

std::optional<PixelLayout::ColourFacts> PixelLayout::ColourFacts::of(const platform::ColourSpace* space) noexcept
{
    // An image without a colour space gets no facts, and the layout overload then gives no layout.
    if (!space)
        return std::nullopt;
    ColourFacts facts;
    facts.model = space->model();
    if (facts.model == ColourModel::indexed) {
        // Without a base space baseModel stays empty. An empty optional never equals rgb, so the
        // indexed case below then gives no layout.
        if (const auto& base = space->baseSpace())
            facts.baseModel = base->model();
        facts.colourTable = space->colourTable();
    }
    return facts;
}

std::optional<PixelLayout> PixelLayout::of(const platform::PlatformImage& image) noexcept
{
    return of(image.layout(), ColourFacts::of(image.colourSpace().get()));
}

std::optional<PixelLayout> PixelLayout::of(const platform::PlatformImage::Layout& layout,
                                           const std::optional<ColourFacts>& colour) noexcept
{
    if (!colour)
        return std::nullopt;

    const std::int64_t bitsPerPixel = layout.bitsPerPixel;
    const std::int64_t bitsPerComponent = layout.bitsPerComponent;
    if (bitsPerPixel <= 0 || bitsPerPixel % 8 != 0)
        return std::nullopt;
    if (bitsPerComponent != 8 && bitsPerComponent != 16)
        return std::nullopt;
    if (layout.bitmapInfo.floatComponents)
        return std::nullopt;

    const ByteOrder order = layout.bitmapInfo.byteOrder;
    // Reversing a 32-bit word leaves 8-bit samples whole and only changes their places. With
    // 16-bit samples it would swap the samples as well as their bytes, which littleEndian16 alone
    // cannot express.
    if (order == ByteOrder::order32Little && bitsPerComponent != 8)
        return std::nullopt;
    if (bitsPerComponent == 16 && order != ByteOrder::defaultOrder && order != ByteOrder::order16Little &&
        order != ByteOrder::order16Big)
        return std::nullopt;

    std::int64_t colourChannels = 0;
    std::optional<std::vector<std::uint8_t>> palette;
    switch (colour->model) {
    case ColourModel::monochrome:
        colourChannels = 1;
        break;
    case ColourModel::rgb:
        colourChannels = 3;
        break;
    case ColourModel::indexed:
        if (bitsPerPixel != 8 || colour->colourTable.empty() || colour->baseModel != ColourModel::rgb)
            return std::nullopt;
        colourChannels = 1;
        // The facts hold the table only as a span, so the layout takes its own copy and can
        // outlive the colour space.
        palette.emplace(colour->colourTable.begin(), colour->colourTable.end());
        break;
    default:
        return std::nullopt;
    }

    bool extraFirst = false;
    bool extraLast = false;
    switch (layout.bitmapInfo.alphaInfo) {
    case AlphaInfo::none:
        break;
    case AlphaInfo::premultipliedLast:
    case AlphaInfo::last:
    case AlphaInfo::noneSkipLast:
        extraLast = true;
        break;
    case AlphaInfo::premultipliedFirst:
    case AlphaInfo::first:
    case AlphaInfo::noneSkipFirst:
        extraFirst = true;
        break;
    default:
        return std::nullopt;
    }

    const std::int64_t bytesPerComponent = bitsPerComponent / 8;
    const std::int64_t channels = colourChannels + ((extraFirst || extraLast) ? 1 : 0);
    const std::int64_t bytesPerPixel = bitsPerPixel / 8;
    // Padding bits that alphaInfo does not declare are caught here: 8-bit RGB in 32 bits with
    // AlphaInfo::none has 4 bytes per pixel but 1 × 3 accounted for, so it has no layout.
    if (bytesPerPixel != bytesPerComponent * channels)
        return std::nullopt;

    const bool reversed = order == ByteOrder::order32Little;
    auto offsetOf = [&](std::int64_t logicalIndex) {
        // With four 8-bit channels, alpha first and order32Little, alpha goes from logical 0 to
        // byte 3, red from 1 to 2, green from 2 to 1 and blue from 3 to 0.
        const std::int64_t position = reversed ? channels - 1 - logicalIndex : logicalIndex;
        return position * bytesPerComponent;
    };

    PixelLayout result;
    result.width = layout.width;
    result.height = layout.height;
    result.bytesPerRow = layout.bytesPerRow;
    result.bytesPerPixel = bytesPerPixel;
    result.bytesPerComponent = bytesPerComponent;
    result.littleEndian16 = order == ByteOrder::order16Little;
    // A leading extra channel takes logical index 0 whether it is alpha or skipped, so the colours
    // start after it.
    const std::int64_t firstColour = extraFirst ? 1 : 0;
    for (std::int64_t c = 0; c < colourChannels; ++c)
        result.colourOffsets.push_back(offsetOf(firstColour + c));
    const AlphaInfo alpha = layout.bitmapInfo.alphaInfo;
    const bool hasAlpha = alpha == AlphaInfo::premultipliedLast || alpha == AlphaInfo::premultipliedFirst ||
                          alpha == AlphaInfo::last || alpha == AlphaInfo::first;
    // A skipped channel has already shifted the colours but gets no offset, so
    // anyBelowFullOpacity() answers false for such images.
    if (hasAlpha)
        result.alphaOffset = offsetOf(extraFirst ? 0 : colourChannels);
    result.premultiplied = alpha == AlphaInfo::premultipliedLast || alpha == AlphaInfo::premultipliedFirst;
    result.palette = std::move(palette);
    return result;
}

} // namespace veltrane
