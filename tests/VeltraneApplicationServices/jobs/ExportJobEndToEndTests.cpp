// Exports planned and run as the window runs them, on files made at test time:
// the planner makes the plan, and the job's conversions go through the real
// service; each published file is decoded again and read pixel by pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/MultiPictureIndex.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/system/ByteCountFormat.h"
#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/conversion/QualitySummary.h"
#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/metadataplanning/JPEGTrailer.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"
#include "VeltraneEngine/pixels/CanonicalRaster.h"
#include "VeltraneEngine/pixels/LosslessReduction.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/PlatformImages.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

// Straight alpha of every pixel, rows from the top.
std::vector<std::uint8_t> alphaOf(const platform::PlatformImage& image)
{
    const std::optional<CanonicalRaster> raster = CanonicalRaster::straightCopy(image);
    // An empty result stands for no raster, no alpha or a depth other than 8 bits. Callers compare
    // the size first, so these cases fail there before a pixel is read.
    if (!raster || !raster->hasAlpha || raster->bitDepth != 8)
        return {};
    std::vector<std::uint8_t> alpha;
    const auto channels = static_cast<std::size_t>(raster->channels());
    // Alpha is the last channel of each pixel: with four channels the loop reads samples 3, 7, 11
    // and so on.
    for (std::size_t at = channels - 1; at < raster->samples.size(); at += channels)
        alpha.push_back(raster->samples[at]);
    return alpha;
}

// What exiftool prints for a file, its last line ending cut.
std::string exiftoolOutput(const std::string& arguments, const fs::path& file)
{
    std::string output;
    // The path is put in single quotes so that spaces survive the shell, and exiftool's own
    // complaints are thrown away, so a file it cannot read gives the empty text.
    if (FILE* pipe = ::popen(("exiftool " + arguments + " '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        // A read of zero bytes ends the loop, which covers both the end of the output and an
        // error.
        while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, count);
        ::pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

// Sources inspected in the order they are added, named s1, s2, … as the workspace names them.
struct InspectedSources {
    // The order of the three fields is relied on: several tests bind them in one go as facts,
    // paths and selection.
    std::vector<SourceFacts> facts;
    ExportJob::SourcePaths paths;
    std::set<std::string, std::less<>> selection;

    std::string add(const ConversionService& service, const fs::path& source)
    {
        // Taken before the new facts are appended, so the first source is s1. The ordinal passed
        // along below is the same number, and the identifier keys the path and the selection too.
        const std::string id = "s" + std::to_string(facts.size() + 1);
        facts.push_back(SourceFacts::fromInspection(service.inspector.inspect(source), id,
                                                    static_cast<std::int64_t>(facts.size() + 1), source.string(),
                                                    fileDigest::sha256(source), false));
        paths[id] = source.string();
        selection.insert(id);
        return id;
    }
};

} // namespace

// Follows one approved mask from the store through plan, job, encoder and decoder. At the source's
// size the alpha can be compared with the mask pixel by pixel; the square output shows that the
// padding round a fitted picture stays transparent as well.
TEST(ExportJobEndToEnd, AnApprovedCutOutIsTransparentExactlyWhereItsMaskIsEmpty)
{
    // A machine without the tool skips the test instead of failing it, as the fixtures cannot be
    // made there.
    if (!veltrane::testing::toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixture";
    // A 48 × 32 product shot; the approved mask keeps an ellipse with a soft rim.
    veltrane::testing::TemporaryDirectory folder;
    const fs::path source =
        veltrane::testing::makeImage(folder / "product.png", "-seed 5 -size 48x32 plasma:fractal -depth 8 -strip");
    std::vector<std::uint8_t> maskBytes;
    // Rows from the top, left to right, the order in which alphaOf returns its values, so the two
    // arrays can be compared by index.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            // The vertical part counts double, which flattens the ellipse. On the middle row x =
            // 38 gives 196 and is kept whole, x = 39 gives 225 and falls in the half-transparent
            // rim, and x = 41 gives 289 and is empty.
            const int distance = (x - 24) * (x - 24) + 2 * (y - 16) * (y - 16);
            maskBytes.push_back(distance < 200 ? 255 : distance < 260 ? 128 : 0);
        }
    const SubjectMask mask({48, 32}, maskBytes);
    // The digest of the source's bytes goes into the store with the mask and into the source's
    // facts. Both must come from the same file content for the decision to belong to this source.
    const std::string digest = fileDigest::sha256(source);
    // One store shared by the decision and the service: the decision holds only what store
    // returned, and the service needs the same store to find the mask's pixels.
    const auto store = std::make_shared<SubjectMaskStore>();
    const std::map<std::string, IsolationDecision, std::less<>> decisions{
        {"s1", IsolationDecision::approved(store->store(mask, digest))}};

    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities, store);
    const std::vector<SourceFacts> sources{SourceFacts::fromInspection(
        service.inspector.inspect(source), "s1", 1, source.string(), digest, false)};
    const std::set<std::string, std::less<>> selection{"s1"};
    const std::map<std::string, OutputOverride, std::less<>> noOverrides;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
    const std::vector<EncoderDescriptor> encoders = applicationCodecs::registry().descriptors();

    // Both formats can hold alpha. PNG shows that it comes through exactly, WebP that emptiness is
    // kept by another encoder.
    for (const ImageFormat format : {ImageFormat::png, ImageFormat::webp}) {
        SCOPED_TRACE(std::string(rawValue(format)));
        // Ecommerce (a white canvas) with Transparency "Keep": at the source's size,
        // and letterboxed onto a square, so rows above and below are padding.
        ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::ecommerce);
        configuration.backgroundRemoval = true;
        // Without a flatten colour nothing is painted under the cut-out; with the workflow's white
        // the alpha checks below would have nothing to read.
        configuration.flattenBackground = std::nullopt;
        configuration.format = FormatPolicy::fixed(format);
        configuration.destinations = {
            DestinationReference::custom(CustomDestination{"original", "Original size",
                                                           CustomDestination::Size::original(), std::nullopt,
                                                           std::nullopt}),
            DestinationReference::custom(CustomDestination{"square", "Square", CustomDestination::Size::exact(24, 24),
                                                           std::nullopt, std::nullopt}),
        };
        // A folder for each format keeps the two runs' outputs apart.
        const fs::path exports = folder / std::string(rawValue(format));
        fs::create_directory(exports);
        ExportPlan plan = exportPlanner::makePlan({sources, configuration, noOverrides, OverrideSet{}, selection,
                                                   decisions, encoders, PresetRegistry::builtIn(), std::nullopt,
                                                   noMeasurements});
        // One source times two destinations.
        ASSERT_EQ(plan.outputs.size(), 2u);
        // The plan is moved into the job, so it has to be made anew for each format.
        const auto job = ExportJob::make(std::move(plan), {{"s1", source.string()}}, FileURL::fromPath(exports),
                                         ProcessingConcurrency::limit(1), service);
        const ExportReport report = job->runReadyOutputs();
        ASSERT_EQ(report.totals.exported, 2) << report.document().toJson().dump(1);

        for (const ExportReportEntry& entry : report.entries) {
            SCOPED_TRACE(entry.destinationID);
            // Asserted before anything is dereferenced; a missing publication then names the
            // destination through the trace instead of crashing the run.
            ASSERT_TRUE(entry.result && entry.result->publication);
            ASSERT_TRUE(entry.result->isolation);
            const DecodedImage output = service.decoder.decode(entry.result->publication->path,
                                                               ResourceLimits::defaults(), OrientationPolicy::normalize);
            const std::vector<std::uint8_t> alpha = alphaOf(output.image);
            // At the original size an output pixel stands for exactly one mask value, so no
            // tolerance is needed.
            if (entry.destinationID == "original") {
                ASSERT_EQ(output.pixelSize, (PixelSize{48, 32}));
                ASSERT_EQ(alpha.size(), maskBytes.size()) << "the output has alpha";
                // Only empty against not empty is compared, for both formats: nothing may show
                // where the mask is 0, and no kept or rim pixel may vanish altogether.
                for (std::size_t i = 0; i < alpha.size(); ++i)
                    ASSERT_EQ(alpha[i] == 0, maskBytes[i] == 0) << "pixel " << i % 48 << ", " << i / 48;
                // PNG stores alpha without loss, so the rim's 128 must come back as 128 too.
                if (format == ImageFormat::png) {
                    EXPECT_EQ(alpha, maskBytes);
                }
            } else {
                // 48 × 32 fits 24 × 16: four rows of padding above and below.
                ASSERT_EQ(output.pixelSize, (PixelSize{24, 24}));
                ASSERT_EQ(alpha.size(), 24u * 24u) << "the output has alpha";
                for (std::size_t x = 0; x < 24; ++x)
                    for (const std::size_t y : {0, 1, 2, 3, 20, 21, 22, 23})
                        EXPECT_EQ(alpha[y * 24 + x], 0) << "padding at " << x << ", " << y;
                // The mask's centre at 24, 16 lands at 12, 8 in the fitted picture, and four rows
                // of padding bring it down to row 12.
                EXPECT_EQ(alpha[12 * 24 + 12], 255) << "the subject's centre";
            }
        }
    }
}

// Optimise, one conversion at a time, with the system JPEG encoder asked to stop
// half-way through writing a candidate of the first photograph: that conversion
// ends cancelled from inside the encoder, the others never start, and the run
// reports every output cancelled with no staging file left behind.
TEST(ExportJobEndToEnd, AStopRequestedInsideAnEncoderReportsTheRunCancelled)
{
    if (!veltrane::testing::toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixture";
    veltrane::testing::TemporaryDirectory folder;
    const fs::path sources = folder / "photographs";
    const fs::path exports = folder / "exports";
    fs::create_directories(sources);
    fs::create_directory(exports);

    // Shared between the test and the encoder's row callback: the callback asks for the stop, and
    // the token handed to the scope further down reports it to the conversion.
    std::stop_source stop;
    // Atomic because the callback may run on another thread than the test's.
    std::atomic<int> writes = 0;
    std::atomic<std::int64_t> rowsAfterTheStop = 0;
    // A copy of the application's encoders in which only the system JPEG one is exchanged. The
    // replacement keeps the same descriptor, so planning and the choice of encoder go on as usual.
    std::vector<CodecRegistry::Encoder> encoders = applicationCodecs::registry().encoders();
    for (CodecRegistry::Encoder& encoder : encoders)
        if (encoder->descriptor().id == ImageIOEncoder::jpegIdentifier)
            encoder = std::make_shared<const ImageIOEncoder>(encoder->descriptor(), [&](std::int64_t row) {
                // Looked at before the stop is requested further down, so the row that asks for
                // the stop is not counted itself.
                if (stop.stop_requested())
                    ++rowsAfterTheStop;
                // Row 0 marks the start of a write, so the counter numbers the candidates. The
                // first write runs to its end, which puts the stop inside a search that already
                // has a finished candidate.
                if (row == 0 && ++writes == 2)
                    return;
                // Two thirds of the way down a picture of 900 rows, so 299 rows would still follow
                // if the encoder took no notice.
                if (writes == 2 && row == 600)
                    stop.request_stop();
            });
    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    // The service gets the altered registry, so the export meets the callback wherever it encodes
    // with the system JPEG encoder.
    const ConversionService service(CodecRegistry(std::move(encoders)), capabilities);

    std::vector<SourceFacts> facts;
    ExportJob::SourcePaths paths;
    for (int i = 1; i <= 3; ++i) {
        // Each photograph has its own seed and so its own pixels, and 900 rows, without which row
        // 600 would never be reached.
        const fs::path photograph = veltrane::testing::makeImage(
            sources / ("photograph-" + std::to_string(i) + ".jpg"),
            "-seed " + std::to_string(i) + " -size 1200x900 plasma:fractal -blur 0x1 -quality 92");
        const std::string id = "s" + std::to_string(i);
        facts.push_back(SourceFacts::fromInspection(service.inspector.inspect(photograph), id, i, photograph.string(),
                                                    fileDigest::sha256(photograph), false));
        paths[id] = photograph.string();
    }
    const std::set<std::string, std::less<>> selection{"s1", "s2", "s3"};
    const ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::optimise);
    const std::map<std::string, OutputOverride, std::less<>> noOverrides;
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
    const std::vector<EncoderDescriptor> descriptors = service.registry.descriptors();
    ExportPlan plan =
        exportPlanner::makePlan({facts, configuration, noOverrides, OverrideSet{}, selection, noDecisions, descriptors,
                                 PresetRegistry::builtIn(), std::nullopt, noMeasurements});
    ASSERT_EQ(plan.outputs.size(), 3u);
    // One conversion at a time, otherwise the counter would mix writes of different photographs
    // and the second write need not belong to the first one.
    const auto job = ExportJob::make(std::move(plan), paths, FileURL::fromPath(exports),
                                     ProcessingConcurrency::limit(1), service);

    // The job is given no stop token as an argument; it learns of the stop through this scope,
    // which therefore has to stay open until the run returns.
    const Cancellation::Scope scope(stop.get_token());
    const ExportReport report = job->runReadyOutputs();
    // No further write began after the stop: neither another candidate of the first photograph nor
    // a first one of the others.
    EXPECT_EQ(writes, 2);
    EXPECT_LE(rowsAfterTheStop, 64) << "the write ends at the encoder's next poll";
    EXPECT_EQ(report.totals.cancelled, 3) << report.document().toJson().dump(1);
    EXPECT_EQ(report.totals.exported, 0);
    // A stop is not a failure, so it must not be counted as one.
    EXPECT_EQ(report.totals.failed, 0);
    ASSERT_TRUE(report.entries[0].result);
    EXPECT_EQ(report.entries[0].result->state, OutputState::cancelled);
    // A cancelled write leaves neither a finished file nor a partly written one.
    EXPECT_TRUE(fs::is_empty(exports)) << "a staging file is left";
}

