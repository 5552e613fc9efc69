#pragma once
// One image format the platform reads, as one row: the type identifiers it
// answers to, how its leading bytes are recognised, what its headers say, and,
// for the formats we decode, the description, whole decode and rows of frame 0.
// ImageSource and the platform decoder loop over the one list of rows below;
// reading a new format is one more source file and one more row.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/SourceExtract.h"

namespace veltrane::platform {

class FrameRows;

struct SourceFormat {
    // Every type identifier the sniff may give.
    std::vector<std::string_view> typeIdentifiers = {};
    // The type identifier of a stream that begins with these bytes (at most
    // ImageSource::sniffLength of them), or none when it is not this format.
    std::optional<std::string> (*sniff)(std::span<const std::uint8_t> leadingBytes) = nullptr;
    headerReading::FormatFindings (*inspect)(std::span<const std::uint8_t> bytes) = nullptr;
    // Reads, of a file too large to be read whole, the parts that inspect, describe,
    // the metadata library and the container walks above look at, placing them
    // at their offsets (FileParts::place) or condensing the stream
    // (FileParts::keep); everything they read elsewhere must read the same.
    void (*extract)(FileParts& parts) = nullptr;

    // Frame 0's layout from headers, its whole decode and its rows. describe and
    // decode are null for a format we only recognise; rows is null for one
    // decoded whole.
    platformDecoder::FrameDescription (*describe)(std::span<const std::uint8_t> bytes) = nullptr;
    PlatformImage (*decode)(std::span<const std::uint8_t> bytes, const std::function<void()>& poll) = nullptr;
    std::unique_ptr<FrameRows> (*rows)(std::span<const std::uint8_t> bytes, std::function<void()> poll) = nullptr;
    // Of typeIdentifiers, the ones decode reads (HEIF's decoder takes no AVIF).
    std::vector<std::string_view> decodedTypeIdentifiers = {};

    // Whether the metadata library is asked for the file's metadata at all.
    bool readsMetadata = true;
    // Our own walk for the metadata blocks when the library refuses the file;
    // null when the library's refusal stands.
    std::optional<headerReading::MetadataBlocks> (*metadataBlocks)(std::span<const std::uint8_t> bytes) = nullptr;
    // The decoder applies the format's own rotation and mirror, so an EXIF
    // orientation inside is not stated.
    bool decoderOrients = false;
    // The TIFF dictionary is stated even when the metadata has none of it.
    bool alwaysStatesTIFFDictionary = false;
    // The image's own directories are the metadata's (TIFF): metadata too large
    // to read leaves the image unread too, since its reader would copy it all.
    bool directoriesAreMetadata = false;

    bool decodes(std::string_view typeIdentifier) const;
};

namespace sourceFormats {

// Every format read, in the order their sniffs are tried.
std::span<const SourceFormat* const> all();
// The row that answers to a type identifier; null for none.
const SourceFormat* of(std::string_view typeIdentifier);
// The row whose decoder reads a type identifier; null for none.
const SourceFormat* decoderOf(std::string_view typeIdentifier);

} // namespace sourceFormats

} // namespace veltrane::platform
