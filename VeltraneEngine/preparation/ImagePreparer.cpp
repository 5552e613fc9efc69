#include "VeltraneEngine/preparation/ImagePreparer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/SourceFormat.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/pixels/IntegerRaster.h"
#include "VeltraneEngine/pixels/PixelConversion.h"
#include "VeltraneEngine/pixels/PixelLayout.h"
#include "VeltraneEngine/pixels/TransparencySearchingRows.h"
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

SourceFacts settleSource(const ColourSpace::Ptr& space, const platform::PlatformImage::Layout& layout)
{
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
    const platform::BitmapInfo info = layout.bitmapInfo;
    facts.hasAlpha = info.hasAlpha();
    facts.premultiplied = info.isPremultiplied();
    facts.floatingPoint = info.floatComponents;
    facts.bits = layout.bitsPerComponent;
    return facts;
}

// What preparation knows of the decoded frame before its pixels.
struct SourceFrame {
    const SourceInspection& inspection;
    PixelSize pixelSize;
    std::int64_t orientationTag = 1;
    bool orientationWasNormalized = false;
    const ColourSpace::Ptr& colourSpace;
    const platform::PlatformImage::Layout& layout;
};

SourceFrame frameOf(const DecodedImage& decoded)
{
    return {decoded.inspection,          decoded.pixelSize,
            decoded.orientationTag,      decoded.orientationWasNormalized,
            decoded.image.colourSpace(), decoded.image.layout()};
}

SourceFrame frameOf(const OpenedFrame& frame)
{
    return {frame.inspection,
            frame.pixelSize(),
            frame.orientationTag(),
            frame.normalising,
            frame.description.colourSpace,
            frame.description.layout};
}

