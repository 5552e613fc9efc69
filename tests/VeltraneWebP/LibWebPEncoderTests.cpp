/*
 * Encodes small made-up pictures through LibWebPEncoder and judges either the EngineError it
 * throws or the file and settings record it returns. A test builds an image, wraps it in a Job
 * whose description must agree with that image, then adjusts orientation, metadata or time budget
 * before encoding. Successful files are read back with libwebp's own mux and decode calls, so the
 * chunks and pixels are checked apart from what the encoder reports. Refusals go through errorOf,
 * and many of those inputs break several rules at once, so the error that comes back also shows
 * the order of the checks.
 */
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/mux.h>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneWebP/LibWebPEncoder.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourSpace;
using veltrane::testing::ImageDescription;
using veltrane::testing::makeImage;
using Bytes = std::vector<std::uint8_t>;
using Parameters = std::map<std::string, std::string>;

namespace {

// The encoder the workspace builds: method 4, transparent colours kept, no
// sharp YUV, lossless level left to the effort policy.
const LibWebPEncoder workspaceEncoder(LibWebPEncoder::Options{});

// An RGBA picture with a gradient, a little texture, alpha from the pattern
// when wanted (a transparent corner keeps its colour values).
platform::PlatformImage picture(std::int64_t width, std::int64_t height, bool withAlpha,
                                ColourSpace::Ptr space = ColourSpace::sRGB())
{
    ImageDescription imageDescription;
    imageDescription.width = width;
    imageDescription.height = height;
    imageDescription.alpha = withAlpha ? AlphaInfo::last : AlphaInfo::noneSkipLast;
    imageDescription.space = std::move(space);
    // Rows are packed without padding, width * 4 bytes each, which lets the lossless test compare
    // decoded bytes with the source index for index.
    imageDescription.bytes.resize(static_cast<std::size_t>(width * height * 4));
    std::uint8_t* p = imageDescription.bytes.data();
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x, p += 4) {
            // The casts wrap modulo 256 and so put jumps in the gradient: x = 36 gives 252, x = 37
            // gives 259, stored as 3.
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0x3F);
            // Without alpha the spare byte is 0, so a coder that mistook it for alpha would
            // produce a fully transparent picture. With alpha, a 48 × 32 picture has alpha 0 where
            // x < 16 and y < 10, and 128 to 255 elsewhere.
            p[3] = !withAlpha ? 0 : (x < width / 3 && y < height / 3) ? 0 : static_cast<std::uint8_t>(128 + (x & 127));
        }
    }
    return makeImage(imageDescription);
}

// A reference and WebP settings; lossless when quality is absent.
struct Job {
    PreparedReference reference;
    EncodingSettings settings;
};

// Wraps an image in a WebP job. The description is filled in here rather than read by the encoder
// from the image, so a caller whose picture has alpha passes straightAlpha when the result's alpha
// matters.
Job job(const platform::PlatformImage& image, std::optional<double> quality, bool straightAlpha = false)
{
    Job j{{image, {}}, {}};
    j.reference.description.pixelSize = {image.width(), image.height()};
    j.reference.description.alpha = straightAlpha ? AlphaRepresentation::straight : AlphaRepresentation::none;
    j.settings.format = ImageFormat::webp;
    // Tests whether a quality is present, not its value: 0.0 would still select lossy coding.
    j.settings.compression = quality ? Compression::lossy(*quality) : Compression::lossless();
    return j;
}

// Replaces the job's whole metadata with one that preserves an XMP packet. An empty packet still
// counts as present, unlike a job on which this is never called.
void setXMP(Job& j, const Bytes& packet)
{
    OutputMetadata metadata;
    metadata.policy = MetadataPolicy::preserve;
    metadata.xmp = packet;
    j.settings.metadata = metadata;
}

// Reads one chunk of a WebP file. An unparsable file and a missing chunk both give nullopt, while
// a chunk of length zero gives an empty vector. The code must be four characters long, hence the
// trailing space in "XMP ".
std::optional<Bytes> chunk(const Bytes& file, const char* fourcc)
{
    const WebPData data{file.data(), file.size()};
    // The 0 tells the mux not to copy the data, so the file's bytes have to stay alive until
    // WebPMuxDelete.
    WebPMux* mux = WebPMuxCreate(&data, 0);
    if (!mux)
        return std::nullopt;
    WebPData payload;
    std::optional<Bytes> result;
    // The payload points at memory that the caller does not own, so it is copied out before the
    // mux is deleted.
    if (WebPMuxGetChunk(mux, fourcc, &payload) == WEBP_MUX_OK)
        result = Bytes(payload.bytes, payload.bytes + payload.size);
    WebPMuxDelete(mux);
    return result;
}

