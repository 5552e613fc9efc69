#include "Platform/imageio/MetadataBudget.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/PngChunkWalker.h"
#include "Platform/imageio/TiffDirectoryWalker.h"
#include "Platform/system/XMLSpaceScan.h"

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

// The text of a PNG text chunk, inflated into `inflated` where it is
// compressed, within the budget left; none when it does not inflate within it.
// Uncompressed text is the chunk's own bytes, never copied: it may be megabytes.
std::optional<std::span<const std::uint8_t>> chunkText(const PngChunk& chunk, std::uint64_t& inflateBudget,
                                                       std::vector<std::uint8_t>& inflated)
{
    const auto data = chunk.data;
    const auto keywordEnd = std::find(data.begin(), data.end(), 0);
    if (keywordEnd == data.end())
        return std::span<const std::uint8_t>();
    std::size_t at = static_cast<std::size_t>(keywordEnd - data.begin()) + 1;
    bool compressed = chunk.is("zTXt");
    if (chunk.is("zTXt")) {
        at += 1; // compression method
    } else if (chunk.is("iTXt")) {
        if (at + 2 > data.size())
            return std::span<const std::uint8_t>();
        compressed = data[at] != 0;
        at += 2;
        for (int field = 0; field < 2 && at <= data.size(); ++field) { // language tag, translated keyword
            const auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), 0);
            at = static_cast<std::size_t>(end - data.begin()) + 1;
        }
    }
    if (at > data.size())
        return std::span<const std::uint8_t>();
    const auto text = data.subspan(at);
    if (!compressed)
        return text;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::span<const std::uint8_t>();
    std::vector<std::uint8_t>& out = inflated;
    out.clear();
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
    return std::span<const std::uint8_t>(out);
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
        else if (entry.tag == xmpTag && entry.inFirstDirectory && !xmpReadApart) {
            // The library parses this packet as it stands, padding and all.
            const XMPMeasure xmp = measureXMP(value);
            tally.addValues(xmp.exceeds() || value.size() > largestXMPBytes ? mostValues + 1 : xmp.nodes);
        }
    });
    return tally.measure();
}

} // namespace

Measure ofTIFFStructure(std::span<const std::uint8_t> structure) { return measure(structure, false); }

bool XMPMeasure::exceeds() const noexcept
{
    return nodes > mostValues || mostSiblings > mostXMPSiblings || bytes > largestXMPBytes;
}

