/*
 * Encodes small generated images, in places damages or swaps the bytes, and checks what the
 * verifier reports. The usual route is rgbaReference for pixels and description, encode for the
 * bytes and the applied encoding, verifyBytes for the verdict and checkOf for a single structural
 * check. A verdict has separate parts for structure, exact pixels, profile, perceptual quality and
 * metadata, and one failing part is enough to fail the whole. The last test compares an output
 * with its source file in place of a prepared reference.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <vector>

#include "VeltraneEngine/colour/ICCProfileSummary.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/encoding/LosslessPNGEncoder.h"
#include "VeltraneEngine/encoding/PNGWriter.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/LosslessReduction.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/verification/OutputVerifier.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using Identifier = VerificationCheck::Identifier;
using CheckOutcome = VerificationCheck::Outcome;
using ExactOutcome = ExactPixelVerification::Outcome;

namespace {

// An sRGB RGBA reference with straight alpha, opaque unless told otherwise.
PreparedReference rgbaReference(std::int64_t width, std::int64_t height, std::uint8_t cornerAlpha = 0xFF)
{
    // Each colour is packed as red, green, blue and alpha from the high byte down. Pixel (2, 1)
    // has red 18, green 13 and blue 15, which gives 0x120D0FFF.
    std::vector<std::uint32_t> colours;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            colours.push_back(std::uint32_t((x * 9) & 0xFF) << 24 | std::uint32_t((y * 13) & 0xFF) << 16 |
                              std::uint32_t(((x + y) * 5) & 0xFF) << 8 | 0xFF);
    // Only the last pixel, at the bottom right, takes the given alpha, so a single translucent
    // pixel can be tested in an otherwise opaque image.
    colours.back() = (colours.back() & 0xFFFFFF00u) | cornerAlpha;
    PreparedReference reference = veltrane::testing::referenceOf(veltrane::testing::rgbaImage(width, height, colours));
    // The checks take their expected values from this description, so it has to agree with the
    // pixels built above.
    reference.description.colourModel = "RGB";
    reference.description.alpha = AlphaRepresentation::straight;
    reference.description.iccProfile = ICCProfileSummary::of(platform::ColourSpace::sRGB());
    return reference;
}

// Pairs a file with the encoding it is said to have. Tests can replace the bytes and keep the
// applied settings, which is how damaged or foreign files reach the verifier.
struct Encoded {
    platform::SharedBytes bytes;
    AppliedEncoding applied;
};

Encoded encode(const PreparedReference& reference, ImageFormat format, Compression compression)
{
    EncodingSettings settings;
    settings.format = format;
    settings.compression = compression;
    const auto& encoder = CodecRegistry::standard().encoder(settings);
    EncodedImage image = encoder->encode(reference, settings);
    // Moving the data out leaves the applied settings untouched, so they can still be read
    // afterwards.
    return {std::make_shared<const std::vector<std::uint8_t>>(std::move(image.data)), image.applied};
}

OutputVerifier verifier() { return OutputVerifier(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>())); }

// The returned reference points into the verification, which must outlive it. An absent check
// throws and so fails the test, since some verdicts hold fewer checks than others.
const VerificationCheck& checkOf(const OutputVerification& v, Identifier identifier)
{
    for (const auto& c : v.structural.checks)
        if (c.check == identifier)
            return c;
    throw std::runtime_error("no such check");
}

// By default no perceptual assessment is requested, so tests that depend on one pass a request of
// their own.
OutputVerification verifyBytes(const Encoded& encoded, const PreparedReference& reference,
                               PerceptualAssessmentRequest request = PerceptualAssessmentRequest::none())
{
    return verifier().verify(encoded.bytes, "out", reference, encoded.applied, ResourceLimits::defaults(), request);
}

} // namespace

TEST(OutputVerifier, ALosslessPNGPassesAndADamagedChunkFailsDecodingWithTheStructureMessage)
{
    const PreparedReference reference = rgbaReference(40, 30);
    Encoded png = encode(reference, ImageFormat::png, Compression::lossless());
    const OutputVerification good = verifyBytes(png, reference, PerceptualAssessmentRequest::measure());
    EXPECT_TRUE(good.passed()) << good.toJson().dump(1);
    EXPECT_TRUE(good.exactPixelsConfirmed());
    // Measuring was requested, yet a lossless PNG is not assessed perceptually: its exact pixels
    // carry the verdict.
    EXPECT_EQ(good.perceptual, PerceptualVerification::notAssessed);
    // The size is asserted first because the loop indexes ten entries. The checks must come in the
    // declared order of the identifiers.
    ASSERT_EQ(good.structural.checks.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(good.structural.checks[i].check, VerificationCheck::identifierNames.allCases()[i]);
    EXPECT_EQ(checkOf(good, Identifier::pixelDimensions).expected, "40 \u00D7 30");
    EXPECT_EQ(checkOf(good, Identifier::transparency).actual, "alpha channel");
    EXPECT_EQ(OutputVerification::fromJson(good.toJson()), good);

    // The encoded bytes are shared and const, so the damage is done to a copy.
    auto damaged = std::make_shared<std::vector<std::uint8_t>>(*png.bytes);
    // The type name takes 4 bytes, so an offset of 10 from its start lands on the seventh byte of
    // the chunk's data. Flipping one bit there leaves the header readable but breaks the checksum.
    const std::string text(damaged->begin(), damaged->end());
    (*damaged)[text.find("IDAT") + 10] ^= 0x01;
    png.bytes = damaged;
    const OutputVerification bad = verifyBytes(png, reference);
    EXPECT_FALSE(bad.passed());
    EXPECT_EQ(checkOf(bad, Identifier::decodable).outcome, CheckOutcome::failed);
    EXPECT_EQ(checkOf(bad, Identifier::decodable).detail, "PNG chunk checksum does not match its data.");
    EXPECT_EQ(bad.exactPixels.outcome, ExactOutcome::notAttempted);
    EXPECT_EQ(bad.exactPixels.reason, "The output did not decode.");
    // Decoding is the one check that fails. What the header declares is still right, and the pixel
    // comparison is reported as not attempted instead of as a second failure.
    ASSERT_EQ(bad.structural.failedChecks().size(), 1u);
}

TEST(OutputVerifier, BytesTheInspectorRefusesGiveFileReadableAlone)
{
    const PreparedReference reference = rgbaReference(8, 8);
    // The 64 equal bytes match no image signature. The applied settings come from a real encode,
    // so the bytes are the one thing wrong.
    Encoded junk{std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(64, 7)),
                 encode(reference, ImageFormat::png, Compression::lossless()).applied};
    const OutputVerification v = verifyBytes(junk, reference);
    ASSERT_EQ(v.structural.checks.size(), 1u);
    EXPECT_EQ(v.structural.checks[0].check, Identifier::fileReadable);
    EXPECT_EQ(v.structural.checks[0].outcome, CheckOutcome::failed);
    EXPECT_TRUE(v.structural.checks[0].detail.has_value());
    EXPECT_EQ(v.exactPixels.outcome, ExactOutcome::notAttempted);
    EXPECT_EQ(v.exactPixels.reason, "The output could not be read.");
    // The expected profile is still reported so that the verdict shows what was wanted, while the
    // actual profile and the output stay empty.
    EXPECT_EQ(v.profile.outcome, ProfileVerification::Outcome::notAvailable);
    EXPECT_EQ(v.profile.expected, reference.description.iccProfile);
    EXPECT_FALSE(v.profile.actual);
    EXPECT_FALSE(v.output);
    EXPECT_FALSE(v.passed());
}

TEST(OutputVerifier, OtherDimensionsAreNotDecoded)
{
    const PreparedReference reference = rgbaReference(20, 10);
    // One extra column is enough: 21 by 10 against a reference of 20 by 10.
    const Encoded png = encode(rgbaReference(21, 10), ImageFormat::png, Compression::lossless());
    const OutputVerification v = verifyBytes(png, reference);
    const std::string text = "Not decoded: the declared dimensions differ from the prepared reference.";
    EXPECT_EQ(checkOf(v, Identifier::pixelDimensions).outcome, CheckOutcome::failed);
    // The decoding check is not applicable here, not failed, because the dimensions check already
    // reports the cause. The same text explains both the skipped decoding and the skipped pixel
    // comparison.
    EXPECT_EQ(checkOf(v, Identifier::decodable).outcome, CheckOutcome::notApplicable);
    EXPECT_EQ(checkOf(v, Identifier::decodable).detail, text);
    EXPECT_EQ(v.exactPixels.outcome, ExactOutcome::notAttempted);
    EXPECT_EQ(v.exactPixels.reason, text);
}

TEST(OutputVerifier, AJPEGOfAnOpaqueAlphaReferencePassesTransparencyAndOneTranslucentPixelFailsIt)
{
    const PreparedReference opaque = rgbaReference(48, 32);
    const Encoded jpeg = encode(opaque, ImageFormat::jpeg, Compression::lossy(0.9));
    const OutputVerification measured = verifyBytes(jpeg, opaque, PerceptualAssessmentRequest::measure());
    // JPEG cannot store alpha. Nothing is lost when the reference is opaque throughout, so the
    // check passes and says why.
    EXPECT_EQ(checkOf(measured, Identifier::transparency).outcome, CheckOutcome::passed);
    EXPECT_EQ(checkOf(measured, Identifier::transparency).actual, "opaque (reference alpha was fully opaque)");
    // Lossy compression does not require exact pixels, so their comparison does not apply and the
    // measured quality takes its place. Without a policy the measurement is recorded but cannot
    // fail the output.
    EXPECT_EQ(measured.exactPixels.outcome, ExactOutcome::notApplicable);
    EXPECT_EQ(measured.exactPixels.requirement, ExactPixelVerification::Requirement::notRequired);
    EXPECT_EQ(measured.perceptual, PerceptualVerification::measured);
    ASSERT_TRUE(measured.quality);
    EXPECT_FALSE(measured.quality->policy);
    EXPECT_TRUE(measured.passed()) << measured.toJson().dump(1);

    // An alpha of 254 in one corner pixel is the smallest step from opaque. The same JPEG is used
    // again, so the alpha of the reference alone changes the outcome.
    const PreparedReference translucent = rgbaReference(48, 32, 254);
    const OutputVerification v = verifyBytes(jpeg, translucent);
    EXPECT_EQ(checkOf(v, Identifier::transparency).outcome, CheckOutcome::failed);
    EXPECT_EQ(checkOf(v, Identifier::transparency).actual, "opaque");

    // Cut short: not decoded, so an enforced policy fails without an assessment.
    const PreparedReference large = rgbaReference(320, 240);
    Encoded cut = encode(large, ImageFormat::jpeg, Compression::lossy(0.9));
    // Keeping the first four fifths leaves the header whole, so the size can still be read while
    // the image data ends early.
    cut.bytes = std::make_shared<const std::vector<std::uint8_t>>(cut.bytes->begin(),
                                                                  cut.bytes->begin() + cut.bytes->size() * 4 / 5);
    const OutputVerification shortened =
        verifyBytes(cut, large, PerceptualAssessmentRequest::enforce(QualityPolicy::provisionalStandard()));
    EXPECT_EQ(checkOf(shortened, Identifier::decodable).detail, "The output did not decode completely.");
    EXPECT_EQ(shortened.perceptual, PerceptualVerification::failed);
    EXPECT_FALSE(shortened.quality);
}

TEST(OutputVerifier, ASearchedCandidatesMeasurementServesOnlyItsOwnBytes)
{
    // The candidate's assessment is made to say something the output's own
    // measurement would not (a low SSIM), so that its use shows.
    const PreparedReference reference = rgbaReference(96, 64);
    const Encoded jpeg = encode(reference, ImageFormat::jpeg, Compression::lossy(0.9));
    const auto enforced = PerceptualAssessmentRequest::enforce(QualityPolicy::provisionalStandard());
    const OutputVerification fresh = verifyBytes(jpeg, reference, enforced);
    ASSERT_TRUE(fresh.quality);
    // The output's own SSIM must be well above the 0.5 set below, or the two sources of
    // measurements could not be told apart.
    ASSERT_GT(fresh.quality->measurements.ssim, 0.9);
    QualityAssessment searched = *fresh.quality;
    searched.measurements.ssim = 0.5;
    // The candidate carries no policy or checks, so whatever appears in a result must have been
    // added by the verification.
    searched.policy.reset();
    searched.checks.clear();
    // The output being verified is the same JPEG in each call. The span names the bytes the
    // candidate claims to have measured, and a match with the output decides whether its
    // measurements are used.
    auto verifyWith = [&](std::span<const std::uint8_t> measuredBytes, const PerceptualAssessmentRequest& request) {
        const OutputVerifier::MeasuredCandidate measured{measuredBytes, searched};
        return verifier().verify(jpeg.bytes, "out", reference, jpeg.applied, ResourceLimits::defaults(), request,
                                 std::nullopt, &measured);
    };

    // The very bytes: the search's measurements, judged by the verification's policy.
    const OutputVerification reused = verifyWith(*jpeg.bytes, enforced);
    ASSERT_TRUE(reused.quality);
    EXPECT_EQ(reused.quality->measurements, searched.measurements);
    EXPECT_EQ(reused.quality->content, fresh.quality->content);
    EXPECT_EQ(reused.quality->policy, QualityPolicy::provisionalStandard());
    EXPECT_EQ(reused.quality->checks,
              QualityCheck::checks(searched.measurements, QualityPolicy::provisionalStandard()));
    // The planted SSIM of 0.5 fails the policy, although the file's own measurement is above 0.9.
    EXPECT_EQ(reused.perceptual, PerceptualVerification::failed);
    // A measure request takes over the same figures but judges nothing, so policy and checks
    // remain empty.
    const OutputVerification measuredOnly = verifyWith(*jpeg.bytes, PerceptualAssessmentRequest::measure());
    ASSERT_TRUE(measuredOnly.quality);
    EXPECT_EQ(measuredOnly.quality->measurements.ssim, 0.5);
    EXPECT_FALSE(measuredOnly.quality->policy);
    EXPECT_TRUE(measuredOnly.quality->checks.empty());

    // Other bytes (one byte changed, or another encoding): the output is measured itself.
    std::vector<std::uint8_t> changed(*jpeg.bytes);
    // The changed copy keeps its length, so comparing sizes would not be enough to tell it from
    // the output.
    changed[changed.size() / 2] ^= 1;
    const Encoded other = encode(reference, ImageFormat::jpeg, Compression::lossy(0.8));
    // The last span is the output without its final byte. It is equal as far as it goes, so the
    // length has to count as well as the content.
    for (std::span<const std::uint8_t> bytes :
         {std::span<const std::uint8_t>(changed), std::span<const std::uint8_t>(*other.bytes),
          std::span<const std::uint8_t>(jpeg.bytes->data(), jpeg.bytes->size() - 1)}) {
        const OutputVerification measuredAgain = verifyWith(bytes, enforced);
        ASSERT_TRUE(measuredAgain.quality);
        EXPECT_EQ(measuredAgain.quality->measurements.ssim, fresh.quality->measurements.ssim);
        EXPECT_EQ(measuredAgain.quality->checks, fresh.quality->checks);
        EXPECT_EQ(measuredAgain.perceptual, fresh.perceptual);
    }
}

TEST(OutputVerification, VerdictsFollowEachPart)
{
    // The steps build on one object, and each changes one part from a known state. Their order
    // matters, because a part left failing would hide the effect of the next change.
    OutputVerification v;
    v.exactPixels = {ExactPixelVerification::Requirement::required, ExactOutcome::visiblyIdentical, std::nullopt,
                     std::nullopt};
    v.profile.outcome = ProfileVerification::Outcome::notAvailable;
    EXPECT_TRUE(v.passed());
    EXPECT_TRUE(v.exactPixelsConfirmed());
    // The same outcome fails while exact pixels are required and is ignored once they are not.
    v.exactPixels.outcome = ExactOutcome::notComparable;
    EXPECT_FALSE(v.passed());
    EXPECT_FALSE(v.exactPixelsConfirmed());
    v.exactPixels.requirement = ExactPixelVerification::Requirement::notRequired;
    EXPECT_TRUE(v.passed());
    v.perceptual = PerceptualVerification::measured;
    EXPECT_TRUE(v.passed());
    v.perceptual = PerceptualVerification::failed;
    EXPECT_FALSE(v.passed());
    // The perceptual part is set back to passing, so that the results below depend on the metadata
    // alone.
    v.perceptual = PerceptualVerification::passed;
    v.metadata = MetadataVerification{};
    // A missing metadata item is reported without failing the output, whereas a thumbnail that is
    // present does fail it.
    v.metadata->missing.push_back(MetadataItem{});
    EXPECT_TRUE(v.passed());
    v.metadata->thumbnailPresent = true;
    EXPECT_FALSE(v.passed());
}

TEST(PerceptualAssessmentRequest, JsonHasExactlyOneCaseKey)
{
    for (const auto& request : {PerceptualAssessmentRequest::none(), PerceptualAssessmentRequest::measure(),
                                PerceptualAssessmentRequest::enforce(QualityPolicy::provisionalHigh())})
        EXPECT_EQ(PerceptualAssessmentRequest::fromJson(request.toJson()), request);
    // A request is written as an object whose single key names the case. A case without a value
    // holds an empty object, and the policy of enforce sits under "_0".
    EXPECT_EQ(PerceptualAssessmentRequest::none().toJson(), Json::parse(R"({"none":{}})"));
    EXPECT_EQ(PerceptualAssessmentRequest::enforce(QualityPolicy::provisionalHigh()).toJson()["enforce"]["_0"],
              QualityPolicy::provisionalHigh().toJson());
    // The texts have two known keys, no key, and a known key beside an unknown one. The last shows
    // that unknown keys are counted too and not skipped.
    for (const char* text : {R"({"none":{},"measure":{}})", R"({})", R"({"none":{},"note":1})"}) {
        try {
            (void)PerceptualAssessmentRequest::fromJson(Json::parse(text));
            // This is reached only if parsing succeeded. It records the failure and lets the loop
            // go on to the remaining texts.
            ADD_FAILURE() << text;
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(std::string(error.what()), json::invalidCaseKeyCount) << text;
        }
    }
}

TEST(OutputVerifier, AnIndexedOutputReadsAsPaletteEntriesAndAnUnstatedOrientationAsOne)
{
    // The fixture is paired with an unrelated reference. That does no harm, since the test reads
    // the bit depth and orientation checks and not the overall verdict.
    const auto palette = ImageInspector::readSource(std::string(VELTRANE_TEST_FIXTURES) + "/decode/palette.png");
    // Palette entries hold 8 bits per component however few bits the indices take, so the file
    // satisfies a reference of 8 bits and fails one of 16.
    for (const std::int64_t bits : {8, 16}) {
        PreparedReference reference = rgbaReference(16, 12);
        reference.description.bitsPerComponent = bits;
        const Encoded encoded{palette, encode(reference, ImageFormat::png, Compression::lossless()).applied};
        const OutputVerification v = verifyBytes(encoded, reference);
        const VerificationCheck& bitDepth = checkOf(v, Identifier::bitDepth);
        EXPECT_EQ(bitDepth.actual, "8 (palette entries)");
        EXPECT_EQ(bitDepth.outcome, bits == 8 ? CheckOutcome::passed : CheckOutcome::failed) << bits;
        // A PNG states no orientation: it compares as 1.
        EXPECT_EQ(checkOf(v, Identifier::orientation).actual, "1");
        EXPECT_EQ(checkOf(v, Identifier::orientation).outcome, CheckOutcome::passed);
    }
}

TEST(OutputVerifier, AnEightBitFileOfASixteenBitReferencePassesOnlyWhenItKeptEverySample)
{
    const PreparedReference narrow = rgbaReference(24, 16);
    // The reference in 16 bits (v × 257), and once more with one sample that no 8-bit value gives.
    const auto sixteenBits = [&](bool extraBit) {
        // Four components of 16 bits make 64 bits per pixel.
        veltrane::testing::ImageDescription wide{24, 16, 16, 64, platform::AlphaInfo::last,
                                                 platform::ByteOrder::order16Big, platform::ColourSpace::sRGB(), {}};
        // Writing a byte twice multiplies it by 257: 0x12 becomes 0x1212, or 18 × 257 = 4626. Such
        // a sample can be stored in 8 bits and restored without loss.
        for (const std::uint8_t sample : veltrane::testing::packedRows(narrow.image))
            wide.bytes.insert(wide.bytes.end(), {sample, sample});
        // In big-endian order byte 1 is the low half of the first red sample. That sample is 0, so
        // it becomes 0x0001, which is no multiple of 257 and differs from the 8-bit file only at
        // full precision.
        if (extraBit)
            wide.bytes[1] ^= 1;
        PreparedReference reference{veltrane::testing::makeImage(wide), narrow.description};
        reference.description.bitsPerComponent = 16;
        return reference;
    };
    const PreparedReference plain = sixteenBits(false);
    EncodedImage searched = LosslessPNGEncoder().encode(plain, EncodingSettings::losslessPNG());
    // Offset 24 is the bit depth in a PNG header, so the file must reach past it.
    ASSERT_GT(searched.data.size(), 24u);
    EXPECT_EQ(searched.data[24], 8) << "the search stores 16 bits of 8-bit values in 8";
    struct Case {
        const char* name;
        Encoded file;
        bool extraBit;
        bool passes;
    };
    // The last two rows use the same file. What differs is the reference, which in the third row
    // has the one sample that 8 bits cannot hold.
    const Case cases[] = {
        {"the lossless search's file", {std::make_shared<const std::vector<std::uint8_t>>(searched.data), searched.applied},
         false, true},
        {"an 8-bit file of the same values", encode(narrow, ImageFormat::png, Compression::lossless()), false, true},
        {"a sample the file rounded", encode(narrow, ImageFormat::png, Compression::lossless()), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputVerification v = verifyBytes(c.file, sixteenBits(c.extraBit));
        EXPECT_EQ(v.passed(), c.passes) << v.toJson().dump(1);
        const VerificationCheck& depth = checkOf(v, Identifier::bitDepth);
        // The check keeps reporting 16 against 8 even when it passes. The detail is there only in
        // that case, to explain why the narrower depth was accepted.
        EXPECT_EQ(depth.expected, "16");
        EXPECT_EQ(depth.actual, "8");
        EXPECT_EQ(depth.outcome, c.passes ? CheckOutcome::passed : CheckOutcome::failed);
        EXPECT_EQ(depth.detail.has_value(), c.passes);
        EXPECT_EQ(v.exactPixels.outcome, c.passes ? ExactOutcome::identical : ExactOutcome::different);
        EXPECT_EQ(OutputVerification::fromJson(v.toJson()), v);
    }
}

// An RGB reference whose pixels are all neutral may be stored as grey; the file
// passes only when its grey space renders the reference's neutrals (the profile
// check compares them) and every pixel reads back as the reference's.
TEST(OutputVerifier, AGreyFileOfAnRGBReferencePassesOnlyWithTheSameNeutralsAndEveryPixelKept)
{
    // The reference's neutrals, and the same with one red sample off neutral.
    const auto neutralReference = [](bool offNeutral) {
        // Each pixel has the same value in red, green and blue. At (1, 1) it is 9 + 13 = 22,
        // giving 0x161616FF.
        std::vector<std::uint32_t> colours;
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 24; ++x) {
                const std::uint32_t v = (x * 9 + y * 13) & 0xFF;
                colours.push_back(v << 24 | v << 16 | v << 8 | 0xFF);
            }
        // Pixel 5 of the first row has the value 45, and flipping the lowest red bit makes it 44,
        // 45, 45. One step in one sample is the least departure from neutral.
        if (offNeutral)
            colours[5] ^= 1u << 24;
        PreparedReference reference =
            veltrane::testing::referenceOf(veltrane::testing::rgbaImage(24, 16, colours));
        reference.description.colourModel = "RGB";
        reference.description.alpha = AlphaRepresentation::straight;
        reference.description.iccProfile = ICCProfileSummary::of(platform::ColourSpace::sRGB());
        return reference;
    };
    const PreparedReference neutral = neutralReference(false);
    EncodedImage searched = LosslessPNGEncoder().encode(neutral, EncodingSettings::losslessPNG());
    ASSERT_GT(searched.data.size(), 25u);
    // Offset 25 is the colour type in a PNG header, where 0 means grey without alpha.
    EXPECT_EQ(searched.data[25], 0) << "the search stores neutral sRGB pixels as grey";
    // The same grey samples under other colour chunks.
    const CanonicalRaster grey =
        *losslessReduction::grey(CanonicalRaster::fromImage(neutral.image)->removingAlpha());
    // The raster is the same in each file written here, so differences between them come from the
    // colour chunk. The time passed to the writer lies an hour ahead, far beyond what an image
    // this small needs.
    const auto greyFile = [&](const std::optional<pngWriter::ProfileChunk>& profile) {
        pngWriter::WriteResult written = pngWriter::write(
            pngWriter::Image::fromRaster(grey), pngWriter::Filter::none, pngWriter::Strategy::standard, 9, profile,
            std::nullopt, std::nullopt, platform::MonotonicClock::now() + std::chrono::hours(1));
        return Encoded{std::make_shared<const std::vector<std::uint8_t>>(std::move(written.file)), searched.applied};
    };
    const auto gamma22Bytes = platform::ColourSpace::genericGrayGamma2_2()->iccData();
    const std::vector<std::uint8_t> gamma22(gamma22Bytes.begin(), gamma22Bytes.end());
    using ProfileOutcome = ProfileVerification::Outcome;
    struct Case {
        const char* name;
        Encoded file;
        bool offNeutral;
        ProfileOutcome profile;
        ExactOutcome pixels;
    };
    // Pixels and profile are judged apart. The off-neutral row keeps an equivalent profile but
    // differs in its pixels, while the gamma 2.2 row has identical samples that would render
    // differently.
    const Case cases[] = {
        {"the lossless search's file",
         {std::make_shared<const std::vector<std::uint8_t>>(searched.data), searched.applied}, false,
         ProfileOutcome::equivalent, ExactOutcome::identical},
        {"grey under an sRGB chunk", greyFile(pngWriter::ProfileChunk::sRGB()), false, ProfileOutcome::equivalent,
         ExactOutcome::identical},
        {"a reference pixel that is not neutral", greyFile(pngWriter::ProfileChunk::sRGB()), true,
         ProfileOutcome::equivalent, ExactOutcome::different},
        {"grey gamma 2.2 renders other neutrals", greyFile(pngWriter::ProfileChunk::iCCP(gamma22)), false,
         ProfileOutcome::unexpectedChange, ExactOutcome::identical},
        {"grey without a colour chunk", greyFile(std::nullopt), false, ProfileOutcome::unexpectedLoss,
         ExactOutcome::identical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputVerification v = verifyBytes(c.file, neutralReference(c.offNeutral));
        // Neither part can make up for the other, so both must hold for the file to pass.
        const bool passes = c.profile == ProfileOutcome::equivalent && c.pixels == ExactOutcome::identical;
        EXPECT_EQ(v.passed(), passes) << v.toJson().dump(1);
        EXPECT_EQ(v.profile.outcome, c.profile);
        // With a profile in the file 256 samples are compared, whether or not they agree. Without
        // one there is nothing to sample, so the count stays empty.
        EXPECT_EQ(v.profile.samples,
                  c.profile == ProfileOutcome::unexpectedLoss ? std::nullopt : std::optional<std::int64_t>(256));
        EXPECT_EQ(v.exactPixels.outcome, c.pixels);
        const VerificationCheck& model = checkOf(v, Identifier::colourModel);
        EXPECT_EQ(model.expected, "RGB");
        EXPECT_EQ(model.actual, "Gray");
        // The colour model check follows the pixels and not the profile. Grey under gamma 2.2
        // therefore passes here, although the verdict as a whole fails.
        EXPECT_EQ(model.outcome, c.pixels == ExactOutcome::identical ? CheckOutcome::passed : CheckOutcome::failed);
        EXPECT_EQ(model.detail.has_value(), c.pixels == ExactOutcome::identical);
        EXPECT_EQ(OutputVerification::fromJson(v.toJson()), v);
    }
}

// An output that keeps the source's image data is verified against the source:
// its structure beside the source's, its pixels as the comparison of the two
// files found them (nothing is decoded), its profile the source's.
TEST(OutputVerifier, AnOutputKeepingTheSourcesImageDataIsVerifiedAgainstTheSource)
{
    const Encoded jpeg = encode(rgbaReference(32, 24), ImageFormat::jpeg, Compression::lossy(0.9));
    // The JPEG plays both source and output, so an unchanged case matches in every part and a
    // difference can come only from the change a row makes.
    const SourceInspection own = verifier().inspector().open(jpeg.bytes, "source.jpg").inspection;
    ASSERT_TRUE(own.embeddedICCProfile);
    AppliedEncoding kept = jpeg.applied;
    // The image data is carried over without being encoded again, so the applied encoding is
    // lossless even though the file is a JPEG. The pixels are then required to be exact.
    kept.compression = Compression::lossless();
    struct Case {
        const char* name;
        // Receives the inputs of the verification by reference: the source, its profile, the
        // applied encoding and whether the pixels were found identical. A row alters at most one
        // of them.
        std::function<void(SourceInspection&, std::optional<ICCProfileSummary>&, AppliedEncoding&, bool&)> change;
        bool passed;
        std::optional<Identifier> failedCheck;
        ExactOutcome exact;
        ProfileVerification::Outcome profile;
    };
    // The changed size is 24 by 32, the real sides exchanged. Its pixels still count as identical,
    // because that outcome comes from the flag and not from the dimensions.
    const Case cases[] = {
        {"the source's pixels", [](auto&, auto&, auto&, bool&) {}, true, std::nullopt, ExactOutcome::identical,
         ProfileVerification::Outcome::byteIdentical},
        {"other pixels", [](auto&, auto&, auto&, bool& identical) { identical = false; }, false, std::nullopt,
         ExactOutcome::different, ProfileVerification::Outcome::byteIdentical},
        {"another size", [](SourceInspection& source, auto&, auto&, bool&) { source.encodedPixelSize = {24, 32}; },
         false, Identifier::pixelDimensions, ExactOutcome::identical, ProfileVerification::Outcome::byteIdentical},
        {"a tag it was not written with",
         [](auto&, auto&, AppliedEncoding& applied, bool&) { applied.orientationTagWritten = 6; }, false,
         Identifier::orientation, ExactOutcome::identical, ProfileVerification::Outcome::byteIdentical},
        {"a profile the source is not read with",
         [](auto&, std::optional<ICCProfileSummary>& profile, auto&, bool&) { profile.reset(); }, false, std::nullopt,
         ExactOutcome::identical, ProfileVerification::Outcome::unexpectedAddition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies are made for each row, so a change does not carry over into the next one.
        SourceInspection source = own;
        std::optional<ICCProfileSummary> profile = own.embeddedICCProfile;
        AppliedEncoding applied = kept;
        bool identical = true;
        c.change(source, profile, applied, identical);
        const OutputVerification v =
            verifier().verifyAgainstSource(jpeg.bytes, "out.jpg", source, profile, applied, identical, std::nullopt);
        EXPECT_EQ(v.passed(), c.passed);
        EXPECT_EQ(v.exactPixels.requirement, ExactPixelVerification::Requirement::required);
        EXPECT_EQ(v.exactPixels.outcome, c.exact);
        // Nothing is decoded on this route. Identical pixels let the decoding check pass, and
        // otherwise it does not apply, so differing pixels are reported by the exact pixel part
        // alone.
        EXPECT_EQ(checkOf(v, Identifier::decodable).outcome,
                  identical ? CheckOutcome::passed : CheckOutcome::notApplicable);
        EXPECT_EQ(v.profile.outcome, c.profile);
        EXPECT_EQ(v.perceptual, PerceptualVerification::notAssessed);
        // Collecting the failed identifiers shows that no check failed besides the named one.
        // Other pixels and an unexpected profile fail the verdict through their own parts and
        // leave this list empty.
        std::vector<Identifier> failed;
        for (const VerificationCheck& check : v.structural.failedChecks())
            failed.push_back(check.check);
        EXPECT_EQ(failed, c.failedCheck ? std::vector{*c.failedCheck} : std::vector<Identifier>{});
        ASSERT_TRUE(v.output);
    }
}
