// Preparation that reads the decoder's rows in order must make the reference
// the whole decode makes, byte for byte and word for word, and fail as the
// whole decode fails: a damaged source, a cancelled conversion.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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

struct Source {
    const char* file;
    const char* options; // ImageMagick's, for the file written from the shared picture
};

// Landscape and portrait, every JPEG chroma layout, grey, progressive and a
// wide-gamut profile (whose conversion counts the gamut on the rows).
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
};

struct Case {
    const char* name;
    TransformRequest transform;
    bool png = false;
};

TransformRequest with(auto change)
{
    TransformRequest transform;
    change(transform);
    return transform;
}

const std::vector<Case> cases = {
    {"fill square", with([](TransformRequest& t) { t.resize = Resize::exact(120, 120, FitMode::fill); })},
    {"fit within", with([](TransformRequest& t) { t.resize = Resize::bounded(161, std::nullopt); })},
    {"three lobes in linear light", with([](TransformRequest& t) {
         t.resize = Resize::exact(97, 61, FitMode::fill);
         t.resampling = ResamplingMethod::lanczos3Linear;
     })},
    {"crop alone", with([](TransformRequest& t) {
         t.crop = CropRectangle{37, 21, 150, 90};
     })},
    {"crop and fill", with([](TransformRequest& t) {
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
         t.resize = Resize::exact(700, 700, FitMode::fill);
         t.upscaling = UpscalingPolicy::permitted;
     }),
     true},
};

class PreparationFromRowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        directory_ = new veltrane::testing::TemporaryDirectory;
        const auto p3 = ColourSpace::displayP3()->iccData();
        std::ofstream(path("p3.icc"), std::ios::binary)
            .write(reinterpret_cast<const char*>(p3.data()), static_cast<std::streamsize>(p3.size()));
        veltrane::testing::runTool("convert -seed 5 -size 331x217 plasma:fractal -blur 0x0.7 " + path("picture.png"));
        for (const Source& source : sources) {
            std::string options = source.options;
            if (const auto at = options.find("{p3}"); at != std::string::npos)
                options.replace(at, 4, path("p3.icc"));
            // Options ending in a format prefix ("PNG24:") are followed by the file directly.
            const bool prefix = options.back() == ':';
            veltrane::testing::runTool("convert " + path("picture.png") + " " + options + (prefix ? "" : " ") +
                                       path(source.file));
        }
    }
    static void TearDownTestSuite()
    {
        delete directory_;
        directory_ = nullptr;
    }

    static std::string path(const std::string& name) { return (*directory_ / name).string(); }

    static platform::SharedBytes bytesOf(const std::string& file) { return ImageInspector::readSource(path(file)); }

    const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};
    const ImageDecoder decoder{inspector};
    const ResourceLimits limits = ResourceLimits::defaults();

    static veltrane::testing::TemporaryDirectory* directory_;
};

veltrane::testing::TemporaryDirectory* PreparationFromRowsTest::directory_ = nullptr;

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
        for (Case c : cases) {
            SCOPED_TRACE(std::string(source.file) + ", " + c.name);
            const EncodingSettings encoding = c.png ? EncodingSettings::losslessPNG() : EncodingSettings::jpeg(0.85);
            // JPEG holds 8 bits: a deeper source says so.
            if (!c.png && inspection.bitsPerComponent.knownValue() == std::optional<std::int64_t>(16))
                c.transform.bitDepth = BitDepthPolicy::eightBit;
            const EncoderDescriptor& encoder = CodecRegistry::standard().encoder(encoding)->descriptor();
            const PreparationPlan plan = preparationPlanner::plan(inspection, c.transform, OrientationPolicy::normalize,
                                                                  encoder, encoding, limits);
            const PreparedReference whole =
                imagePreparer::prepare(decoder.decode(bytes, source.file, limits, OrientationPolicy::normalize),
                                       c.transform, plan.geometry, encoder);

            const OpenedFrame frame = decoder.open(bytes, source.file, limits, OrientationPolicy::normalize);
            if (!imagePreparer::readsRowsInOrder(frame, c.transform, plan.geometry, encoder)) {
                // Opaque and stored upright: only a reference that is the decoded image itself needs it whole.
                EXPECT_EQ(whole.description.path, PreparationPath::exact);
                continue;
            }
            const std::unique_ptr<DecodedRows> rows = ImageDecoder::decodeRows(frame);
            ASSERT_TRUE(rows);
            const PreparedReference streamed = imagePreparer::prepare(*rows, c.transform, plan.geometry, encoder);
            EXPECT_TRUE(rows->ended());
            EXPECT_EQ(streamed.image.layout(), whole.image.layout());
            EXPECT_TRUE(pixelsOf(streamed.image) == pixelsOf(whole.image)) << "the pixels differ";
            EXPECT_EQ(streamed.description.toJson(), whole.description.toJson());
        }
    }
}

