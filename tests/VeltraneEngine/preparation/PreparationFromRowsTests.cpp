// Preparation that reads the decoder's rows in order must make the reference
// the whole decode makes, byte for byte and word for word, and fail as the
// whole decode fails: a damaged source, a cancelled conversion.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/preparation/ImagePreparer.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using platform::ColourSpace;

namespace {

// One row of a table of test pictures. SetUpTestSuite turns each row into a convert command, and
// the tests then use the same file name to read the bytes and to tell the decoder which source it
// has.
struct Source {
    const char* file;
    const char* options; // ImageMagick's, for the file written from the shared picture
    // Must name a picture that SetUpTestSuite writes before it walks the tables, since it is the
    // input of the conversion.
    const char* from = "picture.png";
};

// Landscape and portrait, every JPEG chroma layout, grey, progressive and a
// wide-gamut profile (whose conversion counts the gamut on the rows); an
// interlaced PNG, a PNG palette (indices over an indexed space), and TIFF in
// tiles, in planes and in YCbCr converted by the library.
const std::vector<Source> sources = {
    {"landscape420.jpg", "-sampling-factor 2x2 -quality 90"},
    {"landscape444.jpg", "-sampling-factor 1x1 -quality 90"},
    {"portrait422.jpg", "-rotate 90 -sampling-factor 2x1 -quality 90"},
    {"grey.jpg", "-colorspace gray -quality 90"},
    {"progressive.jpg", "-interlace JPEG -quality 85"},
    {"p3.jpg", "-profile {p3} -quality 90"},
    {"untagged.jpg", "-strip -quality 90"},
    {"rgb.png", "-depth 8 PNG24:"},
    {"rgb16.png", "-depth 16 PNG48:"},
    {"grey.png", "-colorspace gray -depth 8 -define png:color-type=0 PNG:"},
    {"strips.tif", "-compress lzw -define tiff:rows-per-strip=8"},
    {"interlaced.png", "-depth 8 -interlace PNG PNG24:"},
    {"palette.png", "-colors 24 PNG8:"},
    {"tiled.tif", "-depth 8 -compress zip -define tiff:tile-geometry=64x32"},
    {"planar.tif", "-depth 8 -interlace plane -compress lzw -define tiff:rows-per-strip=16"},
    {"ycbcr.tif", "-colorspace YCbCr -depth 8 -compress lzw -define tiff:rows-per-strip=16"},
};

// Sources with an alpha channel: a cutout (clear corners, a soft edge and an
// opaque middle) and the picture with every pixel opaque, 8 and 16 bits, RGB
// and grey, PNG and TIFF in strips; a cutout as an interlaced PNG, as a PNG
// palette with tRNS, and as TIFF in tiles and in planes.
const std::vector<Source> alphaSources = {
    {"cutout.png", "PNG32:", "cutout-picture.png"},
    {"cutout16.png", "-depth 16 PNG64:", "cutout-picture.png"},
    {"greycutout.png", "-colorspace gray -depth 8 -define png:color-type=4 PNG:", "cutout-picture.png"},
    {"opaque-alpha.png", "PNG32:", "opaque-alpha-picture.png"},
    {"cutout.tif", "-compress lzw -define tiff:rows-per-strip=8 -define tiff:alpha=unassociated", "cutout-picture.png"},
    {"cutout16.tif", "-depth 16 -compress zip -define tiff:rows-per-strip=16 -define tiff:alpha=unassociated",
     "cutout-picture.png"},
    {"opaque-alpha16.tif", "-depth 16 -compress lzw -define tiff:rows-per-strip=8 -define tiff:alpha=unassociated",
     "opaque-alpha-picture.png"},
    {"interlaced-cutout.png", "-interlace PNG PNG32:", "cutout-picture.png"},
    {"palette-cutout.png", "-colors 64 PNG8:", "cutout-picture.png"},
    {"tiled-cutout.tif", "-compress zip -define tiff:tile-geometry=64x32 -define tiff:alpha=unassociated",
     "cutout-picture.png"},
    {"planar-cutout.tif",
     "-depth 8 -interlace plane -compress lzw -define tiff:rows-per-strip=16 -define tiff:alpha=unassociated",
     "cutout-picture.png"},
};

// A named transform request. Tests that adjust the request take a copy of the case, because the
// tables are const.
struct Case {
    const char* name;
    TransformRequest transform;
    // Read by RowsMakeTheWholeDecodesReference alone: true prepares for lossless PNG, false for
    // JPEG. The alpha test takes its encoders from outputs and the damage test chooses by file
    // name.
    bool png = false;
};

// Starts from a default request and lets the caller's function change it, so that a table entry
// can be built in one expression and differs from the unchanged image just in the fields it sets.
TransformRequest with(auto change)
{
    TransformRequest transform;
    change(transform);
    return transform;
}

// The order matters. Other code picks entries by position: cases[0] is "fill square", [3] "crop
// alone", [6] "to sRGB and fill", [7] "padded on white", [8] "sixteen bits" and [9] "upscaled". An
// entry inserted in the middle shifts them without a compile error, so add new ones at the end.
const std::vector<Case> cases = {
    {"fill square", with([](TransformRequest& t) { t.resize = Resize::exact(120, 120, FitMode::fill); })},
    {"fit within", with([](TransformRequest& t) { t.resize = Resize::bounded(161, std::nullopt); })},
    {"three lobes in linear light", with([](TransformRequest& t) {
         t.resize = Resize::exact(97, 61, FitMode::fill);
         t.resampling = ResamplingMethod::lanczos3Linear;
     })},
    {"crop alone", with([](TransformRequest& t) {
         // Crops here must fit both the 331 by 217 landscape and the 217 by 331 picture that
         // portrait422.jpg holds after its rotation. This one ends at column 37 + 150 = 187 and
         // row 21 + 90 = 111, inside both, and leaves rows to pass over above and below the
         // region.
         t.crop = CropRectangle{37, 21, 150, 90};
     })},
    {"crop and fill", with([](TransformRequest& t) {
         // Ends at column 101 + 77 = 178 and row 13 + 140 = 153, so it too lies inside both the
         // landscape and the portrait picture.
         t.crop = CropRectangle{101, 13, 77, 140};
         t.resize = Resize::exact(50, 50, FitMode::fill);
     })},
    {"to sRGB", with([](TransformRequest& t) { t.colour = ColourPolicy::convertToSRGB; })},
    {"to sRGB and fill", with([](TransformRequest& t) {
         t.colour = ColourPolicy::convertToSRGB;
         t.resize = Resize::exact(80, 80, FitMode::fill);
     })},
    {"padded on white", with([](TransformRequest& t) {
         t.resize = Resize::exact(90, 40, FitMode::fit);
         t.padding = EdgeInsets{3, 5, 7, 9};
         t.background = CanvasBackground::colour(RGBColour::white());
     })},
    {"sixteen bits", with([](TransformRequest& t) {
         t.bitDepth = BitDepthPolicy::sixteenBit;
         t.crop = CropRectangle{0, 0, 200, 100};
     }),
     true},
    {"upscaled", with([](TransformRequest& t) {
         // 700 exceeds both sides of the picture, 331 and 217, so this size needs the permission
         // set on the next line.
         t.resize = Resize::exact(700, 700, FitMode::fill);
         t.upscaling = UpscalingPolicy::permitted;
     }),
     true},
};

// Transforms that meet the alpha channel: the region (a clear corner, the
// opaque middle), transparent padding and background colours, the
// floating-point route (premultiplied), bit depths, the unchanged image.
const std::vector<Case> alphaCases = {
    cases[0],
    cases[1],
    cases[2],
    {"crop of the opaque middle", with([](TransformRequest& t) {
         // Covers columns 120 to 209 and rows 80 to 129. Its farthest corner from the ellipse's
         // centre (165, 108) gives (45/140)² + (28/90)² ≈ 0.20, far below the 1 of the edge, so
         // the blur does not reach it: the source has an alpha channel, yet the region holds no
         // transparent pixel.
         t.crop = CropRectangle{120, 80, 90, 50};
     })},
    {"crop of a clear corner and fill", with([](TransformRequest& t) {
         // The region's corner nearest the ellipse, (60, 40), gives (105/140)² + (68/90)² ≈ 1.13,
         // just outside the edge. The region is therefore mostly clear, with some of the blurred
         // edge at that corner.
         t.crop = CropRectangle{0, 0, 60, 40};
         t.resize = Resize::exact(30, 30, FitMode::fill);
     })},
    {"padded transparent", with([](TransformRequest& t) {
         // The same size and padding as cases[7] but with no background set, so that the two
         // entries differ in the background alone.
         t.resize = Resize::exact(90, 40, FitMode::fit);
         t.padding = EdgeInsets{3, 5, 7, 9};
     })},
    cases[7],
    {"fill on black", with([](TransformRequest& t) {
         t.resize = Resize::exact(100, 100, FitMode::fill);
         t.background = CanvasBackground::colour(RGBColour::black());
     })},
    {"middle on black", with([](TransformRequest& t) {
         t.crop = CropRectangle{120, 80, 90, 50};
         t.background = CanvasBackground::colour(RGBColour::black());
     })},
    cases[6],
    {"to sRGB in linear light", with([](TransformRequest& t) {
         t.colour = ColourPolicy::convertToSRGB;
         t.resize = Resize::bounded(150, std::nullopt);
         t.resampling = ResamplingMethod::lanczos3Linear;
     })},
    cases[8],
    cases[9],
    {"unchanged", TransformRequest{}},
    {"eight bits", with([](TransformRequest& t) { t.bitDepth = BitDepthPolicy::eightBit; })},
};

// The encoders whose alpha support and flatten colour decide what happens to
// transparent pixels.
struct Output {
    // Goes into the failure trace and decides nothing.
    const char* name;
    EncodingSettings encoding;
    // Copied into the request's flattenBackground for each combination, replacing what the case
    // holds there.
    std::optional<RGBColour> flatten;
    // Where the encoder is not in the engine's registry.
    std::optional<EncoderDescriptor> descriptor;

