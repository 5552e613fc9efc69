/*
 * Turns each preparation step into a fixed English sentence and maps the records of a prepared
 * image to and from JSON. The factories compose a detail text and hand it to one helper that pairs
 * it with its kind. Each record type has one constexpr field table that serves both writing and
 * reading, so the two directions cannot drift apart. The description's table ties the others
 * together, since it holds the source summary, the transformations and the gamut report. No pixels
 * are touched and no mutable state is kept; the caller puts the records in the order applied.
 */
#include "VeltraneEngine/preparation/PreparedReference.h"

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// The sentences name the component that did the work; here that is Little CMS
// for colour and our own resampler for Lanczos scaling.
constexpr std::string_view colourConversionMethod = " by Little CMS; rendering intent: Little CMS default.";
// Becomes part of the stored detail text, so changing it makes new scaling records compare unequal
// to stored ones for the same step.
constexpr std::string_view lanczosResamplerName = "Veltrane Lanczos";

// Writes the values in channel order: 255, 0, 12 becomes "[255, 0, 12]", a single grey value 128
// becomes "[128]", and an empty vector gives "[]".
std::string sampleList(const std::vector<std::int64_t>& samples)
{
    std::string text = "[";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The separator goes before every value but the first, which leaves no trailing comma to
        // trim.
        if (i > 0)
            text += ", ";
        text += numberText::integer(samples[i]);
    }
    return text + "]";
}

// Relies on aggregate initialisation, so the order here must match the member order in the struct:
// kind first, then detail. The text is taken by value and moved, which spares a copy for the
// temporaries the factories pass.
AppliedTransformation make(AppliedTransformation::Kind kind, std::string detail)
{
    return AppliedTransformation{kind, std::move(detail)};
}

using Description = PreparedReferenceDescription;

// The kind goes through its name table, so the names there are part of the stored format; renaming
// one affects records already written.
constexpr auto transformationFields =
    json::fields(json::required("kind", &AppliedTransformation::kind, AppliedTransformation::kindNames),
                 json::required("detail", &AppliedTransformation::detail));

// The optional entries are exactly the std::optional members. Keep the two in step when a member
// changes between always known and sometimes known.
constexpr auto summaryFields = json::fields(json::required("fileName", &SourceSummary::fileName),
                                            json::required("typeIdentifier", &SourceSummary::typeIdentifier),
                                            json::required("encodedPixelSize", &SourceSummary::encodedPixelSize),
                                            json::required("displayPixelSize", &SourceSummary::displayPixelSize),
                                            json::optional("colourModel", &SourceSummary::colourModel),
                                            json::optional("bitsPerComponent", &SourceSummary::bitsPerComponent),
                                            json::optional("embeddedICCProfile", &SourceSummary::embeddedICCProfile),
                                            json::optional("sha256", &SourceSummary::sha256));

constexpr auto gamutFields = json::fields(json::required("outOfGamutPixels", &GamutReport::outOfGamutPixels),
                                          json::required("totalPixels", &GamutReport::totalPixels),
                                          json::required("maxExcursion", &GamutReport::maxExcursion),
                                          json::required("measuredIn", &GamutReport::measuredIn));

// A member added to the struct needs an entry here too. Without one it is left out of the JSON and
// comes back with its default, so a description no longer equals itself after a round trip. Enum
// members also need their name table. The lists are required entries, even when they have no
// elements.
constexpr auto descriptionFields =
    json::fields(json::required("source", &Description::source), json::required("pixelSize", &Description::pixelSize),
                 json::required("orientationTag", &Description::orientationTag),
                 json::required("colourModel", &Description::colourModel),
                 json::optional("colourSpaceName", &Description::colourSpaceName),
                 json::optional("iccProfile", &Description::iccProfile),
                 json::required("bitsPerComponent", &Description::bitsPerComponent),
                 json::required("alpha", &Description::alpha, alphaRepresentationNames),
                 json::required("hiddenColourValues", &Description::hiddenColourValues, hiddenColourValuesNames),
                 json::required("path", &Description::path, preparationPathNames),
                 json::optional("workingPrecision", &Description::workingPrecision),
                 json::optional("workingSpace", &Description::workingSpace),
                 json::optional("resampling", &Description::resampling, resamplingMethodNames),
                 json::required("geometry", &Description::geometry),
                 json::required("transformations", &Description::transformations),
                 json::required("renderingAssumptions", &Description::renderingAssumptions),
                 json::optional("gamut", &Description::gamut), json::required("warnings", &Description::warnings),
                 json::required("bufferBytes", &Description::bufferBytes));

} // namespace

// These use the same tables as the JSON fields, so text shown elsewhere matches the stored names.
std::string_view rawValue(AlphaRepresentation value) { return alphaRepresentationNames.name(value); }
std::string_view rawValue(HiddenColourValues value) { return hiddenColourValuesNames.name(value); }
std::string_view rawValue(PreparationPath value) { return preparationPathNames.name(value); }
std::string_view rawValue(AppliedTransformation::Kind kind) { return AppliedTransformation::kindNames.name(kind); }