// Optimise on sources that are already compact, under Privacy and under Preserve,
// with the workflow's goal and with Maximum quality: no published file is larger
// than its source. Where the best encoding is not smaller, the source's own image
// data is published (its metadata rewritten where the policy removes some), it
// decodes to the source's pixels, and the verdict is "Already optimised" with the
// size of the encoding it was kept over.
TEST(ExportJobEndToEnd, OptimiseNeverPublishesAFileLargerThanItsSource)
{
    if (!veltrane::testing::toolAvailable("convert") || !veltrane::testing::toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    veltrane::testing::TemporaryDirectory folder;
    struct Fixture {
        const char* name;
        const char* convertArguments;
        const char* exiftoolArguments;
        // The best encoding can never be smaller: a grey source gains an embedded
        // profile when it is encoded, and no JPEG at the encoder's highest quality
        // is smaller than one at 75.
        bool retainedWithMaximumQuality;
        bool retainedWithIntelligent;
        // A tag's text that Privacy takes out, or that a rewrite cannot carry.
        const char* goneUnderPrivacy;
    };
    // Two PNGs with few or grey colours and a JPEG at quality 75, each already small, so that
    // keeping the source is a real possibility. Their metadata is written afterwards by exiftool,
    // because the -strip given to convert would remove it.
    const Fixture fixtures[] = {
        {"compact-grey.png",
         "-seed 4 -size 96x64 plasma:fractal -colorspace gray -depth 8 -strip -define png:compression-level=9",
         "-PNG:Comment='Product 42' -PNG:Author=Someone '-PNG:CreationTime=2024:05:01 10:00:00'", true, true,
         "Product 42"},
        {"progressive.jpg",
         "-seed 6 -size 320x240 plasma:fractal -attenuate 0.4 +noise Gaussian -strip -interlace Plane -quality 75",
         "-Make=Maker -Model=Camera '-DateTimeOriginal=2024:05:01 10:00:00' -GPSLatitude=48.85 "
         "-GPSLatitudeRef=N -GPSLongitude=2.35 -GPSLongitudeRef=E -Artist=Someone",
         true, false, "Camera"},
        {"palette.png", "-seed 32 -size 96x64 plasma:fractal -colors 24 -strip -define png:color-type=3",
         "-PNG:Comment='Swatch'", true, true, "Swatch"},
    };
    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities);
    InspectedSources inspected;
    // The names are references into the object, so sources added later through it appear in them
    // as well.
    auto& [facts, paths, selection] = inspected;
    // Leads from a report entry's source identifier back to its fixture. The pointers go into the
    // array above, which outlives the map's use.
    std::map<std::string, const Fixture*, std::less<>> fixtureOf;
    for (const Fixture& fixture : fixtures) {
        const fs::path source = veltrane::testing::makeImage(folder / fixture.name, fixture.convertArguments);
        ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original " +
                                               std::string(fixture.exiftoolArguments) + " " + source.string()));
        fixtureOf[inspected.add(service, source)] = &fixture;
    }
    const std::map<std::string, OutputOverride, std::less<>> noOverrides;
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
    const std::vector<EncoderDescriptor> descriptors = service.registry.descriptors();

    // Four runs: two policies, each with the workflow's own goal and with maximum quality, over
    // the same three sources.
    for (const MetadataPolicy policy : {MetadataPolicy::privacy, MetadataPolicy::preserve})
        for (const bool maximumQuality : {false, true}) {
            SCOPED_TRACE(std::string(rawValue(policy)) + (maximumQuality ? ", maximum quality" : ", intelligent"));
            // Started from the defaults on each pass, so a maximum quality set in one run does not
            // reach the next.
            ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::optimise);
            configuration.metadata = policy;
            if (maximumQuality)
                configuration.optimisation = OptimisationPolicy::maximumQuality();
            const fs::path exports =
                folder / (std::string(rawValue(policy)) + (maximumQuality ? "-maximum" : "-intelligent"));
            fs::create_directory(exports);
            ExportPlan plan =
                exportPlanner::makePlan({facts, configuration, noOverrides, OverrideSet{}, selection, noDecisions,
                                         descriptors, PresetRegistry::builtIn(), std::nullopt, noMeasurements});
            ASSERT_EQ(plan.outputs.size(), 3u);
            const auto job = ExportJob::make(std::move(plan), paths, FileURL::fromPath(exports),
                                             ProcessingConcurrency::limit(1), service);
            const ExportReport report = job->runReadyOutputs();
            ASSERT_EQ(report.totals.exported, 3) << report.document().toJson().dump(1);

            for (const ExportReportEntry& entry : report.entries) {
                const Fixture& fixture = *fixtureOf.at(entry.sourceID);
                SCOPED_TRACE(fixture.name);
                // All three are needed below: the result itself, where the file went, and the
                // facts of the source that its size is compared with.
                ASSERT_TRUE(entry.result && entry.result->publication && entry.result->source);
                const ConversionResult& result = *entry.result;
                const std::int64_t sourceBytes = result.source->fileSizeBytes;
                const std::int64_t published = static_cast<std::int64_t>(fs::file_size(result.publication->path));
                // A source that kept its authorship in EXIF keeps it there once rewritten,
                // so a rewrite adds nothing.
                const std::vector<std::uint8_t> publishedBytes =
                    veltrane::testing::readBytes(result.publication->path);
                // The file's bytes as one string, zeros included, so that text can be searched for
                // wherever it lies.
                const std::string text(publishedBytes.begin(), publishedBytes.end());
                // Measures the XMP packet from its opening marker to just past its closing one,
                // with 20 characters allowed for the latter. Where either marker is missing the
                // length is 0 and the limit below holds of itself.
                const std::size_t packetStart = text.find("<?xpacket begin"), packetEnd = text.find("<?xpacket end");
                const std::int64_t packet = packetStart != std::string::npos && packetEnd != std::string::npos
                                                ? static_cast<std::int64_t>(packetEnd - packetStart + 20)
                                                : 0;
                EXPECT_LE(published, sourceBytes);
                // XMP writers customarily pad a packet with a few kilobytes of white space for
                // later edits; in small files like these such padding could outweigh what the
                // optimisation saved.
                EXPECT_LT(packet, 1000) << "no padding";
                const QualitySummary summary = QualitySummary::ofResult(result, sourceBytes);
                EXPECT_EQ(summary.sourceBytes, sourceBytes);
                EXPECT_EQ(summary.outputBytes, published);
                // The expectation works one way only: where it is set the source must have been
                // kept, and where it is not either result is allowed and judged by the branches
                // below.
                const bool expectRetained =
                    maximumQuality ? fixture.retainedWithMaximumQuality : fixture.retainedWithIntelligent;
                if (expectRetained) {
                    EXPECT_TRUE(result.retainedSource) << result.toJson().dump(1);
                }
                if (!result.retainedSource) {
                    // A new encoding has to be strictly smaller. Equal size is not enough to
                    // replace the source's own data.
                    EXPECT_LT(published, sourceBytes);
                    EXPECT_TRUE(summary.state == QualitySummary::State::losslessVerified ||
                                summary.state == QualitySummary::State::qualityPassed)
                        << rawValue(summary.state);
                    // What follows concerns retained sources alone; it reads the retention record,
                    // which a new encoding does not have.
                    continue;
                }
                EXPECT_EQ(summary.state, QualitySummary::State::alreadyOptimised);
                EXPECT_EQ(summary.title, "Already optimised");
                // The person is shown the size of the encoding that lost, taken from the retention
                // record and not from the published file.
                EXPECT_EQ(summary.candidateBytes, result.retainedSource->candidateBytes);
                // The source's own bytes are kept over a candidate no smaller; its rewrite over
                // a candidate no smaller than the rewrite.
                EXPECT_GE(result.retainedSource->candidateBytes,
                          result.retainedSource->route == MetadataReport::Route::passthrough ? sourceBytes : published);
                // Under Privacy the rewritten file can differ in size from the source, so the
                // record has to keep the source's own size.
                EXPECT_EQ(result.retainedSource->sourceBytes, sourceBytes);
                ASSERT_TRUE(result.verification);
                EXPECT_TRUE(result.verification->passed());
                // Kept data must be confirmed as the same pixels; passing a perceptual check would
                // not be enough.
                EXPECT_TRUE(result.verification->exactPixelsConfirmed());
                ASSERT_TRUE(result.metadata);
                // Preserve keeps everything these sources carry, so their own bytes are published;
                // Privacy takes out the location, the camera and the date, and the rewrite
                // drops the PNG text it cannot carry (a comment is all the palette holds).
                if (policy == MetadataPolicy::preserve) {
                    // Nothing to remove means nothing to rewrite, so the published file must equal
                    // the source byte for byte.
                    EXPECT_EQ(result.retainedSource->route, MetadataReport::Route::passthrough);
                    EXPECT_EQ(publishedBytes, veltrane::testing::readBytes(paths.at(entry.sourceID)));
                } else {
                    EXPECT_EQ(result.retainedSource->route, MetadataReport::Route::metadataOnly);
                    EXPECT_EQ(result.metadata->route, MetadataReport::Route::metadataOnly);
                    // At least one of the two lists must name something. Which one depends on the
                    // fixture: a tag may be removed by the policy, or left behind because the
                    // rewrite has no place for it.
                    EXPECT_FALSE(result.metadata->removed.empty() && result.metadata->notCarried.empty());
                    // The rewrite may touch metadata only; the compressed image data has to be the
                    // same before and after.
                    EXPECT_EQ(result.metadata->payload, PayloadComparison::identical);
                    // The verification re-read the published bytes against the plan.
                    ASSERT_TRUE(result.verification->metadata);
                    EXPECT_TRUE(result.verification->metadata->passed());
                    // Searched in the raw bytes, so the text must be gone from the file itself and
                    // not merely from what a metadata reader lists.
                    EXPECT_EQ(text.find(fixture.goneUnderPrivacy), std::string::npos);
                }
                // Both files are decoded by the same decoder with the same orientation rule, so a
                // difference in the packed rows can only come from the files.
                const DecodedImage source = service.decoder.decode(paths.at(entry.sourceID), ResourceLimits::defaults(),
                                                                   OrientationPolicy::normalize);
                const DecodedImage output = service.decoder.decode(result.publication->path, ResourceLimits::defaults(),
                                                                   OrientationPolicy::normalize);
                EXPECT_EQ(veltrane::testing::packedRows(output.image), veltrane::testing::packedRows(source.image));
            }
        }
}

