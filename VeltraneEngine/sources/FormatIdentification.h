#pragma once
// How the engine tells what a source is and whether a PNG stream is whole.
// Formats are decided by the image source's type identifier, never by bytes;
// the only signature compared here is PNG's.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/ImageFormat.h"

namespace veltrane {

// The lower-case file-name extensions a source of this kind may carry; empty
// when the name is not tested at all.
std::set<std::string> acceptedExtensions(std::optional<ImageFormat> format, std::string_view typeIdentifier);

// The size the IHDR chunk states, when the bytes begin with a PNG signature and
// a well-formed header chunk with both sides at least 1 (as signed 32-bit values).
std::optional<PixelSize> pngHeaderDimensions(std::span<const std::uint8_t> bytes);

// One linear pass over the chunks, checking each CRC where it lies; throws
// EngineError (invalidInput) at the first fault. Bytes after IEND are not read.
void validatePNGStructure(std::span<const std::uint8_t> bytes);

// Byte-level helpers shared by the container walkers.
namespace bytes {
inline std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint16_t bigEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
// Four bytes as text with invalid UTF-8 sequences replaced by U+FFFD.
std::string fourCharacterText(const std::uint8_t* p);
} // namespace bytes

} // namespace veltrane
