#pragma once
// Turns a source's metadata inspection and a policy into the output's metadata
// plan (what the output keeps as an XMP packet, re-serialised unless it is the
// source's packet kept whole; what the policy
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
#include "VeltraneEngine/requests/ImageFormat.h"

namespace veltrane::metadataPlanner {

// Tags an encoder writes itself; never unexpected, whatever their category.
inline constexpr std::array<std::string_view, 4> writerAddedTags{"exif:PixelXDimension", "exif:PixelYDimension",
                                                                 "exif:ColorSpace", "tiff:Orientation"};
inline constexpr std::string_view thumbnailEntryName = "Embedded thumbnail";

// The bytes must be those that were inspected: the packet is copied from them.
OutputMetadata plan(std::span<const std::uint8_t> sourceBytes, const MetadataInspection& inspection,
                    MetadataPolicy policy);
// The same over an image source already opened on those bytes. With the
// output's format, a source packet kept whole is written anew where that
// format cannot carry it as it is and may carry it so (a JPEG's one segment).
OutputMetadata plan(const platform::ImageSource* source, const MetadataInspection& inspection, MetadataPolicy policy,
                    std::optional<ImageFormat> output = std::nullopt);

// The kept tags of the source, value and all, as one XMP packet; none when no
// tag was set or serialising fails. Under preserve, where they are the source
// packet's own tags and all of them, the packet is the source's own bytes
// (platform::xmpToolkit::packetAsWritten), not written anew, unless it is
// longer than largestWhole.
std::optional<std::vector<std::uint8_t>> xmpPacket(const platform::ImageSource& source,
                                                   const std::vector<MetadataItem>& kept,
                                                   MetadataPolicy policy = MetadataPolicy::clean,
                                                   std::size_t largestWhole = SIZE_MAX);

MetadataVerification verify(const MetadataInspection& output, const OutputMetadata& plan);
MetadataVerification verifyItems(const std::vector<MetadataItem>& outputItems, bool outputHasThumbnail,
                                 const OutputMetadata& plan);
// Inspects the bytes and verifies them; throws the inspector's EngineError.
MetadataVerification verify(std::span<const std::uint8_t> outputBytes, const OutputMetadata& plan);

} // namespace veltrane::metadataPlanner