namespace {

using xmlSpaceScan::isXMLSpace;

// The pieces of a packet read as one run of bytes, from either end.
class Joined {
public:
    explicit Joined(std::span<const std::span<const std::uint8_t>> pieces) : pieces_(pieces)
    {
        for (const auto& piece : pieces)
            size_ += piece.size();
    }
    std::size_t size() const noexcept { return size_; }
    // The byte at; reads in order from either end are cheap.
    std::uint8_t at(std::size_t offset)
    {
        while (offset < start_)
            start_ -= pieces_[--piece_].size();
        while (offset >= start_ + pieces_[piece_].size())
            start_ += pieces_[piece_++].size();
        return pieces_[piece_][offset - start_];
    }
    // Where the run of whitespace (and NULs, when `also` says so) ending at
    // `end` begins. Padding is megabytes: it is scanned a vector at a time.
    std::size_t skipBack(std::size_t end, xmlSpaceScan::AlsoSkipped also = xmlSpaceScan::AlsoSkipped::nothing)
    {
        while (end > 0) {
            at(end - 1); // the piece holding end - 1
            const std::size_t inPiece = xmlSpaceScan::runStart(pieces_[piece_], end - start_, also);
            if (inPiece > 0)
                return start_ + inPiece;
            end = start_;
        }
        return 0;
    }
    // Where the run of whitespace from `from` ends, at most at `end`.
    std::size_t skipForward(std::size_t from, std::size_t end)
    {
        while (from < end) {
            at(from); // the piece holding from
            const std::span<const std::uint8_t> piece =
                pieces_[piece_].first(std::min(pieces_[piece_].size(), end - start_));
            const std::size_t inPiece = xmlSpaceScan::runEnd(piece, from - start_);
            if (inPiece < piece.size())
                return start_ + inPiece;
            from = start_ + piece.size();
        }
        return end;
    }
    // Appends [from, to) to text.
    void append(std::string& text, std::size_t from, std::size_t to) const
    {
        std::size_t start = 0;
        for (const auto& piece : pieces_) {
            const std::size_t begin = std::max(from, start), end = std::min(to, start + piece.size());
            if (begin < end)
                text.append(reinterpret_cast<const char*>(piece.data()) + (begin - start), end - begin);
            start += piece.size();
        }
    }

private:
    std::span<const std::span<const std::uint8_t>> pieces_;
    std::size_t size_ = 0;
    std::size_t piece_ = 0;
    std::size_t start_ = 0;
};

// Where a packet's text lies: its body [begin, bodyEnd) and its trailer
// [trailerBegin, end), the padding between them; trailerBegin is bodyEnd when
// there is no padding.
struct XMPExtent {
    std::size_t begin = 0;
    std::size_t bodyEnd = 0;
    std::size_t trailerBegin = 0;
    std::size_t end = 0;
};

XMPExtent extentOf(Joined& bytes)
{
    const std::size_t end = bytes.skipBack(bytes.size(), xmlSpaceScan::AlsoSkipped::nul);
    // Whitespace before the first markup (the "<?xpacket begin=" header) is no
    // part of the document: padding there is set aside as after the body.
    std::size_t begin = bytes.skipForward(0, end);
    if (begin == end || bytes.at(begin) != '<')
        begin = 0;
    const XMPExtent whole{begin, end, end, end};
    // The trailer is a processing instruction of a few dozen bytes.
    constexpr std::string_view trailerMark = "<?xpacket end=";
    constexpr std::size_t longestTrailer = 64;
    if (end < 2 || bytes.at(end - 1) != '>' || bytes.at(end - 2) != '?')
        return whole;
    std::size_t trailer = end - 2;
    const std::size_t earliest = end > longestTrailer ? end - longestTrailer : 0;
    for (;;) {
        if (trailer == earliest)
            return whole;
        --trailer;
        if (bytes.at(trailer) != '<')
            continue;
        if (end - trailer < trailerMark.size())
            return whole;
        for (std::size_t i = 0; i < trailerMark.size(); ++i)
            if (bytes.at(trailer + i) != static_cast<std::uint8_t>(trailerMark[i]))
                return whole;
        break;
    }
    const std::size_t body = bytes.skipBack(trailer);
    // Only whitespace after markup is padding; elsewhere it may be a value's.
    if (body <= begin || bytes.at(body - 1) != '>' || trailer - body < 2)
        return whole;
    return XMPExtent{begin, body, trailer, end};
}

} // namespace

std::string xmpText(std::span<const std::span<const std::uint8_t>> pieces)
{
    Joined bytes(pieces);
    const XMPExtent extent = extentOf(bytes);
    std::string text;
    text.reserve(extent.bodyEnd - extent.begin + 1 + (extent.end - extent.trailerBegin));
    bytes.append(text, extent.begin, extent.bodyEnd);
    if (extent.trailerBegin != extent.bodyEnd)
        text += '\n';
    bytes.append(text, extent.trailerBegin, extent.end);
    return text;
}

