#pragma once
// Whether a source's pixels carry any transparency: an alpha channel alone does
// not say (editors and screenshot tools write opaque pictures with one), so the
// pixels of frame 0 are read as a conversion decodes them and searched for one
// below full opacity.

#include <string>

#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane::sourceOpacity {

// True when every pixel of frame 0 is fully opaque, an image without alpha
// included; false at the first pixel below full opacity, or when the samples
// cannot be read exactly. The rows are decoded a band at a time where the
// format allows, else the frame is decoded whole. Throws what decoding throws
// (EngineError), cancelled included.
// fileName only names the source in errors.
[[nodiscard]] bool everyPixelOpaque(const ImageDecoder& decoder, platform::SharedBytes data, const std::string& fileName,
                                    const ResourceLimits& limits);

} // namespace veltrane::sourceOpacity
