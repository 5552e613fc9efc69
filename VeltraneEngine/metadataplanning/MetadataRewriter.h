#pragma once
// Replaces the metadata of a JPEG or PNG file (or a still WebP) by an output metadata plan
// without decoding or re-encoding its image data: the container is rebuilt
// around the untouched image data with the kept tags as its only metadata,
// each in the container it came from (the source's EXIF block cut down to its
// kept tags and the orientation, the rest in an XMP packet), without a colour
// profile inspection judged damaged, cleaned at byte level, re-inspected, and
// refused when anything the policy removes survived. Everything happens in memory; the
// source bytes are never changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadata/MetadataInspection.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"
#include "VeltraneEngine/metadata/PayloadComparison.h"

namespace veltrane {

struct MetadataRewrite {
    std::vector<std::uint8_t> data;
    PayloadComparison payload = PayloadComparison::notComparable;
    bool pixelsIdentical = false;
    // The metadata inspection of data the rewrite verified it by, where it was
    // kept: a check of the same bytes needs no second parse.
    std::optional<MetadataInspection> inspection;
};

namespace metadataRewriter {

inline constexpr std::string_view unreadableMessage = "The source could not be read for a metadata-only rewrite.";
inline constexpr std::string_view formatMessage = "Metadata-only rewriting supports JPEG and PNG.";
// Our own rebuilder does the copy, so the refusal names Veltrane.
inline constexpr std::string_view copyRefusedMessage =
    "Veltrane could not rewrite this file's metadata without re-encoding.";
inline constexpr std::string_view residueMessage = "Metadata the policy removes survived a metadata-only rewrite.";

// Which sources a rewrite accepts: JPEG and PNG, as the metadata-only route
// offers; or WebP as well, for an optimisation that keeps a still WebP's
// bitstream when no encoding of it is smaller (the RIFF container is rebuilt
// with its profile, the orientation and the plan's XMP; refused for an
// animation or a container that does not walk).
enum class Formats { jpegAndPNG, withWebP };

// Which of a JPEG's pictures the rewrite keeps: every picture its
// multi-picture index lists (refused where the index cannot be followed), or
// the first alone, as an encoding of its pixels keeps it: the index and all
// after the first picture's end of image are left out, whatever the index says.
enum class Pictures { asListed, firstAlone };

// The rewritten file with its payload and pixel comparisons. Throws
// EngineError, in this order: invalidInput (no image source or type),
// invalidRequest (not JPEG or PNG; issue "metadataOnlyFormat"),
// unsupportedFormat (structure the rebuilder cannot walk, or, under every
// policy but preserve, a JPEG with markers between its scans or data between
// the pictures a multi-picture index lists; issue "metadataOnly"), the
// re-inspection's errors, and verificationFailed (issue "metadataOnlyResidue").
// Under every policy but preserve a JPEG's data after the end of its picture
// (past the last listed picture) is left out; under preserve it is kept.
MetadataRewrite rewrite(std::span<const std::uint8_t> source, const OutputMetadata& plan,
                        Formats formats = Formats::jpegAndPNG);
// The same without the two comparisons: the rewritten, cleaned and verified bytes.
std::vector<std::uint8_t> rewriteMetadata(std::span<const std::uint8_t> source, const OutputMetadata& plan,
                                          Formats formats = Formats::jpegAndPNG);
// The same over an image source already opened on the source bytes; the
// inspection the rewritten bytes were verified by goes to inspected when given.
std::vector<std::uint8_t> rewriteMetadata(const platform::ImageSource& source, const OutputMetadata& plan,
                                          Formats formats = Formats::jpegAndPNG,
                                          MetadataInspection* inspected = nullptr,
                                          Pictures pictures = Pictures::asListed);

// Whether a rewrite under every policy but preserve refuses this JPEG's
// structure (metadata between its scans, data between the pictures its
// multi-picture index lists, an index it cannot follow): the same file is
// refused every time, so a plan can say so before any export.
[[nodiscard]] bool refusesStructure(std::span<const std::uint8_t> jpeg);
// Whether an error is the rewrite's refusal of the file itself, its structure
// or its format, which a retry of the same file meets again.
[[nodiscard]] bool refusesTheFile(const EngineError& error);

// Never fail. A WebP payload is its bitstream and alpha chunks. A JPEG's data
// after the end of its picture is no payload: the rewritten file may leave it
// out or keep it as it was, but not change it. Where the rewrite kept a JPEG's
// first picture alone, that picture is what is compared, and nothing may follow it.
PayloadComparison comparePayload(std::span<const std::uint8_t> source, std::span<const std::uint8_t> rewritten,
                                 std::string_view typeIdentifier, Pictures pictures = Pictures::asListed);

// What the caller already knows of the first file's pixels.
enum class FirstDecodes { unknown, checked };

// Whether both files decode to the same frame 0, byte for byte; false when
// either does not decode. Two JPEGs that hand the decoder the same bytes (every
// segment before the first scan but the application segments it ignores and
// comments, then everything through the end of image) decode alike without
// being decoded: then only whether the first decodes at all is left to find,
// by platformDecoder::checkFrame0 unless the caller has already checked it.
// Otherwise both are decoded whole and compared.
bool pixelsIdentical(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                     FirstDecodes first = FirstDecodes::unknown);

// The byte-level clean-ups. Each returns its input unchanged when the
// structure does not fit.
std::vector<std::uint8_t> removeJPEGSegments(std::span<const std::uint8_t> jpeg, std::uint8_t marker);
// Blanks the EXIF thumbnail and its directory in place; the length stays.
std::vector<std::uint8_t> removeEXIFThumbnail(std::span<const std::uint8_t> jpeg);
// Drops tEXt, zTXt, tIME and every iTXt but the XMP packet.
std::vector<std::uint8_t> removePNGText(std::span<const std::uint8_t> png);

} // namespace metadataRewriter
} // namespace veltrane
