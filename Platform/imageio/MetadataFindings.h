#pragma once
// The frame-0 metadata of a source through exiv2: the EXIF, GPS, IPTC and TIFF
// dictionaries, the maker notes the library decodes, and the top-level XMP tags,
// EXIF and IPTC included in their XMP form.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/system/SparseBytes.h"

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

// A source as the library is given it, with its XMP packet hidden from it, and
// that packet, which is measured and parsed on its own.
struct SourceWithoutXMP {
    std::vector<std::uint8_t> segments;
    // A TIFF's parts the library reads, at their offsets, in place of segments.
    std::unique_ptr<SparseBytes> parts;
    std::string packet;
    // The packet was not taken: it is beyond the budget, or beyond what a
    // copy is made of.
    bool packetLeftOut = false;

    std::span<const std::uint8_t> bytes() const
    {
        return parts ? parts->bytes() : std::span<const std::uint8_t>(segments);
    }
};

// A TIFF's parts that the library reads, at their offsets, with the XMP entry of
// its first directory emptied, and that entry's packet: the library would parse
// the packet inside its reading of the file, unmeasured. None when the TIFF has
// no such entry (BigTIFF, which the library does not read, neither).
std::optional<SourceWithoutXMP> tiffWithoutXMP(std::span<const std::uint8_t> data);

// What the library is handed of a source read whole, where that is not the
// source itself: a JPEG's segments or a PNG's chunks without their XMP packet
// and colour profile, a TIFF's parts without its XMP entry. None when the
// library reads the source as it stands.
std::optional<SourceWithoutXMP> sourceForLibrary(std::span<const std::uint8_t> data);

} // namespace veltrane::platform::headerReading
