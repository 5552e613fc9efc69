/*
 * Checks that a subject mask survives storage as a PNG and is refused when its size or digest does
 * not match. A mask is built from a size and raw grey bytes, written by pngData and read back by
 * fromPNG, which needs the expected size and the SHA-256 of those raw bytes. Refusals share one
 * category and context, so the tests tell them apart by message. The last test turns a mask
 * through the stored orientations and back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "VeltraneEngine/subject/SubjectMask.h"

using namespace veltrane;

namespace {

using Category = EngineError::Category;

const EngineError::Context invalidMaskContext{{"issue", "isolation"}, {"refusal", "invalidMask"}};

// Turns a thrown error into a value that can be compared whole. If the body throws nothing, the
// internalFailure returned here differs from the expected refusals, so the comparison fails.
// Exceptions of other types pass through to the test framework.
EngineError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    return EngineError(Category::internalFailure, "nothing was thrown");
}

// As 37 is odd, the values do not repeat within the first 256 bytes: 0, 37, 74 and so on, with
// index 7 wrapping to 259 - 256 = 3. A pixel that is moved or lost therefore changes the mask.
std::vector<std::uint8_t> ramp(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 37 % 256);
    return bytes;
}

// The chunk types of a PNG in file order.
std::vector<std::string> chunkTypes(const std::vector<std::uint8_t>& png)
{
    std::vector<std::string> types;
    // The walk starts after the 8-byte signature. The bound keeps the length and type within the
    // data.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                     (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        // The 12 bytes are the length, type and checksum fields, 4 each. The length field counts
        // the chunk's data alone.
        at += 12 + length;
    }
    return types;
}

} // namespace

TEST(SubjectMask, DigestIsOfTheRawBytes)
{
    const SubjectMask mask({3, 2}, {0, 1, 2, 3, 4, 5});
    EXPECT_EQ(mask.sha256(), "17e88db187afd62c16e5debf3e6527cd006bc012bc90b51a810cd80c2d511f43");
    EXPECT_EQ(mask.size(), (PixelSize{3, 2}));
    EXPECT_EQ(mask, SubjectMask({3, 2}, {0, 1, 2, 3, 4, 5}));
    // The digest covers the bytes without the size, so these two masks share one digest. Equality
    // has to compare the size as well.
    EXPECT_NE(mask, SubjectMask({2, 3}, {0, 1, 2, 3, 4, 5}));

    const SubjectMaskReference reference = mask.reference("source");
    EXPECT_EQ(reference, (SubjectMaskReference{mask.sha256(), {3, 2}, "source"}));
}

TEST(SubjectMask, RefusesBytesThatDoNotFillTheSize)
{
    // The rows with a zero side and the negative one have a byte count equal to width times
    // height, for example -1 × -6 = 6. Comparing the product with the count would let them
    // through, so each side must be positive.
    const struct {
        PixelSize size;
        std::size_t count;
    } cases[] = {{{3, 2}, 5}, {{3, 2}, 7}, {{0, 2}, 0}, {{3, 0}, 0}, {{-1, -6}, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.description() + " with " + std::to_string(c.count));
        EXPECT_EQ(errorOf([&] { SubjectMask(c.size, std::vector<std::uint8_t>(c.count)); }),
                  EngineError(Category::invalidRequest, "The subject mask does not match the image size.",
                              invalidMaskContext));
    }
}

TEST(SubjectMask, PNGIsPlainEightBitGreyAndReloadsToTheSameMask)
{
    const SubjectMask mask({7, 5}, ramp(35));
    const std::vector<std::uint8_t> png = mask.pngData();
    // The signature takes 8 bytes and the IHDR chunk 25, so this guards the fixed offsets read
    // below.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png[24], 8); // bit depth
    EXPECT_EQ(png[25], 0); // colour type grey
    // Extra chunks such as a gamma or a profile could make a reader convert the samples, and the
    // digest would then no longer match.
    for (const std::string& type : chunkTypes(png))
        EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type;

    EXPECT_EQ(SubjectMask::fromPNG(png, {7, 5}, mask.sha256()), mask);
}

TEST(SubjectMask, ReloadRefusals)
{
    const SubjectMask mask({7, 5}, ramp(35));
    const std::vector<std::uint8_t> png = mask.pngData();
    const std::vector<std::uint8_t> notAnImage(64, 0x42);
    // Forty bytes keep the signature and the complete IHDR, 33 bytes together, and 7 bytes of the
    // next chunk. The header still declares 7 by 5, so the refusal has to come from the pixels
    // that cannot be read.
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 40);
    const std::string otherDigest(64, 'a');
    // Data that cannot be decoded gets the same message as a wrong size. The digest message stands
    // for pixels that fit the size but are not the expected ones.
    const struct {
        const char* name;
        std::span<const std::uint8_t> bytes;
        PixelSize size;
        std::string digest;
        const char* message;
    } cases[] = {
        {"other width", png, {6, 5}, mask.sha256(), "The stored subject mask does not match the image size."},
        {"other height", png, {7, 6}, mask.sha256(), "The stored subject mask does not match the image size."},
        {"not an image", notAnImage, {7, 5}, mask.sha256(), "The stored subject mask does not match the image size."},
        {"empty", {}, {7, 5}, mask.sha256(), "The stored subject mask does not match the image size."},
        {"truncated", truncated, {7, 5}, mask.sha256(), "The stored subject mask does not match the image size."},
        {"zero size", png, {0, 0}, mask.sha256(), "The stored subject mask does not match the image size."},
        {"other digest", png, {7, 5}, otherDigest, "The stored subject mask has changed since it was approved."},
        {"upper-case digest",
         png,
         {7, 5},
         "17E8" + mask.sha256().substr(4),
         "The stored subject mask has changed since it was approved."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { SubjectMask::fromPNG(c.bytes, c.size, c.digest); }),
                  EngineError(Category::invalidRequest, c.message, invalidMaskContext));
    }
}

TEST(SubjectMask, AnotherPNGLayoutIsReadAsDeviceGreyAndTheDigestDecides)
{
    // Grey with alpha: opaque pixels keep their samples, a transparent one reads as black.
    const std::vector<std::uint8_t> grey{10, 200, 90, 255};
    // Sample and alpha alternate, so pixel n has its sample at 2n and its alpha at 2n + 1.
    std::vector<std::uint8_t> greyAlpha;
    for (const std::uint8_t value : grey)
        greyAlpha.insert(greyAlpha.end(), {value, 255});
    platform::ImageDestination::Pixels pixels;
    pixels.width = 2;
    pixels.height = 2;
    pixels.colourChannels = 1;
    pixels.hasAlpha = true;
    pixels.samples = greyAlpha;
    const auto opaque = platform::ImageDestination::write("public.png", pixels, {}).bytes;
    const SubjectMask expected({2, 2}, grey);
    EXPECT_EQ(SubjectMask::fromPNG(opaque, {2, 2}, expected.sha256()), expected);

    // Index 3 is the alpha of the second pixel, whose sample is 200. It now reads as 0, so the
    // digest of the original greys no longer fits, while that of {10, 0, 90, 255} does.
    greyAlpha[3] = 0;
    pixels.samples = greyAlpha;
    const auto holed = platform::ImageDestination::write("public.png", pixels, {}).bytes;
    EXPECT_EQ(errorOf([&] {
                  SubjectMask::fromPNG(holed, {2, 2}, expected.sha256());
              }).message(),
              "The stored subject mask has changed since it was approved.");
    EXPECT_EQ(SubjectMask::fromPNG(holed, {2, 2}, SubjectMask({2, 2}, {10, 0, 90, 255}).sha256()).bytes()[1], 0);
}

TEST(SubjectMask, TurningAnUprightMaskIntoAnyStoredOrientationAndBackRestoresIt)
{
    // The sides differ so that an orientation which swaps width and height shows in the result.
    const SubjectMask mask({5, 3}, ramp(15));
    const auto image = SubjectAnalyser::maskImage(mask.bytes(), 5, 3);
    ASSERT_TRUE(image);
    // 6 and 8 undo each other; every other orientation undoes itself.
    const auto inverse = [](std::int64_t orientation) {
        return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
    };
    // Orientation 1 is already upright and is left out. Turning the upright image with the inverse
    // orientation produces the pixels as a file with this orientation would store them.
    for (std::int64_t orientation = 2; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const platform::PlatformImage stored = ImageDecoder::turnUpright(*image, inverse(orientation));
        const platform::PlatformImage upright = ImageDecoder::turnUpright(stored, orientation);
        // The size is asserted before the copy, because memcpy reads 5 bytes from each of 3 rows.
        ASSERT_EQ(upright.width(), 5);
        ASSERT_EQ(upright.height(), 3);
        std::vector<std::uint8_t> bytes(15);
        // Copying row by row keeps the test independent of any padding between the image's rows.
        for (std::int64_t y = 0; y < 3; ++y)
            std::memcpy(bytes.data() + y * 5, upright.row(y), 5);
        EXPECT_EQ(SubjectMask({5, 3}, bytes), mask);
        // Orientations 5 to 8 exchange the sides, so the stored image is 3 wide and not 5.
        EXPECT_EQ(stored.width(), orientation >= 5 ? 3 : 5);
    }
}