// Optimise under Privacy on sources whose every re-encoding is larger (a lossy
// WebP, grey PNGs of 1 and 4 bits, a progressive JPEG at quality 75), each
// with metadata Privacy removes: nothing published is larger than its source,
// the removed metadata is gone, and a retained source decodes to its own pixels
// with the verdict "Already optimised". A WebP tagged with orientation 6 is
// kept unturned with its tag, and decodes upright to the source's pixels.
TEST(ExportJobEndToEnd, OptimiseUnderPrivacyPublishesNoWebPOrLowBitGreyPNGLargerThanItsSource)
{
    for (const char* tool : {"convert", "exiftool", "cwebp"})
        if (!veltrane::testing::toolAvailable(tool))
            GTEST_SKIP() << "ImageMagick, exiftool and cwebp make the fixtures";
    veltrane::testing::TemporaryDirectory folder;
    // The common picture behind the photographic fixtures. Its noise makes it costly to encode,
    // which is what makes low-quality sources hard to undercut.
    const fs::path photograph = veltrane::testing::makeImage(
        folder / "photograph.png", "-seed 3 -size 320x240 plasma:fractal -attenuate 0.4 +noise Gaussian");
    // Written out as a file so that convert can embed it by name when it makes the profiled
    // fixture.
    const fs::path profile = folder / "adobe-rgb.icc";
    const auto adobeRGB = platform::ColourSpace::named(platform::colourSpaceNames::adobeRGB1998);
    ASSERT_TRUE(adobeRGB);
    const auto icc = adobeRGB->iccData();
    veltrane::testing::writeBytes(profile, std::vector<std::uint8_t>(icc.begin(), icc.end()));
    // Ends in a space, as the fixtures append the file name straight after it.
    const std::string camera = "-Make=Maker -Model=Camera -SerialNumber=4711 '-DateTimeOriginal=2024:05:01 10:00:00' "
                               "-GPSLatitude=48.85 -GPSLatitudeRef=N -GPSLongitude=2.35 -GPSLongitudeRef=E ";
    struct Fixture {
        const char* name;
        std::string make; // shell commands run in the folder
        // Whether no encoding can be smaller: the others may be, once their metadata is gone.
        bool mustBeRetained;
        // The orientation the published file must carry when its source was kept; 1 stands for
        // upright and also for no tag at all.
        std::int64_t orientation;
    };
    const std::string p = photograph.string();
    // The order matters: the commands run one after the other in the same folder, and turned.webp
    // is a copy of the profiled.webp made just before it.
    const Fixture fixtures[] = {
        {"lossy.webp",
         "cwebp -quiet -q 20 " + p + " -o lossy.webp && exiftool -q -overwrite_original " + camera +
             "-XMP-dc:Creator=Someone -XMP-dc:Rights=Mine lossy.webp",
         false, 1},
        {"profiled.webp",
         "convert " + p + " -profile adobe-rgb.icc -quality 92 profiled.jpg && exiftool -q -overwrite_original " +
             camera + "profiled.jpg && cwebp -quiet -q 20 -metadata icc,exif profiled.jpg -o profiled.webp",
         // A lower quality that passes the checks can undercut it once its Exif is gone, upright or
         // turned; the container's rewrite has tests of its own.
         false, 1},
        {"turned.webp",
         "cp profiled.webp turned.webp && exiftool -q -overwrite_original -Orientation#=6 turned.webp", false, 6},
        {"one-bit.png",
         "convert -seed 4 -size 96x64 plasma:fractal -colorspace gray -threshold 50% -depth 1 -strip "
         "-define png:bit-depth=1 -define png:color-type=0 one-bit.png && exiftool -q -overwrite_original "
         "'-PNG:Comment=Serial 4711' -PNG:Author=Someone one-bit.png",
         true, 1},
        {"four-bit.png",
         "convert -seed 4 -size 96x64 plasma:fractal -colorspace gray -depth 4 -strip -define png:bit-depth=4 "
         "-define png:color-type=0 four-bit.png && exiftool -q -overwrite_original '-PNG:Comment=Serial 4711' "
         "-PNG:Author=Someone four-bit.png",
         false, 1},
        {"progressive.jpg",
         "convert " + p + " -strip -interlace Plane -quality 75 progressive.jpg && exiftool -q -overwrite_original " +
             camera + "progressive.jpg",
         false, 1},
    };
    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities);
    InspectedSources inspected;
    auto& [facts, paths, selection] = inspected;
    std::map<std::string, const Fixture*, std::less<>> fixtureOf;
    for (const Fixture& fixture : fixtures) {
        // The commands use bare file names, so the shell first changes into the folder. One that
        // fails stops the test and prints itself.
        ASSERT_TRUE(veltrane::testing::runTool("cd " + folder.path().string() + " && " + fixture.make))
            << fixture.make;
        const fs::path source = folder / fixture.name;
        fixtureOf[inspected.add(service, source)] = &fixture;
    }
    const std::map<std::string, OutputOverride, std::less<>> noOverrides;
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
    ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::optimise);
    // The workflow's default is taken as it is. Should that default ever change, the test stops
    // here instead of checking the wrong policy.
    ASSERT_EQ(configuration.metadata, MetadataPolicy::privacy);
    const fs::path exports = folder / "exports";
    fs::create_directory(exports);
    ExportPlan plan =
        exportPlanner::makePlan({facts, configuration, noOverrides, OverrideSet{}, selection, noDecisions,
                                 service.registry.descriptors(), PresetRegistry::builtIn(), std::nullopt, noMeasurements});
    // One output for each source, so no fixture can drop out unnoticed.
    ASSERT_EQ(plan.outputs.size(), std::size(fixtures));
    const auto job =
        ExportJob::make(std::move(plan), paths, FileURL::fromPath(exports), ProcessingConcurrency::limit(1), service);
    const ExportReport report = job->runReadyOutputs();
    ASSERT_EQ(report.totals.exported, static_cast<std::int64_t>(std::size(fixtures)))
        << report.document().toJson().dump(1);

    for (const ExportReportEntry& entry : report.entries) {
        const Fixture& fixture = *fixtureOf.at(entry.sourceID);
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(entry.result && entry.result->publication && entry.result->source);
        const ConversionResult& result = *entry.result;
        const std::int64_t sourceBytes = result.source->fileSizeBytes;
        const std::int64_t published = static_cast<std::int64_t>(fs::file_size(result.publication->path));
        // Holds for new encodings and kept sources alike; equality is allowed, since a kept source
        // may come out at its own size.
        EXPECT_LE(published, sourceBytes) << result.toJson().dump(1);
        ASSERT_TRUE(result.verification);
        EXPECT_TRUE(result.verification->passed());
        const std::vector<std::uint8_t> publishedBytes = veltrane::testing::readBytes(result.publication->path);
        const std::string text(publishedBytes.begin(), publishedBytes.end());
        // Checked on every output, however it was made. Not every fixture held all four texts, but
        // none of them may be found in any file.
        for (const char* removed : {"Camera", "Maker", "4711", "2024:05:01"})
            EXPECT_EQ(text.find(removed), std::string::npos) << removed;
        if (fixture.mustBeRetained) {
            EXPECT_TRUE(result.retainedSource) << result.toJson().dump(1);
        }
        // Three fixtures or more may fairly be re-encoded to something smaller; for those the
        // size, the verification and the removed texts above are all that is asked.
        if (!result.retainedSource)
            continue;
        const QualitySummary summary = QualitySummary::ofResult(result, sourceBytes);
        EXPECT_EQ(summary.state, QualitySummary::State::alreadyOptimised);
        EXPECT_EQ(summary.title, "Already optimised");
        // These sources hold metadata Privacy removes, so none can be kept as its plain bytes;
        // keeping one means rewriting it.
        EXPECT_EQ(result.retainedSource->route, MetadataReport::Route::metadataOnly);
        EXPECT_TRUE(result.verification->exactPixelsConfirmed());
        ASSERT_TRUE(result.metadata);
        EXPECT_EQ(result.metadata->payload, PayloadComparison::identical);
        ASSERT_TRUE(result.verification->metadata);
        EXPECT_TRUE(result.verification->metadata->passed());
        // Upright, the output is the source, pixel for pixel; a turned source keeps its tag.
        const DecodedImage source =
            service.decoder.decode(paths.at(entry.sourceID), ResourceLimits::defaults(), OrientationPolicy::normalize);
        const DecodedImage output =
            service.decoder.decode(result.publication->path, ResourceLimits::defaults(), OrientationPolicy::normalize);
        // Catches a lost or doubled turn before the pixels are compared: a picture of 320 × 240
        // with orientation 6 is 240 wide once upright.
        EXPECT_EQ(output.image.width(), source.image.width());
        EXPECT_EQ(veltrane::testing::packedRows(output.image), veltrane::testing::packedRows(source.image));
        // Read back from the published file. A missing tag counts as 1, so an upright source may
        // come out with or without one.
        EXPECT_EQ(service.inspector.inspect(result.publication->path).orientation.knownValue().value_or(1),
                  fixture.orientation);
    }
}