// The description of a finished reference image made from a decoded frame:
// the source summary from its inspection, the facts of the image, and the
// route, steps, assumptions and losses as handed in. Cannot fail.
PreparedReferenceDescription describe(const SourceFrame& source, const platform::PlatformImage& image,
                                      std::string outputColourModel, PreparationPath path,
                                      std::optional<std::string> workingPrecision,
                                      std::optional<std::string> workingSpace,
                                      std::optional<ResamplingMethod> resampling, const GeometryPlan& geometry,
                                      std::vector<AppliedTransformation> transformations,
                                      std::vector<std::string> renderingAssumptions, std::optional<GamutReport> gamut,
                                      std::vector<EngineWarning> warnings, AlphaRepresentation alpha,
                                      HiddenColourValues hiddenColourValues)
{
    const SourceInspection& inspection = source.inspection;
    PreparedReferenceDescription d;
    d.source.fileName = inspection.fileName;
    d.source.typeIdentifier = inspection.typeIdentifier;
    d.source.encodedPixelSize = inspection.encodedPixelSize;
    d.source.displayPixelSize = inspection.displayPixelSize;
    d.source.colourModel = inspection.colourModel.knownValue();
    d.source.bitsPerComponent = inspection.bitsPerComponent.knownValue();
    d.source.embeddedICCProfile = inspection.embeddedICCProfile;
    d.pixelSize = {image.width(), image.height()};
    d.orientationTag = source.orientationTag;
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

// Everything preparation settles before the pixel work, in the order its
// refusals come: the source, the output, extended range, transparency. What
// follows from whether the region has transparent pixels is settled with that
// finding: before the pixel work where the decoded image is at hand, after it
// where the finding is made on the rows as they pass.
struct Decisions {
    SourceFacts facts;
    preparationPlanner::OutputResolution out;
    bool sourceHasAlpha = false;
    bool transparencySettled = false;
    bool regionHasTransparentPixels = false;
    bool addsPadding = false;
    bool flattenColourGiven = false;
    bool outputHasAlpha = false;
    bool flattensTransparency = false;
    bool removesAlphaChannel = false;
    ColourSpace::Ptr targetSpace;
    std::vector<AppliedTransformation> steps;
    std::vector<std::string> assumptions;
    std::vector<EngineWarning> warnings;
    // Nothing to change: the decoded image is the reference.
    bool keepsDecodedImage = false;
};

// What follows from whether the region has transparent pixels, for a source
// described before any pixel work: shared by the decisions on the pixels and
// by the choice between rows and the whole image, made on the inspection.
struct TransparencyOutcome {
    // Transparent pixels the encoder cannot store, and no flatten colour.
    bool refused = false;
    bool flattensTransparency = false;
    bool removesAlphaChannel = false;
    // Nothing to change: the decoded image is the reference.
    bool keepsDecodedImage = false;
};

TransparencyOutcome transparencyOutcome(bool sourceHasAlpha, bool premultiplied, std::int64_t sourceBits,
                                        const preparationPlanner::OutputResolution& out,
                                        bool regionHasTransparentPixels, const TransformRequest& transform,
                                        const GeometryPlan& geometry, const EncoderDescriptor& encoder)
{
    TransparencyOutcome outcome;
    const bool addsPadding = geometry.canvasSize != geometry.contentSize;
    const bool flattenColourGiven = transform.flattenBackground.has_value();
    // Transparent pixels of the source or of transparent padding that the
    // encoder has no alpha channel to store.
    const bool encoderCannotStoreTransparency = !encoder.supportsAlpha && transform.background.isTransparent() &&
                                                (regionHasTransparentPixels || addsPadding);
    outcome.refused = encoderCannotStoreTransparency && !flattenColourGiven;
    // The flatten colour fills what the encoder cannot store.
    outcome.flattensTransparency = encoderCannotStoreTransparency && flattenColourGiven;
    // The source's alpha channel is dropped without a flatten; an encoder without
    // alpha that converts the colour records no removal of its own.
    outcome.removesAlphaChannel = sourceHasAlpha && !out.outputHasAlpha && !outcome.flattensTransparency &&
                                  !(!encoder.supportsAlpha && out.convertsColour);
    // Premultiplied pixels never pass as they are: the reference promises
    // straight alpha, so they take the integer route, which un-premultiplies them.
    outcome.keepsDecodedImage = !out.floatingPointRoute && sourceHasAlpha == out.outputHasAlpha &&
                                geometry.isIdentity() && !outcome.flattensTransparency &&
                                !outcome.removesAlphaChannel && out.outputBits == sourceBits && !premultiplied;
    return outcome;
}

// The decisions that follow from whether the region has transparent pixels:
// the refusal of transparency the encoder cannot store, flattening, the
// alpha channel's removal and whether the decoded image is the reference.
// Each warning it adds follows the notices that do not depend on pixels.
void settleTransparency(Decisions& d, bool regionHasTransparentPixels, const TransformRequest& transform,
                        const GeometryPlan& geometry, const EncoderDescriptor& encoder)
{
    d.transparencySettled = true;
    d.regionHasTransparentPixels = regionHasTransparentPixels;
    const TransparencyOutcome outcome =
        transparencyOutcome(d.sourceHasAlpha, d.facts.premultiplied, d.facts.bits, d.out, regionHasTransparentPixels,
                            transform, geometry, encoder);
    if (outcome.refused)
        throw EngineError(Category::invalidRequest,
                          "The image has transparent pixels and this encoder cannot store transparency. Choose a "
                          "flatten background or a format with alpha.",
                          {{"issue", "alpha"}, {"encoder", encoder.id}});
    d.flattensTransparency = outcome.flattensTransparency;
    d.removesAlphaChannel = outcome.removesAlphaChannel;
    if (d.flattenColourGiven && !d.flattensTransparency)
        d.warnings.push_back({EngineWarning::Code::flattenBackgroundUnused,
                              "A flatten background was given but no pixel needed flattening."});
    d.keepsDecodedImage = outcome.keepsDecodedImage;
}

// image holds the decoded pixels, or is null where they are not at hand: a
// floating-point source then cannot be decided, and a source with alpha is
// left with its transparency unsettled.
Decisions decide(const SourceFrame& source, const platform::PlatformImage* image, const TransformRequest& transform,
                 const GeometryPlan& geometry, const EncoderDescriptor& encoder)
{
    const SourceInspection& inspection = source.inspection;
    const auto pixels = [&]() -> const platform::PlatformImage& {
        if (!image)
            throw EngineError(Category::internalFailure, "Preparation needs the whole decoded image.");
        return *image;
    };

    // Colour space, geometry, output rules.
    Decisions d;
    d.facts = settleSource(source.colourSpace, source.layout);
    const SourceFacts& facts = d.facts;
    const ColourSpace& sourceSpace = *facts.sourceSpace;
    if (geometry.sourceSize != source.pixelSize)
        throw EngineError(Category::internalFailure, "The geometry plan does not match the decoded image.");

    preparationPlanner::SourceDescription description;
    description.isRGB = isRGB(sourceSpace);
    description.bits = facts.bits;
    description.floatingPoint = facts.floatingPoint;
    description.hasAlpha = facts.hasAlpha;
    // A profile with sRGB's colours is sRGB whatever its bytes (most cameras and
    // phones embed their own): read as it is, not converted sRGB to sRGB.
    description.isSRGB = sourceSpace.hasSRGBColours();
    description.noEmbeddedProfile = !inspection.embeddedICCProfile;
    d.out = preparationPlanner::resolveOutput(description, transform, geometry, encoder);
    const preparationPlanner::OutputResolution& out = d.out;

    // Values a float source holds beyond the standard range would be clipped.
    if (facts.floatingPoint && pixelConversion::hasExtendedRangeValues(pixels(), extendedRangeTolerance))
        throw EngineError(
            Category::unsupportedFormat,
            "The source has values outside the standard range (extended dynamic range); tone mapping is not available.",
            {{"issue", "extendedRange"}});

    d.sourceHasAlpha = facts.hasAlpha;
    d.addsPadding = geometry.canvasSize != geometry.contentSize;
    d.flattenColourGiven = transform.flattenBackground.has_value();
    d.outputHasAlpha = out.outputHasAlpha;
    d.targetSpace = transform.colour == ColourPolicy::convertToSRGB ? ColourSpace::sRGB() : facts.sourceSpace;

    // What happened before preparation, and how an untagged source was read.
    if (source.orientationWasNormalized)
        d.steps.push_back(
            AppliedTransformation::orientationNormalized(inspection.orientation.knownValue().value_or(1)));
    if (transform.subjectMask)
        d.steps.push_back(AppliedTransformation::subjectIsolated(*transform.subjectMask));
    if (!inspection.embeddedICCProfile) {
        const std::string spaceText = colourSpaceText(&sourceSpace);
        d.steps.push_back(AppliedTransformation::profileAssigned(spaceText));
        d.assumptions.push_back("Untagged source interpreted as " + spaceText + " (system default for untagged " +
                                (isRGB(sourceSpace) ? "RGB" : "greyscale") +
                                " images). The original colour space is not known.");
    }

    // Notices that do not depend on pixels.
    if (inspection.hasGainMap)
        d.warnings.push_back({EngineWarning::Code::gainMapNotCarried,
                              "The HDR gain map was not used or carried; only the "
                              "standard-dynamic-range base image was processed, as requested."});
    if (inspection.hasAncillaryMetadata)
        d.warnings.push_back({EngineWarning::Code::metadataNotCarried,
                              "Source metadata (EXIF, GPS, IPTC, TIFF) is not carried into the "
                              "output unless a metadata policy is chosen."});

    // Transparency: an alpha channel alone proves nothing, only a pixel of the
    // region below full opacity needs compositing or flattening. Without the
    // decoded image the finding waits for the rows.
    if (!d.sourceHasAlpha)
        settleTransparency(d, false, transform, geometry, encoder);
    else if (image)
        settleTransparency(d,
                           regionHasNonOpaquePixels(*image, geometry.region.x, geometry.region.y, geometry.region.width,
                                                    geometry.region.height),
                           transform, geometry, encoder);
    return d;
}

// The reference the decoded image itself is.
PreparedReference keptDecodedImage(const SourceFrame& source, const platform::PlatformImage& image, Decisions d,
                                   const GeometryPlan& geometry)
{
    return PreparedReference{
        image,
        describe(source, image, d.out.rgbOutput ? "RGB" : "Gray", PreparationPath::exact, std::nullopt, std::nullopt,
                 std::nullopt, geometry, std::move(d.steps), std::move(d.assumptions), std::nullopt,
                 std::move(d.warnings), d.sourceHasAlpha ? AlphaRepresentation::straight : AlphaRepresentation::none,
                 d.sourceHasAlpha ? HiddenColourValues::preserved : HiddenColourValues::notApplicable)};
}

// Where the region's pixels come from: the whole decoded image, or the
// decoder's rows; for a source whose transparency is not yet settled, rows
// that search the region for it as they pass.
struct RegionPixels {
    const platform::PlatformImage* image = nullptr;
    SourceRows* rows = nullptr;
    const TransparencySearchingRows* transparencySearch = nullptr;
};

// The pixel work into a new raster, then the canvas and alpha steps.
PreparedReference prepareRaster(const SourceFrame& source, RegionPixels pixels, Decisions d,
                                const TransformRequest& transform, const GeometryPlan& geometry,
                                const EncoderDescriptor& encoder)
{
    const SourceFacts& facts = d.facts;
    const ColourSpace& sourceSpace = *facts.sourceSpace;
    const preparationPlanner::OutputResolution& out = d.out;
    const PixelRect& region = geometry.region;
    const ColourSpace::Ptr& targetSpace = d.targetSpace;
    const RGBColour* backgroundColour = transform.background.colourValue();
    std::vector<AppliedTransformation>& steps = d.steps;
    std::vector<std::string>& assumptions = d.assumptions;
    // The pixel work's warnings follow those settled before it and with the transparency.
    std::vector<EngineWarning> warnings;

    // Steps before the pixel work.
    const std::string outputModel = out.rgbOutput ? "RGB" : "Gray";
    if (facts.indexed)
        steps.push_back(AppliedTransformation::paletteExpanded(outputModel));
    if (region.x != 0 || region.y != 0 || region.width != source.pixelSize.width ||
        region.height != source.pixelSize.height)
        steps.push_back(AppliedTransformation::cropped(region, source.pixelSize));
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
    const Slot outputSlot = d.outputHasAlpha ? Slot::straight : (out.rgbOutput ? Slot::skipped : Slot::none);
    const Slot workingSlot = d.sourceHasAlpha ? Slot::straight : (out.rgbOutput ? Slot::skipped : Slot::none);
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
        pixelConversion::GamutCount* counting = countsGamut ? &gamutCount : nullptr;
        if (geometry.resamples) {
            const std::int64_t targetWidth = geometry.contentSize.width;
            const std::int64_t targetHeight = geometry.contentSize.height;
            if (pixels.rows)
                pixelConversion::resampleRegionInto(*pixels.rows, region.x, region.y, region.width, region.height,
                                                    format, targetWidth, targetHeight, linear, out.halfPrecision,
                                                    raster.data().data(), raster.bytesPerRow(), raster.vImageFormat(),
                                                    counting);
            else
                pixelConversion::resampleRegionInto(*pixels.image, region.x, region.y, region.width, region.height,
                                                    format, targetWidth, targetHeight, linear, out.halfPrecision,
                                                    raster.data().data(), raster.bytesPerRow(), raster.vImageFormat(),
                                                    counting);
        } else if (pixels.rows) {
            pixelConversion::convertRegionThrough(*pixels.rows, region.x, region.y, region.width, region.height, format,
                                                  out.halfPrecision, raster.data().data(), raster.bytesPerRow(),
                                                  raster.vImageFormat(), counting);
        } else {
            pixelConversion::convertRegionThrough(*pixels.image, region.x, region.y, region.width, region.height,
                                                  format, out.halfPrecision, raster.data().data(), raster.bytesPerRow(),
                                                  raster.vImageFormat(), counting);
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
        if (d.sourceHasAlpha && d.outputHasAlpha)
            warnings.push_back({EngineWarning::Code::hiddenColourNotPreserved,
                                "Colour values under fully transparent pixels were set to zero by premultiplied "
                                "processing; visible rendering is "
                                "unaffected."});
        workingPrecision = out.halfPrecision ? "float16" : "float32";
    } else if (pixels.rows) {
        // One conversion straight into the raster.
        pixelConversion::convertRegion(*pixels.rows, region.x, region.y, region.width, region.height,
                                       raster.data().data(), raster.bytesPerRow(), raster.vImageFormat());
    } else {
        pixelConversion::convertRegion(*pixels.image, region.x, region.y, region.width, region.height,
                                       raster.data().data(), raster.bytesPerRow(), raster.vImageFormat());
    }

    // Nothing that follows reads a source pixel: the transparency the rows
    // were searched for is settled here.
    if (!d.transparencySettled) {
        const std::optional<bool> found =
            pixels.transparencySearch ? pixels.transparencySearch->regionHasNonOpaquePixels() : std::nullopt;
        if (!found)
            throw EngineError(Category::internalFailure, "Preparation needs the whole decoded image.");
        settleTransparency(d, *found, transform, geometry, encoder);
        if (d.keepsDecodedImage)
            throw EngineError(Category::internalFailure, "Preparation needs the whole decoded image.");
    }
    d.warnings.insert(d.warnings.end(), std::make_move_iterator(warnings.begin()),
                      std::make_move_iterator(warnings.end()));

    // Background and flatten colours as output-space samples.
    std::optional<std::vector<std::int64_t>> backgroundSamples;
    std::optional<std::vector<std::int64_t>> flattenSamples;
    if (backgroundColour)
        backgroundSamples =
            raster.backgroundSamples(backgroundColour->red, backgroundColour->green, backgroundColour->blue);
    if (d.flattensTransparency)
        flattenSamples = raster.backgroundSamples(transform.flattenBackground->red, transform.flattenBackground->green,
                                                  transform.flattenBackground->blue);

    // Canvas and alpha.
    if (d.addsPadding)
        steps.push_back(AppliedTransformation::canvasExtended(geometry, transform.background));
    if (backgroundColour && (d.addsPadding || d.regionHasTransparentPixels))
        steps.push_back(AppliedTransformation::backgroundComposited(*backgroundSamples));
    if (d.flattensTransparency)
        steps.push_back(AppliedTransformation::transparencyFlattened(*flattenSamples));
    if (d.removesAlphaChannel)
        steps.push_back(AppliedTransformation::alphaChannelRemoved(backgroundColour && d.regionHasTransparentPixels));
    if (d.outputHasAlpha && !d.sourceHasAlpha)
        steps.push_back(AppliedTransformation::alphaChannelAdded());

    if (d.addsPadding || d.flattensTransparency || d.sourceHasAlpha != d.outputHasAlpha ||
        (backgroundColour && d.regionHasTransparentPixels)) {
        if (backgroundColour || d.flattensTransparency)
            assumptions.push_back("Compositing uses gamma-encoded values in the output colour space, matching how "
                                  "browsers display transparency.");
        raster =
            raster.compositedOnCanvas(geometry.canvasSize.width, geometry.canvasSize.height, geometry.contentOrigin.x,
                                      geometry.contentOrigin.y, backgroundSamples, flattenSamples, outputSlot);
    }

    // The reference takes the raster's samples: no second copy of the output
    // exists beside the decoded source.
    platform::PlatformImage reference = std::move(raster).intoImage();
    const HiddenColourValues hidden = !d.outputHasAlpha                              ? HiddenColourValues::notApplicable
                                      : (d.sourceHasAlpha && out.floatingPointRoute) ? HiddenColourValues::zeroed
                                                                                     : HiddenColourValues::preserved;
    return PreparedReference{
        reference, describe(source, reference, outputModel, path, workingPrecision, workingSpaceName,
                            geometry.resamples ? std::optional<ResamplingMethod>(transform.resampling) : std::nullopt,
                            geometry, std::move(steps), std::move(assumptions), gamut, std::move(d.warnings),
                            d.outputHasAlpha ? AlphaRepresentation::straight : AlphaRepresentation::none, hidden)};
}

} // namespace

