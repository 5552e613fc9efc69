#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"

#include "VeltraneEngine/metadataplanning/OrderedBlock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

#include <zlib.h>

#include "Platform/imageio/ExifBlock.h"
#include "Platform/imageio/EmbeddedProfile.h"
#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/MultiPictureIndex.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/PngChunkWalker.h"
#include "Platform/imageio/XMPToolkit.h"
#include "Platform/pixels/PixelMemory.h"
#include "Platform/system/PlatformError.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/JPEGSegments.h"
#include "VeltraneEngine/metadataplanning/JPEGTrailer.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/metadataplanning/WebPContainer.h"
#include "VeltraneEngine/sources/ProfileWarnings.h"

namespace veltrane::metadataRewriter {

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

constexpr std::string_view exifSignature = "Exif\0\0"sv;
constexpr std::string_view xmpSignature = "http://ns.adobe.com/xap/1.0/\0"sv;
constexpr std::string_view xmpKeyword = "XML:com.adobe.xmp\0"sv;
constexpr std::uint8_t app0 = 0xE0, app2 = 0xE2, app14 = 0xEE;

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view mark)
{
    return bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.data(), mark.size()) == 0;
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void appendBE16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void appendBE32(Bytes& out, std::uint32_t v)
{
    appendBE16(out, v >> 16);
    appendBE16(out, v & 0xFFFF);
}

EngineError copyRefused()
{
    return EngineError(EngineError::Category::unsupportedFormat, std::string(copyRefusedMessage),
                       {{"issue", "metadataOnly"}});
}

// ---- What goes into the rebuilt file ----------------------------------------

// A TIFF block (big-endian) holding one directory with the orientation alone.
Bytes orientationTIFF(std::uint32_t orientation)
{
    // Built from the byte values: GCC 12 at -O3 misreads an insert of the four-byte mark into an empty
    // vector as an overflow.
    Bytes tiff{'M', 'M', 0, '*'};
    appendBE32(tiff, 8);
    appendBE16(tiff, 1);           // one entry
    appendBE16(tiff, 0x0112);      // Orientation
    appendBE16(tiff, 3);           // SHORT
    appendBE32(tiff, 1);           // one value
    appendBE16(tiff, orientation); // left-justified in the value field
    appendBE16(tiff, 0);
    appendBE32(tiff, 0); // no further directory: no thumbnail
    return tiff;
}

std::optional<std::uint32_t> orientationToWrite(const platform::ImageSource& source)
{
    const Json& properties = source.propertiesAtIndex0();
    const auto found = properties.find(platform::imageProperty::orientation);
    if (found == properties.end() || !found->is_number())
        return std::nullopt;
    const double value = found->get<double>();
    if (!(value >= 0 && value <= 65535))
        return std::nullopt;
    const auto orientation = static_cast<std::uint32_t>(value);
    if (orientation == 1)
        return std::nullopt;
    return orientation;
}

// What the rebuilt container carries besides its image data.
using ContainerMetadata = webpContainer::Metadata;

// ---- JPEG ---------------------------------------------------------------------