std::string colourSpaceText(const platform::ColourSpace* space)
{
    // The null test must come first, because it guards the call to name().
    if (space && space->name())
        return *space->name();
    // Reached by a null space as well as an unnamed one. An unnamed space with a 3144-byte profile
    // gives "embedded ICC profile (3144 bytes)"; with no summary the count is 0.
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
    // Twelve leading characters identify the mask in the sentence. substr clamps the length, so a
    // shorter hash is used whole.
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
    // The size must be that of the image before the crop, since the sentence places the region
    // within it.
    return make(Kind::cropped, "Region " + region.description() + " of the " + sourceSize.description() + " source.");
}

AppliedTransformation AppliedTransformation::bitDepthChanged(std::int64_t sourceBits, bool sourceIsFloatingPoint,
                                                             std::int64_t outputBits, BitDepthPolicy policy)
{
    // Only the source depth can be marked as floating point: 16 bits with the flag set reads
    // "16-bit floating point", without it "16-bit".
    const std::string sourceDepth =
        numberText::integer(sourceBits) + (sourceIsFloatingPoint ? "-bit floating point" : "-bit");
    return make(Kind::bitDepthChanged, sourceDepth + " \u2192 " + numberText::integer(outputBits) +
                                           "-bit, by explicit policy " + std::string(rawValue(policy)) + ".");
}

AppliedTransformation AppliedTransformation::colourConverted(std::string_view sourceSpaceText,
                                                             std::string_view targetSpaceText)
{
    // The method text brings its own leading space and closing full stop, so nothing is added
    // around it.
    return make(Kind::colourConverted, std::string(sourceSpaceText) + " \u2192 " + std::string(targetSpaceText) +
                                           std::string(colourConversionMethod));
}

AppliedTransformation AppliedTransformation::colourModelChanged()
{
    return make(Kind::colourModelChanged, "Greyscale \u2192 RGB.");
}

AppliedTransformation AppliedTransformation::resampled(const GeometryPlan& plan, ResamplingMethod method)
{
    // Every method other than lanczos3Linear is described as working in the gamma encoding; a new
    // method working in linear light must be added to this test.
    const std::string_view light =
        method == ResamplingMethod::lanczos3Linear ? "linear light" : "the output colour space's gamma encoding";
    // The starting size is the crop region, not the whole source, because scaling works on what
    // the crop left. Scales are written in fixed form, so 0.25 reads 0.25000. Anisotropy is in
    // scientific form, because a tiny distortion such as 0.000002 would round to zero at five
    // decimals.
    return make(Kind::resampled, PixelSize{plan.region.width, plan.region.height}.description() + " \u2192 " +
                                     plan.contentSize.description() + " with " + std::string(rawValue(method)) + " (" +
                                     std::string(lanczosResamplerName) + ", " + std::string(light) +
                                     ", premultiplied alpha); scale " + numberText::fixed(plan.scaleX, 5) + " \u00D7 " +
                                     numberText::fixed(plan.scaleY, 5) + ", anisotropy " +
                                     numberText::scientific(plan.anisotropy, 2) + ".");
}

AppliedTransformation AppliedTransformation::upscalingApplied()
{
    // Shares its kind with the scaling record, so an enlargement yields two resampled entries.
    // Code that counts or looks up steps by kind must allow for that; only the detail tells them
    // apart.
    return make(Kind::resampled, "Upscaling applied, as explicitly permitted.");
}

AppliedTransformation AppliedTransformation::canvasExtended(const GeometryPlan& plan,
                                                            const CanvasBackground& background)
{
    // A transparent background has no colour to state, so its description is used only for the
    // solid case.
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
    // False makes the sentence claim that every pixel was opaque. Nothing is checked here, so the
    // caller must have established that before passing it.
    const std::string_view reason = compositedOntoBackground
                                        ? "The content was composited onto the solid canvas background"
                                        : "Every pixel was opaque";
    return make(Kind::alphaChannelRemoved, std::string(reason) + "; the alpha channel is not written.");
}

AppliedTransformation AppliedTransformation::alphaChannelAdded()
{
    return make(Kind::alphaChannelAdded, "Alpha added for the transparent canvas.");
}

Json AppliedTransformation::toJson() const { return transformationFields.write(*this); }

// The detail is taken as stored and not rebuilt from the kind, so records written before a change
// of wording keep their old sentence.
AppliedTransformation AppliedTransformation::fromJson(const Json& value)
{
    return transformationFields.read(value, "AppliedTransformation");
}

Json SourceSummary::toJson() const { return summaryFields.write(*this); }

SourceSummary SourceSummary::fromJson(const Json& value) { return summaryFields.read(value, "SourceSummary"); }

Json GamutReport::toJson() const { return gamutFields.write(*this); }

GamutReport GamutReport::fromJson(const Json& value) { return gamutFields.read(value, "GamutReport"); }

Json PreparedReferenceDescription::toJson() const { return descriptionFields.write(*this); }

PreparedReferenceDescription PreparedReferenceDescription::fromJson(const Json& value)
{
    return descriptionFields.read(value, "PreparedReferenceDescription");
}

} // namespace veltrane
