#pragma once
// Prepared references, planned metadata, encoders that only describe themselves
// and source inspections made in code for encoder, planning and validation tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/encoding/ImageEncoding.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane::testing {

// A system encoder's descriptor for planning and preparation tests: lossless
// when the format is PNG, lossy when it is JPEG, grey accepted, profile and
// orientation written, sides up to 65535, memory factors 1.
EncoderDescriptor systemEncoder(std::string id, ImageFormat format, bool alpha, std::vector<std::int64_t> depths);

// An encoder that is only its descriptor: encoding with it fails the caller's test
// with internalFailure "not for encoding".
std::shared_ptr<const ImageEncoding> describedEncoder(EncoderDescriptor descriptor);

// The inspection of an upright, tagged 8-bit sRGB RGB JPEG without alpha.
SourceInspection taggedSRGBPhoto(std::int64_t width, std::int64_t height);

// A reference over an image with only what encoders read filled in.
PreparedReference referenceOf(platform::PlatformImage image, std::int64_t orientationTag = 1);

// A valid XMP packet whose dc:format is the given text, padded with whitespace
// to at least paddedSize bytes.
std::string xmpPacket(const std::string& format, std::size_t paddedSize = 0);

OutputMetadata metadataWith(MetadataPolicy policy, const std::optional<std::string>& xmp);

} // namespace veltrane::testing