    // Prefers the descriptor the row carries and otherwise asks the registry, whose result is
    // dereferenced without a check: a row whose format the registry lacks must bring its own
    // descriptor. The reference may point into this row, so it must not outlive it.
    const EncoderDescriptor& encoder() const
    {
        return descriptor ? *descriptor : CodecRegistry::standard().encoder(encoding)->descriptor();
    }
};

// Planning needs settings as well as a descriptor, so the WebP rows of outputs build theirs here.
EncodingSettings webp()
{
    EncodingSettings settings;
    settings.format = ImageFormat::webp;
    settings.compression = Compression::lossy(0.8);
    return settings;
}

// What the WebP encoder declares; its library is not linked into the engine.
EncoderDescriptor webpDescriptor()
{
    EncoderDescriptor d;
    d.id = "libwebp";
    d.name = "libwebp";
    d.format = ImageFormat::webp;
    d.supportsLossless = true;
    d.supportsLossy = true;
    // With 8 bits as the single depth, a 16-bit source has to be asked for eight bits, which the
    // alpha test does for each output that is not PNG.
    d.bitDepths = {8};
    d.supportsAlpha = true;
    d.supportsGrayscale = false;
    d.embedsICCProfile = true;
    d.maxPixelDimension = 16383;
    return d;
}

// The rows pair encoders with and without alpha support with a flatten colour given or absent.
// JPEG without one is the pair that can refuse transparent pixels, and WebP with one gives a
// flatten colour to an encoder that can keep the alpha channel.
const std::vector<Output> outputs = {
    {"JPEG", EncodingSettings::jpeg(0.85), std::nullopt, std::nullopt},
    {"JPEG flattened on white", EncodingSettings::jpeg(0.85), RGBColour::white(), std::nullopt},
    {"PNG", EncodingSettings::losslessPNG(), std::nullopt, std::nullopt},
    {"WebP", webp(), std::nullopt, webpDescriptor()},
    {"WebP with a flatten colour", webp(), RGBColour::white(), webpDescriptor()},
};

// The pictures are made once and shared by all tests of the suite, so a test must not change them.
// Those that need another file write it under a name that the tables do not use, such as
// turned.jpg or float.tif.
class PreparationFromRowsTest : public ::testing::Test {
protected:
    // The order is fixed by what each step reads: the directory, then the profile and the plain
    // picture, then the two alpha pictures made from it, and last the table files, which draw on
    // all of these.
    static void SetUpTestSuite()
    {
        directory_ = new veltrane::testing::TemporaryDirectory;
        const auto p3 = ColourSpace::displayP3()->iccData();
        // The stream is a temporary that closes at the end of this statement, so the profile is
        // completely on disk before convert reads it for p3.jpg.
        std::ofstream(path("p3.icc"), std::ios::binary)
            .write(reinterpret_cast<const char*>(p3.data()), static_cast<std::streamsize>(p3.size()));
        // The fixed seed keeps the picture the same from run to run. The size is no multiple of
        // the strip and tile sizes, so the last ones are partial: 217 rows in strips of 8 leave
        // one row, and 331 columns in tiles of 64 leave 11.
        veltrane::testing::runTool("convert -seed 5 -size 331x217 plasma:fractal -blur 0x0.7 " + path("picture.png"));
        // The blurred white ellipse becomes the alpha channel. It spans columns 25 to 305 and rows
        // 18 to 198, so the corners stay clear, the middle is opaque and the blur of 6 gives
        // partly transparent pixels between them.
        veltrane::testing::runTool("convert " + path("picture.png") +
                                   " \\( -size 331x217 xc:black -fill white -draw \"ellipse 165,108 140,90 0,360\" "
                                   "-blur 0x6 \\) -alpha off -compose CopyOpacity -composite PNG32:" +
                                   path("cutout-picture.png"));
        // Keeps an alpha channel although no pixel is transparent, so the finding on the rows must
        // come out the other way than for the cutouts.
        veltrane::testing::runTool("convert " + path("picture.png") +
                                   " -alpha opaque PNG32:" + path("opaque-alpha-picture.png"));
        for (const std::vector<Source>* table : {&sources, &alphaSources})
            for (const Source& source : *table) {
                std::string options = source.options;
                // The profile's path is known only once the directory exists, so the table holds a
                // four-character placeholder that is replaced here.
                if (const auto at = options.find("{p3}"); at != std::string::npos)
                    options.replace(at, 4, path("p3.icc"));
                // Options ending in a format prefix ("PNG24:") are followed by the file directly.
                const bool prefix = options.back() == ':';
                // "PNG24:" and the path must form one argument, so no space may come between them.
                // After "-quality 90" the space is needed, or the path would run into the number.
                veltrane::testing::runTool("convert " + path(source.from) + " " + options + (prefix ? "" : " ") +
                                           path(source.file));
            }
    }
    static void TearDownTestSuite()
    {
        delete directory_;
        directory_ = nullptr;
    }

