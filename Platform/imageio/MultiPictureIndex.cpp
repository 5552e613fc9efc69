/*
 * Turns the body of a JPEG's "MPF\0" segment into a list of entries, and those entries into
 * checked byte ranges within the file. One parser serves two callers: a strict reading that
 * rejects an index it cannot walk, and a forgiving one that keeps what it can. Locating uses the
 * strict one, then tests each entry against the bytes, sorts the ranges and looks for overlaps.
 * Three origins for offsets meet here: the file, the segment's body and the TIFF header four bytes
 * into that body.
 */
#include "Platform/imageio/MultiPictureIndex.h"

#include <algorithm>
#include <cstring>

#include "Platform/imageio/JpegSegmentWalker.h"

namespace veltrane::platform {

namespace {

constexpr std::uint16_t entryListTag = 0xB002;
constexpr std::size_t entryBytes = 16;

// The length is passed because the marks contain zero bytes, at which a string function would
// stop. Testing the size first keeps the comparison inside the span.
bool startsWith(std::span<const std::uint8_t> bytes, const char* mark, std::size_t length)
{
    return bytes.size() >= length && std::memcmp(bytes.data(), mark, length) == 0;
}

// Reads of one byte order inside the TIFF structure; none past its end.
struct Reader {
    std::span<const std::uint8_t> tiff;
    bool bigEndian;

    std::optional<std::uint32_t> read(std::uint64_t at, int bytes) const
    {
        // Subtracting after the first test, rather than adding to the offset, means neither side
        // can wrap.
        if (at > tiff.size() || tiff.size() - at < static_cast<std::uint64_t>(bytes))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint8_t byte = tiff[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
            // The bytes 00 10 give 16 when big-endian and 4096 when little-endian. At most four
            // bytes fit the result.
            value |= std::uint32_t{byte} << (8 * (bigEndian ? bytes - 1 - i : i));
        }
        return value;
    }
};

} // namespace

namespace {

enum class Reading { strict, forgiving };

// The index in body; none where a strict reading finds it does not walk.
std::optional<MultiPictureIndex> readIndex(std::span<const std::uint8_t> body, Reading reading)
{
    const bool strict = reading == Reading::strict;
    if (!startsWith(body, "MPF\0", 4))
        return std::nullopt;
    const auto tiff = body.subspan(MultiPictureIndex::headerInBody);
    MultiPictureIndex index;
    if (startsWith(tiff, "MM\0*", 4) || (!strict && startsWith(tiff, "MM", 2)))
        index.bigEndian = true;
    else if (startsWith(tiff, "II*\0", 4) || (!strict && startsWith(tiff, "II", 2)))
        index.bigEndian = false;
    else
        return std::nullopt;
    const Reader reader{tiff, index.bigEndian};
    // The header's last four bytes give the offset of the first directory; only that one is
    // walked.
    const auto directory = reader.read(4, 4);
    const auto count = directory ? reader.read(*directory, 2) : std::nullopt;
    if (!count)
        return std::nullopt;
    bool listed = false;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // Directory entries are 12 bytes after a two-byte count: with the directory at 8, entry 1
        // starts at 8 + 2 + 12 = 22. The sum is 64-bit so a large offset cannot wrap back into
        // range.
        const std::uint64_t entry = std::uint64_t{*directory} + 2 + 12 * std::uint64_t{i};
        const auto tag = reader.read(entry, 2);
        const auto length = reader.read(entry + 4, 4);
        const auto at = reader.read(entry + 8, 4);
        // A forgiving reading gets here only before it has met a list, so it returns the byte
        // order with no entries.
        if (!tag || !length || !at)
            return strict ? std::nullopt : std::optional(index);
        if (*tag != entryListTag)
            continue;
        if (strict && (listed || *length % entryBytes != 0 || std::uint64_t{*at} + *length > tiff.size()))
            return std::nullopt;
        listed = true;
        // Rounds down to whole entries: a length of 40 leaves 32 bytes, so two entries.
        const std::uint64_t listEnd = std::uint64_t{*at} + *length - *length % entryBytes;
        for (std::uint64_t field = *at; field < listEnd; field += entryBytes) {
            const auto attribute = reader.read(field, 4);
            const auto size = reader.read(field + 4, 4);
            const auto offset = reader.read(field + 8, 4);
            if (!attribute || !size || !offset)
                break; // only where forgiving: a strict reading has the whole list inside
            MultiPictureIndex::Entry listedEntry;
            listedEntry.attribute = *attribute;
            listedEntry.size = *size;
            listedEntry.offset = *offset;
            // Counted from the body, not the TIFF header: a list at 50 has its first size at 4 +
            // 50 + 4 = 58.
            listedEntry.sizeField = MultiPictureIndex::headerInBody + static_cast<std::size_t>(field) + 4;
            listedEntry.offsetField = MultiPictureIndex::headerInBody + static_cast<std::size_t>(field) + 8;
            index.entries.push_back(listedEntry);
        }
        if (!strict)
            break; // a second list is not followed
    }
    return index;
}

} // namespace

