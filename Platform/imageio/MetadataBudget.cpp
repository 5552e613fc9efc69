#include "Platform/imageio/MetadataBudget.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/PngChunkWalker.h"
#include "Platform/imageio/TiffDirectoryWalker.h"

namespace veltrane::platform::metadataBudget {

namespace {

using headerReading::startsWith;

constexpr std::uint16_t makerNoteTag = 37500;
// DNG's private data, which the library reads as a maker note too.
constexpr std::uint16_t privateDataTag = 0xC634;
constexpr std::uint16_t thumbnailOffsetTag = 513;
constexpr std::uint16_t thumbnailLengthTag = 514;
constexpr std::uint16_t xmpTag = 700;
constexpr std::string_view exifMark{"Exif\0\0", 6};

// Collects value ranges and sums them, and counts the values.
class Tally {
public:
    explicit Tally(std::uint64_t size) : size_(size) { }

    void add(std::uint64_t offset, std::uint64_t bytes)
    {
        if (bytes == 0 || offset > size_ || bytes > size_ - offset)
            return; // the library reads no value outside the structure
        total_ += bytes;
        ranges_.emplace_back(offset, offset + bytes);
    }
    void add(const Measure& nested)
    {
        total_ += nested.valueBytes;
        distinctExtra_ += nested.distinctBytes;
        values_ += nested.values;
    }
    void addValues(std::uint64_t count) { values_ += count; }