PreparedReference imagePreparer::prepare(const DecodedImage& decoded, const TransformRequest& transform,
                                         const GeometryPlan& geometry, const EncoderDescriptor& encoder)
{
    const SourceFrame source = frameOf(decoded);
    Decisions decisions = decide(source, &decoded.image, transform, geometry, encoder);
    if (decisions.keepsDecodedImage)
        return keptDecodedImage(source, decoded.image, std::move(decisions), geometry);
    return prepareRaster(source, {&decoded.image, nullptr, nullptr}, std::move(decisions), transform, geometry,
                         encoder);
}

bool imagePreparer::readsRowsInOrder(const SourceInspection& inspection, OrientationPolicy policy,
                                     const TransformRequest& transform, const GeometryPlan& geometry,
                                     const EncoderDescriptor& encoder)
{
    // Isolation reads the whole image first; only some formats' decoders give rows.
    if (transform.subjectMask)
        return false;
    const platform::SourceFormat* format = platform::sourceFormats::decoderOf(inspection.typeIdentifier);
    if (!format || !format->rows)
        return false;
    if (policy == OrientationPolicy::normalize && ImageDecoder::orientationToApply(inspection) != 1)
        return false;
    // Floating-point samples are searched for extended range, which refuses
    // the source, before any pixel work: decoded whole.
    const std::optional<std::int64_t> bits = inspection.bitsPerComponent.knownValue();
    const std::optional<bool> hasAlpha = inspection.hasAlpha.knownValue();
    const std::optional<preparationPlanner::SourceDescription> source =
        preparationPlanner::describeSource(inspection);
    const PixelRect& region = geometry.region;
    if (!source || source->floatingPoint || !bits || *bits < 8 || *bits % 8 != 0 || !hasAlpha || region.width < 1 ||
        region.height < 1 || geometry.contentSize.width < 1 || geometry.contentSize.height < 1)
        return false;
    try {
        const preparationPlanner::OutputResolution out =
            preparationPlanner::resolveOutput(*source, transform, geometry, encoder);
        // With an alpha channel, whether the region has transparent pixels is
        // only found as its rows pass, after the pixel work. The rows serve only
        // where either finding leads to the same start: no refusal and a new
        // raster. Elsewhere the source is decoded whole and searched first;
        // searching its rows in a first pass would decode it twice.
        for (const bool regionHasTransparentPixels : {false, true}) {
            const TransparencyOutcome outcome = transparencyOutcome(*hasAlpha, false, *bits, out,
                                                                    regionHasTransparentPixels && *hasAlpha, transform,
                                                                    geometry, encoder);
            if (outcome.refused || outcome.keepsDecodedImage)
                return false;
        }
        return true;
    } catch (const EngineError&) {
        // Refused before any pixel work: decoded whole, the source's own faults come first.
        return false;
    }
}