std::optional<MultiPictureIndex> MultiPictureIndex::read(std::span<const std::uint8_t> body)
{
    return readIndex(body, Reading::strict);
}

MultiPictureIndex MultiPictureIndex::readListed(std::span<const std::uint8_t> body)
{
    // A body that does not read gives the same result as a big-endian index without entries.
    return readIndex(body, Reading::forgiving).value_or(MultiPictureIndex{});
}

ListedPictures ListedPictures::locate(std::span<const std::uint8_t> jpeg)
{
    ListedPictures found;
    // Clears only the pictures, so the index and offsets found so far stay in the result.
    const auto damaged = [&found] {
        found.state = State::damaged;
        found.pictures.clear();
        return found;
    };
    std::optional<std::size_t> segmentEnd;
    JpegSegmentWalker walker(jpeg, {.skipFillBytes = true});
    while (const auto segment = walker.next()) {
        if (segment->marker != jpegMarker::app2 || !startsWith(segment->body, "MPF\0", 4))
            continue;
        if (segmentEnd)
            return damaged(); // two indexes: which one a reader believes is anyone's guess
        const auto index = MultiPictureIndex::read(segment->body);
        if (!index)
            return damaged();
        found.index = *index;
        found.segmentOffset = segment->offset;
        // Marker and length take four bytes, the signature four more: a segment at 100 puts the
        // header at 108.
        found.header = segment->offset + 4 + MultiPictureIndex::headerInBody;
        segmentEnd = segment->end();
    }
    if (!segmentEnd)
        return found;
    // Provisional until the checks below pass; an index without entries stays sound with no
    // pictures.
    found.state = State::sound;
    if (!found.index.entries.empty() && found.index.entries.front().offset != 0)
        return damaged(); // the first entry is the picture holding the index
    for (std::size_t entry = 1; entry < found.index.entries.size(); ++entry) {
        const MultiPictureIndex::Entry& listed = found.index.entries[entry];
        if (listed.offset == 0) {
            if (listed.size != 0)
                return damaged();
            continue;
        }
        const std::uint64_t start = std::uint64_t{found.header} + listed.offset;
        // The bounds test must precede the two byte reads. A size of at least 2 covers the start
        // marker and keeps every range non-empty.
        if (start < *segmentEnd || start + 2 > jpeg.size() || jpeg[start] != 0xFF ||
            jpeg[start + 1] != jpegMarker::startOfImage || listed.size < 2)
            return damaged();
        if (found.pictures.size() == mostPictures)
            return damaged();
        const std::uint64_t end = start + listed.size;
        found.pictures.push_back({entry, static_cast<std::size_t>(start),
                                  static_cast<std::size_t>(std::min<std::uint64_t>(end, jpeg.size())),
                                  end > jpeg.size()});
    }
    // Once sorted by start, comparing neighbours is enough to find any overlap. Pictures that
    // merely touch are accepted, and each keeps its entry number as the link back to the index.
    std::sort(found.pictures.begin(), found.pictures.end(),
              [](const Picture& a, const Picture& b) { return a.start < b.start; });
    // A picture cut short ends with the bytes, so nothing may follow it.
    for (std::size_t i = 1; i < found.pictures.size(); ++i)
        if (found.pictures[i].start < found.pictures[i - 1].end)
            return damaged();
    return found;
}

} // namespace veltrane::platform