    // Dereferences the shared directory, so it may be called only between SetUpTestSuite and
    // TearDownTestSuite, and not while the static tables are being built.
    static std::string path(const std::string& name) { return (*directory_ / name).string(); }

    static platform::SharedBytes bytesOf(const std::string& file) { return ImageInspector::readSource(path(file)); }

    // Must stay above decoder: members are initialised in the order of declaration, and decoder is
    // constructed from this one.
    const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};
    const ImageDecoder decoder{inspector};
    const ResourceLimits limits = ResourceLimits::defaults();

    static veltrane::testing::TemporaryDirectory* directory_;
};

veltrane::testing::TemporaryDirectory* PreparationFromRowsTest::directory_ = nullptr;

// Copies the bytes into a vector so that two images can be compared by value with ==. Layout is
// not part of the result, so the tests compare it separately.
std::vector<std::uint8_t> pixelsOf(const platform::PlatformImage& image)
{
    const auto bytes = image.bytes();
    return {bytes.begin(), bytes.end()};
}

TEST_F(PreparationFromRowsTest, RowsMakeTheWholeDecodesReference)
{
    for (const Source& source : sources) {
        const platform::SharedBytes bytes = bytesOf(source.file);
        const SourceInspection inspection = inspector.open(bytes, source.file).inspection;
        // Taken by value, because the bit depth may be lowered below for this source and the next
        // source must find the table's own request.
        for (Case c : cases) {
            SCOPED_TRACE(std::string(source.file) + ", " + c.name);
            const EncodingSettings encoding = c.png ? EncodingSettings::losslessPNG() : EncodingSettings::jpeg(0.85);
            // JPEG holds 8 bits: a deeper source says so.
            if (!c.png && inspection.bitsPerComponent.knownValue() == std::optional<std::int64_t>(16))
                c.transform.bitDepth = BitDepthPolicy::eightBit;
            const EncoderDescriptor& encoder = CodecRegistry::standard().encoder(encoding)->descriptor();
            // Both routes get the geometry of this one plan, so a difference between the
            // references can come only from how the pixels were read and worked on.
            const PreparationPlan plan = preparationPlanner::plan(inspection, c.transform, OrientationPolicy::normalize,
                                                                  encoder, encoding, limits);
            const PreparedReference whole =
                imagePreparer::prepare(decoder.decode(bytes, source.file, limits, OrientationPolicy::normalize),
                                       c.transform, plan.geometry, encoder);

            // Opened afresh from the same bytes, so the rows do not depend on anything the whole
            // decode left behind.
            const OpenedFrame frame = decoder.open(bytes, source.file, limits, OrientationPolicy::normalize);
            if (!imagePreparer::readsRowsInOrder(frame, c.transform, plan.geometry, encoder)) {
                // Opaque and stored upright: only a reference that is the decoded image itself needs it whole.
                EXPECT_EQ(whole.description.path, PreparationPath::exact);
                continue;
            }
            const std::unique_ptr<DecodedRows> rows = ImageDecoder::decodeRows(frame);
            ASSERT_TRUE(rows);
            const PreparedReference streamed = imagePreparer::prepare(*rows, c.transform, plan.geometry, encoder);
            // A crop can finish above the last row, as "crop alone" does at row 111 of 217. The
            // decoder must have ended in that case too, not just when the region reaches the
            // bottom.
            EXPECT_TRUE(rows->ended());
            EXPECT_EQ(streamed.image.layout(), whole.image.layout());
            // Compared inside EXPECT_TRUE, so that a mismatch prints the short message and not the
            // contents of two pixel buffers.
            EXPECT_TRUE(pixelsOf(streamed.image) == pixelsOf(whole.image)) << "the pixels differ";
            EXPECT_EQ(streamed.description.toJson(), whole.description.toJson());
        }
    }
}

