// Whole conversions of small photographs made at test time with ImageMagick and
// exiftool, each output read back from disk and compared with what its result says.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <lcms2.h>
#include <zlib.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/XMPToolkit.h"
#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/conversion/MetadataStage.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "VeltraneEngine/quality/QualityPolicy.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/subject/SubjectMask.h"
#include "tests/VeltraneApplicationServices/publishing/PublisherTestSupport.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/PlatformImages.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using Category = EngineError::Category;
using State = OutputState;
namespace fs = std::filesystem;

namespace {

// Every test starts here and skips itself when either tool is missing, because convert makes the
// pictures and exiftool writes the tags. A machine without them reports skipped tests, not
// failures.
bool fixtureToolsAvailable()
{
    return veltrane::testing::toolAvailable("convert") && veltrane::testing::toolAvailable("exiftool");
}

// Hands out one stored mask for any reference.
class StoredMask final : public SubjectMaskProviding {
public:
    // The mask is taken by value and kept, and each request is answered with a copy, so one
    // provider can serve any number of lookups. The reference is ignored: a lookup with the wrong
    // reference would still get this mask, so tests check the digests in the result instead.
    explicit StoredMask(SubjectMask stored) : stored_(std::move(stored)) { }
    SubjectMask mask(const SubjectMaskReference&) override { return stored_; }

private:
    SubjectMask stored_;
};

// Holds what one conversion needs: a temporary folder for sources, a subfolder that receives the
// output and a service of its own. Tests make a fresh one for each case, so hooks, masks or a
// publisher set for one case cannot reach the next. Sources stay outside the exports folder, which
// lets a test treat whatever it finds there as the service's doing.
struct EndToEnd {
    veltrane::testing::TemporaryDirectory folder;
    // Initialised from the folder above, so the folder must stay declared first: members are
    // initialised in the order of their declaration.
    fs::path exports = folder / "exports";
    ConversionService service{applicationCodecs::registry(), std::make_shared<ImageIOCodecCapabilityProvider>()};
    std::vector<std::string> log;

    // The subfolder exists before any conversion begins, so a listing of it works even when the
    // conversion is refused and writes nothing.
    EndToEnd() { fs::create_directory(exports); }

    fs::path make(const std::string& name, const std::string& convertArguments) const
    {
        return veltrane::testing::makeImage(folder / name, convertArguments);
    }

    // Writes the platform's own sRGB bytes to a file so that convert can embed them with -profile.
    // Calling it again rewrites the same path with the same bytes, and fixtures may share it.
    fs::path srgbProfile() const
    {
        const fs::path path = folder / "srgb.icc";
        const auto bytes = platform::ColourSpace::sRGB()->iccData();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path reaches a tool that reads the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A 96 × 64 camera-style JPEG carrying location, camera model, date, authorship,
    // descriptive tags and an EXIF thumbnail.
    fs::path cameraJPEG() const
    {
        // The fixed seed makes the plasma repeatable, and -strip drops what convert would add by
        // itself, so the tags in the photograph are the ones written below.
        const fs::path photo = make("camera.jpg", "-seed 11 -size 96x64 plasma:fractal -strip -quality 92");
        const fs::path thumbnail = make("thumb.jpg", "-size 16x12 xc:gray -strip");
        // EXPECT is used because ASSERT can only stand in a function that returns void. The single
        // quotes matter to the shell: without them the <= of the thumbnail argument would be taken
        // as a redirection and the spaces of the date would split it.
        EXPECT_TRUE(veltrane::testing::runTool(
            "exiftool -q -overwrite_original -Make=Maker -Model=Camera "
            "'-DateTimeOriginal=2024:05:01 10:00:00' -GPSLatitude=48.85 -GPSLatitudeRef=N -GPSLongitude=2.35 "
            "-GPSLongitudeRef=E -Artist=Someone -Copyright=Someone -XMP-dc:Title=Harbour "
            "-XMP-dc:Description=Boats '-ThumbnailImage<=" +
            thumbnail.string() + "' " + photo.string()));
        return photo;
    }

    // The plain starting point: no transform, upright output, default limits, no optimisation and
    // no perceptual assessment. Tests then overwrite single fields of the returned request, so a
    // change to a value here reaches every test that does not set that field itself.
    ConversionRequest request(const fs::path& source, const std::string& name, EncodingSettings settings) const
    {
        return ConversionRequest(FileURL::fromPath(source), FileURL::fromPath(exports / name),
                                 TransformRequest::identity(), std::move(settings), OrientationPolicy::normalize,
                                 ResourceLimits::defaults(), false, OptimisationRequest::none(),
                                 PerceptualAssessmentRequest::none(), false, std::nullopt);
    }

    ConversionResult convert(const ConversionRequest& request)
    {
        // Each progress report becomes one line of stage and state joined by a colon, such as
        // finished:failed. Lines are appended and never cleared, so converting twice through this
        // method leaves both runs in the log.
        return service.convert(request, nullptr, [this](const ConversionProgress& progress) {
            log.push_back(std::string(rawValue(progress.stage)) + ":" + std::string(rawValue(progress.state)));
        });
    }

    // Lists every entry of the exports folder, whatever its name, so a staging file left behind
    // shows up as well. The order of a directory listing is unspecified, which does no harm while
    // callers compare with one name or with nothing.
    std::vector<std::string> exported() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(exports))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// The published file is the one the result names, byte for byte, and alone in its folder.
void expectPublished(const EndToEnd& run, const ConversionResult& result, const std::string& name)
{
    // ASSERT leaves only this helper and not the test that called it. A caller that goes on to
    // read the publication or the verification must therefore check the result again itself, or it
    // would read an empty optional after a failed conversion.
    ASSERT_FALSE(result.error) << result.error->description();
    EXPECT_EQ(result.state, State::exported);
    // Comparing the whole listing, and not just looking for the name, makes any second file in the
    // folder a failure.
    EXPECT_EQ(run.exported(), std::vector<std::string>{name});
    const fs::path output = run.exports / name;
    ASSERT_TRUE(result.publication);
    EXPECT_EQ(result.publication->path, output.string());
    // The digest and the size are taken afresh from the file on disk, so the result's own figures
    // are held against the bytes a user would find there.
    EXPECT_EQ(result.publication->sha256, fileDigest::sha256(output));
    EXPECT_EQ(result.publication->byteCount, static_cast<std::int64_t>(fs::file_size(output)));
    EXPECT_EQ(result.sourceUnchanged, true);
    ASSERT_TRUE(result.verification);
    EXPECT_TRUE(result.verification->passed());
}

// A set forgets order and repeats: a name that occurs twice among the items counts once. That
// suits the tests, which ask whether a name is there and not how often or where.
std::set<std::string> namesOf(const std::vector<MetadataItem>& items)
{
    std::set<std::string> names;
    for (const MetadataItem& item : items)
        names.insert(item.name);
    return names;
}

} // namespace

// Runs one conversion for each way of reaching an output and checks the result twice: first by
// what holds for every publication, then by what only that route may report. The perceptual route
// must have no lossless report; the other two must have one that names the right route and
// identical pixels.
TEST(ConversionServiceEndToEnd, EachRoutePublishesWhatItsResultDescribes)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    // The test's own list of expectations, kept apart from LosslessReport::Route because it also
    // covers the perceptual search, which yields no lossless report.
    enum class Route { perceptualSearch, losslessEncoded, losslessPassthrough };
    struct Case {
        const char* name;
        std::string sourceArguments; // ImageMagick's, for the source file
        std::string sourceName;
        std::string outputName;
        ImageFormat format;
        Route route;
    };
    // Every source embeds a profile and no text, so a PNG may pass through. The
    // uncompressed one is beaten by any encoding; an earlier lossless export of
    // ours cannot be, so it is published as it is.
    const Case cases[] = {
        {"WebP by perceptual search", "-seed 3 -size 96x64 plasma:fractal -quality 95", "photo.jpg", "out.webp",
         ImageFormat::webp, Route::perceptualSearch},
        {"PNG encoded losslessly",
         "-size 64x48 gradient:'#204060-#e0c0a0' -depth 8 -define png:compression-level=0 "
         "-define png:exclude-chunks=date,time",
         "flat.png", "out.png", ImageFormat::png, Route::losslessEncoded},
        {"PNG passed through",
         "-seed 5 -size 64x48 plasma:fractal -depth 8 -define png:compression-level=9 "
         "-define png:exclude-chunks=date,time",
         "tight.png", "out.png", ImageFormat::png, Route::losslessPassthrough},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndToEnd run;
        // The profile is appended to each case's arguments here because its path lies in this
        // run's temporary folder and is not known when the table is built.
        fs::path source = run.make(c.sourceName, c.sourceArguments + " -profile " + run.srgbProfile().string());
        // A file the lossless encoder cannot beat is made by running it through that encoder once.
        // The service is called directly, not through run.convert, so the log holds only the
        // conversion under test. The first export then takes the place of convert's file as the
        // source.
        if (c.route == Route::losslessPassthrough) {
            ConversionRequest first = run.request(source, "first.png", EncodingSettings::losslessPNG());
            // The request helper aims at the exports folder. The preparatory file is sent next to
            // the sources instead, or the later check that the output is alone in its folder would
            // find two files.
            first.destination = FileURL::fromPath(run.folder / "first.png");
            first.optimisation = OptimisationRequest::lossless();
            const ConversionResult earlier = run.service.convert(first);
            ASSERT_FALSE(earlier.error) << earlier.error->description();
            source = run.folder / "first.png";
        }
        EncodingSettings settings;
        settings.format = c.format;
        ConversionRequest request = run.request(source, c.outputName, settings);
        if (c.route == Route::perceptualSearch) {
            PerceptualOptimisation search;
            search.policy = QualityPolicy::provisionalStandard();
            // A ceiling of four candidates keeps the search short; the test needs it to select
            // one, not to find the smallest possible file.
            search.maximumCandidates = 4;
            request.encoding.compression = Compression::lossy(0.8);
            request.optimisation = OptimisationRequest::perceptual(search);
        } else {
            request.optimisation = OptimisationRequest::lossless();
        }
        const ConversionResult result = run.convert(request);
        expectPublished(run, result, c.outputName);
        // After a failed conversion expectPublished has already recorded the failure but returned
        // only from itself. Moving on to the next case avoids reading the missing plan and
        // publication below.
        if (result.error)
            continue;
        const fs::path output = run.exports / c.outputName;
        const SourceInspection published = run.service.inspector.inspect(output);
        EXPECT_EQ(published.format, c.format);
        // The size is read back from the published file and held against the plan, so a resize or
        // rotation that differed from what was planned would show.
        EXPECT_EQ(published.displayPixelSize, result.plan->geometry.canvasSize);
        EXPECT_EQ(result.encodedByteCount, result.publication->byteCount);

        switch (c.route) {
        case Route::perceptualSearch: {
            ASSERT_TRUE(result.perceptualSearch);
            EXPECT_EQ(result.perceptualSearch->outcome, PerceptualSearchReport::Outcome::selected);
            EXPECT_FALSE(result.lossless);
            EXPECT_EQ(result.verification->perceptual, PerceptualVerification::passed);
            break;
        }
        case Route::losslessEncoded:
        case Route::losslessPassthrough: {
            const bool passthrough = c.route == Route::losslessPassthrough;
            ASSERT_TRUE(result.lossless);
            EXPECT_EQ(result.lossless->route,
                      passthrough ? LosslessReport::Route::passthrough : LosslessReport::Route::encoded);
            // One comparison checks both directions: a file passed through must have the source's
            // digest, and an encoded one must not.
            EXPECT_EQ(fileDigest::sha256(output) == fileDigest::sha256(source), passthrough);
            EXPECT_EQ(result.verification->exactPixels.outcome, ExactPixelVerification::Outcome::identical);
            if (!passthrough) {
                // The source was written at compression level 0, so even a modest lossless
                // encoding must come out strictly smaller. For the passthrough case the size is
                // equal, which is why the check is left to this branch.
                EXPECT_LT(result.publication->byteCount, static_cast<std::int64_t>(fs::file_size(source)));
            }
            break;
        }
        }
    }
}