// R, G, B, A of the decoded file, and whether the file declares alpha.
std::pair<Bytes, bool> decodeRGBA(const Bytes& file)
{
    // Any failure returns empty bytes and false, which the callers notice through their check of
    // the decoded size.
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
        return {};
    int width = 0, height = 0;
    std::uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
    if (!pixels)
        return {};
    // Widening before the multiplication keeps the byte count out of int arithmetic. The copy
    // comes first because WebPFree then releases the decoder's buffer.
    Bytes out(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    WebPFree(pixels);
    return {out, features.has_alpha != 0};
}

// Returns the EngineError that encoding throws. Other exception types pass through to GoogleTest.
// If nothing is thrown, the test is marked failed and a placeholder error is returned, because the
// caller still needs a value to compare.
EngineError errorOf(const ImageEncoding& encoder, const Job& j)
{
    try {
        encoder.encode(j.reference, j.settings);
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "the encoding succeeded";
    return EngineError(EngineError::Category::internalFailure, "none");
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

} // namespace

// Pins the order of refusals: orientation, size, colour model, bit depth. The 16-bit grey picture
// breaks three of these rules when tagged 6, so the message received shows which check ran first.
TEST(LibWebPEncoder, RefusesWhatWebPCannotHoldBeforeAnyPixelWork)
{
    const EngineError::Context encoder{{"encoder", "libwebp"}};
    const EngineError orientation(EngineError::Category::invalidRequest,
                                  "WebP output cannot carry an orientation tag; normalise orientation.", encoder);
    const EngineError tooLarge(EngineError::Category::invalidRequest, "WebP is limited to 16,383 pixels per side.",
                               encoder);
    const EngineError needsRGB(EngineError::Category::invalidRequest,
                               "The libwebp adapter needs an RGB prepared reference.", encoder);
    const EngineError needsEightBit(EngineError::Category::invalidRequest,
                                    "The libwebp adapter needs an 8-bit prepared reference.", encoder);
    // One-bit pictures are cheap at any size and reach the 8-bit test only
    // once every earlier check has passed.
    auto oneBit = [](std::int64_t width, std::int64_t height, ColourSpace::Ptr space) {
        // The row size is rounded up to whole bytes before it is multiplied by the height: 16383
        // one-bit pixels need 2048 bytes, so the largest picture takes about 32 MiB instead of the
        // 1 GiB of a four-byte layout.
        return makeImage({width, height, 1, 1, AlphaInfo::none, ByteOrder::defaultOrder, std::move(space),
                          Bytes(static_cast<std::size_t>((width + 7) / 8 * height), 0)});
    };
    const platform::PlatformImage grey16 = makeImage(
        {2, 2, 16, 16, AlphaInfo::none, ByteOrder::order16Little, ColourSpace::genericGrayGamma2_2(), Bytes(8, 0)});
    const platform::PlatformImage rgba16 =
        makeImage({1, 1, 16, 64, AlphaInfo::last, ByteOrder::order16Little, ColourSpace::sRGB(), Bytes(8, 0)});
    const platform::PlatformImage grey8 = makeImage(
        {2, 1, 8, 8, AlphaInfo::none, ByteOrder::defaultOrder, ColourSpace::genericGrayGamma2_2(), Bytes(2, 0)});
    const platform::PlatformImage uncoloured =
        makeImage({1, 1, 8, 32, AlphaInfo::last, ByteOrder::defaultOrder, nullptr, Bytes(4, 0)});
    const platform::PlatformImage wide = oneBit(16384, 1, ColourSpace::sRGB());
    const platform::PlatformImage tall = oneBit(1, 16384, ColourSpace::sRGB());
    const platform::PlatformImage largest = oneBit(16383, 16383, ColourSpace::sRGB());

    struct Case {
        const char* name;
        // Points at the images declared above, which must outlive the table.
        const platform::PlatformImage* image;
        std::int64_t orientationTag;
        std::optional<double> quality;
        EngineError expected;
    };
    // Lossy and lossless rows are mixed because these refusals do not depend on the coding mode.
    // The sizes sit on both sides of the limit: 16384 is refused on either axis, while 16383 ×
    // 16383 gets as far as the bit-depth check.
    const std::vector<Case> cases = {
        {"orientation 6, lossless, 16-bit grey", &grey16, 6, std::nullopt, orientation},
        {"orientation 6, lossy, 16-bit grey", &grey16, 6, 0.8, orientation},
        {"orientation 0", &grey16, 0, 0.8, orientation},
        {"16384 wide, orientation 1", &wide, 1, 0.8, tooLarge},
        {"16384 high", &tall, 1, std::nullopt, tooLarge},
        {"16383 × 16383 passes the size check", &largest, 1, std::nullopt, needsEightBit},
        {"8-bit grey", &grey8, 1, 0.8, needsRGB},
        {"16-bit grey: the colour model comes first", &grey16, 1, 0.8, needsRGB},
        {"no colour space", &uncoloured, 1, std::nullopt, needsRGB},
        {"16-bit RGBA", &rgba16, 1, std::nullopt, needsEightBit},
    };
    for (const Case& c : cases) {
        Job j = job(*c.image, c.quality);
        // Tags 6 and 0 are both refused; 1 lets the job go on to the next check.
        j.reference.description.orientationTag = c.orientationTag;
        EXPECT_EQ(errorOf(workspaceEncoder, j), c.expected) << c.name;
    }

    const platform::PlatformImage small = picture(8, 8, true);
    // The two values just outside 0 to 9. The encoder is constructed before errorOf enters its try
    // block, so the refusal has to come from encode and not from the constructor.
    for (const std::int32_t level : {-1, 10}) {
        EXPECT_EQ(
            errorOf(LibWebPEncoder({.losslessLevel = level}), job(small, std::nullopt)),
            EngineError(EngineError::Category::invalidRequest, "The WebP lossless level must be 0 to 9.", encoder))
            << level;
    }
    // A lossless level is not examined in lossy coding.
    const Job lossy = job(small, 0.5);
    EXPECT_NO_THROW(LibWebPEncoder({.losslessLevel = 10}).encode(lossy.reference, lossy.settings));

    std::stop_source stop;
    stop.request_stop();
    // The scope lasts until the end of the test body, so this check stands after the encode that
    // must succeed. The picture and settings are valid, which leaves cancellation as the reason to
    // stop.
    const Cancellation::Scope scope(stop.get_token());
    EXPECT_EQ(errorOf(workspaceEncoder, job(small, 0.8)),
              EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
}

// Compares the full parameter map of each encode, so an extra or missing entry fails as much as a
// wrong value, then checks the record against the chunks and pixels in the file itself.
TEST(LibWebPEncoder, RecordsTheCodingSettingsAndTheChunksItAttached)
{
    const platform::PlatformImage opaque = picture(48, 32, false);
    const platform::PlatformImage translucent = picture(48, 32, true);
    const Bytes srgbProfile(ColourSpace::sRGB()->iccData().begin(), ColourSpace::sRGB()->iccData().end());
    // Taken from the platform's own profile, so the expected count follows the profile in use
    // instead of a fixed number.
    const std::string iccBytes = std::to_string(srgbProfile.size());
    const Bytes packet = bytesOf("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    const Bytes emptyPacket;

    struct Case {
        const char* name;
        LibWebPEncoder encoder;
        const platform::PlatformImage* image;
        bool straightAlpha;
        std::optional<double> quality;
        std::optional<Bytes> xmp;
        Parameters expected;
    };
    // Lossy quality is recorded times 100 with two decimals, 0.555 as "55.50". In lossless rows
    // the preset level settles method and quality: level 0 gives method 0 although the encoder's
    // own method is 4, and level 6 gives 4 and 75.0. The level 3 set on the lossy encoder leaves
    // no entry.
    const std::vector<Case> cases = {
        {"the workspace's lossy encoder at 0.8",
         workspaceEncoder,
         &opaque,
         false,
         0.8,
         std::nullopt,
         {{"method", "4"},
          {"lossless", "0"},
          {"quality", "80.00"},
          {"use_sharp_yuv", "0"},
          {"exact", "1"},
          {"ICCP chunk bytes", iccBytes}}},
        {"lossy with sharp YUV, loose transparent colours and a packet",
         LibWebPEncoder({.method = 6, .preserveTransparentColour = false, .sharpYUV = true, .losslessLevel = 3}),
         &translucent,
         true,
         0.555,
         packet,
         {{"method", "6"},
          {"lossless", "0"},
          {"quality", "55.50"},
          {"use_sharp_yuv", "1"},
          {"exact", "0"},
          {"ICCP chunk bytes", iccBytes},
          {"XMP chunk bytes", std::to_string(packet.size())}}},
        {"lossless at an explicit level 0 with an empty packet",
         LibWebPEncoder({.losslessLevel = 0}),
         &translucent,
         true,
         std::nullopt,
         emptyPacket,
         {{"lossless preset level", "0"},
          {"lossless preset chosen by", "explicit setting"},
          {"lossless", "1"},
          {"method", "0"},
          {"quality (lossless effort)", "0.0"},
          {"exact", "1"},
          {"ICCP chunk bytes", iccBytes},
          {"XMP chunk bytes", "0"}}},
        {"lossless by the effort policy",
         workspaceEncoder,
         &opaque,
         false,
         std::nullopt,
         packet,
         {{"lossless preset level", "6"},
          {"lossless preset chosen by", "effort policy (ADR 0018)"},
          {"lossless", "1"},
          {"method", "4"},
          {"quality (lossless effort)", "75.0"},
          {"exact", "1"},
          {"ICCP chunk bytes", iccBytes},
          {"XMP chunk bytes", std::to_string(packet.size())}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job j = job(*c.image, c.quality, c.straightAlpha);
        // A row without a packet leaves the metadata unset, and the file must then have no XMP
        // chunk; an empty packet must still produce a chunk of zero bytes.
        if (c.xmp)
            setXMP(j, *c.xmp);
        const EncodedImage result = c.encoder.encode(j.reference, j.settings);
        EXPECT_EQ(result.applied.parameters, c.expected);
        EXPECT_TRUE(result.applied.iccProfileEmbedded);
        EXPECT_EQ(result.applied.encoder, c.encoder.descriptor());
        EXPECT_EQ(result.applied.compression, j.settings.compression);
        EXPECT_FALSE(result.applied.orientationTagWritten.has_value());
        EXPECT_FALSE(result.applied.search.has_value());
        EXPECT_TRUE(result.warnings.empty());
        EXPECT_EQ(chunk(result.data, "ICCP"), srgbProfile);
        EXPECT_EQ(chunk(result.data, "XMP "), c.xmp);

        const auto [decoded, hasAlpha] = decodeRGBA(result.data);
        // Fatal, because the loop below indexes the source image by the decoded size. A file that
        // failed to decode has size 0 and stops here too.
        ASSERT_EQ(decoded.size(), static_cast<std::size_t>(c.image->width() * c.image->height() * 4));
        EXPECT_EQ(hasAlpha, c.straightAlpha);
        if (!c.quality) {
            // Lossless and exact: every byte as the reference holds it (opaque without alpha).
            const auto source = c.image->bytes();
            for (std::size_t i = 0; i < decoded.size(); ++i)
                ASSERT_EQ(decoded[i], (i % 4 == 3 && !c.straightAlpha) ? 255 : source[i]) << "byte " << i;
        }
    }
}

// Checks which lossless level the policy picks from pixel count and time budget. The first two
// sizes differ by a single pixel, so moving the threshold, or changing whether it is inclusive,
// breaks one of them.
TEST(LibWebPEncoder, TheEffortPolicyDecidesTheLosslessLevelAtItsBoundary)
{
    struct Case {
        std::int64_t width;
        std::int64_t height;
        std::optional<double> budget;
        const char* level;
    };
    // The same 256-pixel picture gets level 0 with a budget of 0.1 and level 6 with 0.2.
    // Comparisons with NaN are false, so a rewritten condition could easily send that row to level
    // 6; it has to stay at 0.
    const std::vector<Case> cases = {
        {2000, 1900, std::nullopt, "6"}, // 3,800,000 pixels: an estimate of exactly 2 s
        {1871, 2031, std::nullopt, "0"}, // 3,800,001 pixels
        {16, 16, 0.1, "0"},
        {16, 16, std::numeric_limits<double>::quiet_NaN(), "0"},
        {16, 16, 0.2, "6"},
    };
    for (const Case& c : cases) {
        // Flat pictures keep the large cases quick to code.
        const platform::PlatformImage image =
            makeImage({c.width, c.height, 8, 24, AlphaInfo::none, ByteOrder::defaultOrder, ColourSpace::sRGB(),
                       Bytes(static_cast<std::size_t>(c.width * c.height * 3), 90)});
        Job j = job(image, std::nullopt);
        j.settings.timeBudgetSeconds = c.budget;
        const EncodedImage result = workspaceEncoder.encode(j.reference, j.settings);
        EXPECT_EQ(result.applied.parameters.at("lossless preset level"), c.level) << c.width << " × " << c.height;
        EXPECT_EQ(result.applied.parameters.at("lossless preset chosen by"), "effort policy (ADR 0018)");
        const auto [decoded, hasAlpha] = decodeRGBA(result.data);
        // Shows that the file decodes at full size; the pixel values are not compared here.
        EXPECT_EQ(decoded.size(), static_cast<std::size_t>(c.width * c.height * 4));
    }
}

TEST(LibWebPEncoder, AnIndexedReferenceIsCodedInItsBaseSpaceWithThatProfile)
{
    // Three bytes per entry: index 0 is red and index 1 is blue, in Display P3 values.
    const ColourSpace::Ptr palette = ColourSpace::indexed(ColourSpace::displayP3(), {255, 0, 0, 0, 0, 255});
    const platform::PlatformImage image =
        makeImage({4, 1, 8, 8, AlphaInfo::none, ByteOrder::defaultOrder, palette, {0, 1, 1, 0}});
    const Job j = job(image, std::nullopt);
    const EncodedImage result = workspaceEncoder.encode(j.reference, j.settings);
    const auto p3 = ColourSpace::displayP3()->iccData();
    EXPECT_EQ(chunk(result.data, "ICCP"), Bytes(p3.begin(), p3.end()));
    EXPECT_EQ(result.applied.parameters.at("ICCP chunk bytes"), std::to_string(p3.size()));
    // Indices 0, 1, 1, 0 become red, blue, blue, red with alpha 255. The table values arrive
    // unconverted, which is why the embedded profile has to be the base space's.
    EXPECT_EQ(decodeRGBA(result.data).first, Bytes({255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255}));
}

TEST(LibWebPEncoder, DescribesItselfAndChecksTheSettingsFirst)
{
    const EncoderDescriptor& d = workspaceEncoder.descriptor();
    // libwebp packs its version as one byte each for major, minor and revision, so 0x010203 would
    // read "1.2.3".
    const int v = WebPGetDecoderVersion();
    EXPECT_EQ(d.id, "libwebp");
    EXPECT_EQ(d.name, "libwebp");
    EXPECT_EQ(d.implementation, EncoderDescriptor::Implementation::bundled);
    EXPECT_EQ(d.version,
              std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF));
    EXPECT_EQ(d.version, LibWebPEncoder::libraryVersion());
    EXPECT_EQ(d.format, ImageFormat::webp);
    EXPECT_TRUE(d.supportsLossless);
    EXPECT_TRUE(d.supportsLossy);
    EXPECT_EQ(d.bitDepths, std::vector<std::int64_t>{8});
    EXPECT_TRUE(d.supportsAlpha);
    EXPECT_FALSE(d.supportsGrayscale);
    EXPECT_TRUE(d.embedsICCProfile);
    EXPECT_FALSE(d.writesOrientationTag);
    EXPECT_EQ(d.maxPixelDimension, 16383);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(d.uncontrolledParameters,
              (std::vector<std::string>{"lossy chroma subsampling (always 4:2:0 in WebP lossy)",
                                        "alpha plane compression level (libwebp default)"}));
    EXPECT_EQ(d.internalMemoryFactorLossless, 8.0);
    EXPECT_EQ(d.internalMemoryFactorLossy, 5.0);
    EXPECT_EQ(d.internalMemoryFactorLossyOpaque, 2.0);
    EXPECT_FALSE(d.searchesLosslessCandidates);
    // 48 MiB, that is 48 × 1,048,576 bytes.
    EXPECT_EQ(d.internalMemoryFixedBytesLossless, 50331648);
    // The descriptor must not vary with the options, so an encoder with quite different settings
    // has to give an equal one.
    EXPECT_EQ(LibWebPEncoder({.method = 0, .preserveTransparentColour = false, .sharpYUV = true, .losslessLevel = 9})
                  .descriptor(),
              d);

    // The descriptor's check comes before every refusal of the encoder's own.
    const platform::PlatformImage grey16 = makeImage(
        {2, 2, 16, 16, AlphaInfo::none, ByteOrder::order16Little, ColourSpace::genericGrayGamma2_2(), Bytes(8, 0)});
    Job wrongFormat = job(grey16, 0.8);
    wrongFormat.reference.description.orientationTag = 6;
    wrongFormat.settings.format = ImageFormat::png;
    EXPECT_EQ(errorOf(workspaceEncoder, wrongFormat),
              EngineError(EngineError::Category::invalidRequest, "Encoder does not write the requested format.",
                          {{"encoder", "libwebp"}, {"format", "png"}}));
    // The lossy setting accepts 1.5 when the job is built, outside errorOf; the range is enforced
    // on encoding.
    Job badQuality = job(grey16, 1.5);
    badQuality.reference.description.orientationTag = 6;
    EXPECT_EQ(errorOf(workspaceEncoder, badQuality),
              EngineError(EngineError::Category::invalidRequest, "Lossy quality must be between 0 and 1.",
                          {{"encoder", "libwebp"}}));
}
