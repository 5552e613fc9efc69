#pragma once
// Builders of small PNG, JPEG and WebP byte streams for structure tests.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltrane::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(const std::string& text);
std::span<const std::uint8_t> asSpan(const std::string& text);

// A PNG chunk with its length and correct CRC.
std::string pngChunk(const std::string& type, const std::string& data);
std::string pngSignature();
std::string pngHeaderChunk(std::uint32_t width, std::uint32_t height, int bitDepth = 8, int colourType = 2);
// Signature, IHDR, the given middle chunks, IEND.
std::string minimalPNG(std::uint32_t width, std::uint32_t height, const std::string& middleChunks = "");

// A JPEG marker segment with its big-endian length.
std::string jpegSegment(std::uint8_t marker, const std::string& body);

// A RIFF WebP container around the given chunks.
std::string webpChunk(const std::string& type, const std::string& data);
std::string webpContainer(const std::string& chunks);

// One entry of a little-endian TIFF directory; value is the value itself when
// it fits in four bytes, else the offset of its bytes.
struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
};
// Where the bytes after a directory of `entries` entries begin, in a structure
// whose only directory follows its header.
std::uint32_t tiffDataOffset(std::size_t entries);
// A little-endian TIFF structure: the header, one directory of the entries
// (in the order given) and then data.
std::string tiffStructure(const std::vector<TiffEntry>& entries, const std::string& data);
// A TIFF structure whose `entries` UNDEFINED entries all name the same
// `valueBytes` bytes: small, and each value copied again by whoever reads it.
std::string repeatedValueTIFF(std::size_t entries, std::uint32_t valueBytes);
// The same spread as the metadata library reads EXIF: seven directories (the
// first four of the chain, and EXIF, GPS and interoperability ones that the
// first and the EXIF directory point at) of `entries` entries each, every entry
// but the pointers naming the same `valueBytes` bytes.
std::string repeatedValueEXIF(std::size_t entries, std::uint32_t valueBytes);

} // namespace veltrane::testing