XMPMeasure measureXMP(std::span<const std::uint8_t> packet)
{
    const std::span<const std::uint8_t> pieces[] = {packet};
    Joined joined(pieces);
    const XMPExtent extent = extentOf(joined);
    XMPMeasure measure;
    measure.bytes = extent.bodyEnd - extent.begin + (extent.end - extent.trailerBegin);
    // The trailer is a processing instruction: it holds no nodes.
    const std::span<const std::uint8_t> text = packet.subspan(extent.begin, extent.bodyEnd - extent.begin);

    // Outside markup; in a start tag's name, then among its attributes (where an
    // equals sign outside quotes starts an attribute's value), or in a quoted
    // value; in an end tag; in a comment, processing instruction, CDATA section
    // or declaration, each until its own end.
    enum class Where { text, name, tag, quoted, endTag, comment, instruction, cdata, declaration };
    // An open element: where its children are counted (its own count, or its
    // parent's for an rdf:Description), and whether its children are its own.
    struct Open {
        std::size_t countAt;
        bool isArrayItem;
    };
    std::vector<Open> open;
    std::vector<std::uint64_t> children;
    const auto addChild = [&](std::size_t countAt) {
        measure.mostSiblings = std::max(measure.mostSiblings, ++children[countAt]);
    };
    Where where = Where::text;
    std::uint8_t quote = 0;
    std::size_t nameBegin = 0;
    // Brackets and quotes open in a declaration (a DOCTYPE's internal subset).
    int declarationDepth = 0;
    const auto startsHere = [&](std::size_t at, std::string_view mark) {
        return text.size() - at >= mark.size() && std::equal(mark.begin(), mark.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
    };
    constexpr std::string_view description = "rdf:Description", arrayItem = "rdf:li";
    for (std::size_t at = 0; at < text.size(); ++at) {
        const std::uint8_t c = text[at];
        switch (where) {
        case Where::text:
            if (c != '<')
                break;
            if (startsHere(at, "<!--")) {
                where = Where::comment;
                at += 3;
            } else if (startsHere(at, "<![CDATA[")) {
                where = Where::cdata;
                at += 8;
            } else if (startsHere(at, "<?")) {
                where = Where::instruction;
                at += 1;
            } else if (startsHere(at, "<!")) {
                where = Where::declaration;
                declarationDepth = 0;
                quote = 0;
                at += 1;
            } else if (startsHere(at, "</")) {
                where = Where::endTag;
                at += 1;
            } else {
                where = Where::name;
                nameBegin = at + 1;
                ++measure.nodes;
            }
            break;
        case Where::name:
            if (!isXMLSpace(c) && c != '/' && c != '>')
                break;
            {
                const std::string_view name(reinterpret_cast<const char*>(text.data()) + nameBegin, at - nameBegin);
                const bool isItem = name == arrayItem;
                if (!open.empty() && !isItem && name != description)
                    addChild(open.back().countAt);
                // An rdf:Description's properties join its parent's children.
                const std::size_t countAt =
                    name == description && !open.empty() ? open.back().countAt : children.size();
                children.push_back(0);
                open.push_back(Open{countAt, isItem});
            }
            where = Where::tag;
            [[fallthrough]];
        case Where::tag:
            if (c == '=') {
                ++measure.nodes;
                addChild(open.back().countAt);
            } else if (c == '"' || c == '\'') {
                quote = c;
                where = Where::quoted;
            } else if (c == '>') {
                where = Where::text;
                if (at > 0 && text[at - 1] == '/') { // an empty element closes at once
                    open.pop_back();
                    children.pop_back();
                }
            }
            break;
        case Where::quoted:
            if (c == quote)
                where = Where::tag;
            break;
        case Where::endTag:
            if (c == '>') {
                where = Where::text;
                if (!open.empty()) {
                    open.pop_back();
                    children.pop_back();
                }
            }
            break;
        case Where::comment:
            if (startsHere(at, "-->")) {
                where = Where::text;
                at += 2;
            }
            break;
        case Where::instruction:
            if (startsHere(at, "?>")) {
                where = Where::text;
                at += 1;
            }
            break;
        case Where::cdata:
            if (startsHere(at, "]]>")) {
                where = Where::text;
                at += 2;
            }
            break;
        case Where::declaration:
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++declarationDepth;
            } else if (c == ']') {
                declarationDepth = std::max(0, declarationDepth - 1);
            } else if (c == '>' && declarationDepth == 0) {
                where = Where::text;
            }
            break;
        }
    }
    return measure;
}

std::uint64_t xmpNodes(std::span<const std::uint8_t> packet) { return measureXMP(packet).nodes; }

bool tooLarge(std::string_view type, std::span<const std::uint8_t> bytes,
              const std::optional<headerReading::MetadataBlocks>& blocks)
{
    if (blocks && !blocks->exif.empty() && ofTIFFStructure(blocks->exif).exceeds())
        return true;
    if (type == typeIdentifier::tiff)
        return measure(bytes, true).exceeds();
    if (type == typeIdentifier::jpeg) {
        // The library skips stray bytes before a marker, and reads the EXIF after them.
        JpegSegmentWalker segments(bytes,
                                   {.skipFillBytes = true, .allowCutLastSegment = true, .skipStrayBytes = true});
        while (const auto segment = segments.next())
            if (segment->marker == jpegMarker::app1 && startsWith(segment->body, exifMark) &&
                ofTIFFStructure(segment->body.subspan(exifMark.size())).exceeds())
                return true;
        return false;
    }
    if (type == typeIdentifier::png) {
        std::uint64_t inflateBudget = largestInflatedText;
        std::vector<std::uint8_t> inflated;
        PngChunkWalker chunks(bytes, {.allowCutLastChunk = true});
        while (const auto chunk = chunks.next()) {
            if (chunk->is("eXIf") && ofTIFFStructure(withoutExifMark(chunk->data)).exceeds())
                return true;
            if (!chunk->is("tEXt") && !chunk->is("zTXt") && !chunk->is("iTXt"))
                continue;
            const auto text = chunkText(*chunk, inflateBudget, inflated);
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