// Converts one fully tagged photograph under four policies and compares three things that must
// agree: the table's expectation, the report in the result and the tags read back from the output.
TEST(ConversionServiceEndToEnd, EachMetadataPolicyPublishesWhatItsReportKeeps)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    using enum MetadataCategory;
    struct Case {
        MetadataPolicy policy;
        // An empty set, as for clean, means that none of the five categories checked below may
        // appear in the output. Other categories are not judged by this field.
        std::set<MetadataCategory> kept; // of the categories the source carries
    };
    const Case cases[] = {
        {MetadataPolicy::clean, {}},
        {MetadataPolicy::privacy, {authorshipRights, descriptive}},
        {MetadataPolicy::professional, {authorshipRights, descriptive, deviceModel, dateTime}},
        {MetadataPolicy::preserve, {authorshipRights, descriptive, deviceModel, dateTime, location}},
    };
    // The photograph lives in this object's temporary folder, so it has to outlast the loop whose
    // runs read from it. Each run still writes into its own folder.
    EndToEnd fixtures;
    const fs::path source = fixtures.cameraJPEG();
    const MetadataInspection carried = metadataInspector::inspect(source);
    ASSERT_TRUE(carried.hasThumbnail);
    // The source must really carry each category before its absence from an output means anything.
    // Without this, a tag that exiftool failed to write would let the clean case pass for the
    // wrong reason.
    for (const MetadataCategory category : {location, deviceModel, dateTime, authorshipRights, descriptive})
        ASSERT_FALSE(carried.itemsIn(category).empty()) << rawValue(category);

    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.policy));
        EndToEnd run;
        ConversionRequest request = run.request(source, "out.jpg", EncodingSettings::jpeg(0.85));
        request.metadata = c.policy;
        const ConversionResult result = run.convert(request);
        expectPublished(run, result, "out.jpg");
        ASSERT_TRUE(result.metadata);
        const MetadataReport& report = *result.metadata;
        EXPECT_EQ(report.policy, c.policy);
        EXPECT_EQ(report.route, MetadataReport::Route::encoded);

        const MetadataInspection output = metadataInspector::inspect(run.exports / "out.jpg");
        const std::set<std::string> present = namesOf(output.items);
        for (const MetadataItem& item : report.kept)
            EXPECT_TRUE(present.contains(item.name)) << "kept but missing: " << item.name;
        // Items a policy removed and items the output could not take are different entries in the
        // report, but for the file they mean the same: the name must not be found there. Pointers
        // are listed so that the two vectors are not copied.
        for (const auto* gone : {&report.removed, &report.notCarried})
            for (const MetadataItem& item : *gone)
                EXPECT_FALSE(present.contains(item.name)) << "reported gone but present: " << item.name;
        // No policy carries a thumbnail.
        EXPECT_FALSE(output.hasThumbnail);

        // Of the categories the source carries, the output holds exactly those the policy keeps.
        const std::set<MetadataCategory> judged = {location, deviceModel, dateTime, authorshipRights, descriptive};
        // Categories outside the five, such as technical, may turn up in any output and are
        // filtered out before the comparison. Under privacy, for example, the set must end up as
        // authorshipRights and descriptive and nothing else.
        std::set<MetadataCategory> found;
        for (const MetadataCategory category : output.presentCategories())
            if (judged.contains(category))
                found.insert(category);
        EXPECT_EQ(found, c.kept);
        // Turns to the report itself: an item it lists as kept must belong to a category the
        // policy carries, or be technical or renderingCritical, which are accepted under each
        // policy here.
        for (const MetadataItem& item : report.kept)
            EXPECT_TRUE(carriedCategories(c.policy).contains(item.category) || item.category == technical ||
                        item.category == renderingCritical)
                << item.name;
    }
}

