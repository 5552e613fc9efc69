#pragma once
// Turns a source's metadata inspection and a policy into the output's metadata
// plan (what the output keeps, re-serialised as an XMP packet; what the policy
// removes; what it would allow but cannot carry), and checks a written output
// against that plan. Pure functions; planning and verifying never fail.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/metadata/MetadataInspection.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/metadata/MetadataVerification.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"

namespace veltrane::metadataPlanner {

// Tags an encoder writes itself; never unexpected, whatever their category.
inline constexpr std::array<std::string_view, 4> writerAddedTags{"exif:PixelXDimension", "exif:PixelYDimension",
                                                                 "exif:ColorSpace", "tiff:Orientation"};
inline constexpr std::string_view thumbnailEntryName = "Embedded thumbnail";

// The bytes must be those that were inspected: the packet is copied from them.
OutputMetadata plan(std::span<const std::uint8_t> sourceBytes, const MetadataInspection& inspection,
                    MetadataPolicy policy);
// The same over an image source already opened on those bytes.
OutputMetadata plan(const platform::ImageSource* source, const MetadataInspection& inspection, MetadataPolicy policy);

// The kept tags of the source, value and all, as one XMP packet; none when no
// tag was set or serialising fails.
std::optional<std::vector<std::uint8_t>> xmpPacket(const platform::ImageSource& source,
                                                   const std::vector<MetadataItem>& kept);

MetadataVerification verify(const MetadataInspection& output, const OutputMetadata& plan);
MetadataVerification verifyItems(const std::vector<MetadataItem>& outputItems, bool outputHasThumbnail,
                                 const OutputMetadata& plan);
// Inspects the bytes and verifies them; throws the inspector's EngineError.
MetadataVerification verify(std::span<const std::uint8_t> outputBytes, const OutputMetadata& plan);

} // namespace veltrane::metadataPlanner
