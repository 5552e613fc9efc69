/*
 * Settles whether a picture has a pixel below full opacity, trying the cheapest test first. The
 * layout alone answers for an image without alpha. Otherwise the decoded rows are pulled band by
 * band through a searching row source, or the frame is decoded whole when no row decoder is given.
 */
#include "VeltraneEngine/sources/SourceOpacity.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "VeltraneEngine/pixels/IntegerRaster.h"
#include "VeltraneEngine/pixels/PixelLayout.h"
#include "VeltraneEngine/pixels/TransparencySearchingRows.h"

namespace veltrane {

bool sourceOpacity::everyPixelOpaque(const ImageDecoder& decoder, platform::SharedBytes data,
                                     const std::string& fileName, const ResourceLimits& limits)
{
    // Turning the pixels upright changes nothing of their opacity, and frames
    // left as stored can be read as rows.
    const OpenedFrame frame = decoder.open(std::move(data), fileName, limits, OrientationPolicy::preserveTag);
    const platform::PlatformImage::Layout& layout = frame.description.layout;
    if (!layout.bitmapInfo.hasAlpha())
        return true;
    const std::unique_ptr<DecodedRows> rows = ImageDecoder::decodeRows(frame);
    if (!rows) {
        const DecodedImage decoded = ImageDecoder::decode(frame);
        return !regionHasNonOpaquePixels(decoded.image, 0, 0, decoded.image.width(), decoded.image.height());
    }
    TransparencySearchingRows searched(
        *rows, PixelLayout::of(layout, PixelLayout::ColourFacts::of(frame.description.colourSpace.get())), 0, 0,
        rows->width(), rows->height());
    searched.keepColumns(0, rows->width());
    constexpr std::int64_t band = 64;
    const std::int64_t bytesPerRow = searched.rowWidth() * (searched.format().bitsPerPixel / 8);
    // Sized for one band, or for the whole image when it is shorter: 40 rows need 40 × bytesPerRow
    // bytes, not 64.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytesPerRow * std::min(band, searched.height())));
    for (std::int64_t top = 0; top < searched.height(); top += band) {
        // The last band takes the remainder: 150 rows are read as 64, 64 and 22.
        searched.read(buffer.data(), bytesPerRow, std::min(band, searched.height() - top));
        // The first transparent pixel settles it; the rest need not be decoded.
        if (searched.regionHasNonOpaquePixels() == true)
            return false;
    }
    searched.finish();
    // Compared with false rather than negated, so a search that ends without an answer counts as
    // not opaque.
    return searched.regionHasNonOpaquePixels() == false;
}

} // namespace veltrane
