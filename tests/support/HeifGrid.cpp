/*
 * Turns a HEIC of one picture into a grid that repeats that picture. It first walks the input's
 * boxes to collect the primary item's coded bytes and its properties, then writes a new file of
 * ftyp, meta and mdat boxes. In the output, item 1 is the grid and item 2 the tile, and each grid
 * cell refers to item 2. The reading helpers work on views into the input, and the writing helpers
 * return strings that nest into one another.
 */
#include "tests/support/HeifGrid.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane::testing {

namespace {

struct Box {
    std::string_view type;
    std::size_t start;    // of its header
    std::size_t contents; // after its header
    std::size_t end;
};

// Reads a big-endian number of up to 8 bytes, so 01 02 gives 258. The caller must keep at + width
// within bytes.
std::uint64_t big(std::string_view bytes, std::size_t at, int width)
{
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Lists the boxes lying side by side between start and end, without going into them. A malformed
// size ends the walk, and the boxes found before it are still returned.
std::vector<Box> boxesIn(std::string_view bytes, std::size_t start, std::size_t end)
{
    std::vector<Box> boxes;
    for (std::size_t at = start; at + 8 <= end;) {
        std::uint64_t size = big(bytes, at, 4);
        std::size_t header = 8;
        // A size of 1 means that the real size follows as 8 more bytes, making the header 16 long.
        // A size of 0 means that the box runs to the end of its container.
        if (size == 1) {
            size = big(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // A size that passes is at least 8, so the loop always moves on. Comparing with end - at
        // avoids the overflow that adding a huge 64-bit size to at could cause.
        if (size < header || size > end - at)
            break;
        boxes.push_back({bytes.substr(at + 4, 4), at, at + header, at + static_cast<std::size_t>(size)});
        at += static_cast<std::size_t>(size);
    }
    return boxes;
}

// Returns the first box of the type when there are several.
std::optional<Box> child(std::string_view bytes, std::size_t start, std::size_t end, std::string_view type)
{
    for (const Box& box : boxesIn(bytes, start, end))
        if (box.type == type)
            return box;
    return std::nullopt;
}

std::string be(std::uint64_t value, int width)
{
    std::string out;
    for (int i = width - 1; i >= 0; --i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

// The size field counts its own 8-byte header, so a body of 6 bytes gives a size of 14.
std::string box(std::string_view type, const std::string& body)
{
    return be(8 + body.size(), 4) + std::string(type) + body;
}

// Version takes the top byte and flags the lower 24 bits: version 2 with flags 1 is written as 02
// 00 00 01.
std::string fullBox(std::string_view type, int version, std::uint32_t flags, const std::string& body)
{
    return box(type, be(static_cast<std::uint64_t>(version) << 24 | flags, 4) + body);
}

} // namespace

// Columns and rows must each be 1 to 256, their product at most 65535, and the sides of the whole
// picture at most 65535, because the output stores these in fields of one and two bytes.
std::string heicGridOfOneTile(const std::string& tileHEIC, int columns, int rows)
{
    const std::string_view data = tileHEIC;
    const auto meta = child(data, 0, data.size(), "meta");
    if (!meta)
        return {};
    // The meta box has 4 bytes of version and flags before its children.
    const std::size_t inMeta = meta->contents + 4;
    const auto pitm = child(data, inMeta, meta->end, "pitm");
    const auto iloc = child(data, inMeta, meta->end, "iloc");
    const auto iprp = child(data, inMeta, meta->end, "iprp");
    if (!pitm || !iloc || !iprp)
        return {};
    const int pitmVersion = static_cast<std::uint8_t>(data[pitm->contents]);
    // The item number follows the version and flags, in 2 bytes for version 0 and 4 bytes
    // otherwise.
    const std::uint64_t primary = big(data, pitm->contents + 4, pitmVersion == 0 ? 2 : 4);

    // The primary item's coded data (its extents in the file).
    std::size_t at = iloc->contents;
    // Reads at the shared position and moves past what was read. A width of 0 gives 0 and moves
    // nothing, so optional fields need no special case. The ipma parsing below resets the position
    // and uses it again.
    const auto field = [&](int width) {
        const std::uint64_t value = width ? big(data, at, width) : 0;
        at += static_cast<std::size_t>(width);
        return value;
    };
    const int version = static_cast<int>(field(1));
    field(3);
    const std::uint64_t sizes = field(2);
    // Each width is a 4-bit part of the sizes: 0x4400 means 4-byte offsets and lengths and no base
    // or index. Version 0 has no index width, so its lowest 4 bits are ignored.
    const int offsetSize = static_cast<int>(sizes >> 12), lengthSize = static_cast<int>(sizes >> 8 & 15);
    const int baseSize = static_cast<int>(sizes >> 4 & 15), indexSize = version >= 1 ? static_cast<int>(sizes & 15) : 0;
    std::string coded;
    const std::uint64_t items = field(version < 2 ? 2 : 4);
    // The entries of other items are read through as well, since their lengths vary and the next
    // entry starts where the last one ends.
    for (std::uint64_t item = 0; item < items; ++item) {
        const std::uint64_t id = field(version < 2 ? 2 : 4);
        const std::uint64_t method = version >= 1 ? field(2) & 15 : 0;
        field(2);
        const std::uint64_t base = field(baseSize);
        const std::uint64_t extents = field(2);
        // Construction method 0: offsets in the file; 1: in the meta box's idat.
        std::uint64_t origin = 0;
        if (method == 1) {
            const auto idat = child(data, inMeta, meta->end, "idat");
            if (!idat)
                return {};
            origin = idat->contents;
        }
        for (std::uint64_t extent = 0; extent < extents; ++extent) {
            field(indexSize);
            const std::uint64_t offset = field(offsetSize);
            const std::uint64_t length = field(lengthSize);
            // Extents are joined in their listed order. A primary item with another construction
            // method adds nothing, so coded stays empty and the function returns an empty string
            // below.
            if (id == primary && method <= 1)
                coded += std::string(data.substr(origin + base + offset, length));
        }
    }

    // The primary item's properties, in order, and whether each is essential.
    const auto ipco = child(data, iprp->contents, iprp->end, "ipco");
    const auto ipma = child(data, iprp->contents, iprp->end, "ipma");
    if (coded.empty() || !ipco || !ipma)
        return {};
    // Each view covers a whole property box, header included, so that it can be copied unchanged
    // into the new file.
    std::vector<std::string_view> properties;
    for (const Box& property : boxesIn(data, ipco->contents, ipco->end))
        properties.push_back(data.substr(property.start, property.end - property.start));
    at = ipma->contents;
    const int ipmaVersion = static_cast<int>(field(1));
    // The lowest flag bit selects 2-byte associations over 1-byte ones. The top bit of an
    // association marks it essential and the rest is an index counted from 1: 0x83 is property 3,
    // essential.
    const bool wide = (field(3) & 1) != 0;
    std::vector<std::pair<std::string, bool>> associated;
    const std::uint64_t entries = field(4);
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
        const std::uint64_t item = field(ipmaVersion < 1 ? 2 : 4);
        const std::uint64_t count = field(1);
        for (std::uint64_t a = 0; a < count; ++a) {
            const std::uint64_t value = field(wide ? 2 : 1);
            const bool essential = (value >> (wide ? 15 : 7)) != 0;
            const std::uint64_t index = value & (wide ? 0x7FFF : 0x7F);
            // Index 0 stands for no property, and refusing it also keeps index - 1 in range.
            if (item == primary && index >= 1 && index <= properties.size())
                associated.emplace_back(std::string(properties[index - 1]), essential);
        }
    }
    std::uint64_t tileWidth = 0, tileHeight = 0;
    for (const auto& [property, essential] : associated)
        if (property.substr(4, 4) == "ispe") {
            // The width comes after 8 bytes of header and 4 of version and flags. It stays 0 when
            // no ispe is found, which is tested next.
            tileWidth = big(property, 12, 4);
            tileHeight = big(property, 16, 4);
        }
    if (tileWidth == 0)
        return {};

    const std::uint64_t cells = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows);
    // Version, flags, rows less one, columns less one, then the full width and height. Three
    // columns and two rows of 512 × 512 tiles give 00 00 01 02 06 00 04 00.
    const std::string grid = be(0, 1) + be(0, 1) + be(static_cast<std::uint64_t>(rows - 1), 1) +
                             be(static_cast<std::uint64_t>(columns - 1), 1) + be(tileWidth * columns, 2) +
                             be(tileHeight * rows, 2);
    std::string ipcoBody;
    std::string tileAssociations;
    for (std::size_t i = 0; i < associated.size(); ++i) {
        ipcoBody += associated[i].first;
        // Properties are numbered afresh by their place in the new ipco. With four tile properties
        // these are 1 to 4, and the grid's own ispe, appended after the loop, is 5.
        tileAssociations += static_cast<char>((i + 1) | (associated[i].second ? 0x80 : 0));
    }
    ipcoBody += fullBox("ispe", 0, 0, be(tileWidth * columns, 4) + be(tileHeight * rows, 4));
    std::string references;
    for (std::uint64_t cell = 0; cell < cells; ++cell)
        references += be(2, 2);
    // Builds the meta box for a given file position of the mdat contents. The position is written
    // in 4 bytes whatever its value, so the length of the box does not depend on it.
    const auto metaBox = [&](std::uint64_t mdatContents) {
        const std::string hdlr =
            fullBox("hdlr", 0, 0, be(0, 4) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
        const std::string pitmBox = fullBox("pitm", 0, 0, be(1, 2));
        // Two items of one extent each: the grid description at the start of the mdat contents,
        // and the coded tile directly after it.
        const std::string ilocBox = fullBox("iloc", 0, 0,
                                            be(0x4400, 2) + be(2, 2) + be(1, 2) + be(0, 2) + be(1, 2) +
                                                be(mdatContents, 4) + be(grid.size(), 4) + be(2, 2) + be(0, 2) +
                                                be(1, 2) + be(mdatContents + grid.size(), 4) + be(coded.size(), 4));
        // Flags of 1 on the second entry mark the tile as hidden, leaving the grid as the picture
        // to show.
        const std::string iinf =
            fullBox("iinf", 0, 0,
                    be(2, 2) + fullBox("infe", 2, 0, be(1, 2) + be(0, 2) + "grid" + std::string(1, '\0')) +
                        fullBox("infe", 2, 1, be(2, 2) + be(0, 2) + "hvc1" + std::string(1, '\0')));
        const std::string iref = fullBox("iref", 0, 0, box("dimg", be(1, 2) + be(cells, 2) + references));
        // The grid is tied only to the last property, its full-size ispe, and the tile to all the
        // properties before it.
        const std::string ipmaBox = fullBox("ipma", 0, 0,
                                            be(2, 4) + be(1, 2) + be(1, 1) + be(associated.size() + 1, 1) + be(2, 2) +
                                                be(associated.size(), 1) + tileAssociations);
        return fullBox("meta", 0, 0,
                       hdlr + pitmBox + ilocBox + iinf + iref + box("iprp", box("ipco", ipcoBody) + ipmaBox));
    };
    const std::string ftyp = box("ftyp", "heic" + be(0, 4) + "mif1heic");
    // The first call serves only to measure the box. A 24-byte ftyp and a 400-byte meta put the
    // contents at 432, counting the 8-byte mdat header.
    const std::uint64_t mdatContents = ftyp.size() + metaBox(0).size() + 8;
    return ftyp + metaBox(mdatContents) + box("mdat", grid + coded);
}

} // namespace veltrane::testing