void writeOrdered32(std::uint8_t* p, std::uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

struct Segment {
    std::size_t offset; // of the 0xFF
    std::size_t size;   // marker, length and body
    std::uint8_t marker;
};

bool keepsJPEGSegment(std::uint8_t marker, std::span<const std::uint8_t> body, bool keepProfile)
{
    if (marker == app0)
        return startsWith(body, "JFIF\0"sv); // a JFXX extension holds a thumbnail
    if (marker == app2)
        return (keepProfile && startsWith(body, "ICC_PROFILE\0"sv)) || startsWith(body, "MPF\0"sv);
    if (marker == app14)
        return startsWith(body, "Adobe"sv);
    if (marker == jpegSegments::app13)
        return true; // left to the clean-up, which keeps it only under preserve
    return !(marker >= 0xE0 && marker <= 0xEF) && marker != jpegSegments::comment;
}

using Ranges64 = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// From the first scan on: only scans, their tables and restart markers up to
// the end of image, then only the pictures the multi-picture index lists (and
// padding) up to the end of the last of them. Anything else would travel into
// the output unseen; what lies past the last picture is left out of it. Gives
// where the first picture ends (just past its end of image, or the end of the
// bytes), or none when something else is there.
std::optional<std::size_t> cleanImageDataEnd(std::span<const std::uint8_t> bytes, std::size_t scan,
                                             const Ranges64& listedImages)
{
    using Stop = platform::JpegSegmentWalker::Stop;
    const auto holdsMetadata = [](std::uint8_t marker) {
        return platform::jpegMarker::isApplication(marker) || marker == platform::jpegMarker::comment;
    };
    platform::JpegSegmentWalker walker(bytes, {.skipFillBytes = true, .stopAtScan = false}, scan);
    while (const auto segment = walker.next())
        if (holdsMetadata(segment->marker))
            return std::nullopt;
    std::size_t end = bytes.size();
    switch (walker.stop()) {
    case Stop::endOfImage:
        end = walker.position() + 2;
        break;
    case Stop::notAMarker:
    case Stop::lengthBelowTwo:
        return std::nullopt;
    case Stop::shortHeader:
    case Stop::pastTheEnd:
        // Cut short: nothing after it, unless what is cut is metadata itself.
        if (holdsMetadata(bytes[walker.position() + 1]))
            return std::nullopt;
        return bytes.size();
    default:
        break;
    }
    std::size_t lastPictureEnd = end;
    for (const auto& range : listedImages)
        lastPictureEnd = std::max(lastPictureEnd, static_cast<std::size_t>(range.second));
    // The listed pictures lie apart in file order: one pass over the bytes and
    // the pictures together, each picture skipped whole.
    auto listed = listedImages.begin();
    for (std::size_t at = end; at < lastPictureEnd;) {
        while (listed != listedImages.end() && listed->second <= at)
            ++listed;
        if (listed != listedImages.end() && at >= listed->first) {
            at = static_cast<std::size_t>(listed->second);
            continue;
        }
        if (bytes[at] != 0x00 && bytes[at] != 0xFF)
            return std::nullopt;
        ++at;
    }
    return end;
}

Bytes rebuildJPEG(std::span<const std::uint8_t> bytes, const ContainerMetadata& metadata, bool clean,
                  bool otherPicture = false, Pictures pictures = Pictures::asListed);
using jpegTrailer::pictureEnd;

// Another picture of a multi-picture file cleaned as the first is: its
// metadata segments go, its orientation stays as a tag of its own.
Bytes rebuildOtherPicture(std::span<const std::uint8_t> picture)
{
    std::optional<std::uint32_t> orientation;
    try {
        const auto source = platform::ImageSource::create(
            std::make_shared<const std::vector<std::uint8_t>>(picture.begin(), picture.end()));
        if (!source || source->typeIdentifier() != platform::typeIdentifier::jpeg)
            throw copyRefused();
        orientation = orientationToWrite(*source);
    } catch (const platform::PlatformError&) {
        throw copyRefused();
    }
    ContainerMetadata metadata;
    Bytes exif;
    if (orientation) {
        exif = orientationTIFF(*orientation);
        metadata.exif = std::span<const std::uint8_t>(exif);
    }
    return rebuildJPEG(picture, metadata, true, true);
}

// Under every policy but preserve (clean), the metadata segments of every
// picture a multi-picture index lists are cleaned as the first picture's, and
// the index is pointed at where each picture now lies and how long it is;
// where that cannot be done safely the rebuild is refused. Under preserve the
// other pictures are copied byte for byte and only their offsets move. With
// the first picture alone, the index is left out with what it lists.
Bytes rebuildJPEG(std::span<const std::uint8_t> bytes, const ContainerMetadata& metadata, bool clean, bool otherPicture,
                  Pictures pictures)
{
    const bool firstAlone = pictures == Pictures::firstAlone;
    std::vector<Segment> kept;
    std::optional<Segment> jfif;
    std::vector<Segment> app13;
    std::optional<std::size_t> scan;
    platform::JpegSegmentWalker walker(bytes, {.skipFillBytes = true});
    while (const auto walked = walker.next()) {
        const std::uint8_t marker = walked->marker;
        // Restart markers and TEM stand alone: one here is no header segment.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            break;
        const Segment segment{walked->offset, 2 + walked->length, marker};
        if (firstAlone && marker == app2 && startsWith(walked->body, "MPF\0"sv))
            continue;
        if (keepsJPEGSegment(marker, walked->body, !metadata.dropsProfile)) {
            if (marker == app0 && !jfif && kept.empty())
                jfif = segment;
            else if (marker == jpegSegments::app13)
                app13.push_back(segment);
            else
                kept.push_back(segment);
        }
    }
    if (walker.stop() == platform::JpegSegmentWalker::Stop::startOfScan)
        scan = walker.position();
    if (!scan || bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        throw copyRefused();

    // Pictures a multi-picture index lists lie at offsets from its own header.
    std::optional<Segment> indexSegment;
    for (const Segment& segment : kept) {
        const auto body = bytes.subspan(segment.offset + 4, segment.size - 4);
        if (segment.marker == app2 && startsWith(body, "MPF\0"sv)) {
            if (indexSegment || !platform::MultiPictureIndex::read(body))
                throw copyRefused(); // two indexes, or one that does not read
            indexSegment = segment;
        }
    }
    const bool indexed = indexSegment.has_value();
    const platform::ListedPictures listed =
        indexed ? platform::ListedPictures::locate(bytes) : platform::ListedPictures{};
    std::optional<std::size_t> firstEnd;
    if (clean) {
        // Another picture listing pictures of its own is no layout any camera writes.
        if (listed.state == platform::ListedPictures::State::damaged || (otherPicture && !listed.pictures.empty()))
            throw copyRefused();
        Ranges64 listedImages;
        for (const auto& picture : listed.pictures) {
            if (picture.cut)
                throw copyRefused();
            listedImages.emplace_back(picture.start, picture.end);
        }
        firstEnd = cleanImageDataEnd(bytes, *scan, listedImages);
        if (!firstEnd || (!listed.pictures.empty() && listed.pictures.front().start < *firstEnd))
            throw copyRefused();
    }

    // Where the kept image data ends: the first picture's end of image when it
    // is kept alone, otherwise at most the end of the bytes.
    const std::size_t dataEnd = !firstAlone ? bytes.size() : clean ? *firstEnd : pictureEnd(bytes, *scan);

    // What the copy keeps of the source: its segments up to the first scan
    // that stay, and all from the scan on (other pictures only lose segments).
    // The segments left out may be megabytes (padded extended XMP), which a
    // copy reserved as large as the source would back for nothing.
    std::size_t keptBytes = 2 + (dataEnd - *scan) + (jfif ? jfif->size : 0);
    for (const Segment& segment : kept)
        keptBytes += segment.size;
    if (!clean)
        for (const Segment& segment : app13)
            keptBytes += segment.size;
    Bytes out;
    out.reserve(keptBytes + 64 + (metadata.exif ? metadata.exif->size() : 0) +
                (metadata.xmp ? metadata.xmp->size() : 0));
    // The copy is about as large as what it keeps of the source: backed in one
    // call, not a fault per page.
    platform::populateForWriting(out.data(), out.capacity());
    out.push_back(0xFF);
    out.push_back(0xD8);
    if (jfif)
        append(out, bytes.subspan(jfif->offset, jfif->size));
    if (metadata.exif) {
        Bytes body;
        append(body, exifSignature);
        append(body, *metadata.exif);
        out.push_back(0xFF);
        out.push_back(jpegSegments::app1);
        appendBE16(out, static_cast<std::uint32_t>(body.size() + 2));
        append(out, body);
    }
    // A packet that one segment cannot hold is not written, as by the encoders.
    if (metadata.xmp && xmpSignature.size() + metadata.xmp->size() + 2 <= 0xFFFF) {
        out.push_back(0xFF);
        out.push_back(jpegSegments::app1);
        appendBE16(out, static_cast<std::uint32_t>(xmpSignature.size() + metadata.xmp->size() + 2));
        append(out, xmpSignature);
        append(out, *metadata.xmp);
    }
    // Kept only under preserve, and then before the multi-picture index, so
    // the index and the pictures it locates keep their distance.
    if (!clean)
        for (const Segment& segment : app13)
            append(out, bytes.subspan(segment.offset, segment.size));
    std::optional<std::size_t> indexInOutput;
    for (const Segment& segment : kept) {
        if (indexed && segment.offset == indexSegment->offset)
            indexInOutput = out.size();
        append(out, bytes.subspan(segment.offset, segment.size));
    }
    const std::size_t scanInOutput = out.size();
    if (!indexed || !indexInOutput) {
        // Cleaned, the picture ends at its end of image: what follows it is left out.
        append(out, clean ? bytes.subspan(*scan, *firstEnd - *scan) : bytes.subspan(*scan, dataEnd - *scan));
        return out;
    }
    const platform::MultiPictureIndex index = *platform::MultiPictureIndex::read(
        std::span<const std::uint8_t>(out).subspan(*indexInOutput + 4, indexSegment->size - 4));
    const std::size_t header = *indexInOutput + 4 + platform::MultiPictureIndex::headerInBody;
    const auto point = [&](std::size_t entry, std::uint64_t offset, std::optional<std::uint64_t> size) {
        if (offset > 0xFFFFFFFFULL || (size && *size > 0xFFFFFFFFULL))
            throw copyRefused();
        const auto& field = index.entries[entry];
        writeOrdered32(out.data() + *indexInOutput + 4 + field.offsetField, static_cast<std::uint32_t>(offset),
                       index.bigEndian);
        if (size)
            writeOrdered32(out.data() + *indexInOutput + 4 + field.sizeField, static_cast<std::uint32_t>(*size),
                           index.bigEndian);
    };

    if (!clean) {
        append(out, bytes.subspan(*scan));
        // The first picture, whose segments may have changed, is as long as it now is.
        if (!index.entries.empty() && index.entries.front().offset == 0)
            point(0, 0, scanInOutput + (pictureEnd(bytes, *scan) - *scan));
        // Dropped segments between the index and the first scan change the
        // distance to the pictures it lists: move their offsets by as much.
        const std::int64_t shift = static_cast<std::int64_t>(scanInOutput - *indexInOutput) -
                                   static_cast<std::int64_t>(*scan - indexSegment->offset);
        for (std::size_t entry = 0; entry < index.entries.size(); ++entry) {
            const auto& listedEntry = index.entries[entry];
            if (listedEntry.offset == 0)
                continue;
            const std::int64_t moved = std::int64_t{listedEntry.offset} + shift;
            if (moved <= 0)
                throw copyRefused();
            point(entry, static_cast<std::uint64_t>(moved), std::nullopt);
        }
        return out;
    }

    // The first picture through its end of image, then each listed picture
    // cleaned, with the padding between them as it was, and nothing after the last.
    append(out, bytes.subspan(*scan, *firstEnd - *scan));
    if (!index.entries.empty())
        point(0, 0, out.size());
    std::size_t copiedTo = *firstEnd;
    for (const auto& picture : listed.pictures) {
        append(out, bytes.subspan(copiedTo, picture.start - copiedTo));
        const std::size_t start = out.size();
        append(out, rebuildOtherPicture(bytes.subspan(picture.start, picture.end - picture.start)));
        point(picture.entry, start - header, out.size() - start);
        copiedTo = picture.end;
    }
    return out;
}

// ---- PNG ----------------------------------------------------------------------

void appendPNGChunk(Bytes& out, std::string_view type, std::span<const std::uint8_t> data)
{
    appendBE32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    append(out, type);
    append(out, data);
    const auto crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    appendBE32(out, static_cast<std::uint32_t>(crc));
}

bool keepsPNGChunk(std::string_view type, std::span<const std::uint8_t> data, bool keepProfile)
{
    if (type == "iCCP")
        return keepProfile;
    static constexpr std::array<std::string_view, 17> kept{"IHDR", "PLTE", "tRNS", "IDAT", "IEND", "cHRM",
                                                           "gAMA", "iCCP", "sBIT", "sRGB", "cICP", "mDCv",
                                                           "cLLi", "pHYs", "tEXt", "zTXt", "tIME"};
    if (type == "iTXt")
        return !startsWith(data, xmpKeyword); // the plan's packet replaces the source's
    return std::find(kept.begin(), kept.end(), type) != kept.end();
}

Bytes rebuildPNG(std::span<const std::uint8_t> bytes, const ContainerMetadata& metadata)
{
    if (bytes.size() < 8 || !startsWith(bytes, "\x89PNG\r\n\x1a\n"sv))
        throw copyRefused();
    // What the copy keeps of the source: the chunks left out may be megabytes
    // (a padded XMP packet), which a copy reserved as large as the source
    // would back for nothing.
    std::size_t keptBytes = 8;
    platform::PngChunkWalker sizes(bytes);
    while (const auto chunk = sizes.next())
        if (keepsPNGChunk(chunk->type, chunk->data, !metadata.dropsProfile))
            keptBytes += 12 + std::size_t{chunk->length};
    Bytes out;
    out.reserve(keptBytes + 64 + (metadata.exif ? metadata.exif->size() : 0) +
                (metadata.xmp ? metadata.xmp->size() : 0));
    // Backed in one call, not a fault per page.
    platform::populateForWriting(out.data(), out.capacity());
    append(out, bytes.first(8));
    bool inserted = false, ended = false;
    platform::PngChunkWalker walker(bytes); // anything after the end chunk is dropped
    while (const auto chunk = walker.next()) {
        if (chunk->is("IDAT") && !inserted) {
            if (metadata.exif)
                appendPNGChunk(out, "eXIf", *metadata.exif);
            if (metadata.xmp) {
                Bytes text;
                append(text, xmpKeyword);
                append(text, "\0\0\0\0"sv); // uncompressed, no language, no translated keyword
                append(text, *metadata.xmp);
                appendPNGChunk(out, "iTXt", text);
            }
            inserted = true;
        }
        if (keepsPNGChunk(chunk->type, chunk->data, !metadata.dropsProfile))
            append(out, bytes.subspan(chunk->offset, 12 + std::size_t{chunk->length}));
        ended = chunk->is("IEND");
    }
    if (!inserted || !ended)
        throw copyRefused();
    return out;
}

// ---- Payloads -----------------------------------------------------------------

using Ranges = std::vector<std::span<const std::uint8_t>>;

// Every segment but APPn and COM, then everything from the first scan on. In a
// file whose multi-picture index locates its other pictures, the first
// picture's ends at its end of image and each listed picture's payload follows,
// so cleaning a picture's metadata (and moving it) leaves the payload as it was.
std::optional<Ranges> jpegPayload(std::span<const std::uint8_t> bytes, bool followIndex = true)
{
    Ranges payload;
    platform::JpegSegmentWalker walker(bytes, {.stopAtEndOfImage = false});
    while (const auto segment = walker.next())
        if (!platform::jpegMarker::isApplication(segment->marker) && segment->marker != jpegSegments::comment)
            payload.push_back(bytes.subspan(segment->offset, 2 + segment->length));
    if (walker.stop() != platform::JpegSegmentWalker::Stop::startOfScan)
        return std::nullopt;
    const std::size_t scan = walker.position();
    const platform::ListedPictures listed =
        followIndex ? platform::ListedPictures::locate(bytes) : platform::ListedPictures{};
    if (listed.state != platform::ListedPictures::State::sound || listed.pictures.empty()) {
        payload.push_back(bytes.subspan(scan));
        return payload;
    }
    const std::size_t end = std::min(pictureEnd(bytes, scan), listed.pictures.front().start);
    payload.push_back(bytes.subspan(scan, end - scan));
    for (const auto& picture : listed.pictures) {
        const auto pictured = jpegPayload(bytes.subspan(picture.start, picture.end - picture.start), false);
        if (!pictured)
            return std::nullopt;
        payload.insert(payload.end(), pictured->begin(), pictured->end());
    }
    return payload;
}

// The type, size and data of the bitstream and alpha chunks; empty when the
// container cannot be walked.
Ranges webpPayload(std::span<const std::uint8_t> bytes)
{
    Ranges payload;
    const auto chunks = webpContainer::chunks(bytes);
    if (!chunks)
        return payload;
    for (const webpContainer::Chunk& chunk : *chunks)
        if (webpContainer::isBitstream(chunk.type))
            payload.push_back(bytes.subspan(chunk.offset, 8 + chunk.data.size()));
    return payload;
}

Ranges pngPayload(std::span<const std::uint8_t> bytes)
{
    Ranges payload;
    platform::PngChunkWalker walker(bytes, {.stopAtEndChunk = false});
    while (const auto chunk = walker.next())
        if (chunk->is("IHDR") || chunk->is("PLTE") || chunk->is("tRNS") || chunk->is("IDAT"))
            payload.push_back(bytes.subspan(chunk->offset + 4, 4 + std::size_t{chunk->length}));
    return payload;
}

std::size_t totalSize(const Ranges& ranges)
{
    std::size_t total = 0;
    for (const auto& range : ranges)
        total += range.size();
    return total;
}

// The two concatenations compared piece by piece, without joining them.
bool sameConcatenation(const Ranges& a, const Ranges& b)
{
    if (totalSize(a) != totalSize(b))
        return false;
    std::size_t i = 0, j = 0, offsetA = 0, offsetB = 0;
    while (i < a.size() && j < b.size()) {
        const std::size_t length = std::min(a[i].size() - offsetA, b[j].size() - offsetB);
        if (length && std::memcmp(a[i].data() + offsetA, b[j].data() + offsetB, length) != 0)
            return false;
        offsetA += length;
        offsetB += length;
        if (offsetA == a[i].size())
            ++i, offsetA = 0;
        if (offsetB == b[j].size())
            ++j, offsetB = 0;
    }
    return true;
}

// In-place forms of the clean-ups: false (and the bytes untouched) when the
// structure does not fit.
// The clean-ups walk the header segments up to the first scan; an end of image
// before it reads as a segment like any other.
constexpr platform::JpegWalkRules headerSegments{.stopAtEndOfImage = false};

[[nodiscard]] bool headerSegmentsFit(const platform::JpegSegmentWalker& walker)
{
    using Stop = platform::JpegSegmentWalker::Stop;
    return walker.stop() != Stop::lengthBelowTwo && walker.stop() != Stop::pastTheEnd;
}

bool removeJPEGSegmentsInPlace(Bytes& jpeg, std::uint8_t removed)
{
    platform::JpegSegmentWalker check(jpeg, headerSegments);
    while (check.next()) { }
    if (!headerSegmentsFit(check) || jpeg.size() < 2)
        return false;
    // Each move lands at or before the segment just read, so the walk ahead
    // reads the bytes it checked.
    std::size_t write = 2;
    platform::JpegSegmentWalker walker(jpeg, headerSegments);
    while (const auto segment = walker.next()) {
        const std::size_t size = 2 + segment->length;
        if (segment->marker != removed) {
            if (write != segment->offset)
                std::memmove(jpeg.data() + write, jpeg.data() + segment->offset, size);
            write += size;
        }
    }
    const std::size_t position = walker.position();
    if (write != position) {
        std::memmove(jpeg.data() + write, jpeg.data() + position, jpeg.size() - position);
        jpeg.resize(jpeg.size() - (position - write));
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> removeJPEGSegments(std::span<const std::uint8_t> jpeg, std::uint8_t removed)
{
    Bytes out(jpeg.begin(), jpeg.end());
    if (!removeJPEGSegmentsInPlace(out, removed))
        return Bytes(jpeg.begin(), jpeg.end());
    return out;
}

namespace {

// Blanks into edited (a copy of jpeg, or jpeg itself once a pass with edited
// null has found the structure sound); false when the input must come back
// unchanged. Edits never change what a later read of the walk sees: they lie
// inside the segment just read.
bool blankEXIFThumbnails(std::span<const std::uint8_t> jpeg, std::uint8_t* edited)
{
    platform::JpegSegmentWalker walker(jpeg, headerSegments);
    while (const auto segment = walker.next()) {
        const std::size_t next = segment->end();
        const auto body = segment->body;
        if (segment->marker == jpegSegments::app1 && segment->length > 16 && startsWith(body, exifSignature)) {
            const std::size_t tiffAt = segment->offset + 4 + 6;
            const auto tiff = jpeg.subspan(tiffAt, next - tiffAt);
            const OrderedBlock block{tiff, tiff[0] != 0x49};
            const auto firstOffset = block.read32(4);
            if (!firstOffset || !block.read16(*firstOffset))
                return false;
            const std::uint64_t first = *firstOffset;
            const std::uint32_t n = *block.read16(first);
            const std::uint64_t linkAt = first + 2 + 12 * std::uint64_t{n};
            const auto secondOffset = block.read32(linkAt);
            if (secondOffset && *secondOffset > 8 && block.read16(*secondOffset)) {
                const std::uint64_t second = *secondOffset;
                const std::uint32_t m = *block.read16(second);
                std::optional<std::uint32_t> thumbnailOffset, thumbnailLength;
                for (std::uint32_t i = 0; i < m; ++i) {
                    const std::uint64_t entry = second + 2 + 12 * std::uint64_t{i};
                    if (entry + 12 > tiff.size())
                        break;
                    const std::uint32_t tag = *block.read16(entry);
                    if (tag == 513)
                        thumbnailOffset = block.read32(entry + 8);
                    else if (tag == 514)
                        thumbnailLength = block.read32(entry + 8);
                }
                if (!edited)
                    continue;
                std::uint8_t* tiffOut = edited + tiffAt;
                if (thumbnailOffset && thumbnailLength &&
                    std::uint64_t{*thumbnailOffset} + *thumbnailLength <= tiff.size())
                    std::memset(tiffOut + *thumbnailOffset, 0, *thumbnailLength);
                const std::uint64_t directoryEnd =
                    std::min<std::uint64_t>(second + 2 + 12 * std::uint64_t{m} + 4, tiff.size());
                std::memset(tiffOut + second, 0, directoryEnd - second);
                std::memset(tiffOut + linkAt, 0, 4);
            }
        }
    }
    return headerSegmentsFit(walker);
}

} // namespace

std::vector<std::uint8_t> removeEXIFThumbnail(std::span<const std::uint8_t> jpeg)
{
    Bytes edited(jpeg.begin(), jpeg.end());
    if (!blankEXIFThumbnails(jpeg, edited.data()))
        return Bytes(jpeg.begin(), jpeg.end());
    return edited;
}

std::vector<std::uint8_t> removePNGText(std::span<const std::uint8_t> png)
{
    const Bytes unchanged(png.begin(), png.end());
    if (png.size() < 8)
        return unchanged;
    Bytes out(png.begin(), png.begin() + 8);
    out.reserve(png.size());
    platform::PngChunkWalker walker(png, {.stopAtEndChunk = false});
    while (const auto chunk = walker.next()) {
        const bool dropped = chunk->is("tEXt") || chunk->is("zTXt") || chunk->is("tIME") ||
                             (chunk->is("iTXt") && !startsWith(chunk->data, xmpKeyword));
        if (!dropped)
            append(out, png.subspan(chunk->offset, 12 + std::size_t{chunk->length}));
    }
    if (walker.stop() == platform::PngChunkWalker::Stop::pastTheEnd)
        return unchanged;
    return out;
}

namespace {

// The source's EXIF block (from its byte-order mark on) and XMP packet, where
// its container holds them; a compressed PNG packet is not read here.
struct SourceBlocks {
    std::optional<std::span<const std::uint8_t>> exif;
    std::optional<std::span<const std::uint8_t>> xmp;
};

SourceBlocks sourceBlocks(std::span<const std::uint8_t> bytes, std::string_view type)
{
    SourceBlocks found;
    if (type == platform::typeIdentifier::jpeg) {
        platform::JpegSegmentWalker walker(bytes, {.skipFillBytes = true});
        while (const auto segment = walker.next()) {
            if (segment->marker != jpegSegments::app1)
                continue;
            if (!found.exif && startsWith(segment->body, exifSignature))
                found.exif = segment->body.subspan(exifSignature.size());
            else if (!found.xmp && startsWith(segment->body, xmpSignature))
                found.xmp = segment->body.subspan(xmpSignature.size());
        }
    } else if (type == platform::typeIdentifier::png) {
        platform::PngChunkWalker walker(bytes);
        while (const auto chunk = walker.next()) {
            if (chunk->is("eXIf") && !found.exif) {
                found.exif = chunk->data;
            } else if (chunk->is("iTXt") && !found.xmp && startsWith(chunk->data, xmpKeyword)) {
                // The keyword, the compression flag and method, then a language and a translated keyword.
                auto rest = chunk->data.subspan(xmpKeyword.size());
                if (rest.size() < 2 || rest[0] != 0)
                    continue;
                rest = rest.subspan(2);
                for (int field = 0; field < 2; ++field) {
                    const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
                    rest = end == rest.end() ? std::span<const std::uint8_t>()
                                              : rest.subspan(static_cast<std::size_t>(end - rest.begin()) + 1);
                }
                if (!rest.empty())
                    found.xmp = rest;
            }
        }
    } else if (type == platform::typeIdentifier::webp) {
        if (const auto chunks = webpContainer::chunks(bytes)) {
            for (const webpContainer::Chunk& chunk : *chunks) {
                if (chunk.type == "EXIF" && !found.exif)
                    found.exif = startsWith(chunk.data, exifSignature) ? chunk.data.subspan(exifSignature.size())
                                                                       : chunk.data;
                else if (chunk.type == "XMP " && !found.xmp)
                    found.xmp = chunk.data;
            }
        }
    }
    return found;
}

// What the rebuilt container carries: each tag the plan keeps in the container
// it came from, so that a rewrite which only removes is never larger than its
// source. The source's EXIF block is cut down to its kept tags (with the
// orientation); the XMP packet holds the kept tags that block does not, and
// those the source's own packet states. Where no EXIF tag is kept, the plan's
// packet and an orientation-only block, as before.
struct RebuiltMetadata {
    Bytes exif;
    std::optional<Bytes> packet; // written anew
    ContainerMetadata metadata;
};

void planContainers(const platform::ImageSource& source, const OutputMetadata& plan, RebuiltMetadata& rebuilt)
{
    const std::string& type = source.typeIdentifier();
    const bool jpeg = type == platform::typeIdentifier::jpeg;
    ContainerMetadata& metadata = rebuilt.metadata;
    if (plan.xmp && platform::xmpToolkit::parses(*plan.xmp))
        metadata.xmp = std::span<const std::uint8_t>(*plan.xmp);
    // A profile the colours are not read with (damaged, or of another colour
    // model) is not carried: the output would be read differently from its source.
    metadata.dropsProfile = profileWarnings::unusedProfile(source).has_value();
    const std::optional<std::uint32_t> orientation = orientationToWrite(source);

    const SourceBlocks blocks = sourceBlocks(source.data(), type);
    std::vector<std::string> inEXIF;
    if (blocks.exif && !plan.kept.empty()) {
        std::unordered_set<std::string_view> kept;
        for (const MetadataItem& item : plan.kept)
            kept.insert(item.name);
        // A JPEG's block must fit its one segment.
        const std::size_t largest = jpeg ? 0xFFFF - 2 - exifSignature.size() : SIZE_MAX;
        auto cut = platform::exifBlock::keptTags(
            *blocks.exif, [&](std::string_view name) { return kept.contains(name); }, orientation);
        if (cut && !cut->names.empty() && cut->tiff.size() <= largest) {
            rebuilt.exif = std::move(cut->tiff);
            inEXIF = std::move(cut->names);
        }
    }
    if (rebuilt.exif.empty() && orientation)
        rebuilt.exif = orientationTIFF(*orientation);
    if (!rebuilt.exif.empty())
        metadata.exif = std::span<const std::uint8_t>(rebuilt.exif);
    if (inEXIF.empty())
        return;

    std::unordered_set<std::string> statedInPacket;
    if (blocks.xmp)
        for (const platform::MetadataTag& tag : platform::ImageSource::metadataTagsOfPacket(*blocks.xmp))
            if (tag.prefix && tag.name)
                statedInPacket.insert(*tag.prefix + ":" + *tag.name);
    std::vector<MetadataItem> inPacket;
    for (const MetadataItem& item : plan.kept)
        if (std::find(inEXIF.begin(), inEXIF.end(), item.name) == inEXIF.end() || statedInPacket.contains(item.name))
            inPacket.push_back(item);
    if (inPacket.size() == plan.kept.size())
        return;
    metadata.xmp.reset();
    if (inPacket.empty())
        return;
    rebuilt.packet = metadataPlanner::xmpPacket(
        source, inPacket, plan.policy, jpeg ? platform::ImageDestination::largestJPEGXMPPacket : SIZE_MAX);
    if (rebuilt.packet)
        metadata.xmp = std::span<const std::uint8_t>(*rebuilt.packet);
}

} // namespace

std::vector<std::uint8_t> rewriteMetadata(std::span<const std::uint8_t> sourceBytes, const OutputMetadata& plan,
                                          Formats formats)
{
    std::shared_ptr<const platform::ImageSource> source;
    try {
        source = platform::ImageSource::create(
            std::make_shared<const std::vector<std::uint8_t>>(sourceBytes.begin(), sourceBytes.end()));
    } catch (const platform::PlatformError&) {
    }
    if (!source)
        throw EngineError(EngineError::Category::invalidInput, std::string(unreadableMessage));
    return rewriteMetadata(*source, plan, formats);
}

std::vector<std::uint8_t> rewriteMetadata(const platform::ImageSource& imageSource, const OutputMetadata& plan,
                                          Formats formats, MetadataInspection* inspected, Pictures pictures)
{
    const platform::ImageSource* source = &imageSource;
    if (source->typeIdentifier().empty())
        throw EngineError(EngineError::Category::invalidInput, std::string(unreadableMessage));
    const std::string& type = source->typeIdentifier();
    const bool jpeg = type == platform::typeIdentifier::jpeg;
    const bool webp = type == platform::typeIdentifier::webp && formats == Formats::withWebP;
    if (!jpeg && !webp && type != platform::typeIdentifier::png)
        throw EngineError(EngineError::Category::invalidRequest, std::string(formatMessage),
                          {{"issue", "metadataOnlyFormat"}});

    RebuiltMetadata rebuilt;
    planContainers(*source, plan, rebuilt);
    const ContainerMetadata& metadata = rebuilt.metadata;
    const bool preserve = plan.policy == MetadataPolicy::preserve;
    const auto bytes = source->data();

    Bytes rewritten;
    if (jpeg) {
        // Under preserve APP13 stays; otherwise the rebuild leaves it out.
        rewritten = rebuildJPEG(bytes, metadata, !preserve, false, pictures);
        // In place, once a first pass has found the whole walk sound.
        if (blankEXIFThumbnails(rewritten, nullptr))
            (void)blankEXIFThumbnails(rewritten, rewritten.data());
    } else if (webp) {
        // Every chunk but the image's, its profile and what the plan writes is left out.
        rewritten = webpContainer::rebuild(bytes, metadata);
    } else {
        rewritten = rebuildPNG(bytes, metadata);
        if (!preserve)
            rewritten = removePNGText(rewritten);
    }

    // The re-inspection borrows the bytes and gives them back.
    auto owned = std::make_shared<Bytes>(std::move(rewritten));
    MetadataInspection inspection;
    {
        const auto reread = platform::ImageSource::create(owned);
        if (!reread)
            throw EngineError(EngineError::Category::invalidInput, std::string(metadataInspector::unreadableMessage));
        inspection = metadataInspector::inspect(*reread);
    }
    rewritten = std::move(*owned);
    const MetadataVerification verification =
        metadataPlanner::verifyItems(inspection.items, inspection.hasThumbnail, plan);
    if (!verification.unexpected.empty() || verification.thumbnailPresent)
        throw EngineError(
            EngineError::Category::verificationFailed, std::string(residueMessage),
            {{"issue", "metadataOnlyResidue"}, {"count", std::to_string(verification.unexpected.size())}});
    if (inspected)
        *inspected = std::move(inspection);
    return rewritten;
}

bool refusesStructure(std::span<const std::uint8_t> jpeg)
{
    try {
        (void)rebuildJPEG(jpeg, ContainerMetadata{}, true);
        return false;
    } catch (const EngineError&) {
        return true;
    }
}

bool refusesTheFile(const EngineError& error)
{
    const auto issue = error.context().find("issue");
    return issue != error.context().end() && (issue->second == "metadataOnly" || issue->second == "metadataOnlyFormat");
}

MetadataRewrite rewrite(std::span<const std::uint8_t> source, const OutputMetadata& plan, Formats formats)
{
    MetadataRewrite result;
    result.data = rewriteMetadata(source, plan, formats);
    const auto type = platform::ImageSource::typeIdentifierOf(source).value_or("");
    result.payload = comparePayload(source, result.data, type);
    result.pixelsIdentical = pixelsIdentical(source, result.data);
    return result;
}

PayloadComparison comparePayload(std::span<const std::uint8_t> source, std::span<const std::uint8_t> rewritten,
                                 std::string_view typeIdentifier, Pictures pictures)
{
    if (typeIdentifier == platform::typeIdentifier::jpeg && pictures == Pictures::firstAlone) {
        const auto firstPicture = [](std::span<const std::uint8_t> bytes) {
            platform::JpegSegmentWalker header(bytes, {.skipFillBytes = true});
            while (header.next()) { }
            return header.stop() == platform::JpegSegmentWalker::Stop::startOfScan
                       ? bytes.first(pictureEnd(bytes, header.position()))
                       : bytes;
        };
        const auto a = jpegPayload(firstPicture(source), false);
        const auto b = jpegPayload(rewritten, false);
        if (!a || !b)
            return PayloadComparison::notComparable;
        return sameConcatenation(*a, *b) && firstPicture(rewritten).size() == rewritten.size()
                   ? PayloadComparison::identical
                   : PayloadComparison::different;
    }
    if (typeIdentifier == platform::typeIdentifier::jpeg) {
        // The pictures are compared; the data after them may be left out, as a
        // rewrite under every policy but preserve does, or kept as it was.
        const auto pictures = [](std::span<const std::uint8_t> bytes) {
            return bytes.first(jpegTrailer::start(bytes).value_or(bytes.size()));
        };
        const auto sourcePictures = pictures(source);
        const auto rewrittenPictures = pictures(rewritten);
        const auto a = jpegPayload(sourcePictures);
        const auto b = jpegPayload(rewrittenPictures);
        if (!a || !b)
            return PayloadComparison::notComparable;
        const auto sourceTrailer = source.subspan(sourcePictures.size());
        const auto rewrittenTrailer = rewritten.subspan(rewrittenPictures.size());
        const bool trailerAsPlanned = rewrittenTrailer.empty() || std::ranges::equal(sourceTrailer, rewrittenTrailer);
        return sameConcatenation(*a, *b) && trailerAsPlanned ? PayloadComparison::identical
                                                             : PayloadComparison::different;
    }
    if (typeIdentifier == platform::typeIdentifier::png) {
        const Ranges a = pngPayload(source);
        const Ranges b = pngPayload(rewritten);
        if (totalSize(a) == 0 || totalSize(b) == 0)
            return PayloadComparison::notComparable;
        return sameConcatenation(a, b) ? PayloadComparison::identical : PayloadComparison::different;
    }
    if (typeIdentifier == platform::typeIdentifier::webp) {
        const Ranges a = webpPayload(source);
        const Ranges b = webpPayload(rewritten);
        if (totalSize(a) == 0 || totalSize(b) == 0)
            return PayloadComparison::notComparable;
        return sameConcatenation(a, b) ? PayloadComparison::identical : PayloadComparison::different;
    }
    return PayloadComparison::notComparable;
}

namespace {

// The bytes libjpeg decodes frame 0 from, in order: each segment before the
// first scan but the application segments and comments it passes over (JFIF's
// APP0 and Adobe's APP14 choose the colour transform, so they count), then
// the first scan through the picture's end of image. None when the header
// segments do not walk cleanly to a scan.
std::optional<Ranges> jpegDecodingInputs(std::span<const std::uint8_t> bytes)
{
    Ranges inputs;
    platform::JpegSegmentWalker walker(bytes, {.skipFillBytes = true, .stopAtEndOfImage = false});
    while (const auto segment = walker.next()) {
        const std::uint8_t marker = segment->marker;
        const bool passedOver = (platform::jpegMarker::isApplication(marker) && marker != platform::jpegMarker::app0 &&
                                 marker != platform::jpegMarker::app14) ||
                                marker == jpegSegments::comment;
        if (!passedOver)
            inputs.push_back(bytes.subspan(segment->offset, 2 + segment->length));
    }
    if (walker.stop() != platform::JpegSegmentWalker::Stop::startOfScan)
        return std::nullopt;
    const std::size_t scan = walker.position();
    inputs.push_back(bytes.subspan(scan, pictureEnd(bytes, scan) - scan));
    return inputs;
}

} // namespace

bool pixelsIdentical(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, FirstDecodes first)
{
    try {
        const auto typeA = platform::ImageSource::typeIdentifierOf(a);
        const auto typeB = platform::ImageSource::typeIdentifierOf(b);
        if (!typeA || !typeB)
            return false;
        if (*typeA == platform::typeIdentifier::jpeg && *typeB == platform::typeIdentifier::jpeg) {
            const auto inputsA = jpegDecodingInputs(a);
            const auto inputsB = jpegDecodingInputs(b);
            if (inputsA && inputsB && sameConcatenation(*inputsA, *inputsB)) {
                if (first == FirstDecodes::unknown)
                    platform::platformDecoder::checkFrame0(*typeA, a, [] {});
                return true;
            }
        }
        const platform::PlatformImage first = platform::platformDecoder::decodeFrame0(*typeA, a, [] {});
        const platform::PlatformImage second = platform::platformDecoder::decodeFrame0(*typeB, b, [] {});
        if (first.width() != second.width() || first.height() != second.height() ||
            first.bitsPerPixel() != second.bitsPerPixel())
            return false;
        const auto x = first.bytes();
        const auto y = second.bytes();
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
    } catch (...) {
        return false;
    }
}

} // namespace veltrane::metadataRewriter
