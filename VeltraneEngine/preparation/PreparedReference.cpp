#include "VeltraneEngine/preparation/PreparedReference.h"

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane {

namespace {

// The sentences name the component that did the work; here that is Little CMS
// for colour and our own resampler for Lanczos scaling.
constexpr std::string_view colourConversionMethod = " by Little CMS; rendering intent: Little CMS default.";
constexpr std::string_view lanczosResamplerName = "Veltrane Lanczos";

std::string sampleList(const std::vector<std::int64_t>& samples)
{
    std::string text = "[";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += numberText::integer(samples[i]);
    }
    return text + "]";
}

AppliedTransformation make(AppliedTransformation::Kind kind, std::string detail)
{
    return AppliedTransformation{kind, std::move(detail)};
}

template <typename T, typename Read>
std::optional<T> optionalRecord(const Json& object, std::string_view key, Read read)
{
    const Json* member = json::optionalMember(object, key);
    return member ? std::optional<T>(read(*member)) : std::nullopt;
}

template <typename T> Json listToJson(const std::vector<T>& items)
{
    Json array = Json::array();
    for (const T& item : items)
        array.push_back(item.toJson());
    return array;
}

} // namespace

std::string_view rawValue(AlphaRepresentation value) { return alphaRepresentationNames.name(value); }
std::string_view rawValue(HiddenColourValues value) { return hiddenColourValuesNames.name(value); }
std::string_view rawValue(PreparationPath value) { return preparationPathNames.name(value); }
std::string_view rawValue(AppliedTransformation::Kind kind) { return AppliedTransformation::kindNames.name(kind); }

std::string colourSpaceText(const platform::ColourSpace* space)
{
    if (space && space->name())
        return *space->name();
    const std::optional<ICCProfileSummary> summary = ICCProfileSummary::of(space);
    return "embedded ICC profile (" + numberText::integer(summary ? summary->byteCount : 0) + " bytes)";
}

AppliedTransformation AppliedTransformation::orientationNormalized(std::int64_t orientation)
{
    return make(Kind::orientationNormalized, "EXIF orientation " + numberText::integer(orientation) +
                                                 " applied by moving whole pixels; no resampling.");
}

AppliedTransformation AppliedTransformation::subjectIsolated(const SubjectMaskReference& mask)
{
    return make(Kind::subjectIsolated,
                "Approved subject mask " + mask.maskSHA256.substr(0, 12) + " applied as alpha at the full " +
                    mask.size.description() +
                    " source resolution, before any crop or resampling: alpha = source alpha \u00D7 mask; "
                    "colour values copied unchanged. No pixels were generated.");
}

AppliedTransformation AppliedTransformation::profileAssigned(std::string_view spaceText)
{
    return make(Kind::profileAssigned, "No embedded profile. Interpreted as " + std::string(spaceText) +
                                           "; that profile is embedded in the output.");
}

AppliedTransformation AppliedTransformation::paletteExpanded(std::string_view outputColourModel)
{
    return make(Kind::paletteExpanded, "Palette colours expanded to " + std::string(outputColourModel) + " values.");
}

AppliedTransformation AppliedTransformation::cropped(const PixelRect& region, PixelSize sourceSize)
{
    return make(Kind::cropped, "Region " + region.description() + " of the " + sourceSize.description() + " source.");
}

AppliedTransformation AppliedTransformation::bitDepthChanged(std::int64_t sourceBits, bool sourceIsFloatingPoint,
                                                             std::int64_t outputBits, BitDepthPolicy policy)
{
    const std::string sourceDepth =
        numberText::integer(sourceBits) + (sourceIsFloatingPoint ? "-bit floating point" : "-bit");
    return make(Kind::bitDepthChanged, sourceDepth + " \u2192 " + numberText::integer(outputBits) +
                                           "-bit, by explicit policy " + std::string(rawValue(policy)) + ".");
}

AppliedTransformation AppliedTransformation::colourConverted(std::string_view sourceSpaceText,
                                                             std::string_view targetSpaceText)
{
    return make(Kind::colourConverted, std::string(sourceSpaceText) + " \u2192 " + std::string(targetSpaceText) +
                                           std::string(colourConversionMethod));
}