// Optimise under Privacy publishes the smallest faithful file, never one larger
// than its source: small sources whose EXIF holds only a description, which
// Privacy keeps (a progressive JPEG, a lossy WebP, a WebP photograph with a
// colour profile), keep it readable where it was, so rewriting them adds
// nothing; sources made large by what no policy carries (a q15 WebP with a
// 70 KB chunk of its own, a q15 JPEG with 1 MB of comments) are published as
// their rewrite, with their own pixels, though a re-encoding is smaller than
// the source too.
TEST(ExportJobEndToEnd, OptimiseUnderPrivacyPublishesTheSmallestFaithfulFile)
{
    for (const char* tool : {"convert", "exiftool", "cwebp"})
        if (!veltrane::testing::toolAvailable(tool))
            GTEST_SKIP() << "ImageMagick, exiftool and cwebp make the fixtures";
    veltrane::testing::TemporaryDirectory folder;
    // Put before each command so that bare file names resolve in the temporary folder.
    const std::string in = "cd " + folder.path().string() + " && ";
    veltrane::testing::makeImage(folder / "photograph.png",
                                 "-seed 8 -size 480x360 plasma:fractal -blur 0x2 -attenuate 0.3 +noise Gaussian");
    veltrane::testing::makeImage(folder / "small.png", "-seed 9 -size 64x48 plasma:fractal -blur 0x1");
    const auto adobeRGB = platform::ColourSpace::named(platform::colourSpaceNames::adobeRGB1998);
    ASSERT_TRUE(adobeRGB);
    const auto icc = adobeRGB->iccData();
    veltrane::testing::writeBytes(folder / "adobe-rgb.icc", std::vector<std::uint8_t>(icc.begin(), icc.end()));
    const std::string description = "Harbour at dawn";
    // Shared by three fixtures and ending in a space for the file name. Only this one tag is
    // written, so Privacy has something to keep and nothing of its own to remove.
    const std::string describe = "exiftool -q -overwrite_original '-EXIF:ImageDescription=" + description + "' ";
    struct Fixture {
        const char* name;
        std::string make; // shell commands run in the folder; none for those made below
        bool describes;   // the source's EXIF holds the description
        bool ownPixels;   // only its rewrite can be the smallest
    };
    // The first three are made by their commands in the loop further down; the last two have no
    // command because their bytes are put together by hand before it.
    const Fixture fixtures[] = {
        {"small.jpg", "convert small.png -strip -interlace Plane -quality 75 small.jpg && " + describe + "small.jpg",
         true, false},
        {"small.webp", "cwebp -quiet -q 30 small.png -o small.webp && " + describe + "small.webp", true, false},
        {"profiled.webp",
         "convert photograph.png -strip -profile adobe-rgb.icc -quality 92 profiled.jpg && " + describe +
             "profiled.jpg && cwebp -quiet -q 75 -metadata icc,exif profiled.jpg -o profiled.webp",
         true, false},
        {"junk.webp", "", false, true},
        {"comments.jpg", "", false, true},
    };
    // The q15 WebP in an extended container, with a chunk no reader knows after its image.
    ASSERT_TRUE(veltrane::testing::runTool(in + "cwebp -quiet -q 15 photograph.png -o q15.webp"));
    {
        // A plain WebP file: twelve bytes of RIFF header, then the image chunk. The check on its
        // name makes sure that it is the lossy kind, on whose frame header the offsets below
        // depend.
        const std::string simple = veltrane::testing::readFile(folder / "q15.webp");
        ASSERT_EQ(simple.substr(12, 4), "VP8 ");
        // Goes through unsigned char, because a plain char above 127 could be negative and would
        // spread its sign over the upper bits.
        const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(simple[at])); };
        // The chunk's data starts at byte 20, and three bytes of frame tag and three of start code
        // come before the sizes, so the width is at 26 and the height at 28. Only the low 14 bits
        // are the size; the upper two hold a scaling hint.
        const std::uint32_t width = (byte(26) | byte(27) << 8) & 0x3FFF, height = (byte(28) | byte(29) << 8) & 0x3FFF;
        // Ten bytes: flags and reserved space stay zero, then the canvas width and height, each
        // less one, in three bytes with the lowest first. A width of 480 is stored as 479, the
        // bytes DF 01 00.
        std::string header(10, '\0');
        for (int i = 0; i < 3; ++i) {
            header[4 + i] = static_cast<char>((width - 1) >> (8 * i));
            header[7 + i] = static_cast<char>((height - 1) >> (8 * i));
        }
        std::string junk(70000, '\0');
        // Scattered values instead of zeros, and the same ones on each run, so the chunk is dead
        // weight that stays reproducible.
        for (std::size_t i = 0; i < junk.size(); ++i)
            junk[i] = static_cast<char>((i * 2654435761u) >> 13);
        // The extended header has to come first and the unknown chunk after the image. The old
        // file's first twelve bytes are cut off, since the container is built anew round the
        // chunks.
        veltrane::testing::writeFile(folder / "junk.webp",
                                     veltrane::testing::webpContainer(veltrane::testing::webpChunk("VP8X", header) +
                                                                      simple.substr(12) +
                                                                      veltrane::testing::webpChunk("JUNK", junk)));
    }
    // The q15 JPEG with sixteen full comment segments before its own.
    ASSERT_TRUE(veltrane::testing::runTool(in + "convert photograph.png -strip -quality 15 q15.jpg"));
    {
        std::string jpeg = veltrane::testing::readFile(folder / "q15.jpg");
        // A segment's length field has 16 bits and counts its own two bytes, so 65,533 characters
        // are the most that fit. Sixteen of them add 1,048,528 characters. Each goes in right
        // after the start of the image, so the last one inserted, filled with p, stands first.
        for (int i = 0; i < 16; ++i)
            jpeg = veltrane::testing::withSegmentAfterStart(
                jpeg, veltrane::testing::jpegSegment(0xFE, std::string(65533, static_cast<char>('a' + i))));
        veltrane::testing::writeFile(folder / "comments.jpg", jpeg);
    }

    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities);
    InspectedSources inspected;
    auto& [facts, paths, selection] = inspected;
    std::map<std::string, const Fixture*, std::less<>> fixtureOf;
    for (const Fixture& fixture : fixtures) {
        // The two fixtures assembled above have no command and are only inspected.
        if (!fixture.make.empty()) {
            ASSERT_TRUE(veltrane::testing::runTool(in + fixture.make)) << fixture.make;
        }
        fixtureOf[inspected.add(service, folder / fixture.name)] = &fixture;
    }
    const std::map<std::string, OutputOverride, std::less<>> noOverrides;
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
    const ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::optimise);
    // What the sources may keep, the description, and what they lose both rest on Privacy being
    // the workflow's default.
    ASSERT_EQ(configuration.metadata, MetadataPolicy::privacy);
    const fs::path exports = folder / "exports";
    fs::create_directory(exports);
    ExportPlan plan =
        exportPlanner::makePlan({facts, configuration, noOverrides, OverrideSet{}, selection, noDecisions,
                                 service.registry.descriptors(), PresetRegistry::builtIn(), std::nullopt, noMeasurements});
    ASSERT_EQ(plan.outputs.size(), std::size(fixtures));
    const auto job =
        ExportJob::make(std::move(plan), paths, FileURL::fromPath(exports), ProcessingConcurrency::limit(1), service);
    const ExportReport report = job->runReadyOutputs();
    // Rendered once, because several of the checks below print the whole report when they fail.
    const std::string document = report.document().toJson().dump(1);

    for (const ExportReportEntry& entry : report.entries) {
        const Fixture& fixture = *fixtureOf.at(entry.sourceID);
        SCOPED_TRACE(fixture.name);
        // No publication is demanded yet, because an output may properly end without a file.
        ASSERT_TRUE(entry.result && entry.result->source) << document;
        const ConversionResult& result = *entry.result;
        const std::int64_t sourceBytes = result.source->fileSizeBytes;
        // Where nothing allowed is smaller, nothing is written, and the source stays the optimised file.
        if (result.state == OutputState::alreadyOptimised) {
            // A source weighed down by data that its rewrite drops always has a smaller form, so
            // it may not end without a file.
            EXPECT_FALSE(fixture.ownPixels) << document;
            // Writing nothing is right only if the best encoding was no smaller than the source.
            EXPECT_GE(*result.encodedByteCount, sourceBytes);
            continue;
        }
        ASSERT_TRUE(result.publication) << result.toJson().dump(1);
        const std::int64_t published = static_cast<std::int64_t>(fs::file_size(result.publication->path));
        EXPECT_LE(published, sourceBytes) << result.toJson().dump(1);
        ASSERT_TRUE(result.verification);
        EXPECT_TRUE(result.verification->passed());
        ASSERT_TRUE(result.metadata);
        if (fixture.describes) {
            // The description may sit in EXIF or in XMP. If both hold it two lines are printed, so
            // only the first 15 characters, the length of the text, are compared.
            EXPECT_EQ(exiftoolOutput("-s3 -EXIF:ImageDescription -XMP-dc:Description", result.publication->path)
                          .substr(0, description.size()),
                      description);
        }
        if (!fixture.ownPixels)
            continue;
        ASSERT_TRUE(result.retainedSource) << result.toJson().dump(1);
        EXPECT_EQ(result.retainedSource->route, MetadataReport::Route::metadataOnly);
        // With the next check this gives the order rewrite < re-encoding < source. A choice that
        // merely took the first result below the source's size could have stopped at the
        // re-encoding.
        EXPECT_LT(result.retainedSource->candidateBytes, sourceBytes) << "a re-encoding was smaller too";
        EXPECT_LT(published, result.retainedSource->candidateBytes);
        EXPECT_TRUE(result.verification->exactPixelsConfirmed());
        // The size was saved outside the picture alone: the compressed image data is untouched.
        EXPECT_EQ(result.metadata->payload, PayloadComparison::identical);
        const DecodedImage source =
            service.decoder.decode(paths.at(entry.sourceID), ResourceLimits::defaults(), OrientationPolicy::normalize);
        const DecodedImage output =
            service.decoder.decode(result.publication->path, ResourceLimits::defaults(), OrientationPolicy::normalize);
        EXPECT_EQ(veltrane::testing::packedRows(output.image), veltrane::testing::packedRows(source.image));
    }
}

// Grey PNGs of 16 bits whose every value 1, 2 or 4 bits hold (a scanner's
// bilevel page, posterised scans), of odd widths, with and without a
// transparent grey value: Optimise and Convert to PNG both publish them, and
// the published file reads back as the source's pixels, whatever depth the
// lossless search chose.
TEST(ExportJobEndToEnd, SixteenBitGreyOfFewLevelsExportsToPNGWithItsOwnPixels)
{
    if (!veltrane::testing::toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixtures";
    veltrane::testing::TemporaryDirectory folder;
    // The name becomes part of the file's name, and the arguments cut the grey values down to what
    // the named number of bits can hold.
    struct Levels {
        const char* name;
        const char* arguments;
    };
    // A threshold leaves 2 values, and the two posterise steps 4 and 16, which are 1, 2 and 4 bits
    // a pixel.
    const Levels levels[] = {{"one-bit", "-threshold 50%"}, {"two-bit", "-posterize 4"}, {"four-bit", "-posterize 16"}};
    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities);
    InspectedSources inspected;
    // Raised for each fixture, so the six sources have six different pictures.
    int seed = 20;
    for (const Levels& level : levels)
        for (const bool transparent : {false, true}) {
            const std::string name = std::string(level.name) + (transparent ? "-trns" : "") + ".png";
            // A width of 37 fills no whole number of bytes at any of these depths: 37 bits leave 3
            // spare in the last byte, 74 leave 6 and 148 leave 4. Wrong handling of the unused
            // bits at the end of a row would show in the pixels.
            const fs::path source = veltrane::testing::makeImage(
                folder / name, "-seed " + std::to_string(seed++) + " -size 37x23 plasma:fractal -colorspace gray " +
                                   level.arguments +
                                   " -depth 16 -strip -define png:bit-depth=16 -define png:color-type=0");
            if (transparent) {
                // Black is the transparent value.
                std::string png = veltrane::testing::readFile(source);
                // The chunk's type follows its four-byte length, so the chunk itself begins four
                // bytes before this match.
                const std::size_t idat = png.find("IDAT");
                ASSERT_NE(idat, std::string::npos);
                // The transparent value has to stand before the image data. For a grey PNG it is
                // one 16-bit number, hence the two bytes.
                png.insert(idat - 4, veltrane::testing::pngChunk("tRNS", std::string(2, '\0')));
                veltrane::testing::writeFile(source, png);
            }
            inspected.add(service, source);
        }
    const std::map<std::string, OutputOverride, std::less<>> noOverrides;
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;

    for (const auto workflow : {ProductionRecipe::Workflow::optimise, ProductionRecipe::Workflow::convert}) {
        SCOPED_TRACE(std::string(rawValue(workflow)));
        ExportConfiguration configuration = defaultConfiguration(workflow);
        // Convert flattens transparency onto white unless told to keep it, as PNG can.
        if (workflow == ProductionRecipe::Workflow::convert) {
            configuration.format = FormatPolicy::fixed(ImageFormat::png);
            configuration.flattenBackground = std::nullopt;
        }
        // Both workflows export the same sources under the same names, so each gets a folder of
        // its own.
        const fs::path exports = folder / std::string(rawValue(workflow));
        fs::create_directory(exports);
        ExportPlan plan = exportPlanner::makePlan({inspected.facts, configuration, noOverrides, OverrideSet{},
                                                   inspected.selection, noDecisions, service.registry.descriptors(),
                                                   PresetRegistry::builtIn(), std::nullopt, noMeasurements});
        ASSERT_EQ(plan.outputs.size(), inspected.facts.size());
        const auto job = ExportJob::make(std::move(plan), inspected.paths, FileURL::fromPath(exports),
                                         ProcessingConcurrency::limit(1), service);
        const ExportReport report = job->runReadyOutputs();
        // Nothing may end as already optimised here: both workflows have to write a file for each
        // of the six sources.
        ASSERT_EQ(report.totals.exported, static_cast<std::int64_t>(inspected.facts.size()))
            << report.document().toJson().dump(1);
        for (const ExportReportEntry& entry : report.entries) {
            SCOPED_TRACE(inspected.paths.at(entry.sourceID));
            ASSERT_TRUE(entry.result && entry.result->publication && entry.result->verification);
            EXPECT_TRUE(entry.result->verification->passed());
            // Demanded of Convert as well: with few grey levels in a lossless format there is no
            // reason to lose a value.
            EXPECT_TRUE(entry.result->verification->exactPixelsConfirmed());
            const DecodedImage source = service.decoder.decode(inspected.paths.at(entry.sourceID),
                                                               ResourceLimits::defaults(), OrientationPolicy::normalize);
            const DecodedImage output = service.decoder.decode(entry.result->publication->path,
                                                               ResourceLimits::defaults(), OrientationPolicy::normalize);
            // Compares what the samples mean and not how they are packed. The output may use fewer
            // bits for each pixel than the source's 16, so comparing packed rows would report a
            // difference where there is none.
            const PixelComparison comparison = losslessReduction::compare(source.image, output.image);
            EXPECT_EQ(comparison.outcome, PixelComparison::Outcome::identical)
                << comparison.reason.value_or("") << "; output " << output.image.bitsPerComponent() << " bits, "
                << output.image.bitsPerPixel() << " per pixel, source " << source.image.bitsPerPixel();
        }
    }
}