    Measure measure()
    {
        std::sort(ranges_.begin(), ranges_.end());
        std::uint64_t distinct = 0;
        std::uint64_t coveredTo = 0;
        for (const auto& [begin, end] : ranges_) {
            const std::uint64_t from = std::max(begin, coveredTo);
            if (end > from)
                distinct += end - from;
            coveredTo = std::max(coveredTo, end);
        }
        return Measure{total_, distinct + distinctExtra_, values_};
    }

private:
    std::uint64_t size_;
    std::uint64_t total_ = 0;
    std::uint64_t distinctExtra_ = 0;
    std::uint64_t values_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

std::span<const std::uint8_t> within(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t count)
{
    if (offset >= bytes.size())
        return {};
    return bytes.subspan(static_cast<std::size_t>(offset),
                         static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() - offset)));
}

// Elements at most of a maker-note entry whose value the library takes apart
// into one value each, as it does the arrays of the makers it knows (Canon's
// settings, shot, panorama, functions, picture, time, file and processing
// information; Minolta's, Sony's, Samsung's and Olympus's settings); none for
// any other tag. Nikon's arrays are taken apart at the fields the library
// names, the gaps between them joined, but for its lens data, byte by byte.
std::uint64_t arrayElements(std::uint16_t tag, std::uint64_t bytes, bool nikon)
{
    constexpr std::uint64_t mostNikonFields = 1024;
    if (nikon) {
        switch (tag) {
        case 0x0098:
            return bytes;
        case 0x001F: case 0x0023: case 0x0024: case 0x0025: case 0x0088: case 0x0091:
        case 0x0097: case 0x00A8: case 0x00B0: case 0x00B7: case 0x00B8: case 0x00B9:
            return std::min(bytes, mostNikonFields);
        default:
            return 0;
        }
    }
    switch (tag) {
    case 0x0001: case 0x0003: case 0x0004: case 0x0005: case 0x000F: case 0x0012: case 0x0021:
    case 0x0035: case 0x0093: case 0x00A0: case 0x0114: case 0x2010: case 0x9402:
        return bytes;
    default:
        return 0;
    }
}

// The values of a maker note's directory at offset within base, with the
// sub-directories it points at, and the elements of its arrays.
Measure makerNoteDirectory(std::span<const std::uint8_t> base, std::uint64_t offset, bool littleEndian, bool nikon)
{
    Tally own(base.size());
    TiffDirectoryWalker walker([&](std::uint64_t from, std::uint64_t count) { return within(base, from, count); });
    walker.walkDirectory(
        offset, littleEndian,
        [&](const TiffDirectoryWalker::Entry& entry) {
            own.addValues(1);
            if (entry.inEntry)
                return;
            own.add(entry.valueOffset, entry.valueBytes);
            if (within(base, entry.valueOffset, entry.valueBytes).size() == entry.valueBytes)
                own.addValues(arrayElements(entry.tag, entry.valueBytes, nikon));
        },
        TiffDirectoryWalker::Layout::makerNote);
    return own.measure();
}

// A maker note laid out as a directory, as the library reads the makers it knows:
// a TIFF structure of its own after a signature (Nikon), a directory whose
// offsets count from the note (Olympus, Fujifilm), or a directory after a
// signature, or at the start, whose offsets count from the EXIF structure
// (Canon, older Nikon, Sony, Panasonic, Casio and others). The library chooses by
// the camera's make, which a file may state as it likes; a note without a
// signature is read as a directory at its start.
void addMakerNote(Tally& tally, std::span<const std::uint8_t> structure, std::uint64_t at, std::uint64_t length,
                  bool littleEndian)
{
    const std::span<const std::uint8_t> note = within(structure, at, length);
    if (startsWith(note, std::string_view("Nikon\0", 6)) && note.size() > 10) {
        const std::span<const std::uint8_t> own = note.subspan(10);
        TiffDirectoryWalker header([&](std::uint64_t from, std::uint64_t count) { return within(own, from, count); });
        if (header.readHeader() && !header.bigTIFF()) {
            const auto first = within(own, 4, 4);
            tally.add(makerNoteDirectory(own, header.unsignedValue(first, 4), header.littleEndian(), true));
        } else {
            tally.add(makerNoteDirectory(structure, at + 8, littleEndian, true));
        }
    } else if (startsWith(note, "OLYMPUS\0") || startsWith(note, "OM SYSTEM\0")) {
        const std::size_t header = startsWith(note, "OLYMPUS\0") ? 12 : 16;
        if (note.size() > header)
            tally.add(makerNoteDirectory(note, header, startsWith(note.subspan(header - 4), "II"), false));
    } else if (startsWith(note, "FUJIFILM") && note.size() >= 12) {
        tally.add(makerNoteDirectory(note, headerReading::le32(note.data() + 8), true, false));
    } else if (startsWith(note, std::string_view("QVC\0\0\0", 6))) {
        tally.add(makerNoteDirectory(structure, at + 6, false, false)); // Casio's, big-endian
    } else {
        std::uint64_t header = 0;
        for (const auto& [signature, skipped] :
             std::array<std::pair<std::string_view, std::uint64_t>, 7>{{{"SONY DSC ", 12},
                                                                         {"Panasonic", 12},
                                                                         {"OLYMP\0", 8},
                                                                         {"SIGMA", 10},
                                                                         {"FOVEON", 10},
                                                                         {"PENTAX ", 10},
                                                                         {"AOC\0", 6}}})
            if (startsWith(note, signature))
                header = skipped;
        tally.add(makerNoteDirectory(structure, at + header, littleEndian, false));
    }
}

// The text of a PNG text chunk, inflated where it is compressed, within the
// budget left; none when it does not inflate within it.
std::optional<std::vector<std::uint8_t>> chunkText(const PngChunk& chunk, std::uint64_t& inflateBudget)
{
    const auto data = chunk.data;
    const auto keywordEnd = std::find(data.begin(), data.end(), 0);
    if (keywordEnd == data.end())
        return std::vector<std::uint8_t>();
    std::size_t at = static_cast<std::size_t>(keywordEnd - data.begin()) + 1;
    bool compressed = chunk.is("zTXt");
    if (chunk.is("zTXt")) {
        at += 1; // compression method
    } else if (chunk.is("iTXt")) {
        if (at + 2 > data.size())
            return std::vector<std::uint8_t>();
        compressed = data[at] != 0;
        at += 2;
        for (int field = 0; field < 2 && at <= data.size(); ++field) { // language tag, translated keyword
            const auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), 0);
            at = static_cast<std::size_t>(end - data.begin()) + 1;
        }
    }
    if (at > data.size())
        return std::vector<std::uint8_t>();
    const auto text = data.subspan(at);
    if (!compressed)
        return std::vector<std::uint8_t>(text.begin(), text.end());
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::vector<std::uint8_t>();
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 16384> buffer;
    stream.next_in = const_cast<Bytef*>(text.data());
    stream.avail_in = static_cast<uInt>(text.size());
    int status = Z_OK;
    bool overBudget = false;
    while (status == Z_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = buffer.size() - stream.avail_out;
        if (produced > inflateBudget) {
            overBudget = true;
            break;
        }
        inflateBudget -= produced;
        out.insert(out.end(), buffer.data(), buffer.data() + produced);
    }
    inflateEnd(&stream);
    if (overBudget)
        return std::nullopt;
    return out;
}

