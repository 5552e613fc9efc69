/*
 * Writes a prepared image as JPEG or PNG through the platform image destination, feeding it
 * converted rows one by one. The descriptor given at construction settles the format, and with it
 * the chroma choices and how a size bound is handled. Both encode and encodeAtMost end in
 * encodeWithin, which validates the settings, fills the destination's options beside a text record
 * of them, runs the write and turns its outcome into an image, none or an error. Metadata that
 * cannot be carried becomes a warning, not a failure.
 */
#include "VeltraneEngine/encoding/ImageIOEncoder.h"

#include <array>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/XMPToolkit.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/SystemVersion.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/pixels/CanonicalRaster.h"
#include "VeltraneEngine/preparation/PreparedReference.h"

namespace veltrane {

namespace {

// Keys of AppliedEncoding::parameters; the first two are spelled as Image I/O's own property keys.
constexpr std::string_view qualityKey = "kCGImageDestinationLossyCompressionQuality";
constexpr std::string_view orientationKey = "kCGImagePropertyOrientation";
constexpr std::string_view metadataKey = "metadata";
constexpr std::string_view chromaKey = "chromaSubsampling";

// chromaChoices() returns a view of this array, so it needs static storage, and its first entry
// must stay the encoder's default.
constexpr std::array<ChromaSubsampling, 2> jpegChromaChoices{ChromaSubsampling::yuv420, ChromaSubsampling::yuv444};

// Warnings when a planned XMP packet cannot be carried; the encoder never drops it silently.
constexpr std::string_view xmpUnparsableMessage =
    "The planned metadata could not be written: its XMP packet does not parse.";
constexpr std::string_view xmpTooLargeMessage =
    "The planned metadata could not be written: its XMP packet is larger than one JPEG APP1 segment holds, "
    "and extended XMP is not written.";

std::string systemVersionText() { return platform::SystemVersion::current().text(); }

EncoderDescriptor jpegDescriptor()
{
    // The values are matched to members by position: swapping two neighbouring booleans would
    // still compile and would misdescribe the encoder.
    return EncoderDescriptor{
        std::string(ImageIOEncoder::jpegIdentifier),
        "Image I/O JPEG",
        EncoderDescriptor::Implementation::operatingSystem,
        systemVersionText(),
        ImageFormat::jpeg,
        false,
        true,
        {8},
        false,
        true,
        true,
        true,
        65535,
        {"quantisation tables", "Huffman optimisation"},
        1.0,
        1.0,
        false,
        0,
        std::nullopt,
    };
}

EncoderDescriptor pngDescriptor()
{
    return EncoderDescriptor{
        std::string(ImageIOEncoder::pngIdentifier),
        "Image I/O PNG",
        EncoderDescriptor::Implementation::operatingSystem,
        systemVersionText(),
        ImageFormat::png,
        true,
        false,
        {8, 16},
        true,
        true,
        true,
        true,
        2147483647,
        {"deflate level", "row filters (Image I/O adaptive default; selectable but not exposed in M02; ADR 0007)"},
        1.0,
        1.0,
        false,
        0,
        std::nullopt,
    };
}

// Shared by three failures of encodeWithin: a pixel layout with no row reader, a platform error
// during the write, and a write that yields no bytes.
EngineError noImage(ImageFormat format)
{
    return EngineError(EngineError::Category::internalFailure, "The encoder did not produce an image.",
                       {{"format", std::string(rawValue(format))}});
}

} // namespace

ImageIOEncoder::ImageIOEncoder(EncoderDescriptor descriptor, RowObserver rowObserver)
    : descriptor_(std::move(descriptor)), rowObserver_(std::move(rowObserver))
{
}

const std::shared_ptr<const ImageIOEncoder>& ImageIOEncoder::jpeg()
{
    // A function-local static is initialised once even when several threads arrive together.
    static const auto encoder = std::make_shared<const ImageIOEncoder>(jpegDescriptor());
    return encoder;
}

const std::shared_ptr<const ImageIOEncoder>& ImageIOEncoder::png()
{
    static const auto encoder = std::make_shared<const ImageIOEncoder>(pngDescriptor());
    return encoder;
}

const std::vector<std::shared_ptr<const ImageEncoding>>& ImageIOEncoder::builtIn()
{
    static const std::vector<std::shared_ptr<const ImageEncoding>> encoders{jpeg(), png()};
    return encoders;
}

std::span<const ChromaSubsampling> ImageIOEncoder::chromaChoices() const
{
    // The format decides, not the identifier. encodeWithin also relies on the empty answer to
    // leave a requested chroma out for PNG.
    if (descriptor_.format == ImageFormat::jpeg)
        return jpegChromaChoices;
    return {};
}

EncodedImage ImageIOEncoder::encode(const PreparedReference& reference, const EncodingSettings& settings) const
{
    // Without a bound the destination has no size to stop at; the dereference relies on that,
    // since encodeWithin returns none only for a stopped write and throws on failure.
    return *encodeWithin(reference, settings, std::nullopt);
}

std::optional<EncodedImage> ImageIOEncoder::encodeAtMost(const PreparedReference& reference,
                                                         const EncodingSettings& settings,
                                                         std::int64_t largestBytes) const
{
    // The base class calls encode and compares sizes afterwards: with a bound of 1000, a PNG of
    // 1000 bytes is returned and one of 1001 gives none.
    if (descriptor_.format != ImageFormat::jpeg)
        return ImageEncoding::encodeAtMost(reference, settings, largestBytes);
    return encodeWithin(reference, settings, largestBytes);
}

std::optional<EncodedImage> ImageIOEncoder::encodeWithin(const PreparedReference& reference,
                                                         const EncodingSettings& settings,
                                                         std::optional<std::int64_t> largestBytes) const
{
    descriptor_.validate(settings);
    Cancellation::check();

    std::map<std::string, std::string> parameters;
    platform::ImageDestination::Options options;
    if (!settings.compression.isLossless()) {
        // Lossy settings that carry no quality are encoded, and recorded, at 0.0.
        const double quality = settings.compression.quality().value_or(0.0);
        options.lossyQuality = quality;
        parameters[std::string(qualityKey)] = numberText::decimal(quality);
        if (settings.chroma && !chromaChoices().empty()) {
            options.fullResolutionChroma = *settings.chroma == ChromaSubsampling::yuv444;
            parameters[std::string(chromaKey)] = std::string(chromaSubsamplingNames.name(*settings.chroma));
        }
    }
    std::optional<std::int64_t> orientationTagWritten;
    const std::int64_t tag = reference.description.orientationTag;
    // Tag 1 is the upright default, so it is neither written nor recorded. A tag of 6, say, goes
    // to the options, the parameters and the applied encoding alike.
    if (tag != 1) {
        options.orientation = tag;
        parameters[std::string(orientationKey)] = numberText::integer(tag);
        orientationTagWritten = tag;
    }

    const std::string_view type = uniformTypeIdentifier(descriptor_.format);
    // Asked before any row is converted, so a missing system encoder is reported as an unsupported
    // format rather than as an internal failure of the write.
    if (!platform::ImageDestination::canWrite(type))
        throw EngineError(EngineError::Category::unsupportedFormat, "The system has no encoder for this format.",
                          {{"format", std::string(rawValue(descriptor_.format))}});

    std::vector<EngineWarning> warnings;
    // Stays null unless a packet was planned and parses; after the write it tells whether there is
    // an outcome to report. It points into settings, and options.xmp is likewise a view, so
    // neither owns the bytes.
    const std::optional<std::vector<std::uint8_t>>* xmp = nullptr;
    if (settings.metadata && settings.metadata->xmp) {
        if (platform::xmpToolkit::parses(*settings.metadata->xmp)) {
            xmp = &settings.metadata->xmp;
            options.xmp = std::span<const std::uint8_t>(**xmp);
        } else {
            warnings.push_back({EngineWarning::Code::metadataNotCarried, std::string(xmpUnparsableMessage)});
        }
    }

    const platform::PlatformImage& image = reference.image;
    // The profile of the space the samples are in: the image's, or the base of an
    // indexed one, whose rows are written expanded.
    platform::ColourSpace::Ptr space = image.colourSpace();
    if (space && space->model() == platform::ColourModel::indexed)
        space = space->baseSpace();
    // Left empty when the image has no colour space; the applied encoding then reports no embedded
    // profile. Being only a view, it is used while space is still in scope.
    std::span<const std::uint8_t> icc;
    if (space)
        icc = space->iccData();
    options.iccProfile = icc;

    // The writer takes the image's rows one at a time, each converted as it is
    // asked for: no straight copy of the whole image is made.
    const std::optional<CanonicalRaster::RowReader> rows = CanonicalRaster::RowReader::straightCopy(image);
    if (!rows)
        throw noImage(descriptor_.format);
    // The destination is told the shape of the converted rows, which can differ from the source's
    // layout, as with an indexed image.
    const CanonicalRaster& shape = rows->shape();
    const platform::ImageDestination::Pixels pixels{shape.width,    shape.height,   shape.colourChannels(),
                                                    shape.hasAlpha, shape.bitDepth, {}};
    // A stop thrown from here may come at any row: the destination owns its
    // output, so the write ends with nothing held.
    const platform::ImageDestination::RowSource readRow = [this, &rows](std::int64_t y, std::span<std::uint8_t> row) {
        // Runs before the cancellation check, so a stop requested here at row 64 is seen at that
        // same row.
        if (rowObserver_)
            rowObserver_(y);
        // Checking every 64th row keeps the cost low: 200 rows check at 0, 64, 128 and 192, and a
        // stop requested at row 65 is noticed at 128.
        if (y % 64 == 0)
            Cancellation::check();
        rows->read(y, row);
    };
    options.largestBytes = largestBytes;
    platform::ImageDestination::Written written;
    try {
        // The row callback runs inside this call, which is why it can capture rows by reference.
        // The catch must stay this narrow: a wider one would turn a stop thrown by the callback
        // into an internal failure.
        written = platform::ImageDestination::write(type, pixels, readRow, options);
    } catch (const platform::PlatformError&) {
        throw noImage(descriptor_.format);
    }
    // Tested before the empty check, because passing the bound is an ordinary answer and must not
    // be reported as a failed encode. Warnings gathered so far go with the dropped result.
    if (written.stopped)
        return std::nullopt;
    if (written.bytes.empty())
        throw noImage(descriptor_.format);
    // The metadata parameter is recorded only when the destination confirms the packet was
    // written. An unparsable packet left xmp null and has its warning already, so one encode never
    // gives both metadata warnings.
    if (xmp && written.xmpWritten)
        parameters[std::string(metadataKey)] = "XMP from policy " + std::string(rawValue(settings.metadata->policy));
    else if (xmp)
        warnings.push_back({EngineWarning::Code::metadataNotCarried, std::string(xmpTooLargeMessage)});

    // The profile flag means that profile bytes were handed to the destination. The search is none
    // because this encoder makes a single file and compares no candidates.
    AppliedEncoding applied{descriptor_,           settings.compression, std::move(parameters),
                            orientationTagWritten, !icc.empty(),         std::nullopt};
    return EncodedImage{std::move(written.bytes), std::move(applied), std::move(warnings)};
}

} // namespace veltrane
