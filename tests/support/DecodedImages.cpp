/*
 * Wraps a platform image as if a decoder had just produced it, taking the sizes and bit depth from
 * the image itself and fixed values for the other facts of the inspection.
 */
#include "tests/support/DecodedImages.h"

#include <string>

namespace veltrane::testing {

DecodedImage decodedOf(const platform::PlatformImage& image)
{
    SourceInspection i;
    i.fileName = "source.png";
    i.typeIdentifier = "public.png";
    i.format = ImageFormat::png;
    // Encoded and displayed sizes agree because orientation 1 swaps no sides.
    i.encodedPixelSize = i.displayPixelSize = {image.width(), image.height()};
    i.orientation = Determination<std::int64_t>::known(1);
    i.bitsPerComponent = Determination<std::int64_t>::known(image.bitsPerComponent());
    i.colourModel = Determination<std::string>::known("RGB");
    i.embeddedProfileName = Determination<std::string>::known("profile");
    i.embeddedICCProfile = ICCProfileSummary{100, std::string(64, '0'), std::nullopt};
    return DecodedImage{image, i, {image.width(), image.height()}, 1, OrientationPolicy::normalize, false};
}

} // namespace veltrane::testing