// Optimise asked to convert the colours to sRGB, which no source with another
// profile can be kept for: a small JPEG whose every passing re-encoding is
// larger, and a small grey PNG whose every lossless one is, end "Already
// optimised" with nothing written (no file, no staging file, its name free),
// their bytes counted before and after; a large JPEG whose re-encoding is
// smaller is published, converted. Convert publishes all three, as its format
// is its own choice.
TEST(ExportJobEndToEnd, OptimiseWritesNothingWhereTheImageMustChangeAndNothingSmallerPasses)
{
    for (const char* tool : {"convert", "exiftool"})
        if (!veltrane::testing::toolAvailable(tool))
            GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    veltrane::testing::TemporaryDirectory folder;
    const fs::path photograph = veltrane::testing::makeImage(
        folder / "photograph.png", "-seed 5 -size 240x180 plasma:fractal -attenuate 0.3 +noise Gaussian");
    const auto adobeRGB = platform::ColourSpace::named(platform::colourSpaceNames::adobeRGB1998);
    ASSERT_TRUE(adobeRGB);
    const auto icc = adobeRGB->iccData();
    veltrane::testing::writeBytes(folder / "adobe-rgb.icc", std::vector<std::uint8_t>(icc.begin(), icc.end()));
    struct Fixture {
        const char* name;
        const char* arguments;
        // Whether this workflow finds a passing encoding below the source's size; this decides
        // which half of the checks an Optimise entry goes through.
        bool smallerPasses;
        const char* explanation; // when nothing is written
    };
    constexpr const char* searched =
        "No smaller result passed the quality checks; nothing was written for this output.";
    // Quality 10 leaves so small a file that passing encodings exceed it, quality 98 leaves room
    // to save, and the small grey PNG is already packed at the highest compression level.
    const Fixture fixtures[] = {
        {"small.jpg", "-quality 10", false, searched},
        {"large.jpg", "-quality 98", true, ""},
        {"grey.png", "-resize 96x72 -colorspace gray -depth 8 -define png:compression-level=9", false,
         "No smaller lossless result was found; nothing was written for this output."},
    };
    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities);
    InspectedSources inspected;
    auto& [facts, paths, selection] = inspected;
    std::map<std::string, const Fixture*, std::less<>> fixtureOf;
    for (const Fixture& fixture : fixtures) {
        const fs::path source = folder / fixture.name;
        // The strip comes before the profile, so the Adobe RGB profile embedded next is kept. The
        // camera tags are added last, when nothing strips the file any more.
        ASSERT_TRUE(veltrane::testing::runTool(
            "cd " + folder.path().string() + " && convert " + photograph.string() + " -strip -profile adobe-rgb.icc " +
            fixture.arguments + " " + fixture.name + " && exiftool -q -overwrite_original -Make=Maker -Model=Camera " +
            fixture.name));
        fixtureOf[inspected.add(service, source)] = &fixture;
    }
    const std::map<std::string, OutputOverride, std::less<>> noOverrides;
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;

    for (const auto workflow : {ProductionRecipe::Workflow::optimise, ProductionRecipe::Workflow::convert}) {
        const bool optimise = workflow == ProductionRecipe::Workflow::optimise;
        SCOPED_TRACE(std::string(rawValue(workflow)));
        ExportConfiguration configuration = defaultConfiguration(workflow);
        // Set for both workflows. Because the sources carry Adobe RGB, the output's image data has
        // to differ from theirs, which shuts out keeping the source.
        configuration.colour = ColourPolicy::convertToSRGB;
        const fs::path exports = folder / std::string(rawValue(workflow));
        fs::create_directory(exports);
        ExportPlan plan = exportPlanner::makePlan({facts, configuration, noOverrides, OverrideSet{}, selection,
                                                   noDecisions, service.registry.descriptors(),
                                                   PresetRegistry::builtIn(), std::nullopt, noMeasurements});
        // All three count as exportable beforehand: that nothing smaller exists is known only
        // after encoding.
        ASSERT_EQ(plan.counts.exportable, 3);
        const auto job = ExportJob::make(std::move(plan), paths, FileURL::fromPath(exports),
                                         ProcessingConcurrency::limit(1), service);
        const ExportReport report = job->runReadyOutputs();
        const std::string document = report.document().toJson().dump(1);

        // Read from the folder itself, so files that the report does not mention are found too.
        std::set<std::string> written;
        for (const auto& file : fs::directory_iterator(exports))
            written.insert(file.path().filename().string());
        // Summed over all entries, whether or not they wrote a file, for comparison with the
        // report's total at the end.
        std::int64_t sourcesBytes = 0;
        for (const ExportReportEntry& entry : report.entries) {
            const Fixture& fixture = *fixtureOf.at(entry.sourceID);
            SCOPED_TRACE(fixture.name);
            ASSERT_TRUE(entry.result && entry.result->source) << document;
            const ConversionResult& result = *entry.result;
            const std::int64_t sourceBytes = result.source->fileSizeBytes;
            sourcesBytes += sourceBytes;
            // The size of the encoding is recorded even when it was thrown away; the comparisons
            // below depend on it.
            ASSERT_TRUE(result.encodedByteCount);
            // The candidates are what the fixtures were made for; Convert's highest quality grows the small JPEG.
            if (optimise) {
                // Compares two yes-or-no answers: the encoding is smaller exactly for the fixture
                // that was made to allow it.
                EXPECT_EQ(*result.encodedByteCount < sourceBytes, fixture.smallerPasses) << result.toJson().dump(1);
            } else if (fixture.name == std::string_view("small.jpg")) {
                EXPECT_GT(*result.encodedByteCount, sourceBytes) << result.toJson().dump(1);
            }
            EXPECT_FALSE(result.retainedSource) << "the colours must change";
            // No source size is passed in, so the summary has to take it from the result; the size
            // checks at the end of the loop show whether it did.
            const QualitySummary summary = QualitySummary::ofResult(result, std::nullopt);
            // Convert writes a file even when that file is larger than its source; Optimise does
            // so only for the large JPEG.
            if (!optimise || fixture.smallerPasses) {
                EXPECT_EQ(entry.state, OutputState::exported) << document;
                ASSERT_TRUE(result.publication);
                EXPECT_TRUE(written.contains(fs::path(result.publication->path).filename().string()));
                // The recorded size must be that of the finished file, with its profile and
                // metadata included.
                EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(result.publication->path)), *result.encodedByteCount);
                ASSERT_TRUE(result.verification);
                EXPECT_TRUE(result.verification->passed());
                EXPECT_NE(summary.state, QualitySummary::State::alreadyOptimised);
                continue;
            }
            EXPECT_EQ(entry.state, OutputState::alreadyOptimised) << document;
            // The output goes from processing straight to its final state, without passing through
            // exported or failed on the way.
            EXPECT_EQ(result.stateHistory,
                      (std::vector<OutputState>{OutputState::planned, OutputState::ready, OutputState::processing,
                                                OutputState::alreadyOptimised}));
            EXPECT_FALSE(result.error);
            EXPECT_FALSE(result.publication);
            EXPECT_FALSE(result.verification) << "nothing was written to verify";
            EXPECT_FALSE(result.metadata) << "no file carries or lacks metadata";
            // Compared with true and not merely tested, so that a result in which the check was
            // never made fails as well.
            EXPECT_EQ(result.sourceUnchanged, true);
            EXPECT_FALSE(written.contains(fs::path(entry.relativePath).filename().string()));
            EXPECT_EQ(summary.state, QualitySummary::State::alreadyOptimised);
            EXPECT_EQ(summary.title, "Already optimised");
            EXPECT_EQ(summary.explanation, fixture.explanation);
            EXPECT_EQ(summary.sourceBytes, sourceBytes);
            // With nothing written the source remains the file in use, so the size after equals
            // the size before, and the encoding that lost appears only as the candidate.
            EXPECT_EQ(summary.outputBytes, sourceBytes);
            EXPECT_EQ(summary.candidateBytes, result.encodedByteCount);
            // The source is untouched.
            EXPECT_EQ(fileDigest::sha256(paths.at(entry.sourceID)),
                      facts.at(std::stoul(entry.sourceID.substr(1)) - 1).fingerprint);
        }
        // Only what was published is in the folder: no staging file, no empty file.
        EXPECT_EQ(written.size(), static_cast<std::size_t>(report.totals.exported)) << document;
        // Writing nothing is a result of its own and must not be counted as a failure.
        EXPECT_EQ(report.totals.failed, 0) << document;
        if (optimise) {
            EXPECT_EQ(report.totals.exported, 1);
            EXPECT_EQ(report.totals.alreadyOptimised, 2);
            EXPECT_EQ(report.totals.unwritten, 2);
            // The first and third fixtures, small.jpg and grey.png, are the two without a file;
            // the sources were named in the order they were added.
            EXPECT_EQ(report.totals.unwrittenBytes,
                      static_cast<std::int64_t>(fs::file_size(paths.at("s1")) + fs::file_size(paths.at("s3"))));
        } else {
            EXPECT_EQ(report.totals.exported, 3);
            EXPECT_EQ(report.totals.unwritten, 0);
        }
        // The outputs that were not written count here too, so the saving is worked out over all
        // sources.
        EXPECT_EQ(report.totals.sourceBytes, sourcesBytes);
    }
}