// A source with an alpha channel reads its rows wherever whether the region
// has transparent pixels decides nothing before the pixel work: that finding
// is made on the rows as they pass and gives the whole decode's reference.
// Where a transparent pixel would be refused, the source is decoded whole.
TEST_F(PreparationFromRowsTest, AlphaRowsMakeTheWholeDecodesReference)
{
    // Gathers, over all sources and outputs, which of the five alpha marks turned up in
    // descriptions made from rows. One combination cannot show them all, so the count is checked
    // after the loops.
    std::set<std::string> streamedAlphaSteps;
    for (const Source& source : alphaSources) {
        const platform::SharedBytes bytes = bytesOf(source.file);
        const SourceInspection inspection = inspector.open(bytes, source.file).inspection;
        // Stops the test if the file came out without an alpha channel, since the comparisons
        // below would then pass without exercising transparency at all.
        ASSERT_TRUE(inspection.hasAlpha.knownValue().value_or(false)) << source.file;
        std::int64_t streamedCount = 0;
        for (const Output& output : outputs) {
            for (Case c : alphaCases) {
                SCOPED_TRACE(std::string(source.file) + ", " + c.name + ", to " + output.name);
                c.transform.flattenBackground = output.flatten;
                // JPEG and WebP hold 8 bits: a deeper source says so.
                if (output.encoding.format != ImageFormat::png &&
                    inspection.bitsPerComponent.knownValue() == std::optional<std::int64_t>(16))
                    c.transform.bitDepth = BitDepthPolicy::eightBit;
                const EncoderDescriptor& encoder = output.encoder();
                // The two optionals tell the refusals apart. Neither set means that planning
                // refused; geometry without whole means that the plan stood and decoding or
                // preparing refused.
                std::optional<GeometryPlan> geometry;
                std::optional<PreparedReference> whole;
                try {
                    geometry = preparationPlanner::plan(inspection, c.transform, OrientationPolicy::normalize, encoder,
                                                        output.encoding, limits)
                                   .geometry;
                    whole =
                        imagePreparer::prepare(decoder.decode(bytes, source.file, limits, OrientationPolicy::normalize),
                                               c.transform, *geometry, encoder);
                } catch (const EngineError&) {
                }
                // Opened outside the try block, so a source that cannot be opened fails the test
                // and is not taken for an expected refusal.
                const OpenedFrame frame = decoder.open(bytes, source.file, limits, OrientationPolicy::normalize);
                if (!geometry)
                    continue;
                const bool readsRows = imagePreparer::readsRowsInOrder(frame, c.transform, *geometry, encoder);
                if (!whole) {
                    // The plan was accepted but the whole route threw, so the row route must have
                    // been declined beforehand. Were it accepted, the refusal would have to be
                    // found while rows were already passing.
                    EXPECT_FALSE(readsRows) << "refused before the pixel work, so decoded whole";
                    continue;
                }
                // A declined combination must have one of two reasons. "Fill square" to JPEG
                // without a flatten colour meets all four conditions of the second: no alpha
                // support, no flatten colour, a transparent background and a canvas no larger than
                // the content. Padding makes the canvas larger, so the last condition fails and
                // rows are expected.
                if (!readsRows) {
                    // The decoded image is the reference, or a transparent pixel would be refused.
                    const bool transparencyRefusable = !encoder.supportsAlpha && !c.transform.flattenBackground &&
                                                       c.transform.background.isTransparent() &&
                                                       geometry->canvasSize == geometry->contentSize;
                    EXPECT_TRUE(whole->description.path == PreparationPath::exact || transparencyRefusable);
                    continue;
                }
                const std::unique_ptr<DecodedRows> rows = ImageDecoder::decodeRows(frame);
                ASSERT_TRUE(rows);
                const PreparedReference streamed = imagePreparer::prepare(*rows, c.transform, *geometry, encoder);
                ++streamedCount;
                EXPECT_TRUE(rows->ended());
                EXPECT_EQ(streamed.image.layout(), whole->image.layout());
                EXPECT_TRUE(pixelsOf(streamed.image) == pixelsOf(whole->image)) << "the pixels differ";
                // Kept as text because it serves twice: for the comparison with the whole decode
                // and for the search for marks below.
                const std::string json = streamed.description.toJson().dump();
                EXPECT_EQ(json, whole->description.toJson().dump());
                for (const char* mark : {"transparencyFlattened", "flattenBackgroundUnused", "backgroundComposited",
                                         "alphaChannelRemoved", "hiddenColourNotPreserved"})
                    if (json.find(mark) != std::string::npos)
                        streamedAlphaSteps.insert(mark);
            }
        }
        // Five outputs by fifteen cases give 75 combinations for each source. The lower bound
        // keeps the test from passing when readsRowsInOrder declines nearly all of them and little
        // is compared.
        EXPECT_GE(streamedCount, 30) << source.file << ": most of the table reads rows";
    }
    // Both findings were made on the rows, and each thing they lead to.
    EXPECT_EQ(streamedAlphaSteps.size(), 5u);
}