// Uses one mask with two orientation policies. With normalize the pixels are turned upright and
// the mask fits them; with preserveTag the request must be refused before anything is written,
// since the mask is drawn for the upright picture.
TEST(ConversionServiceEndToEnd, ApprovedMaskCutsTheUprightSubjectOrIsRefusedUnderPreserveTag)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    // Stored 48 × 32 with orientation 6, so 32 × 48 upright. The mask keeps the
    // upright top half only: a mask applied to the stored pixels would cut a
    // vertical half instead.
    EndToEnd fixtures;
    const fs::path source = fixtures.make("turned.jpg", "-size 48x32 xc:'#3060a0' -strip -quality 95");
    // Only the tag changes here; the pixels stay stored as 48 × 32. That difference between stored
    // and upright size is what the test depends on.
    veltrane::testing::setOrientation(source, 6);
    std::vector<std::uint8_t> maskBytes(32 * 48, 0);
    // The mask runs row by row, one byte a pixel, 32 to a row. Of its 1536 bytes the first 768 are
    // set to 255, which is rows 0 to 23 of 48; the remaining rows stay 0 and are cut away.
    std::fill(maskBytes.begin(), maskBytes.begin() + 32 * 24, std::uint8_t{255});
    const SubjectMask mask({32, 48}, maskBytes);
    // The digest ties the approved mask to this very source. It goes into the request with the
    // mask's reference and must come back unchanged in the isolation report.
    const std::string sourceDigest = fileDigest::sha256(source);

    struct Case {
        OrientationPolicy orientation;
        bool exports;
    };
    for (const Case& c : {Case{OrientationPolicy::normalize, true}, Case{OrientationPolicy::preserveTag, false}}) {
        SCOPED_TRACE(rawValue(c.orientation));
        EndToEnd run;
        run.service.masks = std::make_shared<StoredMask>(mask);
        ConversionRequest request = run.request(source, "cut.png", EncodingSettings::losslessPNG());
        request.orientation = c.orientation;
        request.transform.subjectMask = mask.reference(sourceDigest);
        const ConversionResult result = run.convert(request);
        // The refusal has to be the invalidRequest category and the blocked state, so it is told
        // apart from a conversion that started and then failed. The empty folder shows that no
        // part of an output was written.
        if (!c.exports) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->category(), Category::invalidRequest) << result.error->description();
            EXPECT_EQ(result.state, State::blocked);
            EXPECT_TRUE(run.exported().empty());
            continue;
        }
        expectPublished(run, result, "cut.png");
        ASSERT_TRUE(result.isolation);
        EXPECT_EQ(result.isolation->maskSHA256, mask.sha256());
        EXPECT_EQ(result.isolation->sourceSHA256, sourceDigest);
        const DecodedImage output = run.service.decoder.decode(run.exports / "cut.png", ResourceLimits::defaults(),
                                                               OrientationPolicy::normalize);
        ASSERT_EQ(output.pixelSize, (PixelSize{32, 48}));
        // The loop below takes every fourth byte as alpha, starting at index 3. That is only right
        // for four bytes a pixel, so any other layout stops the test here instead of reading the
        // wrong bytes.
        ASSERT_EQ(output.image.bitsPerPixel(), 32);
        std::vector<std::uint8_t> alpha;
        // Pixels are reached through row(y) and collected without gaps, so any padding at the end
        // of a row stays out of the comparison with the mask's 1536 bytes.
        for (std::int64_t y = 0; y < output.image.height(); ++y)
            for (std::int64_t x = 0; x < output.image.width(); ++x)
                alpha.push_back(output.image.row(y)[x * 4 + 3]);
        // The source is one flat colour, so colour could not reveal which half was kept; alpha
        // does. PNG stores it without loss and the mask holds only 0 and 255, which allows an
        // exact comparison.
        EXPECT_EQ(alpha, maskBytes);
    }
}

// Breaks the run in the short time between the rename and the last check, once through a system
// call and once through the bytes. In both cases the file already has its final name, so the
// service must report failure and still not delete it.
TEST(ConversionServiceEndToEnd, PublicationUnconfirmedAfterTheRenameFailsAndLeavesTheFileInPlace)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    struct Case {
        // A case may need either tool, so its arrange function receives both the run, for the
        // service's hooks, and the scripted calls, for errors of the file system.
        const char* name;
        // Sets up the run so that the check after the rename fails.
        std::function<void(EndToEnd&, veltrane::testing::ScriptedCalls&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"the final name cannot be examined",
         [](EndToEnd&, veltrane::testing::ScriptedCalls& calls) {
             // Both scripted calls share this flag, and each lambda holds its own pointer to it,
             // so it lives on after arrange returns. A plain local captured by reference would be
             // gone by the time the publisher makes its calls.
             auto renamed = std::make_shared<bool>(false);
             calls.on("renameNoReplace", [renamed](std::string_view) {
                 *renamed = true;
                 return 0;
             });
             // The error is given only for the final name and only once the rename has been asked
             // for. Earlier looks at out.jpg get 0 and proceed, otherwise the conversion would
             // stop before publication and a different error would be tested.
             calls.on("fstatat", [renamed](std::string_view name) { return *renamed && name == "out.jpg" ? EIO : 0; });
         },
         "After publication the destination name no longer refers to the verified file. The file there was left "
         "untouched."},
        {"the published bytes change",
         [](EndToEnd& run, veltrane::testing::ScriptedCalls&) {
             // Eight bytes are added right after the rename, so neither the size nor the digest
             // matches what was verified. The stream is a temporary and is closed before the hook
             // returns, which puts the change on disk before the service looks again.
             run.service.hooks.afterRename = [](const fs::path& path) {
                 std::ofstream(path, std::ios::binary | std::ios::app) << "appended";
             };
         },
         "The published file's content changed after verification. It was left in place and must be checked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndToEnd run;
        const fs::path source = run.make("photo.jpg", "-seed 2 -size 64x48 plasma:fractal -quality 90");
        const auto calls = std::make_shared<veltrane::testing::ScriptedCalls>();
        // The publisher is replaced before the conversion so that its file operations go through
        // the scripted calls. The pointer is shared because the test reads the same object's
        // counts afterwards.
        run.service.publisher = OutputPublisher(calls);
        c.arrange(run, *calls);
        const ConversionResult result = run.convert(run.request(source, "out.jpg", EncodingSettings::jpeg(0.85)));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->category(), Category::verificationFailed);
        EXPECT_EQ(result.error->message(), c.message);
        EXPECT_EQ(result.error->context(), (EngineError::Context{{"issue", "publicationUnconfirmed"}}));
        EXPECT_EQ(result.state, State::failed);
        // The whole history is compared: verified comes before failed, which shows that the
        // failure arose during publication and not in an earlier stage, and exported never
        // appears.
        EXPECT_EQ(result.stateHistory,
                  (std::vector{State::planned, State::ready, State::processing, State::verified, State::failed}));
        EXPECT_EQ(run.log.back(), "finished:failed");
        // Although a file is present under the final name, the result must not offer it as a
        // publication, so a caller cannot take it for a confirmed output.
        EXPECT_FALSE(result.publication);
        EXPECT_EQ(result.sourceUnchanged, true);
        // The file that got the name is never removed; no staging file remains.
        EXPECT_EQ(run.exported(), std::vector<std::string>{"out.jpg"});
        // What the publisher opened must have been closed again on the failing path too; otherwise
        // each such failure would leak a descriptor.
        EXPECT_EQ(calls->opened(), calls->closed());
    }
}

// Runs each of two palette sources into three formats, six conversions in all. The sources share
// seed, size and colour count and differ in the embedded profile, so a failure for only one of
// them points to the handling of the profile.
TEST(ConversionServiceEndToEnd, PalettePNGBecomesEveryFormatWithTheProfileItIsReadIn)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    EndToEnd fixtures;
    // The PNG8: prefix makes convert write a palette image, after -colors 12 has reduced the
    // plasma to at most twelve colours. No profile is given here, so the reader has to assume one.
    const fs::path untagged = fixtures.make("palette.png", "-seed 4 -size 40x30 plasma: -colors 12 PNG8:");
    const fs::path tagged = fixtures.make("tagged.png", "-seed 4 -size 40x30 plasma: -colors 12 -profile " +
                                                            fixtures.srgbProfile().string() + " PNG8:");
    // Only the format is set; the other settings keep their defaults. The jpeg and losslessPNG
    // helpers used below build complete settings for the other two.
    EncodingSettings webp;
    webp.format = ImageFormat::webp;
    for (const fs::path& source : {untagged, tagged}) {
        for (const auto& [name, settings] :
             {std::pair{"out.jpg", EncodingSettings::jpeg(0.9)}, std::pair{"out.png", EncodingSettings::losslessPNG()},
              std::pair{"out.webp", webp}}) {
            SCOPED_TRACE(source.filename().string() + " to " + name);
            EndToEnd run;
            const ConversionResult result = run.convert(run.request(source, name, settings));
            expectPublished(run, result, name);
            // The guard is needed because expectPublished may have returned early, leaving no
            // verification to read.
            if (result.verification) {
                // Only an unexpected loss is ruled out. The untagged and the tagged source may
                // properly end in different outcomes, so naming one would fail for the other.
                EXPECT_NE(result.verification->profile.outcome, ProfileVerification::Outcome::unexpectedLoss);
            }
        }
    }
}

