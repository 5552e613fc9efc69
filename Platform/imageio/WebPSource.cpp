#include "Platform/imageio/WebPSource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "Platform/imageio/DecoderSupport.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/MetadataBudget.h"

namespace veltrane::platform {

using headerReading::FormatFindings;

namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const noexcept { WebPDemuxDelete(d); }
};
struct IDecoderDeleter {
    void operator()(WebPIDecoder* d) const noexcept { WebPIDelete(d); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const noexcept { WebPAnimDecoderDelete(d); }
};

// Input handed to the incremental decoder between two polls.
constexpr std::size_t bytesPerAppend = 256 * 1024;

struct Facts {
    int width = 0;
    int height = 0;
    bool alpha = false;
    bool animated = false;
};

platformDecoder::FrameDescription describeWith(std::span<const std::uint8_t> bytes, Facts& facts)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        decoding::throwCorrupt("WebP header is corrupt.");
    // Partial parsing: a truncated stream still describes itself and then
    // fails while decoding.
    WebPData data{bytes.data(), bytes.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, &state));
    if (!demux || state < WEBP_DEMUX_PARSED_HEADER)
        decoding::throwCorrupt("WebP container is corrupt.");
    facts.animated = features.has_animation != 0;
    // The canvas of an animation; the bitstream's own size otherwise.
    facts.width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    facts.height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    // An animation's canvas can be transparent around its frames.
    facts.alpha = features.has_alpha != 0 || facts.animated;

    std::span<const std::uint8_t> icc;
    WebPChunkIterator chunk;
    if ((WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) &&
        WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
        icc = {chunk.chunk.bytes, chunk.chunk.size};
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    platformDecoder::FrameDescription description;
    description.layout = decoding::tightLayout(facts.width, facts.height, facts.alpha ? 4 : 3, 8,
                                               facts.alpha ? AlphaInfo::last : AlphaInfo::none);
    description.colourSpace = decoding::colourSpaceFor(icc, 3);
    return description;
}

// Little-endian fields of the RIFF container and the frame headers.
std::uint32_t littleEndian32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
std::uint32_t littleEndian24(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16;
}

// The boolean decoder of a VP8 partition, enough to read the frame header's
// fixed-probability fields (RFC 6386, 7.3); past its end it reads zeros.
class BooleanReader {
public:
    explicit BooleanReader(std::span<const std::uint8_t> bytes) : bytes_(bytes)
    {
        value_ = static_cast<std::uint32_t>(next()) << 8;
        value_ |= next();
    }
    bool bit()
    {
        const std::uint32_t split = 1 + (((range_ - 1) * 128) >> 8);
        const std::uint32_t bigSplit = split << 8;
        bool one = false;
        if (value_ >= bigSplit) {
            one = true;
            range_ -= split;
            value_ -= bigSplit;
        } else {
            range_ = split;
        }
        while (range_ < 128) {
            value_ <<= 1;
            range_ <<= 1;
            if (++bitCount_ == 8) {
                bitCount_ = 0;
                value_ |= next();
            }
        }
        return one;
    }
    std::uint32_t value(int bits)
    {
        std::uint32_t result = 0;
        while (bits-- > 0)
            result = result << 1 | static_cast<std::uint32_t>(bit());
        return result;
    }
    // A flagged field of `bits` bits and, when signed, a sign bit.
    void skipOptional(int bits, bool withSign)
    {
        if (bit())
            value(bits + (withSign ? 1 : 0));
    }

private:
    std::uint8_t next() { return offset_ < bytes_.size() ? bytes_[offset_++] : 0; }
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
    std::uint32_t value_ = 0;
    std::uint32_t range_ = 255;
    int bitCount_ = 0;
};

// The number of token partitions the first partition's header declares; its
// fields before that count are read and dropped.
int tokenPartitionCount(std::span<const std::uint8_t> firstPartition)
{
    BooleanReader header(firstPartition);
    header.value(2);    // colour space, clamping
    if (header.bit()) { // segmentation
        const bool updateMap = header.bit();
        if (header.bit()) { // segment data
            header.bit();
            for (int segment = 0; segment < 4; ++segment)
                header.skipOptional(7, true);
            for (int segment = 0; segment < 4; ++segment)
                header.skipOptional(6, true);
        }
        if (updateMap)
            for (int probability = 0; probability < 3; ++probability)
                header.skipOptional(8, false);
    }
    header.value(1 + 6 + 3);          // filter type, level, sharpness
    if (header.bit() && header.bit()) // filter deltas, updated
        for (int delta = 0; delta < 8; ++delta)
            header.skipOptional(6, true);
    return 1 << header.value(2);
}