AppliedTransformation AppliedTransformation::colourModelChanged()
{
    return make(Kind::colourModelChanged, "Greyscale \u2192 RGB.");
}

AppliedTransformation AppliedTransformation::resampled(const GeometryPlan& plan, ResamplingMethod method)
{
    const std::string_view light =
        method == ResamplingMethod::lanczos3Linear ? "linear light" : "the output colour space's gamma encoding";
    return make(Kind::resampled, PixelSize{plan.region.width, plan.region.height}.description() + " \u2192 " +
                                     plan.contentSize.description() + " with " + std::string(rawValue(method)) + " (" +
                                     std::string(lanczosResamplerName) + ", " + std::string(light) +
                                     ", premultiplied alpha); scale " + numberText::fixed(plan.scaleX, 5) + " \u00D7 " +
                                     numberText::fixed(plan.scaleY, 5) + ", anisotropy " +
                                     numberText::scientific(plan.anisotropy, 2) + ".");
}

AppliedTransformation AppliedTransformation::upscalingApplied()
{
    return make(Kind::resampled, "Upscaling applied, as explicitly permitted.");
}

AppliedTransformation AppliedTransformation::canvasExtended(const GeometryPlan& plan,
                                                            const CanvasBackground& background)
{
    const std::string fill = background.isTransparent() ? "transparent" : "background " + background.description();
    return make(Kind::canvasExtended, "Canvas " + plan.canvasSize.description() + "; content " +
                                          plan.contentSize.description() + " at (" +
                                          numberText::integer(plan.contentOrigin.x) + ", " +
                                          numberText::integer(plan.contentOrigin.y) + "); " + fill + ".");
}

AppliedTransformation AppliedTransformation::backgroundComposited(const std::vector<std::int64_t>& samples)
{
    return make(Kind::backgroundComposited,
                "Canvas background composited; output-space values " + sampleList(samples) + ".");
}

AppliedTransformation AppliedTransformation::transparencyFlattened(const std::vector<std::int64_t>& samples)
{
    return make(Kind::transparencyFlattened,
                "Non-opaque pixels composited onto the flatten background; output-space values " + sampleList(samples) +
                    ".");
}

AppliedTransformation AppliedTransformation::alphaChannelRemoved(bool compositedOntoBackground)
{
    const std::string_view reason = compositedOntoBackground
                                        ? "The content was composited onto the solid canvas background"
                                        : "Every pixel was opaque";
    return make(Kind::alphaChannelRemoved, std::string(reason) + "; the alpha channel is not written.");
}

AppliedTransformation AppliedTransformation::alphaChannelAdded()
{
    return make(Kind::alphaChannelAdded, "Alpha added for the transparent canvas.");
}

Json AppliedTransformation::toJson() const { return Json{{"kind", std::string(rawValue(kind))}, {"detail", detail}}; }

AppliedTransformation AppliedTransformation::fromJson(const Json& value)
{
    json::requireObject(value, "AppliedTransformation");
    return AppliedTransformation{kindNames.read(json::requireMember(value, "kind")),
                                 json::requireString(value, "detail")};
}

Json SourceSummary::toJson() const
{
    Json object{
        {"fileName", fileName},
        {"typeIdentifier", typeIdentifier},
        {"encodedPixelSize", encodedPixelSize.toJson()},
        {"displayPixelSize", displayPixelSize.toJson()},
    };
    json::putOptional(object, "colourModel", colourModel);
    json::putOptional(object, "bitsPerComponent", bitsPerComponent);
    if (embeddedICCProfile)
        object["embeddedICCProfile"] = embeddedICCProfile->toJson();
    json::putOptional(object, "sha256", sha256);
    return object;
}

SourceSummary SourceSummary::fromJson(const Json& value)
{
    json::requireObject(value, "SourceSummary");
    SourceSummary summary;
    summary.fileName = json::requireString(value, "fileName");
    summary.typeIdentifier = json::requireString(value, "typeIdentifier");
    summary.encodedPixelSize = PixelSize::fromJson(json::requireMember(value, "encodedPixelSize"));
    summary.displayPixelSize = PixelSize::fromJson(json::requireMember(value, "displayPixelSize"));
    summary.colourModel = json::optionalString(value, "colourModel");
    summary.bitsPerComponent = json::optionalInteger(value, "bitsPerComponent");
    summary.embeddedICCProfile =
        optionalRecord<ICCProfileSummary>(value, "embeddedICCProfile", ICCProfileSummary::fromJson);
    summary.sha256 = json::optionalString(value, "sha256");
    return summary;
}

