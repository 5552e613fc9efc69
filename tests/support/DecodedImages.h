#pragma once
// Decoded images as the decoder hands them over, made from platform images in
// code, for the tests of preparation.

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane::testing {

// The image upright, with the inspection of a tagged PNG of its size and depth.
DecodedImage decodedOf(const platform::PlatformImage& image);

} // namespace veltrane::testing
