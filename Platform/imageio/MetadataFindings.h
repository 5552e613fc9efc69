#pragma once
// The frame-0 metadata of a source through exiv2: the EXIF, GPS, IPTC and TIFF
// dictionaries, the maker notes the library decodes, and the top-level XMP tags,
// EXIF and IPTC included in their XMP form.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/ImageSource.h"

namespace veltrane::platform::headerReading {

struct MetadataFindings {
    std::optional<nlohmann::json> orientation;
    nlohmann::json exif = nlohmann::json::object();
    nlohmann::json gps = nlohmann::json::object();
    nlohmann::json iptc = nlohmann::json::object();
    nlohmann::json tiff = nlohmann::json::object();
    bool hasExif = false, hasGPS = false, hasIPTC = false, hasTIFF = false;
    std::set<std::string> makerDictionaries;
    std::vector<MetadataTag> tags;
    // A JPEG's extended XMP, the packet the main one points at by its digest.
    std::vector<MetadataTag> extendedTags;
    // The library refused the file: whatever it holds was not read.
    bool refused = false;
    // Frame 0's XMP packet as the file holds it, and the indices in `tags` of
    // its own tags: only when every tag of the packet is there as the packet
    // states it (no EXIF or IPTC value merged in, nothing left out) and the
    // packet continues in no extended one.
    std::optional<std::string> packet;
    std::vector<std::size_t> packetTags;

    // The metadata of the whole file, or only of the blocks a format reader took
    // from its container when it gives them; extension holds a JPEG's extended
    // XMP parts.
    static MetadataFindings read(std::span<const std::uint8_t> data, const std::optional<MetadataBlocks>& blocks,
                                 const ExtendedXMPParts* extension = nullptr);
};

} // namespace veltrane::platform::headerReading
