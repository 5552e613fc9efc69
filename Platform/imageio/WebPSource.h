#pragma once
// WebP over libwebp. Its headers: the bitstream's size and alpha, its profile
// and the number of frames. Its frame 0 decoded: RGB, or RGBA with straight
// alpha; an animation's first frame is composed on its canvas by the demux
// library.

#include <cstdint>
#include <functional>
#include <span>

#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/SourceFormat.h"

namespace veltrane::platform::webpSource {

headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);
// The container's chunks at their offsets, of each bitstream only its opening.
void extract(FileParts& parts);
platformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);

// The row of the list of formats read.
const SourceFormat& format();

} // namespace veltrane::platform::webpSource
