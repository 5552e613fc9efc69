/*
 * Walks a GIF's block structure without touching pixel data. inspect goes over bytes already in
 * memory, counting image descriptors and filling in properties, while extract makes the same walk
 * through FileParts and marks the ranges to keep. Both rely on one layout: a 13-byte header, an
 * optional colour table, then blocks whose payload is a chain of length-prefixed sub-blocks closed
 * by a zero length. format puts the two, with the signature test, into the row for the list of
 * formats.
 */
#include "Platform/imageio/GifSource.h"

#include <optional>

#include "Platform/imageio/ImageSource.h"

namespace veltrane::platform {

using headerReading::FormatFindings;
using headerReading::le16;
using Json = nlohmann::json;

// GIF: logical screen size and the number of image descriptors; a stream cut
// short counts the frames seen so far.
FormatFindings gifSource::inspect(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    found.count = 0;
    // The signature takes 6 bytes and the logical screen descriptor 7; anything shorter leaves the
    // count at 0 and states no properties.
    if (data.size() < 13)
        return found;
    Json& p = found.properties;
    p[imageProperty::pixelWidth] = le16(data.data() + 6);
    p[imageProperty::pixelHeight] = le16(data.data() + 8);
    p[imageProperty::depth] = 8;
    p[imageProperty::colourModel] = colourModelName::rgb;
    p[imageProperty::isIndexed] = true;
    p[imageProperty::hasAlpha] = false;
    std::size_t offset = 13;
    // The low three bits n stand for 2^(n+1) colours of three bytes each: n = 7 gives 256 colours
    // and 768 bytes, so the first block is then at 781.
    if (data[10] & 0x80)
        offset += 3u * (1u << ((data[10] & 0x07) + 1));
    // Returns the offset just past the closing zero length, or none when the data ends first. A
    // length pointing beyond the end simply ends the loop, so no byte outside the span is read.
    auto skipSubBlocks = [&](std::size_t at) -> std::optional<std::size_t> {
        while (at < data.size()) {
            const std::size_t length = data[at];
            if (length == 0)
                return at + 1;
            at += 1 + length;
        }
        return std::nullopt;
    };
    while (offset < data.size()) {
        const std::uint8_t introducer = data[offset];
        if (introducer == 0x3B)
            break;
        if (introducer == 0x21) {
            if (offset + 2 >= data.size())
                break;
            const std::uint8_t label = data[offset + 1];
            // The transparency bit is the lowest of the flags byte behind the sub-block's length.
            // It is taken only while no image has been counted, so later frames' transparency does
            // not change hasAlpha.
            if (label == 0xF9 && found.count == 0 && offset + 3 < data.size() && data[offset + 2] >= 1 &&
                (data[offset + 3] & 0x01))
                p[imageProperty::hasAlpha] = true;
            const auto next = skipSubBlocks(offset + 2);
            if (!next)
                break;
            offset = *next;
        } else if (introducer == 0x2C) {
            if (offset + 10 > data.size())
                break;
            // Counted before its data is walked, so a frame cut off in the middle of its pixels
            // still counts.
            ++found.count;
            const std::uint8_t packed = data[offset + 9];
            offset += 10;
            if (packed & 0x80)
                offset += 3u * (1u << ((packed & 0x07) + 1));
            const auto next = skipSubBlocks(offset + 1); // after the LZW code size
            if (!next)
                break;
            offset = *next;
        } else {
            // An unknown introducer gives no length to skip by, so the walk ends and the findings
            // so far stand.
            break;
        }
    }
    return found;
}

void gifSource::extract(FileParts& parts)
{
    // Read forward through the file; every block is kept but the image data,
    // whose sub-blocks are left out, and the second and later sub-blocks of an
    // extension.
    std::uint64_t at = 0;
    const auto byteAt = [&](std::uint64_t offset) { return parts.byteAt(offset); };
    // Skips a chain of sub-blocks, keeping the first `keptBlocks`; false when the file ends inside it.
    const auto subBlocks = [&](int keptBlocks) {
        // The closing zero is kept whatever keptBlocks says, so each shortened chain still ends
        // properly. With keptBlocks 0 and lengths 255, 40, 0, just the last byte is kept while the
        // position moves 256 + 41 + 1 = 298 bytes.
        for (int block = 0;; ++block) {
            const auto length = byteAt(at);
            if (!length)
                return false;
            if (*length == 0 || block < keptBlocks)
                parts.keepFrom(at, 1 + std::uint64_t{*length});
            at += 1 + std::uint64_t{*length};
            if (*length == 0)
                return true;
        }
    };
    const auto header = byteAt(10);
    std::uint64_t screen = 13;
    if (header && (*header & 0x80))
        screen += 3u * (1u << ((*header & 0x07) + 1));
    parts.keepFrom(0, screen);
    at = screen;
    for (;;) {
        const auto introducer = byteAt(at);
        if (!introducer)
            return;
        if (*introducer == 0x21) {
            parts.keepFrom(at, 2);
            at += 2;
            // The first sub-block is kept because inspect reads the transparency flag from it.
            if (!subBlocks(1))
                return;
        } else if (*introducer == 0x2C) {
            const auto packed = byteAt(at + 9);
            std::uint64_t descriptor = 10;
            if (packed && (*packed & 0x80))
                descriptor += 3u * (1u << ((*packed & 0x07) + 1));
            parts.keepFrom(at, descriptor + 1); // with the LZW code size
            at += descriptor + 1;
            if (!subBlocks(0))
                return;
        } else {
            // The trailer, or a byte that starts no known block, is kept as the last one, so
            // inspect stops at the same place.
            parts.keepFrom(at, 1);
            return;
        }
    }
}

const SourceFormat& gifSource::format()
{
    static const SourceFormat row{
        .typeIdentifiers = {typeIdentifier::gif},
        .sniff = [](std::span<const std::uint8_t> data) -> std::optional<std::string> {
            if (headerReading::startsWith(data, "GIF87a") || headerReading::startsWith(data, "GIF89a"))
                return typeIdentifier::gif;
            return std::nullopt;
        },
        .inspect = inspect,
        .extract = extract,
        .readsMetadata = false,
    };
    return row;
}

} // namespace veltrane::platform
