/*
 * Checks how an approved subject mask is applied to a decoded image, which masks are refused, and
 * what the isolation report says about the background. The mask tests build a small mask and an
 * opaque image with distinctMask and decodedOf, hand the mask out through ScriptedMasks and read
 * the result back as alpha values. Refusals are caught by errorOf and compared by expectRefusal.
 * sourceDigest ties mask and source together: approvedMask gets it once inside the reference and
 * once as a separate argument, and the two must agree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/IsolationStage.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using Category = EngineError::Category;

namespace {

// No source file is hashed in these tests. The text has the length of a SHA-256 digest in hex, and
// the refusal test gets its mismatch from 64 times 'b' instead.
const std::string sourceDigest(64, 'a');

// Hands out one mask, or throws what it is given; counts the questions.
class ScriptedMasks : public SubjectMaskProviding {
public:
    // Must be set before mask() is called without a failure, because dereferencing an empty
    // optional is undefined.
    std::optional<SubjectMask> stored;
    // Wins over stored: once this is set, later calls throw it even though a mask is there.
    std::optional<EngineError> failure;
    int asked = 0;

    SubjectMask mask(const SubjectMaskReference&) override
    {
        // Counted before the throw, so a request that fails counts as well.
        ++asked;
        if (failure)
            throw *failure;
        return *stored;
    }
};

// Every value differs, so any misplaced sample shows.
SubjectMask distinctMask(std::int64_t width, std::int64_t height)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height));
    // The cast wraps at 256, but the step of 17 is odd, so values repeat only after 256 samples. A
    // 3 × 2 mask gets 10, 27, 44, 61, 78 and 95.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(10 + i * 17);
    return SubjectMask({width, height}, bytes);
}

// Opaque RGBA pixels, so the masked alpha is exactly the mask value.
DecodedImage decodedOf(std::int64_t width, std::int64_t height, OrientationPolicy policy, std::int64_t tag)
{
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(width * height));
    // Shifting the index by 8 bits leaves the low byte, the alpha, at FF. The second pixel becomes
    // 0x102031FF, so the colours differ while the opacity does not.
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = 0x102030FFu + static_cast<std::uint32_t>(i << 8);
    auto image = veltrane::testing::rgbaImage(width, height, colours);
    return DecodedImage{std::move(image), {}, {width, height}, tag, policy, false};
}

std::vector<std::uint8_t> alphaOf(const platform::PlatformImage& image)
{
    std::vector<std::uint8_t> alpha;
    // Addresses each line through row(y) and takes the fourth byte of each pixel, which gives the
    // same row order as the bytes of a mask.
    for (std::int64_t y = 0; y < image.height(); ++y)
        for (std::int64_t x = 0; x < image.width(); ++x)
            alpha.push_back(image.row(y)[x * 4 + 3]);
    return alpha;
}

EngineError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    // This category differs from the one expectRefusal wants, so a body that throws nothing fails
    // there. Exceptions of other types are not caught here and fail the test by themselves.
    return EngineError(Category::internalFailure, "nothing was thrown");
}

void expectRefusal(const EngineError& error, std::string_view message)
{
    // The context is compared as a whole, so an additional entry fails the test just as a missing
    // one does.
    EXPECT_EQ(error.category(), Category::invalidRequest);
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.context(), (EngineError::Context{{"issue", "isolation"}, {"refusal", "invalidMask"}}));
}

} // namespace

TEST(IsolationStage, MaskCoversTheUprightRegionWhateverTheStoredOrientation)
{
    // Upright the image is 3 wide and 2 high, like its mask; under preserveTag the
    // pixels stay as stored, turned sideways for 5 to 8.
    const SubjectMask mask = distinctMask(3, 2);
    auto masks = std::make_shared<ScriptedMasks>();
    masks->stored = mask;
    const SubjectMaskReference reference = mask.reference(sourceDigest);
    const std::vector<std::uint8_t> expected(mask.bytes().begin(), mask.bytes().end());

    {
        // Tag 1 with normalised pixels is the plain case: alpha must equal the mask bytes without
        // any turning.
        const DecodedImage masked = isolationStage::approvedMask(decodedOf(3, 2, OrientationPolicy::normalize, 1),
                                                                 reference, sourceDigest, masks);
        EXPECT_EQ(alphaOf(masked.image), expected);
    }
    for (std::int64_t tag = 1; tag <= 8; ++tag) {
        const bool sideways = tag >= 5;
        // For tags 5 to 8 width and height are swapped, so the 3 × 2 upright image is stored as 2
        // × 3.
        const DecodedImage stored = decodedOf(sideways ? 2 : 3, sideways ? 3 : 2, OrientationPolicy::preserveTag, tag);
        const DecodedImage masked = isolationStage::approvedMask(stored, reference, sourceDigest, masks);
        // The result keeps the stored size and tag, which means that the mask is turned to fit the
        // pixels and not the pixels to fit the mask.
        EXPECT_EQ(masked.pixelSize, stored.pixelSize) << "tag " << tag;
        EXPECT_EQ(masked.orientationTag, tag);
        // Turning the masked result upright must bring the mask back in its own order. A mask
        // turned the wrong way would have the right size but permuted values. Tag 1 needs no turn
        // and is compared directly.
        const platform::PlatformImage upright = tag == 1 ? masked.image : ImageDecoder::turnUpright(masked.image, tag);
        EXPECT_EQ(alphaOf(upright), expected) << "tag " << tag;
    }
}

TEST(IsolationStage, RefusesAMaskThatDoesNotBelongToThisImage)
{
    const SubjectMask mask = distinctMask(3, 2);
    const SubjectMaskReference reference = mask.reference(sourceDigest);
    auto masks = std::make_shared<ScriptedMasks>();
    masks->stored = mask;
    const DecodedImage decoded = decodedOf(3, 2, OrientationPolicy::normalize, 1);

    // Made for an earlier version of the file: refused before the provider is asked.
    expectRefusal(errorOf([&] { (void)isolationStage::approvedMask(decoded, reference, std::string(64, 'b'), masks); }),
                  isolationStage::differentSourceMessage);
    // The count is read before the later cases, which share the same provider and may raise it.
    EXPECT_EQ(masks->asked, 0);
    expectRefusal(errorOf([&] { (void)isolationStage::approvedMask(decoded, reference, sourceDigest, nullptr); }),
                  isolationStage::noProviderMessage);

    struct Case {
        const char* name;
        SubjectMaskReference reference;
        DecodedImage decoded;
    };
    SubjectMaskReference otherDigest = reference;
    otherDigest.maskSHA256 = std::string(64, 'c');
    SubjectMaskReference otherSize = reference;
    // Swapping the sides keeps the count at 6 samples, so a check of the byte count alone would
    // not notice this case.
    otherSize.size = {2, 3};
    const Case cases[] = {
        {"another mask's digest", otherDigest, decoded},
        {"another size in the reference", otherSize, decoded},
        {"decoded at another size", reference, decodedOf(3, 3, OrientationPolicy::normalize, 1)},
        // Upright 3 × 2 is stored 2 × 3 under orientation 6, not 3 × 2.
        {"stored unturned", reference, decodedOf(3, 2, OrientationPolicy::preserveTag, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source digest matches in all these cases, so the refusal comes from the mask or its
        // size and not from the earlier source check.
        expectRefusal(errorOf([&] { (void)isolationStage::approvedMask(c.decoded, c.reference, sourceDigest, masks); }),
                      isolationStage::mismatchMessage);
    }

    // The provider's own refusal passes unchanged.
    masks->failure = EngineError(Category::invalidRequest, "gone", {{"issue", "isolation"}});
    const EngineError passed =
        errorOf([&] { (void)isolationStage::approvedMask(decoded, reference, sourceDigest, masks); });
    EXPECT_EQ(passed.message(), "gone");
}

TEST(IsolationStage, ReportNamesTheReferenceAndTheBackground)
{
    // The report is built from the reference alone; no mask or provider is needed. The three
    // values differ, so a swapped field shows.
    const SubjectMaskReference reference{std::string(64, 'd'), {4, 5}, sourceDigest};
    TransformRequest transform;
    const IsolationReport report = isolationStage::report(reference, transform, ImageFormat::png);
    EXPECT_EQ(report.maskSHA256, reference.maskSHA256);
    EXPECT_EQ(report.maskSize, reference.size);
    EXPECT_EQ(report.sourceSHA256, sourceDigest);
    // Compared with the function's own result here; the wording itself is pinned in the next test.
    EXPECT_EQ(report.background, isolationStage::backgroundStatement(transform, ImageFormat::png));
    EXPECT_EQ(report.statement, IsolationReport::approvedMaskStatement);
}

TEST(IsolationStage, BackgroundStatements)
{
    const RGBColour white = RGBColour::white();
    const RGBColour mixed{0.25, 0.5, 0};
    struct Case {
        std::optional<RGBColour> flatten;
        CanvasBackground background;
        ImageFormat format;
        const char* expected;
    };
    // The cases fix the precedence: a flatten colour with JPEG comes first, then a coloured
    // canvas, then kept transparency. They also fix the number format: whole values get a decimal
    // such as 1.0, and one third is written with sixteen digits.
    const Case cases[] = {
        {white, CanvasBackground::transparent(), ImageFormat::jpeg,
         "Flattened onto sRGB (1.0, 1.0, 1.0), as explicitly set."},
        {mixed, CanvasBackground::colour(white), ImageFormat::jpeg,
         "Flattened onto sRGB (0.25, 0.5, 0.0), as explicitly set."},
        // The flatten colour counts only for JPEG.
        {white, CanvasBackground::transparent(), ImageFormat::png, "Transparency kept in the PNG output."},
        {white, CanvasBackground::colour(mixed), ImageFormat::webp,
         "Composited onto the canvas background sRGB (0.25, 0.5, 0.0)."},
        {std::nullopt, CanvasBackground::transparent(), ImageFormat::webp, "Transparency kept in the WEBP output."},
        {std::nullopt, CanvasBackground::transparent(), ImageFormat::heic, "Transparency kept in the HEIC output."},
        {std::nullopt, CanvasBackground::transparent(), ImageFormat::tiff, "Transparency kept in the TIFF output."},
        {std::nullopt, CanvasBackground::transparent(), ImageFormat::jpeg, "Transparency kept in the JPEG output."},
        {std::nullopt, CanvasBackground::colour({0.1, 1.0 / 3, 1}), ImageFormat::jpeg,
         "Composited onto the canvas background sRGB (0.1, 0.3333333333333333, 1.0)."},
    };
    for (const Case& test : cases) {
        TransformRequest transform;
        transform.flattenBackground = test.flatten;
        transform.background = test.background;
        EXPECT_EQ(isolationStage::backgroundStatement(transform, test.format), test.expected);
    }
}
