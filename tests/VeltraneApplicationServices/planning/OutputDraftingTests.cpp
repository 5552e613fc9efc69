/*
 * Tests how one planned output is drafted from a source, a destination, a configuration, an
 * override, an isolation decision, the encoders and any measured result. A shared scenario
 * supplies defaults that draft without issues; each case changes a few fields, drafts, and
 * compares the issues, format, transform or byte limit. The tables build a fresh scenario per row,
 * while some longer tests alter one scenario step by step, so the order of their statements
 * matters. Most tests use fixture encoders; the colour model test takes the application's registry
 * instead.
 */
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/planning/OutputDrafting.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/EncoderFixtures.h"

using namespace veltrane;
using namespace veltrane::exportPlanner;

namespace {

using L = PresetConstraint::Level;
using C = ExportIssueCode;
using Size = CustomDestination::Size;
// The source and the approved masks share this value, so a mask matches its source unless a test
// changes the size or removes the source's fingerprint.
const std::string fingerprint(64, 'f');

// Starts from the shared fixture and turns on both modes, so a draft can ask for WebP lossy or
// lossless. It lists 8 bits as its only depth, unlike the PNG fixture, which also keeps 16.
EncoderDescriptor webpEncoder()
{
    EncoderDescriptor d = veltrane::testing::systemEncoder("libwebp", ImageFormat::webp, true, {8});
    d.supportsLossless = true;
    d.supportsLossy = true;
    return d;
}

// Everything a draft is made from, with plain defaults each case changes.
struct Scenario {
    // The expected numbers in the tables rest on this source: an opaque JPEG of 4000 by 3000, an
    // aspect ratio of 4:3. Cases that need another shape replace pixelSize.
    SourceFacts source{"s1",  1, "/in/photo.jpg", "photo",     fingerprint, ImageFormat::jpeg, PixelSize{4000, 3000},
                       false, 1, false,           std::nullopt};
    ResolvedDestination destination;
    // The values are given by position, so they must follow the order in which the members are
    // declared. The defaults that matter most below are fit, no upscaling, no padding, a
    // transparent canvas and a format chosen per destination, which comes out as JPEG for the
    // plain source.
    ExportConfiguration configuration{{},
                                      FitMode::fit,
                                      std::nullopt,
                                      UpscalingPolicy::prohibited,
                                      EdgeInsets::zero(),
                                      CanvasBackground::transparent(),
                                      FormatPolicy::perDestination(),
                                      ColourPolicy::preserve,
                                      OptimisationPolicy::intelligent(),
                                      MetadataPolicy::clean,
                                      false,
                                      std::nullopt,
                                      "{name}",
                                      FolderOrganisation::single,
                                      CollisionPolicy::unique,
                                      std::nullopt,
                                      std::nullopt};
    OutputOverride override;
    std::optional<IsolationDecision> isolation;
    // WebP must stay last: the case without an encoder removes it with pop_back.
    std::vector<EncoderDescriptor> encoders{
        veltrane::testing::systemEncoder("imageio.jpeg", ImageFormat::jpeg, false, {8}),
        veltrane::testing::systemEncoder("imageio.png", ImageFormat::png, true, {8, 16}), webpEncoder()};
    // Empty means that nothing has been encoded yet. The cases about a missed target, failed
    // quality or a larger file fill it in.
    std::optional<PostEncodingFacts> measured;

    // An 8-bit integer source fits all the fixture encoders, so no bit depth issue turns up in
    // cases about something else.
    Scenario()
    {
        source.bitsPerComponent = 8;
        source.isFloatingPoint = false;
        destination.id = "d";
        destination.name = "Destination";
    }

    // Reads the scenario without changing it, so a test can draft, alter one field and draft
    // again. The output id is a fixed string and is not put together from the source and
    // destination ids.
    Draft draft() const
    {
        return draftOutput(DraftInputs{"s1::d", source, destination, configuration, override, std::nullopt, isolation,
                                       encoders, measured});
    }
};

// Builds an expected issue. The detail defaults to empty, which is itself checked, because the
// comparison covers the whole issue as JSON.
PlannedIssue issue(C code, bool blocking, std::string rule, std::string recovery, DetailMap detail = {})
{
    return PlannedIssue{code, blocking, std::move(rule), std::move(recovery), std::move(detail)};
}

// Asks the engine's own planner for its error text, so the geometry case expects whatever the
// engine says and need not be edited when that wording changes.
std::string engineMessage(PixelSize size, const TransformRequest& request)
{
    try {
        (void)geometryPlanner::plan(size, request, 65535);
    } catch (const EngineError& error) {
        return error.message();
    }
    // Reached only if the planner accepts the request. The odd text then appears as the expected
    // reason, and the geometry case fails visibly.
    return "(planned)";
}

} // namespace