Json GamutReport::toJson() const
{
    return Json{{"outOfGamutPixels", outOfGamutPixels},
                {"totalPixels", totalPixels},
                {"maxExcursion", maxExcursion},
                {"measuredIn", measuredIn}};
}

GamutReport GamutReport::fromJson(const Json& value)
{
    json::requireObject(value, "GamutReport");
    return GamutReport{json::requireInteger(value, "outOfGamutPixels"), json::requireInteger(value, "totalPixels"),
                       json::requireDouble(value, "maxExcursion"), json::requireString(value, "measuredIn")};
}

Json PreparedReferenceDescription::toJson() const
{
    Json object{
        {"source", source.toJson()},
        {"pixelSize", pixelSize.toJson()},
        {"orientationTag", orientationTag},
        {"colourModel", colourModel},
        {"bitsPerComponent", bitsPerComponent},
        {"alpha", std::string(rawValue(alpha))},
        {"hiddenColourValues", std::string(rawValue(hiddenColourValues))},
        {"path", std::string(rawValue(path))},
        {"geometry", geometry.toJson()},
        {"transformations", listToJson(transformations)},
        {"renderingAssumptions", renderingAssumptions},
        {"warnings", listToJson(warnings)},
        {"bufferBytes", bufferBytes},
    };
    json::putOptional(object, "colourSpaceName", colourSpaceName);
    if (iccProfile)
        object["iccProfile"] = iccProfile->toJson();
    json::putOptional(object, "workingPrecision", workingPrecision);
    json::putOptional(object, "workingSpace", workingSpace);
    if (resampling)
        object["resampling"] = std::string(rawValue(*resampling));
    if (gamut)
        object["gamut"] = gamut->toJson();
    return object;
}

PreparedReferenceDescription PreparedReferenceDescription::fromJson(const Json& value)
{
    json::requireObject(value, "PreparedReferenceDescription");
    PreparedReferenceDescription d;
    d.source = SourceSummary::fromJson(json::requireMember(value, "source"));
    d.pixelSize = PixelSize::fromJson(json::requireMember(value, "pixelSize"));
    d.orientationTag = json::requireInteger(value, "orientationTag");
    d.colourModel = json::requireString(value, "colourModel");
    d.colourSpaceName = json::optionalString(value, "colourSpaceName");
    d.iccProfile = optionalRecord<ICCProfileSummary>(value, "iccProfile", ICCProfileSummary::fromJson);
    d.bitsPerComponent = json::requireInteger(value, "bitsPerComponent");
    d.alpha = alphaRepresentationNames.read(json::requireMember(value, "alpha"));
    d.hiddenColourValues = hiddenColourValuesNames.read(json::requireMember(value, "hiddenColourValues"));
    d.path = preparationPathNames.read(json::requireMember(value, "path"));
    d.workingPrecision = json::optionalString(value, "workingPrecision");
    d.workingSpace = json::optionalString(value, "workingSpace");
    d.resampling = optionalRecord<ResamplingMethod>(value, "resampling",
                                                    [](const Json& v) { return resamplingMethodNames.read(v); });
    d.geometry = GeometryPlan::fromJson(json::requireMember(value, "geometry"));
    d.transformations =
        json::requireArrayOf<AppliedTransformation>(value, "transformations", AppliedTransformation::fromJson);
    d.renderingAssumptions = json::requireArrayOf<std::string>(value, "renderingAssumptions", json::asString);
    d.gamut = optionalRecord<GamutReport>(value, "gamut", GamutReport::fromJson);
    d.warnings = json::requireArrayOf<EngineWarning>(value, "warnings", EngineWarning::fromJson);
    d.bufferBytes = json::requireInteger(value, "bufferBytes");
    return d;
}

} // namespace veltrane
