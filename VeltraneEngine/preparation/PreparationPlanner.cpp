/*
 * Checks a request against the source's inspection and the encoder's abilities before any pixel is
 * decoded, and either throws EngineError or returns the geometry, output form and memory estimate
 * of the work. The inspection is first reduced to a SourceDescription, the geometry is planned on
 * the upright size, and resolveOutput settles colour model, bit depth, alpha and route from the
 * two. These results then fill the inputs of the working-memory model, whose peak is held against
 * the caller's limit. Nothing is kept between calls; the order of the checks decides which error
 * is reported when several would apply.
 */
#include "VeltraneEngine/preparation/PreparationPlanner.h"

#include <algorithm>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/LanczosResampler.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/RecordFields.h"
#include "VeltraneEngine/preparation/ImagePreparer.h"

namespace veltrane {

using Category = EngineError::Category;

namespace {

// One table serves both toJson and fromJson, so a member left out here is neither written nor read
// back. The quoted names are the record's keys: renaming one makes records written earlier
// unreadable under the new name.
constexpr auto planFields = json::fields(
    json::required("geometry", &PreparationPlan::geometry),
    json::required("outputColourModel", &PreparationPlan::outputColourModel),
    json::required("outputBitsPerComponent", &PreparationPlan::outputBitsPerComponent),
    json::required("outputHasAlpha", &PreparationPlan::outputHasAlpha),
    json::required("expectsFloatingPointPath", &PreparationPlan::expectsFloatingPointPath),
    json::required("memory", &PreparationPlan::memory));

} // namespace

Json PreparationPlan::toJson() const { return planFields.write(*this); }

// The name in a refusal is the generic one it always was.
PreparationPlan PreparationPlan::fromJson(const Json& value) { return planFields.read(value, "value"); }

namespace preparationPlanner {
namespace {

// Compared with the inspected colour model and also written to the plan, so changing either string
// alters both which sources are accepted and what the record says.
constexpr const char* rgbModel = "RGB";
constexpr const char* grayModel = "Gray";

// The comma goes before every entry but the first, so depths 8 and 16 give "8,16" and an empty
// list gives empty text.
std::string bitDepthList(const std::vector<std::int64_t>& depths)
{
    std::string text;
    for (std::size_t i = 0; i < depths.size(); ++i)
        text += (i ? "," : "") + numberText::integer(depths[i]);
    return text;
}

// The depth must be listed exactly: with 8 and 16 listed, 10 is not writable, and no nearest depth
// is chosen.
bool writes(const EncoderDescriptor& encoder, std::int64_t bits)
{
    return std::find(encoder.bitDepths.begin(), encoder.bitDepths.end(), bits) != encoder.bitDepths.end();
}

// Being noreturn, it lets callers use an optional straight after the check that leads here.
[[noreturn]] void cannotEstimate()
{
    throw EngineError(Category::resourceLimitExceeded,
                      "The working memory for this operation cannot be estimated without overflow.");
}

// Sizes below one are refused along with products that overflow, so the memory model is only given
// positive pixel counts. A size of 4000 by 3000 gives 12,000,000.
std::int64_t requirePixels(const PixelSize& size)
{
    if (size.width < 1 || size.height < 1)
        cannotEstimate();
    const auto count = checked::multiply(size.width, size.height);
    if (!count)
        cannotEstimate();
    return *count;
}

} // namespace

// Returns nothing when the colour model is unknown or neither RGB nor grey, which plan() turns
// into an unsupported-format error. Other unknown facts get a default instead of failing.
std::optional<SourceDescription> describeSource(const SourceInspection& inspection)
{
    const auto& colourModel = inspection.colourModel.knownValue();
    if (!colourModel || (*colourModel != rgbModel && *colourModel != grayModel))
        return std::nullopt;
    SourceDescription source;
    source.isRGB = *colourModel == rgbModel;
    // An unknown depth counts as 8 bits, which then feeds the preserve policy, the precision
    // choice and the memory figures.
    source.bits = inspection.bitsPerComponent.knownValue().value_or(8);
    source.floatingPoint = inspection.isFloatingPoint;
    source.hasAlpha = inspection.hasAlpha.knownValue().value_or(false);
    const auto& spaceName = inspection.colourSpaceName.knownValue();
    // An unknown space name counts as not sRGB, so a request for sRGB then plans a real conversion
    // instead of skipping it.
    source.isSRGB = spaceName && *spaceName == platform::colourSpaceNames::sRGB;
    source.noEmbeddedProfile = !inspection.embeddedICCProfile;
    return source;
}

// Expects hasAlpha to include any alpha that subject isolation will add, because the output's
// alpha is derived from it here.
OutputResolution resolveOutput(const SourceDescription& source, const TransformRequest& request,
                               const GeometryPlan& geometry, const EncoderDescriptor& encoder)
{
    if (source.noEmbeddedProfile && request.untaggedSource == UntaggedSourcePolicy::reject)
        throw EngineError(Category::invalidRequest,
                          "The source has no embedded colour profile, and untagged sources are set to be rejected.",
                          {{"issue", "untagged"}});

    const RGBColour* background = request.background.colourValue();
    // The flatten background is checked whenever it is given, even if the encoder stores alpha and
    // it would not be needed.
    if ((request.flattenBackground && !request.flattenBackground->isValid()) || (background && !background->isValid()))
        throw EngineError(Category::invalidRequest, "Colour components must be finite and between 0 and 1.");

    OutputResolution out;
    const bool toSRGB = request.colour == ColourPolicy::convertToSRGB;
    out.rgbOutput = source.isRGB || toSRGB;
    // Conversion is skipped only when the source is both RGB and already sRGB. A grey source sent
    // to sRGB changes its colour model, so it counts as converted whatever its space is called.
    out.convertsColour = toSRGB && !(source.isRGB && source.isSRGB);
    if (!out.rgbOutput && !encoder.supportsGrayscale)
        throw EngineError(Category::invalidRequest, std::string(greyscaleNotStoredMessage),
                          {{"encoder", encoder.id}, {"issue", "colourModel"}});

    switch (request.bitDepth) {
    case BitDepthPolicy::preserve:
        if (source.floatingPoint)
            throw EngineError(Category::invalidRequest,
                              "Floating-point sources need an explicit bit-depth policy (eightBit or sixteenBit).",
                              {{"issue", "bitDepth"}, {"sourceBits", numberText::integer(source.bits)}});
        // Shallower sources are raised to 8 bits: a 1-bit source gives 8. A 10-bit source stays at
        // 10 and is refused below unless the encoder lists 10.
        out.outputBits = std::max<std::int64_t>(source.bits, 8);
        if (!writes(encoder, out.outputBits))
            throw EngineError(Category::invalidRequest,
                              "The encoder cannot preserve the source bit depth. Choose an explicit bit-depth policy.",
                              {{"issue", "bitDepth"},
                               {"sourceBits", numberText::integer(source.bits)},
                               {"encoderBitDepths", bitDepthList(encoder.bitDepths)}});
        break;
    case BitDepthPolicy::eightBit:
    case BitDepthPolicy::sixteenBit:
        // An explicit depth is also the way through for floating-point sources, which the preserve
        // case refuses.
        out.outputBits = request.bitDepth == BitDepthPolicy::eightBit ? 8 : 16;
        if (!writes(encoder, out.outputBits))
            throw EngineError(Category::invalidRequest, "The encoder does not support the requested bit depth.",
                              {{"issue", "bitDepth"},
                               {"requestedBits", numberText::integer(out.outputBits)},
                               {"encoderBitDepths", bitDepthList(encoder.bitDepths)}});
        break;
    }

    // The canvas differs from the content only when there is area around the content to fill.
    const bool padded = geometry.canvasSize != geometry.contentSize;
    const bool transparent = request.background.isTransparent();
    if (encoder.supportsAlpha) {
        // A background colour fills whatever was transparent, so alpha is dropped. With a
        // transparent background, an opaque 800 by 600 image on a 1000 by 600 canvas still gains
        // alpha from its padding.
        out.outputHasAlpha = transparent && (source.hasAlpha || padded);
    } else {
        out.outputHasAlpha = false;
        // Padding is certain to be transparent, so it can be refused now. A source alpha channel
        // alone is let through, since having the channel does not prove that any pixel is
        // transparent.
        if (padded && transparent && !request.flattenBackground)
            throw EngineError(Category::invalidRequest,
                              "Transparent padding cannot be stored by this encoder. Choose a background colour or a "
                              "flatten background.",
                              {{"issue", "alpha"}});
    }

    // Any one of these needs the floating-point working buffer; without them the reference is made
    // by the integer or exact route.
    out.floatingPointRoute = out.convertsColour || geometry.resamples || source.floatingPoint;
    // Half precision needs 8 bits or fewer at both ends. An 8-bit source written at 16 bits takes
    // the full-precision buffer.
    out.halfPrecision = source.bits <= 8 && !source.floatingPoint && out.outputBits <= 8;
    return out;
}

// Returns only when every check has passed and the estimated peak is within the limit. Settings
// are validated first, so a bad setting is reported before anything about the source.
PreparationPlan plan(const SourceInspection& inspection, const TransformRequest& request, OrientationPolicy policy,
                     const EncoderDescriptor& encoder, const EncodingSettings& settings, const ResourceLimits& limits,
                     const KeptMeasurementBytes& keptMeasurementBytes)
{
    encoder.validate(settings);

    if (inspection.isHDR)
        throw EngineError(
            Category::unsupportedFormat,
            "HDR sources (PQ or HLG transfer functions) are not supported: tone mapping is not available.",
            {{"issue", "hdr"}});
    // Floating-point sources pass here because their pixels are searched for extended range later,
    // once decoded.
    if (inspection.usesExtendedRange && !inspection.isFloatingPoint)
        throw EngineError(Category::unsupportedFormat,
                          "Extended-range sources are not supported: tone mapping is not available.",
                          {{"issue", "extendedRange"}});
    if (inspection.hasGainMap && request.gainMap == GainMapPolicy::reject)
        throw EngineError(Category::unsupportedFormat,
                          "The source carries an HDR gain map, which processing would discard. Choose the "
                          "standard-dynamic-range base explicitly to proceed.",
                          {{"issue", "gainMap"}});

    // Orientation 1 is already upright, and an unknown orientation is treated the same way, so
    // neither counts as turned.
    const auto& orientation = inspection.orientation.knownValue();
    const bool needsTurning = orientation && *orientation != 1;
    if (policy == OrientationPolicy::preserveTag && needsTurning) {
        if (!encoder.writesOrientationTag)
            throw EngineError(Category::invalidRequest,
                              "This encoder cannot write an orientation tag; normalise orientation instead.",
                              {{"issue", "orientation"}});
        const EdgeInsets& padding = request.padding;
        // The resize counts by its kind, not its result: one that would end at the source's own
        // size is still a geometry change.
        const bool changesGeometry = request.crop || !std::holds_alternative<Resize::Original>(request.resize.value) ||
                                     padding.top != 0 || padding.left != 0 || padding.bottom != 0 || padding.right != 0;
        if (changesGeometry)
            throw EngineError(Category::invalidRequest, "Geometry changes require orientation normalisation.",
                              {{"issue", "orientation"}});
        if (request.subjectMask)
            throw EngineError(
                Category::invalidRequest,
                "Background Removal requires orientation normalisation: the mask is in display orientation.",
                {{"issue", "orientation"}});
    }

    std::optional<SourceDescription> described = describeSource(inspection);
    if (!described) {
        const auto& colourModel = inspection.colourModel.knownValue();
        throw EngineError(Category::unsupportedFormat, std::string(unsupportedColourModelMessage),
                          {{"colourModel", colourModel ? *colourModel : std::string("undetermined")}});
    }
    const bool sourceIsRGB = described->isRGB;

    // When normalising, crop and resize are planned on the turned image: 4000 by 3000 stored with
    // a quarter turn is planned as 3000 by 4000.
    const PixelSize uprightSize =
        policy == OrientationPolicy::normalize ? inspection.displayPixelSize : inspection.encodedPixelSize;
    // The tighter of the encoder's and the caller's dimension limits applies.
    const GeometryPlan geometry =
        geometryPlanner::plan(uprightSize, request, std::min(encoder.maxPixelDimension, limits.maxPixelDimension));

    SourceDescription source = *described;
    // Isolation gives the source an alpha channel.
    source.hasAlpha = source.hasAlpha || request.subjectMask.has_value();
    const OutputResolution out = resolveOutput(source, request, geometry, encoder);

    // resolveOutput refuses only transparent padding for such an encoder. Isolation leaves
    // transparent pixels even without padding, so it needs its own check.
    if (request.subjectMask && !encoder.supportsAlpha && !request.flattenBackground &&
        request.background.isTransparent())
        throw EngineError(Category::invalidRequest,
                          "Background Removal leaves transparent pixels and this format cannot store them. Choose a "
                          "flatten background or PNG or WebP.",
                          {{"issue", "alpha"}, {"encoder", encoder.id}});

    // Working-memory inputs.
    if (!inspection.estimatedDecodedBytes)
        cannotEstimate();
    const std::int64_t regionPixels = requirePixels(PixelSize{geometry.region.width, geometry.region.height});
    const std::int64_t contentPixels = requirePixels(geometry.contentSize);
    const std::int64_t canvasPixels = requirePixels(geometry.canvasSize);

    std::int64_t decodedSourceBytes = *inspection.estimatedDecodedBytes;
    if (request.subjectMask) {
        // The mask itself (one byte a pixel) and the masked copy of the source.
        const std::int64_t channels = sourceIsRGB ? 4 : 2;
        // For an 8-bit RGB source, a 1000 by 1000 mask adds 1,000,000 bytes for itself and
        // 4,000,000 for the masked copy, which carries alpha as a fourth channel.
        const std::int64_t bytesPerSample = source.bits > 8 ? 2 : 1;
        const auto maskPixels = checked::multiply(request.subjectMask->size.width, request.subjectMask->size.height);
        const auto maskedCopy = checked::multiply(checked::multiply(maskPixels, channels), bytesPerSample);
        // An overflow in any earlier step leaves the total empty, so the single check below covers
        // the whole chain.
        const auto total = checked::add(checked::add(decodedSourceBytes, maskPixels), maskedCopy);
        if (!total)
            cannotEstimate();
        decodedSourceBytes = *total;
    }

    workingMemoryModel::Inputs inputs;
    inputs.decodedSourceBytes = decodedSourceBytes;
    inputs.normalisesOrientation = policy == OrientationPolicy::normalize && needsTurning;
    inputs.regionPixels = regionPixels;
    inputs.contentPixels = contentPixels;
    inputs.canvasPixels = canvasPixels;
    // Zero means that no floating-point working buffer is counted.
    inputs.workingBytesPerPixel = out.floatingPointRoute ? (out.halfPrecision ? 8 : 16) : 0;
    inputs.resamples = geometry.resamples;
    if (geometry.resamples) {
        // Every method other than lanczos3Linear is sized with five lobes, so a newly added method
        // needs its own case here.
        const auto lobes = request.resampling == ResamplingMethod::lanczos3Linear
                               ? platform::lanczosResampler::Lobes::three
                               : platform::lanczosResampler::Lobes::five;
        const auto temporary =
            platform::lanczosResampler::temporaryBytes(geometry.region.width, geometry.region.height,
                                                       geometry.contentSize.width, geometry.contentSize.height, lobes);
        if (!temporary)
            cannotEstimate();
        inputs.resamplerTemporaryBytes = std::max<std::int64_t>(*temporary, 0);
    }
    // RGB references are counted with four channels even when opaque; grey ones take a second
    // channel only for alpha.
    const std::int64_t referenceChannels = out.rgbOutput ? 4 : (out.outputHasAlpha ? 2 : 1);
    // Multiplying before dividing keeps the bits together: four channels at 16 bits give 64 / 8 =
    // 8 bytes.
    inputs.referenceBytesPerPixel = referenceChannels * out.outputBits / 8;
    const bool lossless = settings.compression.isLossless();
    // The opaque lossy factor is used only if the output has no alpha and the descriptor supplies
    // one; otherwise the general lossy factor stands in.
    if (lossless)
        inputs.encoderInternalsFactor = encoder.internalMemoryFactorLossless;
    else if (!out.outputHasAlpha && encoder.internalMemoryFactorLossyOpaque)
        inputs.encoderInternalsFactor = *encoder.internalMemoryFactorLossyOpaque;
    else
        inputs.encoderInternalsFactor = encoder.internalMemoryFactorLossy;
    inputs.encoderFixedAllowanceBytes = lossless ? encoder.internalMemoryFixedBytesLossless : 0;
    inputs.decoderFixedAllowanceBytes = inspection.format == ImageFormat::heic ? heicDecoderAllowanceBytes : 0;
    // When nothing changes the pixels, the reference is the decoded image itself and needs no
    // second buffer. Raising a shallow source to 8 bits already makes it a copy.
    inputs.referenceIsCopy = out.floatingPointRoute || !geometry.isIdentity() || out.outputBits != source.bits;
    inputs.verificationBytesPerPixel = (out.rgbOutput ? 4 : 2) * out.outputBits / 8;
    if (keptMeasurementBytes)
        inputs.measurementReferenceBytes = keptMeasurementBytes(geometry.canvasSize);
    // The path the conversion will take, decided where the decoding decides it.
    inputs.readsRows = imagePreparer::readsRowsInOrder(inspection, policy, request, geometry, encoder);
    // The decoders read the whole encoded source from memory, on either path.
    inputs.encodedSourceBytes = std::max<std::int64_t>(inspection.fileSizeBytes, 0);
    if (inputs.readsRows) {
        // At least one row is assumed, so the division below cannot be by zero.
        const std::int64_t storedHeight = std::max<std::int64_t>(inspection.encodedPixelSize.height, 1);
        const std::int64_t decoded = *inspection.estimatedDecodedBytes;
        // Rounds up, so a partial row is not lost: 1001 bytes over 10 rows gives 101.
        inputs.sourceRowBytes = decoded / storedHeight + (decoded % storedHeight != 0 ? 1 : 0);
        inputs.rowDecoderHeldBytes = std::max<std::int64_t>(inspection.rowDecoderHeldBytes.value_or(0), 0);
    }

    const auto estimate = workingMemoryModel::estimate(inputs);
    if (!estimate)
        cannotEstimate();
    // A peak exactly equal to the limit is accepted.
    if (estimate->peakBytes > limits.maxWorkingBytes)
        throw EngineError(Category::resourceLimitExceeded, "The operation would exceed the working-memory limit.",
                          {{"estimatedPeakBytes", numberText::integer(estimate->peakBytes)},
                           {"maxWorkingBytes", numberText::integer(limits.maxWorkingBytes)}});

    PreparationPlan result;
    result.geometry = geometry;
    result.outputColourModel = out.rgbOutput ? rgbModel : grayModel;
    result.outputBitsPerComponent = out.outputBits;
    result.outputHasAlpha = out.outputHasAlpha;
    result.expectsFloatingPointPath = out.floatingPointRoute;
    result.memory = *estimate;
    return result;
}

} // namespace preparationPlanner
} // namespace veltrane