// The whole decoded image is needed where the reference is the decoded image
// itself, where a turn is involved, and where whether the region has
// transparent pixels decides something before the pixel work.
TEST_F(PreparationFromRowsTest, OnlyRegionsReadInOrderTakeRows)
{
    const platform::SharedBytes jpeg = bytesOf("landscape420.jpg");
    const EncodingSettings encoding = EncodingSettings::jpeg(0.85);
    const EncoderDescriptor& encoder = CodecRegistry::standard().encoder(encoding)->descriptor();
    // Plans with the policy the frame was opened with, so that the geometry and the frame agree on
    // whether the picture is turned.
    const auto plan = [&](const OpenedFrame& frame, const TransformRequest& transform) {
        return preparationPlanner::plan(frame.inspection, transform, frame.policy, encoder, encoding, limits).geometry;
    };
    const OpenedFrame frame = decoder.open(jpeg, "landscape420.jpg", limits, OrientationPolicy::normalize);
    EXPECT_FALSE(imagePreparer::readsRowsInOrder(frame, TransformRequest{}, plan(frame, TransformRequest{}), encoder))
        << "nothing changes: the decoded image is the reference";

    // Works on a copy, as the other tests read landscape420.jpg. Orientation 6 asks for a quarter
    // turn, so upright rows are stored columns and cannot be had by reading in order; -n makes
    // exiftool take the 6 as the raw tag value.
    veltrane::testing::runTool("convert " + path("landscape420.jpg") + " " + path("turned.jpg") +
                               " && exiftool -q -overwrite_original -Orientation=6 -n " + path("turned.jpg"));
    const TransformRequest fill = cases[0].transform;
    const OpenedFrame turned = decoder.open(bytesOf("turned.jpg"), "turned.jpg", limits, OrientationPolicy::normalize);
    EXPECT_FALSE(imagePreparer::readsRowsInOrder(turned, fill, plan(turned, fill), encoder)) << "turned upright";
    // A turned frame yields a null pointer here, not an exception, which is why the other tests
    // assert the pointer before using it.
    EXPECT_FALSE(ImageDecoder::decodeRows(turned));
    // The same bytes under preserveTag: the pixels stay as stored and the turn is left to the tag,
    // so their order no longer stands in the way.
    const OpenedFrame tagged =
        decoder.open(bytesOf("turned.jpg"), "turned.jpg", limits, OrientationPolicy::preserveTag);
    // The depth is raised so that the reference differs from the decoded 8-bit image; an unchanged
    // request would be declined for that reason alone. The plan below goes to PNG, since JPEG
    // holds 8 bits.
    TransformRequest deeper;
    deeper.bitDepth = BitDepthPolicy::sixteenBit;
    const EncodingSettings png = EncodingSettings::losslessPNG();
    const EncoderDescriptor& pngEncoder = CodecRegistry::standard().encoder(png)->descriptor();
    EXPECT_TRUE(imagePreparer::readsRowsInOrder(
        tagged, deeper,
        preparationPlanner::plan(tagged.inspection, deeper, tagged.policy, pngEncoder, png, limits).geometry,
        pngEncoder))
        << "kept as stored";

    // The picture is opaque throughout, so the answers below rest on the presence of an alpha
    // channel. Whether a pixel is really transparent is not known before the rows are read.
    veltrane::testing::runTool("convert " + path("picture.png") + " -alpha set PNG32:" + path("alpha.png"));
    const OpenedFrame alpha = decoder.open(bytesOf("alpha.png"), "alpha.png", limits, OrientationPolicy::normalize);
    // Takes the encoder and its settings as parameters, unlike plan above, because the same alpha
    // frame is planned for both PNG and JPEG.
    const auto alphaPlan = [&](const TransformRequest& transform, const EncoderDescriptor& to,
                               const EncodingSettings& settings) {
        return preparationPlanner::plan(alpha.inspection, transform, alpha.policy, to, settings, limits).geometry;
    };
    EXPECT_TRUE(imagePreparer::readsRowsInOrder(alpha, fill, alphaPlan(fill, pngEncoder, png), pngEncoder))
        << "alpha kept: the transparency is found on the rows";
    EXPECT_FALSE(imagePreparer::readsRowsInOrder(alpha, fill, alphaPlan(fill, encoder, encoding), encoder))
        << "alpha to JPEG without a flatten colour: a transparent pixel is refused before the pixel work";
    TransformRequest flattened = fill;
    flattened.flattenBackground = RGBColour::white();
    EXPECT_TRUE(imagePreparer::readsRowsInOrder(alpha, flattened, alphaPlan(flattened, encoder, encoding), encoder))
        << "flattened after the pixel work";
    TransformRequest padded = fill;
    padded.resize = Resize::exact(90, 40, FitMode::fit);
    padded.padding = EdgeInsets{3, 5, 7, 9};
    padded.flattenBackground = RGBColour::white();
    EXPECT_TRUE(imagePreparer::readsRowsInOrder(alpha, padded, alphaPlan(padded, encoder, encoding), encoder))
        << "transparent padding is flattened whatever the region holds";
    // Differs from a default request in the flatten colour alone. To JPEG that is enough for rows,
    // while the default request to PNG, which keeps the channel, is declined below.
    const TransformRequest unchangedFlattened =
        with([](TransformRequest& t) { t.flattenBackground = RGBColour::white(); });
    EXPECT_TRUE(imagePreparer::readsRowsInOrder(alpha, unchangedFlattened,
                                                alphaPlan(unchangedFlattened, encoder, encoding), encoder))
        << "the alpha channel goes either way: a new raster";
    EXPECT_FALSE(imagePreparer::readsRowsInOrder(alpha, TransformRequest{},
                                                 alphaPlan(TransformRequest{}, pngEncoder, png), pngEncoder))
        << "alpha kept, nothing changes: the decoded image is the reference";

    veltrane::testing::runTool("convert " + path("picture.png") +
                               " -alpha set -depth 32 -define quantum:format=floating-point " + path("float.tif"));
    const OpenedFrame floating = decoder.open(bytesOf("float.tif"), "float.tif", limits, OrientationPolicy::normalize);
    // PNG stores integer samples, so the floating-point source is given an integer depth. The
    // refusal then comes from the source's samples and not from a plan that cannot be made.
    TransformRequest fillToEightBits = fill;
    fillToEightBits.bitDepth = BitDepthPolicy::eightBit;
    EXPECT_FALSE(imagePreparer::readsRowsInOrder(
        floating, fillToEightBits,
        preparationPlanner::plan(floating.inspection, fillToEightBits, floating.policy, pngEncoder, png, limits)
            .geometry,
        pngEncoder))
        << "floating point: searched for extended range before the pixel work";
}

