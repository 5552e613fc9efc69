/*
 * Drives the validation stage without encoding anything: a small registry of described encoders,
 * an inspected photograph and a conversion request go in, and either a filled outcome or a
 * refusal's text comes out. The refusal tables pin the order of the checks and the exact messages,
 * and whether a plan had already been made when the refusal came. The other tests look at what a
 * valid request leaves behind: the chosen encoder, the memory plan, the passthrough assessment,
 * the effective settings and the way the source may be retained. Most cases start from the same
 * request and change one thing, so a failing row points at one rule.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ValidationStage.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "tests/support/EncoderFixtures.h"

using namespace veltrane;

namespace {

// Lossless and lossy memory factors differ, so a plan shows which settings it was made with.
CodecRegistry::Encoder encoder(std::string id, ImageFormat format, bool lossless, bool lossy, bool searches = false)
{
    EncoderDescriptor d = veltrane::testing::systemEncoder(std::move(id), format, true, {8, 16});
    d.supportsLossless = lossless;
    d.supportsLossy = lossy;
    d.searchesLosslessCandidates = searches;
    // Six times the lossy factor: a plan made with the wrong compression would reserve a different
    // amount of memory and so compare unequal.
    d.internalMemoryFactorLossless = 3;
    d.internalMemoryFactorLossy = 0.5;
    return veltrane::testing::describedEncoder(std::move(d));
}

// JPEG (two, the second to be pinned), PNG (plain, then searching); no WebP.
CodecRegistry registry()
{
    // The order matters. With no encoder pinned the tests expect the first JPEG entry, and for PNG
    // the plain one unless a lossless search is asked for, although the searching one is
    // registered after it.
    return CodecRegistry({encoder("test.jpeg", ImageFormat::jpeg, false, true),
                          encoder("test.jpeg-pinned", ImageFormat::jpeg, false, true),
                          encoder("test.png", ImageFormat::png, true, false),
                          encoder("test.png-search", ImageFormat::png, true, false, true)});
}

// An upright, tagged 8-bit sRGB JPEG of 400 × 300 that could pass through unchanged.
SourceInspection photo() { return veltrane::testing::taggedSRGBPhoto(400, 300); }

ConversionRequest request(ImageFormat format, Compression compression, OptimisationRequest optimisation,
                          const std::string& destinationName)
{
    EncodingSettings encoding;
    encoding.format = format;
    encoding.compression = compression;
    // Every request reads the same JPEG address; only the destination name varies. The name is
    // pasted into URL text, so a caller's percent sequences are part of that text, and it must
    // parse, as the result is dereferenced unchecked.
    return ConversionRequest(
        *FileURL::fromText("file:///photos/photo.jpg"), *FileURL::fromText("file:///exports/" + destinationName),
        TransformRequest::identity(), encoding, OrientationPolicy::normalize, ResourceLimits::defaults(), false,
        std::move(optimisation), PerceptualAssessmentRequest::none(), MetadataPolicy::preserve, false, std::nullopt);
}

OptimisationRequest perceptual()
{
    PerceptualOptimisation search;
    search.policy = QualityPolicy::provisionalStandard();
    return OptimisationRequest::perceptual(search);
}

MetadataPlan metadataPlanRemovingGPS()
{
    MetadataPlan plan;
    plan.output.policy = MetadataPolicy::clean;
    plan.output.removed = {{"exif:GPSLatitude", MetadataCategory::location, "tag"}};
    // The same item is listed as found in the source and as removed from the output, so the plan
    // agrees with itself.
    plan.inspection.items = plan.output.removed;
    return plan;
}

struct Validated {
    ValidationOutcome outcome;
    std::string error; // the refusal's description, or "valid"
};

Validated validated(const ConversionRequest& request, const SourceInspection& inspection = photo(),
                    const std::optional<MetadataPlan>& metadataPlan = std::nullopt,
                    const CodecRegistry& codecs = registry())
{
    // The outcome is filled through a reference, so whatever the stage had stored before it threw
    // is still here afterwards. That is how the refusal table can ask whether a plan had been made
    // by then.
    Validated run;
    try {
        validationStage::validate(request, inspection, metadataPlan, codecs, run.outcome);
        run.error = "valid";
    } catch (const EngineError& error) {
        // Only the engine's own errors become text; an exception of another type leaves this
        // helper and fails the test.
        run.error = error.description();
    }
    return run;
}

} // namespace

// Each refused request is compared with the whole description: category, message and the context
// in brackets with its keys in alphabetical order. A change to a message, to a key or to the order
// of the checks shows up here.
TEST(ValidationStage, RefusesInOrderWithExactMessagesAndContexts)
{
    const Compression lossy = Compression::lossy(0.8);
    const Compression lossless = Compression::lossless();
    const std::string perceptualRefusal =
        "invalidRequest: Perceptual optimisation needs a lossy output format (JPEG or WebP).";
    const std::string extension = "invalidRequest: Destination file extension does not match the output format.";
    // Two separate reasons against passing through: orientation 6 with a request that normalises,
    // and no embedded profile. The lossless JPEG row expects both to be listed, in that order.
    SourceInspection rotatedUntagged = photo();
    rotatedUntagged.orientation = Determination<std::int64_t>::known(6);
    rotatedUntagged.embeddedICCProfile.reset();

    struct Row {
        const char* name;
        ConversionRequest request;
        SourceInspection inspection = photo();
        std::string expected;
        // Planning comes after the mode, encoder and limit checks and before the passthrough and
        // extension refusals, so only rows refused by one of those last two set this.
        bool planned = false; // whether the outcome keeps a plan
    };
    ConversionRequest tinyLimits = request(ImageFormat::jpeg, lossy, OptimisationRequest::none(), "a.png");
    // One below the photograph's width of 400, while its height of 300 still fits, so the width
    // alone breaks the limit; the message reports both sides all the same.
    tinyLimits.limits.maxPixelDimension = 399;
    const std::vector<Row> rows = {
        // Each row also breaks every later rule (the extension at least): the earliest refusal wins.
        {"perceptual png", request(ImageFormat::png, lossy, perceptual(), "a.jpg"), photo(),
         perceptualRefusal + " [format=png, issue=lossy]"},
        {"perceptual heic", request(ImageFormat::heic, lossless, perceptual(), "a.jpg"), photo(),
         perceptualRefusal + " [format=heic, issue=lossy]"},
        {"perceptual tiff", request(ImageFormat::tiff, lossy, perceptual(), "a.png"), photo(),
         perceptualRefusal + " [format=tiff, issue=lossy]"},
        {"lossless with lossy jpeg", request(ImageFormat::jpeg, lossy, OptimisationRequest::lossless(), "a.png"),
         rotatedUntagged, "invalidRequest: Lossless mode needs lossless compression settings. [issue=lossless]"},
        {"lossless with lossy png", request(ImageFormat::png, lossy, OptimisationRequest::lossless(), "a.jpg"), photo(),
         "invalidRequest: Lossless mode needs lossless compression settings. [issue=lossless]"},
        {"no webp encoder", request(ImageFormat::webp, lossy, perceptual(), "a.png"), photo(),
         "unsupportedFormat: No encoder is available for this output format. [format=webp]"},
        {"preflight", tinyLimits, photo(),
         "resourceLimitExceeded: Image dimensions exceed the configured limit. [maxPixelDimension=399, "
         "pixelHeight=300, pixelWidth=400]"},
        {"lossless jpeg that cannot pass through",
         request(ImageFormat::jpeg, lossless, OptimisationRequest::lossless(), "a.png"), rotatedUntagged,
         "invalidRequest: JPEG output is lossless only when the source passes through unchanged, and this source "
         "cannot. [issue=losslessUnavailable, reasons=The source has an orientation tag and the request normalises "
         "orientation. The source has no embedded colour profile; outputs embed the profile they were interpreted "
         "with.]",
         true},
        {"png named jpg", request(ImageFormat::png, lossless, OptimisationRequest::none(), "a.jpg"), photo(),
         extension + " [expectedExtension=png, format=png]", true},
        {"jpeg named jpe", request(ImageFormat::jpeg, lossy, perceptual(), "a.jpe"), photo(),
         extension + " [expectedExtension=jpg, format=jpeg]", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Validated run = validated(row.request, row.inspection);
        EXPECT_EQ(run.error, row.expected);
        // A refusal that came too early or too late shows here even where its text is right.
        EXPECT_EQ(run.outcome.plan.has_value(), row.planned);
    }
}

// The extension check is called directly here, without a request or an inspection, so that each
// name is judged by its extension alone.
TEST(ValidationStage, DestinationExtensionsIgnoreLetterCase)
{
    // JPEG takes both jpg and jpeg. In a name with several dots, such as a.b.Jpg, only what
    // follows the last one counts.
    const std::vector<std::pair<ImageFormat, const char*>> accepted = {
        {ImageFormat::jpeg, "IMG.JPEG"}, {ImageFormat::jpeg, "photo.jpg"}, {ImageFormat::jpeg, "a.b.Jpg"},
        {ImageFormat::png, "SHOT.PNG"},  {ImageFormat::webp, "x.WebP"},    {ImageFormat::heic, "x.heic"},
        {ImageFormat::tiff, "x.TIFF"},
    };
    for (const auto& [format, name] : accepted)
        EXPECT_NO_THROW(validationStage::checkExtension(*FileURL::fromText(std::string("file:///e/") + name), format))
            << name;
    // The near misses: jpe and tif are not accepted spellings, .jpg is a name that starts with its
    // only dot and so has no extension, and a.png. ends in an empty one. For a.png%2Fb the ending
    // is not png whether or not the escape is decoded.
    const std::vector<std::pair<ImageFormat, const char*>> refused = {
        {ImageFormat::jpeg, "photo.jpe"}, {ImageFormat::jpeg, "photo"}, {ImageFormat::jpeg, ".jpg"},
        {ImageFormat::tiff, "scan.tif"},  {ImageFormat::png, "a.png."}, {ImageFormat::png, "a.png%2Fb"},
    };
    for (const auto& [format, name] : refused)
        EXPECT_THROW(validationStage::checkExtension(*FileURL::fromText(std::string("file:///e/") + name), format),
                     EngineError)
            << name;
}

// No JPEG encoder here supports lossless output, so such a request can succeed only by keeping the
// source. The stage still needs an encoder and a plan, and takes both from the lossy side.
TEST(ValidationStage, LosslessJPEGPlansWithTheLossyEncoderAndPassesFromAnEligibleSource)
{
    ConversionRequest asked =
        request(ImageFormat::jpeg, Compression::lossless(), OptimisationRequest::lossless(2.5), "IMG.JPEG");
    // The metadata plan removes a position, but the request's policy is preserve, so the removal
    // must not count against passing through. The test of encoder choice covers the same plan
    // under the clean policy.
    const Validated plain = validated(asked, photo(), metadataPlanRemovingGPS());
    ASSERT_EQ(plain.error, "valid");
    EXPECT_EQ(plain.outcome.encoder->descriptor().id, "test.jpeg");
    ASSERT_TRUE(plain.outcome.passthrough);
    EXPECT_TRUE(plain.outcome.passthrough->eligible);
    // Planned as a lossy 1.0 JPEG without metadata, not with the lossless settings.
    const PreparationPlan lossyPlan =
        preparationPlanner::plan(photo(), asked.transform, asked.orientation, plain.outcome.encoder->descriptor(),
                                 EncodingSettings::jpeg(1.0), asked.limits);
    // Comparing whole plans catches a plan made with the lossless factor of 3, since the expected
    // one is built with the lossy factor of 0.5.
    EXPECT_EQ(plain.outcome.plan, lossyPlan);
    // The effective settings stay lossless, with the optimisation's budget and the plan's metadata.
    EXPECT_TRUE(plain.outcome.settings.compression.isLossless());
    // The request's own encoding has no budget, so the 2.5 seconds given to the optimisation fill
    // the gap.
    EXPECT_EQ(plain.outcome.settings.timeBudgetSeconds, 2.5);
    EXPECT_EQ(plain.outcome.settings.metadata, metadataPlanRemovingGPS().output);

    // A pinned identifier wins over registration order: the pinned encoder has the same abilities
    // as the first one and would not be chosen otherwise.
    asked.encoding.encoderID = "test.jpeg-pinned";
    EXPECT_EQ(validated(asked).outcome.encoder->descriptor().id, "test.jpeg-pinned");
}

TEST(ValidationStage, APerceptualSearchsPlanCountsTheMeasurementReferenceItKeeps)
{
    // The same lossy JPEG with and without the search: only the search's plan
    // holds the CIELAB of its 400 × 300 samples in its encode phase.
    const auto keptOf = [](const Validated& run) -> std::int64_t {
        // Gives the bytes when the component sits in the encode phase, -1 when it sits in another
        // phase and 0 when it is absent. A component in the wrong phase therefore fails both
        // expectations below instead of passing for a missing one.
        for (const auto& phase : run.outcome.plan->memory.phases)
            for (const auto& component : phase.components)
                if (component.name == "kept measurement reference")
                    return phase.name == "encode" ? component.bytes : -1;
        return 0;
    };
    const Validated searched =
        validated(request(ImageFormat::jpeg, Compression::lossy(0.8), perceptual(), "out.jpg"), photo());
    const Validated fixed =
        validated(request(ImageFormat::jpeg, Compression::lossy(0.8), OptimisationRequest::none(), "out.jpg"), photo());
    ASSERT_EQ(searched.error, "valid");
    ASSERT_EQ(fixed.error, "valid");
    // Twelve bytes for each of 120,000 pixels, 1,440,000 in all.
    EXPECT_EQ(keptOf(searched), 400 * 300 * 12);
    EXPECT_EQ(keptOf(fixed), 0);
    EXPECT_GT(searched.outcome.plan->memory.peakBytes, fixed.outcome.plan->memory.peakBytes);
}

// The optimisation decides two things at once: which of the PNG encoders is taken, and whether
// passing the source through is assessed at all.
TEST(ValidationStage, EncoderChoiceAndPassthroughFollowTheOptimisation)
{
    const Validated losslessPNG = validated(
        request(ImageFormat::png, Compression::lossless(), OptimisationRequest::lossless(), "out.png"), photo());
    ASSERT_EQ(losslessPNG.error, "valid");
    EXPECT_EQ(losslessPNG.outcome.encoder->descriptor().id, "test.png-search");
    // An assessment exists even though it says no: a lossless request for PNG from a JPEG carries
    // the reason with it and is still valid, because the PNG encoder can do the work.
    ASSERT_TRUE(losslessPNG.outcome.passthrough);
    EXPECT_EQ(losslessPNG.outcome.passthrough->reasons,
              std::vector<std::string>{"The output format differs from the source format."});

    const Validated plainPNG =
        validated(request(ImageFormat::png, Compression::lossless(), OptimisationRequest::none(), "out.png"), photo());
    ASSERT_EQ(plainPNG.error, "valid");
    EXPECT_EQ(plainPNG.outcome.encoder->descriptor().id, "test.png");
    // Without an optimisation the assessment is absent, which is different from one that found the
    // source ineligible.
    EXPECT_FALSE(plainPNG.outcome.passthrough);

    // The metadata plan's removals reach the assessment only under a policy that is not preserve.
    ConversionRequest clean =
        request(ImageFormat::jpeg, Compression::lossless(), OptimisationRequest::lossless(), "out.jpg");
    clean.metadata = MetadataPolicy::clean;
    const Validated removing = validated(clean, photo(), metadataPlanRemovingGPS());
    EXPECT_EQ(removing.error,
              "invalidRequest: JPEG output is lossless only when the source passes through unchanged, and this "
              "source cannot. [issue=losslessUnavailable, reasons=The metadata policy removes metadata the source "
              "carries.]");
    // The same request without a metadata plan has nothing to remove, so the source may pass
    // through again. This shows that the plan's removals caused the refusal, and not the clean
    // policy by itself.
    EXPECT_EQ(validated(clean).error, "valid");
}

// Each row alters one base request, a lossy JPEG at 0.7 with no optimisation, and lists the
// settings the encoder should be given in the end.
TEST(ValidationStage, EffectiveSettings)
{
    const std::optional<MetadataPlan> plan = metadataPlanRemovingGPS();
    // Metadata already sitting in the request's encoding settings. It must not survive: the plan's
    // metadata takes its place, or nothing does when the request has no policy.
    OutputMetadata stale;
    stale.policy = MetadataPolicy::preserve;
    stale.xmp = std::vector<std::uint8_t>{'<', 'x', '/', '>'};

    struct Row {
        const char* name;
        // Applied to a fresh copy of the base request, so no row sees another's changes.
        std::function<void(ConversionRequest&)> change;
        bool withPlan;
        Compression compression;
        std::optional<double> budget;
        std::optional<OutputMetadata> metadata;
    };
    const std::vector<Row> rows = {
        {"perceptual", [](ConversionRequest& r) { r.optimisation = perceptual(); }, false, Compression::lossy(1.0),
         std::nullopt, std::nullopt},
        {"lossless budget fills an absent one",
         [](ConversionRequest& r) {
             r.encoding.compression = Compression::lossless();
             r.optimisation = OptimisationRequest::lossless(4);
         },
         false, Compression::lossless(), 4.0, std::nullopt},
        {"own budget kept",
         [](ConversionRequest& r) {
             r.encoding.compression = Compression::lossless();
             // The request's own 1 second beats the optimisation's 4; the optimisation's budget
             // only fills an empty place, as the row above shows.
             r.encoding.timeBudgetSeconds = 1;
             r.optimisation = OptimisationRequest::lossless(4);
         },
         false, Compression::lossless(), 1.0, std::nullopt},
        {"lossless without budgets",
         [](ConversionRequest& r) {
             r.encoding.compression = Compression::lossless();
             r.optimisation = OptimisationRequest::lossless();
         },
         false, Compression::lossless(), std::nullopt, std::nullopt},
        {"no optimisation leaves the settings", [](ConversionRequest& r) { r.encoding.timeBudgetSeconds = 3; }, false,
         Compression::lossy(0.7), 3.0, std::nullopt},
        {"the plan's metadata replaces the request's",
         [&](ConversionRequest& r) {
             r.metadata = MetadataPolicy::clean;
             r.encoding.metadata = stale;
         },
         true, Compression::lossy(0.7), std::nullopt, plan->output},
        {"no policy, no metadata",
         [&](ConversionRequest& r) {
             // With no policy even a metadata plan that is handed in is ignored, so the expected
             // metadata is absent although this row passes the plan.
             r.metadata.reset();
             r.encoding.metadata = stale;
         },
         true, Compression::lossy(0.7), std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConversionRequest asked =
            request(ImageFormat::jpeg, Compression::lossy(0.7), OptimisationRequest::none(), "out.jpg");
        row.change(asked);
        const EncodingSettings settings = validationStage::effectiveSettings(asked, row.withPlan ? plan : std::nullopt);
        EXPECT_EQ(settings.format, ImageFormat::jpeg);
        EXPECT_EQ(settings.compression, row.compression);
        EXPECT_EQ(settings.timeBudgetSeconds, row.budget);
        EXPECT_EQ(settings.metadata, row.metadata);
        // Working out the settings must not drop or replace the pinned encoder.
        EXPECT_EQ(settings.encoderID, asked.encoding.encoderID);
    }
}

// Only an optimisation that asked for no size may keep the source's image data,
// and how depends on the source: its own bytes, its bytes with the metadata
// rewritten, or not at all when the image the request asks for is another.
TEST(ValidationStage, RetentionFollowsTheOptimisationAndTheSource)
{
    using Retention = passthroughPlanner::Retention;
    const auto perceptualIn = [](PerceptualOptimisation::Mode mode) {
        PerceptualOptimisation search;
        search.mode = mode;
        search.policy = QualityPolicy::provisionalStandard();
        // Set for each mode on purpose. The intelligent and maximum quality rows still expect the
        // source to be kept, so it is the mode, and not the mere presence of a target, that rules
        // retention out.
        search.targetBytes = 50000;
        return OptimisationRequest::perceptual(search);
    };
    // A PNG without a profile can still be kept byte for byte when PNG is asked for, so a missing
    // profile alone does not prevent retention.
    SourceInspection untaggedPNG = photo();
    untaggedPNG.embeddedICCProfile.reset();
    untaggedPNG.format = ImageFormat::png;
    struct Case {
        const char* name;
        OptimisationRequest optimisation;
        std::optional<std::int64_t> byteLimit;
        SourceInspection source;
        std::optional<MetadataPolicy> policy;
        bool planRemoves;
        // Absent means that keeping the source was never in question. Retention::none, checked
        // after the table, means that it was considered and this source cannot serve.
        std::optional<Retention> retention;
    };
    const std::vector<Case> cases = {
        {"intelligent, nothing removed", perceptualIn(PerceptualOptimisation::Mode::intelligent), std::nullopt, photo(),
         MetadataPolicy::preserve, false, Retention::sourceBytes},
        {"maximum quality, the policy removes", perceptualIn(PerceptualOptimisation::Mode::maximumQuality),
         std::nullopt, photo(), MetadataPolicy::clean, true, Retention::metadataRewrite},
        {"lossless, untagged", OptimisationRequest::lossless(), std::nullopt, untaggedPNG, MetadataPolicy::preserve,
         false, Retention::sourceBytes},
        {"target size", perceptualIn(PerceptualOptimisation::Mode::targetSize), std::nullopt, photo(),
         MetadataPolicy::preserve, false, std::nullopt},
        {"byte limit", perceptualIn(PerceptualOptimisation::Mode::intelligent), 40000, photo(),
         MetadataPolicy::preserve, false, std::nullopt},
        {"lossless with a byte limit", OptimisationRequest::lossless(), 40000, photo(), MetadataPolicy::preserve, false,
         std::nullopt},
        {"a fixed quality", OptimisationRequest::none(), std::nullopt, photo(), MetadataPolicy::preserve, false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool lossless = c.optimisation.isLossless();
        // Lossless rows ask for PNG and the rest for JPEG, so each output format matches its row's
        // source and a change of format cannot be what decides the result.
        const ImageFormat format = lossless ? ImageFormat::png : ImageFormat::jpeg;
        ConversionRequest asked = request(format, lossless ? Compression::lossless() : Compression::lossy(0.8),
                                          c.optimisation, lossless ? "out.png" : "out.jpg");
        asked.byteLimit = c.byteLimit;
        asked.metadata = c.policy;
        const Validated run =
            validated(asked, c.source, c.planRemoves ? std::optional(metadataPlanRemovingGPS()) : std::nullopt);
        ASSERT_EQ(run.error, "valid");
        EXPECT_EQ(run.outcome.retention, c.retention);
        // The quick question looks at the request alone. It has to agree with the full validation
        // on whether retention is considered at all.
        EXPECT_EQ(validationStage::mayRetainSource(asked), c.retention.has_value());
    }

    // The image the request asks for is not the source's: a resize, or another format.
    ConversionRequest resized = request(ImageFormat::jpeg, Compression::lossy(0.8),
                                        perceptualIn(PerceptualOptimisation::Mode::intelligent), "out.jpg");
    // Half the width and half the height of the 400 × 300 photograph: the output needs new pixels,
    // so the source's data cannot stand for it.
    resized.transform.resize = Resize::bounded(200, 150);
    EXPECT_EQ(validated(resized).outcome.retention, Retention::none);
    // The default inspection is a JPEG, so asking for PNG rules its data out even in a lossless
    // run.
    const Validated png = validated(request(ImageFormat::png, Compression::lossless(), OptimisationRequest::lossless(),
                                            "out.png"));
    EXPECT_EQ(png.outcome.retention, Retention::none);
}