// Where the still image's bitstream lies in the file, and what it must be given
// before it can have decoded every row.
struct Bitstream {
    std::size_t begin = 0;
    std::size_t end = 0;
    // The stream's last bytes, appended last: a sound stream cannot finish
    // decoding without them. libwebp's VP8 writer ends a partition with at most
    // three bytes that the decoder never reads; a VP8L stream reads its last byte.
    std::size_t withheldBytes = 0;
    // A VP8L stream: its chunk is declared longer than it is while it decodes
    // (see decodeStill).
    bool lossless = false;
    // Where the RIFF and the frame chunk's sizes are stored.
    std::size_t chunkSizeAt = 0;
};

// The RIFF chunk sizes and the frame's own header against the file and the
// described size; a VP8 frame's partitions must lie inside its chunk. libwebp
// accepts a frame whose partitions overrun the data and decodes the missing
// bytes as zeros, so these are refused here.
Bitstream checkedBitstream(std::span<const std::uint8_t> bytes, const PlatformImage::Layout& layout)
{
    const auto corrupt = [] { decoding::throwCorrupt("WebP container or frame header is corrupt."); };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
        corrupt();
    const std::uint64_t riffEnd = std::uint64_t{littleEndian32(bytes.data() + 4)} + 8;
    if (riffEnd > bytes.size())
        decoding::throwCorrupt("WebP data ends early.", ImageStatus::unexpectedEOF);
    Bitstream found;
    bool lossless = false;
    // The extended header's flags must agree with the chunks they announce: a
    // flipped flag would drop the picture's transparency or its colour profile.
    std::optional<std::uint8_t> flags;
    bool alphaChunk = false;
    bool profileChunk = false;
    for (std::uint64_t at = 12;;) {
        if (at + 8 > riffEnd)
            corrupt();
        const std::uint8_t* chunk = bytes.data() + at;
        const std::uint64_t size = littleEndian32(chunk + 4);
        if (at + 8 + size > riffEnd)
            decoding::throwCorrupt("WebP data ends early.", ImageStatus::unexpectedEOF);
        if (at == 12 && std::memcmp(chunk, "VP8X", 4) == 0 && size >= 1)
            flags = chunk[8];
        alphaChunk = alphaChunk || std::memcmp(chunk, "ALPH", 4) == 0;
        profileChunk = profileChunk || std::memcmp(chunk, "ICCP", 4) == 0;
        if (std::memcmp(chunk, "VP8 ", 4) == 0 || std::memcmp(chunk, "VP8L", 4) == 0) {
            lossless = chunk[3] == 'L';
            found.lossless = lossless;
            found.chunkSizeAt = static_cast<std::size_t>(at + 4);
            found.begin = static_cast<std::size_t>(at + 8);
            found.end = static_cast<std::size_t>(at + 8 + size);
            break;
        }
        at += 8 + size + (size & 1);
    }
    constexpr std::uint8_t profileFlag = 0x20;
    constexpr std::uint8_t alphaFlag = 0x10;
    if (flags && (((*flags & profileFlag) != 0) != profileChunk || (!(*flags & alphaFlag) && alphaChunk)))
        corrupt();
    const std::span<const std::uint8_t> frame = bytes.subspan(found.begin, found.end - found.begin);
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (lossless) {
        if (frame.size() < 5 || frame[0] != 0x2f)
            corrupt();
        const std::uint32_t fields = littleEndian32(frame.data() + 1);
        width = (fields & 0x3fff) + 1;
        height = ((fields >> 14) & 0x3fff) + 1;
        // The stream's own word that it uses alpha, against a header that says none.
        const bool usesAlpha = (fields >> 28 & 1) != 0;
        if (flags && !(*flags & alphaFlag) && usesAlpha)
            corrupt();
        found.withheldBytes = 1;
    } else {
        constexpr std::size_t frameHeaderBytes = 10;
        if (frame.size() < frameHeaderBytes || (frame[0] & 1) != 0 || frame[3] != 0x9d || frame[4] != 0x01 ||
            frame[5] != 0x2a)
            corrupt();
        width = (frame[6] | frame[7] << 8) & 0x3fff;
        height = (frame[8] | frame[9] << 8) & 0x3fff;
        const std::size_t firstPartitionBytes = littleEndian24(frame.data()) >> 5;
        const std::size_t sizeTable = frameHeaderBytes + firstPartitionBytes;
        if (sizeTable > frame.size())
            corrupt();
        const auto partitions =
            static_cast<std::size_t>(tokenPartitionCount(frame.subspan(frameHeaderBytes, firstPartitionBytes)));
        std::size_t next = sizeTable + 3 * (partitions - 1);
        if (next > frame.size())
            corrupt();
        for (std::size_t partition = 0; partition + 1 < partitions; ++partition)
            next += littleEndian24(frame.data() + sizeTable + 3 * partition);
        // The last partition runs to the chunk's end and holds at least one byte.
        if (next >= frame.size())
            corrupt();
        found.withheldBytes = 4;
    }
    if (width != layout.width || height != layout.height)
        corrupt();
    found.withheldBytes = std::min(found.withheldBytes, frame.size());
    return found;
}