// Serial numbers identify one particular device while a lens model is shared by many, so the two
// belong to different categories. The test checks that split in the inspection first and then in
// the outputs of three policies.
TEST(ConversionServiceEndToEnd, SerialNumbersAndLensOfExifKeepTheirPolicies)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    EndToEnd fixtures;
    const fs::path source = fixtures.make("lens.jpg", "-seed 7 -size 64x48 plasma:fractal -strip -quality 90");
    // The ExifIFD group makes exiftool write EXIF fields and not their XMP counterparts. The lens
    // information holds the shortest and longest focal length, then the smallest f-number at each:
    // 24 to 70 mm at 2.8 throughout.
    ASSERT_TRUE(veltrane::testing::runTool(
        "exiftool -q -overwrite_original -Make=Maker -Model=Camera -ExifIFD:SerialNumber=B1234 "
        "'-ExifIFD:LensModel=Zoom 24-70' -ExifIFD:LensSerialNumber=L5678 '-ExifIFD:LensInfo=24 70 2.8 2.8' " +
        source.string()));
    // The inspector reports these under other names than exiftool uses: SerialNumber appears as
    // BodySerialNumber and LensInfo as LensSpecification.
    const std::set<std::string> serials = {"exifEX:BodySerialNumber", "exifEX:LensSerialNumber"};
    const std::set<std::string> lens = {"exifEX:LensModel", "exifEX:LensSpecification"};
    const MetadataInspection inspection = metadataInspector::inspect(source);
    for (const auto& [names, category] :
         {std::pair{serials, MetadataCategory::deviceIdentity}, std::pair{lens, MetadataCategory::deviceModel}})
        for (const std::string& name : names)
            EXPECT_TRUE(namesOf(inspection.itemsIn(category)).contains(name)) << name;

    struct Case {
        MetadataPolicy policy;
        // Professional is the case that separates the two: it keeps the lens and drops the serial
        // numbers. Clean drops both and preserve keeps both, so neither of those could reveal a
        // field filed under the wrong category.
        bool keepsSerials, keepsLens;
    };
    for (const Case& c : {Case{MetadataPolicy::clean, false, false}, Case{MetadataPolicy::professional, false, true},
                          Case{MetadataPolicy::preserve, true, true}}) {
        SCOPED_TRACE(rawValue(c.policy));
        EndToEnd run;
        ConversionRequest request = run.request(source, "out.jpg", EncodingSettings::jpeg(0.85));
        request.metadata = c.policy;
        const ConversionResult result = run.convert(request);
        expectPublished(run, result, "out.jpg");
        const std::set<std::string> present = namesOf(metadataInspector::inspect(run.exports / "out.jpg").items);
        // Presence is compared with the expected flag, so a name that should be gone and is still
        // there fails just as one that should be kept and is missing.
        for (const auto& [names, kept] : {std::pair{serials, c.keepsSerials}, std::pair{lens, c.keepsLens}})
            for (const std::string& name : names)
                EXPECT_EQ(present.contains(name), kept) << name;
    }
}

// A passed-through file is copied whole, including things an encoded output never holds. The test
// takes one JPEG in three forms, plain, with a thumbnail and with a provenance box, and requires
// that only the plain one be copied under preserve.
TEST(ConversionServiceEndToEnd, NoSourceWithWhatOutputsNeverCarryPassesThroughUnderPreserve)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    EndToEnd fixtures;
    const std::string profile = " -profile " + fixtures.srgbProfile().string();
    const fs::path plain = fixtures.make("plain.jpg", "-seed 8 -size 64x48 plasma:fractal -quality 90" + profile);
    // Made with the same arguments as the plain file, so the thumbnail added below is what sets
    // the two apart.
    const fs::path thumbnailed =
        fixtures.make("thumbnailed.jpg", "-seed 8 -size 64x48 plasma:fractal -quality 90" + profile);
    const fs::path thumbnail = fixtures.make("thumb.jpg", "-size 16x12 xc:gray -strip");
    ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original '-ThumbnailImage<=" + thumbnail.string() +
                                           "' " + thumbnailed.string()));
    // A JUMBF box in APP11 right after the start of image.
    const fs::path credentialed = fixtures.folder / "credentialed.jpg";
    {
        const std::string bytes = veltrane::testing::readFile(plain);
        // The start-of-image marker is the first two bytes, so the new segment goes between them
        // and the rest. The length 16 is given explicitly because the text contains zero bytes, at
        // which an ordinary string literal would end.
        veltrane::testing::writeFile(
            credentialed, bytes.substr(0, 2) +
                              veltrane::testing::jpegSegment(0xEB, std::string("JP\0\x01\0\0\0\x20jumbc2pa", 16)) +
                              bytes.substr(2));
    }
    struct Case {
        fs::path source;
        const char* reason; // none: the source passes through
    };
    for (const Case& c : {Case{plain, nullptr}, Case{thumbnailed, passthroughPlanner::thumbnailReason},
                          Case{credentialed, passthroughPlanner::provenanceReason}}) {
        SCOPED_TRACE(c.source.filename().string());
        EndToEnd run;
        // The quality set here is replaced by lossless compression on the next line. For this JPEG
        // that leaves copying as the only route, so a source that may not be copied ends in a
        // refusal rather than in a re-encoded file.
        ConversionRequest request = run.request(c.source, "out.jpg", EncodingSettings::jpeg(1.0));
        request.encoding.compression = Compression::lossless();
        request.optimisation = OptimisationRequest::lossless();
        request.metadata = MetadataPolicy::preserve;
        const ConversionResult result = run.convert(request);
        if (!c.reason) {
            expectPublished(run, result, "out.jpg");
            // Equal digests prove a true copy; checking the pixels alone would also accept a
            // rewritten container.
            EXPECT_EQ(fileDigest::sha256(run.exports / "out.jpg"), fileDigest::sha256(c.source));
            continue;
        }
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.state, State::blocked);
        EXPECT_EQ(result.error->context().at("issue"), "losslessUnavailable");
        // The reasons are searched and not compared as a whole, since the text may name other
        // obstacles besides the one this case is about. The stream output prints the full text
        // when the expected reason is absent.
        EXPECT_NE(result.error->context().at("reasons").find(c.reason), std::string::npos)
            << result.error->context().at("reasons");
        EXPECT_TRUE(run.exported().empty());
    }
}

// Compares two PNGs that both hold a malformed text chunk. In the first the XMP is sound, so its
// tags must survive without a warning; in the second the XMP is damaged too, and its loss must be
// announced.
TEST(ConversionServiceEndToEnd, ABrokenTextChunkLosesNoTagSilently)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    EndToEnd fixtures;
    const fs::path tagged = fixtures.make("tagged.png", "-seed 3 -size 40x30 plasma:fractal -depth 8");
    // The tags are written as XMP, the GPS ones included, so all of them sit in one packet.
    // Damaging that packet later takes them all away together.
    ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original -XMP-dc:Title=Harbour "
                                           "-XMP-exif:GPSLatitude=48.85 -XMP-exif:GPSLongitude=2.35 " +
                                           tagged.string()));
    // A text chunk without the zero byte after its keyword, just before the end chunk.
    const auto withChunkBeforeEnd = [&](const std::string& name, const std::string& bytes, const std::string& chunk) {
        const fs::path path = fixtures.folder / name;
        // A PNG chunk begins with a four-byte length ahead of its type, so the chunk starts four
        // bytes before the letters IEND. The search runs from the back because compressed data
        // could contain the same letters by chance.
        const std::size_t end = bytes.rfind("IEND") - 4;
        veltrane::testing::writeFile(path, bytes.substr(0, end) + chunk + bytes.substr(end));
        return path;
    };
    // The format asks for a keyword, a zero byte and then the text. This chunk has no zero byte,
    // so its content is malformed while the chunk around it is well formed.
    const std::string brokenText = veltrane::testing::pngChunk("tEXt", "no zero byte");
    const fs::path broken = withChunkBeforeEnd("broken.png", veltrane::testing::readFile(tagged), brokenText);
    // The same with its packet damaged too (its chunk still whole): nothing can read it.
    std::string damagedBytes = veltrane::testing::readFile(broken);
    const std::size_t type = damagedBytes.find("iTXtXML:com.adobe.xmp");
    ASSERT_NE(type, std::string::npos);
    std::size_t length = 0;
    // The chunk's length is stored with the highest byte first. Bytes 0, 0, 1, 44 give 1 × 256 +
    // 44 = 300. The cast to unsigned char keeps bytes above 127 from being extended as negative
    // numbers.
    for (std::size_t at = type - 4; at < type; ++at)
        length = length << 8 | static_cast<unsigned char>(damagedBytes[at]);
    std::string packet = damagedBytes.substr(type + 4, length);
    // The character in front of the title is the > that closes its opening tag. Turning it into <
    // spoils the XML without changing the packet's length.
    packet.replace(packet.find("Harbour") - 1, 1, "<");
    // A whole chunk is its data plus 12 bytes: four each for length, type and checksum. It is
    // built anew so that the chunk itself stays valid and the fault lies in the packet alone.
    damagedBytes.replace(type - 4, length + 12, veltrane::testing::pngChunk("iTXt", packet));
    const fs::path damaged = fixtures.folder / "damaged.png";
    veltrane::testing::writeFile(damaged, damagedBytes);

    for (const fs::path& source : {broken, damaged}) {
        SCOPED_TRACE(source.filename().string());
        EndToEnd run;
        ConversionRequest request = run.request(source, "out.jpg", EncodingSettings::jpeg(0.9));
        request.metadata = MetadataPolicy::preserve;
        const ConversionResult result = run.convert(request);
        ASSERT_FALSE(result.error) << result.error->description();
        const std::set<std::string> present = namesOf(metadataInspector::inspect(run.exports / "out.jpg").items);
        // One flag drives all three checks: the readable source keeps both tags and raises no
        // warning, the other loses both and must raise it. A tag lost without the warning fails,
        // and so does a warning without a loss.
        const bool readable = source == broken;
        for (const char* name : {"dc:title", "exif:GPSLatitude"})
            EXPECT_EQ(present.contains(name), readable) << name;
        const bool warned = std::any_of(result.warnings.begin(), result.warnings.end(), [](const EngineWarning& w) {
            return w.message == metadataStage::unreadableMessage;
        });
        EXPECT_EQ(warned, !readable);
    }
}