// The export folder renamed, or deleted, right after the first of four outputs
// (one folder per size) was published: renamed, every output is in the renamed
// folder, the old path is never made again, and the report says where the files
// are, with every exported path there; deleted, no folder is made again and the
// three outputs not yet written fail with the one sentence.
TEST(ExportJobEndToEnd, TheExportFolderIsFollowedWhenRenamedAndNothingIsWrittenOnceDeleted)
{
    if (!veltrane::testing::toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixture";
    veltrane::testing::TemporaryDirectory folder;
    const fs::path source =
        veltrane::testing::makeImage(folder / "photo.png", "-seed 3 -size 64x48 plasma:fractal -depth 8 -strip");
    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const std::string digest = fileDigest::sha256(source);
    ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::optimise);
    configuration.format = FormatPolicy::fixed(ImageFormat::png);
    // With a subfolder for each size, later outputs need folders that do not exist yet when the
    // export folder goes. That is where the old path could be made again by mistake.
    configuration.folders = FolderOrganisation::perDestination;
    configuration.destinations.clear();
    // Each size has the source's 4:3 shape, so no output needs padding. Four of them leave three
    // to write after the first.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{32, 24}, {16, 12}, {8, 6}, {24, 18}})
        configuration.destinations.push_back(DestinationReference::custom(
            CustomDestination{"size-" + std::to_string(width), "Size " + std::to_string(width),
                              CustomDestination::Size::exact(width, height), std::nullopt, std::nullopt}));
    const std::set<std::string, std::less<>> selection{"s1"};
    const std::map<std::string, OutputOverride, std::less<>> noOverrides;
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;

    // The renaming runs first and clears up after itself, because the deleting pass ends by
    // listing the whole temporary folder.
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "renamed");
        const fs::path exports = folder / (deleted ? "deleted" : "exports");
        const fs::path renamed = folder / "renamed";
        fs::create_directory(exports);
        const ConversionService service(applicationCodecs::registry(), capabilities);
        const std::vector<SourceFacts> sources{
            SourceFacts::fromInspection(service.inspector.inspect(source), "s1", 1, source.string(), digest, false)};
        // Made inside the loop, as the job takes the plan over and each pass exports to another
        // folder.
        ExportPlan plan = exportPlanner::makePlan({sources, configuration, noOverrides, OverrideSet{}, selection,
                                                   noDecisions, applicationCodecs::registry().descriptors(),
                                                   PresetRegistry::builtIn(), std::nullopt, noMeasurements});
        ASSERT_EQ(plan.outputs.size(), 4u);
        ASSERT_EQ(plan.counts.exportable, 4);
        const auto job = ExportJob::make(std::move(plan), {{"s1", source.string()}}, FileURL::fromPath(exports),
                                         ProcessingConcurrency::limit(1), service);
        // The real conversion; the folder goes once the first output is published.
        int converted = 0;
        // Replaces the job's conversion step by one that does the same work and then disturbs the
        // folder. With one conversion at a time this falls exactly between the first output and
        // the second.
        job->setConversion([&](const ConversionService& own, const ConversionRequest& request, MemoryBudgeting* budget) {
            // Converted first and counted after, so the first file is complete and published
            // before its folder moves or vanishes.
            ConversionResult result = own.convert(request, budget);
            if (++converted == 1) {
                if (deleted)
                    fs::remove_all(exports);
                else
                    fs::rename(exports, renamed);
            }
            return result;
        });
        const ExportReport report = job->runReadyOutputs();
        EXPECT_FALSE(fs::exists(exports)) << "the chosen path was made again";

        if (deleted) {
            // The first output was written before the folder went and still counts as exported,
            // although its file was deleted with the folder.
            EXPECT_EQ(report.totals.exported, 1);
            EXPECT_EQ(report.totals.failed, 3);
            EXPECT_EQ(report.folderGone, true);
            EXPECT_EQ(report.folderGoneFailures, 3);
            EXPECT_EQ(report.folderNotice(), std::string(OutputPublisher::exportFolderGoneMessage));
            // Starts at the second entry, since the first one succeeded.
            for (std::size_t i = 1; i < report.entries.size(); ++i) {
                const ExportReportEntry entry = report.entries[i];
                EXPECT_EQ(entry.state, OutputState::failed);
                // Each unwritten output carries its own error, and all with the same sentence, so
                // the report can show one notice for the three.
                ASSERT_TRUE(entry.result && entry.result->error) << entry.outputID;
                EXPECT_EQ(entry.result->error->message(), OutputPublisher::exportFolderGoneMessage);
            }
            // Nothing anywhere but the source.
            std::vector<fs::path> left;
            for (const auto& item : fs::recursive_directory_iterator(folder.path()))
                left.push_back(item.path());
            // The listing goes through subfolders too, so an export folder or a staging file made
            // again under any name would appear in it.
            EXPECT_EQ(left, std::vector<fs::path>{source});
        } else {
            EXPECT_EQ(report.totals.exported, 4) << report.toJson().dump(1);
            ASSERT_TRUE(report.folderMovedTo);
            // The canonical form is used because the system's temporary folder may be reached
            // through a symbolic link, and the report gives the resolved path.
            EXPECT_EQ(*report.folderMovedTo, fs::canonical(renamed).string());
            EXPECT_EQ(report.folderNotice(), std::string(ExportReport::folderMovedPrefix) + *report.folderMovedTo);
            int warned = 0;
            for (const ExportReportEntry& entry : report.entries) {
                ASSERT_TRUE(entry.result && entry.result->publication) << entry.outputID;
                // Covers the first output as well: it was published under the old path, so its
                // reported path has to be brought up to date after the move.
                EXPECT_EQ(fs::path(entry.result->publication->path), fs::canonical(renamed) / entry.relativePath);
                // The file at the reported path is the one that was published, and not only one of
                // the same name.
                EXPECT_EQ(fileDigest::sha256(fs::path(entry.result->publication->path)),
                          entry.result->publication->sha256);
                // The comparison adds 1 for each matching warning, so a warning given twice for
                // one output would break the count.
                for (const EngineWarning& warning : entry.result->warnings)
                    warned += warning.code == EngineWarning::Code::destinationFolderMoved;
            }
            // Three of the four outputs: the first was published before the folder moved and has
            // nothing to warn about.
            EXPECT_EQ(warned, 3) << "each output published after the move says so";
            // The new location has to survive being saved as JSON and read back with the rest of
            // the report.
            EXPECT_EQ(ExportReport::fromJson(report.toJson()), report);
            // Without this the deleting pass would find these files in its final listing.
            fs::remove_all(renamed);
        }
    }
}

// Convert at its Maximum quality on photographs a new user brings: a smooth sky
// with a little grain, as a PNG and as a lossy WebP, a tile of fur, and a night
// landscape (a black sky with a little noise, a lit disc over a grey ground) as
// cwebp's quality-90 WebP. Each becomes a JPEG that passes the policy: the best
// JPEG there is differs from the source by the rounding of 8-bit values, which
// is no banding, and in the night sky moves whole windows between luma 0 and 1,
// which the eye cannot see.
TEST(ExportJobEndToEnd, ConvertPublishesSmoothSkiesFurAndANightSkyAtMaximumQuality)
{
    if (!veltrane::testing::toolAvailable("convert") || !veltrane::testing::toolAvailable("cwebp"))
        GTEST_SKIP() << "ImageMagick and cwebp make the fixtures";
    veltrane::testing::TemporaryDirectory folder;
    // Drawn as a PNG and then turned into a WebP by cwebp, since the artefacts of that encoder in
    // a nearly black sky are part of the case.
    const fs::path night = veltrane::testing::makeImage(
        folder / "night.png", "-seed 3 -size 480x320 xc:#000006 -attenuate 0.01 +noise Gaussian -fill '#9aa4b0' "
                              "-draw 'circle 330,110 330,160' -fill '#5c5852' -draw 'rectangle 0,250 479,319' "
                              "-depth 8 -strip");
    ASSERT_TRUE(veltrane::testing::runTool("cwebp -quiet -q 90 " + night.string() + " -o " +
                                           (folder / "night.webp").string()));
    // The PNG was only a step on the way and is not exported; the WebP takes its place among the
    // sources.
    fs::remove(night);
    const char* sky = "-size 480x320 gradient:#2f64b0-#d4e6f4 -attenuate 0.2 +noise Gaussian -depth 8 -strip";
    // The extension in the name decides the format that ImageMagick writes, so the second fixture
    // becomes a WebP and its quality of 82 makes it a lossy one.
    const std::pair<const char*, std::string> fixtures[] = {
        {"sky.png", sky},
        {"water.webp", std::string("-size 480x320 gradient:#0b3d5c-#3f8fb0 -attenuate 0.2 +noise Gaussian -depth 8 "
                                   "-strip -quality 82")},
        {"fur.png", "-size 256x256 xc:#8a6440 -attenuate 2 +noise Random -motion-blur 0x9+70 -modulate 100,60 "
                    "-depth 8 -strip"},
    };
    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities);
    InspectedSources inspected;
    auto& [facts, paths, selection] = inspected;
    for (const auto& [name, arguments] : fixtures) {
        const fs::path source = veltrane::testing::makeImage(folder / name, arguments);
        inspected.add(service, source);
    }
    inspected.add(service, folder / "night.webp");
    // The fixtures in the array plus the night scene, which was added by itself.
    const std::size_t sources = std::size(fixtures) + 1;
    // Used unchanged: the target format and the goal of maximum quality checked below both come
    // from the workflow's defaults.
    const ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::convert);
    const fs::path exports = folder / "exports";
    fs::create_directory(exports);
    ExportPlan plan = exportPlanner::makePlan({facts,
                                               configuration,
                                               {},
                                               OverrideSet{},
                                               selection,
                                               {},
                                               service.registry.descriptors(),
                                               PresetRegistry::builtIn(),
                                               std::nullopt,
                                               {}});
    ASSERT_EQ(plan.outputs.size(), sources);
    const auto job =
        ExportJob::make(std::move(plan), paths, FileURL::fromPath(exports), ProcessingConcurrency::limit(1), service);
    const ExportReport report = job->runReadyOutputs();
    // One photograph refused by the quality policy would already break this count.
    ASSERT_EQ(report.totals.exported, static_cast<std::int64_t>(sources))
        << report.document().toJson().dump(1);
    for (const ExportReportEntry& entry : report.entries) {
        ASSERT_TRUE(entry.result && entry.result->publication && entry.result->perceptualSearch);
        const ConversionResult& result = *entry.result;
        SCOPED_TRACE(result.publication->path);
        EXPECT_EQ(fs::path(result.publication->path).extension(), ".jpg");
        const std::vector<std::uint8_t> bytes = veltrane::testing::readBytes(result.publication->path);
        ASSERT_GE(bytes.size(), 2u);
        // Reads the start-of-image marker, so a file of another format that merely has the jpg
        // extension does not pass.
        EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xD8) << "a JPEG";
        const PerceptualSearchReport& search = *result.perceptualSearch;
        EXPECT_EQ(search.mode, PerceptualOptimisation::Mode::maximumQuality);
        EXPECT_EQ(search.outcome, PerceptualSearchReport::Outcome::selected) << search.message;
        // Maximum quality makes a single attempt and does not search for a smaller one, so that
        // attempt has to pass by itself.
        ASSERT_EQ(search.candidates.size(), 1u);
        EXPECT_TRUE(search.candidates.front().passed) << search.message;
        ASSERT_TRUE(result.verification);
        // The search judged its candidate; this is the separate verdict on the published file.
        EXPECT_EQ(result.verification->perceptual, PerceptualVerification::passed);
    }
}

namespace {

// What a command prints, or the empty text.
std::string commandOutput(const std::string& command)
{
    std::string output;
    // The pointer's deleter closes the pipe on each way out of the function, even if appending to
    // the string throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return output;
    // Unlike exiftoolOutput this keeps the last line ending and takes a whole shell command, pipes
    // included, so binary data such as an extracted picture arrives unaltered.
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, read);
    return output;
}

} // namespace