// Decoded through libwebp's incremental decoder, which is polled between appends.
// libwebp reports no error for a frame whose data is damaged but present (zeroed
// or with flipped bits): it decodes whatever the bits say. Such data desynchronises
// the entropy decoder, which then finishes the last row early or runs past the
// end; the end of the stream is therefore appended last, on its own, and a decoder
// that is already done without it was reading damaged data.
//
// A VP8L stream's reader is exact about its end only while it waits for more
// data: once it holds the whole chunk it reads past the chunk's end as zeros for
// the last few symbols, so a stream one or two bytes short still finished, its
// last pixels made up. Its chunk (and the RIFF size) is therefore declared a
// little longer than it is: every symbol must then lie inside the bytes given,
// and a stream that needs more stays suspended and is refused.
void decodeStill(std::span<const std::uint8_t> bytes, const PlatformImage::Layout& layout, std::uint8_t* out,
                 const std::function<void()>& poll)
{
    const Bitstream bitstream = checkedBitstream(bytes, layout);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        decoding::throwUnsupported("libwebp version mismatch.");
    config.output.colorspace = layout.bitmapInfo.hasAlpha() ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = static_cast<int>(layout.bytesPerRow);
    config.output.u.RGBA.size = static_cast<std::size_t>(layout.bytesPerRow * layout.height);
    std::unique_ptr<WebPIDecoder, IDecoderDeleter> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        throw PlatformError(PlatformError::Kind::outOfMemory, "WebP decoder could not be created.");

    // The pieces handed over in order; the last is the stream's end.
    std::array<std::uint8_t, 4> riffSize{};
    std::array<std::uint8_t, 4> chunkSize{};
    std::vector<std::span<const std::uint8_t>> pieces;
    const std::size_t withheldFrom = bitstream.end - bitstream.withheldBytes;
    if (bitstream.lossless) {
        constexpr std::uint32_t declaredBeyond = 2;
        const auto store = [](std::array<std::uint8_t, 4>& field, std::uint32_t value) {
            for (std::size_t at = 0; at < field.size(); ++at)
                field[at] = static_cast<std::uint8_t>(value >> (8 * at));
        };
        store(riffSize, littleEndian32(bytes.data() + 4) + declaredBeyond);
        store(chunkSize, littleEndian32(bytes.data() + bitstream.chunkSizeAt) + declaredBeyond);
        pieces = {bytes.first(4),
                  riffSize,
                  bytes.subspan(8, bitstream.chunkSizeAt - 8),
                  chunkSize,
                  bytes.subspan(bitstream.begin, withheldFrom - bitstream.begin),
                  bytes.subspan(withheldFrom, bitstream.end - withheldFrom)};
    } else {
        pieces = {bytes.first(withheldFrom), bytes.subspan(withheldFrom)};
    }
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t piece = 0; piece < pieces.size() && status == VP8_STATUS_SUSPENDED; ++piece) {
        const std::span<const std::uint8_t> data = pieces[piece];
        for (std::size_t offset = 0; offset < data.size() && status == VP8_STATUS_SUSPENDED;) {
            const std::size_t length = std::min(bytesPerAppend, data.size() - offset);
            status = WebPIAppend(decoder.get(), data.data() + offset, length);
            offset += length;
            if (poll)
                poll();
        }
        if (status == VP8_STATUS_OK && piece + 1 < pieces.size())
            decoding::throwCorrupt("WebP data is corrupt: the frame ends before its data.");
    }
    int lastRow = 0;
    int width = 0;
    int height = 0;
    WebPIDecGetRGB(decoder.get(), &lastRow, &width, &height, nullptr);
    if (status != VP8_STATUS_OK || lastRow != layout.height || width != layout.width || height != layout.height)
        decoding::throwCorrupt(status == VP8_STATUS_SUSPENDED ? "WebP data ends early." : "WebP data is corrupt.",
                               status == VP8_STATUS_SUSPENDED ? ImageStatus::unexpectedEOF : ImageStatus::invalidData);
}

void decodeAnimationFrame0(std::span<const std::uint8_t> bytes, const PlatformImage::Layout& layout, std::uint8_t* out,
                           const std::function<void()>& poll)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        decoding::throwUnsupported("libwebp version mismatch.");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder)
        decoding::throwCorrupt("WebP animation is corrupt.");
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
        decoding::throwCorrupt("WebP animation's first frame is corrupt.");
    const std::size_t rowBytes = static_cast<std::size_t>(layout.bytesPerRow);
    for (std::int64_t y = 0; y < layout.height; ++y) {
        if (y % decoding::rowsPerPoll == 0 && poll)
            poll();
        std::memcpy(out + y * layout.bytesPerRow, canvas + y * layout.width * 4, rowBytes);
    }
}

} // namespace

