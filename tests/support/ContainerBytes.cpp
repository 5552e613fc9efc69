/*
 * Assembles container bytes in std::string, which holds NUL bytes as long as lengths are given
 * explicitly. Small helpers write integers in the byte order of each format, chunk and segment
 * builders add the length fields, and the container builders join the pieces. The TIFF builders
 * work out offsets from the entry count alone, so a directory can point at bytes appended after
 * it.
 */
#include "tests/support/ContainerBytes.h"

#include <zlib.h>

namespace veltrane::testing {

namespace {
std::string bigEndian32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string littleEndian32(std::uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
} // namespace

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::span<const std::uint8_t> asSpan(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string pngChunk(const std::string& type, const std::string& data)
{
    const std::string typed = type + data;
    // The CRC covers the type and the data but not the length field.
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + typed + bigEndian32(static_cast<std::uint32_t>(crc));
}

std::string pngSignature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

std::string pngHeaderChunk(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType)
{
    std::string data = bigEndian32(width) + bigEndian32(height);
    data += static_cast<char>(bitDepth);
    data += static_cast<char>(colourType);
    // Compression, filter and interlace methods, all zero.
    data += std::string(3, '\0');
    return pngChunk("IHDR", data);
}

std::string minimalPNG(std::uint32_t width, std::uint32_t height, const std::string& middleChunks)
{
    return pngSignature() + pngHeaderChunk(width, height) + middleChunks + pngChunk("IEND", "");
}

std::string jpegSegment(std::uint8_t marker, const std::string& body)
{
    // The length counts its own two bytes but not the marker: a body of 3 bytes gives 5. Bodies
    // over 65533 bytes do not fit the field and wrap.
    const auto length = static_cast<std::uint16_t>(body.size() + 2);
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} +
           body;
}

std::string webpChunk(const std::string& type, const std::string& data)
{
    std::string chunk = type + littleEndian32(static_cast<std::uint32_t>(data.size())) + data;
    // RIFF chunks start at even offsets; the padding byte is left out of the size written above.
    if (data.size() % 2)
        chunk += '\0';
    return chunk;
}

std::string webpContainer(const std::string& chunks)
{
    // The RIFF size covers the "WEBP" tag, hence the 4, but not the eight bytes before it.
    return "RIFF" + littleEndian32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WEBP" + chunks;
}

// Header, entry count, 12 bytes per entry and the next-directory offset: 2 entries give 8 + 2 + 24
// + 4 = 38.
std::uint32_t tiffDataOffset(std::size_t entries) { return static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4); }

std::string tiffStructure(const std::vector<TiffEntry>& entries, const std::string& data)
{
    const auto le16 = [](std::uint16_t value) {
        return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    };
    std::string bytes = std::string("II*\0", 4) + littleEndian32(8) + le16(static_cast<std::uint16_t>(entries.size()));
    for (const TiffEntry& entry : entries)
        bytes += le16(entry.tag) + le16(entry.type) + littleEndian32(entry.count) + littleEndian32(entry.value);
    return bytes + littleEndian32(0) + data;
}

std::string repeatedValueTIFF(std::size_t entries, std::uint32_t valueBytes)
{
    std::vector<TiffEntry> list;
    // Type 7 takes one byte per count, so valueBytes must exceed 4 for the last field to be read
    // as an offset. Tags rise from 0xC000, which keeps the entries sorted.
    for (std::size_t i = 0; i < entries; ++i)
        list.push_back({static_cast<std::uint16_t>(0xC000 + i), 7, valueBytes, tiffDataOffset(entries)});
    return tiffStructure(list, std::string(valueBytes, 'v'));
}

std::string repeatedValueEXIF(std::size_t entries, std::uint32_t valueBytes)
{
    const auto le16 = [](std::size_t value) {
        return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    };
    // Every directory has the same size, so its offset follows from its index. With 10 entries
    // each takes 126 bytes: at(1) is 134, and at(7), just past the last directory, is 890, where
    // the shared values start.
    const auto directoryBytes = static_cast<std::uint32_t>(2 + 12 * entries + 4);
    const auto at = [&](int index) { return static_cast<std::uint32_t>(8 + index * directoryBytes); };
    const std::uint32_t values = at(7);
    // Directories 0 to 3 are the chain; 4 is EXIF, 5 GPS and 6 interoperability.
    const auto directory = [&](const std::vector<TiffEntry>& pointers, std::uint32_t next) {
        std::string bytes = le16(entries);
        for (const TiffEntry& pointer : pointers)
            bytes += le16(pointer.tag) + le16(pointer.type) + littleEndian32(pointer.count) + littleEndian32(pointer.value);
        // Filling starts after the pointers so that the directory holds exactly the number of
        // entries it declares; entries must therefore be at least 2, as the first directory has
        // two pointers.
        for (std::size_t i = pointers.size(); i < entries; ++i)
            bytes += le16(0xC000 + i) + le16(7) + littleEndian32(valueBytes) + littleEndian32(values);
        return bytes + littleEndian32(next);
    };
    // The directories are joined in index order, which the offsets from at() rely on. The chain
    // runs 0 to 3 and ends with a next offset of 0; 4 to 6 are reached only through pointer
    // entries.
    return std::string("II*\0", 4) + littleEndian32(8) + directory({{34665, 4, 1, at(4)}, {34853, 4, 1, at(5)}}, at(1)) +
           directory({}, at(2)) + directory({}, at(3)) + directory({}, 0) + directory({{40965, 4, 1, at(6)}}, 0) +
           directory({}, 0) + directory({}, 0) + std::string(valueBytes, 'v');
}

} // namespace veltrane::testing