// exiftool moves what does not fit one segment into extended XMP. The extension's
// tags are inventoried and reported (not carried under preserve, removed under
// clean); no output keeps the main packet's pointer to segments it does not have,
// and an extension with a part missing is metadata that could not be read.
TEST(ConversionServiceEndToEnd, ExtendedXMPIsInventoriedAndItsPointerNeverDangles)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    EndToEnd fixtures;
    const fs::path source = fixtures.make("extended.jpg", "-seed 5 -size 64x48 plasma:fractal -strip -quality 90");
    const fs::path longText = fixtures.folder / "long.txt";
    // A JPEG segment states its length in two bytes and so holds less than 64 KB. These 70,000
    // characters cannot fit, which forces exiftool to write an extension, while the short title
    // stays in the main packet.
    veltrane::testing::writeFile(longText, std::string(70000, 'w'));
    ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original -XMP-dc:Title=Harbour "
                                           "-XMP-photoshop:City=Bergen '-XMP-dc:Description<=" +
                                           longText.string() + "' " + source.string()));
    const std::string bytes = veltrane::testing::readFile(source);
    // Makes sure that the extension was really written. If exiftool stored the text some other
    // way, the checks below would pass or fail for reasons unrelated to extended XMP.
    ASSERT_NE(bytes.find("http://ns.adobe.com/xmp/extension/"), std::string::npos);

    const MetadataInspection inspection = metadataInspector::inspect(source);
    const MetadataItem description{"dc:description", MetadataCategory::descriptive, "container"};
    EXPECT_NE(std::find(inspection.items.begin(), inspection.items.end(), description), inspection.items.end());
    // The pointer is a detail of how the packet is stored, not something the photograph's owner
    // wrote, so it must not be listed among the items.
    EXPECT_FALSE(namesOf(inspection.items).contains("xmpNote:HasExtendedXMP"));
    EXPECT_TRUE(namesOf(inspection.items).contains("dc:title"));
    EXPECT_TRUE(inspection.warnings.empty());

    struct Case {
        MetadataPolicy policy;
        bool metadataOnly;
        // Chooses the list in which the long description must be reported: not carried when the
        // policy wanted it but the output could not take it, removed when the policy itself drops
        // it.
        bool notCarried; // else removed
    };
    for (const Case& c : {Case{MetadataPolicy::preserve, false, true}, Case{MetadataPolicy::preserve, true, true},
                          Case{MetadataPolicy::clean, false, false}}) {
        SCOPED_TRACE(std::string(rawValue(c.policy)) + (c.metadataOnly ? " metadata only" : ""));
        EndToEnd run;
        ConversionRequest request =
            run.request(source, "out.jpg", EncodingSettings::jpeg(c.metadataOnly ? 1.0 : 0.85));
        request.metadata = c.policy;
        request.metadataOnly = c.metadataOnly;
        const ConversionResult result = run.convert(request);
        if (c.metadataOnly) {
            // Verified by its own checks, which leave no pixel verification.
            ASSERT_FALSE(result.error) << result.error->description();
            EXPECT_EQ(result.state, State::exported);
        } else {
            expectPublished(run, result, "out.jpg");
        }
        ASSERT_TRUE(result.metadata);
        const auto& reported = c.notCarried ? result.metadata->notCarried : result.metadata->removed;
        EXPECT_TRUE(namesOf(reported).contains("dc:description"));
        const bool warned = std::any_of(result.warnings.begin(), result.warnings.end(), [](const EngineWarning& w) {
            return w.code == EngineWarning::Code::metadataNotCarried;
        });
        // Only a loss the policy did not ask for deserves a warning. Under clean the description
        // goes as requested, so the same absence must stay without one.
        EXPECT_EQ(warned, c.notCarried);
        const std::string output = veltrane::testing::readFile(run.exports / "out.jpg");
        // The pointer and the extension segments are looked for separately in the raw bytes. A
        // pointer without segments would dangle, and segments without a pointer would be dead
        // weight, so neither may remain.
        EXPECT_EQ(output.find("HasExtendedXMP"), std::string::npos);
        EXPECT_EQ(output.find("http://ns.adobe.com/xmp/extension/"), std::string::npos);
        EXPECT_EQ(namesOf(metadataInspector::inspect(run.exports / "out.jpg").items).contains("dc:title"),
                  c.policy == MetadataPolicy::preserve);
    }

    // The last part of the extension cut away: the rest cannot be put together.
    std::string cut = bytes;
    // The signature is preceded by a two-byte marker and a two-byte length, so the segment begins
    // four bytes earlier. Searching from the back finds the last part, and the earlier ones are
    // left incomplete.
    const std::size_t last = cut.rfind("http://ns.adobe.com/xmp/extension/") - 4;
    const std::size_t length =
        (static_cast<unsigned char>(cut[last + 2]) << 8) | static_cast<unsigned char>(cut[last + 3]);
    // The stored length counts its own two bytes but not the marker, hence the extra 2. Length
    // bytes 0x13 and 0x88 mean 5000, and 5002 bytes are erased.
    cut.erase(last, 2 + length);
    const fs::path partial = fixtures.folder / "partial.jpg";
    veltrane::testing::writeFile(partial, cut);
    EXPECT_EQ(metadataInspector::inspect(partial).warnings,
              std::vector<std::string>{std::string(metadataInspector::unreadableMetadataWarning)});
}

