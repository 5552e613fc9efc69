#include "VeltraneEngine/sources/DescriptiveMetadataScan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/PngChunkWalker.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/sources/FormatIdentification.h"

namespace veltrane {

namespace {

bool bodyBeginsWith(std::span<const std::uint8_t> body, std::string_view mark)
{
    return body.size() >= mark.size() && std::memcmp(body.data(), mark.data(), mark.size()) == 0;
}

constexpr std::uint32_t fourCC(const char (&text)[5])
{
    return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

// Chunk types compared as four-byte numbers: a hostile file holds millions of
// chunks, so the test per chunk must be a few integer comparisons.
bool isKnownPNGChunk(std::uint32_t type)
{
    static constexpr std::array<std::uint32_t, 16> known{
        fourCC("IHDR"), fourCC("PLTE"), fourCC("IDAT"), fourCC("IEND"), fourCC("tRNS"), fourCC("gAMA"),
        fourCC("cHRM"), fourCC("sRGB"), fourCC("iCCP"), fourCC("sBIT"), fourCC("pHYs"), fourCC("bKGD"),
        fourCC("cICP"), fourCC("mDCV"), fourCC("cLLI"), fourCC("eXIf")};
    return std::find(known.begin(), known.end(), type) != known.end();
}

bool isKnownWebPChunk(std::uint32_t type)
{
    static constexpr std::array<std::uint32_t, 6> known{fourCC("VP8 "), fourCC("VP8L"), fourCC("VP8X"),
                                                        fourCC("ALPH"), fourCC("ICCP"), fourCC("EXIF")};
    return std::find(known.begin(), known.end(), type) != known.end();
}

// An APP13 body is structural when every image resource in it is resolution
// information, the IPTC digest, or an empty IPTC-NAA record. A resource whose
// data runs past the segment is not structural: its tail belongs to nothing.
bool photoshopResourcesAreStructural(std::span<const std::uint8_t> body)
{
    const std::uint64_t end = body.size();
    std::uint64_t offset = 14;
    for (;;) {
        if (offset >= end)
            return true;
        if (end - offset < 7 || std::memcmp(body.data() + offset, "8BIM", 4) != 0)
            return false;
        const std::uint16_t resource = bytes::bigEndian16(body.data() + offset + 4);
        const std::uint64_t nameLength = body[offset + 6];
        const std::uint64_t sizeAt = offset + 7 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        if (sizeAt + 4 > end)
            return false;
        const std::uint64_t dataSize = bytes::bigEndian32(body.data() + sizeAt);
        if (!(resource == 1005 || resource == 1061 || (resource == 1028 && dataSize == 0)))
            return false;
        const std::uint64_t dataEnd = sizeAt + 4 + dataSize;
        if (dataEnd > end)
            return false;
        offset = dataEnd + (dataSize % 2);
    }
}

bool isStructuralApplicationSegment(std::uint8_t marker, std::span<const std::uint8_t> body)
{
    using namespace std::string_view_literals;
    switch (marker) {
    case 0xE0:
        return bodyBeginsWith(body, "JFIF\0"sv);
    case 0xE1:
        return bodyBeginsWith(body, "Exif\0"sv);
    case 0xE2:
        return bodyBeginsWith(body, "ICC_PROFILE\0"sv);
    case 0xED:
        return bodyBeginsWith(body, "Photoshop 3.0\0"sv) && photoshopResourcesAreStructural(body);
    case 0xEE:
        return bodyBeginsWith(body, "Adobe"sv);
    default:
        return false;
    }
}

// Chunk types already named, by their four raw bytes; names are built only for
// a type met for the first time, and only up to the cap.
class ChunkTypeNames {
public:
    explicit ChunkTypeNames(const char* furtherName) : furtherName_(furtherName) { }

    template <typename MakeName> void add(const std::uint8_t* type, MakeName makeName)
    {
        const std::uint32_t key = bytes::bigEndian32(type);
        if (std::find(seen_.begin(), seen_.end(), key) != seen_.end())
            return;
        if (seen_.size() == maxChunkTypeNames) {
            if (!capped_)
                names_.emplace_back(furtherName_);
            capped_ = true;
            return;
        }
        seen_.push_back(key);
        std::string name = makeName(bytes::fourCharacterText(type));
        if (std::find(names_.begin(), names_.end(), name) == names_.end())
            names_.push_back(std::move(name));
    }
    void addName(const char* name) { names_.emplace_back(name); }
    std::vector<std::string> take() { return std::move(names_); }

private:
    const char* furtherName_;
    std::vector<std::uint32_t> seen_;
    std::vector<std::string> names_;
    bool capped_ = false;
};

bool allZero(std::span<const std::uint8_t> tail)
{
    return std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace

const std::set<std::string>& structuralTagNames()
{
    static const std::set<std::string> names{
        "exif:ColorSpace",      "exif:PixelXDimension", "exif:PixelYDimension", "exif:ExifVersion",
        "exif:FlashpixVersion", "tiff:Orientation",     "tiff:XResolution",     "tiff:YResolution",
        "tiff:ResolutionUnit",  "tiff:TileWidth",       "tiff:TileLength",
    };
    return names;
}

std::vector<std::string> scanJPEGSegments(std::span<const std::uint8_t> data)
{
    static constexpr std::string_view xmpMark = "http://ns.adobe.com/xap/1.0/";
    // At most nineteen names can arise (sixteen application segments, XMP, a
    // comment, trailing data), so a short list kept free of repeats suffices.
    std::vector<std::string> names;
    const auto name = [&names](std::string text) {
        if (std::find(names.begin(), names.end(), text) == names.end())
            names.push_back(std::move(text));
    };
    // Segments may follow between and after scans: the walk goes on past the
    // entropy-coded data, and a segment cut short by the end still counts.
    platform::JpegSegmentWalker walker(data, {.stopAtScan = false, .allowCutLastSegment = true});
    while (const auto segment = walker.next()) {
        const std::uint8_t marker = segment->marker;
        if (platform::jpegMarker::isApplication(marker)) {
            if (!isStructuralApplicationSegment(marker, segment->body)) {
                if (bodyBeginsWith(segment->body, xmpMark))
                    name("JPEG XMP segment");
                else
                    name("JPEG APP" + numberText::integer(marker - 0xE0) + " segment");
            }
        } else if (marker == platform::jpegMarker::comment) {
            name("JPEG comment");
        }
    }
    // Whatever follows the end of the image (an appended image, a vendor
    // trailer) would travel with a byte-for-byte copy.
    if (walker.stop() == platform::JpegSegmentWalker::Stop::endOfImage && !allZero(data.subspan(walker.position() + 2)))
        name(jpegDataAfterEndName);
    return names;
}

std::vector<std::string> scanPNGChunks(std::span<const std::uint8_t> data)
{
    ChunkTypeNames names(pngFurtherChunksName);
    const std::uint64_t size = data.size();
    if (size < 20)
        return names.take();
    // A chunk cut short by the end is still named.
    platform::PngChunkWalker walker(data, {.allowCutLastChunk = true});
    while (const auto chunk = walker.next()) {
        const auto* typeBytes = reinterpret_cast<const std::uint8_t*>(chunk->type.data());
        if (!isKnownPNGChunk(bytes::bigEndian32(typeBytes)))
            names.add(typeBytes, [](const std::string& text) { return "PNG " + text + " chunk"; });
        if (chunk->is("IEND") && chunk->end() < size && !allZero(data.subspan(chunk->end())))
            names.addName(pngDataAfterEndName);
    }
    return names.take();
}

std::vector<std::string> scanWebPChunks(std::span<const std::uint8_t> data)
{
    ChunkTypeNames names(webpFurtherChunksName);
    const std::uint64_t size = data.size();
    if (size < 20)
        return names.take();
    std::uint64_t offset = 12;
    for (;;) {
        const std::uint8_t* typeBytes = data.data() + offset;
        const std::uint64_t chunkSize = bytes::littleEndian32(data.data() + offset + 4);
        if (!isKnownWebPChunk(bytes::bigEndian32(typeBytes))) {
            names.add(typeBytes, [](const std::string& type) {
                const auto first = type.find_first_not_of(" \t\n\r\v\f");
                const auto last = type.find_last_not_of(" \t\n\r\v\f");
                const std::string trimmed =
                    first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
                return "WebP " + trimmed + " chunk";
            });
        }
        offset += 8 + chunkSize + (chunkSize % 2);
        if (offset > size || size - offset < 8)
            return names.take();
    }
}

std::vector<std::string> scanContainerStructure(std::span<const std::uint8_t> data, std::optional<ImageFormat> format)
{
    if (!format)
        return {};
    switch (*format) {
    case ImageFormat::jpeg:
        return scanJPEGSegments(data);
    case ImageFormat::png:
        return scanPNGChunks(data);
    case ImageFormat::webp:
        return scanWebPChunks(data);
    case ImageFormat::heic:
    case ImageFormat::tiff:
        return {};
    }
    return {};
}

} // namespace veltrane
