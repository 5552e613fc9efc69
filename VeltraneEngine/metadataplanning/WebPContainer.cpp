/*
 * Walks a RIFF WebP into chunk views and writes a new container around the image chunks it picks
 * from them. The walk checks sizes before it makes a view, so the rebuild can use the views
 * without measuring them again. The views point into the caller's bytes, which must outlive the
 * list. The rebuild settles its refusals about the source's structure before writing any output,
 * and they share one error.
 */
#include "VeltraneEngine/metadataplanning/WebPContainer.h"

#include <cstring>
#include <string>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"

namespace veltrane::webpContainer {

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view mark)
{
    return bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.data(), mark.size()) == 0;
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

EngineError copyRefused()
{
    return EngineError(EngineError::Category::unsupportedFormat, std::string(metadataRewriter::copyRefusedMessage),
                       {{"issue", "metadataOnly"}});
}

std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void appendLE(Bytes& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

std::optional<std::vector<Chunk>> chunks(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12 || !startsWith(bytes, "RIFF"sv) || !startsWith(bytes.subspan(8), "WEBP"sv))
        return std::nullopt;
    // The RIFF size counts from byte 8, after the mark and the size itself. The sum is 64-bit so
    // that a size near 4 GiB cannot wrap to a small end, and an end below 12 would cut off the
    // WEBP mark.
    const std::uint64_t end = 8 + std::uint64_t{littleEndian32(bytes.data() + 4)};
    if (end > bytes.size() || end < 12)
        return std::nullopt;
    std::vector<Chunk> list;
    std::uint64_t at = 12;
    while (at < end) {
        if (at + 8 > end)
            return std::nullopt;
        const std::uint64_t size = littleEndian32(bytes.data() + at + 4);
        // Odd-sized data is followed by a pad byte its size does not count: 5 bytes of data at
        // offset 12 put the next chunk at 12 + 8 + 5 + 1 = 26. Each step moves at least 8 bytes
        // on, so the loop ends.
        const std::uint64_t next = at + 8 + size + (size & 1);
        if (next > end)
            return std::nullopt;
        list.push_back({std::string_view(reinterpret_cast<const char*>(bytes.data() + at), 4),
                          bytes.subspan(static_cast<std::size_t>(at + 8), static_cast<std::size_t>(size)),
                          static_cast<std::size_t>(at)});
        at = next;
    }
    return list;
}

bool isBitstream(std::string_view type) { return type == "VP8 " || type == "VP8L" || type == "ALPH"; }

namespace {

// The canvas of a still image from its bitstream's own header, with whether a
// lossless bitstream says it uses alpha.
struct WebPCanvas {
    std::uint32_t width = 0, height = 0;
    bool losslessAlpha = false;
};

std::optional<WebPCanvas> bitstreamCanvas(const Chunk& chunk)
{
    const auto d = chunk.data;
    if (chunk.type == "VP8L") {
        if (d.size() < 5 || d[0] != 0x2F)
            return std::nullopt;
        // Width and height are stored less one in 14 bits each, lowest first, with the alpha hint
        // at bit 28. A stored 639 means 640, so neither side can come out as zero here.
        const std::uint32_t bits = littleEndian32(d.data() + 1);
        return WebPCanvas{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, ((bits >> 28) & 1) != 0};
    }
    // A key frame: three bytes of frame tag, the start code, 14-bit width and height.
    if (d.size() < 10 || d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A)
        return std::nullopt;
    // The top two bits of each field are a scaling hint, not size, and are masked off: 0x4280
    // gives 0x0280, a width of 640.
    return WebPCanvas{(std::uint32_t{d[6]} | std::uint32_t{d[7]} << 8) & 0x3FFF,
                      (std::uint32_t{d[8]} | std::uint32_t{d[9]} << 8) & 0x3FFF, false};
}

void appendChunk(Bytes& out, std::string_view type, std::span<const std::uint8_t> data)
{
    append(out, type);
    // The size written leaves out the pad byte, as the walk above expects.
    appendLE(out, static_cast<std::uint32_t>(data.size()), 4);
    append(out, data);
    if (data.size() & 1)
        out.push_back(0);
}

} // namespace

