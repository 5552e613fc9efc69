/*
 * Works out one output before it is encoded: its format, transform, geometry and byte limit, with
 * the issues that block it or deserve a note. Each step feeds the next: the reviewed mask settles
 * whether transparency is possible, that steers the format, the format sets the transform's
 * background, and the transform gives the geometry that the later checks measure. A problem found
 * on the way becomes an issue and drafting goes on, so one draft can report several at once.
 * Issues land in one shared list in the order the steps run, so moving a step changes the order of
 * the issues.
 */
#include "VeltraneApplicationServices/planning/OutputDrafting.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneApplicationServices/reports/ExportPlanningFacts.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/TextJoining.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"

namespace veltrane::exportPlanner {

namespace {

using Level = PresetConstraint::Level;

std::string formatName(ImageFormat format) { return std::string(rawValue(format)); }

// Used for the rule sentence, while issue details carry the plain name. The lambda takes unsigned
// char because toupper is undefined for a negative char value.
std::string upperFormatName(ImageFormat format)
{
    std::string name = formatName(format);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

std::string sizeText(PixelSize size)
{
    return numberText::integer(size.width) + "\u00d7" + numberText::integer(size.height);
}

// Issues drafting adds name their rule and recovery with constant sentences, which
// every issue shares without a copy.
PlannedIssue issue(ExportIssueCode code, bool blocking, std::string_view rule, std::string_view recovery,
                   DetailMap detail)
{
    // Since the text is shared without a copy, rule and recovery must be string constants here. A
    // sentence put together at run time has to be owned by its issue instead, as bitDepthIssue
    // does.
    return PlannedIssue{code, blocking, SharedText::constant(rule), SharedText::constant(recovery), std::move(detail)};
}

// A rule of the destination: blocking under its own code when mandatory, a
// recommendation otherwise.
PlannedIssue byLevel(Level level, ExportIssueCode mandatoryCode, std::string_view rule, std::string_view recovery,
                     DetailMap detail)
{
    // A rule that is not mandatory gives up its own code as well as its power to block. A
    // recommended aspect ratio and a recommended minimum size therefore share one code and are
    // told apart by their text and detail.
    const bool mandatory = level == Level::mandatory;
    return issue(mandatory ? mandatoryCode : ExportIssueCode::recommendation, mandatory, rule, recovery,
                 std::move(detail));
}

PlannedIssue blocking(ExportIssueCode code, std::string_view rule, std::string_view recovery, DetailMap detail = {})
{
    return issue(code, true, rule, recovery, std::move(detail));
}

PlannedIssue notice(ExportIssueCode code, std::string_view rule, std::string_view recovery, DetailMap detail = {})
{
    return issue(code, false, rule, recovery, std::move(detail));
}

bool contains(const std::vector<ImageFormat>& formats, ImageFormat format)
{
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// No list means that every format is accepted, while a list that is present but empty accepts
// none.
bool accepts(const std::optional<std::vector<ImageFormat>>& allowed, ImageFormat format)
{
    return !allowed || contains(*allowed, format);
}

// An encoder counts only for the modes it declares, so one that writes a format just in lossy mode
// does not answer a lossless request for it.
bool encodes(const EncoderDescriptor& encoder, ImageFormat format, bool lossless)
{
    return encoder.format == format && (lossless ? encoder.supportsLossless : encoder.supportsLossy);
}

bool anyEncoderFor(const std::vector<EncoderDescriptor>& encoders, ImageFormat format, bool lossless)
{
    return std::any_of(encoders.begin(), encoders.end(),
                       [&](const EncoderDescriptor& encoder) { return encodes(encoder, format, lossless); });
}

// Half away from zero; a value beyond 64-bit integers keeps its rounded decimal form.
std::string roundedText(double value)
{
    // The bound lies just under the largest 64-bit integer, about 9.22e18, because casting a
    // double outside that range is undefined. For example 799.5 becomes 800 and -2.5 becomes -3,
    // while an infinity or NaN skips the cast.
    const double rounded = std::round(value);
    if (std::isfinite(rounded) && std::fabs(rounded) < 9.2e18)
        return numberText::integer(static_cast<std::int64_t>(rounded));
    return numberText::fixed(rounded, 0);
}

bool isLosslessPolicy(const OptimisationPolicy& policy)
{
    return std::holds_alternative<OptimisationPolicy::Lossless>(policy.value);
}

// The first rule that gives an answer wins: a metadata-only output keeps the source's format, then
// comes the output's own choice, then the configured policy. An overridden or fixed format is
// returned even if the destination refuses it, and checkFormatAccepted reports that afterwards.
ImageFormat chooseFormat(const DraftInputs& in, bool keepsTransparency)
{
    const ExportConfiguration& configuration = in.configuration;
    const ResolvedDestination& destination = in.destination;
    if (configuration.metadataOnly && in.source.format)
        return *in.source.format;
    if (in.override.format)
        return *in.override.format;
    const auto& policy = configuration.format.value;
    if (const auto* fixed = std::get_if<FormatPolicy::Fixed>(&policy))
        return fixed->format;
    // The destination's default comes first, then the first entry of its list, so the order of
    // that list matters here. With neither, the choice falls through to autoFormat.
    if (std::holds_alternative<FormatPolicy::PerDestination>(policy)) {
        if (destination.defaultFormat)
            return *destination.defaultFormat;
        if (destination.allowedFormats && !destination.allowedFormats->empty())
            return destination.allowedFormats->front();
    } else if (std::holds_alternative<FormatPolicy::SameAsSource>(policy)) {
        // The source's format is kept only if it can be written and the destination takes it. A
        // source of unknown format, or one that fails either test, is given the automatic choice
        // instead of an issue.
        const auto& own = in.source.format;
        if (own && contains(outputFormats(), *own) && accepts(destination.allowedFormats, *own))
            return *own;
    }
    return autoFormat(keepsTransparency, destination.allowedFormats);
}

} // namespace

// Picks by preference order, not by the order of the allowed list. With PNG and WebP allowed, an
// opaque image gets WebP, because JPEG is missing and WebP stands before PNG, while a transparent
// one gets PNG.
ImageFormat autoFormat(bool keepsTransparency, const std::optional<std::vector<ImageFormat>>& allowedFormats)
{
    using Candidates = std::array<ImageFormat, 3>;
    const Candidates candidates = keepsTransparency
                                      ? Candidates{ImageFormat::png, ImageFormat::webp, ImageFormat::jpeg}
                                      : Candidates{ImageFormat::jpeg, ImageFormat::webp, ImageFormat::png};
    if (allowedFormats)
        for (ImageFormat candidate : candidates)
            if (contains(*allowedFormats, candidate))
                return candidate;
    // Reached without a list, or when the list holds none of the three. The preferred format is
    // returned all the same so that the draft has one, and checkFormatAccepted then raises the
    // mismatch.
    return candidates.front();
}

// Compares the source's sample depth with what the encoders of this format and mode keep. Having
// no value means there is nothing to report, which includes a source whose depth is unknown.
std::optional<PlannedIssue> bitDepthIssue(const SourceFacts& source, ImageFormat format, bool lossless,
                                          const std::vector<EncoderDescriptor>& encoders)
{
    // With no encoder at all there are no depths to compare. checkEncodingRoute reports that case
    // itself before it asks about depth.
    if (!anyEncoderFor(encoders, format, lossless))
        return std::nullopt;
    // Tested before the bit count, since floating-point samples are refused whatever depths the
    // encoders list. An unknown sample type counts as integer.
    if (source.isFloatingPoint.value_or(false))
        return blocking(ExportIssueCode::capability,
                        "This source has floating-point (HDR or extended-range) samples, and Veltrane does not "
                        "convert them without an explicit policy.",
                        "Leave this source out; HDR conversion is not part of this version.",
                        {{"format", formatName(format)}, {"issue", "bitDepth"}});
    if (!source.bitsPerComponent)
        return std::nullopt;
    const std::int64_t bits = *source.bitsPerComponent;
    // Shallow sources are taken as 8-bit, so a 1-bit or 4-bit image fits an encoder that lists 8.
    // Anything deeper must find its exact depth in a list: 16 needs a 16.
    const std::int64_t needed = bits <= 8 ? 8 : bits;
    // Checked first without building the list: most sources fit.
    for (const EncoderDescriptor& encoder : encoders)
        if (encodes(encoder, format, lossless) &&
            std::find(encoder.bitDepths.begin(), encoder.bitDepths.end(), needed) != encoder.bitDepths.end())
            return std::nullopt;
    // The depths the format's encoders keep, ascending and each once, found without
    // building a set: the lists are short, and a plan meets this for every deep source.
    std::string list;
    // The last depth written to the list. Each pass looks for the smallest depth strictly above
    // it, which drops duplicates and guarantees that the loop ends.
    std::optional<std::int64_t> listed;
    // With encoders listing 16, 8 and 8, the first pass finds 8, the second finds 16, and the
    // third finds nothing and leaves the loop with the text "8, 16".
    while (true) {
        std::optional<std::int64_t> next;
        for (const EncoderDescriptor& encoder : encoders)
            if (encodes(encoder, format, lossless))
                for (const std::int64_t depth : encoder.bitDepths)
                    if ((!listed || depth > *listed) && (!next || depth < *next))
                        next = depth;
        if (!next)
            break;
        if (!list.empty())
            list += ", ";
        list += numberText::integer(*next);
        listed = next;
    }
    const std::string sourceBits = numberText::integer(bits);
    const std::string formatText = formatName(format);
    std::string rule;
    rule.reserve(128);
    rule.append("This source has ")
        .append(sourceBits)
        .append(" bits per channel and ")
        .append(upperFormatName(format))
        .append(" keeps ")
        .append(list)
        .append("; Veltrane does not reduce bit depth silently.");
    // The rule names the source's depth, so it is the one text drafting owns.
    return PlannedIssue{
        ExportIssueCode::capability,
        true,
        SharedText(rule),
        SharedText::constant("Choose PNG, which keeps 16 bits per channel, or leave this source out."),
        {{"format", formatText}, {"issue", "bitDepth"}, {"sourceBits", sourceBits}, {"encoderBitDepths", list}}};
}

// Reports a colour model that the output cannot be made from. An unknown model gives no issue, and
// a model other than RGB or grey is refused before the encoders or the colour policy are looked
// at.
std::optional<PlannedIssue> colourModelIssue(const SourceFacts& source, ImageFormat format, bool lossless,
                                             ColourPolicy colour, const std::vector<EncoderDescriptor>& encoders)
{
    if (!source.colourModel)
        return std::nullopt;
    const std::string& model = *source.colourModel;
    if (model != platform::colourModelName::rgb && model != platform::colourModelName::gray)
        return blocking(ExportIssueCode::capability, draftingText::colourModelRule, draftingText::colourModelRecovery,
                        {{"colourModel", model}, {"issue", "colourModel"}});
    // Converting to sRGB lifts the need for a greyscale encoder, so a grey source is held to one
    // only when its colours are kept.
    if (model == platform::colourModelName::rgb || colour == ColourPolicy::convertToSRGB)
        return std::nullopt;
    // The conversion takes the first encoder of the mode; none here writes grey unless all do.
    const bool anyWritesGrey = std::any_of(encoders.begin(), encoders.end(), [&](const EncoderDescriptor& encoder) {
        return encodes(encoder, format, lossless) && encoder.supportsGrayscale;
    });
    // A missing encoder is left to checkEncodingRoute, so the user is not told about greyscale
    // when the format cannot be written at all.
    if (anyWritesGrey || !anyEncoderFor(encoders, format, lossless))
        return std::nullopt;
    return blocking(ExportIssueCode::capability, draftingText::greyscaleRule, draftingText::greyscaleRecovery,
                    {{"format", formatName(format)}, {"issue", "colourModel"}});
}

// Names the area an upscale is judged on: the crop when there is one, otherwise the whole source.
// Crop sides may be fractional, so 799.6 by 600.2 reads as 800×600.
std::string regionText(const std::optional<CropRectangle>& crop, const SourceFacts& source)
{
    if (crop)
        return roundedText(crop->width) + "\u00d7" + roundedText(crop->height);
    return sizeText(source.pixelSize);
}

// The most specific setting wins: the output's, then the destination's, then the configuration's.
// The decider travels with the mode so that a caller can tell whose choice it was.
FitDecision fitDecision(const OutputOverride& override, const ResolvedDestination& destination,
                        const ExportConfiguration& configuration)
{
    if (override.fit)
        return {*override.fit, FitDecider::output};
    if (destination.defaultFit)
        return {*destination.defaultFit, FitDecider::destination};
    return {configuration.fit, FitDecider::configuration};
}

// Null when the destination asks for a bounded size or none. The pointer leads into the
// destination itself, so it is valid only while that object lives unchanged.
const CustomDestination::Size::Exact* exactSizeOf(const ResolvedDestination& destination)
{
    return std::get_if<CustomDestination::Size::Exact>(&destination.size.value);
}

CanvasBackground paddingBackground(const ExportConfiguration& configuration, ImageFormat format)
{
    // The Transparency choice decides: a flatten colour fills padding and a removed
    // background in every format; with Keep they stay transparent where the format
    // carries alpha, and JPEG keeps the workflow's canvas (a cut-out is then blocked).
    if (configuration.flattenBackground)
        return CanvasBackground::colour(*configuration.flattenBackground);
    if (traits(format).supportsAlpha)
        return CanvasBackground::transparent();
    return configuration.background;
}

// Says only that this format and configuration could not keep transparency, not that the image has
// some, so the caller must establish that first. Metadata-only outputs are exempt because their
// pixels are not touched.
bool blocksTransparency(const ExportConfiguration& configuration, ImageFormat format)
{
    return format == ImageFormat::jpeg && !configuration.flattenBackground && !configuration.metadataOnly;
}

namespace {

// The steps of a draft, in the order their issues appear. Each adds the issues it
// finds to the list it is given.
using Issues = std::vector<PlannedIssue>;

// Background Removal: only a reviewed decision that still matches the source
// counts. The approved mask, when the decision applies one.
std::optional<SubjectMaskReference> reviewedIsolationMask(const DraftInputs& in, Issues& issues)
{
    const SourceFacts& source = in.source;
    const ExportConfiguration& configuration = in.configuration;
    std::optional<SubjectMaskReference> mask;
    // An unset choice counts as off. Leaving here adds no issue, so outputs that do not use
    // Background Removal need no decision.
    if (!configuration.backgroundRemoval.value_or(false) || configuration.metadataOnly)
        return mask;
    bool decided = false;
    // A decision is tied to the source by its fingerprint, so without one no decision can be shown
    // to match and the output stays blocked. Keeping the original settles the review but leaves
    // the mask empty. An approved mask must also have the source's pixel size.
    if (in.isolation && source.fingerprint) {
        if (const auto* original = in.isolation->originalValue())
            decided = original->sourceSHA256 == *source.fingerprint;
        else if (const SubjectMaskReference* approved = in.isolation->approvedMask();
                 approved && approved->sourceSHA256 == *source.fingerprint && approved->size == source.pixelSize) {
            decided = true;
            mask = *approved;
        }
    }
    // A missing or outdated decision blocks the output, yet drafting goes on without a mask, so
    // the remaining checks judge the image as if its background were kept.
    if (!decided)
        issues.push_back(blocking(ExportIssueCode::isolation, draftingText::isolationRule,
                                  "Review Background Removal for this image: accept the result or keep the original."));
    return mask;
}

// Whether the destination accepts the chosen format.
void checkFormatAccepted(const ResolvedDestination& destination, ImageFormat format, Issues& issues)
{
    // An empty list passes this test for no format, so the issue is then raised with an empty
    // "allowed" detail.
    if (!destination.allowedFormats || contains(*destination.allowedFormats, format))
        return;
    std::vector<std::string> names;
    for (ImageFormat allowedFormat : *destination.allowedFormats)
        names.push_back(formatName(allowedFormat));
    const std::string allowed = textJoining::joined(names, ",");
    issues.push_back(byLevel(destination.allowedLevel, ExportIssueCode::constraint,
                             "The destination does not accept this format.", "Choose one of the destination's formats.",
                             {{"format", formatName(format)}, {"allowed", allowed}}));
}

// The output's own settings over the configuration's: the fit, the focal point
// and the upscaling policy the transform is made from.
struct Framing {
    // Already resolved: the output's choice, the destination's or the configuration's, as
    // fitDecision ranks them.
    FitMode fit;
    std::optional<FocalPoint> focalPoint;
    UpscalingPolicy upscaling;
    // The destination's exact size, when it asks for one.
    const CustomDestination::Size::Exact* exactSize;
};

// The focal point and upscaling policy come from the output when it sets them, otherwise from the
// configuration; the destination has a say in the fit alone. exactSize points into the
// destination, so a Framing must not outlive it.
Framing framingOf(const DraftInputs& in)
{
    const ExportConfiguration& configuration = in.configuration;
    const OutputOverride& override = in.override;
    return Framing{fitDecision(override, in.destination, configuration).fit,
                   override.focalPoint ? override.focalPoint : configuration.focalPoint,
                   override.upscaling.value_or(configuration.upscaling), exactSizeOf(in.destination)};
}

// The transform the conversion is asked for; a metadata-only output changes no pixel.
TransformRequest transformFor(const DraftInputs& in, const Framing& framing, ImageFormat format,
                              const std::optional<SubjectMaskReference>& mask)
{
    // Needs the final format, because both the padding background and the flatten colour depend on
    // it. A metadata-only output returns at once, which also leaves out any crop or size set for
    // it.
    const ExportConfiguration& configuration = in.configuration;
    if (configuration.metadataOnly)
        return TransformRequest::identity();
    TransformRequest transform;
    // The crop comes from the output's own settings alone. checkCanvas relies on this when it
    // treats an output without an override crop as framed by the batch.
    transform.crop = in.override.crop;
    // Fit and focal point reach the transform only with an exact size. A bounded or original size
    // ignores them.
    if (framing.exactSize)
        transform.resize =
            Resize::exact(framing.exactSize->width, framing.exactSize->height, framing.fit, framing.focalPoint);
    else if (const auto* bounded = std::get_if<CustomDestination::Size::Bounded>(&in.destination.size.value))
        transform.resize = Resize::bounded(bounded->maxWidth, bounded->maxHeight);
    else
        transform.resize = Resize::original();
    transform.padding = configuration.padding;
    transform.background = paddingBackground(configuration, format);
    transform.upscaling = framing.upscaling;
    transform.colour = configuration.colour;
    transform.untaggedSource = UntaggedSourcePolicy::interpretAsSystemDefault;
    transform.bitDepth = BitDepthPolicy::preserve;
    // Only JPEG is asked to flatten. For PNG and WebP the same colour arrives through the
    // background set above, so it can fill padding while the image keeps its own alpha.
    transform.flattenBackground = format == ImageFormat::jpeg ? configuration.flattenBackground : std::nullopt;
    transform.resampling = ResamplingMethod::lanczos5Encoded;
    transform.gainMap = GainMapPolicy::reject;
    transform.subjectMask = mask;
    return transform;
}

// A geometry refusal as the issue the user sees: an upscale the output may not
// make, or a crop or size the source cannot give.
PlannedIssue geometryRefusalIssue(const DraftInputs& in, std::string_view message, const std::string* issue,
                                  const std::string* scale)
{
    // Either pointer may be null. Without an issue name the refusal is treated as a general
    // geometry problem, and an upscale with no known scale gets an empty detail. The engine's
    // message is kept as the reason only in the general case.
    if (issue && *issue == "upscale")
        return blocking(ExportIssueCode::upscale,
                        "The output is larger than the source region (judged on the crop), and upscaling is not "
                        "permitted.",
                        "Permit upscaling for this output, choose a larger crop or a smaller destination.",
                        {{"requiredScale", scale ? std::string_view(*scale) : std::string_view()},
                         {"region", regionText(in.override.crop, in.source)}});
    return blocking(ExportIssueCode::geometry, "The crop or size cannot be produced from this source.",
                    "Change the crop or the destination size.", {{"reason", message}});
}

// The geometry, and who permitted an upscale; a refusal becomes an issue and
// leaves the draft without a geometry.
void planGeometry(const DraftInputs& in, const TransformRequest& transform, Draft& draft)
{
    // Holds a returned refusal, an engine error or any other standard exception until the try
    // block is over. At most one of the three is set, and each leads to exactly one issue.
    std::optional<GeometryRefusal> refusal;
    std::optional<EngineError> thrown;
    bool geometryFailed = false;
    try {
        // The planner can refuse by value or by throwing, so both routes are handled and end in
        // the same kind of issue.
        auto planned = geometryPlanner::attempt(in.source.pixelSize, transform, maxPixelDimension());
        if (auto* refused = std::get_if<GeometryRefusal>(&planned))
            refusal = std::move(*refused);
        else
            draft.geometry = std::get<GeometryPlan>(planned);
    } catch (const EngineError& error) {
        // Copied because its message and context are read after the handler has ended. The handler
        // below keeps only the fact of a failure, so its issue has no reason to show.
        thrown = error;
    } catch (const std::exception&) {
        geometryFailed = true;
    }
    // Set only when the plan really enlarges the image. The output is named when it permits
    // upscaling itself, even if the configuration permits it too.
    if (draft.geometry && draft.geometry->upscales)
        draft.upscalingPermittedBy = in.override.upscaling == UpscalingPolicy::permitted ? "override" : "configuration";
    if (refusal) {
        draft.issues.push_back(
            geometryRefusalIssue(in, refusal->message(), refusal->value("issue"), refusal->value("requiredScale")));
    } else if (thrown) {
        // Returns pointers into the stored error's context instead of copies, so they hold only
        // while that error does. A key that is absent gives null, which geometryRefusalIssue
        // accepts.
        const auto valueOf = [&context = thrown->context()](const std::string& key) -> const std::string* {
            const auto found = context.find(key);
            return found == context.end() ? nullptr : &found->second;
        };
        draft.issues.push_back(geometryRefusalIssue(in, thrown->message(), valueOf("issue"), valueOf("requiredScale")));
    } else if (geometryFailed) {
        draft.issues.push_back(blocking(ExportIssueCode::geometry,
                                        "The crop or size cannot be produced from this source.",
                                        "Change the crop or the destination size."));
    }
}

// The planned canvas against the destination's aspect and minimum sizes, and a
// batch fill crop that changes the shape a lot, which is worth a look.
void checkCanvas(const DraftInputs& in, const Framing& framing, const GeometryPlan& geometry, Issues& issues)
{
    // Runs only when a geometry exists, and judges the canvas, padding included, rather than the
    // image content within it.
    const ResolvedDestination& destination = in.destination;
    const PixelSize canvas = geometry.canvasSize;
    const double cw = static_cast<double>(canvas.width);
    const double ch = static_cast<double>(canvas.height);
    // Aspect, relative to the required ratio.
    if (destination.aspect) {
        // The deviation is relative, with one percent allowed. For 16:9, a canvas of 1200×680 is
        // off by about 0.7 percent and passes, while 1200×700 is off by about 3.6 percent and is
        // reported.
        const double required =
            static_cast<double>(destination.aspect->width) / static_cast<double>(destination.aspect->height);
        if (std::fabs((cw / ch) / required - 1) > 0.01)
            issues.push_back(byLevel(destination.aspect->level, ExportIssueCode::geometry,
                                     "The required aspect ratio cannot be met with this fit mode and size.",
                                     "Use fill, or an exact size with the destination's aspect ratio.",
                                     {{"required", numberText::integer(destination.aspect->width) + ":" +
                                                       numberText::integer(destination.aspect->height)},
                                      {"planned", sizeText(canvas)}}));
    }
    // Minimum sizes, one issue per failing entry.
    for (const ResolvedDestination::Minimum& minimum : destination.minimums) {
        // Limits that are not set are passed over, and one unmet limit fails the entry. A 900×1200
        // canvas meets a longest side of 1000 but fails a minimum width of 1000.
        const bool fails = (minimum.width && canvas.width < *minimum.width) ||
                           (minimum.height && canvas.height < *minimum.height) ||
                           (minimum.longest && std::max(canvas.width, canvas.height) < *minimum.longest);
        if (!fails)
            continue;
        // Lists every limit the entry sets, not just the one that failed, next to the planned
        // size.
        DetailMap detail{{"planned", sizeText(canvas)}};
        if (minimum.width)
            detail.emplace("minWidth", numberText::integer(*minimum.width));
        if (minimum.height)
            detail.emplace("minHeight", numberText::integer(*minimum.height));
        if (minimum.longest)
            detail.emplace("minLongestSide", numberText::integer(*minimum.longest));
        issues.push_back(byLevel(minimum.level, ExportIssueCode::constraint,
                                 "The output is smaller than the destination's minimum size.",
                                 "Use a larger source. Only an exact size can be enlarged, and only when upscaling is "
                                 "permitted for this output.",
                                 std::move(detail)));
    }
    // Limited to crops the batch makes: an exact size filled without a crop of the output's own. A
    // crop set for this output is taken as deliberate and gets no notice.
    if (framing.exactSize && !in.configuration.metadataOnly && framing.fit == FitMode::fill && !in.override.crop) {
        // The whole source can stand for the framed region here because the condition above rules
        // out an override crop.
        const double a =
            static_cast<double>(in.source.pixelSize.width) / static_cast<double>(in.source.pixelSize.height);
        const double b = cw / ch;
        // Taking the larger of the two quotients makes the measure at least 1 and the same in both
        // directions: 4000×3000 and 3000×4000 each give about 1.33 on a square canvas.
        const double change = std::max(a / b, b / a);
        if (change > batchCropLimit())
            issues.push_back(notice(ExportIssueCode::crop, "The batch crop removes a large part of the image.",
                                    "Check the framing or set a crop for this output.",
                                    {{"aspectChange", numberText::fixed(change, 2)}}));
    }
}

// Transparency the output cannot keep.
void checkTransparency(const DraftInputs& in, ImageFormat format, Issues& issues)
{
    // Called when the source may be transparent or a mask will cut it out. A JPEG with a flatten
    // colour raises nothing, and the destination's opacity rule is not asked because JPEG output
    // has no alpha.
    if (format == ImageFormat::jpeg) {
        if (blocksTransparency(in.configuration, format))
            issues.push_back(
                blocking(ExportIssueCode::alpha,
                         "The source has transparency, the output cannot keep it, and no background is set.",
                         "Set a flatten background or choose PNG or WebP.", {{"format", formatName(format)}}));
    } else if (in.destination.opaque) {
        // The value is the level of the rule, so a destination that merely recommends opacity
        // gives advice and does not block. Possible transparency is enough to raise it.
        issues.push_back(byLevel(*in.destination.opaque, ExportIssueCode::constraint,
                                 "The destination requires an opaque image.", "Choose JPEG with a flatten background.",
                                 {{"format", formatName(format)}}));
    }
}

// Transparent padding around an opaque image, which JPEG cannot store either:
// the conversion would refuse the output that the plan showed as ready.
void checkPaddingTransparency(const DraftInputs& in, ImageFormat format, const TransformRequest& transform,
                              const GeometryPlan& geometry, Issues& issues)
{
    // The canvas can exceed the content through configured insets or through a fit that leaves
    // bars. Either way the surplus area shows the background.
    const bool padded = geometry.canvasSize != geometry.contentSize;
    if (format != ImageFormat::jpeg || !padded || !transform.background.isTransparent() ||
        transform.flattenBackground || in.configuration.metadataOnly)
        return;
    // Its own sentence, not the source's: the photograph has no transparency to blame.
    const bool letterbox = transform.padding == EdgeInsets::zero();
    // With zero insets the bars can come only from the fit. Any inset makes padding the named
    // cause, even when the fit adds bars as well. The cause stored here is what
    // exportVerdicts::outputFacts reads back as alphaCause.
    issues.push_back(blocking(ExportIssueCode::alpha,
                              letterbox ? draftingText::letterboxAlphaRule : draftingText::paddingAlphaRule,
                              letterbox ? draftingText::letterboxAlphaRecovery : draftingText::paddingAlphaRecovery,
                              {{"format", formatName(format)},
                               {exportIssueCause::key,
                                letterbox ? exportIssueCause::letterbox : exportIssueCause::padding}}));
}

// Whether the encoding route exists: metadata-only, lossless or an encoder for
// the format, and one that keeps the source's bit depth.
void checkEncodingRoute(const DraftInputs& in, ImageFormat format, bool lossless,
                        const std::optional<GeometryPlan>& geometry, Issues& issues)
{
    // The branches exclude each other, so an output that re-encodes gets at most one issue here. A
    // metadata-only output can get two, one for its format and one for its metadata policy.
    const ExportConfiguration& configuration = in.configuration;
    if (configuration.metadataOnly) {
        if (format != ImageFormat::jpeg && format != ImageFormat::png)
            issues.push_back(blocking(ExportIssueCode::capability, draftingText::metadataOnlyFormatRule,
                                      draftingText::metadataOnlyFormatRecovery, {{"format", formatName(format)}}));
        // Every conversion refuses a metadata-only request without a policy, so the
        // plan must not show such an output as ready.
        if (!configuration.metadata)
            issues.push_back(blocking(ExportIssueCode::capability, draftingText::metadataPolicyRule,
                                      draftingText::metadataPolicyRecovery, {{"issue", "metadataPolicy"}}));
        // Its conversion would refuse it every time.
        else if (format == ImageFormat::jpeg && in.source.metadataOnlyRefused &&
                 *configuration.metadata != MetadataPolicy::preserve)
            issues.push_back(blocking(ExportIssueCode::capability, draftingText::metadataOnlyStructureRule,
                                      draftingText::metadataOnlyStructureRecovery, {{"issue", "metadataOnly"}}));
    } else if (!contains(outputFormats(), format)) {
        // An override, a fixed policy or a destination's list can name a format that is not
        // written. This comes before the encoder test so that the user reads the more exact
        // reason.
        issues.push_back(blocking(ExportIssueCode::capability, "This format is not a V1 output format.",
                                  "Choose JPEG, PNG or WebP.", {{"format", formatName(format)}}));
    } else if (format == ImageFormat::jpeg && isLosslessPolicy(configuration.optimisation)) {
        // Pass-through needs a JPEG source, a known geometry that changes nothing, and untouched
        // colour. If the geometry failed, this counts as unmet and the lossless issue joins the
        // geometry one.
        const bool passesThrough = in.source.format == ImageFormat::jpeg && geometry && geometry->isIdentity() &&
                                   configuration.colour == ColourPolicy::preserve;
        if (!passesThrough)
            issues.push_back(blocking(ExportIssueCode::lossless,
                                      "JPEG has no lossless mode; only an unchanged JPEG source can pass through.",
                                      "Choose PNG or WebP, or remove the resize and colour conversion."));
    } else if (!anyEncoderFor(in.encoders, format, lossless)) {
        // The mode is part of the detail because the same format may be available in the other
        // mode.
        issues.push_back(blocking(
            ExportIssueCode::capability, "No encoder for this format and mode is available on this system.",
            "Choose another format.", {{"format", formatName(format)}, {"mode", lossless ? "lossless" : "lossy"}}));
    } else if (auto depth = bitDepthIssue(in.source, format, lossless, in.encoders)) {
        // Depth is compared last, once an encoder for the format and mode is known to exist.
        issues.push_back(std::move(*depth));
    }
}

// The colour model the conversion refuses, with the engine's own sentence, so the
// plan does not call ready what the export will refuse.
void checkColourModel(const DraftInputs& in, ImageFormat format, bool lossless, Issues& issues)
{
    // Formats outside the output list already have an issue from checkEncodingRoute, and
    // metadata-only outputs do not convert colour.
    if (in.configuration.metadataOnly || !contains(outputFormats(), format))
        return;
    // JPEG is looked up in lossy mode even under a lossless policy. If no encoder offered lossless
    // JPEG, colourModelIssue would take that as a missing encoder and stay silent about greyscale.
    if (auto colour = colourModelIssue(in.source, format, lossless && format != ImageFormat::jpeg,
                                       in.configuration.colour, in.encoders))
        issues.push_back(std::move(*colour));
}

// The smallest byte limit that binds: the configuration's, the destination's
// mandatory maximum, a target size.
std::optional<std::int64_t> bindingByteLimit(const DraftInputs& in, Issues& issues)
{
    const ExportConfiguration& configuration = in.configuration;
    // Starts from the configuration and can only get smaller. With 500000 configured, a mandatory
    // maximum of 300000 and a target of 400000, the result is 300000.
    std::optional<std::int64_t> byteLimit = configuration.byteLimit;
    const auto tighten = [&](std::int64_t limit) { byteLimit = byteLimit ? std::min(*byteLimit, limit) : limit; };
    // A recommended maximum does not bind, so it is left out of the limit and exceeding it raises
    // no target issue here.
    if (in.destination.maxBytes && in.destination.maxBytes->level == Level::mandatory)
        tighten(in.destination.maxBytes->bytes);
    if (const auto* target = std::get_if<OptimisationPolicy::TargetSize>(&configuration.optimisation.value))
        tighten(target->bytes);
    // No file is that small: the output would only fail at export.
    if (byteLimit && *byteLimit <= 0)
        issues.push_back(blocking(ExportIssueCode::target, "The byte limit must be positive.",
                                  "Set a byte limit of at least one byte, or remove it.",
                                  {{"limit", numberText::integer(*byteLimit)}}));
    // Returned even when it is zero or negative. A measured output then also exceeds it, so both
    // target issues can appear together.
    return byteLimit;
}

// Signed provenance, which any change invalidates.
void noteProvenance(const DraftInputs& in, Issues& issues)
{
    // Both outcomes are notices and leave the output exportable. They differ in code because a
    // metadata edit and a re-encoding affect the provenance in different ways.
    if (!in.source.hasSignedProvenance)
        return;
    if (in.configuration.metadataOnly)
        issues.push_back(notice(ExportIssueCode::provenanceUnverified,
                                "The source carries signed provenance. Veltrane does not validate it, and editing the "
                                "metadata invalidates it.",
                                "Keep the original if the credentials matter."));
    else
        issues.push_back(notice(ExportIssueCode::provenance,
                                "The source carries signed provenance, which re-encoding invalidates. The output will "
                                "not carry it.",
                                "Keep the original if the credentials matter."));
}

// What an earlier encoding measured: the quality verdict, the byte limit, and an
// output larger than its source.
void checkMeasuredResults(const PostEncodingFacts& measured, const std::optional<std::int64_t>& byteLimit,
                          Issues& issues)
{
    // A failed quality verdict hides the byte limit check, since the measured size belongs to an
    // encoding that was not acceptable.
    const std::string outputBytes = numberText::integer(measured.outputBytes);
    if (!measured.qualityPassed)
        issues.push_back(blocking(ExportIssueCode::quality, "No candidate passed the quality policy.",
                                  "Choose a higher-quality mode, another format, or accept a larger file.",
                                  {{"outputBytes", outputBytes}}));
    else if (byteLimit && measured.outputBytes > *byteLimit)
        issues.push_back(blocking(ExportIssueCode::target, "The byte limit cannot be met at passing quality.",
                                  "Raise the limit, reduce the size, or choose another format.",
                                  {{"outputBytes", outputBytes}, {"limit", numberText::integer(*byteLimit)}}));
    // Independent of the verdicts above and never blocking. Equal sizes raise nothing. An output
    // of 250000 bytes from a source of 240000 under a limit of 200000 gets both the target issue
    // and this notice.
    if (measured.outputBytes > measured.sourceBytes)
        issues.push_back(
            notice(ExportIssueCode::larger, "The output is larger than its source.",
                   "Consider keeping the original, or choose another format.",
                   {{"outputBytes", outputBytes}, {"sourceBytes", numberText::integer(measured.sourceBytes)}}));
}

} // namespace

// Runs the steps in their required order and always returns a draft, whatever issues they add. The
// inputs are taken by value so that the ID and override scope can be moved out, and no later step
// may read those two fields.
Draft draftOutput(DraftInputs in)
{
    const ExportConfiguration& configuration = in.configuration;

    Draft draft;
    draft.id = std::move(in.outputID);
    // The draft points at the source and destination instead of copying them, so both must outlive
    // it.
    draft.source = &in.source;
    draft.destination = &in.destination;
    draft.overrideScope = std::move(in.overrideScope);

    // Must come before the format choice: an approved mask makes even an opaque photograph
    // transparent, which turns the automatic choice from JPEG to PNG.
    const std::optional<SubjectMaskReference> mask = reviewedIsolationMask(in, draft.issues);
    const bool keepsTransparency = in.source.mayBeTransparent() || mask.has_value();
    const ImageFormat format = chooseFormat(in, keepsTransparency);
    checkFormatAccepted(in.destination, format, draft.issues);

    const Framing framing = framingOf(in);
    TransformRequest transform = transformFor(in, framing, format, mask);
    planGeometry(in, transform, draft);
    if (draft.geometry)
        checkCanvas(in, framing, *draft.geometry, draft.issues);
    // The two checks are alternatives. A possibly transparent image is judged on its own alpha,
    // and only an opaque one is checked for transparent padding, so they cannot both raise an
    // alpha issue.
    if (keepsTransparency)
        checkTransparency(in, format, draft.issues);
    else if (draft.geometry)
        checkPaddingTransparency(in, format, transform, *draft.geometry, draft.issues);

    // PNG counts as lossless under every policy, so it needs an encoder that declares lossless
    // support even when the policy itself is lossy.
    const bool lossless = isLosslessPolicy(configuration.optimisation) || format == ImageFormat::png;
    checkEncodingRoute(in, format, lossless, draft.geometry, draft.issues);
    checkColourModel(in, format, lossless, draft.issues);
    // Computed whether or not a measurement exists, because the draft carries the limit on to the
    // encoding.
    const std::optional<std::int64_t> byteLimit = bindingByteLimit(in, draft.issues);
    noteProvenance(in, draft.issues);
    if (in.measured)
        checkMeasuredResults(*in.measured, byteLimit, draft.issues);

    // Moved only now, after the geometry and padding checks have read it.
    draft.transform = std::move(transform);
    draft.format = format;
    draft.optimisation = configuration.optimisation;
    draft.byteLimit = byteLimit;
    draft.metadata = configuration.metadata;
    draft.metadataOnly = configuration.metadataOnly;
    // Optimise keeps each source's format: its outputs are there to be smaller than their sources.
    draft.smallerOnly =
        !configuration.metadataOnly && std::holds_alternative<FormatPolicy::SameAsSource>(configuration.format.value);
    // Recorded at the end rather than used to leave early, so a skipped output still has a
    // complete draft with its issues.
    draft.skipped = in.override.skip;
    draft.analysed = in.measured.has_value();
    return draft;
}

} // namespace veltrane::exportPlanner
