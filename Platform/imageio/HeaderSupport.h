#pragma once
// Shared pieces of the format header readers behind ImageSource: what a reader
// found in one format's headers, the metadata blocks a container keeps where
// exiv2 does not look, byte readers and the names of stated colour profiles.

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/imageio/EmbeddedProfile.h"

namespace veltrane::platform::headerReading {

inline std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p)
{
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

inline bool startsWith(std::span<const std::uint8_t> data, std::string_view mark, std::size_t at = 0)
{
    return data.size() >= at + mark.size() && std::memcmp(data.data() + at, mark.data(), mark.size()) == 0;
}

inline bool contains(std::span<const std::uint8_t> data, std::string_view needle)
{
    return memmem(data.data(), data.size(), needle.data(), needle.size()) != nullptr;
}

// Names for code-point colour descriptions (HEIF nclx, PNG cICP) of the
// spaces that have one; others state no profile.
std::optional<std::string> codePointProfileName(int primaries, int transfer);

// States the profile's description as the profile name, when it has one; a
// profile that cannot be used is stated as damaged instead, with no name, and
// one whose colour model is not the image's stated one (a grey profile on RGB
// pixels) as not matching, with no name: the pixels are read as untagged.
void stateProfile(nlohmann::json& properties, std::span<const std::uint8_t> icc);
void stateProfile(nlohmann::json& properties, const EmbeddedProfile& profile);
void stateDamagedProfile(nlohmann::json& properties);
// The colour model of a profile's data, as the colour-model property names
// it; empty for any other.
std::string_view profileColourModel(std::span<const std::uint8_t> icc);

// Metadata blocks of a container that exiv2 does not walk itself (HEIF items).
struct MetadataBlocks {
    std::vector<std::uint8_t> exif; // from the TIFF header on
    std::string xmp;
};

// The parts of a JPEG's extended XMP, which exiv2 does not read: APP1 segments of
// "http://ns.adobe.com/xmp/extension/", each naming the packet by the digest the
// main packet points at, the packet's full length and the part's offset.
struct ExtendedXMPParts {
    struct Part {
        std::uint32_t fullLength;
        std::uint32_t offset;
        std::span<const std::uint8_t> bytes;
    };
    std::multimap<std::string, Part> byDigest;

    static constexpr std::string_view signature{"http://ns.adobe.com/xmp/extension/\0", 35};
    static constexpr std::size_t headerLength = signature.size() + 32 + 8;

    void add(std::span<const std::uint8_t> body);

    // The packet of that digest, its parts put together; none unless every
    // part agrees on the length and together they cover it exactly.
    std::optional<std::string> packet(const std::string& digest, std::size_t largest) const;
};

// What one format's reader found in its headers.
struct FormatFindings {
    std::int64_t count = 1;
    // The orientation as the format's own reader found it (TIFF through libtiff,
    // which also reads BigTIFF, where exiv2 0.27 finds nothing).
    std::optional<std::int64_t> orientation;
    nlohmann::json properties = nlohmann::json::object();
    bool hdrGainMap = false;
    bool isoGainMap = false;
    std::optional<MetadataBlocks> metadata;
    ExtendedXMPParts extendedXMP;
};

} // namespace veltrane::platform::headerReading
