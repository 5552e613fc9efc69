// The one place that chooses between a source's rows and its whole decoded
// image: rows only where preparation reads them in order and nothing needs
// the whole image first, the same reference either way, and pixels that are
// let go once prepared.

#include <memory>
#include <string>

#include <gtest/gtest.h>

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
    ASSERT_TRUE(veltrane::testing::runTool("convert -seed 3 -size 203x131 plasma:fractal -quality 90 " +
                                           path("upright.jpg") + " && cp " + path("upright.jpg") + " " +
                                           path("turned.jpg") + " && exiftool -q -overwrite_original -Orientation=6 -n " +
                                           path("turned.jpg")));
    const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};
    const ImageDecoder decoder{inspector};
    const ResourceLimits limits = ResourceLimits::defaults();
    const EncodingSettings encoding = EncodingSettings::jpeg(0.85);
    const EncoderDescriptor& encoder = CodecRegistry::standard().encoder(encoding)->descriptor();
    TransformRequest fill;
    fill.resize = Resize::exact(64, 64, FitMode::fill);

    struct Case {
        const char* file;
        TransformRequest transform;
        DecodedSource::Use use;
        bool streams;
    };
    const Case cases[] = {
        {"upright.jpg", fill, DecodedSource::Use::preparationOnly, true},
        {"upright.jpg", fill, DecodedSource::Use::wholeImageFirst, false},
        {"upright.jpg", TransformRequest{}, DecodedSource::Use::preparationOnly, false}, // the reference is the image
        {"turned.jpg", fill, DecodedSource::Use::preparationOnly, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.streams ? ", streamed" : ", whole"));
        const platform::SharedBytes bytes = ImageInspector::readSource(path(c.file));
        const OpenedFrame frame = decoder.open(bytes, c.file, limits, OrientationPolicy::normalize);
        const GeometryPlan geometry =
            preparationPlanner::plan(frame.inspection, c.transform, frame.policy, encoder, encoding, limits).geometry;
        DecodedSource source = DecodedSource::decode(frame, c.transform, geometry, encoder, c.use);
        EXPECT_EQ(source.streams(), c.streams);
        EXPECT_EQ(source.pixelBytes(), frame.pixelBytes());
        if (c.streams)
            EXPECT_THROW((void)source.image(), EngineError);
        else
            EXPECT_EQ(source.image().pixelSize, frame.pixelSize());

        const PreparedReference prepared = source.prepare(c.transform, geometry, encoder);
        DecodedSource whole(decoder.decode(bytes, c.file, limits, OrientationPolicy::normalize));
        const PreparedReference expected = whole.prepare(c.transform, geometry, encoder);
        EXPECT_TRUE(std::ranges::equal(prepared.image.bytes(), expected.image.bytes()));
        EXPECT_EQ(prepared.description.toJson(), expected.description.toJson());
        EXPECT_THROW((void)source.prepare(c.transform, geometry, encoder), EngineError) << "prepared once";
    }
}

} // namespace
