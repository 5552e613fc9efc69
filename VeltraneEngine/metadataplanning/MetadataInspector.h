#pragma once
// The inventory of the metadata one encoded file carries: every top-level XMP
// tag the image source reports, a few facts of its property dictionary (GPS
// block, maker notes, orientation), an embedded colour profile, and container
// records the tags do not show (PNG text and time chunks, JPEG comments),
// each sorted into a category; C2PA manifests in PNG, JPEG and WebP
// containers; and whether a JPEG embeds an EXIF thumbnail. A JPEG's other
// pictures, which a multi-picture index lists, are read as well: their entries
// name the picture they belong to. Data after the end of a JPEG's picture is
// an entry of its own, with its size.
//
// It reads, names and classifies, never changes or validates. Malformed
// container data never fails an inspection: each walk stops quietly at the
// first thing that does not fit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/metadata/MetadataInspection.h"

namespace veltrane::metadataInspector {

inline constexpr std::string_view c2paStatement =
    "Content Credentials (C2PA) are present. Veltrane does not validate their signature. Any change to the image "
    "invalidates them, and Veltrane outputs do not carry them.";
// Our own code reads the file, so the message names Veltrane as the reader.
inline constexpr std::string_view unreadableMessage = "The file is not an image Veltrane can read.";
// The entry of an embedded colour profile.
inline constexpr std::string_view iccProfileEntryName = "ICC profile";
inline constexpr std::string_view unnamedTagWarning = "A metadata tag without a name or namespace was ignored.";
inline constexpr std::string_view unreadableMetadataWarning =
    "The file's metadata could not be read; tags it holds may be missing from this list.";
// Its entries name the same bytes over and over, so reading them would copy far
// more than the file holds.
inline constexpr std::string_view metadataTooLargeWarning =
    "The file's metadata is too large to read; none of its tags were read.";

// The same for another picture of a multi-picture JPEG, which names it
// ("picture 2"): the first picture's tags were read. The segments that would
// hold its tags are listed instead, each an entry of that picture.
std::string pictureMetadataTooLargeWarning(std::int64_t picture);
inline constexpr std::string_view exifSegmentItem = "JPEG EXIF segment";
inline constexpr std::string_view xmpSegmentItem = "JPEG XMP segment";
inline constexpr std::string_view iptcSegmentItem = "JPEG APP13 segment";

// The entry of a multi-picture JPEG whose index cannot be followed (two
// indexes, one that does not read, or a listed picture that is not where it
// says): what its other pictures hold is unknown.
inline constexpr std::string_view damagedIndexItem = "Pictures of a damaged multi-picture index";

using NameTable = std::unordered_set<std::string_view>;
const NameTable& deviceIdentityTags();
const NameTable& deviceModelTags();
const NameTable& dateTimeTags();
const NameTable& locationTags();
const NameTable& authorshipTags();
const NameTable& descriptiveTags();
const NameTable& editingHistoryTags();
const NameTable& technicalTags();
const NameTable& generationKeywords(); // PNG text keywords

// What the image source tells the inspector about frame 0.
struct SourceFacts {
    std::optional<std::string> typeIdentifier;
    std::vector<platform::MetadataTag> tags;
    // Tags of a JPEG's extended XMP: listed and classified, but never copied,
    // since no output writes extension segments.
    std::vector<platform::MetadataTag> extendedXMPTags;
    bool hasGPSDictionary = false;
    bool hasMakerNoteDictionary = false; // Apple, Canon or Nikon
    bool hasOrientation = false;         // any stated value
    bool hasEmbeddedICCProfile = false;
    bool metadataRefused = false;  // the tags may lack what the file holds
    bool metadataTooLarge = false; // and none were read, since they would take too much

    static SourceFacts of(const platform::ImageSource& source);
};

// The entry the conversion pipeline and the interface use; forwards to readMetadata.
MetadataInspection inspect(std::span<const std::uint8_t> bytes);
// Throws EngineError (invalidInput, unreadableMessage) for bytes that are no image.
MetadataInspection readMetadata(std::span<const std::uint8_t> bytes);
// Reads what an inspection reads of the file (ImageInspector::readForInspection),
// with read(2), never a mapping: a file truncated under a mapping would kill the
// process. Its refusals are the inspector's.
MetadataInspection inspect(const std::filesystem::path& fileURL);
// The inventory of a source already opened.
MetadataInspection inspect(const platform::ImageSource& source);
// The inventory from the source's facts and the container bytes.
MetadataInspection inventory(std::span<const std::uint8_t> bytes, const SourceFacts& facts);

MetadataCategory classify(std::string_view prefix, std::string_view name);
MetadataCategory classifyKeyword(std::string_view keyword);

// The RIFF chunk types of a WebP stream in order.
std::vector<std::string> webPChunkTypes(std::span<const std::uint8_t> bytes);
// Whether an APP1 body holds EXIF whose first directory links to a second
// directory with at least one entry.
bool exifHasThumbnail(std::span<const std::uint8_t> app1Body);

} // namespace veltrane::metadataInspector
