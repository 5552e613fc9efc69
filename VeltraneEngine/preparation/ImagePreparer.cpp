#include "VeltraneEngine/preparation/ImagePreparer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/pixels/IntegerRaster.h"
#include "VeltraneEngine/pixels/PixelConversion.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"

namespace veltrane {
namespace {

using Category = EngineError::Category;
using platform::ColourModel;
using platform::ColourSpace;

constexpr float extendedRangeTolerance = 0.0001f;
constexpr float gamutTolerance = 0.001f;

std::string lightText(ResamplingMethod method)
{
    return method == ResamplingMethod::lanczos3Linear ? "linear light" : "the output colour space's gamma encoding";
}

bool isRGB(const ColourSpace& space) { return space.model() == ColourModel::rgb; }

// What the preparer settles about the decoded image before any pixel work.
struct SourceFacts {
    ColourSpace::Ptr sourceSpace;
    bool indexed = false;
    bool hasAlpha = false;
    bool premultiplied = false;
    bool floatingPoint = false;
    std::int64_t bits = 8;
};

SourceFacts settleSource(const platform::PlatformImage& image)
{
    const ColourSpace::Ptr& space = image.colourSpace();
    if (!space)
        throw EngineError(Category::unsupportedFormat, "The decoded image has no colour space.");
    SourceFacts facts;
    facts.indexed = space->model() == ColourModel::indexed;
    ColourSpace::Ptr source = facts.indexed ? space->baseSpace() : space;
    if (!source || (source->model() != ColourModel::rgb && source->model() != ColourModel::monochrome))
        throw EngineError(Category::unsupportedFormat, "The decoded colour model is not supported.");
    // An extended-range space is read through the profile it carries, when it has one.
    if (source->usesExtendedRange() && !source->iccData().empty())
        if (ColourSpace::Ptr made = ColourSpace::fromICCData(source->iccData()))
            source = made;
    facts.sourceSpace = std::move(source);
    const platform::BitmapInfo info = image.bitmapInfo();
    facts.hasAlpha = info.hasAlpha();
    facts.premultiplied = info.isPremultiplied();
    facts.floatingPoint = info.floatComponents;
    facts.bits = image.bitsPerComponent();
    return facts;
}

} // namespace

PreparedReferenceDescription ImagePreparer::describe(
    const DecodedImage& decoded, const platform::PlatformImage& image, std::string outputColourModel,
    PreparationPath path, std::optional<std::string> workingPrecision, std::optional<std::string> workingSpace,
    std::optional<ResamplingMethod> resampling, const GeometryPlan& geometry,
    std::vector<AppliedTransformation> transformations, std::vector<std::string> renderingAssumptions,
    std::optional<GamutReport> gamut, std::vector<EngineWarning> warnings, AlphaRepresentation alpha,
    HiddenColourValues hiddenColourValues)
{
    const SourceInspection& inspection = decoded.inspection;
    PreparedReferenceDescription d;
    d.source.fileName = inspection.fileName;
    d.source.typeIdentifier = inspection.typeIdentifier;
    d.source.encodedPixelSize = inspection.encodedPixelSize;
    d.source.displayPixelSize = inspection.displayPixelSize;
    d.source.colourModel = inspection.colourModel.knownValue();
    d.source.bitsPerComponent = inspection.bitsPerComponent.knownValue();
    d.source.embeddedICCProfile = inspection.embeddedICCProfile;
    d.pixelSize = {image.width(), image.height()};
    d.orientationTag = decoded.orientationTag;
    d.colourModel = std::move(outputColourModel);
    const ColourSpace::Ptr& space = image.colourSpace();
    if (space) {
        d.colourSpaceName = space->name();
        d.iccProfile = ICCProfileSummary::of(space->model() == ColourModel::indexed ? space->baseSpace() : space);
    }
    d.bitsPerComponent = image.bitsPerComponent();
    d.alpha = alpha;
    d.hiddenColourValues = hiddenColourValues;
    d.path = path;
    d.workingPrecision = std::move(workingPrecision);
    d.workingSpace = std::move(workingSpace);
    d.resampling = resampling;
    d.geometry = geometry;
    d.transformations = std::move(transformations);
    d.renderingAssumptions = std::move(renderingAssumptions);
    d.gamut = std::move(gamut);
    d.warnings = std::move(warnings);
    d.bufferBytes = image.bytesPerRow() * image.height();
    return d;
}

PreparedReference ImagePreparer::prepare(const DecodedImage& decoded, const TransformRequest& transform,
                                         const GeometryPlan& geometry, const EncoderDescriptor& encoder)
{
    const platform::PlatformImage& image = decoded.image;
    const SourceInspection& inspection = decoded.inspection;

    // Colour space, geometry, output rules.
    const SourceFacts facts = settleSource(image);
    const ColourSpace& sourceSpace = *facts.sourceSpace;
    if (geometry.sourceSize != decoded.pixelSize)
        throw EngineError(Category::internalFailure, "The geometry plan does not match the decoded image.");

    preparationPlanner::SourceDescription description;
    description.isRGB = isRGB(sourceSpace);
    description.bits = facts.bits;
    description.floatingPoint = facts.floatingPoint;
    description.hasAlpha = facts.hasAlpha;
    description.isSRGB = sourceSpace == *ColourSpace::sRGB();
    description.noEmbeddedProfile = !inspection.embeddedICCProfile;
    const preparationPlanner::OutputResolution out =
        preparationPlanner::resolveOutput(description, transform, geometry, encoder);

    // Values a float source holds beyond the standard range would be clipped.
    if (facts.floatingPoint && pixelConversion::hasExtendedRangeValues(image, extendedRangeTolerance))
        throw EngineError(
            Category::unsupportedFormat,
            "The source has values outside the standard range (extended dynamic range); tone mapping is not available.",
            {{"issue", "extendedRange"}});

    // Transparency and the decisions that follow from it.
    const PixelRect& region = geometry.region;
    const bool sourceHasAlpha = facts.hasAlpha;
    // An alpha channel alone proves nothing: only a pixel of the region below
    // full opacity needs compositing or flattening.
    const bool regionHasTransparentPixels =
        sourceHasAlpha && regionHasNonOpaquePixels(image, region.x, region.y, region.width, region.height);
    const bool addsPadding = geometry.canvasSize != geometry.contentSize;
    const bool backgroundIsTransparent = transform.background.isTransparent();
    const bool flattenColourGiven = transform.flattenBackground.has_value();
    const bool outputHasAlpha = out.outputHasAlpha;
    // Transparent pixels of the source or of transparent padding that the
    // encoder has no alpha channel to store.
    const bool encoderCannotStoreTransparency =
        !encoder.supportsAlpha && backgroundIsTransparent && (regionHasTransparentPixels || addsPadding);
    if (encoderCannotStoreTransparency && !flattenColourGiven)
        throw EngineError(Category::invalidRequest,
                          "The image has transparent pixels and this encoder cannot store transparency. Choose a "
                          "flatten background or a format with alpha.",
                          {{"issue", "alpha"}, {"encoder", encoder.id}});
    // The flatten colour fills what the encoder cannot store.
    const bool flattensTransparency = encoderCannotStoreTransparency && flattenColourGiven;
    // The source's alpha channel is dropped without a flatten; an encoder without
    // alpha that converts the colour records no removal of its own.
    const bool removesAlphaChannel =
        sourceHasAlpha && !outputHasAlpha && !flattensTransparency && !(!encoder.supportsAlpha && out.convertsColour);
    const RGBColour* backgroundColour = transform.background.colourValue();
    const ColourSpace::Ptr targetSpace =
        transform.colour == ColourPolicy::convertToSRGB ? ColourSpace::sRGB() : facts.sourceSpace;

    std::vector<AppliedTransformation> steps;
    std::vector<std::string> assumptions;
    std::vector<EngineWarning> warnings;

    // What happened before preparation, and how an untagged source was read.
    if (decoded.orientationWasNormalized)
        steps.push_back(AppliedTransformation::orientationNormalized(inspection.orientation.knownValue().value_or(1)));
    if (transform.subjectMask)
        steps.push_back(AppliedTransformation::subjectIsolated(*transform.subjectMask));
    if (!inspection.embeddedICCProfile) {
        const std::string spaceText = colourSpaceText(&sourceSpace);
        steps.push_back(AppliedTransformation::profileAssigned(spaceText));
        assumptions.push_back("Untagged source interpreted as " + spaceText + " (system default for untagged " +
                              (isRGB(sourceSpace) ? "RGB" : "greyscale") +
                              " images). The original colour space is not known.");
    }

    // Notices that do not depend on pixels.
    if (inspection.hasGainMap)
        warnings.push_back({EngineWarning::Code::gainMapNotCarried,
                            "The HDR gain map was not used or carried; only the "
                            "standard-dynamic-range base image was processed, as requested."});
    if (inspection.hasAncillaryMetadata)
        warnings.push_back({EngineWarning::Code::metadataNotCarried,
                            "Source metadata (EXIF, GPS, IPTC, TIFF) is not carried into the "
                            "output unless a metadata policy is chosen."});
    if (flattenColourGiven && !flattensTransparency)
        warnings.push_back({EngineWarning::Code::flattenBackgroundUnused,
                            "A flatten background was given but no pixel needed flattening."});

    // Nothing to change. Premultiplied pixels never pass as they are: the
    // reference promises straight alpha, so they take the integer route, which
    // un-premultiplies them.
    if (!out.floatingPointRoute && sourceHasAlpha == outputHasAlpha && geometry.isIdentity() && !flattensTransparency &&
        !removesAlphaChannel && out.outputBits == facts.bits && !facts.premultiplied) {
        return PreparedReference{
            decoded.image,
            ImagePreparer::describe(
                decoded, decoded.image, out.rgbOutput ? "RGB" : "Gray", PreparationPath::exact, std::nullopt,
                std::nullopt, std::nullopt, geometry, std::move(steps), std::move(assumptions), std::nullopt,
                std::move(warnings), sourceHasAlpha ? AlphaRepresentation::straight : AlphaRepresentation::none,
                sourceHasAlpha ? HiddenColourValues::preserved : HiddenColourValues::notApplicable)};
    }

    // Steps before the pixel work.
    const std::string outputModel = out.rgbOutput ? "RGB" : "Gray";
    if (facts.indexed)
        steps.push_back(AppliedTransformation::paletteExpanded(outputModel));
    if (region.x != 0 || region.y != 0 || region.width != decoded.pixelSize.width ||
        region.height != decoded.pixelSize.height)
        steps.push_back(AppliedTransformation::cropped(region, decoded.pixelSize));
    if (out.outputBits != facts.bits) {
        steps.push_back(AppliedTransformation::bitDepthChanged(facts.bits, facts.floatingPoint, out.outputBits,
                                                               transform.bitDepth));
        const std::string sourceDepth =
            numberText::integer(facts.bits) + (facts.floatingPoint ? "-bit floating point" : "-bit");
        if (out.outputBits < facts.bits || facts.floatingPoint)
            warnings.push_back({EngineWarning::Code::bitDepthReduced, "Bit depth reduced from " + sourceDepth + " to " +
                                                                          numberText::integer(out.outputBits) +
                                                                          "-bit, as requested."});
    }
    using Slot = IntegerRaster::AlphaSlot;
    const Slot outputSlot = outputHasAlpha ? Slot::straight : (out.rgbOutput ? Slot::skipped : Slot::none);
    const Slot workingSlot = sourceHasAlpha ? Slot::straight : (out.rgbOutput ? Slot::skipped : Slot::none);
    IntegerRaster raster(geometry.contentSize.width, geometry.contentSize.height, out.outputBits, out.rgbOutput ? 3 : 1,
                         workingSlot, targetSpace);

    std::optional<std::string> workingPrecision;
    std::optional<std::string> workingSpaceName;
    std::optional<GamutReport> gamut;
    const PreparationPath path = out.floatingPointRoute ? PreparationPath::floatingPoint : PreparationPath::integer;

    if (out.floatingPointRoute) {
        // The premultiplied working buffer in an extended-range space.
        const bool linear = transform.resampling == ResamplingMethod::lanczos3Linear;
        const ColourSpace::Ptr base = out.rgbOutput ? targetSpace : ColourSpace::sRGB();
        ColourSpace::Ptr workingSpace = linear ? base->extendedLinearVariant() : base->extendedVariant();
        if (!workingSpace)
            workingSpace = base;
        workingSpaceName = workingSpace->name()
                               ? *workingSpace->name()
                               : "extended " + std::string(linear ? "linear " : "") + colourSpaceText(base.get());

        platform::PixelFormat format;
        format.bitsPerComponent = out.halfPrecision ? 16 : 32;
        format.bitsPerPixel = out.halfPrecision ? 64 : 128;
        format.colourSpace = workingSpace;
        format.bitmapInfo = {
            platform::AlphaInfo::premultipliedLast,
            out.halfPrecision ? platform::ByteOrder::order16Little : platform::ByteOrder::order32Little, true};
        // The region's rows are converted as they are used and the gamut is
        // counted on them as they pass; resampled or not, rows go straight into
        // the raster: no buffer of the region's or the content's size exists.
        const bool countsGamut = out.convertsColour && out.rgbOutput;
        pixelConversion::GamutCount gamutCount{gamutTolerance, {}};
        if (geometry.resamples) {
            pixelConversion::resampleRegionInto(image, region.x, region.y, region.width, region.height, format,
                                                geometry.contentSize.width, geometry.contentSize.height, linear,
                                                out.halfPrecision, raster.data().data(), raster.bytesPerRow(),
                                                raster.vImageFormat(), countsGamut ? &gamutCount : nullptr);
        } else {
            pixelConversion::convertRegionThrough(image, region.x, region.y, region.width, region.height, format,
                                                  out.halfPrecision, raster.data().data(), raster.bytesPerRow(),
                                                  raster.vImageFormat(), countsGamut ? &gamutCount : nullptr);
        }

        if (out.convertsColour) {
            steps.push_back(AppliedTransformation::colourConverted(colourSpaceText(&sourceSpace),
                                                                   colourSpaceText(targetSpace.get())));
            if (sourceSpace.model() == ColourModel::monochrome)
                steps.push_back(AppliedTransformation::colourModelChanged());
            if (countsGamut) {
                const auto& count = gamutCount.result;
                gamut = GamutReport{count.count, region.width * region.height, count.maxExcursion, *workingSpaceName};
                if (count.count >= 1)
                    warnings.push_back(
                        {EngineWarning::Code::gamutClipped,
                         numberText::integer(count.count) +
                             " visible pixels lie outside the sRGB gamut and were clipped by the conversion."});
            }
        }
        if (geometry.resamples) {
            steps.push_back(AppliedTransformation::resampled(geometry, transform.resampling));
            if (geometry.upscales)
                steps.push_back(AppliedTransformation::upscalingApplied());
            assumptions.push_back("Resampled in " + lightText(transform.resampling) + " with premultiplied alpha.");
        }
        if (sourceHasAlpha && outputHasAlpha)
            warnings.push_back({EngineWarning::Code::hiddenColourNotPreserved,
                                "Colour values under fully transparent pixels were set to zero by premultiplied "
                                "processing; visible rendering is "
                                "unaffected."});
        workingPrecision = out.halfPrecision ? "float16" : "float32";
    } else {
        // One conversion straight into the raster.
        pixelConversion::convertRegion(image, region.x, region.y, region.width, region.height, raster.data().data(),
                                       raster.bytesPerRow(), raster.vImageFormat());
    }

    // Background and flatten colours as output-space samples.
    std::optional<std::vector<std::int64_t>> backgroundSamples;
    std::optional<std::vector<std::int64_t>> flattenSamples;
    if (backgroundColour)
        backgroundSamples =
            raster.backgroundSamples(backgroundColour->red, backgroundColour->green, backgroundColour->blue);
    if (flattensTransparency)
        flattenSamples = raster.backgroundSamples(transform.flattenBackground->red, transform.flattenBackground->green,
                                                  transform.flattenBackground->blue);

    // Canvas and alpha.
    if (addsPadding)
        steps.push_back(AppliedTransformation::canvasExtended(geometry, transform.background));
    if (backgroundColour && (addsPadding || regionHasTransparentPixels))
        steps.push_back(AppliedTransformation::backgroundComposited(*backgroundSamples));
    if (flattensTransparency)
        steps.push_back(AppliedTransformation::transparencyFlattened(*flattenSamples));
    if (removesAlphaChannel)
        steps.push_back(AppliedTransformation::alphaChannelRemoved(backgroundColour && regionHasTransparentPixels));
    if (outputHasAlpha && !sourceHasAlpha)
        steps.push_back(AppliedTransformation::alphaChannelAdded());

    if (addsPadding || flattensTransparency || sourceHasAlpha != outputHasAlpha ||
        (backgroundColour && regionHasTransparentPixels)) {
        if (backgroundColour || flattensTransparency)
            assumptions.push_back("Compositing uses gamma-encoded values in the output colour space, matching how "
                                  "browsers display transparency.");
        raster =
            raster.compositedOnCanvas(geometry.canvasSize.width, geometry.canvasSize.height, geometry.contentOrigin.x,
                                      geometry.contentOrigin.y, backgroundSamples, flattenSamples, outputSlot);
    }

    // The reference takes the raster's samples: no second copy of the output
    // exists beside the decoded source.
    platform::PlatformImage reference = std::move(raster).intoImage();
    const HiddenColourValues hidden =
        !outputHasAlpha
            ? HiddenColourValues::notApplicable
            : (sourceHasAlpha && out.floatingPointRoute ? HiddenColourValues::zeroed : HiddenColourValues::preserved);
    return PreparedReference{
        reference, ImagePreparer::describe(
                       decoded, reference, outputModel, path, workingPrecision, workingSpaceName,
                       geometry.resamples ? std::optional<ResamplingMethod>(transform.resampling) : std::nullopt,
                       geometry, std::move(steps), std::move(assumptions), gamut, std::move(warnings),
                       outputHasAlpha ? AlphaRepresentation::straight : AlphaRepresentation::none, hidden)};
}

} // namespace veltrane
