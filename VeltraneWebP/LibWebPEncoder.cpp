/*
 * Turns a prepared reference into a WebP file held in memory. The public encode checks the
 * settings, gathers what the coding needs into a PixelRequest and wraps the PixelResult with the
 * descriptor and the settings applied. Between the two, encodePixels refuses what the format
 * cannot hold, repacks the pixels, configures a coder and lets it hand its bitstream to a callback
 * that adds the metadata chunks. The refusals come first, so a picture that cannot be written
 * costs no pixel copy.
 */
#include "VeltraneWebP/LibWebPEncoder.h"

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneWebP/RepackedPixels.h"
#include "VeltraneWebP/WebPCoder.h"
#include "VeltraneWebP/WebPVersion.h"

namespace veltrane {

namespace {

using Category = EngineError::Category;
using platform::ColourModel;

// The WebP format's largest side.
constexpr std::int64_t maxPixelDimension = 16383;

// These facts and the refusals in encodePixels must agree: no orientation tag, no grayscale, and
// the same largest side. A change on one side needs the same change on the other.
EncoderDescriptor makeDescriptor()
{
    EncoderDescriptor d;
    d.id = std::string(LibWebPEncoder::identifier);
    d.name = "libwebp";
    d.implementation = EncoderDescriptor::Implementation::bundled;
    d.version = LibWebPEncoder::libraryVersion();
    d.format = ImageFormat::webp;
    d.supportsLossless = true;
    d.supportsLossy = true;
    d.bitDepths = {8};
    d.supportsAlpha = true;
    d.supportsGrayscale = false;
    d.embedsICCProfile = true;
    d.writesOrientationTag = false;
    d.maxPixelDimension = maxPixelDimension;
    d.uncontrolledParameters = {"lossy chroma subsampling (always 4:2:0 in WebP lossy)",
                                "alpha plane compression level (libwebp default)"};
    d.internalMemoryFactorLossless = 8.0;
    d.internalMemoryFactorLossy = 5.0;
    d.searchesLosslessCandidates = false;
    d.internalMemoryFixedBytesLossless = 50331648; // 48 MiB
    // An opaque picture has no alpha plane to compress: twice the reference
    // covers libwebp's ARGB copy, its YUV planes and its tokens, where an alpha
    // plane takes a lossy encode to about 3.9 × the reference.
    d.internalMemoryFactorLossyOpaque = 2.0;
    return d;
}

// Builds the error without throwing it; the caller throws.
EngineError refusal(const char* message)
{
    return EngineError(Category::invalidRequest, message, {{"encoder", std::string(LibWebPEncoder::identifier)}});
}

} // namespace

std::string LibWebPEncoder::libraryVersion() { return webp::linkedLibraryVersion(); }

// With the default budget of 2 s, 3,000,000 pixels are estimated at 3 × 0.5 + 0.1 = 1.6 s and get
// level 6; 4,000,000 give 2.1 s and get level 0.
std::int32_t LibWebPEncoder::effortLevel(std::int64_t pixelCount, std::optional<double> timeBudgetSeconds)
{
    return webp::WebPCoder::effortLevel(pixelCount, timeBudgetSeconds);
}

LibWebPEncoder::LibWebPEncoder(Options options) : descriptor_(makeDescriptor()), options_(options) { }

EncodedImage LibWebPEncoder::encode(const PreparedReference& reference, const EncodingSettings& settings) const
{
    descriptor_.validate(settings);
    PixelRequest request;
    // The request only borrows: the image pointer and the XMP span refer to the caller's reference
    // and settings, which must stay alive until encodePixels returns.
    request.image = &reference.image;
    request.orientationTag = reference.description.orientationTag;
    request.straightAlpha = reference.description.alpha == AlphaRepresentation::straight;
    // No quality here is what selects lossless coding in encodePixels.
    request.lossyQuality = settings.compression.quality();
    request.timeBudgetSeconds = settings.timeBudgetSeconds;
    if (settings.metadata && settings.metadata->xmp)
        request.xmp = std::span<const std::uint8_t>(*settings.metadata->xmp);
    PixelResult result = encodePixels(request);

    EncodedImage encoded;
    encoded.data = std::move(result.data);
    encoded.applied.encoder = descriptor_;
    encoded.applied.compression = settings.compression;
    encoded.applied.parameters = std::move(result.parameters);
    encoded.applied.iccProfileEmbedded = result.iccProfileEmbedded;
    return encoded;
}

LibWebPEncoder::PixelResult LibWebPEncoder::encodePixels(const PixelRequest& request) const
{
    const platform::PlatformImage& image = *request.image;
    // Tag 1 means the rows are already upright. With any other tag the picture would be shown
    // turned or mirrored, since nothing in the output records it.
    if (request.orientationTag != 1)
        throw refusal("WebP output cannot carry an orientation tag; normalise orientation.");
    if (image.width() > maxPixelDimension || image.height() > maxPixelDimension)
        throw refusal("WebP is limited to 16,383 pixels per side.");
    // An indexed image passes because repacking looks its colours up in the palette; whether the
    // base space is RGB is checked there.
    const auto& space = image.colourSpace();
    if (!space || (space->model() != ColourModel::rgb && space->model() != ColourModel::indexed))
        throw refusal("The libwebp adapter needs an RGB prepared reference.");
    // Rows used in place are never polled during repacking, so this is the check that covers both
    // paths.
    Cancellation::check();

    // May be a view of the image's own bytes, so it has to live until the coder has imported them.
    const webp::RepackedPixels pixels = webp::RepackedPixels::of(image);
    const webp::WebPCoder coder = [&] {
        if (request.lossyQuality)
            return webp::WebPCoder::lossy(*request.lossyQuality, options_.method, options_.sharpYUV,
                                          options_.preserveTransparentColour);
        // An explicit level wins over the time budget. Both sides are at most 16,383 here, so the
        // product stays below 2^28.
        const std::int64_t level = options_.losslessLevel
                                       ? *options_.losslessLevel
                                       : effortLevel(image.width() * image.height(), request.timeBudgetSeconds);
        return webp::WebPCoder::lossless(level,
                                         options_.losslessLevel ? webp::WebPCoder::LevelChoice::explicitSetting
                                                                : webp::WebPCoder::LevelChoice::effortPolicy,
                                         options_.preserveTransparentColour);
    }();

    // The profile of the space the samples are in: the image's, or the base of an indexed one.
    const std::span<const std::uint8_t> profile = pixels.colourSpace()->iccData();

    PixelResult result;
    result.parameters = coder.parameters();
    // Alpha is coded only if the description calls it straight and the pixels have a channel for
    // it; otherwise the picture is written opaque. The callback runs while libwebp's writer still
    // owns the bitstream, so it must return bytes of its own.
    result.data = coder.encode(
        pixels.bytes(), pixels.width(), pixels.height(), pixels.stride(), pixels.bytesPerPixel(),
        request.straightAlpha && pixels.hasAlphaChannel(), [&](std::span<const std::uint8_t> bitstream) {
            // An XMP packet that is present but empty still takes the chunk path.
            if (profile.empty() && !request.xmp)
                return std::vector<std::uint8_t>(bitstream.begin(), bitstream.end());
            // An empty profile is passed as absent, so no ICCP chunk without content is written.
            return webp::attachChunks(bitstream, profile.empty() ? std::nullopt : std::optional(profile), request.xmp);
        });
    // The same test as in the callback, so the report names a profile exactly when the chunk was
    // attached.
    if (!profile.empty()) {
        result.parameters["ICCP chunk bytes"] = numberText::unsignedInteger(profile.size());
        result.iccProfileEmbedded = true;
    }
    if (request.xmp)
        result.parameters["XMP chunk bytes"] = numberText::unsignedInteger(request.xmp->size());
    return result;
}

} // namespace veltrane