// A JPEG's ICC profile whose tag table names bytes past the profile's end: it is
// there, but no colour conversion can use it. Inspection says so, and every
// conversion reads the pixels as sRGB, the way the inspection says it does,
// instead of failing later in the quality measurement.
TEST(ConversionServiceEndToEnd, ADamagedProfileIsNamedAndTheSourceIsReadAsSRGB)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    EndToEnd fixtures;
    // The sound counterpart: the same sRGB profile left whole. It supplies the bytes for both
    // damaged files and the picture they are compared with.
    const fs::path honest = fixtures.make("honest.jpg", "-seed 12 -size 96x64 plasma:fractal -strip -quality 92 "
                                                        "-profile " +
                                                            fixtures.srgbProfile().string());
    std::string bytes;
    {
        std::ifstream in(honest, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t mark = bytes.find(std::string("ICC_PROFILE\0", 12));
    ASSERT_NE(mark, std::string::npos);
    // The signature takes 12 bytes with its final zero, then come one byte for the segment's
    // number and one for the count. The profile itself therefore starts 14 bytes after the mark.
    const std::size_t profile = mark + 14;
    // Reads four bytes with the highest first, as ICC profiles store numbers. Each goes through
    // uint8_t first, because a plain char may be negative above 127 and would spread ones over the
    // higher bytes.
    const auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3]));
    };
    // A profile begins with its own size. Its header is 128 bytes long, followed by the number of
    // tags and, from byte 132, by entries of signature, offset and size.
    const std::uint32_t profileBytes = be32(profile);
    ASSERT_GT(be32(profile + 128), 0u);
    // The first tag's offset, four bytes after its signature, set past the profile.
    const std::uint32_t past = profileBytes + 64;
    for (int at = 0; at < 4; ++at)
        bytes[profile + 132 + 4 + static_cast<std::size_t>(at)] = static_cast<char>(past >> (24 - 8 * at));
    const fs::path damaged = fixtures.folder / "damaged.jpg";
    std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The honest profile padded to 12 MB over 200 segments: larger than any
    // profile is read, so it is not put together or parsed.
    const fs::path huge = fixtures.folder / "huge-profile.jpg";
    {
        std::string original;
        std::ifstream in(honest, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
        const std::size_t segmentStart = original.find(std::string("ICC_PROFILE\0", 12)) - 4;
        const std::size_t segmentLength = static_cast<std::uint8_t>(original[segmentStart + 2]) << 8 |
                                          static_cast<std::uint8_t>(original[segmentStart + 3]);
        // The data starts 18 bytes into the segment, after marker, length, signature and the two
        // counters. The segment's length includes 16 of those bytes, everything except the marker,
        // so 16 is taken off to get the size of the data.
        std::string icc = original.substr(segmentStart + 18, segmentLength - 16);
        icc.resize(std::size_t{12} << 20, '\0');
        // The padding counts as part of the profile only if the profile's own size field says so,
        // so the new size is written into its first four bytes, highest first.
        for (int at = 0; at < 4; ++at)
            icc[static_cast<std::size_t>(at)] = static_cast<char>(icc.size() >> (24 - 8 * at));
        // Rounding up makes 200 parts enough: 12,582,912 / 200 + 1 is 62,915, which with its 14
        // bytes of signature and counters still fits one segment. The last part is shorter, 62,827
        // bytes.
        const std::size_t part = icc.size() / 200 + 1;
        std::string segments;
        for (std::size_t index = 0; index < 200; ++index)
            segments += veltrane::testing::jpegSegment(0xE2, std::string("ICC_PROFILE\0", 12) +
                                                                 static_cast<char>(index + 1) + static_cast<char>(200) +
                                                                 icc.substr(index * part, part));
        original.replace(segmentStart, segmentLength + 2, segments);
        std::ofstream(huge, std::ios::binary).write(original.data(), static_cast<std::streamsize>(original.size()));
    }

    // Collects every warning's text, so the comparisons below also fail when a second, unexpected
    // warning appears beside the right one.
    const auto warningsOf = [&](const fs::path& path) {
        std::vector<std::string> texts;
        for (const EngineWarning& warning : fixtures.service.inspector.inspect(path).warnings)
            texts.push_back(warning.message);
        return texts;
    };
    EXPECT_EQ(warningsOf(damaged),
              std::vector<std::string>{"The embedded colour profile is damaged; colours are interpreted as sRGB."});
    EXPECT_EQ(warningsOf(huge),
              std::vector<std::string>{"The embedded colour profile is damaged; colours are interpreted as sRGB."});
    EXPECT_EQ(warningsOf(honest), std::vector<std::string>{});
    EXPECT_FALSE(fixtures.service.inspector.inspect(damaged).embeddedICCProfile);
    EXPECT_TRUE(fixtures.service.inspector.inspect(honest).embeddedICCProfile);

    std::vector<std::vector<std::uint8_t>> pictures;
    // The order matters: the pictures are collected in it, so index 0 is the honest source, 1 the
    // damaged and 2 the huge one.
    for (const fs::path& source : {honest, damaged, huge}) {
        SCOPED_TRACE(source.filename().string());
        {
            // The perceptual search is run as well because it measures quality in colour, a step
            // that could fail on an unusable profile even when plain encoding succeeds. Its own
            // block gives it a separate folder, removed before the second run.
            EndToEnd run;
            PerceptualOptimisation search;
            search.policy = QualityPolicy::provisionalStandard();
            search.maximumCandidates = 4;
            ConversionRequest request = run.request(source, "out.jpg", EncodingSettings::jpeg(0.8));
            request.optimisation = OptimisationRequest::perceptual(search);
            expectPublished(run, run.convert(request), "out.jpg");
        }
        EndToEnd run;
        // A lossless PNG adds no coding error, so any difference between the three decoded
        // pictures must come from how the source's colours were read.
        const ConversionResult result = run.convert(run.request(source, "out.png", EncodingSettings::losslessPNG()));
        expectPublished(run, result, "out.png");
        std::ifstream in(run.exports / "out.png", std::ios::binary);
        const std::string png((std::istreambuf_iterator<char>(in)), {});
        pictures.push_back(veltrane::testing::packedRows(
            platform::platformDecoder::decodeFrame0("public.png", veltrane::testing::asSpan(png), {})));
    }
    // sRGB stated and sRGB assumed give the same picture.
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_EQ(pictures[0], pictures[2]);
}

namespace {

// The length is passed along, so zero bytes inside a profile do not end the copy early.
std::string bytesOf(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A small CMYK output profile made with lcms2 (two-point tables each way).
std::string cmykProfile()
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    // Two points for each of four inks give 16 table nodes with three Lab values each. The fill
    // value 0x8080 stands for a neutral a and b; the loop then sets lightness to full for nodes 0
    // to 7 and to zero for nodes 8 to 15.
    std::vector<cmsUInt16Number> toLab(16 * 3, 0x8080);
    for (std::size_t node = 0; node < 16; ++node)
        toLab[node * 3] = static_cast<cmsUInt16Number>(node & 8 ? 0 : 0xFFFF);
    cmsPipeline* aToB = cmsPipelineAlloc(nullptr, 4, 3);
    cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, toLab.data()));
    // The way back has 8 nodes for three inputs, with four ink values each, all zero. Every colour
    // thus maps to no ink, which is enough here: the profile has to be usable, not accurate.
    std::vector<cmsUInt16Number> toCMYK(8 * 4, 0);
    cmsPipeline* bToA = cmsPipelineAlloc(nullptr, 3, 4);
    cmsPipelineInsertStage(bToA, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 4, toCMYK.data()));
    cmsWriteTag(profile, cmsSigAToB0Tag, aToB);
    cmsWriteTag(profile, cmsSigBToA0Tag, bToA);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Test CMYK");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsUInt32Number size = 0;
    // Called first without a buffer to learn the size, then again to fill a string of that size.
    // The tags must all be written before the first call, or the size would be too small.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    // Writing a tag makes lcms2 keep its own copy, so the description and both pipelines still
    // belong to this function and must be freed along with the profile.
    cmsMLUfree(description);
    cmsPipelineFree(aToB);
    cmsPipelineFree(bToA);
    cmsCloseProfile(profile);
    return bytes;
}

// Makes one segment of a profile split over several. Sequence numbers start at 1 and both counters
// are single bytes, so at most 255 parts are possible; with 2 bytes of length and 14 of prefix, a
// part may hold up to 65,519 bytes.
std::string iccSegment(int sequence, int count, const std::string& part)
{
    return veltrane::testing::jpegSegment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(sequence) +
                                                    static_cast<char>(count) + part);
}

