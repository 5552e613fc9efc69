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

} // namespace veltrane::testing