// The EXIF block of an ImageMagick raw profile ("\nexif\n  <length>\n<hex digits>").
std::vector<std::uint8_t> rawProfile(std::span<const std::uint8_t> text)
{
    std::size_t at = 0;
    for (int line = 0; line < 3 && at < text.size(); ++at)
        if (text[at] == '\n')
            ++line;
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (; at < text.size(); ++at) {
        const char c = static_cast<char>(text[at]);
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return bytes;
}

std::span<const std::uint8_t> withoutExifMark(std::span<const std::uint8_t> block)
{
    return startsWith(block, exifMark) ? block.subspan(exifMark.size()) : block;
}

// xmpReadApart: the structure is a TIFF file's, whose XMP entry the library
// is kept from (MetadataFindings), so its packet is measured where it is read.
Measure measure(std::span<const std::uint8_t> structure, bool xmpReadApart)
{
    Tally tally(structure.size());
    TiffDirectoryWalker walker([&](std::uint64_t from, std::uint64_t count) { return within(structure, from, count); });
    if (!walker.readHeader())
        return {};
    std::optional<std::uint64_t> thumbnail;
    walker.walk([&](const TiffDirectoryWalker::Entry& entry) {
        tally.addValues(1);
        if (!entry.inEntry)
            tally.add(entry.valueOffset, entry.valueBytes);
        const auto value = within(structure, entry.valueOffset, entry.valueBytes);
        if ((entry.tag == makerNoteTag || entry.tag == privateDataTag) && !entry.inEntry &&
            value.size() == entry.valueBytes)
            addMakerNote(tally, structure, entry.valueOffset, entry.valueBytes, walker.littleEndian());
        // The library copies an EXIF thumbnail's bytes too.
        const std::size_t size = entry.count == 0 ? 0 : static_cast<std::size_t>(entry.valueBytes / entry.count);
        if (size == 0 || value.size() < size)
            return;
        if (entry.tag == thumbnailOffsetTag)
            thumbnail = walker.unsignedValue(value, size);
        else if (entry.tag == thumbnailLengthTag && thumbnail)
            tally.add(*thumbnail, walker.unsignedValue(value, size));
        // The library parses the XMP entry of any structure's first directory
        // inside its reading of it, an EXIF block's too, holding every node.
        else if (entry.tag == xmpTag && entry.inFirstDirectory && !xmpReadApart)
            tally.addValues(xmpNodes(value));
    });
    return tally.measure();
}

} // namespace

Measure ofTIFFStructure(std::span<const std::uint8_t> structure) { return measure(structure, false); }

std::uint64_t xmpNodes(std::span<const std::uint8_t> packet)
{
    // Outside markup, inside a tag (where an equals sign outside quotes starts an
    // attribute's value), inside a quoted value, or inside a comment, processing
    // instruction or declaration, which hold no nodes.
    enum class Where { text, tag, quoted, other };
    Where where = Where::text;
    std::uint8_t quote = 0;
    std::uint64_t nodes = 0;
    for (std::size_t at = 0; at < packet.size(); ++at) {
        const std::uint8_t c = packet[at];
        switch (where) {
        case Where::text:
            if (c == '<' && at + 1 < packet.size()) {
                const std::uint8_t next = packet[at + 1];
                if (next == '?' || next == '!') {
                    where = Where::other;
                } else if (next != '/') {
                    where = Where::tag;
                    ++nodes;
                }
            }
            break;
        case Where::tag:
            if (c == '=') {
                ++nodes;
            } else if (c == '"' || c == '\'') {
                quote = c;
                where = Where::quoted;
            } else if (c == '>') {
                where = Where::text;
            }
            break;
        case Where::quoted:
            if (c == quote)
                where = Where::tag;
            break;
        case Where::other:
            if (c == '>')
                where = Where::text;
            break;
        }
    }
    return nodes;
}

bool tooLarge(std::string_view type, std::span<const std::uint8_t> bytes,
              const std::optional<headerReading::MetadataBlocks>& blocks)
{
    if (blocks && !blocks->exif.empty() && ofTIFFStructure(blocks->exif).exceeds())
        return true;
    if (type == typeIdentifier::tiff)
        return measure(bytes, true).exceeds();
    if (type == typeIdentifier::jpeg) {
        JpegSegmentWalker segments(bytes, {.skipFillBytes = true, .allowCutLastSegment = true});
        while (const auto segment = segments.next())
            if (segment->marker == jpegMarker::app1 && startsWith(segment->body, exifMark) &&
                ofTIFFStructure(segment->body.subspan(exifMark.size())).exceeds())
                return true;
        return false;
    }
    if (type == typeIdentifier::png) {
        std::uint64_t inflateBudget = largestInflatedText;
        PngChunkWalker chunks(bytes, {.allowCutLastChunk = true});
        while (const auto chunk = chunks.next()) {
            if (chunk->is("eXIf") && ofTIFFStructure(withoutExifMark(chunk->data)).exceeds())
                return true;
            if (!chunk->is("tEXt") && !chunk->is("zTXt") && !chunk->is("iTXt"))
                continue;
            const auto text = chunkText(*chunk, inflateBudget);
            if (!text)
                return true;
            if (startsWith(chunk->data, "Raw profile type exif") || startsWith(chunk->data, "Raw profile type APP1"))
                if (ofTIFFStructure(withoutExifMark(rawProfile(*text))).exceeds())
                    return true;
        }
        return false;
    }
    return false;
}

} // namespace veltrane::platform::metadataBudget