// Each row names a change to the default scenario and the complete list of issues it must produce,
// in order. An empty list is as strict as a full one: the change must then raise nothing at all.
TEST(OutputDrafting, EveryIssueRuleWithItsTexts)
{
    struct Case {
        const char* what;
        std::function<void(Scenario&)> change;
        std::vector<PlannedIssue> expected;
    };
    TransformRequest outside;
    // The crop starts at 3900 and is 500 wide, so it would end at 4400, beyond the source width of
    // 4000. The geometry case below uses the same rectangle.
    outside.crop = CropRectangle{3900, 0, 500, 500};
    const std::string outsideMessage = engineMessage(PixelSize{4000, 3000}, outside);
    const std::vector<Case> cases = {
        {"nothing to report", [](Scenario&) {}, {}},
        {"isolation without a decision",
         [](Scenario& s) { s.configuration.backgroundRemoval = true; },
         {issue(C::isolation, true,
                "Background Removal is on, and this image has no reviewed decision, or its approved mask no longer "
                "matches the source.",
                "Review Background Removal for this image: accept the result or keep the original.")}},
        {"format not accepted, mandatory",
         [](Scenario& s) {
             // No level is set here, and the expected issue is a blocking constraint. The override
             // is not replaced by an accepted format: the draft stays JPEG and reports the
             // conflict.
             s.destination.allowedFormats = std::vector{ImageFormat::png, ImageFormat::webp};
             s.override.format = ImageFormat::jpeg;
         },
         {issue(C::constraint, true, "The destination does not accept this format.",
                "Choose one of the destination's formats.", {{"format", "jpeg"}, {"allowed", "png,webp"}})}},
        {"format not accepted, recommended",
         [](Scenario& s) {
             s.destination.allowedFormats = std::vector{ImageFormat::png};
             // A recommended level keeps the same rule and recovery texts but turns the blocking
             // constraint into a recommendation that does not block.
             s.destination.allowedLevel = L::recommended;
             s.override.format = ImageFormat::jpeg;
         },
         {issue(C::recommendation, false, "The destination does not accept this format.",
                "Choose one of the destination's formats.", {{"format", "jpeg"}, {"allowed", "png"}})}},
        {"upscale",
         [](Scenario& s) { s.destination.size = Size::exact(8000, 6000); },
         {issue(C::upscale, true,
                "The output is larger than the source region (judged on the crop), and upscaling is not permitted.",
                "Permit upscaling for this output, choose a larger crop or a smaller destination.",
                {{"requiredScale", "2.0000"}, {"region", "4000\u00d73000"}})}},
        {"upscale judged on the crop",
         [](Scenario& s) {
             // The whole source could supply 1000 by 500 with ease; only the crop makes this an
             // enlargement. The region is rounded to whole pixels, 100.5 to 101 and 50.4 to 50.
             // The expected scale of 10.0000 equals 500 / 50, whereas the unrounded height would
             // give about 9.92.
             s.destination.size = Size::exact(1000, 500);
             s.override.crop = CropRectangle{10.5, 0, 100.5, 50.4};
         },
         {issue(C::upscale, true,
                "The output is larger than the source region (judged on the crop), and upscaling is not permitted.",
                "Permit upscaling for this output, choose a larger crop or a smaller destination.",
                {{"requiredScale", "10.0000"}, {"region", "101\u00d750"}})}},
        {"geometry",
         [](Scenario& s) {
             // The same rectangle as the one given to the engine above, so the reason in the
             // detail must be the engine's message, word for word.
             s.override.crop = CropRectangle{3900, 0, 500, 500};
         },
         {issue(C::geometry, true, "The crop or size cannot be produced from this source.",
                "Change the crop or the destination size.", {{"reason", outsideMessage}})}},
        {"aspect, mandatory",
         [](Scenario& s) {
             // With no destination size the output stays 4000 by 3000, a ratio of about 1.33,
             // while 4:5 asks for 0.8. A mandatory aspect that is missed blocks as a geometry
             // issue.
             s.destination.aspect = ResolvedDestination::Aspect{4, 5, L::mandatory};
         },
         {issue(C::geometry, true, "The required aspect ratio cannot be met with this fit mode and size.",
                "Use fill, or an exact size with the destination's aspect ratio.",
                {{"required", "4:5"}, {"planned", "4000\u00d73000"}})}},
        {"aspect, recommended",
         [](Scenario& s) {
             // The same mismatch at the recommended level changes both the code and the blocking
             // flag, but not the texts or the detail.
             s.destination.aspect = ResolvedDestination::Aspect{4, 5, L::recommended};
         },
         {issue(C::recommendation, false, "The required aspect ratio cannot be met with this fit mode and size.",
                "Use fill, or an exact size with the destination's aspect ratio.",
                {{"required", "4:5"}, {"planned", "4000\u00d73000"}})}},
        {"aspect within 1 %",
         [](Scenario& s) {
             // 1333:1000 is 1.333 and 4000:3000 is 1.3333, a difference of about 0.03 %, so even a
             // mandatory aspect raises nothing.
             s.destination.aspect = ResolvedDestination::Aspect{1333, 1000, L::mandatory};
         },
         {}},
        {"minimum sizes, one issue each",
         [](Scenario& s) {
             // Each minimum is judged separately against 4000 by 3000. The longest side falls
             // short of 5000 and blocks, 100 by 100 is met and stays silent, and the width falls
             // short of 4500, which is only recommended. The last issue lists minHeight too,
             // although 3000 satisfies it.
             s.destination.minimums = {{std::nullopt, std::nullopt, 5000, L::mandatory},
                                       {100, 100, std::nullopt, L::mandatory},
                                       {4500, 100, std::nullopt, L::recommended}};
         },
         {issue(C::constraint, true, "The output is smaller than the destination's minimum size.",
                "Use a larger source. Only an exact size can be enlarged, and only when upscaling is permitted for "
                "this output.",
                {{"planned", "4000\u00d73000"}, {"minLongestSide", "5000"}}),
          issue(C::recommendation, false, "The output is smaller than the destination's minimum size.",
                "Use a larger source. Only an exact size can be enlarged, and only when upscaling is permitted for "
                "this output.",
                {{"planned", "4000\u00d73000"}, {"minWidth", "4500"}, {"minHeight", "100"}})}},
        {"batch crop",
         [](Scenario& s) {
             // The source is 4:1 and the target 1:1, so the aspect changes by a factor of 4.00.
             // Fill comes from the destination's default here, which takes the place of the
             // configuration's fit.
             s.source.pixelSize = PixelSize{8000, 2000};
             s.destination.size = Size::exact(1080, 1080);
             s.destination.defaultFit = FitMode::fill;
         },
         {issue(C::crop, false, "The batch crop removes a large part of the image.",
                "Check the framing or set a crop for this output.", {{"aspectChange", "4.00"}})}},
        {"batch crop of exactly 2.5",
         [](Scenario& s) {
             // 5000 / 2000 is exactly 2.5 against a square target. It marks the edge of the rule:
             // a change of 2.5 is still accepted without a notice.
             s.source.pixelSize = PixelSize{5000, 2000};
             s.destination.size = Size::exact(1080, 1080);
             s.configuration.fit = FitMode::fill;
         },
         {}},
        {"batch crop with a crop override",
         [](Scenario& s) {
             // Without the override this would be a 4:1 image cropped to a square, as in the
             // reported case above. The override already picks a square region, so no batch crop
             // is left to warn about.
             s.source.pixelSize = PixelSize{4000, 1000};
             s.destination.size = Size::exact(100, 100);
             s.configuration.fit = FitMode::fill;
             s.override.crop = CropRectangle{0, 0, 1000, 1000};
         },
         {}},
        {"alpha",
         [](Scenario& s) {
             // JPEG has to be fixed here. Left to the default policy, a source with alpha is
             // drafted as PNG, as the opaque case further down shows, and nothing would be lost.
             s.source.hasAlpha = true;
             s.configuration.format = FormatPolicy::fixed(ImageFormat::jpeg);
         },
         {issue(C::alpha, true, "The source has transparency, the output cannot keep it, and no background is set.",
                "Set a flatten background or choose PNG or WebP.", {{"format", "jpeg"}})}},
        {"alpha channel whose pixels were all read opaque",
         [](Scenario& s) {
             s.source.hasAlpha = true;
             // The alpha channel exists but holds no transparency, so knownOpaque cancels the
             // issue that the previous case reports for the same format.
             s.source.knownOpaque = true;
             s.configuration.format = FormatPolicy::fixed(ImageFormat::jpeg);
         },
         {}},
        {"alpha channel read opaque, automatic format",
         [](Scenario& s) {
             // The opaque requirement is met as well. Without knownOpaque the same settings draft
             // a PNG and break the requirement, as the opaque case below shows.
             s.source.hasAlpha = true;
             s.source.knownOpaque = true;
             s.destination.opaque = L::mandatory;
         },
         {}},
        {"alpha with a flatten background",
         [](Scenario& s) {
             s.source.hasAlpha = true;
             s.configuration.format = FormatPolicy::fixed(ImageFormat::jpeg);
             // A flatten colour gives the transparent pixels something to be drawn onto, so JPEG
             // becomes acceptable.
             s.configuration.flattenBackground = RGBColour::white();
         },
         {}},
        {"letterbox padding, transparent, in JPEG",
         [](Scenario& s) { s.destination.size = Size::exact(1080, 1080); },
         {issue(C::alpha, true, "The letterbox padding would be transparent and JPEG has none.",
                "Choose Fill, flatten onto a colour, or PNG or WebP.", {{"format", "jpeg"}, {"cause", "letterbox"}})}},
        {"configured padding, transparent, in JPEG",
         [](Scenario& s) { s.configuration.padding = EdgeInsets{10, 10, 10, 10}; },
         {issue(C::alpha, true, "The padding would be transparent and JPEG has none.",
                "Flatten onto a colour, or choose PNG or WebP.", {{"format", "jpeg"}, {"cause", "padding"}})}},
        {"a source with transparency letterboxed into JPEG: blamed on its own transparency",
         [](Scenario& s) {
             // Two reasons apply at once, the source's alpha and the letterbox padding, yet a
             // single issue is expected. It carries no "cause" entry, which marks the source's own
             // transparency.
             s.source.hasAlpha = true;
             s.configuration.format = FormatPolicy::fixed(ImageFormat::jpeg);
             s.destination.size = Size::exact(1080, 1080);
         },
         {issue(C::alpha, true, "The source has transparency, the output cannot keep it, and no background is set.",
                "Set a flatten background or choose PNG or WebP.", {{"format", "jpeg"}})}},
        {"letterbox padding onto a colour",
         [](Scenario& s) {
             // Fitting 4:3 into a square gives 1080 by 810 and leaves 270 rows of padding. A
             // coloured canvas fills them, so JPEG has nothing transparent to store.
             s.destination.size = Size::exact(1080, 1080);
             s.configuration.background = CanvasBackground::colour(RGBColour::white());
         },
         {}},
        {"letterbox padding with a flatten background",
         [](Scenario& s) {
             s.destination.size = Size::exact(1080, 1080);
             // The canvas itself is still transparent here; the flatten colour alone is enough to
             // settle the padding.
             s.configuration.flattenBackground = RGBColour::black();
         },
         {}},
        {"letterbox padding in PNG",
         [](Scenario& s) {
             // The padding stays transparent, which PNG can store, so the same letterbox that
             // blocks JPEG raises nothing.
             s.destination.size = Size::exact(1080, 1080);
             s.configuration.format = FormatPolicy::fixed(ImageFormat::png);
         },
         {}},
        {"letterbox of the same aspect",
         [](Scenario& s) { s.destination.size = Size::exact(400, 300); },
         {}},
        {"opaque",
         [](Scenario& s) {
             // Alpha steers the default policy to PNG, and that choice is what breaks the
             // destination's demand for an opaque image. The detail therefore names png although
             // the source is a JPEG.
             s.source.hasAlpha = true;
             s.destination.opaque = L::mandatory;
         },
         {issue(C::constraint, true, "The destination requires an opaque image.",
                "Choose JPEG with a flatten background.", {{"format", "png"}})}},
        {"opaque, recommended",
         [](Scenario& s) {
             s.source.hasAlpha = true;
             s.destination.opaque = L::recommended;
         },
         {issue(C::recommendation, false, "The destination requires an opaque image.",
                "Choose JPEG with a flatten background.", {{"format", "png"}})}},
        {"metadata-only format",
         [](Scenario& s) {
             // A metadata-only output keeps the source's format, so a WebP source has no supported
             // way through, even though a WebP encoder is available.
             s.configuration.metadataOnly = true;
             s.source.format = ImageFormat::webp;
         },
         {issue(C::capability, true, "Metadata-only editing supports JPEG and PNG.",
                "Choose Convert or Optimise to re-encode it, or leave this source out.", {{"format", "webp"}})}},
        {"metadata-only without a metadata policy",
         [](Scenario& s) {
             // The source is a JPEG, which metadata-only editing accepts, so the missing policy is
             // the only thing left to report.
             s.configuration.metadataOnly = true;
             s.configuration.metadata = std::nullopt;
         },
         {issue(C::capability, true, "Metadata-only output needs a metadata policy.",
                "Choose a metadata policy, or re-encode instead.", {{"issue", "metadataPolicy"}})}},
        {"not an output format",
         [](Scenario& s) { s.override.format = ImageFormat::tiff; },
         {issue(C::capability, true, "This format is not a V1 output format.", "Choose JPEG, PNG or WebP.",
                {{"format", "tiff"}})}},
        {"jpeg lossless",
         [](Scenario& s) {
             // An unchanged JPEG may pass through under a lossless policy, as the next case shows.
             // The conversion to sRGB changes the pixels and rules that out.
             s.configuration.optimisation = OptimisationPolicy::lossless();
             s.configuration.colour = ColourPolicy::convertToSRGB;
         },
         {issue(C::lossless, true, "JPEG has no lossless mode; only an unchanged JPEG source can pass through.",
                "Choose PNG or WebP, or remove the resize and colour conversion.")}},
        {"jpeg lossless passing through",
         [](Scenario& s) { s.configuration.optimisation = OptimisationPolicy::lossless(); },
         {}},
        {"no encoder",
         [](Scenario& s) {
             // The override keeps asking for WebP after its encoder is gone, so the draft reports
             // the gap instead of turning to another format. The mode is "lossy" because the
             // default policy is not lossless.
             s.override.format = ImageFormat::webp;
             s.encoders.pop_back();
         },
         {issue(C::capability, true, "No encoder for this format and mode is available on this system.",
                "Choose another format.", {{"format", "webp"}, {"mode", "lossy"}})}},
        {"bit depth",
         [](Scenario& s) { s.source.bitsPerComponent = 16; },
         {issue(C::capability, true,
                "This source has 16 bits per channel and JPEG keeps 8; Veltrane does not reduce bit depth silently.",
                "Choose PNG, which keeps 16 bits per channel, or leave this source out.",
                {{"format", "jpeg"}, {"issue", "bitDepth"}, {"sourceBits", "16"}, {"encoderBitDepths", "8"}})}},
        {"floating point",
         [](Scenario& s) { s.source.isFloatingPoint = true; },
         {issue(C::capability, true,
                "This source has floating-point (HDR or extended-range) samples, and Veltrane does not convert them "
                "without an explicit policy.",
                "Leave this source out; HDR conversion is not part of this version.",
                {{"format", "jpeg"}, {"issue", "bitDepth"}})}},
        {"provenance",
         [](Scenario& s) { s.source.hasSignedProvenance = true; },
         {issue(C::provenance, false,
                "The source carries signed provenance, which re-encoding invalidates. The output will not carry it.",
                "Keep the original if the credentials matter.")}},
        {"provenance, metadata only",
         [](Scenario& s) {
             // Metadata-only editing gets its own code and wording, since the pixels are not
             // re-encoded but the signature is broken all the same. Neither version blocks.
             s.source.hasSignedProvenance = true;
             s.configuration.metadataOnly = true;
         },
         {issue(C::provenanceUnverified, false,
                "The source carries signed provenance. Veltrane does not validate it, and editing the metadata "
                "invalidates it.",
                "Keep the original if the credentials matter.")}},
        {"target and larger",
         [](Scenario& s) {
             // The measured output is 900000 bytes. That is above the limit of 800000, which
             // blocks, and above the source's 700000, which is only a notice. Both are reported,
             // the blocking one first.
             s.configuration.byteLimit = 800000;
             s.measured = PostEncodingFacts{true, 900000, 700000};
         },
         {issue(C::target, true, "The byte limit cannot be met at passing quality.",
                "Raise the limit, reduce the size, or choose another format.",
                {{"outputBytes", "900000"}, {"limit", "800000"}}),
          issue(C::larger, false, "The output is larger than its source.",
                "Consider keeping the original, or choose another format.",
                {{"outputBytes", "900000"}, {"sourceBytes", "700000"}})}},
        {"a configured byte limit of zero",
         [](Scenario& s) { s.configuration.byteLimit = 0; },
         {issue(C::target, true, "The byte limit must be positive.",
                "Set a byte limit of at least one byte, or remove it.", {{"limit", "0"}})}},
        {"a mandatory destination limit below zero",
         [](Scenario& s) {
             // The smaller of the two limits applies, and here that is -1. The issue quotes this
             // value, so the valid 500000 from the configuration does not hide it.
             s.configuration.byteLimit = 500000;
             s.destination.maxBytes = ResolvedDestination::ByteLimit{-1, L::mandatory};
         },
         {issue(C::target, true, "The byte limit must be positive.",
                "Set a byte limit of at least one byte, or remove it.", {{"limit", "-1"}})}},
        {"quality and larger",
         [](Scenario& s) {
             s.configuration.byteLimit = 800000;
             // The sizes are the same as in the target case; only the first flag differs. With it
             // false the quality issue takes the place of the target issue, although 900000 is
             // still over the limit.
             s.measured = PostEncodingFacts{false, 900000, 700000};
         },
         {issue(C::quality, true, "No candidate passed the quality policy.",
                "Choose a higher-quality mode, another format, or accept a larger file.", {{"outputBytes", "900000"}}),
          issue(C::larger, false, "The output is larger than its source.",
                "Consider keeping the original, or choose another format.",
                {{"outputBytes", "900000"}, {"sourceBytes", "700000"}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scenario for every row keeps one case's changes out of the next.
        Scenario setup;
        c.change(setup);
        const Draft draft = setup.draft();
        EXPECT_EQ(draft.issues.size(), c.expected.size());
        // The size check above does not stop the test, so the loop ends at the shorter list. This
        // still shows which issues differ when the numbers do not match, and never reads past the
        // end. Comparing JSON text covers code, flag, texts and detail at once.
        for (std::size_t i = 0; i < std::min(draft.issues.size(), c.expected.size()); ++i)
            EXPECT_EQ(draft.issues[i].toJson().dump(), c.expected[i].toJson().dump());
    }
}

// Checks only which format is chosen. Issues the draft may carry are ignored, so a row can expect
// a format such as HEIC that is not among the output formats.
TEST(OutputDrafting, FormatChoice)
{
    struct Case {
        const char* what;
        std::function<void(Scenario&)> change;
        ImageFormat expected;
    };
    const std::vector<Case> cases = {
        {"auto, opaque, webp or png allowed",
         [](Scenario& s) {
             s.configuration.format = FormatPolicy::automatic();
             // An opaque image drafts as JPEG when nothing restricts it, as the third case shows.
             // JPEG is missing from this list, so WebP is taken.
             s.destination.allowedFormats = std::vector{ImageFormat::webp, ImageFormat::png};
         },
         ImageFormat::webp},
        {"auto, alpha, webp or png allowed",
         [](Scenario& s) {
             s.configuration.format = FormatPolicy::automatic();
             // The list is the same as before; alpha alone moves the choice from WebP to PNG.
             s.source.hasAlpha = true;
             s.destination.allowedFormats = std::vector{ImageFormat::webp, ImageFormat::png};
         },
         ImageFormat::png},
        {"auto, opaque, anything", [](Scenario& s) { s.configuration.format = FormatPolicy::automatic(); },
         ImageFormat::jpeg},
        {"auto, nothing it knows allowed",
         [](Scenario& s) {
             s.configuration.format = FormatPolicy::automatic();
             s.source.hasAlpha = true;
             // None of the formats the automatic choice considers is in this list. It then chooses
             // as if there were no list, which gives PNG because of the alpha.
             s.destination.allowedFormats = std::vector{ImageFormat::heic};
         },
         ImageFormat::png},
        {"metadata only keeps the source format over an override",
         [](Scenario& s) {
             // Only the metadata is rewritten, so the format cannot change, and the override that
             // would win elsewhere is ignored.
             s.configuration.metadataOnly = true;
             s.source.format = ImageFormat::png;
             s.override.format = ImageFormat::webp;
         },
         ImageFormat::png},
        {"metadata only, unknown source format, override",
         [](Scenario& s) {
             s.configuration.metadataOnly = true;
             // With no source format to keep, the override becomes the next thing to go by.
             s.source.format = std::nullopt;
             s.override.format = ImageFormat::webp;
         },
         ImageFormat::webp},
        {"same as source, heic",
         [](Scenario& s) {
             s.configuration.format = FormatPolicy::sameAsSource();
             // HEIC can be read but is not written, so "same as source" cannot be taken literally
             // and falls back to JPEG for this opaque source.
             s.source.format = ImageFormat::heic;
         },
         ImageFormat::jpeg},
        {"same as source, png to a jpeg-only destination",
         [](Scenario& s) {
             s.configuration.format = FormatPolicy::sameAsSource();
             s.source.format = ImageFormat::png;
             // The destination's list also limits "same as source": PNG is not in it, so the one
             // format it allows is drafted.
             s.destination.allowedFormats = std::vector{ImageFormat::jpeg};
         },
         ImageFormat::jpeg},
        {"same as source, webp",
         [](Scenario& s) {
             s.configuration.format = FormatPolicy::sameAsSource();
             s.source.format = ImageFormat::webp;
         },
         ImageFormat::webp},
        {"per destination, no default, allowed list",
         [](Scenario& s) {
             // Without a default format the first entry of the list decides. WebP is drafted
             // although JPEG, the usual choice for an opaque source, is allowed too.
             s.destination.allowedFormats = std::vector{ImageFormat::webp, ImageFormat::jpeg};
         },
         ImageFormat::webp},
        {"per destination, default", [](Scenario& s) { s.destination.defaultFormat = ImageFormat::png; },
         ImageFormat::png},
        {"per destination, nothing", [](Scenario&) {}, ImageFormat::jpeg},
        {"fixed", [](Scenario& s) { s.configuration.format = FormatPolicy::fixed(ImageFormat::heic); },
         ImageFormat::heic},
    };
    for (const Case& c : cases) {
        Scenario setup;
        c.change(setup);
        EXPECT_EQ(setup.draft().format, c.expected) << c.what;
    }
    EXPECT_EQ(autoFormat(false, std::nullopt), ImageFormat::jpeg);
    // An empty list counts as no restriction, just like a missing one on the line above. Alpha
    // makes the difference between the two results.
    EXPECT_EQ(autoFormat(true, std::vector<ImageFormat>{}), ImageFormat::png);
}

// Each block starts from its own scenario and then changes it in steps, so later checks in a block
// also depend on the earlier changes.
TEST(OutputDrafting, TransformBackgroundRemovalAndByteLimit)
{
    // An approved mask that matches: the transform carries it and PNG is preferred.
    Scenario approved;
    approved.configuration.backgroundRemoval = true;
    approved.configuration.format = FormatPolicy::automatic();
    // The size and the fingerprint both equal the source's, which is what makes the approval
    // count.
    const SubjectMaskReference mask{"m", PixelSize{4000, 3000}, fingerprint};
    approved.isolation = IsolationDecision::approved(mask);
    Draft draft = approved.draft();
    EXPECT_TRUE(draft.issues.empty());
    EXPECT_EQ(draft.transform.subjectMask, mask);
    // The source is an opaque JPEG, and the automatic policy would otherwise choose JPEG. The
    // cut-out adds transparency, so the choice moves to PNG.
    EXPECT_EQ(draft.format, ImageFormat::png);

    // One row fewer than the source is enough for the mask to be refused, although the fingerprint
    // still matches. The draft then asks for a new decision.
    approved.isolation = IsolationDecision::approved(SubjectMaskReference{"m", PixelSize{4000, 2999}, fingerprint});
    EXPECT_EQ(approved.draft().issues.at(0).code, ExportIssueCode::isolation);
    // Keeping the original needs no mask, but the decision is still tied to the fingerprint of the
    // image it was made for.
    approved.isolation = IsolationDecision::original(fingerprint);
    EXPECT_TRUE(approved.draft().issues.empty());
    // Without a fingerprint on the source the decision can no longer be matched to it, so even
    // "keep the original" has to be reviewed again.
    approved.source.fingerprint.reset();
    EXPECT_EQ(approved.draft().issues.at(0).code, ExportIssueCode::isolation);
    // The fingerprint is still missing here, but metadata-only output does not touch the pixels,
    // so background removal and its decision no longer matter.
    approved.configuration.metadataOnly = true;
    EXPECT_TRUE(approved.draft().issues.empty());

    // Effective settings: override over destination over configuration.
    Scenario fill;
    fill.destination.size = Size::exact(1000, 1000);
    // The configuration says fit. The expected Resize shows that the destination's fill wins,
    // while the focal point, which the destination does not set, still comes from the
    // configuration.
    fill.destination.defaultFit = FitMode::fill;
    fill.configuration.focalPoint = FocalPoint{0.2, 0.3};
    fill.configuration.flattenBackground = RGBColour::black();
    fill.configuration.padding = EdgeInsets{1, 1, 1, 1};
    // The crop of 500 by 500 must be doubled to reach 1000 by 1000, so permission to upscale is
    // really needed. The draft records who gave it, which is checked below for the override and
    // then for the configuration.
    fill.override.upscaling = UpscalingPolicy::permitted;
    fill.override.crop = CropRectangle{0, 0, 500, 500};
    draft = fill.draft();
    EXPECT_EQ(draft.transform.resize, Resize::exact(1000, 1000, FitMode::fill, FocalPoint{0.2, 0.3}));
    EXPECT_EQ(draft.transform.flattenBackground, RGBColour::black());
    EXPECT_EQ(draft.transform.crop, (CropRectangle{0, 0, 500, 500}));
    EXPECT_EQ(draft.upscalingPermittedBy, "override");
    fill.override.upscaling.reset();
    fill.configuration.upscaling = UpscalingPolicy::permitted;
    EXPECT_EQ(fill.draft().upscalingPermittedBy, "configuration");
    // The configured black is still there, but unlike the JPEG drafts above, the PNG draft does
    // not carry a flatten colour in its transform.
    fill.override.format = ImageFormat::png;
    EXPECT_FALSE(fill.draft().transform.flattenBackground);

    // The size and the crop are both set, and both are left out. Metadata-only output must have
    // the identity transform, or pixels would have to be re-encoded.
    Scenario metadataOnly;
    metadataOnly.configuration.metadataOnly = true;
    metadataOnly.destination.size = Size::exact(10, 10);
    metadataOnly.override.crop = CropRectangle{0, 0, 5, 5};
    EXPECT_EQ(metadataOnly.draft().transform, TransformRequest::identity());

    // The byte limit is the smallest that binds.
    Scenario limits;
    limits.configuration.byteLimit = 500000;
    limits.destination.maxBytes = ResolvedDestination::ByteLimit{800000, L::mandatory};
    limits.configuration.optimisation = OptimisationPolicy::targetSize(300000);
    EXPECT_EQ(limits.draft().byteLimit, 300000);
    limits.configuration.optimisation = OptimisationPolicy::intelligent();
    EXPECT_EQ(limits.draft().byteLimit, 500000);
    limits.configuration.byteLimit.reset();
    EXPECT_EQ(limits.draft().byteLimit, 800000);
    // A recommended limit does not bind, and it was the last one left, so the draft has no byte
    // limit at all.
    limits.destination.maxBytes->level = L::recommended;
    EXPECT_FALSE(limits.draft().byteLimit);

    Scenario record;
    // Skipping does not cut the draft short: the format, metadata and geometry are still worked
    // out, and the measured facts still mark it as analysed.
    record.override.skip = true;
    record.measured = PostEncodingFacts{true, 10, 20};
    draft = record.draft();
    EXPECT_TRUE(draft.skipped);
    EXPECT_TRUE(draft.analysed);
    EXPECT_EQ(draft.id, "s1::d");
    EXPECT_EQ(draft.metadata, MetadataPolicy::clean);
    // Drafting leaves the folder, file name and collision result blank, although the configuration
    // already holds a name template and a collision policy.
    EXPECT_TRUE(draft.folder.empty() && draft.fileName.empty() && !draft.collisionSkipped);
    EXPECT_EQ(draft.geometry->canvasSize, (PixelSize{4000, 3000}));
}

TEST(OutputDrafting, TheTransparencyChoiceDecidesWhatACutOutsCanvasBecomes)
{
    // An approved cut-out letterboxed onto a square, in a workflow whose canvas is
    // white (as Ecommerce's is): with Keep, formats with alpha keep the removed
    // background and the padding transparent; a flatten colour fills them; JPEG
    // keeps the workflow's canvas and is blocked without a flatten colour.
    const RGBColour white = RGBColour::white();
    // Matches the scenario's source in size and fingerprint, so no case is held up by the
    // isolation rule.
    const SubjectMaskReference mask{"m", PixelSize{4000, 3000}, fingerprint};
    struct Case {
        ImageFormat format;
        std::optional<RGBColour> flatten;
        CanvasBackground background;
        bool blocked;
    };
    // The rows with a flatten colour expect it as the canvas whatever the format. The rows without
    // one differ: PNG and WebP swap the white canvas for a transparent one, while JPEG keeps the
    // white.
    const std::vector<Case> cases = {
        {ImageFormat::png, std::nullopt, CanvasBackground::transparent(), false},
        {ImageFormat::webp, std::nullopt, CanvasBackground::transparent(), false},
        {ImageFormat::png, RGBColour::black(), CanvasBackground::colour(RGBColour::black()), false},
        {ImageFormat::webp, white, CanvasBackground::colour(white), false},
        {ImageFormat::jpeg, white, CanvasBackground::colour(white), false},
        {ImageFormat::jpeg, std::nullopt, CanvasBackground::colour(white), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.format)) + (c.flatten ? " flattened" : " kept"));
        Scenario cutOut;
        cutOut.configuration.backgroundRemoval = true;
        cutOut.configuration.background = CanvasBackground::colour(white);
        cutOut.configuration.flattenBackground = c.flatten;
        cutOut.configuration.format = FormatPolicy::fixed(c.format);
        // The 4:3 source becomes 2000 by 1500 and leaves 500 rows of padding, so the canvas is
        // visible in the output. The image is scaled down, so upscaling cannot interfere.
        cutOut.destination.size = Size::exact(2000, 2000);
        cutOut.isolation = IsolationDecision::approved(mask);
        const Draft draft = cutOut.draft();
        EXPECT_EQ(draft.transform.subjectMask, mask);
        EXPECT_EQ(draft.transform.background, c.background);
        // Looks only for a blocking alpha issue. In the JPEG case without a flatten colour the
        // white canvas would cover the padding, but the cut-out itself is still transparent, and
        // the canvas colour does not count as permission to flatten it.
        const bool blocked = std::any_of(draft.issues.begin(), draft.issues.end(), [](const PlannedIssue& issue) {
            return issue.code == ExportIssueCode::alpha && issue.blocking;
        });
        EXPECT_EQ(blocked, c.blocked);
    }
}

TEST(OutputDrafting, BitDepthAgainstTheEncoders)
{
    Scenario setup;
    setup.source.bitsPerComponent = 16;
    const auto& encoders = setup.encoders;
    // The third argument asks for lossless encoders. The PNG fixture lists 8 and 16, so a 16-bit
    // source is kept as it is.
    EXPECT_FALSE(bitDepthIssue(setup.source, ImageFormat::png, true, encoders));
    EXPECT_TRUE(bitDepthIssue(setup.source, ImageFormat::jpeg, false, encoders));
    // With no encoder to compare against there is no depth to report. The missing encoder is a
    // separate issue, raised in the table of issue rules above.
    EXPECT_FALSE(bitDepthIssue(setup.source, ImageFormat::jpeg, true, encoders)); // no lossless JPEG encoder
    // The two lists overlap and are out of order. The message must merge them into "1, 8, 16",
    // sorted and without the repeated 8.
    std::vector<EncoderDescriptor> several = {veltrane::testing::systemEncoder("a", ImageFormat::png, true, {16, 8}),
                                              veltrane::testing::systemEncoder("b", ImageFormat::png, true, {8, 1})};
    // 12 bits would fit into 16, yet the depth is reported because no encoder lists exactly 12.
    setup.source.bitsPerComponent = 12;
    const auto twelve = bitDepthIssue(setup.source, ImageFormat::png, true, several);
    ASSERT_TRUE(twelve);
    EXPECT_EQ(
        twelve->rule,
        "This source has 12 bits per channel and PNG keeps 1, 8, 16; Veltrane does not reduce bit depth silently.");
    EXPECT_EQ(twelve->detail.at("encoderBitDepths"), "1, 8, 16");
    // 4 is not in the merged list either, but unlike 12 it raises nothing, so the rule is not
    // simply a search for the exact depth.
    setup.source.bitsPerComponent = 4;
    EXPECT_FALSE(bitDepthIssue(setup.source, ImageFormat::png, true, several));
    // An unknown depth raises no issue, since there is nothing to compare.
    setup.source.bitsPerComponent.reset();
    EXPECT_FALSE(bitDepthIssue(setup.source, ImageFormat::png, true, several));

    // Halves are rounded away from zero in both directions, and a negative size is printed as it
    // is, neither clamped nor refused. Without a crop, the next line expects the full size of the
    // source.
    EXPECT_EQ(regionText(CropRectangle{0, 0, 2.5, -2.5}, setup.source), "3\u00d7-3");
    EXPECT_EQ(regionText(std::nullopt, setup.source), "4000\u00d73000");
}

// The conversion refuses a CMYK or Lab source whatever the output, and a grey one
// for an encoder that stores no grey unless it converts to sRGB; the plan says so
// first, with the encoders this build really has. The window has no colour
// setting, so for grey the plan's advice names only the formats that store it.
TEST(OutputDrafting, ColourModelsTheConversionRefuses)
{
    const std::string cmykRule = "The source colour model is not supported.";
    const std::string greyRule = "This encoder cannot store greyscale.";
    struct Case {
        const char* what;
        std::optional<std::string> model;
        ImageFormat format;
        ColourPolicy colour;
        bool metadataOnly;
        std::string rule; // empty: no colour issue
    };
    // The greyscale rows show that format and colour policy count together: WebP is refused under
    // preserve and accepted with sRGB, while JPEG and PNG are accepted as they are. CMYK is
    // refused even with sRGB, and only metadata-only output lets it through.
    const std::vector<Case> cases = {
        {"cmyk to jpeg", "CMYK", ImageFormat::jpeg, ColourPolicy::preserve, false, cmykRule},
        {"cmyk to jpeg in sRGB", "CMYK", ImageFormat::jpeg, ColourPolicy::convertToSRGB, false, cmykRule},
        {"lab to png", "Lab", ImageFormat::png, ColourPolicy::preserve, false, cmykRule},
        {"cmyk, metadata only", "CMYK", ImageFormat::jpeg, ColourPolicy::preserve, true, ""},
        {"grey to webp", "Gray", ImageFormat::webp, ColourPolicy::preserve, false, greyRule},
        {"grey to webp in sRGB", "Gray", ImageFormat::webp, ColourPolicy::convertToSRGB, false, ""},
        {"grey to jpeg", "Gray", ImageFormat::jpeg, ColourPolicy::preserve, false, ""},
        {"grey to png", "Gray", ImageFormat::png, ColourPolicy::preserve, false, ""},
        {"rgb to webp", "RGB", ImageFormat::webp, ColourPolicy::preserve, false, ""},
        {"model unknown", std::nullopt, ImageFormat::webp, ColourPolicy::preserve, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario setup;
        // Replaces the fixture encoders with the registry's own descriptors. Whether an encoder
        // stores greyscale is the point being tested, and a fixture could disagree with the
        // application.
        setup.encoders = applicationCodecs::registry().descriptors();
        setup.source.colourModel = c.model;
        // An override settles the format, so the source's own format and the destination play no
        // part in the choice.
        setup.override.format = c.format;
        setup.configuration.colour = c.colour;
        setup.configuration.metadataOnly = c.metadataOnly;
        const Draft draft = setup.draft();
        // The capability code is shared with issues such as bit depth, so the search goes by the
        // "issue" entry in the detail. Contains has to come first, because at throws for a missing
        // key and some issues have no such entry.
        const auto found = std::find_if(draft.issues.begin(), draft.issues.end(), [](const PlannedIssue& issue) {
            return issue.detail.contains("issue") && issue.detail.at("issue") == "colourModel";
        });
        if (c.rule.empty()) {
            EXPECT_EQ(found, draft.issues.end());
            // Nothing was found, which is what this row expects, and the checks below would read
            // through the end iterator.
            continue;
        }
        // An assertion that stops the test is needed here, because the next lines dereference the
        // result.
        ASSERT_NE(found, draft.issues.end());
        EXPECT_EQ(found->code, C::capability);
        EXPECT_TRUE(found->blocking);
        EXPECT_EQ(found->rule, c.rule);
        // For grey sources the advice must name the formats that store greyscale and must not
        // suggest converting to sRGB, although the rows above show that this would also work.
        if (c.rule == greyRule) {
            EXPECT_EQ(found->recovery, std::string("Choose JPEG or PNG, which store greyscale."));
        }
    }
}
