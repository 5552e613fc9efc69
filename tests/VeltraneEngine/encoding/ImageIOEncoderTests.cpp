/*
 * Checks the built-in JPEG and PNG encoders: which settings they refuse, what they record about a
 * write, and what ends up in the file. The usual path wraps an image in a reference, encodes it,
 * then searches the output for marker bytes or decodes it and compares samples. Two tests look at
 * the writing itself, one comparing files byte for byte with a write from a whole copy of the
 * samples, the other stopping a write part-way from a callback that sees the rows. Where
 * cancellation matters, its scope must be open before encode is called.
 */
#include <algorithm>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/CanonicalRaster.h"
#include "VeltraneEngine/pixels/PixelComparison.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"

namespace veltrane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::referenceOf;

// The needle's length comes from the string_view, so a pattern with zero bytes inside must be
// passed with an explicit length; a bare literal ends at its first zero.
bool contains(const Bytes& haystack, std::string_view needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Turns an expected throw into a value that can be compared whole. If nothing is thrown it records
// a failure and returns a filler error, so the caller's comparison still has something to work on.
// Exceptions of other types are not caught.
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

platform::PlatformImage gradientImage(platform::ColourSpace::Ptr space = platform::ColourSpace::sRGB())
{
    // Each pixel is one 32-bit RGBA word. The factors keep the colour channels within a byte, at
    // most 240, 220 and 130, so they never run into each other; x = 3, y = 2 gives 0x30281940.
    // Column 3 has alpha 0x40, which gives the image real transparency.
    std::vector<std::uint32_t> colours;
    for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            colours.push_back(((x * 16) << 24) | ((y * 20) << 16) | (((x + y) * 5) << 8) | (x == 3 ? 0x40u : 0xFFu));
    return testing::rgbaImage(16, 12, colours, std::move(space));
}

EncodingSettings pngSettings()
{
    EncodingSettings settings = EncodingSettings::losslessPNG();
    return settings;
}

TEST(ImageIOEncoder, BuiltInEncodersAndTheirDescriptors)
{
    const auto& builtIn = ImageIOEncoder::builtIn();
    ASSERT_EQ(builtIn.size(), 2u);
    EXPECT_EQ(builtIn[0], ImageIOEncoder::jpeg());
    EXPECT_EQ(builtIn[1], ImageIOEncoder::png());
    const EncoderDescriptor& jpeg = ImageIOEncoder::jpeg()->descriptor();
    const EncoderDescriptor& png = ImageIOEncoder::png()->descriptor();
    EXPECT_EQ(jpeg.id, "imageio.jpeg");
    EXPECT_EQ(png.id, "imageio.png");
    EXPECT_EQ(jpeg.maxPixelDimension, 65535);
    EXPECT_EQ(png.maxPixelDimension, 2147483647);
    EXPECT_EQ(png.bitDepths, (std::vector<std::int64_t>{8, 16}));
    // "Linux 6.1.0": the product name and three numbers.
    EXPECT_EQ(jpeg.version.rfind("Linux ", 0), 0u);
    // Two dots mean three numbers. The prefix test above uses rfind at position 0, which can match
    // at the very start and nowhere else.
    EXPECT_EQ(std::count(jpeg.version.begin(), jpeg.version.end(), '.'), 2);
    EXPECT_EQ(jpeg.version, png.version);
}

TEST(ImageIOEncoder, SettingsAreValidatedBeforeCancellationAndPixels)
{
    // The stop is requested before anything is encoded, and the scope makes it visible to the
    // calls below. An encoder that polled first would report a cancellation in the first two cases
    // and hide the settings error.
    std::stop_source stop;
    stop.request_stop();
    const Cancellation::Scope scope(stop.get_token());
    const auto reference = referenceOf(gradientImage());
    struct Case {
        const char* name;
        std::shared_ptr<const ImageIOEncoder> encoder;
        EncodingSettings settings;
        EngineError expected;
    };
    const Case cases[] = {
        {"lossless JPEG", ImageIOEncoder::jpeg(), pngSettings(),
         EngineError(EngineError::Category::invalidRequest, "Encoder does not write the requested format.",
                     {{"encoder", "imageio.jpeg"}, {"format", "png"}})},
        {"lossy PNG", ImageIOEncoder::png(),
         [] {
             // JPEG settings with the format swapped, which gets past the format check and leaves
             // the lossy compression to be refused.
             auto s = EncodingSettings::jpeg(0.5);
             s.format = ImageFormat::png;
             return s;
         }(),
         EngineError(EngineError::Category::invalidRequest, "This encoder has no lossy mode.",
                     {{"encoder", "imageio.png"}})},
        {"valid settings meet the cancellation", ImageIOEncoder::png(), pngSettings(),
         EngineError(EngineError::Category::cancelled, "The operation was cancelled.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { c.encoder->encode(reference, c.settings); }), c.expected);
    }
}

TEST(ImageIOEncoder, ParametersRecordQualityAndOrientation)
{
    struct Case {
        const char* name;
        std::shared_ptr<const ImageIOEncoder> encoder;
        EncodingSettings settings;
        std::int64_t orientation;
        std::map<std::string, std::string> parameters;
    };
    // The orientation becomes a parameter in the turned cases and is left out when it is 1.
    // Quality is written as text that keeps a decimal, so 1 becomes "1.0", and PNG has no quality
    // entry.
    const Case cases[] = {
        {"JPEG 0.85 upright",
         ImageIOEncoder::jpeg(),
         EncodingSettings::jpeg(0.85),
         1,
         {{"kCGImageDestinationLossyCompressionQuality", "0.85"}}},
        {"JPEG 1 turned",
         ImageIOEncoder::jpeg(),
         EncodingSettings::jpeg(1.0),
         6,
         {{"kCGImageDestinationLossyCompressionQuality", "1.0"}, {"kCGImagePropertyOrientation", "6"}}},
        {"PNG turned", ImageIOEncoder::png(), pngSettings(), 6, {{"kCGImagePropertyOrientation", "6"}}},
        {"PNG upright", ImageIOEncoder::png(), pngSettings(), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedImage encoded = c.encoder->encode(referenceOf(gradientImage(), c.orientation), c.settings);
        EXPECT_EQ(encoded.applied.parameters, c.parameters);
        EXPECT_EQ(encoded.applied.encoder, c.encoder->descriptor());
        EXPECT_EQ(encoded.applied.compression, c.settings.compression);
        EXPECT_FALSE(encoded.applied.search.has_value());
        EXPECT_TRUE(encoded.applied.iccProfileEmbedded);
        EXPECT_TRUE(encoded.warnings.empty());
        if (c.orientation == 1) {
            EXPECT_FALSE(encoded.applied.orientationTagWritten.has_value());
            EXPECT_FALSE(contains(encoded.data, std::string_view("Exif\0\0", 6)) || contains(encoded.data, "eXIf"));
        } else {
            // Both turned cases use orientation 6, and the byte pattern below depends on that: tag
            // 0x0112, type 3, count 1, then the value 6. The explicit length of 10 keeps its zero
            // bytes.
            EXPECT_EQ(encoded.applied.orientationTagWritten, c.orientation);
            // The tag's value sits in IFD0 as a big-endian SHORT.
            EXPECT_TRUE(contains(encoded.data, std::string_view("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06", 10)));
        }
    }
}

// The luma component's sampling factors in the JPEG's frame header (0x22 for
// 4:2:0, 0x11 for 4:4:4); 0 when there is no frame header.
int lumaSampling(const Bytes& jpeg)
{
    // From i come two bytes of marker, two of length, one of precision, four of height and width,
    // one component count and one component identifier, so the first component's sampling byte is
    // at i + 11. The scan starts at 2, past the file's opening marker, and the bound keeps i + 11
    // inside the data.
    for (std::size_t i = 2; i + 11 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2))
            return jpeg[i + 11];
    return 0;
}

TEST(ImageIOEncoder, JPEGChromaSamplingIsTheOneAsked)
{
    using Chroma = ChromaSubsampling;
    EXPECT_EQ(std::vector<Chroma>(ImageIOEncoder::jpeg()->chromaChoices().begin(),
                                  ImageIOEncoder::jpeg()->chromaChoices().end()),
              (std::vector<Chroma>{Chroma::yuv420, Chroma::yuv444}));
    EXPECT_TRUE(ImageIOEncoder::png()->chromaChoices().empty());
    struct Case {
        std::optional<Chroma> asked;
        int sampling;
        std::optional<std::string> recorded;
    };
    // Asking for nothing gives the same 4:2:0 sampling as asking for yuv420, but the parameter is
    // recorded just for an explicit request. Quality is 1.0, so the highest quality does not
    // switch the sampling by itself.
    for (const Case& c : {Case{std::nullopt, 0x22, std::nullopt}, Case{Chroma::yuv420, 0x22, "yuv420"},
                          Case{Chroma::yuv444, 0x11, "yuv444"}}) {
        SCOPED_TRACE(c.sampling);
        EncodingSettings settings = EncodingSettings::jpeg(1.0);
        settings.chroma = c.asked;
        const EncodedImage encoded = ImageIOEncoder::jpeg()->encode(referenceOf(gradientImage()), settings);
        EXPECT_EQ(lumaSampling(encoded.data), c.sampling);
        const auto recorded = encoded.applied.parameters.find("chromaSubsampling");
        // Folds a missing entry into an empty optional, so one comparison covers both the recorded
        // and the unrecorded case.
        EXPECT_EQ(recorded == encoded.applied.parameters.end() ? std::nullopt : std::optional(recorded->second),
                  c.recorded);
    }
}

TEST(ImageIOEncoder, PNGKeepsEverySampleAndTheProfile)
{
    const auto p3 = platform::ColourSpace::displayP3();
    struct Case {
        const char* name;
        platform::PlatformImage image;
    };
    // The grey samples are stored low byte first, so they read 0x0201, 0xFEFF and 0x8000. PNG
    // stores 16-bit samples high byte first, so the bytes have to be swapped on the way; these
    // values change when swapped, so a missed swap would show.
    const Case cases[] = {
        {"RGBA in Display P3", gradientImage(p3)},
        {"16-bit little-endian grey", testing::makeImage({3,
                                                          1,
                                                          16,
                                                          16,
                                                          platform::AlphaInfo::none,
                                                          platform::ByteOrder::order16Little,
                                                          platform::ColourSpace::genericGrayGamma2_2(),
                                                          {0x01, 0x02, 0xFF, 0xFE, 0x00, 0x80}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedImage encoded = ImageIOEncoder::png()->encode(referenceOf(c.image), pngSettings());
        const auto decoded = platform::platformDecoder::decodeFrame0("public.png", encoded.data, {});
        EXPECT_EQ(PixelComparison::compare(decoded, c.image).outcome, PixelComparison::Outcome::identical);
        ASSERT_TRUE(decoded.colourSpace());
        const auto expected = c.image.colourSpace()->iccData();
        const auto actual = decoded.colourSpace()->iccData();
        // The four-iterator form compares lengths as well, so a truncated profile does not pass.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin(), actual.end()));
    }
}

TEST(ImageIOEncoder, AnImageWithoutColourSpaceIsWrittenWithoutProfile)
{
    testing::ImageDescription imageDescription{
        2, 1, 8, 24, platform::AlphaInfo::none, platform::ByteOrder::defaultOrder, nullptr, {10, 20, 30, 40, 50, 60}};
    for (const auto& encoder : ImageIOEncoder::builtIn()) {
        SCOPED_TRACE(encoder->descriptor().id);
        const EncodingSettings settings =
            encoder->descriptor().format == ImageFormat::jpeg ? EncodingSettings::jpeg(0.9) : pngSettings();
        const EncodedImage encoded = encoder->encode(referenceOf(testing::makeImage(imageDescription)), settings);
        EXPECT_FALSE(encoded.applied.iccProfileEmbedded);
        // These are the marks a profile would leave: ICC_PROFILE opens a JPEG's profile segment,
        // and iCCP names PNG's profile chunk.
        EXPECT_FALSE(contains(encoded.data, "ICC_PROFILE") || contains(encoded.data, "iCCP"));
    }
}

TEST(ImageIOEncoder, PlannedXMPIsCarriedOrReportedAsNotCarried)
{
    const std::string packet = testing::xmpPacket("image/test");
    // A JPEG segment's length field has 16 bits and so ends at 65,535, which a packet of this size
    // passes; PNG chunk lengths have four bytes.
    const std::string large = testing::xmpPacket("image/test", 70'000);
    const std::string broken = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF";
    struct Case {
        const char* name;
        std::shared_ptr<const ImageIOEncoder> encoder;
        std::optional<OutputMetadata> metadata;
        bool carried;
        bool warned;
    };
    // A packet is either carried or reported by one warning, and without a packet there is
    // neither. A packet that cannot be written does not fail the encode: the image is still
    // returned.
    const Case cases[] = {
        {"no metadata", ImageIOEncoder::jpeg(), std::nullopt, false, false},
        {"metadata without a packet", ImageIOEncoder::jpeg(),
         testing::metadataWith(MetadataPolicy::clean, std::nullopt), false, false},
        {"JPEG packet", ImageIOEncoder::jpeg(), testing::metadataWith(MetadataPolicy::professional, packet), true,
         false},
        {"PNG packet", ImageIOEncoder::png(), testing::metadataWith(MetadataPolicy::privacy, packet), true, false},
        {"packet that does not parse", ImageIOEncoder::jpeg(), testing::metadataWith(MetadataPolicy::preserve, broken),
         false, true},
        {"JPEG packet larger than one segment", ImageIOEncoder::jpeg(),
         testing::metadataWith(MetadataPolicy::preserve, large), false, true},
        {"PNG has no segment limit", ImageIOEncoder::png(), testing::metadataWith(MetadataPolicy::preserve, large),
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodingSettings settings =
            c.encoder->descriptor().format == ImageFormat::jpeg ? EncodingSettings::jpeg(0.8) : pngSettings();
        settings.metadata = c.metadata;
        const EncodedImage encoded = c.encoder->encode(referenceOf(gradientImage()), settings);
        // Works because the packet is stored as plain text in both formats; a compressed packet
        // would not be found.
        EXPECT_EQ(contains(encoded.data, "image/test"), c.carried);
        if (c.carried)
            EXPECT_EQ(encoded.applied.parameters.at("metadata"),
                      "XMP from policy " + std::string(rawValue(c.metadata->policy)));
        else
            EXPECT_EQ(encoded.applied.parameters.count("metadata"), 0u);
        // Asserted, since the lines below index the first warning.
        ASSERT_EQ(encoded.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(encoded.warnings[0].code, EngineWarning::Code::metadataNotCarried);
            EXPECT_EQ(encoded.warnings[0].message.rfind("The planned metadata could not be written", 0), 0u);
        }
    }
}

TEST(ImageIOEncoder, FilesEqualTheStraightCopyWrittenWhole)
{
    // The encoder reads the image's rows as the writer asks for them; each file
    // must be the one the whole straight copy of the samples gives.
    const std::int64_t width = 19, height = 70;
    // Fills a tightly packed image with a repeatable pattern; byte 7 is 7 * 53 + 1 = 372, kept as
    // 116. Nothing holds colour below alpha, so the premultiplied cases also contain values larger
    // than their alpha.
    auto bytes = [&](std::int64_t bytesPerPixel) {
        std::vector<std::uint8_t> values(static_cast<std::size_t>(width * height * bytesPerPixel));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<std::uint8_t>((i * 53 + i / 7) & 0xFF);
        return values;
    };
    // 256 RGB entries, so an index byte of any value has a colour.
    std::vector<std::uint8_t> table(3 * 256);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::uint8_t>(255 - i % 251);
    using platform::AlphaInfo;
    using platform::ByteOrder;
    using platform::ColourSpace;
    struct Case {
        const char* name;
        testing::ImageDescription description;
    };
    const Case cases[] = {
        {"8-bit RGBA premultiplied, first",
         {width, height, 8, 32, AlphaInfo::premultipliedFirst, ByteOrder::order32Little, ColourSpace::sRGB(),
          bytes(4)}},
        {"16-bit RGBA premultiplied, little-endian",
         {width, height, 16, 64, AlphaInfo::premultipliedLast, ByteOrder::order16Little, ColourSpace::displayP3(),
          bytes(8)}},
        {"8-bit RGB with a skipped byte",
         {width, height, 8, 32, AlphaInfo::noneSkipLast, ByteOrder::defaultOrder, ColourSpace::sRGB(), bytes(4)}},
        {"16-bit grey",
         {width, height, 16, 16, AlphaInfo::none, ByteOrder::defaultOrder, ColourSpace::genericGrayGamma2_2(),
          bytes(2)}},
        {"8-bit grey with alpha, no colour space",
         {width, height, 8, 16, AlphaInfo::last, ByteOrder::defaultOrder, nullptr, bytes(2)}},
        {"indexed",
         {width, height, 8, 8, AlphaInfo::none, ByteOrder::defaultOrder,
          ColourSpace::indexed(ColourSpace::sRGB(), table), bytes(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::PlatformImage image = testing::makeImage(c.description);
        const auto raster = CanonicalRaster::straightCopy(image);
        ASSERT_TRUE(raster);
        const platform::ImageDestination::Pixels whole{raster->width,    raster->height,   raster->colourChannels(),
                                                       raster->hasAlpha, raster->bitDepth, raster->samples};
        for (const auto& encoder : ImageIOEncoder::builtIn()) {
            SCOPED_TRACE(encoder->descriptor().id);
            const bool jpeg = encoder->descriptor().format == ImageFormat::jpeg;
            // These options must mirror what the encoder sets from its own inputs: the
            // orientation, the profile and, for JPEG, the quality. Whole files are compared, so a
            // difference in one of them fails the test even when the pixels agree.
            platform::ImageDestination::Options options;
            if (jpeg)
                options.lossyQuality = 0.6;
            options.orientation = 5;
            // An indexed image's rows are written expanded, in its base space's profile.
            if (const ColourSpace::Ptr& space = image.colourSpace())
                options.iccProfile =
                    (space->model() == platform::ColourModel::indexed ? space->baseSpace() : space)->iccData();
            const EncodedImage encoded =
                encoder->encode(referenceOf(image, 5), jpeg ? EncodingSettings::jpeg(0.6) : pngSettings());
            EXPECT_EQ(encoded.data,
                      platform::ImageDestination::write(jpeg ? "public.jpeg" : "public.png", whole, options).bytes);
        }
    }
}

// Opaque 8-bit RGB noise in four bytes a pixel, in sRGB.
platform::PlatformImage noiseImage(std::int64_t width, std::int64_t height)
{
    testing::ImageDescription description;
    description.width = width;
    description.height = height;
    description.alpha = platform::AlphaInfo::noneSkipLast;
    description.bytes.resize(static_cast<std::size_t>(width * height * 4));
    // The start must not be zero, because the xorshift steps would then stay at zero forever. A
    // fixed start gives the same image in each run, and noise compresses poorly, so the output is
    // large.
    std::uint32_t state = 2463534242u;
    for (std::uint8_t& byte : description.bytes) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return testing::makeImage(description);
}

// A stop requested while a photograph-sized file is written, with a packet
// large enough that a JPEG's output has grown several times before its first
// row: at the first row, a middle one, and the last. The encoder polls every 64
// rows, so the first two end cancelled at the next poll with nothing held (the
// address sanitizer watches that); a stop after the last poll lets the write
// finish, and the file is whole.
TEST(ImageIOEncoder, AStopRequestedInsideAWriteEndsItCancelledWithNothingHeld)
{
    const std::int64_t width = 4000, height = 3000;
    const PreparedReference reference = referenceOf(noiseImage(width, height));
    const OutputMetadata metadata =
        testing::metadataWith(MetadataPolicy::professional, testing::xmpPacket("image/jpeg", 60'000));
    const EngineError cancelled(EngineError::Category::cancelled, "The operation was cancelled.");
    for (const auto& builtIn : ImageIOEncoder::builtIn()) {
        const bool jpeg = builtIn->descriptor().format == ImageFormat::jpeg;
        EncodingSettings settings = jpeg ? EncodingSettings::jpeg(0.8) : pngSettings();
        settings.metadata = metadata;
        for (const std::int64_t stopRow : {std::int64_t{0}, height / 2, height - 1}) {
            SCOPED_TRACE(builtIn->descriptor().id + " asked to stop at row " + std::to_string(stopRow));
            std::stop_source stop;
            // A new source and scope for each run, since a stop cannot be taken back once
            // requested.
            const Cancellation::Scope scope(stop.get_token());
            std::int64_t rowsAsked = 0;
            // The callback counts rows and requests the stop from inside the write. It holds
            // references to stop and rowsAsked, which are declared earlier and so outlive the
            // encoder.
            const ImageIOEncoder encoder(builtIn->descriptor(), [&](std::int64_t y) {
                ++rowsAsked;
                if (y == stopRow)
                    stop.request_stop();
            });
            // Rounds stopRow up to a multiple of 64, the next row at which the encoder polls: 0
            // stays 0, 1500 gives 1536, and 2999 gives 3008, which is past the last row, so that
            // write finishes.
            const std::int64_t nextPoll = (stopRow + 63) / 64 * 64;
            if (nextPoll < height) {
                EXPECT_EQ(errorOf([&] { (void)encoder.encode(reference, settings); }), cancelled);
                // The callback sees the polling row before the poll ends the write, hence the
                // extra one: a stop at row 0 counts 1 row, and a stop at row 1500 counts 1537.
                EXPECT_EQ(rowsAsked, nextPoll + 1);
                continue;
            }
            const EncodedImage encoded = encoder.encode(reference, settings);
            EXPECT_EQ(rowsAsked, height);
            EXPECT_EQ(encoded.applied.parameters.at("metadata"), "XMP from policy professional");
            const platform::PlatformImage decoded = platform::platformDecoder::decodeFrame0(
                jpeg ? "public.jpeg" : "public.png", encoded.data, [] {});
            EXPECT_EQ(decoded.width(), width);
            EXPECT_EQ(decoded.height(), height);
        }
    }
}

TEST(ImageIOEncoder, AFormatTheSystemCannotWriteIsRefused)
{
    // A descriptor that claims a format the platform writer does not have. The settings must name
    // the same format, or the error about a format the encoder does not write could come in place
    // of the one expected here.
    EncoderDescriptor descriptor = ImageIOEncoder::png()->descriptor();
    descriptor.id = "imageio.heic";
    descriptor.format = ImageFormat::heic;
    const ImageIOEncoder encoder(descriptor);
    EncodingSettings settings = pngSettings();
    settings.format = ImageFormat::heic;
    EXPECT_EQ(errorOf([&] { encoder.encode(referenceOf(gradientImage()), settings); }),
              EngineError(EngineError::Category::unsupportedFormat, "The system has no encoder for this format.",
                          {{"format", "heic"}}));
}

} // namespace
} // namespace veltrane