FormatFindings webpSource::inspect(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK) {
        found.properties[imageProperty::pixelWidth] = features.width;
        found.properties[imageProperty::pixelHeight] = features.height;
        found.properties[imageProperty::hasAlpha] = features.has_alpha != 0;
        found.properties[imageProperty::depth] = 8;
        found.properties[imageProperty::colourModel] = colourModelName::rgb;
        found.properties[imageProperty::isIndexed] = false;
    }
    WebPData webpData{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&webpData), &WebPDemuxDelete);
    if (demux) {
        found.count = std::max<std::int64_t>(1, WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
            headerReading::stateProfile(found.properties, {chunk.chunk.bytes, chunk.chunk.size});
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }
    // The metadata chunks, handed to the metadata library on their own: its
    // reader of whole WebP files copies every chunk it walks, the image's too.
    headerReading::MetadataBlocks blocks;
    constexpr std::string_view exifMark{"Exif\0\0", 6};
    for (std::uint64_t at = 12; at + 8 <= data.size();) {
        const std::uint64_t size = littleEndian32(data.data() + at + 4);
        const auto body = data.subspan(static_cast<std::size_t>(at + 8),
                                       static_cast<std::size_t>(std::min<std::uint64_t>(size, data.size() - at - 8)));
        if (std::memcmp(data.data() + at, "EXIF", 4) == 0 && blocks.exif.empty())
            blocks.exif.assign(body.begin() + (headerReading::startsWith(body, exifMark) ? 6 : 0), body.end());
        else if (std::memcmp(data.data() + at, "XMP ", 4) == 0 && blocks.xmp.empty())
            blocks.xmp = metadataBudget::xmpText(body);
        at += 8 + size + (size & 1);
    }
    found.metadata = std::move(blocks);
    return found;
}

platformDecoder::FrameDescription webpSource::describe(std::span<const std::uint8_t> bytes)
{
    Facts facts;
    return describeWith(bytes, facts);
}

PlatformImage webpSource::decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll)
{
    Facts facts;
    const platformDecoder::FrameDescription description = describeWith(bytes, facts);
    auto pixels = decoding::allocatePixels(description.layout);
    if (facts.animated)
        decodeAnimationFrame0(bytes, description.layout, pixels->data(), poll);
    else
        decodeStill(bytes, description.layout, pixels->data(), poll);
    return PlatformImage(description.layout, description.colourSpace, std::move(pixels));
}

namespace {

// Places the chunks in [at, end): every header, of a frame's bitstream only its
// opening (all that the headers and the container's readers look at), of an
// animation frame its own sub-chunks likewise, and every other chunk whole.
void placeChunks(FileParts& parts, std::uint64_t at, std::uint64_t end)
{
    constexpr std::uint64_t bitstreamOpening = 64;
    while (at + 8 <= end) {
        const auto header = parts.place(at, 8);
        if (header.size() < 8)
            return;
        const std::string_view type(reinterpret_cast<const char*>(header.data()), 4);
        const std::uint64_t size = littleEndian32(header.data() + 4);
        const std::uint64_t body = at + 8;
        if (type == "VP8 " || type == "VP8L" || type == "ALPH") {
            parts.place(body, std::min(size, bitstreamOpening));
        } else if (type == "ANMF") {
            constexpr std::uint64_t frameHeader = 16;
            parts.place(body, std::min(size, frameHeader));
            if (size > frameHeader)
                placeChunks(parts, body + frameHeader, std::min(body + size, end));
        } else {
            parts.place(body, size);
        }
        at = body + size + (size & 1);
    }
}

} // namespace

void webpSource::extract(FileParts& parts)
{
    parts.place(0, 12);
    placeChunks(parts, 12, parts.fileSize());
}

const SourceFormat& webpSource::format()
{
    static const SourceFormat row{
        .typeIdentifiers = {typeIdentifier::webp},
        .sniff = [](std::span<const std::uint8_t> data) -> std::optional<std::string> {
            if (headerReading::startsWith(data, "RIFF") && headerReading::startsWith(data, "WEBP", 8))
                return typeIdentifier::webp;
            return std::nullopt;
        },
        .inspect = inspect,
        .extract = extract,
        .describe = describe,
        .decode = decode,
        .decodedTypeIdentifiers = {typeIdentifier::webp},
    };
    return row;
}

} // namespace veltrane::platform
