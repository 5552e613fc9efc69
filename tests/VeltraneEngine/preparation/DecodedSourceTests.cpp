// The one place that chooses between a source's rows and its whole decoded
// image: rows only where preparation reads them in order and nothing needs
// the whole image first, the same reference either way, pixels that are let
// go once prepared, and a working-memory estimate that follows the same path,
// counting what the row decoder itself holds.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "Platform/imageio/FrameRows.h"

#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/preparation/DecodedSource.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;

namespace {

TEST(DecodedSourceTest, StreamsOnlyWhatPreparationReadsInOrder)
{
    const veltrane::testing::TemporaryDirectory directory;
    const auto path = [&](const std::string& name) { return (directory / name).string(); };
    ASSERT_TRUE(veltrane::testing::runTool(
        "convert -seed 3 -size 203x131 plasma:fractal -quality 90 " + path("upright.jpg") + " && cp " +
        path("upright.jpg") + " " + path("turned.jpg") + " && exiftool -q -overwrite_original -Orientation=6 -n " +
        path("turned.jpg") + " && convert " + path("upright.jpg") + " -quality 90 " + path("upright.webp") +
        " && convert " + path("upright.jpg") + " -alpha set -channel A -fx 'i/w' +channel PNG32:" + path("alpha.png")));
    const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};
    const ImageDecoder decoder{inspector};
    const ResourceLimits limits = ResourceLimits::defaults();
    const EncodingSettings jpeg = EncodingSettings::jpeg(0.85);
    const EncodingSettings png = EncodingSettings::losslessPNG();
    TransformRequest fill;
    fill.resize = Resize::exact(64, 64, FitMode::fill);
    TransformRequest isolated = fill;
    isolated.subjectMask = SubjectMaskReference{std::string(64, 'a'), {203, 131}, std::string(64, 'b')};
    isolated.flattenBackground = RGBColour::white();
    TransformRequest flattened;
    flattened.flattenBackground = RGBColour::white();

    struct Case {
        const char* file;
        TransformRequest transform;
        EncodingSettings encoding;
        bool streams;
        // Preparation refuses the region's transparent pixels, on either path.
        bool refused = false;
    };
    const Case cases[] = {
        {"upright.jpg", fill, jpeg, true},
        {"upright.jpg", isolated, jpeg, false},          // isolation reads the whole image first
        {"upright.jpg", TransformRequest{}, jpeg, false}, // the reference is the image
        {"turned.jpg", fill, jpeg, false},
        {"upright.webp", fill, jpeg, false},             // its decoder gives no rows
        {"alpha.png", fill, png, true},                  // the transparency is found on the rows
        {"alpha.png", fill, jpeg, false, true},          // a transparent pixel is refused first
        {"alpha.png", flattened, jpeg, true},            // the alpha channel goes either way
        {"alpha.png", TransformRequest{}, png, false},   // the reference is the image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.streams ? ", streamed" : ", whole"));
        const EncoderDescriptor& encoder = CodecRegistry::standard().encoder(c.encoding)->descriptor();
        const platform::SharedBytes bytes = ImageInspector::readSource(path(c.file));
        const OpenedFrame frame = decoder.open(bytes, c.file, limits, OrientationPolicy::normalize);
        const PreparationPlan plan =
            preparationPlanner::plan(frame.inspection, c.transform, frame.policy, encoder, c.encoding, limits);
        const GeometryPlan& geometry = plan.geometry;
        DecodedSource source = DecodedSource::decode(frame, c.transform, geometry, encoder);
        EXPECT_EQ(source.streams(), c.streams);
        // The estimate was made for the path taken: a decoded source is counted
        // exactly where one exists.
        const auto& decodePhase = plan.memory.phases.front().components;
        EXPECT_EQ(std::ranges::any_of(decodePhase, [](const auto& item) { return item.name == "decoded source"; }),
                  !c.streams);
        EXPECT_EQ(source.pixelBytes(), frame.pixelBytes());
        if (c.streams)
            EXPECT_THROW((void)source.image(), EngineError);
        else
            EXPECT_EQ(source.image().pixelSize, frame.pixelSize());

        if (c.refused) {
            EXPECT_THROW((void)source.prepare(c.transform, geometry, encoder), EngineError);
            continue;
        }
        const PreparedReference prepared = source.prepare(c.transform, geometry, encoder);
        DecodedSource whole(decoder.decode(bytes, c.file, limits, OrientationPolicy::normalize));
        const PreparedReference expected = whole.prepare(c.transform, geometry, encoder);
        EXPECT_TRUE(std::ranges::equal(prepared.image.bytes(), expected.image.bytes()));
        EXPECT_EQ(prepared.description.toJson(), expected.description.toJson());
        EXPECT_THROW((void)source.prepare(c.transform, geometry, encoder), EngineError) << "prepared once";
    }
}

