#include "Platform/imageio/WebPSource.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>

#include "Platform/imageio/DecoderSupport.h"
#include "Platform/imageio/ImageSource.h"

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

void decodeStill(std::span<const std::uint8_t> bytes, const PlatformImage::Layout& layout, std::uint8_t* out,
                 const std::function<void()>& poll)
{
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
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t offset = 0; offset < bytes.size() && status == VP8_STATUS_SUSPENDED;) {
        const std::size_t length = std::min(bytesPerAppend, bytes.size() - offset);
        status = WebPIAppend(decoder.get(), bytes.data() + offset, length);
        offset += length;
        if (poll)
            poll();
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
        .describe = describe,
        .decode = decode,
        .decodedTypeIdentifiers = {typeIdentifier::webp},
    };
    return row;
}

} // namespace veltrane::platform