// A zlib stream of the text and then `zeros` zero bytes, made a megabyte at a time.
std::string deflated(const std::string& text, std::size_t zeros = 0)
{
    // Zero-initialising the structure leaves the allocator fields null, which tells zlib to use
    // its own allocation functions.
    z_stream z{};
    deflateInit(&z, 6);
    std::string out;
    const std::string block(std::size_t{1} << 20, '\0');
    std::string buffer(std::size_t{1} << 20, '\0');
    // Compresses one piece of input and drains the result through the one-megabyte buffer. A
    // completely filled buffer means there may be more to fetch, so the loop goes on until some
    // room is left over.
    const auto feed = [&](const std::string& input, std::size_t bytes, int flush) {
        // zlib declares its input pointer without const but does not write through it, so the cast
        // leaves the string unchanged.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z.avail_in = static_cast<uInt>(bytes);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(text, text.size(), Z_NO_FLUSH);
    // Feeding the same block again and again keeps memory small: 200 MB of zeros take 200 rounds
    // over one megabyte. With the default of no zeros the loop does not run.
    for (std::size_t left = zeros; left > 0; left -= std::min(left, block.size()))
        feed(block, std::min(left, block.size()), Z_NO_FLUSH);
    // No input is left; this call only flushes what zlib still holds and writes the closing
    // checksum. Without it the stream would count as cut short.
    feed(block, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Rewrites the size in the profile's first four bytes, highest first, and nothing else, so the
// stated size need not match the real one. 200 MB, for example, becomes the bytes 0C 80 00 00. The
// argument is a copy, and the caller's profile keeps its size.
std::string withDeclaredLength(std::string icc, std::uint32_t length)
{
    for (int at = 0; at < 4; ++at)
        icc[static_cast<std::size_t>(at)] = static_cast<char>(length >> (24 - 8 * at));
    return icc;
}

} // namespace

// One reading of a source's colour profile: for a JPEG's ICC segments and a
// PNG's iCCP, whole, damaged or of another colour model than the image's,
// inspection's sentence and profile, the colour space the decoder reads the
// pixels with and the profile a Convert output and a copy that keeps the
// source's image data carry all agree; and no such profile, however large
// it claims to be, slows inspection down.
TEST(ConversionServiceEndToEnd, AnEmbeddedProfileIsReadByOneRuleForInspectionDecodingAndOutputs)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    EndToEnd fixtures;
    const std::string p3 = bytesOf(platform::ColourSpace::displayP3()->iccData());
    const std::string srgb = bytesOf(platform::ColourSpace::sRGB()->iccData());
    const std::string greyDefault = bytesOf(platform::ColourSpace::deviceGrey()->iccData());
    // A sound grey profile, used to give an RGB image one of the wrong colour model. The device
    // grey above is instead what the decoder must fall back to for a grey image.
    const std::string grey = bytesOf(platform::ColourSpace::genericGrayGamma2_2()->iccData());
    // Ghostscript's CMYK profile where it is installed, else one made here.
    const fs::path ghostscriptCMYK = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    const std::string cmyk =
        fs::exists(ghostscriptCMYK) ? veltrane::testing::readFile(ghostscriptCMYK) : cmykProfile();
    // The CMYK profile has to be sound by itself. Otherwise the RGB image carrying it would be
    // reported as having a damaged profile and not a mismatched one.
    ASSERT_TRUE(platform::ColourSpace::profileIsUsable(veltrane::testing::asSpan(cmyk)));

    const std::string jpeg =
        veltrane::testing::readFile(fixtures.make("rgb.jpg", "-seed 12 -size 96x64 plasma:fractal -strip -quality 92"));
    const std::string png =
        veltrane::testing::readFile(fixtures.make("rgb.png", "-seed 12 -size 96x64 plasma:fractal -strip"));
    const std::string greyPNG = veltrane::testing::readFile(fixtures.make(
        "grey.png", "-seed 12 -size 96x64 plasma:fractal -colorspace Gray -strip -define png:color-type=0"));
    // Confirms the layout that the insertion point 33 depends on: 8 bytes of signature, then the
    // header chunk with 4 of length, 4 of type, 13 of data and 4 of checksum. A profile chunk must
    // come before the image data, and right after the header is early enough.
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    const auto jpegWith = [&](const std::string& segments) { return jpeg.substr(0, 2) + segments + jpeg.substr(2); };
    // The five bytes in front of the stream are the name icc, its closing zero and a zero for the
    // compression method, the only one PNG defines.
    const auto pngWith = [&](const std::string& base, const std::string& stream) {
        return base.substr(0, 33) + veltrane::testing::pngChunk("iCCP", std::string("icc\0\0", 5) + stream) +
               base.substr(33);
    };
    // The Display P3 profile padded to 12 MB, over 200 segments.
    std::string huge = withDeclaredLength(p3 + std::string((std::size_t{12} << 20) - p3.size(), '\0'), 12u << 20);
    std::string hugeRun;
    for (std::size_t index = 0, part = huge.size() / 200 + 1; index < 200; ++index)
        hugeRun += iccSegment(static_cast<int>(index + 1), 200, huge.substr(index * part, part));
    const std::string p3Stream = deflated(p3);
    // Splits a profile into as many segments as it needs, rounding up: 130,000 bytes give three,
    // of 60,000, 60,000 and 10,000. This matters for CMYK, since an installed profile may be far
    // larger than one segment.
    const auto iccRun = [](const std::string& icc) {
        const std::size_t part = 60000, count = (icc.size() + part - 1) / part;
        std::string run;
        for (std::size_t index = 0; index < count; ++index)
            run += iccSegment(static_cast<int>(index + 1), static_cast<int>(count), icc.substr(index * part, part));
        return run;
    };

    const std::string damaged = "The embedded colour profile is damaged; colours are interpreted as sRGB.";
    const std::string mismatched =
        "The embedded colour profile does not match the image's colours; colours are interpreted as sRGB.";
    const std::string greyMismatched = "The embedded colour profile does not match the image's colours; colours are "
                                       "interpreted with the system default for this format.";
    struct Case {
        std::string name;
        std::string bytes;
        std::string warning;  // empty: none
        // Differs from the next field when the embedded profile is rejected: the pixels are then
        // read with a fallback, while the source counts as having no profile of its own.
        std::string readWith; // the profile the decoder reads the pixels with
        std::string embedded; // the source's own profile, when inspection names one
    };
    // The three-part JPEG stores its parts as 2, 1, 3, so they must be joined by number and not by
    // position. Of the two 200 MB streams, the one whose profile claims that size ends long before
    // it and is damaged; the other holds a complete profile followed by zeros beyond its stated
    // size, which may be ignored.
    const std::vector<Case> cases{
        {"p3.jpg", jpegWith(iccSegment(1, 1, p3)), "", p3, p3},
        {"p3-in-three.jpg",
         jpegWith(iccSegment(2, 3, p3.substr(100, 100)) + iccSegment(1, 3, p3.substr(0, 100)) +
                  iccSegment(3, 3, p3.substr(200))),
         "", p3, p3},
        {"duplicated.jpg", jpegWith(iccSegment(1, 1, p3) + iccSegment(1, 1, p3)), damaged, srgb, ""},
        {"counts-disagree.jpg", jpegWith(iccSegment(1, 1, p3) + iccSegment(2, 2, p3.substr(0, 64))), damaged, srgb, ""},
        {"12-MB.jpg", jpegWith(hugeRun), damaged, srgb, ""},
        {"cmyk-on-rgb.jpg", jpegWith(iccRun(cmyk)), mismatched, srgb, ""},
        {"p3.png", pngWith(png, p3Stream), "", p3, p3},
        {"cut-short.png", pngWith(png, p3Stream.substr(0, p3Stream.size() / 2)), damaged, srgb, ""},
        {"declares-200-MB.png", pngWith(png, deflated(withDeclaredLength(p3, 200u << 20))), damaged, srgb, ""},
        {"then-200-MB-of-zeros.png", pngWith(png, deflated(p3, std::size_t{200} << 20)), "", p3, p3},
        {"grey-on-rgb.png", pngWith(png, deflated(grey)), mismatched, srgb, ""},
        {"rgb-on-grey.png", pngWith(greyPNG, p3Stream), greyMismatched, greyDefault, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = fixtures.folder / c.name;
        veltrane::testing::writeFile(source, c.bytes);
        const bool isJPEG = c.name.ends_with(".jpg");

        const auto started = std::chrono::steady_clock::now();
        const SourceInspection inspection = fixtures.service.inspector.inspect(source);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A generous limit for such small pictures, but one that reading on through hundreds of
        // megabytes of profile data could overrun. The steady clock keeps a change of the system
        // time out of the measurement.
        EXPECT_LT(seconds, 1.0);
        std::vector<std::string> warnings;
        for (const EngineWarning& warning : inspection.warnings)
            warnings.push_back(warning.message);
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        // The name and the summary of the profile are separate fields, and both must be there or
        // both be missing, so that inspection never names a profile it does not describe.
        EXPECT_EQ(inspection.embeddedProfileName.kind() == Determination<std::string>::Case::known,
                  !c.embedded.empty());
        ASSERT_EQ(inspection.embeddedICCProfile.has_value(), !c.embedded.empty());
        if (!c.embedded.empty()) {
            // The count must be that of the profile alone. For the stream with 200 MB of zeros
            // behind it, that is the plain Display P3 size.
            EXPECT_EQ(inspection.embeddedICCProfile->byteCount, static_cast<std::int64_t>(c.embedded.size()));
        }

        const platform::PlatformImage decoded = platform::platformDecoder::decodeFrame0(
            isJPEG ? platform::typeIdentifier::jpeg : platform::typeIdentifier::png, veltrane::testing::asSpan(c.bytes),
            {});
        ASSERT_TRUE(decoded.colourSpace());
        // Compared byte for byte, because two profiles that merely look alike would not show which
        // one the decoder had chosen.
        EXPECT_EQ(bytesOf(decoded.colourSpace()->iccData()), c.readWith);
        const auto readWith = ICCProfileSummary::of(decoded.colourSpace());

        // A Convert output carries the profile the pixels were read with.
        {
            EndToEnd run;
            expectPublished(run, run.convert(run.request(source, "out.png", EncodingSettings::losslessPNG())),
                            "out.png");
            const auto carried = run.service.inspector.inspect(run.exports / "out.png").embeddedICCProfile;
            ASSERT_TRUE(carried && readWith);
            // For a rejected profile this means that the output names the fallback, such as sRGB,
            // so other programs will show the colours this conversion worked with.
            EXPECT_EQ(carried->sha256, readWith->sha256);
        }
        // A copy that keeps the source's image data keeps only a profile it is read with.
        {
            EndToEnd run;
            const std::string name = isJPEG ? "kept.jpg" : "kept.png";
            ConversionRequest request =
                run.request(source, name, isJPEG ? EncodingSettings::jpeg(1.0) : EncodingSettings::losslessPNG());
            request.metadata = MetadataPolicy::clean;
            // The source's image data is kept, so a wrong profile cannot be made good by
            // converting pixels. A usable one must stay even under clean, because the colours
            // depend on it, and a rejected one must go.
            request.metadataOnly = true;
            const ConversionResult result = run.convert(request);
            ASSERT_FALSE(result.error) << result.error->description();
            const std::string kept = veltrane::testing::readFile(run.exports / name);
            // The raw bytes are searched as well as inspected: inspection names no profile for a
            // rejected one, so by itself it would not notice the leftover segment or chunk.
            EXPECT_EQ(kept.find(isJPEG ? std::string("ICC_PROFILE\0", 12) : std::string("iCCP")) != std::string::npos,
                      !c.embedded.empty());
            const auto carried = run.service.inspector.inspect(run.exports / name).embeddedICCProfile;
            EXPECT_EQ(carried.has_value(), !c.embedded.empty());
        }
    }
}

namespace {

// An XMP packet of `items` keywords, one of them naming `mark` so that no
// earlier test has parsed the same packet, and a city when asked.
std::string keywordPacket(std::size_t items, const std::string& mark, bool city = false)
{
    std::string list;
    for (std::size_t i = 0; i < items; ++i)
        list += "<rdf:li>k" + std::to_string(i) + "</rdf:li>";
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">" +
           std::string(city ? "<photoshop:City>Harbourtown</photoshop:City>" : "") +
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + mark +
           "</rdf:li></rdf:Alt></dc:title><dc:subject><rdf:Bag>" + list +
           "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// The XMP packet a file holds, as stored.
std::string storedPacket(const veltrane::testing::TemporaryDirectory& folder, const fs::path& file)
{
    // Each call overwrites the same file in the given folder, which is fine because the content is
    // returned as a string. With -b exiftool gives the packet's raw bytes and not a formatted
    // listing, as a byte comparison needs.
    const fs::path packet = folder / "stored.xmp";
    EXPECT_TRUE(veltrane::testing::runTool("(exiftool -q -b -XMP " + file.string() + " > " + packet.string() + ")"));
    std::ifstream in(packet, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

// A source's packet is parsed once in a conversion, however large and under
// every policy: inspection, planning, encoding and verification share the
// parse. Under preserve the output carries the source's own packet where it
// keeps all of it, and a packet written anew (another policy's, or one a JPEG
// cannot carry as it is) is not parsed again. A packet of more nodes than the
// metadata budget is not parsed at all and is reported as unreadable.
TEST(ConversionServiceEndToEnd, ASourcesXMPIsParsedOnceAndAPacketBeyondTheBudgetIsLeftOut)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    struct Case {
        const char* name;
        std::size_t items;
        bool city;
        MetadataPolicy policy;
        const char* output;
        // How far the process-wide count of parses rises during the conversion. It is 1 for a
        // packet that is read, shared by all stages, and 0 for one refused on its size before
        // parsing.
        std::uint64_t parses;
        bool leftOut;
        // The output's packet is the source's, byte for byte.
        bool whole;
    };
    // 60,000 keywords make a packet of 1.4 MB, within the budget's nodes.
    const Case cases[] = {
        {"within the budget, clean", 60000, false, MetadataPolicy::clean, "out.jpg", 1, false, false},
        {"within the budget, privacy without the city", 60000, true, MetadataPolicy::privacy, "out.png", 1, false,
         false},
        {"within the budget, preserve", 60000, true, MetadataPolicy::preserve, "out.png", 1, false, true},
        {"within the budget, preserve into WebP", 60000, false, MetadataPolicy::preserve, "out.webp", 1, false,
         true},
        {"within the budget, preserve into JPEG", 60000, false, MetadataPolicy::preserve, "out.jpg", 1, false,
         false},
        {"beyond the budget", 100000, false, MetadataPolicy::preserve, "out.jpg", 0, true, false},
    };
    for (const Case& c : cases) {
        // Each case runs from two kinds of container, because the packet is stored differently in
        // a WebP and in a PNG but must be handled alike.
        for (const char* format : {"webp", "png"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + format);
            EndToEnd run;
            const fs::path source =
                run.make(std::string("tagged.") + format, "-seed 6 -size 64x48 plasma:fractal -strip -depth 8 -quality 90");
            const fs::path packet = run.folder / "packet.xmp";
            // Case, format and folder name together make the packet's text differ from those of
            // the other runs. A repeated packet could be answered from an earlier parse, and the
            // count would then be too low.
            const std::string mark = std::string(c.name) + " " + format + " " + run.folder.path().filename().string();
            std::ofstream(packet) << keywordPacket(c.items, mark, c.city);
            ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original '-xmp<=" + packet.string() + "' " +
                                                   source.string()));
            const std::string output = c.output;
            EncodingSettings settings = EncodingSettings::losslessPNG();
            if (output.ends_with(".jpg"))
                settings = EncodingSettings::jpeg(0.85);
            else if (output.ends_with(".webp"))
                settings.format = ImageFormat::webp;
            // The counter is a running total, so only the difference counts. It is read after the
            // fixture is complete and right before the conversion.
            const std::uint64_t before = platform::xmpToolkit::parseCount();
            ConversionRequest request = run.request(source, output, settings);
            request.metadata = c.policy;
            const ConversionResult result = run.convert(request);
            // Must be taken before the test's own inspections further down, which may parse
            // packets themselves and would be counted with the conversion.
            const std::uint64_t parses = platform::xmpToolkit::parseCount() - before;
            expectPublished(run, result, output);
            EXPECT_EQ(parses, c.parses);
            const MetadataInspection inspection = metadataInspector::inspect(source);
            const bool unreadable =
                std::find(inspection.warnings.begin(), inspection.warnings.end(),
                          std::string(metadataInspector::unreadableMetadataWarning)) != inspection.warnings.end();
            EXPECT_EQ(unreadable, c.leftOut);
            EXPECT_EQ(namesOf(inspection.items).contains("dc:subject"), !c.leftOut);
            // The rest looks at the packet in the output. One left out has nothing to compare, and
            // one of 1.4 MB does not fit a JPEG segment as it is, so those cases end here.
            if (c.leftOut || output.ends_with(".jpg"))
                continue;
            // What the output carries is what the plan kept, whoever wrote it.
            const std::set<std::string> written = namesOf(metadataInspector::inspect(run.exports / output).items);
            EXPECT_TRUE(written.contains("dc:subject"));
            // The city is location data: preserve keeps it and privacy drops it. In the cases
            // whose source has no city, the expected value is false as well.
            EXPECT_EQ(written.contains("photoshop:City"), c.city && c.policy == MetadataPolicy::preserve);
            const std::string sourcePacket = storedPacket(run.folder, source);
            const std::string outputPacket = storedPacket(run.folder, run.exports / output);
            ASSERT_FALSE(outputPacket.empty());
            // Two flags are compared instead of the two strings, so a failure prints the sizes and
            // not megabytes of XML. When the policy drops something, the packets have to differ.
            EXPECT_EQ(outputPacket == sourcePacket, c.whole) << outputPacket.size() << " " << sourcePacket.size();
        }
    }
}

// A TIFF's packet, which the metadata library would parse inside its reading of
// the file, is measured before it and parsed once beside it; one beyond the
// budget is left out with the other metadata read, and the image still exports.
TEST(ConversionServiceEndToEnd, ATIFFsXMPIsMeasuredBeforeTheMetadataLibraryReadsIt)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    struct Case {
        // The same two sizes as in the test before, one below the budget and one above it.
        std::size_t items;
        std::uint64_t parses;
        bool leftOut;
    };
    for (const Case& c : {Case{60000, 1, false}, Case{100000, 0, true}}) {
        SCOPED_TRACE(c.items);
        EndToEnd run;
        const fs::path source = run.make("tagged.tif", "-size 64x48 plasma:fractal -seed 7 -depth 8 -compress none");
        const fs::path packet = run.folder / "packet.xmp";
        std::ofstream(packet) << keywordPacket(c.items, "tiff " + run.folder.path().filename().string());
        // The maker is written as a TIFF tag of its own, outside the packet. It is what shows
        // later that leaving out the packet does not take the remaining metadata with it.
        ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original -Make=Maker '-xmp<=" +
                                               packet.string() + "' " + source.string()));
        const std::uint64_t before = platform::xmpToolkit::parseCount();
        ConversionRequest request = run.request(source, "out.png", EncodingSettings::losslessPNG());
        request.metadata = MetadataPolicy::preserve;
        const ConversionResult result = run.convert(request);
        // Read before the inspections below for the same reason as in the previous test: they
        // could raise the count.
        EXPECT_EQ(platform::xmpToolkit::parseCount() - before, c.parses);
        expectPublished(run, result, "out.png");
        const MetadataInspection inspection = metadataInspector::inspect(source);
        const bool unreadable =
            std::find(inspection.warnings.begin(), inspection.warnings.end(),
                      std::string(metadataInspector::unreadableMetadataWarning)) != inspection.warnings.end();
        EXPECT_EQ(unreadable, c.leftOut);
        const std::set<std::string> names = namesOf(inspection.items);
        EXPECT_EQ(names.contains("dc:subject"), !c.leftOut);
        // Expected in both cases, unlike the keywords. The refusal concerns only the packet, so
        // the maker must be found in the source here and again in the exported PNG.
        EXPECT_TRUE(names.contains("tiff:Make"));
        const std::set<std::string> written = namesOf(metadataInspector::inspect(run.exports / "out.png").items);
        EXPECT_EQ(written.contains("dc:subject"), !c.leftOut);
        EXPECT_TRUE(written.contains("tiff:Make"));
    }
}