// The whole decoded image is needed where the reference is the decoded image
// itself, and where alpha or a turn is involved.
TEST_F(PreparationFromRowsTest, OnlyRegionsReadInOrderTakeRows)
{
    const platform::SharedBytes jpeg = bytesOf("landscape420.jpg");
    const EncodingSettings encoding = EncodingSettings::jpeg(0.85);
    const EncoderDescriptor& encoder = CodecRegistry::standard().encoder(encoding)->descriptor();
    const auto plan = [&](const OpenedFrame& frame, const TransformRequest& transform) {
        return preparationPlanner::plan(frame.inspection, transform, frame.policy, encoder, encoding, limits).geometry;
    };
    const OpenedFrame frame = decoder.open(jpeg, "landscape420.jpg", limits, OrientationPolicy::normalize);
    EXPECT_FALSE(imagePreparer::readsRowsInOrder(frame, TransformRequest{}, plan(frame, TransformRequest{}), encoder))
        << "nothing changes: the decoded image is the reference";

    veltrane::testing::runTool("convert " + path("landscape420.jpg") + " " + path("turned.jpg") +
                               " && exiftool -q -overwrite_original -Orientation=6 -n " + path("turned.jpg"));
    const TransformRequest fill = cases[0].transform;
    const OpenedFrame turned = decoder.open(bytesOf("turned.jpg"), "turned.jpg", limits, OrientationPolicy::normalize);
    EXPECT_FALSE(imagePreparer::readsRowsInOrder(turned, fill, plan(turned, fill), encoder)) << "turned upright";
    EXPECT_FALSE(ImageDecoder::decodeRows(turned));
    const OpenedFrame tagged =
        decoder.open(bytesOf("turned.jpg"), "turned.jpg", limits, OrientationPolicy::preserveTag);
    TransformRequest deeper;
    deeper.bitDepth = BitDepthPolicy::sixteenBit;
    const EncodingSettings png = EncodingSettings::losslessPNG();
    const EncoderDescriptor& pngEncoder = CodecRegistry::standard().encoder(png)->descriptor();
    EXPECT_TRUE(imagePreparer::readsRowsInOrder(
        tagged, deeper,
        preparationPlanner::plan(tagged.inspection, deeper, tagged.policy, pngEncoder, png, limits).geometry,
        pngEncoder))
        << "kept as stored";

    veltrane::testing::runTool("convert " + path("picture.png") + " -alpha set PNG32:" + path("alpha.png"));
    const OpenedFrame alpha = decoder.open(bytesOf("alpha.png"), "alpha.png", limits, OrientationPolicy::normalize);
    EXPECT_FALSE(imagePreparer::readsRowsInOrder(
        alpha, fill, preparationPlanner::plan(alpha.inspection, fill, alpha.policy, pngEncoder, png, limits).geometry,
        pngEncoder))
        << "alpha: the region is searched for transparency before the pixel work";
}

// A cut stream fails with the whole decode's error, whether the damage lies in
// the region or below it.
TEST_F(PreparationFromRowsTest, ADamagedSourceFailsAsWhenDecodedWhole)
{
    const EncodingSettings encoding = EncodingSettings::jpeg(0.85);
    const EncoderDescriptor& encoder = CodecRegistry::standard().encoder(encoding)->descriptor();
    for (const char* file : {"landscape420.jpg", "progressive.jpg", "p3.jpg"}) {
        const platform::SharedBytes intact = bytesOf(file);
        for (double keep : {0.4, 0.8, 0.99}) {
            for (const Case& c : {cases[0], cases[3], cases[6]}) {
                SCOPED_TRACE(::testing::Message() << file << " kept " << keep << ", " << c.name);
                auto cut = std::make_shared<std::vector<std::uint8_t>>(*intact);
                cut->resize(static_cast<std::size_t>(static_cast<double>(cut->size()) * keep));
                std::optional<EngineError> expected;
                try {
                    decoder.decode(cut, file, limits, OrientationPolicy::normalize);
                } catch (const EngineError& error) {
                    expected = error;
                }
                ASSERT_TRUE(expected);
                try {
                    const OpenedFrame frame = decoder.open(cut, file, limits, OrientationPolicy::normalize);
                    const GeometryPlan geometry =
                        preparationPlanner::plan(frame.inspection, c.transform, frame.policy, encoder, encoding, limits)
                            .geometry;
                    ASSERT_TRUE(imagePreparer::readsRowsInOrder(frame, c.transform, geometry, encoder));
                    const auto rows = ImageDecoder::decodeRows(frame);
                    ASSERT_TRUE(rows);
                    (void)imagePreparer::prepare(*rows, c.transform, geometry, encoder);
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
    const Cancellation::Scope scope(stop.get_token());
    const OpenedFrame frame = decoder.open(bytes, "landscape420.jpg", limits, OrientationPolicy::normalize);
    const auto rows = ImageDecoder::decodeRows(frame);
    ASSERT_TRUE(rows);
    rows->keepColumns(0, rows->width());
    rows->skip(70);
    stop.request_stop();
    try {
        rows->skip(100); // the next poll comes before row 128
        ADD_FAILURE() << "rows went on after cancellation";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.category(), EngineError::Category::cancelled);
    }
    EXPECT_TRUE(rows->ended());
}

} // namespace