// A cut stream fails with the whole decode's error, whether the damage lies in
// the region or below it.
TEST_F(PreparationFromRowsTest, ADamagedSourceFailsAsWhenDecodedWhole)
{
    const EncodingSettings jpeg = EncodingSettings::jpeg(0.85);
    // Cutouts keep their alpha channel, so their rows are searched for transparency as they pass.
    for (const char* file :
         {"landscape420.jpg", "progressive.jpg", "p3.jpg", "palette.png", "planar.tif", "cutout.png", "cutout16.png"}) {
        // Matches cutout.png and cutout16.png, which go to PNG. The other files are prepared for
        // JPEG.
        const bool cutout = std::string(file).starts_with("cutout");
        const EncodingSettings& encoding = cutout ? EncodingSettings::losslessPNG() : jpeg;
        const EncoderDescriptor& encoder = CodecRegistry::standard().encoder(encoding)->descriptor();
        const platform::SharedBytes intact = bytesOf(file);
        // Shares of the file's bytes that are kept. "Crop alone" ends about half way down the
        // picture, so in a file stored from top to bottom the later cuts tend to fall below its
        // region, where the error must still appear.
        for (double keep : {0.4, 0.8, 0.99}) {
            for (const Case& c : {cases[0], cases[3], cases[6]}) {
                SCOPED_TRACE(::testing::Message() << file << " kept " << keep << ", " << c.name);
                // Cut from a fresh copy each time, since the intact bytes are shared by all the
                // rounds for this file.
                auto cut = std::make_shared<std::vector<std::uint8_t>>(*intact);
                // The product is rounded down, so at least one byte goes even at 0.99: 1000 bytes
                // become 990.
                cut->resize(static_cast<std::size_t>(static_cast<double>(cut->size()) * keep));
                std::optional<EngineError> expected;
                try {
                    decoder.decode(cut, file, limits, OrientationPolicy::normalize);
                } catch (const EngineError& error) {
                    expected = error;
                }
                // Without an error from the whole decode there is nothing to compare with. ASSERT
                // leaves the whole test here, not just this round.
                ASSERT_TRUE(expected);
                try {
                    // Opening and planning stand inside the try block as well: wherever the row
                    // route meets the damage, its error must equal the whole decode's in category,
                    // message and context.
                    const OpenedFrame frame = decoder.open(cut, file, limits, OrientationPolicy::normalize);
                    const GeometryPlan geometry =
                        preparationPlanner::plan(frame.inspection, c.transform, frame.policy, encoder, encoding, limits)
                            .geometry;
                    ASSERT_TRUE(imagePreparer::readsRowsInOrder(frame, c.transform, geometry, encoder));
                    const auto rows = ImageDecoder::decodeRows(frame);
                    ASSERT_TRUE(rows);
                    (void)imagePreparer::prepare(*rows, c.transform, geometry, encoder);
                    // Reached only if nothing above threw. It records the failure and lets the
                    // remaining rounds run.
                    ADD_FAILURE() << "a cut source was prepared";
                } catch (const EngineError& error) {
                    EXPECT_EQ(error.category(), expected->category());
                    EXPECT_EQ(error.message(), expected->message());
                    EXPECT_EQ(error.context(), expected->context());
                }
            }
        }
    }
}

TEST_F(PreparationFromRowsTest, CancellationStopsTheRowsBetweenBlocks)
{
    const platform::SharedBytes bytes = bytesOf("landscape420.jpg");
    std::stop_source stop;
    // Set up before the source is opened and kept to the end of the test, so that the rows are
    // read while the token is in force.
    const Cancellation::Scope scope(stop.get_token());
    const OpenedFrame frame = decoder.open(bytes, "landscape420.jpg", limits, OrientationPolicy::normalize);
    const auto rows = ImageDecoder::decodeRows(frame);
    ASSERT_TRUE(rows);
    rows->keepColumns(0, rows->width());
    // Brings the reader into the middle of the picture before the stop is requested, so the
    // cancellation meets a decode under way and not one that has yet to start.
    rows->skip(70);
    stop.request_stop();
    try {
        // From row 70 this call would run to row 170. It passes row 128 on the way, so it has to
        // meet a poll and throw instead of returning.
        rows->skip(100); // the next poll comes before row 128
        ADD_FAILURE() << "rows went on after cancellation";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.category(), EngineError::Category::cancelled);
    }
    // The reader outlives the exception and reports that it has ended, so cancellation is final
    // for it and not a pause.
    EXPECT_TRUE(rows->ended());
}

} // namespace
