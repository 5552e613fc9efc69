/*
 * Runs the decoder on generated images and holds its pixels, sizes, tags and errors to expected
 * values, with ImageMagick as the independent reader. Four parts are covered: turning an image
 * upright, the preflight that refuses a source from its inspection alone, the handling of damaged
 * files, and palette images. The fixture gives each test its own directory and source picture,
 * from which the tests derive files with command-line tools. Error tests go through errorOf, which
 * turns a thrown EngineError into a value that can be compared whole.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

#include <zlib.h>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/sources/SourceDamage.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using veltrane::testing::readFile;
using veltrane::testing::runTool;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;

namespace {

ImageDecoder makeDecoder() { return ImageDecoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>())); }

EngineError errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return EngineError(EngineError::Category::internalFailure, "none");
}

// A decoded image's pixels as packed RGBA bytes (grey repeated, alpha 255 where there is none).
std::string rgbaOf(const platform::PlatformImage& image)
{
    // Takes components of 8 bits, so this is both the bytes and the number of components per
    // pixel.
    const int p = static_cast<int>(image.bitsPerPixel() / 8);
    const bool alpha = image.bitmapInfo().hasAlpha();
    std::string out;
    for (std::int64_t y = 0; y < image.height(); ++y) {
        for (std::int64_t x = 0; x < image.width(); ++x) {
            // Each row is addressed through row(), so padding at the end of a row never reaches
            // the output.
            const std::uint8_t* px = image.row(y) + x * p;
            // What remains without alpha is 1 for grey and 3 for RGB. Grey with alpha has p = 2
            // and so one colour: px[0] is written three times and px[1] becomes the alpha.
            const int colours = p - (alpha ? 1 : 0);
            for (int c = 0; c < 3; ++c)
                out += static_cast<char>(px[colours == 1 ? 0 : c]);
            out += static_cast<char>(alpha ? px[p - 1] : 255);
        }
    }
    return out;
}

// Returns the greatest difference between bytes at the same place. Strings of different length
// give 256, more than two bytes can ever differ by, so no tolerance lets them pass.
int largestDifference(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    // The casts matter where char is signed: 0x80 and 0x7F differ by 1, but as signed values they
    // would be 255 apart.
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<std::uint8_t>(a[i]) - static_cast<std::uint8_t>(b[i])));
    return worst;
}

// ImageMagick's names of the eight orientations.
const char* const orientationNames[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                        "LeftTop", "RightTop", "RightBottom", "LeftBottom"};

// Gives each test a fresh directory holding source.png, 23 by 14 pixels with alpha.
class ImageDecoderFiles : public ::testing::Test {
protected:
    // Declared before source, whose initialiser uses it.
    TemporaryDirectory directory;
    std::string source = (directory / "source.png").string();

    // The gradient's grey values become the alpha channel, so transparency varies across the
    // picture too. The fixed seed makes the plasma repeatable.
    void SetUp() override
    {
        // Distinct, asymmetric content at an odd size, so a wrong turn or flip shows.
        runTool("convert -seed 11 -size 23x14 plasma: \\( -size 23x14 gradient: \\) -alpha off -compose copy_opacity "
                "-composite PNG32:" +
                source);
    }

    std::string path(const std::string& name) const { return (directory / name).string(); }

    // ImageMagick's reading of a file as RGBA bytes, turned upright when asked.
    std::string reference(const std::string& file, bool autoOrient)
    {
        // The raw file sits beside the image and is overwritten when the same image is read a
        // second time with the other setting.
        const std::string raw = file + ".raw";
        runTool("convert " + file + (autoOrient ? " -auto-orient" : "") + " -depth 8 rgba:" + raw);
        return readFile(raw);
    }
};

} // namespace

TEST_F(ImageDecoderFiles, EveryOrientationTurnsUprightUnderNormalizeAndStaysStoredUnderPreserveTag)
{
    const ImageDecoder decoder = makeDecoder();
    struct Container {
        const char* extension;
        const char* options;
        bool exiftool; // ImageMagick writes no EXIF orientation into a JPEG of its own
        int tolerance;
    };
    // TIFF is lossless and keeps alpha; JPEG is where orientation matters most.
    const Container containers[] = {{"tif", "", false, 0}, {"jpg", "-alpha off -quality 95", true, 1}};
    for (const Container& container : containers) {
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(container.extension) + " orientation " + std::to_string(o));
            const std::string file = path("o" + std::to_string(o) + "." + container.extension);
            // The names start at index 0 and orientations at 1, hence the shift by one.
            ASSERT_TRUE(runTool("convert " + source + " " + container.options + " -orient " + orientationNames[o - 1] +
                                " " + file));
            if (container.exiftool) {
                // The # after the tag name makes exiftool take the number itself instead of a
                // description of the orientation.
                ASSERT_TRUE(runTool("exiftool -q -overwrite_original -Orientation#=" + std::to_string(o) + " " + file));
            }

            const DecodedImage upright = decoder.decode(file, ResourceLimits::defaults(), OrientationPolicy::normalize);
            // Orientations 5 to 8 swap the axes, so 23 by 14 becomes 14 by 23; 2 to 4 keep the
            // size.
            const PixelSize expectedUpright = o >= 5 ? PixelSize{14, 23} : PixelSize{23, 14};
            EXPECT_EQ(upright.pixelSize, expectedUpright);
            EXPECT_EQ(upright.image.width(), expectedUpright.width);
            // The pixels have been turned, so the tag must read 1, or a later reader would turn
            // them again. The inspection below still states the orientation stored in the file.
            EXPECT_EQ(upright.orientationTag, 1);
            EXPECT_EQ(upright.orientationWasNormalized, o != 1);
            EXPECT_EQ(upright.orientationPolicy, OrientationPolicy::normalize);
            EXPECT_EQ(upright.inspection.orientation.knownValue(), o);
            // Rows are tightly packed, with no padding, whether or not a turn took place.
            EXPECT_EQ(upright.image.bytesPerRow(), upright.image.width() * upright.image.bitsPerPixel() / 8);
            EXPECT_LE(largestDifference(rgbaOf(upright.image), reference(file, true)), container.tolerance);

            // Under preserveTag the pixels stay as stored and the tag carries the orientation on,
            // so the reference is read without auto-orienting.
            const DecodedImage stored =
                decoder.decode(file, ResourceLimits::defaults(), OrientationPolicy::preserveTag);
            EXPECT_EQ(stored.pixelSize, (PixelSize{23, 14}));
            EXPECT_EQ(stored.orientationTag, o);
            EXPECT_FALSE(stored.orientationWasNormalized);
            EXPECT_LE(largestDifference(rgbaOf(stored.image), reference(file, false)), container.tolerance);
        }
    }
}

TEST(ImageDecoderTurning, EachOrientationMovesEveryPixelWhereTheTableSays)
{
    // 5 × 3 pixels of 3 bytes, each pixel holding its own coordinates.
    const std::int64_t W = 5, H = 3;
    // The image is built in memory, so this test exercises the turn alone, with no file or codec
    // involved.
    platform::PlatformImage::Layout layout;
    layout.width = W;
    layout.height = H;
    layout.bitsPerComponent = 8;
    layout.bitsPerPixel = 24;
    // That makes 17 bytes a row, of which 15 are pixels.
    layout.bytesPerRow = W * 3 + 2; // padded rows must not leak into the result
    auto buffer = std::make_shared<platform::PixelBuffer>(static_cast<std::size_t>(layout.bytesPerRow * H));
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < W; ++x) {
            std::uint8_t* px = buffer->data() + y * layout.bytesPerRow + x * 3;
            // The coordinates travel with the pixel, so after a turn each one tells where it came
            // from. The constant third byte shows a shift within a pixel.
            px[0] = static_cast<std::uint8_t>(x);
            px[1] = static_cast<std::uint8_t>(y);
            px[2] = 0xA5;
        }
    const platform::PlatformImage image(layout, platform::ColourSpace::sRGB(), buffer);
    // Where source (x, y) lands, from the EXIF definitions.
    auto destination = [&](int o, std::int64_t x, std::int64_t y) -> std::pair<std::int64_t, std::int64_t> {
        // With W = 5 and H = 3, orientation 6 sends the top-left pixel (0, 0) to (2, 0), the
        // top-right corner of the 3 by 5 result: a quarter turn clockwise. Orientation 8 sends it
        // to (0, 4), the bottom-left corner.
        switch (o) {
        case 2:
            return {W - 1 - x, y};
        case 3:
            return {W - 1 - x, H - 1 - y};
        case 4:
            return {x, H - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {H - 1 - y, x};
        case 7:
            return {H - 1 - y, W - 1 - x};
        // Stands for 8, the one value the loop below passes that has no case of its own.
        default:
            return {y, W - 1 - x};
        }
    };
    // Starts at 2, since 1 means the image is already upright.
    for (int o = 2; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const platform::PlatformImage turned = ImageDecoder::turnUpright(image, o);
        EXPECT_EQ(turned.width(), o >= 5 ? H : W);
        EXPECT_EQ(turned.height(), o >= 5 ? W : H);
        // The result has 9 or 15 bytes a row; the source's two padding bytes are gone.
        EXPECT_EQ(turned.bytesPerRow(), turned.width() * 3);
        EXPECT_EQ(turned.colourSpace(), image.colourSpace());
        for (std::int64_t y = 0; y < H; ++y)
            for (std::int64_t x = 0; x < W; ++x) {
                // Capital X and Y are positions in the turned image, x and y in the source.
                const auto [X, Y] = destination(o, x, y);
                const std::uint8_t* px = turned.row(Y) + X * 3;
                EXPECT_EQ(px[0], x);
                EXPECT_EQ(px[1], y);
                EXPECT_EQ(px[2], 0xA5);
            }
    }
}

TEST(ImageDecoderTurning, PixelsSmallerThanOneByteAreRefusedAndCancellationStopsTheTurn)
{
    // One bit per pixel: 16 pixels fill 2 bytes a row, and two rows need the 4-byte buffer below.
    platform::PlatformImage::Layout bits;
    bits.width = 16;
    bits.height = 2;
    bits.bitsPerComponent = 1;
    bits.bitsPerPixel = 1;
    bits.bytesPerRow = 2;
    bits.bitmapInfo.alphaInfo = platform::AlphaInfo::none;
    const platform::PlatformImage bilevel(bits, platform::ColourSpace::deviceGrey(),
                                          std::make_shared<platform::PixelBuffer>(4));
    // Orientation 6 has to move single pixels, which cannot be addressed as bytes here. This runs
    // before the cancelled scope is opened, so the refusal cannot be mistaken for a cancellation.
    const EngineError subByte = errorOf([&] { ImageDecoder::turnUpright(bilevel, 6); });
    EXPECT_EQ(subByte, EngineError(EngineError::Category::unsupportedFormat, decoderMessage::subBytePixels,
                                   {{"bitsPerPixel", "1"}}));

    platform::PlatformImage::Layout rgba;
    rgba.width = 8;
    rgba.height = 200;
    rgba.bytesPerRow = 32;
    const platform::PlatformImage image(rgba, platform::ColourSpace::sRGB(),
                                        std::make_shared<platform::PixelBuffer>(32 * 200));
    // The stop is requested before the turn begins, so the outcome does not depend on timing. The
    // scope makes the token count for this thread until the end of the test.
    std::stop_source stop;
    stop.request_stop();
    const Cancellation::Scope scope(stop.get_token());
    EXPECT_EQ(errorOf([&] { ImageDecoder::turnUpright(image, 6); }),
              EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
}

namespace {

// An inspection that passes the preflight under the limits of the test below; each case changes
// what it needs to. The estimate is 4000 × 3000 × 4 bytes = 48,000,000.
SourceInspection plainInspection()
{
    SourceInspection s;
    s.fileName = "photo.jpg";
    s.fileSizeBytes = 1000;
    s.typeIdentifier = "public.jpeg";
    s.format = ImageFormat::jpeg;
    s.frameCount = 1;
    s.encodedPixelSize = {4000, 3000};
    s.displayPixelSize = {4000, 3000};
    s.orientation = Determination<std::int64_t>::known(1);
    s.colourModel = Determination<std::string>::known("RGB");
    s.estimatedDecodedBytes = 48000000;
    return s;
}

} // namespace

TEST(ImageDecoderPreflight, RefusesInTheOrderOfItsChecksWithTheirContexts)
{
    using C = EngineError::Category;
    // The first two limits equal the plain inspection's width and its estimate exactly, so one
    // more pixel or one more byte is refused while the unchanged values pass.
    const ResourceLimits limits{4000, 48000000, 1LL << 40};
    struct Case {
        const char* name;
        std::function<void(SourceInspection&)> change;
        OrientationPolicy policy;
        std::optional<EngineError> expected;
    };
    // The size in the context can be fixed because the cases that expect this error leave it
    // unchanged. The estimate is text, since it reads "overflow" when no number can be given.
    const auto memory = [](const char* estimate) {
        return EngineError(C::resourceLimitExceeded, decoderMessage::memoryLimit,
                           {{"pixelWidth", "4000"},
                            {"pixelHeight", "3000"},
                            {"estimatedWorkingBytes", estimate},
                            {"maxDecodedBytes", "48000000"}});
    };
    const auto normalize = OrientationPolicy::normalize;
    const auto preserve = OrientationPolicy::preserveTag;
    // A turn needs a second buffer beside the first, so under normalize a known orientation such
    // as 6 doubles the estimate: 48,000,000 becomes 96,000,000 and exceeds the limit, while
    // preserveTag leaves it as it is. Twice 2^62 is 2^63, one more than a signed 64-bit value can
    // hold, so that case expects "overflow". The GIF has 12 frames and is still refused for its
    // format, which shows that the format is checked before the frame count.
    const std::vector<Case> cases = {
        {"within every limit", [](SourceInspection&) {}, normalize, std::nullopt},
        {"GIF",
         [](SourceInspection& s) {
             s.format.reset();
             s.typeIdentifier = "com.compuserve.gif";
             s.frameCount = 12;
         },
         normalize, EngineError(C::unsupportedFormat, decoderMessage::notV1Input, {{"type", "com.compuserve.gif"}})},
        {"two pages",
         [](SourceInspection& s) {
             s.format = ImageFormat::tiff;
             s.typeIdentifier = "public.tiff";
             s.frameCount = 2;
         },
         normalize,
         EngineError(C::unsupportedFormat, decoderMessage::multiFrame, {{"type", "public.tiff"}, {"frameCount", "2"}})},
        {"one pixel too wide",
         [](SourceInspection& s) {
             s.encodedPixelSize = {4001, 3000};
         },
         normalize,
         EngineError(C::resourceLimitExceeded, decoderMessage::dimensionsExceedLimit,
                     {{"pixelWidth", "4001"}, {"pixelHeight", "3000"}, {"maxPixelDimension", "4000"}})},
        {"no estimate", [](SourceInspection& s) { s.estimatedDecodedBytes.reset(); }, normalize, memory("overflow")},
        {"one byte over", [](SourceInspection& s) { s.estimatedDecodedBytes = 48000001; }, preserve,
         memory("48000001")},
        {"exactly the limit, kept as stored",
         [](SourceInspection& s) { s.orientation = Determination<std::int64_t>::known(6); }, preserve, std::nullopt},
        {"exactly the limit, turned",
         [](SourceInspection& s) { s.orientation = Determination<std::int64_t>::known(6); }, normalize,
         memory("96000000")},
        {"malformed orientation is not doubled",
         [](SourceInspection& s) { s.orientation = Determination<std::int64_t>::malformed("9"); }, normalize,
         std::nullopt},
        {"absent orientation is not doubled",
         [](SourceInspection& s) { s.orientation = Determination<std::int64_t>::notPresent(); }, normalize,
         std::nullopt},
        {"HEIF turns itself, so is not doubled",
         [](SourceInspection& s) {
             s.format = ImageFormat::heic;
             s.typeIdentifier = "public.heic";
             s.orientation = Determination<std::int64_t>::known(6);
         },
         normalize, std::nullopt},
        {"doubling would overflow",
         [](SourceInspection& s) {
             s.estimatedDecodedBytes = 1LL << 62;
             s.orientation = Determination<std::int64_t>::known(8);
         },
         normalize, memory("overflow")},
        {"CMYK", [](SourceInspection& s) { s.colourModel = Determination<std::string>::known("CMYK"); }, normalize,
         EngineError(C::unsupportedFormat, decoderMessage::colourModel, {{"colourModel", "CMYK"}})},
        {"grey", [](SourceInspection& s) { s.colourModel = Determination<std::string>::known("Gray"); }, normalize,
         std::nullopt},
        {"unknown colour model passes",
         [](SourceInspection& s) { s.colourModel = Determination<std::string>::undetermined(); }, normalize,
         std::nullopt},
        {"format is checked before size",
         [](SourceInspection& s) {
             s.frameCount = 3;
             s.encodedPixelSize = {9000, 9000};
         },
         normalize,
         EngineError(C::unsupportedFormat, decoderMessage::multiFrame, {{"type", "public.jpeg"}, {"frameCount", "3"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so one case's change cannot reach the next.
        SourceInspection inspection = plainInspection();
        c.change(inspection);
        // Handled apart because errorOf reports a failure when nothing is thrown.
        if (!c.expected) {
            EXPECT_NO_THROW(ImageDecoder::preflight(inspection, limits, c.policy));
            continue;
        }
        EXPECT_EQ(errorOf([&] { ImageDecoder::preflight(inspection, limits, c.policy); }), *c.expected);
    }
}

// Takes the same refusals through decode() with real files, so the inspection that feeds the
// preflight is tested as well.
TEST_F(ImageDecoderFiles, RefusesSourcesTheEngineDoesNotDecodeBeforeDecodingThem)
{
    const ImageDecoder decoder = makeDecoder();
    using C = EngineError::Category;
    ASSERT_TRUE(runTool("convert " + source + " -alpha off -colorspace cmyk " + path("cmyk.jpg")));
    ASSERT_TRUE(runTool("convert " + source + " " + source + " " + path("pages.tif")));
    ASSERT_TRUE(runTool("convert -delay 10 " + source + " " + source + " " + path("animated.gif")));
    // A GIF with a single frame must be refused like the animated one: the format is the reason,
    // not the number of frames.
    ASSERT_TRUE(runTool("convert " + source + " " + path("still.gif")));
    struct Case {
        std::string file;
        EngineError expected;
    };
    const std::vector<Case> cases = {
        {"cmyk.jpg", EngineError(C::unsupportedFormat, decoderMessage::colourModel, {{"colourModel", "CMYK"}})},
        {"pages.tif",
         EngineError(C::unsupportedFormat, decoderMessage::multiFrame, {{"type", "public.tiff"}, {"frameCount", "2"}})},
        {"animated.gif",
         EngineError(C::unsupportedFormat, decoderMessage::notV1Input, {{"type", "com.compuserve.gif"}})},
        {"still.gif", EngineError(C::unsupportedFormat, decoderMessage::notV1Input, {{"type", "com.compuserve.gif"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(
            errorOf([&] { decoder.decode(path(c.file), ResourceLimits::defaults(), OrientationPolicy::normalize); }),
            c.expected);
    }
}

TEST_F(ImageDecoderFiles, AHugeDeclaredSizeIsRefusedFromTheHeaderAlone)
{
    // A valid PNG stream whose header declares 100 000 × 100 000 pixels: it is
    // refused before any pixel buffer exists, by both limits.
    std::string png = readFile(source);
    // Writes a 32-bit value at an offset, highest byte first, as PNG stores its numbers.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    // The header's data starts at 16, after the signature (8), the length (4) and the type (4):
    // width at 16, height at 20. After 13 bytes of data the checksum follows at 29.
    put32(16, 100000);
    put32(20, 100000);
    // The checksum covers the type and the data, 4 + 13 = 17 bytes from offset 12. It has to be
    // renewed, or the file could be refused for a bad checksum instead of its size.
    put32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    writeFile(path("huge.png"), png);
    const ImageDecoder decoder = makeDecoder();
    const EngineError dimension =
        errorOf([&] { decoder.decode(path("huge.png"), ResourceLimits::defaults(), OrientationPolicy::normalize); });
    EXPECT_EQ(dimension.message(), decoderMessage::dimensionsExceedLimit);
    EXPECT_EQ(dimension.context().at("pixelWidth"), "100000");
    // Allows the width but keeps memory at 536,870,912 bytes, so the second check is reached. The
    // estimate is 100,000 × 100,000 × 4 = 40,000,000,000 bytes.
    const ResourceLimits wide{200000, 536870912, 1LL << 40};
    const EngineError memory = errorOf([&] { decoder.decode(path("huge.png"), wide, OrientationPolicy::normalize); });
    EXPECT_EQ(memory.message(), decoderMessage::memoryLimit);
    EXPECT_EQ(memory.context().at("estimatedWorkingBytes"), "40000000000");
}

TEST_F(ImageDecoderFiles, DamagedSourcesFailWithTheirStatusAndCancellationStopsBeforeDecoding)
{
    const ImageDecoder decoder = makeDecoder();
    using C = EngineError::Category;
    ASSERT_TRUE(runTool("convert " + source + " -alpha off -quality 90 " + path("whole.jpg")));
    const std::string jpeg = readFile(path("whole.jpg"));
    // Keeps two thirds of the file, so the header is intact but the scan data breaks off before
    // the end marker.
    writeFile(path("cut.jpg"), jpeg.substr(0, jpeg.size() * 2 / 3));
    // Data that breaks off gives status -5; the tests of altered bytes further down expect -4 with
    // the same message.
    EXPECT_EQ(
        errorOf([&] { decoder.decode(path("cut.jpg"), ResourceLimits::defaults(), OrientationPolicy::normalize); }),
        sourceDamage::error(decoderMessage::incompleteOrCorrupt, {{"type", "public.jpeg"}, {"imageIOStatus", "-5"}}));

    // A PNG without its final chunk fails in the structure check.
    const std::string png = readFile(source);
    // The end chunk has no data and takes 12 bytes, so this cut removes exactly that chunk.
    writeFile(path("cut.png"), png.substr(0, png.size() - 12));
    EXPECT_EQ(errorOf([&] {
                  decoder.decode(path("cut.png"), ResourceLimits::defaults(), OrientationPolicy::normalize);
              }).message(),
              "PNG has no end chunk; the file is incomplete.");

    std::stop_source stop;
    stop.request_stop();
    // Covers the rest of the test, so the decodes that follow run with the stop already requested.
    // The checks of damaged files had to come before it.
    const Cancellation::Scope scope(stop.get_token());
    EXPECT_EQ(
        errorOf([&] { decoder.decode(path("whole.jpg"), ResourceLimits::defaults(), OrientationPolicy::normalize); }),
        EngineError(C::cancelled, "The operation was cancelled."));
    // Reading, opening and the preflight still come first.
    EXPECT_EQ(errorOf([&] {
                  decoder.decode(path("missing.jpg"), ResourceLimits::defaults(), OrientationPolicy::normalize);
              }).message(),
              "Source file does not exist.");
}

TEST_F(ImageDecoderFiles, DecodedImageReportsItsBytesAlphaAndDepth)
{
    const ImageDecoder decoder = makeDecoder();
    ASSERT_TRUE(runTool("convert -size 100x50 xc:red -alpha set -channel A -evaluate set 50% +channel PNG32:" +
                        path("rgba.png")));
    const DecodedImage decoded =
        decoder.decode(path("rgba.png"), ResourceLimits::defaults(), OrientationPolicy::normalize);
    // 100 × 50 pixels of 4 bytes.
    EXPECT_EQ(decoded.pixelBytes(), 20000);
    EXPECT_TRUE(decoded.hasAlpha());
    EXPECT_EQ(decoded.bitsPerComponent(), 8);
    EXPECT_EQ(decoded.orientationTag, 1);
    EXPECT_FALSE(decoded.orientationWasNormalized);
    // Copies share the pixels.
    const DecodedImage copy = decoded;
    // Compares the buffers themselves, not their contents: copying a decoded image must not
    // duplicate its pixels.
    EXPECT_EQ(copy.image.buffer(), decoded.image.buffer());
}

TEST(ImageDecoderHostileSources, ABrokenPNGIsRefusedWithItsStructureFaultAfterTheEarlierChecks)
{
    // Signature, a valid header, then megabytes of zeros: empty chunks whose
    // checksums are wrong. The structure fault is what a decode reports, but the
    // preflight's refusals still come first.
    TemporaryDirectory directory;
    const auto zeros = directory / "zeros.png";
    // The header is correct and states 64 by 48 pixels, so the limits can be checked. The first
    // chunk of zeros then stores checksum 0, which is not the checksum of its four zero type
    // bytes.
    writeFile(zeros, veltrane::testing::pngSignature() + veltrane::testing::pngHeaderChunk(64, 48) +
                         std::string(4 << 20, '\0'));
    const ImageDecoder decoder = makeDecoder();
    EXPECT_EQ(errorOf([&] { decoder.decode(zeros, ResourceLimits::defaults(), OrientationPolicy::normalize); }),
              sourceDamage::error("PNG chunk checksum does not match its data.",
                                       {{"chunk", std::string(4, '\0')}}));
    // A limit of 32 is below the width of 64, so this decode must stop at the size and not get as
    // far as the structure fault.
    const ResourceLimits narrow{32, 536870912, 1LL << 40};
    EXPECT_EQ(errorOf([&] { decoder.decode(zeros, narrow, OrientationPolicy::normalize); }).message(),
              decoderMessage::dimensionsExceedLimit);
    // Inspecting alone still walks the container, naming its one chunk type once.
    const SourceInspection inspection = decoder.inspector().inspect(zeros);
    EXPECT_EQ(inspection.descriptiveMetadata, std::vector<std::string>{"PNG " + std::string(4, '\0') + " chunk"});
}

namespace {

// Pixels as packed RGBA bytes, palette indices looked up in their table.
std::string expandedRGBA(const platform::PlatformImage& image)
{
    // An image without a palette is already in a form that rgbaOf can read.
    const auto& space = image.colourSpace();
    if (!space || space->model() != platform::ColourModel::indexed)
        return rgbaOf(image);
    const std::span<const std::uint8_t> table = space->colourTable();
    std::string out;
    for (std::int64_t y = 0; y < image.height(); ++y)
        for (std::int64_t x = 0; x < image.width(); ++x) {
            // One byte per index, so this serves 8-bit palette images.
            const std::size_t index = image.row(y)[x];
            // Each palette entry takes three bytes. With two colours the table has 6: index 1 ends
            // at byte 5 and is read, while index 2 would end at byte 8 and gives black instead of
            // a read past the end.
            for (int c = 0; c < 3; ++c)
                out += static_cast<char>(index * 3 + 2 < table.size() ? table[index * 3 + c] : 0);
            out += static_cast<char>(255);
        }
    return out;
}

// ImageMagick's reading of a file as RGBA bytes.
std::string imageMagickRGBA(const TemporaryDirectory& directory, const std::string& file)
{
    // The name keeps its own extension before .rgba, so images that differ only in type do not
    // overwrite each other's output.
    const std::string out = (directory / (file + ".rgba")).string();
    EXPECT_TRUE(runTool("convert '" + (directory / file).string() + "' -depth 8 RGBA:'" + out + "'"));
    return readFile(out);
}

// One byte changed (xor 0x55) at the first offset from `from` on where the
// reference tool (its command with {} for the file) warns of corrupt JPEG data,
// so the damage is one a libjpeg reader notices. Empty when no offset does.
std::string damagedWhereToolWarns(const TemporaryDirectory& directory, const std::string& clean, std::size_t from,
                                  const std::string& tool, const std::string& extension)
{
    const std::string trial = (directory / ("trial" + extension)).string();
    const std::string warnings = (directory / "warnings.txt").string();
    // The start must be at least 1, because the byte before each offset is read. The last four
    // bytes are left alone, which keeps the end marker of a JPEG whole.
    for (std::size_t at = from; at + 4 < clean.size(); ++at) {
        std::string bytes = clean;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        // Skips changes that could break or create a marker, since 0xFF introduces one: a byte
        // that is 0xFF, one that follows it, or one that would become it, as 0xAA does under xor
        // 0x55. The damage then stays within the coded data.
        if (static_cast<std::uint8_t>(clean[at]) == 0xFF || static_cast<std::uint8_t>(clean[at - 1]) == 0xFF ||
            static_cast<std::uint8_t>(bytes[at]) == 0xFF)
            continue;
        writeFile(trial, bytes);
        std::string command = tool;
        // The command must contain {}; without it replace would be given a position past the end
        // and throw.
        command.replace(command.find("{}"), 2, "'" + trial + "'");
        // The exit status does not decide anything: the test is whether the warning appears in the
        // captured error output, which each run overwrites.
        const int status = std::system((command + " 2> '" + warnings + "'").c_str());
        (void)status;
        if (readFile(warnings).find("Corrupt JPEG data") != std::string::npos)
            return bytes;
    }
    // Callers have to check for this, since an empty string is no damaged file.
    return {};
}

// Builds a PNG one row high with 8-bit palette indices, so width must equal the number of indices.
// The indices are not checked against the palette, which lets a test write one that is out of
// range.
std::string pngPalette(std::uint32_t width, const std::string& palette, const std::string& indices,
                       const std::string& transparency = "")
{
    // A PNG row begins with its filter type; 0 means the indices follow unchanged.
    std::string row(1, '\0');
    row += indices;
    // compressBound gives the largest size the output can need. The length goes in as that
    // capacity and comes back as the size actually used, which is what the IDAT chunk takes.
    std::vector<unsigned char> compressed(compressBound(static_cast<uLong>(row.size())));
    uLongf length = static_cast<uLongf>(compressed.size());
    compress(compressed.data(), &length, reinterpret_cast<const Bytef*>(row.data()), static_cast<uLong>(row.size()));
    using namespace veltrane::testing;
    // The palette must come before its transparency, and both before the image data.
    return pngSignature() + pngHeaderChunk(width, 1, 8, 3) + pngChunk("PLTE", palette) +
           (transparency.empty() ? "" : pngChunk("tRNS", transparency)) +
           pngChunk("IDAT", std::string(reinterpret_cast<const char*>(compressed.data()), length)) +
           pngChunk("IEND", "");
}

} // namespace

TEST_F(ImageDecoderFiles, DamagedEntropyDataAndPaletteIndicesAreRefusedAsCorrupt)
{
    if (!veltrane::testing::toolAvailable("djpeg") || !veltrane::testing::toolAvailable("jpegtran") ||
        !veltrane::testing::toolAvailable("tiffcp"))
        GTEST_SKIP() << "needs libjpeg-turbo's tools and libtiff's tiffcp";
    // All the JPEG variants and the TIFF stem from one picture. jpegtran rewrites the coded
    // coefficients without loss, so restart markers and arithmetic coding are tried on the same
    // image.
    ASSERT_TRUE(runTool("convert -seed 3 -size 64x48 plasma: -depth 8 " + path("clean.ppm")));
    ASSERT_TRUE(runTool("cjpeg -quality 90 -outfile " + path("baseline.jpg") + " " + path("clean.ppm")));
    ASSERT_TRUE(runTool("jpegtran -restart 1 -outfile " + path("restart.jpg") + " " + path("baseline.jpg")));
    ASSERT_TRUE(runTool("jpegtran -arithmetic -outfile " + path("arithmetic.jpg") + " " + path("baseline.jpg")));
    ASSERT_TRUE(runTool("convert " + path("clean.ppm") + " -compress none " + path("plain.tif")));
    // Sixteen rows to a strip divide the 48 rows into three strips, each compressed as JPEG within
    // the TIFF.
    ASSERT_TRUE(runTool("tiffcp -c jpeg -r 16 " + path("plain.tif") + " " + path("jpeg.tif")));
    const std::string palette("\xFF\x00\x00\x00\x00\xFF", 6);
    writeFile(path("palette.png"), pngPalette(4, palette, std::string("\x00\x01\x01\x00", 4)));
    // The single transparency byte applies to the first palette entry; the second has none and so
    // stays opaque.
    writeFile(path("translucent.png"), pngPalette(4, palette, std::string("\x00\x01\x01\x00", 4), "\x80"));

    const std::string djpeg = "djpeg -outfile /dev/null {}";
    const std::string tiffcp = "tiffcp -c none {} '" + path("copy.tif") + "'";
    struct Case {
        const char* clean;
        std::string damaged;
        const char* type;
    };
    // Halfway through the file the search is past the headers and within the coded data. The TIFF
    // is searched from offset 16 instead, leaving the tool's warning to show when JPEG data has
    // been hit.
    const auto from = [&](const char* file) { return readFile(path(file)).size() / 2; };
    const std::vector<Case> cases = {
        {"baseline.jpg",
         damagedWhereToolWarns(directory, readFile(path("baseline.jpg")), from("baseline.jpg"), djpeg, ".jpg"),
         "public.jpeg"},
        {"restart.jpg",
         damagedWhereToolWarns(directory, readFile(path("restart.jpg")), from("restart.jpg"), djpeg, ".jpg"),
         "public.jpeg"},
        {"arithmetic.jpg",
         damagedWhereToolWarns(directory, readFile(path("arithmetic.jpg")), from("arithmetic.jpg"), djpeg, ".jpg"),
         "public.jpeg"},
        {"jpeg.tif", damagedWhereToolWarns(directory, readFile(path("jpeg.tif")), 16, tiffcp, ".tif"), "public.tiff"},
        // Index 5 of a two-colour palette: libpng reports it only after the rows.
        {"palette.png", pngPalette(4, palette, std::string("\x00\x01\x05\x00", 4)), "public.png"},
        {"translucent.png", pngPalette(4, palette, std::string("\x00\x01\x05\x00", 4), "\x80"), "public.png"},
    };
    const ImageDecoder decoder = makeDecoder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clean);
        // The undamaged file is decoded first and compared with ImageMagick's pixels, so the
        // refusal below can be put down to the damage and not to an unsupported kind of file.
        const DecodedImage clean =
            decoder.decode(path(c.clean), ResourceLimits::defaults(), OrientationPolicy::normalize);
        EXPECT_EQ(expandedRGBA(clean.image), imageMagickRGBA(directory, c.clean));
        // Empty means that the search found no byte whose change the tool warns about, and then
        // there is nothing to test.
        ASSERT_FALSE(c.damaged.empty());
        writeFile(path(std::string("damaged-") + c.clean), c.damaged);
        // The damage lies in the pixel data, so it shows up while decoding and must end in an
        // error, not in a picture with wrong pixels.
        EXPECT_EQ(errorOf([&] {
                      decoder.decode(path(std::string("damaged-") + c.clean), ResourceLimits::defaults(),
                                     OrientationPolicy::normalize);
                  }),
                  sourceDamage::error(decoderMessage::incompleteOrCorrupt,
                                           {{"type", c.type}, {"imageIOStatus", "-4"}}));
    }
}

TEST_F(ImageDecoderFiles, PaletteSourcesWithoutTransparencyDecodeAsIndicesOverTheirPalette)
{
    // Alpha is removed from the first two files; the third keeps it and so needs a transparency
    // chunk with its palette.
    ASSERT_TRUE(runTool("convert " + source + " -alpha off -colors 16 PNG8:" + path("palette.png")));
    ASSERT_TRUE(runTool("convert " + source + " -alpha off -colors 16 -type Palette " + path("palette.tif")));
    ASSERT_TRUE(runTool("convert " + source + " -colors 16 PNG8:" + path("translucent.png")));
    const ImageDecoder decoder = makeDecoder();
    for (const char* file : {"palette.png", "palette.tif"}) {
        SCOPED_TRACE(file);
        const DecodedImage decoded =
            decoder.decode(path(file), ResourceLimits::defaults(), OrientationPolicy::normalize);
        EXPECT_TRUE(decoded.inspection.isIndexed);
        EXPECT_EQ(decoded.image.bitsPerPixel(), 8);
        // Fatal on failure, because the colour space is dereferenced next.
        ASSERT_TRUE(decoded.image.colourSpace());
        EXPECT_EQ(decoded.image.colourSpace()->model(), platform::ColourModel::indexed);
        // The indexed space is laid over a base space, which says how the palette's own entries
        // are to be read.
        EXPECT_EQ(decoded.image.colourSpace()->baseSpace()->model(), platform::ColourModel::rgb);
        // A TIFF colour map holds 16-bit values; narrowing them to 8 bits may
        // round one step apart from ImageMagick.
        EXPECT_LE(largestDifference(expandedRGBA(decoded.image), imageMagickRGBA(directory, file)),
                  std::string(file).ends_with(".tif") ? 1 : 0);
    }
    // With tRNS the palette is expanded to straight RGBA.
    const DecodedImage translucent =
        decoder.decode(path("translucent.png"), ResourceLimits::defaults(), OrientationPolicy::normalize);
    // The indices are gone: four bytes per pixel, with the alpha taken from the palette's
    // transparency. rgbaOf can therefore read the image directly.
    EXPECT_EQ(translucent.image.bitsPerPixel(), 32);
    EXPECT_EQ(rgbaOf(translucent.image), imageMagickRGBA(directory, "translucent.png"));
}

TEST_F(ImageDecoderFiles, ABigTIFFStatesItsOrientationAndTurnsUpright)
{
    // exiv2 cannot read BigTIFF; the orientation comes from libtiff.
    ASSERT_TRUE(runTool("convert " + source + " -alpha off -orient RightTop TIFF64:" + path("big.tif")));
    // Makes sure that the tool really wrote a BigTIFF: II means little-endian, and + is 43, the
    // BigTIFF version number, where a classic TIFF has 42.
    ASSERT_EQ(readFile(path("big.tif")).substr(0, 4), std::string("II+\0", 4));
    const ImageDecoder decoder = makeDecoder();
    const SourceInspection inspection = decoder.inspector().inspect(path("big.tif"));
    // RightTop is the sixth orientation name, so the value is 6, and the 23 by 14 picture is
    // displayed as 14 by 23.
    EXPECT_EQ(inspection.orientation, Determination<std::int64_t>::known(6));
    EXPECT_EQ(inspection.displayPixelSize, (PixelSize{14, 23}));
    const DecodedImage decoded =
        decoder.decode(path("big.tif"), ResourceLimits::defaults(), OrientationPolicy::normalize);
    EXPECT_TRUE(decoded.orientationWasNormalized);
    ASSERT_TRUE(runTool("convert " + path("big.tif") + " -auto-orient -depth 8 RGBA:" + path("upright.rgba")));
    // Compared without tolerance, since nothing on this path loses precision.
    EXPECT_EQ(rgbaOf(decoded.image), readFile(path("upright.rgba")));
}
