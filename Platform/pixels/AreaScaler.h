#pragma once
// Scales a whole image into a small grid of float samples by area averaging:
// every output sample is the mean of the source pixels under its footprint.
// The image is converted band by band, so memory stays small whatever its size.

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/pixels/PixelConverter.h"

namespace veltrane::platform {

namespace areaScaler {

// width × height × channels samples (0…255), rows from the top, of the image
// converted to format (8 bits per component, channels samples per pixel).
// poll is called before each band of rows; what it throws passes through.
// Throws PlatformError(unsupported) for an image the converter cannot read.
std::vector<float> scale(const PlatformImage& image, const PixelFormat& format, std::int64_t channels,
                         std::int64_t width, std::int64_t height, const std::function<void()>& poll = {});

} // namespace areaScaler

} // namespace veltrane::platform
