/*
 * Reads what a PNG states about itself from its chunks, without decoding pixels, and ties that to
 * the frame decoder in one row of the format table. For a large file, extract condenses the stream
 * first, putting an empty chunk in place of each run of image data. That placeholder matters to
 * inspect, which stops at the first IDAT, while metadataBlocks walks on to IEND.
 */
#include "Platform/imageio/PngSource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "Platform/imageio/EmbeddedProfile.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/MetadataBudget.h"
#include "Platform/imageio/PngChunkWalker.h"
#include "Platform/imageio/PngFrameDecoder.h"

namespace veltrane::platform {

using headerReading::be32;
using headerReading::FormatFindings;
using headerReading::MetadataBlocks;
using headerReading::startsWith;
using Json = nlohmann::json;

namespace {

// Serves the compressed XMP text below. Gives bytes only when the zlib stream reaches its end; a
// cut, damaged or oversized stream gives nullopt, never a partial result.
std::optional<std::vector<std::uint8_t>> inflateProfile(std::span<const std::uint8_t> compressed)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 16384> buffer;
    // zlib declares its input pointer non-const but does not write through it.
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    // The cap of 64 MiB is tested before each round, so the output can pass it by less than one
    // 16384-byte buffer. Input that runs out early makes inflate return Z_BUF_ERROR, which also
    // ends the loop.
    while (status == Z_OK && out.size() < (64u << 20)) {
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        status = inflate(&stream, Z_NO_FLUSH);
        // Appended before the status is looked at, because the call that returns Z_STREAM_END may
        // also deliver the last bytes.
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
    }
    inflateEnd(&stream);
    // A status still at Z_OK means the cap stopped the loop.
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace

FormatFindings pngSource::inspect(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    Json& p = found.properties;
    bool sawICC = false;
    // The header chunks only: the walk ends at the image data.
    PngChunkWalker walker(data);
    while (const auto chunk = walker.next()) {
        if (chunk->is("IDAT") || chunk->is("IEND"))
            break;
        const std::string_view type = chunk->type;
        const std::uint32_t length = chunk->length;
        const auto body = chunk->data;
        // A full IHDR body is 13 bytes: two four-byte sizes, then five single bytes, of which the
        // first two are read here.
        if (type == "IHDR" && length >= 13) {
            // The PNG standard allows 1 to 2^31 - 1; any other value states no size.
            const std::uint32_t width = be32(body.data());
            const std::uint32_t height = be32(body.data() + 4);
            const auto validDimension = [](std::uint32_t v) { return v >= 1 && v <= 0x7FFFFFFFu; };
            // Both sizes are stated or neither: a width of 0 beside a height of 600 leaves both
            // out, while depth and colour are still stated.
            if (validDimension(width) && validDimension(height)) {
                p[imageProperty::pixelWidth] = width;
                p[imageProperty::pixelHeight] = height;
            }
            const int bitDepth = body[8];
            const int colourType = body[9];
            p[imageProperty::depth] = bitDepth;
            // Palette images (type 3) count as RGB, since their entries are RGB triples.
            p[imageProperty::colourModel] =
                (colourType == 0 || colourType == 4) ? colourModelName::gray : colourModelName::rgb;
            p[imageProperty::isIndexed] = colourType == 3;
            p[imageProperty::hasAlpha] = colourType == 4 || colourType == 6;
        } else if (type == "tRNS") {
            // Overrides the false that IHDR stated for types such as 2 and 3, which works because
            // IHDR comes first.
            p[imageProperty::hasAlpha] = true;
        } else if (type == "iCCP" && !sawICC) {
            // The first, by the rule the decoder reads it with (EmbeddedProfile::ofPNG).
            headerReading::stateProfile(p, EmbeddedProfile::ofICCPChunk(body));
            // From here on sRGB, cICP and further iCCP chunks leave the profile alone.
            sawICC = true;
        } else if (type == "sRGB" && !sawICC) {
            p[imageProperty::profileName] = "sRGB IEC61966-2.1";
        } else if (type == "cICP" && length >= 2 && !sawICC) {
            // The two bytes are the colour primaries and the transfer function. A pair without a
            // name leaves any name stated earlier in place.
            if (auto name = headerReading::codePointProfileName(body[0], body[1]))
                p[imageProperty::profileName] = *name;
        } else if (type == "acTL" && length >= 8) {
            found.count = be32(body.data());
        }
    }
    return found;
}

// Does not stop at IDAT, since text and EXIF chunks may follow the pixels. The first non-empty
// block of each kind wins, and a file with neither gives empty blocks, not nullopt.
std::optional<MetadataBlocks> pngSource::metadataBlocks(std::span<const std::uint8_t> data)
{
    // The explicit length takes in the zero after the 17 characters, so a longer keyword with the
    // same beginning does not match.
    static constexpr std::string_view xmpKeyword{"XML:com.adobe.xmp\0", 18};
    MetadataBlocks blocks;
    PngChunkWalker walker(data);
    while (const auto chunk = walker.next()) {
        if (chunk->is("IEND"))
            break;
        const std::string_view type = chunk->type;
        const auto body = chunk->data;
        if (type == "eXIf" && blocks.exif.empty()) {
            blocks.exif.assign(body.begin(), body.end());
        } else if (type == "iTXt" && blocks.xmp.empty() && startsWith(body, xmpKeyword)) {
            // Keyword, compression flag and method, language tag, translated keyword, text.
            auto rest = body.subspan(xmpKeyword.size());
            if (rest.size() < 2)
                return std::nullopt;
            const bool compressed = rest[0] != 0;
            rest = rest.subspan(2);
            // Each pass drops one zero-ended field: with "en" and an empty translated keyword, the
            // first removes 3 bytes and the second 1, leaving the text.
            for (int field = 0; field < 2; ++field) {
                const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
                if (zero == rest.end())
                    return std::nullopt;
                rest = rest.subspan(static_cast<std::size_t>(zero - rest.begin()) + 1);
            }
            if (compressed) {
                const auto inflated = inflateProfile(rest);
                // Gives up the whole answer, including an EXIF block already found.
                if (!inflated)
                    return std::nullopt;
                blocks.xmp = metadataBudget::xmpText(*inflated);
            } else {
                blocks.xmp = metadataBudget::xmpText(rest);
            }
        }
    }
    return blocks;
}
// Chunks other than image data are copied whole, so keeping them can throw TooLarge once the total
// passes partsBound.
void pngSource::extract(FileParts& parts)
{
    parts.keepFrom(0, 8);
    // A run of image data chunks stands as one empty chunk of its type: every
    // reader of the headers stops at the first, and the chunk walks step over it.
    std::string previousType;
    for (std::uint64_t at = 8;;) {
        const auto header = parts.peek(at, 8);
        if (header.size() < 8) {
            parts.keep(header);
            return;
        }
        const std::uint64_t length = be32(header.data());
        // Length and type are copied out here because header points into the shared window, which
        // the calls below may refill.
        const std::string type(reinterpret_cast<const char*>(header.data()) + 4, 4);
        // The 12 bytes are length, type and checksum: an IHDR at 8 with 13 bytes of data ends at
        // 33. In 64 bits the sum cannot wrap.
        const std::uint64_t end = at + 12 + length;
        if (length >= PngChunkWalker::lengthLimit) {
            parts.keep(header);
            return;
        }
        if (type == "IDAT" || type == "fdAT") {
            // IDAT, IDAT, fcTL, fdAT, fdAT condenses to IDAT, fcTL, fdAT.
            if (type != previousType) {
                std::array<std::uint8_t, 12> empty{};
                std::memcpy(empty.data() + 4, type.data(), 4);
                // A PNG checksum covers type and data but not the length; with no data that is the
                // four type bytes. It is stored high byte first.
                const auto crc = static_cast<std::uint32_t>(crc32(0, empty.data() + 4, 4));
                for (int i = 0; i < 4; ++i)
                    empty[8 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
                parts.keep(empty);
            }
        } else {
            parts.keepFrom(at, 12 + length);
        }
        previousType = type;
        // The chunk claims more than the file holds; keepFrom has copied what there was of it,
        // unless it was image data.
        if (end > parts.fileSize())
            return;
        if (type == "IEND") {
            // What follows the end chunk stands in by one byte when it is not all zeros.
            if (parts.anyNonZeroFrom(end))
                parts.keep(std::array<std::uint8_t, 1>{1});
            return;
        }
        // Moves on by at least 12 bytes, so the walk ends even over empty chunks.
        at = end;
    }
}

const SourceFormat& pngSource::format()
{
    static const SourceFormat row{
        .typeIdentifiers = {typeIdentifier::png},
        .sniff = [](std::span<const std::uint8_t> data) -> std::optional<std::string> {
            // These are the eight bytes extract keeps first, so a condensed stream is recognised
            // like the file itself.
            if (headerReading::startsWith(data, "\x89PNG\r\n\x1a\n"))
                return typeIdentifier::png;
            return std::nullopt;
        },
        .inspect = inspect,
        .extract = extract,
        .describe = pngFrameDecoder::describe,
        .decode = pngFrameDecoder::decode,
        .rows = pngFrameDecoder::rows,
        .decodedTypeIdentifiers = {typeIdentifier::png},
        // Every other record is listed by the inspector's own chunk walk, so the
        // packet and the EXIF block are all that the library's refusal hides.
        .metadataBlocks = metadataBlocks,
    };
    return row;
}

} // namespace veltrane::platform