Bytes rebuild(std::span<const std::uint8_t> bytes, const Metadata& metadata)
{
    const auto found = chunks(bytes);
    if (!found || found->empty())
        throw copyRefused();
    const bool extended = found->front().type == "VP8X";
    if (extended && found->front().data.size() < 10)
        throw copyRefused();
    // These point into the list, which must not change until the chunks are written.
    const Chunk* profile = nullptr;
    const Chunk* alpha = nullptr;
    const Chunk* image = nullptr;
    for (const Chunk& chunk : *found) {
        if (chunk.type == "ANIM" || chunk.type == "ANMF")
            throw copyRefused(); // an animation's frames are not rebuilt here
        if (chunk.type == "ICCP" && extended) {
            if (profile)
                throw copyRefused();
            profile = &chunk;
        } else if (chunk.type == "ALPH" && extended) {
            if (alpha || image)
                throw copyRefused(); // the alpha precedes its frame, once
            alpha = &chunk;
        } else if (chunk.type == "VP8 " || chunk.type == "VP8L") {
            if (image)
                throw copyRefused();
            image = &chunk;
        }
    }
    // Only a lossy bitstream takes a separate alpha chunk; a lossless one carries its own alpha.
    if (!image || (alpha && image->type != "VP8 "))
        throw copyRefused();
    const auto canvas = bitstreamCanvas(*image);
    if (!canvas || canvas->width == 0 || canvas->height == 0)
        throw copyRefused();
    if (extended) {
        // The extended header's canvas must be the bitstream's, or readers disagree.
        const auto header = found->front().data;
        // The canvas is stored less one in 24 bits, low byte first: 0x7F 0x02 0x00 is 639, a width
        // of 640.
        const std::uint32_t width = (header[4] | header[5] << 8 | header[6] << 16) + 1;
        const std::uint32_t height = (header[7] | header[8] << 8 | header[9] << 16) + 1;
        if (width != canvas->width || height != canvas->height)
            throw copyRefused();
    }

    // Dropped only after the walk, so a file with two profiles is refused even when none would be
    // carried.
    if (metadata.dropsProfile)
        profile = nullptr;
    Bytes body;
    body.reserve(bytes.size() + 64 + (metadata.exif ? metadata.exif->size() : 0) +
                 (metadata.xmp ? metadata.xmp->size() : 0));
    append(body, "WEBP"sv);
    const bool hasAlpha = alpha != nullptr || canvas->losslessAlpha;
    // Alpha inside a lossless bitstream sets the flag but does not by itself call for the extended
    // header; the bitstream alone already tells a reader of it.
    if (profile || alpha || metadata.exif || metadata.xmp) {
        std::uint8_t flags = 0;
        if (profile)
            flags |= 0x20;
        if (hasAlpha)
            flags |= 0x10;
        if (metadata.exif)
            flags |= 0x08;
        if (metadata.xmp)
            flags |= 0x04;
        Bytes header{flags, 0, 0, 0};
        appendLE(header, canvas->width - 1, 3);
        appendLE(header, canvas->height - 1, 3);
        appendChunk(body, "VP8X", header);
    }
    if (profile)
        appendChunk(body, "ICCP", profile->data);
    if (alpha)
        appendChunk(body, "ALPH", alpha->data);
    appendChunk(body, image->type, image->data);
    if (metadata.exif)
        appendChunk(body, "EXIF", *metadata.exif);
    if (metadata.xmp)
        appendChunk(body, "XMP ", *metadata.xmp);
    // The size field has 32 bits and covers the body, WEBP mark included, but not the 8 bytes
    // before it. A lone 100-byte bitstream gives 4 + 8 + 100 = 112, in a file of 120 bytes.
    if (body.size() > 0xFFFFFFF0u)
        throw copyRefused();

    Bytes out;
    out.reserve(8 + body.size());
    append(out, "RIFF"sv);
    appendLE(out, static_cast<std::uint32_t>(body.size()), 4);
    append(out, body);
    return out;
}

} // namespace veltrane::webpContainer