bool imagePreparer::readsRowsInOrder(const OpenedFrame& frame, const TransformRequest& transform,
                                     const GeometryPlan& geometry, const EncoderDescriptor& encoder)
{
    if (!readsRowsInOrder(frame.inspection, frame.policy, transform, geometry, encoder))
        return false;
    // The opened frame must bear out what its inspection said: a frame whose
    // decoded form differs is decoded whole.
    const platform::PlatformImage::Layout& layout = frame.description.layout;
    if (frame.normalising || layout.bitmapInfo.floatComponents || layout.bitsPerPixel % 8 != 0)
        return false;
    try {
        const Decisions decisions = decide(frameOf(frame), nullptr, transform, geometry, encoder);
        if (decisions.transparencySettled)
            return !decisions.keepsDecodedImage;
        for (const bool regionHasTransparentPixels : {false, true}) {
            Decisions settled = decisions;
            settleTransparency(settled, regionHasTransparentPixels, transform, geometry, encoder);
            if (settled.keepsDecodedImage)
                return false;
        }
        return true;
    } catch (const EngineError&) {
        return false;
    }
}

PreparedReference imagePreparer::prepare(DecodedRows& rows, const TransformRequest& transform,
                                         const GeometryPlan& geometry, const EncoderDescriptor& encoder)
{
    const SourceFrame source = frameOf(rows.frame());
    try {
        Decisions decisions = decide(source, nullptr, transform, geometry, encoder);
        if (decisions.transparencySettled && decisions.keepsDecodedImage)
            throw EngineError(Category::internalFailure, "Preparation needs the whole decoded image.");
        if (decisions.transparencySettled)
            return prepareRaster(source, {nullptr, &rows, nullptr}, std::move(decisions), transform, geometry, encoder);
        // The region's rows are searched for transparency as they pass, each once.
        const PixelRect& region = geometry.region;
        TransparencySearchingRows searched(
            rows, PixelLayout::of(source.layout, PixelLayout::ColourFacts::of(source.colourSpace.get())), region.x,
            region.y, region.width, region.height);
        return prepareRaster(source, {nullptr, &searched, &searched}, std::move(decisions), transform, geometry,
                             encoder);
    } catch (...) {
        // The rest of the source is decoded first: its own fault is reported
        // before preparation's, as when the source was decoded whole.
        if (!rows.ended())
            rows.finish();
        throw;
    }
}

} // namespace veltrane
