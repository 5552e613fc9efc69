#pragma once
// Prepared references and planned metadata made in code for encoder tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/encoding/ImageEncoding.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"

namespace veltrane::testing {

// A system encoder's descriptor for planning and preparation tests: lossless
// when the format is PNG, lossy when it is JPEG, grey accepted, profile and
// orientation written, sides up to 65535, memory factors 1.
EncoderDescriptor systemEncoder(std::string id, ImageFormat format, bool alpha, std::vector<std::int64_t> depths);

// A reference over an image with only what encoders read filled in.
PreparedReference referenceOf(platform::PlatformImage image, std::int64_t orientationTag = 1);

// A valid XMP packet whose dc:format is the given text, padded with whitespace
// to at least paddedSize bytes.
std::string xmpPacket(const std::string& format, std::size_t paddedSize = 0);

OutputMetadata metadataWith(MetadataPolicy policy, const std::optional<std::string>& xmp);

} // namespace veltrane::testing
