#pragma once
// How much reading a source's EXIF would copy. The metadata library (and libtiff
// for a TIFF's own directories) copies the value of every entry it reads, and
// nothing stops thousands of entries from naming the same bytes: a 66 KB file
// can make it copy hundreds of megabytes, and take seconds doing it. Our own walk
// of the TIFF structure measures that first, in one pass and without copying:
// the bytes all entries' values take against the distinct bytes they cover,
// and the number of values the library will hold one by one (an entry each,
// and an element each of the arrays it takes apart in makers' notes).
// Repetition beyond a small allowance, or more values than any camera writes,
// makes the metadata too large to read, so what is read stays linear in the
// file's size.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Platform/imageio/HeaderSupport.h"

namespace veltrane::platform::metadataBudget {

// Value bytes beyond the distinct bytes they cover that a source may hold: far
// more than any camera's file repeats, far less than the copies hurt.
inline constexpr std::uint64_t repeatedValueAllowance = std::uint64_t{1} << 20;
// Values the library may hold: far more than any camera's file has (a few
// thousand), far fewer than a file of arrays taken apart makes it hold, each
// costing it hundreds of bytes and a search of the others.
inline constexpr std::uint64_t mostValues = 65536;
// The most a PNG's compressed text may inflate to where the library reads EXIF from it.
inline constexpr std::uint64_t largestInflatedText = std::uint64_t{16} << 20;

struct Measure {
    // Every entry's value whose bytes lie within the structure, summed.
    std::uint64_t valueBytes = 0;
    // The bytes those values cover, each counted once.
    std::uint64_t distinctBytes = 0;
    // At most how many values the library holds: one for each entry, and one
    // for each element of an array it takes apart.
    std::uint64_t values = 0;

    [[nodiscard]] bool exceeds() const noexcept
    {
        return valueBytes > distinctBytes + repeatedValueAllowance || values > mostValues;
    }
};

// The values of a TIFF structure's directories as the library reads them (the
// chain's first directories, EXIF, GPS, interoperability, SubIFDs, and a
// maker note laid out as a directory with its sub-directories and arrays), an
// EXIF thumbnail among them, and the nodes of the XMP packet that the first
// directory may hold, which the library parses as it reads the structure.
Measure ofTIFFStructure(std::span<const std::uint8_t> structure);

// The nodes an XMP packet makes the toolkit hold, counted over its text without
// parsing it: every element (a property, an array item, a structure and the
// RDF around them) and every attribute, which is a property or a qualifier.
// The toolkit holds each as a node of its tree, and the metadata library
// copies each into a datum of its own; a packet of more nodes than mostValues
// is left out as metadata too large to read, unparsed.
std::uint64_t xmpNodes(std::span<const std::uint8_t> packet);
[[nodiscard]] inline bool xmpTooLarge(std::span<const std::uint8_t> packet)
{
    return xmpNodes(packet) > mostValues;
}
[[nodiscard]] inline bool xmpTooLarge(std::string_view packet)
{
    return xmpTooLarge(std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()));
}

// Whether the EXIF that the source's container holds where the library reads it
// (a JPEG's APP1 segments, a PNG's eXIf chunk and raw-profile text, a TIFF's
// own directories) or that a format reader took out of it for the library
// (blocks: a WebP's EXIF chunk, HEIF's EXIF item) is too large to read.
[[nodiscard]] bool tooLarge(std::string_view type, std::span<const std::uint8_t> bytes,
                            const std::optional<headerReading::MetadataBlocks>& blocks = std::nullopt);

} // namespace veltrane::platform::metadataBudget
