#pragma once
// Names the metadata of a source that describes the picture or its making, as
// opposed to the few entries that only restate the image's own structure. A
// byte-for-byte passthrough relies on these names, so everything a container
// carries outside its structural segments is named, including data after the
// end of the image and segments between JPEG scans.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "VeltraneEngine/requests/ImageFormat.h"

namespace veltrane {

// XMP tags that only restate the image's structure; never listed.
const std::set<std::string>& structuralTagNames();

// Names of the non-structural segments or chunks of a JPEG, PNG or WebP stream,
// each once, in the order first met; other formats have no container scan. A
// hostile file can hold millions of chunks, so repeats are dropped as the walk
// goes and at most maxChunkTypeNames distinct chunk types are named one by one;
// further types are summed up in one name. Memory stays proportional to the
// names returned, time to the bytes walked.
std::vector<std::string> scanContainerStructure(std::span<const std::uint8_t> bytes, std::optional<ImageFormat> format);

std::vector<std::string> scanJPEGSegments(std::span<const std::uint8_t> bytes);
std::vector<std::string> scanPNGChunks(std::span<const std::uint8_t> bytes);
std::vector<std::string> scanWebPChunks(std::span<const std::uint8_t> bytes);

inline constexpr const char* jpegDataAfterEndName = "JPEG data after end of image";
inline constexpr const char* pngDataAfterEndName = "PNG data after end chunk";
inline constexpr const char* pngFurtherChunksName = "PNG chunks of further types";
inline constexpr const char* webpFurtherChunksName = "WebP chunks of further types";
inline constexpr std::size_t maxChunkTypeNames = 64;

} // namespace veltrane
