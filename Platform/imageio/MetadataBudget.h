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
#include <string>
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

// What parsing an XMP packet costs the toolkit, measured over its text without
// parsing it, as XML reads it (nothing inside a comment, processing
// instruction, CDATA section or declaration is markup).
struct XMPMeasure {
    // The nodes the toolkit holds: every element (a property, an array item,
    // a structure and the RDF around them) and every attribute, which is a
    // property or a qualifier. The metadata library copies each into a datum
    // of its own.
    std::uint64_t nodes = 0;
    // The most children of one node: the attributes and elements of one
    // element, those of every rdf:Description counted with its parent's, since
    // the toolkit gathers all the descriptions' properties under one node.
    // Array items are not counted: the toolkit appends them, where each other
    // child is looked for among its siblings first, which makes a parse
    // quadratic in them.
    std::uint64_t mostSiblings = 0;
    // The packet's bytes without its padding, leading whitespace, trailing
    // whitespace and NULs, which the toolkit is never given.
    std::uint64_t bytes = 0;

    [[nodiscard]] bool exceeds() const noexcept;
};

// Siblings the toolkit may look through: a camera's or a raw converter's packet
// holds a few hundred top-level properties (Lightroom's develop settings are
// most of them); 16,000 took seconds to parse, 60,000 over a minute.
inline constexpr std::uint64_t mostXMPSiblings = 4096;
// Bytes of a packet, its padding set aside: a packet of mostValues ordinary
// nodes takes about 1.5 MB, and a camera's or a raw converter's far less. Each
// byte read costs the toolkit and the library over a dozen of memory (4 MiB
// took a conversion 55 MiB more than a small packet).
inline constexpr std::uint64_t largestXMPBytes = std::uint64_t{2} << 20;

// The packet's measure; any bytes at all may be given.
XMPMeasure measureXMP(std::span<const std::uint8_t> packet);
// The nodes of measureXMP.
std::uint64_t xmpNodes(std::span<const std::uint8_t> packet);
// A packet beyond the budget's nodes, siblings or bytes is left out as metadata
// too large to read, unparsed.
[[nodiscard]] inline bool xmpTooLarge(std::span<const std::uint8_t> packet) { return measureXMP(packet).exceeds(); }
[[nodiscard]] inline bool xmpTooLarge(std::string_view packet)
{
    return xmpTooLarge(std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()));
}

// The packet as the toolkit is given it: the pieces joined in order, less
// whitespace before its first markup and trailing whitespace and NULs, with the
// padding (whitespace between the body's last markup and the "<?xpacket end="
// trailer) made one line break. Neither padding is ever copied.
std::string xmpText(std::span<const std::span<const std::uint8_t>> pieces);
inline std::string xmpText(std::span<const std::uint8_t> packet)
{
    const std::span<const std::uint8_t> pieces[] = {packet};
    return xmpText(pieces);
}

// Whether the EXIF that the source's container holds where the library reads it
// (a JPEG's APP1 segments, a PNG's eXIf chunk and raw-profile text, a TIFF's
// own directories) or that a format reader took out of it for the library
// (blocks: a WebP's EXIF chunk, HEIF's EXIF item) is too large to read.
[[nodiscard]] bool tooLarge(std::string_view type, std::span<const std::uint8_t> bytes,
                            const std::optional<headerReading::MetadataBlocks>& blocks = std::nullopt);

} // namespace veltrane::platform::metadataBudget