std::int64_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

TEST(DecodedSourceTest, RowEstimateCountsWhatTheRowDecoderHolds)
{
    // A progressive JPEG's rows come after every coefficient is read, an
    // interlaced PNG's after the even rows of its first six passes, a TIFF's a
    // strip at a time: each holds far more than a band of rows.
    const veltrane::testing::TemporaryDirectory directory;
    const auto path = [&](const std::string& name) { return (directory / name).string(); };
    const std::string photo = path("baseline.jpg");
    ASSERT_TRUE(veltrane::testing::runTool(
        "convert -seed 5 -size 1200x900 plasma:fractal -quality 90 " + photo + " && convert " + photo +
        " -interlace JPEG -quality 90 " + path("progressive.jpg") + " && convert " + photo + " PNG24:" +
        path("plain.png") + " && convert " + photo + " -interlace PNG PNG24:" + path("interlaced.png") +
        " && convert " + photo + " -compress lzw -define tiff:rows-per-strip=8 " + path("strips.tif") +
        " && convert " + photo + " -compress lzw -define tiff:rows-per-strip=900 " + path("one-strip.tif")));
    const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};
    const ImageDecoder decoder{inspector};
    const ResourceLimits limits = ResourceLimits::defaults();
    const EncodingSettings jpeg = EncodingSettings::jpeg(0.85);
    const EncoderDescriptor& encoder = CodecRegistry::standard().encoder(jpeg)->descriptor();
    TransformRequest fill;
    fill.resize = Resize::exact(64, 64, FitMode::fill);

    struct Case {
        const char* file;
        bool holdsMoreThanABand;
    };
    const Case cases[] = {
        {"baseline.jpg", false}, {"progressive.jpg", true}, {"plain.png", false},
        {"interlaced.png", true}, {"strips.tif", false},    {"one-strip.tif", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const platform::SharedBytes bytes = ImageInspector::readSource(path(c.file));
        const OpenedFrame frame = decoder.open(bytes, c.file, limits, OrientationPolicy::normalize);
        EXPECT_EQ(frame.inspection.rowDecoderHeldBytes.has_value(), c.holdsMoreThanABand);
        const PreparationPlan plan =
            preparationPlanner::plan(frame.inspection, fill, frame.policy, encoder, jpeg, limits);
        const auto& decodePhase = plan.memory.phases.front().components;
        ASSERT_FALSE(std::ranges::any_of(decodePhase, [](const auto& item) { return item.name == "decoded source"; }));
        const auto allowance = std::ranges::find_if(
            decodePhase, [](const auto& item) { return item.name == "decoder internals (allowance)"; });
        ASSERT_NE(allowance, decodePhase.end());

        // What the decoder holds once its first row is out (the heap's growth;
        // a sanitizer's own allocator shows none).
        const std::int64_t before = heapInUse();
        const auto rows = platform::platformDecoder::openFrame0Rows(frame.inspection.typeIdentifier, *bytes, nullptr);
        ASSERT_TRUE(rows);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(rows->description().layout.bytesPerRow));
        rows->read(row.data(), static_cast<std::int64_t>(row.size()), 1);
        const std::int64_t held = heapInUse() - before;
        EXPECT_GE(allowance->bytes, held);
        if (c.holdsMoreThanABand) {
            EXPECT_GE(*frame.inspection.rowDecoderHeldBytes, held * 9 / 10) << "what it holds, not a guess";
        }
    }
}

} // namespace
