#pragma once
// A still WebP's RIFF container: its chunks, walked inside the sizes it gives,
// and the container rebuilt around its untouched bitstream with new metadata.
// Works on the bytes alone; the metadata-only rewrite uses it for a still WebP
// whose bitstream an optimisation keeps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace veltrane::webpContainer {

struct Chunk {
    std::string_view type;
    std::span<const std::uint8_t> data;
    std::size_t offset; // of the chunk's header
};

// The chunks of a RIFF WebP file, each inside the size the RIFF header gives;
// none when the container is not one (a chunk, or the RIFF size, runs past the
// end, or a chunk's padding byte is missing). Bytes after the RIFF are ignored.
[[nodiscard]] std::optional<std::vector<Chunk>> chunks(std::span<const std::uint8_t> bytes);
// The image's own chunks: a bitstream or its alpha.
[[nodiscard]] bool isBitstream(std::string_view type);

// What a rebuilt container carries besides its image data.
struct Metadata {
    // A TIFF block (from its byte-order mark on): the source's kept EXIF tags and the orientation.
    std::optional<std::span<const std::uint8_t>> exif;
    std::optional<std::span<const std::uint8_t>> xmp;
    // The source's colour profile was judged damaged, so the image is read as
    // sRGB: the profile is not carried, and the output reads as verified.
    bool dropsProfile = false;
};

// The still WebP rebuilt around its untouched bitstream (and alpha) chunks
// with its colour profile (unless dropped), the EXIF block and the XMP packet
// given as its only other chunks; every other chunk (the source's EXIF, XMP,
// anything unknown) is left out. The extended header is written only when
// something needs it, with its flags and the canvas made anew, and the RIFF
// size counts what was written. Throws EngineError unsupportedFormat (issue
// "metadataOnly") for an animation or a container that does not walk (a size
// past the end, a missing pad byte, two image chunks, an alpha chunk not before
// a lossy image, a canvas unlike the image).
std::vector<std::uint8_t> rebuild(std::span<const std::uint8_t> webp, const Metadata& metadata);

} // namespace veltrane::webpContainer