// A two-picture JPEG (a multi-picture index in either byte order) whose first
// picture holds a position and whose second holds its own position, serial and
// make, through the Metadata, Convert and Optimise workflows under every
// policy: no published picture holds a position or a serial, the index still
// locates each picture (or the output is one picture, encoded), and the result
// names what was removed from each picture; under preserve the second picture
// is the source's byte for byte wherever one is published.
TEST(ExportJobEndToEnd, EveryPictureOfAMultiPictureJPEGIsPublishedAsThePolicySays)
{
    for (const char* tool : {"convert", "exiftool"})
        if (!veltrane::testing::toolAvailable(tool))
            GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    veltrane::testing::TemporaryDirectory folder;
    // A low quality that no passing encoding undercuts, so Convert and Optimise keep the source's image data.
    const fs::path first =
        veltrane::testing::makeImage(folder / "first.jpg", "-seed 6 -size 96x64 plasma:fractal -quality 30");
    const fs::path second =
        veltrane::testing::makeImage(folder / "second.jpg", "-seed 7 -size 48x32 plasma:fractal -quality 30");
    // The first picture gets a position only and the second also a make and a serial number.
    // Something found or reported can thus be traced to the picture it came from.
    ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original -GPSLatitude=46.5 -GPSLatitudeRef=N " +
                                           first.string()));
    ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original -Make=Maker -SerialNumber=4711 "
                                           "-GPSLatitude=46.5 -GPSLatitudeRef=N " +
                                           second.string()));
    const std::vector<std::uint8_t> firstBytes = veltrane::testing::readBytes(first);
    const std::vector<std::uint8_t> secondBytes = veltrane::testing::readBytes(second);
    // The second picture exactly as it goes into the file, kept for the comparison under Preserve.
    const std::string secondPicture(secondBytes.begin(), secondBytes.end());
    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities);
    InspectedSources inspected;
    // The two byte orders give two sources, and every workflow and policy below exports both.
    for (const bool littleEndian : {false, true}) {
        const fs::path source = folder / (littleEndian ? "little-endian.jpg" : "big-endian.jpg");
        const std::string file = veltrane::testing::multiPictureJPEG(std::string(firstBytes.begin(), firstBytes.end()),
                                                                     secondPicture, littleEndian);
        veltrane::testing::writeBytes(source, std::vector<std::uint8_t>(file.begin(), file.end()));
        // exiftool reads the index as we wrote it: the second picture, position and all.
        const std::string held = commandOutput("exiftool -b -MPImage2 " + source.string() +
                                               " | exiftool -s -s -s -GPSLatitude -SerialNumber -");
        // Makes sure the fixture really hides a serial in its second picture; otherwise the later
        // searches that find nothing would prove nothing.
        ASSERT_NE(held.find("4711"), std::string::npos) << held;
        inspected.add(service, source);
    }
    const std::map<std::string, OutputOverride, std::less<>> noOverrides;
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
    // Looks for a category within one picture. An item without a picture number counts as
    // belonging to the first.
    const auto inPicture = [](const std::vector<MetadataItem>& items, MetadataCategory category, int picture) {
        return std::any_of(items.begin(), items.end(), [&](const MetadataItem& item) {
            return item.category == category && item.picture.value_or(1) == picture;
        });
    };

    using Workflow = ProductionRecipe::Workflow;
    // Collects how Convert and Optimise produced their files. The checks accept either a rewrite
    // or an encoding, so the set shows at the end that a rewrite happened at all.
    std::set<MetadataReport::Route> routesTaken;
    for (const Workflow workflow : {Workflow::metadata, Workflow::convert, Workflow::optimise}) {
        for (const MetadataPolicy policy :
             {MetadataPolicy::privacy, MetadataPolicy::clean, MetadataPolicy::professional, MetadataPolicy::preserve}) {
            // The workflow and the policy together name the folder, so the twelve runs do not
            // meet.
            const std::string run = std::string(rawValue(workflow)) + "-" + std::string(rawValue(policy));
            SCOPED_TRACE(run);
            ExportConfiguration configuration = defaultConfiguration(workflow);
            configuration.metadata = policy;
            const fs::path exports = folder / run;
            fs::create_directory(exports);
            ExportPlan plan = exportPlanner::makePlan({inspected.facts, configuration, noOverrides, OverrideSet{},
                                                       inspected.selection, noDecisions, service.registry.descriptors(),
                                                       PresetRegistry::builtIn(), std::nullopt, noMeasurements});
            ASSERT_EQ(plan.outputs.size(), 2u);
            const auto job = ExportJob::make(std::move(plan), inspected.paths, FileURL::fromPath(exports),
                                             ProcessingConcurrency::limit(1), service);
            const ExportReport report = job->runReadyOutputs();
            ASSERT_EQ(report.totals.exported, 2) << report.document().toJson().dump(1);

            for (const ExportReportEntry& entry : report.entries) {
                SCOPED_TRACE(entry.sourceID);
                ASSERT_TRUE(entry.result && entry.result->publication && entry.result->metadata);
                const ConversionResult& result = *entry.result;
                const MetadataReport& metadata = *result.metadata;
                // The Metadata workflow is left out: it would put its own route into the set and
                // hide that the other two had never taken it.
                if (workflow != Workflow::metadata)
                    routesTaken.insert(metadata.route);
                const std::string out = result.publication->path;
                // Lets exiftool follow the index and cut out the second picture. Nothing comes
                // back when the file lists none, which separates the two kinds of output below.
                const std::string secondPublished = commandOutput("exiftool -b -MPImage2 " + out);
                const std::vector<std::uint8_t> published = veltrane::testing::readBytes(out);
                // The platform's own reader locates the pictures a second time, and the two
                // readers have to agree.
                const platform::ListedPictures listed = platform::ListedPictures::locate(published);
                if (secondPublished.empty()) {
                    // One picture: encoded, not the source's data.
                    EXPECT_EQ(listed.state, platform::ListedPictures::State::none);
                    EXPECT_EQ(metadata.route, MetadataReport::Route::encoded) << result.toJson().dump(1);
                } else {
                    ASSERT_EQ(listed.state, platform::ListedPictures::State::sound);
                    // The list leaves the first picture out, so a file of two pictures gives one
                    // entry.
                    ASSERT_EQ(listed.pictures.size(), 1u);
                    const auto& picture = listed.pictures[0];
                    // The index must not point past the end of the file, as it would if the
                    // lengths had not been brought up to date after the rewrite.
                    EXPECT_FALSE(picture.cut);
                    EXPECT_EQ(std::string(published.begin() + static_cast<std::ptrdiff_t>(picture.start),
                                          published.begin() + static_cast<std::ptrdiff_t>(picture.end)),
                              secondPublished);
                    // Decoding shows that the offsets enclose a whole JPEG. The width of 48 tells
                    // the second picture from the first, which is 96 wide.
                    const auto image = platform::platformDecoder::decodeFrame0(
                        "public.jpeg", veltrane::testing::asSpan(secondPublished), [] {});
                    EXPECT_EQ(image.width(), 48);
                }
                if (policy == MetadataPolicy::preserve) {
                    if (!secondPublished.empty()) {
                        EXPECT_EQ(secondPublished, secondPicture);
                    }
                    // Preserve removes nothing, so the searches for traces and the lists of
                    // removals below do not apply to it.
                    continue;
                }
                // Three -s options print the bare values, so an empty output means that neither
                // tag is there.
                const std::string firstHeld = commandOutput("exiftool -s -s -s -GPSLatitude -SerialNumber " + out);
                EXPECT_EQ(firstHeld, "") << out;
                if (!secondPublished.empty()) {
                    // The second picture is piped into another exiftool, because a reading of the
                    // whole file would speak of the first picture's tags.
                    const std::string secondHeld = commandOutput("exiftool -b -MPImage2 " + out +
                                                                 " | exiftool -s -s -s -GPSLatitude -SerialNumber -");
                    EXPECT_EQ(secondHeld, "") << out;
                    // Looks past the tags: the serial may not remain in unused bytes of the second
                    // picture either.
                    EXPECT_EQ(secondPublished.find("4711"), std::string::npos);
                }
                // The removals have to be reported even where the output was encoded as one
                // picture, since the second one's metadata has gone with it.
                EXPECT_TRUE(inPicture(metadata.removed, MetadataCategory::location, 1)) << result.toJson().dump(1);
                EXPECT_TRUE(inPicture(metadata.removed, MetadataCategory::location, 2)) << result.toJson().dump(1);
                EXPECT_TRUE(inPicture(metadata.removed, MetadataCategory::deviceIdentity, 2))
                    << result.toJson().dump(1);
            }
        }
    }
    // Convert and Optimise kept the source's pictures with their metadata rewritten.
    EXPECT_TRUE(routesTaken.contains(MetadataReport::Route::metadataOnly));
}

namespace {

// An ISO media box: its size, its type and what it holds.
std::string mediaBox(const std::string& type, const std::string& content)
{
    // The size counts its own four bytes and the four of the type: 18 bytes of content make a box
    // of 26.
    const auto size = static_cast<std::uint32_t>(8 + content.size());
    std::string box;
    // Writes the size with its highest byte first, so 26 becomes 00 00 00 1A.
    for (int shift = 24; shift >= 0; shift -= 8)
        box.push_back(static_cast<char>(size >> shift));
    return box + type + content;
}

// The plan of a workflow under a policy for these sources, as the window makes it.
ExportPlan planUnder(const ConversionService& service, const std::vector<SourceFacts>& facts,
                     const std::set<std::string, std::less<>>& selection, ProductionRecipe::Workflow workflow,
                     MetadataPolicy policy)
{
    // The workflow's defaults with nothing changed but the policy, so differences between two runs
    // come from the policy.
    ExportConfiguration configuration = defaultConfiguration(workflow);
    configuration.metadata = policy;
    return exportPlanner::makePlan({facts, configuration, {}, OverrideSet{}, selection, {},
                                    service.registry.descriptors(), PresetRegistry::builtIn(), std::nullopt, {}});
}

} // namespace

// JPEGs with data after the end of their picture, as phones write them (a
// second JPEG, a motion photo's video holding a position, padding, a vendor's
// text), through the Metadata workflow under every policy: each is published;
// under every policy but preserve the file ends at its picture's end, holds no
// position and no XMP naming the video it no longer carries, and the report
// names the data left out with its size; under preserve the data is kept byte
// for byte.
TEST(ExportJobEndToEnd, DataAfterTheEndOfTheJPEGPictureIsLeftOutUnlessPreserved)
{
    for (const char* tool : {"convert", "exiftool"})
        if (!veltrane::testing::toolAvailable(tool))
            GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    veltrane::testing::TemporaryDirectory folder;
    // The picture all the sources share; they differ only in what follows it and in the offset
    // named in their XMP.
    const fs::path picture =
        veltrane::testing::makeImage(folder / "picture.jpg", "-seed 8 -size 96x64 plasma:fractal -quality 85");
    const fs::path other =
        veltrane::testing::makeImage(folder / "other.jpg", "-seed 9 -size 48x32 plasma:fractal -quality 85");
    // The trailing JPEG gets a position of its own, so leaving it in the file would publish a
    // location that the first picture's tags no longer show.
    ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original -GPSLatitude=46.5 -GPSLatitudeRef=N " +
                                           other.string()));
    const std::vector<std::uint8_t> otherBytes = veltrane::testing::readBytes(other);

    // A motion photo's video: 200,000 bytes whose metadata box holds a position.
    const std::string located = mediaBox("moov", mediaBox("udta", mediaBox("\xA9xyz", "+46.5000+006.6000/")));
    // The length of 16 is given because the text contains zero bytes, at which a plain C string
    // would end.
    const std::string header = mediaBox("ftyp", std::string("mp42\0\0\0\0mp42isom", 16)) + located;
    // Fills the video up to exactly 200,000 bytes. The boxes before it take 66 and this box's own
    // header 8, so 199,926 bytes of content remain.
    const std::string video = header + mediaBox("mdat", std::string(200000 - header.size() - 8, '\x5A'));
    ASSERT_EQ(video.size(), 200000u);
    struct Shape {
        const char* name;
        std::string trailer;
    };
    // Two trailers with a structure of their own and two without, so the cut cannot depend on
    // recognising what follows the picture.
    const std::vector<Shape> shapes = {
        {"second-jpeg", std::string(otherBytes.begin(), otherBytes.end())},
        {"video", video},
        {"zeros", std::string(4096, '\0')},
        {"text", "VENDOR-TRAILER: shot on a phone at 46.5 N"},
    };
    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities);
    InspectedSources inspected;
    std::map<std::string, const Shape*> shapeOf;
    for (const Shape& shape : shapes) {
        const fs::path source = folder / (std::string(shape.name) + ".jpg");
        // Each source starts from an unchanged copy, and the tags are written into the copy.
        fs::copy_file(picture, source);
        // A position, a title Privacy keeps, and a motion photo's XMP naming the video's offset.
        ASSERT_TRUE(veltrane::testing::runTool(
            "exiftool -q -overwrite_original -GPSLatitude=46.5 -GPSLatitudeRef=N -XMP-dc:Title=Harbour "
            "-XMP-GCamera:MicroVideo=1 -XMP-GCamera:MicroVideoVersion=1 -XMP-GCamera:MicroVideoOffset=" +
            std::to_string(shape.trailer.size()) + " " + source.string()));
        std::vector<std::uint8_t> bytes = veltrane::testing::readBytes(source);
        // Appended after exiftool has finished, so the tool never handles a file with a trailer
        // and the bytes at the end are exactly the shape's.
        bytes.insert(bytes.end(), shape.trailer.begin(), shape.trailer.end());
        veltrane::testing::writeBytes(source, bytes);
        shapeOf[inspected.add(service, source)] = &shape;
    }
    const auto named = [](const std::vector<MetadataItem>& items, const std::string& name) {
        return std::any_of(items.begin(), items.end(), [&](const MetadataItem& item) { return item.name == name; });
    };

    for (const MetadataPolicy policy :
         {MetadataPolicy::privacy, MetadataPolicy::clean, MetadataPolicy::professional, MetadataPolicy::preserve}) {
        const std::string run(rawValue(policy));
        SCOPED_TRACE(run);
        const fs::path exports = folder / run;
        fs::create_directory(exports);
        ExportPlan plan =
            planUnder(service, inspected.facts, inspected.selection, ProductionRecipe::Workflow::metadata, policy);
        ASSERT_EQ(plan.outputs.size(), shapes.size());
        const auto job = ExportJob::make(std::move(plan), inspected.paths, FileURL::fromPath(exports),
                                         ProcessingConcurrency::limit(1), service);
        const ExportReport report = job->runReadyOutputs();
        ASSERT_EQ(report.totals.exported, static_cast<std::int64_t>(shapes.size()))
            << report.document().toJson().dump(1);

        for (const ExportReportEntry& entry : report.entries) {
            const Shape& shape = *shapeOf.at(entry.sourceID);
            SCOPED_TRACE(shape.name);
            ASSERT_TRUE(entry.result && entry.result->publication && entry.result->metadata);
            const MetadataReport& metadata = *entry.result->metadata;
            EXPECT_EQ(metadata.route, MetadataReport::Route::metadataOnly);
            const std::string out = entry.result->publication->path;
            const std::vector<std::uint8_t> published = veltrane::testing::readBytes(out);
            const std::string written(published.begin(), published.end());
            // The name the report should use, with the size written by the same formatter as the
            // application's. For the zeros the size is that of 4,096 bytes, and so on for each
            // shape.
            const std::string leftOut =
                std::string(jpegTrailer::entryName) + " (" +
                platform::byteCountFormat::file(static_cast<std::int64_t>(shape.trailer.size())) + ")";
            // Pins the wording once as plain text, since a name built from the same constant and
            // formatter would follow any change to them.
            if (shape.trailer.size() == 200000) {
                EXPECT_EQ(leftOut, "Data after the end of the picture (200 KB)");
            }
            if (policy == MetadataPolicy::preserve) {
                // Has to hold before the next line, where a file shorter than the trailer would
                // make the subtraction wrap round.
                ASSERT_GT(written.size(), shape.trailer.size());
                EXPECT_EQ(written.substr(written.size() - shape.trailer.size()), shape.trailer);
                EXPECT_TRUE(named(metadata.kept, leftOut)) << entry.result->toJson().dump(1);
                // Data that was kept may not be listed as lost at the same time.
                EXPECT_FALSE(named(metadata.notCarried, leftOut));
                continue;
            }
            // The file ends where its one picture ends: just past its first end of image.
            const platform::PlatformImage image =
                platform::platformDecoder::decodeFrame0("public.jpeg", published, [] {});
            // The shortened file must still decode as the 96-pixel picture and not as the smaller
            // second JPEG.
            EXPECT_EQ(image.width(), 96);
            EXPECT_EQ(written.substr(written.size() - 2), "\xFF\xD9");
            // Within compressed JPEG data an FF byte is followed by a zero or a restart marker, so
            // the first end marker is the picture's own. It has to be the last two bytes as well.
            EXPECT_EQ(written.find("\xFF\xD9"), written.size() - 2);
            // The position as the video writes it, in plain text inside its metadata box.
            EXPECT_EQ(written.find("46.5000"), std::string::npos);
            EXPECT_EQ(written.find("VENDOR"), std::string::npos);
            // With the video gone, an XMP entry that still names its offset would point at
            // nothing, so no tag of that group may remain.
            EXPECT_EQ(commandOutput("exiftool -s -s -s -GPSLatitude -XMP-GCamera:all '" + out + "'"), "");
            // Shows that the rewrite does not simply drop all XMP: the title goes under Clean and
            // stays under Privacy and Professional. The line ending belongs to the expected text,
            // as commandOutput keeps it.
            EXPECT_EQ(commandOutput("exiftool -s -s -s -XMP-dc:Title '" + out + "'"),
                      policy == MetadataPolicy::clean ? "" : "Harbour\n");
            // What was left out must be told to the user, under a name that includes its size.
            EXPECT_TRUE(named(metadata.removed, leftOut)) << entry.result->toJson().dump(1);
        }
    }
}

// A JPEG holding a comment between its scan and its end of image, which the
// metadata-only rewrite cannot place: read whole, it is blocked by the plan
// before export with what to do, but for Preserve, which copies it; planned
// Ready without that fact, its export fails and no retry is offered, since the
// same file is refused again, while a failure that may pass is still retried.
TEST(ExportJobEndToEnd, AJPEGTheRewriteRefusesIsBlockedBeforeExportAndNeverRetried)
{
    if (!veltrane::testing::toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixture";
    veltrane::testing::TemporaryDirectory folder;
    const std::vector<std::uint8_t> made = veltrane::testing::readBytes(
        veltrane::testing::makeImage(folder / "made.jpg", "-seed 3 -size 48x32 plasma:fractal"));
    // Cuts off the two bytes of the end marker, so that a comment can be put behind the compressed
    // data before the marker is added again.
    const std::string picture(made.begin(), made.end() - 2);
    const std::string file = picture + veltrane::testing::jpegSegment(0xFE, "hidden") + "\xFF\xD9";
    const fs::path source = folder / "commented.jpg";
    veltrane::testing::writeBytes(source, std::vector<std::uint8_t>(file.begin(), file.end()));
    const std::vector<std::uint8_t> bytes = veltrane::testing::readBytes(source);
    ASSERT_TRUE(metadataRewriter::refusesStructure(bytes));
    // The same picture without the comment is accepted, so the refusal comes from the comment's
    // place and not from the picture.
    ASSERT_FALSE(metadataRewriter::refusesStructure(made));

    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ConversionService service(applicationCodecs::registry(), capabilities);
    InspectedSources inspected;
    inspected.add(service, source);
    // Takes the facts as an argument, so the same source can be planned with and without the
    // knowledge that its rewrite is refused.
    const auto planFor = [&](const std::vector<SourceFacts>& facts, MetadataPolicy policy) {
        return planUnder(service, facts, inspected.selection, ProductionRecipe::Workflow::metadata, policy);
    };

    // Planned Ready without the fact: the export fails, and a retry would fail again.
    ExportPlan unaware = planFor(inspected.facts, MetadataPolicy::privacy);
    ASSERT_EQ(unaware.outputs.size(), 1u);
    // The facts say nothing yet of the refused structure, so the planner has no ground to block
    // the output.
    ASSERT_TRUE(unaware.outputs[0].isExportable());
    fs::create_directory(folder / "unaware");
    const auto job = ExportJob::make(std::move(unaware), inspected.paths, FileURL::fromPath(folder / "unaware"),
                                     ProcessingConcurrency::limit(1), service);
    const ExportReport report = job->runReadyOutputs();
    ASSERT_EQ(report.totals.failed, 1) << report.document().toJson().dump(1);
    const ExportReportEntry first = report.entries[0];
    ASSERT_TRUE(first.result);
    const ConversionResult& failed = *first.result;
    ASSERT_TRUE(failed.error);
    // The cause lies in the file itself, so the report must neither count this failure as worth
    // retrying nor offer to do so.
    EXPECT_TRUE(ExportReport::failureWillRepeat(failed));
    EXPECT_EQ(report.retryableFailures(), 0);
    // Counts the progress calls during the retry; none may come, since no output is eligible.
    int converted = 0;
    (void)job->retryFailedOutputs([&](const ExportProgress&) { ++converted; });
    EXPECT_EQ(converted, 0) << "a retry ran it again";
    // A failure that may pass another time is still offered.
    ConversionResult transient = failed;
    // Only the error differs from the failed result above, so the answer must come from the error
    // and not from the rest of the result.
    transient.error = EngineError(EngineError::Category::resourceLimitExceeded, "Not enough memory.");
    EXPECT_FALSE(ExportReport::failureWillRepeat(transient));

    // Read whole, as the window reads it: blocked with the reason and what to do, but under Preserve.
    std::vector<SourceFacts> facts = inspected.facts;
    // Set on a copy: the facts in the collection stay as they were inspected.
    facts[0].metadataOnlyRefused = true;
    for (const MetadataPolicy policy :
         {MetadataPolicy::privacy, MetadataPolicy::clean, MetadataPolicy::professional, MetadataPolicy::preserve}) {
        SCOPED_TRACE(std::string(rawValue(policy)));
        const ExportPlan plan = planFor(facts, policy);
        ASSERT_EQ(plan.outputs.size(), 1u);
        const PlannedOutput& output = plan.outputs[0];
        // Searched by its full sentence, as an output may carry other issues as well.
        const auto refusal = std::find_if(output.issues.begin(), output.issues.end(), [](const PlannedIssue& issue) {
            return issue.rule ==
                   "This file holds data inside or between its pictures that cannot be rewritten without re-encoding.";
        });
        if (policy == MetadataPolicy::preserve) {
            EXPECT_TRUE(output.isExportable());
            // The search returns the end of the list when the issue is absent, which is what
            // Preserve requires.
            EXPECT_EQ(refusal, output.issues.end());
            continue;
        }
        EXPECT_FALSE(output.isExportable());
        // Has to stop the test if the issue is missing, because the lines after it read through
        // the iterator.
        ASSERT_NE(refusal, output.issues.end());
        EXPECT_TRUE(refusal->blocking);
        EXPECT_EQ(refusal->recovery, "Optimise or Convert re-encode it; the Preserve policy keeps it as it is.");
    }
    // Preserve copies it as it is.
    fs::create_directory(folder / "preserve");
    // Uses the facts that mark the source as refused, so the export shows that Preserve really
    // copies such a file and is not only planned as ready.
    const auto kept = ExportJob::make(planFor(facts, MetadataPolicy::preserve), inspected.paths,
                                      FileURL::fromPath(folder / "preserve"), ProcessingConcurrency::limit(1), service);
    EXPECT_EQ(kept->runReadyOutputs().totals.exported, 1);
}
