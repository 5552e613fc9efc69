/*
 * Drives perceptualSearch::search with encoders whose results are known beforehand and checks the
 * qualities tried, the verdicts, the selection and the report. Most tests use StepEncoder, which
 * returns the reference or its negative depending on the quality, records the settings it was
 * asked for and supplies the clock the search reads, so sequences and times come out exact. Later
 * tests use the system JPEG encoder, directly or wrapped so that it encodes another image, for
 * stops during a write, tiny images, artefacts and lazy judging.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stop_token>

#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/optimisation/PerceptualSearch.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/PlatformImages.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;

namespace {

using Outcome = PerceptualSearchReport::Outcome;
using StopReason = PerceptualSearchReport::StopReason;
using Mode = PerceptualOptimisation::Mode;
using TimePoint = std::chrono::nanoseconds;

// A textured opaque image: the reference of every search here.
platform::PlatformImage texturedImage(bool inverted)
{
    constexpr std::int64_t width = 96, height = 64;
    std::vector<std::uint32_t> colours;
    // A fixed starting value makes every call give the same pixels, so the PNG of this image
    // decodes to exactly the reference.
    std::uint32_t state = 12345;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps modulo 2 to the 32nd, which this generator relies on; a
            // signed type would overflow.
            state = state * 1103515245u + 12345u;
            // Takes bits 16 to 20, giving 0 to 31, because the low bits of such a generator repeat
            // after very few steps.
            const std::uint32_t noise = (state >> 16) & 31;
            // The largest values are 95 * 2 + 31 = 221 for red, 63 * 3 + 31 = 220 for green and
            // 121 for blue. They stay below 256, so no channel spills into its neighbour when
            // packed and the inversion cannot wrap. A larger image needs smaller factors.
            std::uint32_t r = static_cast<std::uint32_t>(x * 2) + noise, g = static_cast<std::uint32_t>(y * 3) + noise,
                          b = 90 + noise;
            if (inverted)
                r = 255 - r, g = 255 - g, b = 255 - b;
            // Red is in the top byte and alpha in the lowest, here always opaque.
            colours.push_back(r << 24 | g << 16 | b << 8 | 0xFF);
        }
    return veltrane::testing::rgbaImage(width, height, colours);
}

// Lossless, so decoding the result gives back the image's own pixels. The image is taken by value
// because it is moved into the reference.
std::vector<std::uint8_t> pngOf(platform::PlatformImage image)
{
    return ImageIOEncoder::png()
        ->encode(veltrane::testing::referenceOf(std::move(image)), EncodingSettings::losslessPNG())
        .data;
}

// A lossy encoder whose candidates decode to the reference itself from a given
// quality up and to its negative below it, each padded after the image data to a
// chosen size. The clock moves forward one second per encode.
class StepEncoder final : public ImageEncoding {
public:
    StepEncoder(double passingFrom, std::function<std::int64_t(double)> bytesFor = defaultBytes)
        : passingFrom_(passingFrom), bytesFor_(std::move(bytesFor))
    {
        // The descriptor says JPEG while the candidates are PNG data, so these tests rely on the
        // search decoding a candidate by what its bytes hold. No samplings are offered until a
        // test fills chroma.
        descriptor_ = veltrane::testing::systemEncoder("test.step-lossy", ImageFormat::jpeg, true, {8});
    }

    // The size grows with the quality, 0.22 giving 52200 bytes and 1.0 giving 60000, so the lowest
    // passing quality is also the smallest candidate. Rounding removes floating-point error from
    // the product.
    static std::int64_t defaultBytes(double quality) { return 50000 + std::llround(quality * 10000); }

    const EncoderDescriptor& descriptor() const override { return descriptor_; }
    std::span<const ChromaSubsampling> chromaChoices() const override { return chroma; }

    // Records the settings and moves the clock before the hooks run, so a call that ends in an
    // exception from onEncode is still counted. Replacement bytes are returned as they are,
    // without padding.
    EncodedImage encode(const PreparedReference&, const EncodingSettings& settings) const override
    {
        settingsSeen.push_back(settings);
        now += std::chrono::seconds(1);
        if (onEncode)
            onEncode(*settings.compression.quality());
        const double quality = *settings.compression.quality();
        // An empty result means that this quality is not replaced, and the usual candidate is
        // made.
        if (replaceBytes)
            if (auto bytes = replaceBytes(quality))
                return EncodedImage{*bytes, {}, {}};
        // Without a passingChroma the sampling plays no part and the quality alone decides.
        const bool chromaPasses = !passingChroma || settings.chroma == passingChroma;
        // The small tolerance keeps a quality meant to equal the threshold from failing through
        // rounding.
        std::vector<std::uint8_t> data = chromaPasses && quality >= passingFrom_ - 1e-9 ? good() : bad();
        // Resizing to fewer bytes than the PNG has would cut off its end, and a passing candidate
        // would then fail to decode.
        EXPECT_LE(data.size(), static_cast<std::size_t>(bytesFor_(quality))) << "padding would cut the image";
        // A PNG marks its own end, so zeros after it change the size and not the picture.
        data.resize(static_cast<std::size_t>(bytesFor_(quality)), 0);
        return EncodedImage{std::move(data), {}, {}};
    }

    // Public, so that a test can withdraw lossy support before a search.
    EncoderDescriptor descriptor_;
    // encode is const in the interface, so what it records has to be mutable.
    mutable std::vector<EncodingSettings> settingsSeen;
    // Starts at zero and moves only in encode: everything else the search does, decoding and
    // measuring included, takes no time on this clock.
    mutable TimePoint now{};
    // Called with each candidate's quality; tests use it to throw or to request a stop at a chosen
    // point.
    std::function<void(double)> onEncode;
    std::function<std::optional<std::vector<std::uint8_t>>(double)> replaceBytes;
    // The samplings the encoder offers; candidates pass only at passingChroma when set.
    std::vector<ChromaSubsampling> chroma;
    std::optional<ChromaSubsampling> passingChroma;

private:
    // Made on first use and kept, so the many searches below do not encode the same picture again
    // and again.
    static const std::vector<std::uint8_t>& good()
    {
        static const std::vector<std::uint8_t> bytes = pngOf(texturedImage(false));
        return bytes;
    }
    static const std::vector<std::uint8_t>& bad()
    {
        static const std::vector<std::uint8_t> bytes = pngOf(texturedImage(true));
        return bytes;
    }

    double passingFrom_;
    std::function<std::int64_t(double)> bytesFor_;
};

// Built once and shared by the tests; it is the image good() decodes to, which is why those
// candidates pass.
const PreparedReference& reference()
{
    static const PreparedReference prepared = veltrane::testing::referenceOf(texturedImage(false));
    return prepared;
}

// The defaults leave room for a complete bisection: up to six candidates are tried below for one
// sampling, against eight allowed.
PerceptualOptimisation request(std::int64_t candidates = 8, double budget = 6.0, Mode mode = Mode::intelligent,
                               std::optional<std::int64_t> target = std::nullopt)
{
    return PerceptualOptimisation{mode, QualityPolicy::provisionalStandard(), target, candidates, budget};
}

// The clock reads the encoder's own time by reference, so each encode shows up as one second. The
// encoder must outlive the call, which it does here.
PerceptualSearchResult run(const StepEncoder& encoder, const PerceptualOptimisation& optimisation)
{
    return perceptualSearch::search(reference(), encoder, ImageFormat::jpeg, optimisation, std::nullopt, std::nullopt,
                                    [&encoder] { return encoder.now; });
}

// Keeps the order in which the candidates were tried, which the sequence tests compare.
std::vector<double> qualitiesOf(const PerceptualSearchReport& report)
{
    std::vector<double> qualities;
    for (const auto& candidate : report.candidates)
        qualities.push_back(candidate.encoderQuality);
    return qualities;
}

EngineError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return EngineError(EngineError::Category::internalFailure, "none");
}

} // namespace

TEST(PerceptualSearch, BisectionSequencesAndSelection)
{
    // Qualities end at 1.0, so no candidate reaches this threshold.
    const double never = 2.0;
    // Makes the lower passing quality the larger file: 90000 bytes at 0.65 against 58000 at 0.8.
    // The search must then select 0.8, which shows that it goes by bytes and not by quality. With
    // the default sizes 0.65 has 56500 bytes and is selected.
    auto largeAtSixtyFive = [](double quality) {
        return quality == 0.65 ? std::int64_t{90000} : StepEncoder::defaultBytes(quality);
    };
    struct Case {
        const char* what;
        double passingFrom;
        std::int64_t candidates;
        std::function<std::int64_t(double)> bytes;
        std::vector<double> qualities;
        StopReason stop;
        // Empty where no candidate passes, and a quality conflict is then expected.
        std::optional<double> selected;
    };
    // In the row from 0.9 up, 0.8 fails and 0.9 passes, so the search closes in between them:
    // 0.85, 0.88 and 0.89 all fail and 0.9 stays the best. The rows with a small candidate budget
    // stop early but still select the smallest candidate that has passed by then.
    const std::vector<Case> cases = {
        {"every candidate passes",
         0.0,
         8,
         StepEncoder::defaultBytes,
         {0.8, 0.5, 0.35, 0.28, 0.24, 0.22},
         StopReason::converged,
         0.22},
        {"every candidate fails",
         never,
         8,
         StepEncoder::defaultBytes,
         {0.8, 0.9, 0.95, 0.98, 1.0},
         StopReason::converged,
         std::nullopt},
        {"from 0.9 up", 0.9, 8, StepEncoder::defaultBytes, {0.8, 0.9, 0.85, 0.88, 0.89}, StopReason::converged, 0.9},
        {"only 1.0", 1.0, 8, StepEncoder::defaultBytes, {0.8, 0.9, 0.95, 0.98, 1.0}, StopReason::converged, 1.0},
        {"one candidate that passes", 0.5, 1, StepEncoder::defaultBytes, {0.8}, StopReason::candidateBudget, 0.8},
        {"one candidate that fails",
         0.9,
         1,
         StepEncoder::defaultBytes,
         {0.8},
         StopReason::candidateBudget,
         std::nullopt},
        {"three candidates from 0.6 up", 0.6, 3, largeAtSixtyFive, {0.8, 0.5, 0.65}, StopReason::candidateBudget, 0.8},
        {"three candidates, smaller at 0.65",
         0.6,
         3,
         StepEncoder::defaultBytes,
         {0.8, 0.5, 0.65},
         StopReason::candidateBudget,
         0.65},
        {"budget spent before the last try",
         never,
         4,
         StepEncoder::defaultBytes,
         {0.8, 0.9, 0.95, 0.98},
         StopReason::candidateBudget,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepEncoder encoder(c.passingFrom, c.bytes);
        const PerceptualSearchResult result = run(encoder, request(c.candidates));
        const PerceptualSearchReport& report = result.report;
        EXPECT_EQ(qualitiesOf(report), c.qualities);
        // One encode for each reported candidate: nothing is encoded again to produce the selected
        // result.
        EXPECT_EQ(encoder.settingsSeen.size(), c.qualities.size());
        EXPECT_EQ(report.stopReason, c.stop);
        EXPECT_EQ(report.encoder, "test.step-lossy");
        EXPECT_EQ(report.policyName, "provisional-standard");
        for (const auto& candidate : report.candidates) {
            EXPECT_EQ(candidate.passed, candidate.encoderQuality >= c.passingFrom);
            // Failed checks are named exactly for the candidates that did not pass.
            EXPECT_EQ(candidate.failedChecks.empty(), candidate.passed);
            EXPECT_EQ(candidate.bytes, c.bytes(candidate.encoderQuality));
            // The clock moves only inside encode, so a candidate's time is the one second its
            // encoding took.
            EXPECT_DOUBLE_EQ(candidate.seconds, 1.0);
        }
        // A conflict must leave the result without image, assessment and passing size, and there
        // is nothing further to compare.
        if (!c.selected) {
            EXPECT_EQ(report.outcome, Outcome::qualityConflict);
            EXPECT_FALSE(result.selected);
            EXPECT_FALSE(result.assessment);
            EXPECT_FALSE(report.bestPassingBytes);
            continue;
        }
        EXPECT_EQ(report.outcome, Outcome::selected);
        ASSERT_TRUE(result.selected);
        ASSERT_TRUE(result.assessment);
        EXPECT_EQ(result.assessment->passed(), true);
        // The selected data has the padded size belonging to its quality, which ties the returned
        // bytes to the right candidate.
        EXPECT_EQ(static_cast<std::int64_t>(result.selected->data.size()), c.bytes(*c.selected));
        EXPECT_EQ(report.bestPassingBytes, c.bytes(*c.selected));
    }
}

// Goes through 82 thresholds, 0.20 to 1.01, instead of fixed sequences, and checks what must hold
// for any of them. The last lies above every quality, so the case without a passing candidate is
// covered too.
TEST(PerceptualSearch, EveryThresholdListsEachQualityOnceAndSelectsTheSmallestPassing)
{
    for (int percent = 20; percent <= 101; ++percent) {
        const double threshold = percent / 100.0;
        SCOPED_TRACE(threshold);
        StepEncoder encoder(threshold);
        const PerceptualSearchResult result = run(encoder, request(8, 60.0));
        const std::vector<double> qualities = qualitiesOf(result.report);
        EXPECT_LE(qualities.size(), 8u);
        for (std::size_t i = 0; i < qualities.size(); ++i) {
            // Exact equality is intended: a reported quality is the double nearest to its
            // hundredth, and the tests above compare such values directly with literals.
            EXPECT_EQ(qualities[i], std::round(qualities[i] * 100) / 100);
            // A repeated quality would spend part of the candidate budget on a result already
            // known.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(qualities[i], qualities[j]);
        }
        std::optional<double> lowestPassing;
        // Uses the encoder's own tolerance, so that both agree on what passes. As sizes grow with
        // quality, the lowest passing quality must also be the selected one.
        for (double q : qualities)
            if (q >= threshold - 1e-9 && (!lowestPassing || q < *lowestPassing))
                lowestPassing = q;
        EXPECT_EQ(result.report.outcome == Outcome::selected, lowestPassing.has_value());
        if (lowestPassing) {
            EXPECT_EQ(result.report.bestPassingBytes, StepEncoder::defaultBytes(*lowestPassing));
            // A converged search ends within a rounding step of where passing starts.
            if (result.report.stopReason == StopReason::converged && threshold > 0.2) {
                // For a threshold of 0.21 all six candidates down to 0.22 pass and the gap is
                // 0.01.
                EXPECT_LT(*lowestPassing - threshold, 0.025 + 1e-9);
            }
        }
    }
}

// Format, encoder name and metadata differ from what the other tests pass, so a setting lost on
// the way to the encoder would show. The format is the one given to the search, not the JPEG of
// the encoder's descriptor.
TEST(PerceptualSearch, CandidatesAreEncodedWithTheRequestedSettings)
{
    StepEncoder encoder(0.0);
    const OutputMetadata metadata = veltrane::testing::metadataWith(MetadataPolicy::clean, std::nullopt);
    (void)perceptualSearch::search(reference(), encoder, ImageFormat::webp, request(2), std::string("pinned.encoder"),
                                   metadata, [&encoder] { return encoder.now; });
    ASSERT_EQ(encoder.settingsSeen.size(), 2u);
    for (const EncodingSettings& settings : encoder.settingsSeen) {
        EXPECT_EQ(settings.format, ImageFormat::webp);
        EXPECT_EQ(settings.encoderID, "pinned.encoder");
        // The optimisation's time budget belongs to the search as a whole and is not handed on to
        // the single encode.
        EXPECT_FALSE(settings.timeBudgetSeconds);
        EXPECT_EQ(settings.metadata, metadata);
    }
    // The first candidate, 0.8, passes, so the second is the midpoint 0.5.
    EXPECT_EQ(encoder.settingsSeen[1].compression, Compression::lossy(0.5));
}

// Compares the messages word for word, along with the outcome each belongs to.
TEST(PerceptualSearch, Messages)
{
    struct Case {
        double passingFrom;
        std::int64_t candidates;
        double budget;
        Mode mode;
        std::optional<std::int64_t> target;
        Outcome outcome;
        std::string message;
    };
    // A target of 5 bytes does not stop maximum quality from selecting 60000, as the target counts
    // only in target-size mode. There the bound is inclusive: 52200 bytes meet a target of 52200
    // and miss one of 52199. A search stopped before its first candidate reports 0 tried and
    // quality 0.0.
    const std::vector<Case> cases = {
        {0.0, 8, 60, Mode::intelligent, std::nullopt, Outcome::selected,
         "Selected encoder quality 0.22: 52200 bytes, the smallest of 6 passing candidates (6 tried)."},
        {0.9, 8, 60, Mode::maximumQuality, 5, Outcome::selected,
         "Selected encoder quality 1.0: 60000 bytes, the smallest of 1 passing candidates (1 tried)."},
        {2.0, 8, 60, Mode::maximumQuality, std::nullopt, Outcome::qualityConflict,
         "No candidate passed the provisional-standard policy (1 tried, up to encoder quality 1.0). Quality was not "
         "lowered; choose a lossless format or a different policy."},
        {2.0, 8, 60, Mode::intelligent, std::nullopt, Outcome::qualityConflict,
         "No candidate passed the provisional-standard policy (5 tried, up to encoder quality 1.0). Quality was not "
         "lowered; choose a lossless format or a different policy."},
        {0.0, 8, 0.0009, Mode::intelligent, std::nullopt, Outcome::qualityConflict,
         "No candidate passed the provisional-standard policy (0 tried, up to encoder quality 0.0). Quality was not "
         "lowered; choose a lossless format or a different policy."},
        {0.0, 8, 60, Mode::targetSize, 52200, Outcome::selected,
         "Selected encoder quality 0.22: 52200 bytes, the smallest of 6 passing candidates (6 tried)."},
        {0.0, 8, 60, Mode::targetSize, 52199, Outcome::targetSizeConflict,
         "The smallest passing candidate is 52200 bytes, above the 52199-byte target. Quality was not lowered; "
         "raise the target or relax the policy."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        StepEncoder encoder(c.passingFrom);
        const PerceptualSearchResult result = run(encoder, request(c.candidates, c.budget, c.mode, c.target));
        EXPECT_EQ(result.report.outcome, c.outcome);
        EXPECT_EQ(result.report.message, c.message);
        EXPECT_EQ(result.report.mode, c.mode);
        EXPECT_EQ(result.report.targetBytes, c.target);
        // Only a selected outcome carries an image and its assessment; a candidate that passed but
        // misses the target is not handed out.
        EXPECT_EQ(result.selected.has_value(), c.outcome == Outcome::selected);
        EXPECT_EQ(result.assessment.has_value(), c.outcome == Outcome::selected);
        if (c.outcome == Outcome::targetSizeConflict) {
            // The size is still reported in this conflict, so that the caller can see how far the
            // target has to be raised.
            EXPECT_EQ(result.report.bestPassingBytes, 52200);
        }
    }
}

// The search may run for ten times its budget and looks at the clock only between candidates, so
// one already begun is finished even if it passes the stop.
TEST(PerceptualSearch, TheTimeBudgetIsASafetyStopTenTimesAsLong)
{
    // The step encoder's clock moves one second per candidate.
    struct Case {
        const char* what;
        double passingFrom;
        double budget;
        std::vector<double> qualities;
        StopReason stop;
    };
    // A budget of 0.25 stops at 2.5 seconds: the third candidate starts at 2 and ends at 3. With
    // 0.2 the second ends exactly at the stop, which already counts as reached. 0.2009 is cut to
    // 200 milliseconds and so stops at 2 seconds as well; unscaled it would reach 2.009 and let a
    // third candidate in. 9.0e15 seconds is far more than a 64-bit count of nanoseconds holds, and
    // must still act as a very late stop.
    const std::vector<Case> cases = {
        {"under a millisecond", 0.0, 0.0009, {}, StopReason::timeBudget},
        {"a budget the candidates overrun does not cut the search",
         0.0,
         0.6,
         {0.8, 0.5, 0.35, 0.28, 0.24, 0.22},
         StopReason::converged},
        {"runs past the stop by one candidate", 0.0, 0.25, {0.8, 0.5, 0.35}, StopReason::timeBudget},
        {"at the stop exactly", 0.0, 0.2, {0.8, 0.5}, StopReason::timeBudget},
        {"milliseconds are truncated before scaling", 0.0, 0.2009, {0.8, 0.5}, StopReason::timeBudget},
        {"stop reached before the last try", 2.0, 0.4, {0.8, 0.9, 0.95, 0.98}, StopReason::timeBudget},
        {"a budget beyond the clock's range", 0.0, 9.0e15, {0.8, 0.5, 0.35, 0.28, 0.24, 0.22}, StopReason::converged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepEncoder encoder(c.passingFrom);
        const PerceptualSearchResult result = run(encoder, request(8, c.budget));
        EXPECT_EQ(qualitiesOf(result.report), c.qualities);
        EXPECT_EQ(result.report.stopReason, c.stop);
    }
}

// Covers the order of samplings: the whole bisection runs with 4:2:0 first, and 4:4:4 is tried
// only if no candidate passed. Maximum quality skips this and goes straight to full chroma.
TEST(PerceptualSearch, FullChromaIsSearchedWhenNoSubsampledCandidatePasses)
{
    using Chroma = ChromaSubsampling;
    // The order in which the encoder offers its samplings.
    const std::vector<Chroma> both{Chroma::yuv420, Chroma::yuv444};
    struct Case {
        const char* what;
        std::vector<Chroma> offered;
        std::optional<Chroma> passing;
        double passingFrom;
        Mode mode;
        std::vector<double> qualities;
        // One entry per candidate, in step with qualities; empty means that the encoder was not
        // asked for any sampling.
        std::vector<std::optional<Chroma>> chroma;
        std::optional<double> selected;
    };
    // Where only full chroma passes, the second search starts again at 0.8 and ten candidates are
    // tried in all. The request allows eight, so that limit applies to each sampling separately
    // and not to their sum.
    const std::vector<Case> cases = {
        {"subsampled passes: no full-chroma candidate",
         both,
         std::nullopt,
         0.9,
         Mode::intelligent,
         {0.8, 0.9, 0.85, 0.88, 0.89},
         std::vector<std::optional<Chroma>>(5, Chroma::yuv420),
         0.9},
        {"only full chroma passes",
         both,
         Chroma::yuv444,
         0.9,
         Mode::intelligent,
         {0.8, 0.9, 0.95, 0.98, 1.0, 0.8, 0.9, 0.85, 0.88, 0.89},
         {Chroma::yuv420, Chroma::yuv420, Chroma::yuv420, Chroma::yuv420, Chroma::yuv420, Chroma::yuv444,
          Chroma::yuv444, Chroma::yuv444, Chroma::yuv444, Chroma::yuv444},
         0.9},
        {"nothing passes at either",
         both,
         Chroma::yuv444,
         2.0,
         Mode::intelligent,
         std::vector<double>{0.8, 0.9, 0.95, 0.98, 1.0, 0.8, 0.9, 0.95, 0.98, 1.0},
         {Chroma::yuv420, Chroma::yuv420, Chroma::yuv420, Chroma::yuv420, Chroma::yuv420, Chroma::yuv444,
          Chroma::yuv444, Chroma::yuv444, Chroma::yuv444, Chroma::yuv444},
         std::nullopt},
        {"an encoder without the choice is asked for none",
         {},
         std::nullopt,
         2.0,
         Mode::intelligent,
         {0.8, 0.9, 0.95, 0.98, 1.0},
         std::vector<std::optional<Chroma>>(5, std::nullopt),
         std::nullopt},
        {"maximum quality: one candidate, highest quality, full chroma",
         both,
         std::nullopt,
         0.0,
         Mode::maximumQuality,
         {1.0},
         {Chroma::yuv444},
         1.0},
        {"maximum quality without the choice", {}, std::nullopt, 0.0, Mode::maximumQuality, {1.0}, {std::nullopt}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepEncoder encoder(c.passingFrom);
        // Must be set before the search, which asks the encoder for its choices; an empty list
        // makes it leave the setting out.
        encoder.chroma = c.offered;
        encoder.passingChroma = c.passing;
        const PerceptualSearchResult result = run(encoder, request(8, 60.0, c.mode));
        EXPECT_EQ(qualitiesOf(result.report), c.qualities);
        // The report and the settings the encoder received are collected separately, so a sampling
        // reported but never asked for would be noticed.
        std::vector<std::optional<Chroma>> reported, asked;
        for (const auto& candidate : result.report.candidates)
            reported.push_back(candidate.chroma);
        for (const EncodingSettings& settings : encoder.settingsSeen)
            asked.push_back(settings.chroma);
        EXPECT_EQ(reported, c.chroma);
        EXPECT_EQ(asked, c.chroma);
        EXPECT_EQ(result.report.outcome == Outcome::selected, c.selected.has_value());
        if (c.selected) {
            EXPECT_EQ(result.report.bestPassingBytes, StepEncoder::defaultBytes(*c.selected));
        }
    }
}

// Checks that an unusable request is refused before any work: no clock read, no encode. Rows with
// several faults fix which one is reported first.
TEST(PerceptualSearch, RefusalsInOrderBeforeTheClockIsRead)
{
    // Comparisons with NaN are false, so a test for a budget of zero or less would not catch it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        bool lossy;
        PerceptualOptimisation optimisation;
        std::string message;
        EngineError::Context context;
    };
    const EngineError::Context lossyContext{{"encoder", "test.step-lossy"}, {"issue", "lossy"}};
    const EngineError::Context budgetContext{{"issue", "budget"}};
    const EngineError::Context targetContext{{"issue", "targetBytes"}};
    // The first row has a lossless encoder, no budgets and no target, and the encoder is named.
    // The second lacks candidates and a target, and the budget is named. A budget of 1.0e16
    // seconds is 1e19 milliseconds, more than a signed 64-bit number holds, while the 9.0e15 of
    // the time budget test still fits.
    const std::vector<Case> cases = {
        {false, request(0, 0, Mode::targetSize), perceptualSearch::lossyEncoderNeeded, lossyContext},
        {true, request(0, 6.0, Mode::targetSize), perceptualSearch::budgetsNotPositive, budgetContext},
        {true, request(-3), perceptualSearch::budgetsNotPositive, budgetContext},
        {true, request(8, 0.0), perceptualSearch::budgetsNotPositive, budgetContext},
        {true, request(8, -1.0), perceptualSearch::budgetsNotPositive, budgetContext},
        {true, request(8, nan), perceptualSearch::budgetsNotPositive, budgetContext},
        {true, request(8, infinity), perceptualSearch::budgetsNotPositive, budgetContext},
        {true, request(8, 1.0e16), perceptualSearch::budgetsNotPositive, budgetContext},
        {true, request(8, 6.0, Mode::targetSize), perceptualSearch::targetNeeded, targetContext},
        {true, request(8, 6.0, Mode::targetSize, 0), perceptualSearch::targetNeeded, targetContext},
        {true, request(8, 6.0, Mode::targetSize, -5), perceptualSearch::targetNeeded, targetContext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        StepEncoder encoder(0.0);
        // Taken from the row, so that the same encoder can be made unfit without a second class.
        encoder.descriptor_.supportsLossy = c.lossy;
        // Counted inside the clock function itself, so even one read before the refusal would be
        // seen.
        int clockReads = 0;
        const EngineError error = errorOf([&] {
            (void)perceptualSearch::search(reference(), encoder, ImageFormat::jpeg, c.optimisation, std::nullopt,
                                           std::nullopt, [&] {
                                               ++clockReads;
                                               return encoder.now;
                                           });
        });
        EXPECT_EQ(error.category(), EngineError::Category::invalidRequest);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.context(), c.context);
        EXPECT_EQ(clockReads, 0);
        EXPECT_TRUE(encoder.settingsSeen.empty());
    }
}

// A candidate that does not decode, or an encoder that throws, ends the search instead of counting
// as a failed quality, even though an earlier candidate has already passed.
TEST(PerceptualSearch, FailuresEndTheSearchAtOnce)
{
    const std::vector<std::uint8_t> truncated = [] {
        // Half a PNG still begins like an image, so this shows that a partly readable candidate is
        // refused as well as plain rubbish.
        std::vector<std::uint8_t> bytes = pngOf(texturedImage(false));
        bytes.resize(bytes.size() / 2);
        return bytes;
    }();
    struct Case {
        const char* what;
        std::optional<std::vector<std::uint8_t>> bytesAtHalf;
        std::string quality;
    };
    for (const Case& c : std::vector<Case>{{"not an image", std::vector<std::uint8_t>{1, 2, 3, 4}, "0.5"},
                                           {"truncated", truncated, "0.5"}}) {
        SCOPED_TRACE(c.what);
        StepEncoder encoder(0.0);
        // 0.5 is the second quality tried. The candidate at 0.8 is left alone and passes, so there
        // would have been something to select.
        encoder.replaceBytes = [&](double quality) { return quality == 0.5 ? c.bytesAtHalf : std::nullopt; };
        const EngineError error = errorOf([&] { (void)run(encoder, request()); });
        EXPECT_EQ(error.category(), EngineError::Category::verificationFailed);
        EXPECT_EQ(error.message(), "A candidate did not decode.");
        EXPECT_EQ(error.context(), (EngineError::Context{{"encoderQuality", c.quality}}));
        // The search went no further than the broken candidate.
        EXPECT_EQ(encoder.settingsSeen.size(), 2u);
    }

    StepEncoder failing(0.0);
    // An error of another category with its own context, so that wrapping or replacing it on the
    // way out would show in the comparison below.
    const EngineError encoderError(EngineError::Category::resourceLimitExceeded, "Out of room.", {{"encoder", "x"}});
    failing.onEncode = [&](double quality) {
        // The third candidate, after passes at 0.8 and 0.5.
        if (quality == 0.35)
            throw encoderError;
    };
    // The error comes out equal to the one thrown, category, message and context alike.
    EXPECT_EQ(errorOf([&] { (void)run(failing, request()); }), encoderError);
    EXPECT_EQ(failing.settingsSeen.size(), 3u);
}

// Maximum quality's candidate against a bound it must stay under to be of
// use: one that reaches it is stopped and never decoded or measured. The
// candidate here is no image at all, so any decode of it would end the search.
TEST(PerceptualSearch, MaximumQualityStopsACandidateThatCannotBeUsedUnjudged)
{
    // 60000 bytes, the size given to every candidate here.
    const std::int64_t candidateBytes = StepEncoder::defaultBytes(1.0);
    struct Case {
        const char* what;
        std::optional<std::int64_t> usefulBelow;
        bool stopped;
    };
    // The bound is exclusive. At 60000 a candidate of 60000 bytes is stopped, and at 60001 it is
    // still of use and gets judged.
    const Case cases[] = {
        {"as large as the bound", candidateBytes, true},
        {"far past the bound", 1, true},
        {"under the bound: judged", candidateBytes + 1, false},
        {"no bound: judged", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepEncoder encoder(0.0);
        // The hook gives the same bytes for any quality; their value has no meaning except that
        // they do not form an image.
        encoder.replaceBytes = [&](double) {
            return std::optional(std::vector<std::uint8_t>(static_cast<std::size_t>(candidateBytes), 7));
        };
        const auto search = [&] {
            return perceptualSearch::search(
                reference(), encoder, ImageFormat::jpeg, request(8, 6.0, Mode::maximumQuality), std::nullopt,
                std::nullopt, [&encoder] { return encoder.now; }, perceptualSearch::Judging::lazy, c.usefulBelow);
        };
        // Here the decoding error is the proof that the candidate was not stopped but went on to
        // be judged.
        if (!c.stopped) {
            EXPECT_EQ(errorOf([&] { (void)search(); }).message(), perceptualSearch::candidateNotDecoded);
            continue;
        }
        const PerceptualSearchResult result = search();
        // Tells this result apart from an ordinary quality conflict, whose outcome it shares
        // although nothing was measured.
        EXPECT_TRUE(result.stoppedAtBound);
        EXPECT_FALSE(result.selected);
        EXPECT_FALSE(result.assessment);
        EXPECT_EQ(encoder.settingsSeen.size(), 1u);
        EXPECT_EQ(result.report.outcome, Outcome::qualityConflict);
        EXPECT_FALSE(result.report.bestPassingBytes);
        ASSERT_EQ(result.report.candidates.size(), 1u);
        const auto& candidate = result.report.candidates.front();
        EXPECT_EQ(candidate.encoderQuality, 1.0);
        // The report gives the bound and not the full size: with a bound of 1 it says 1 byte,
        // though the encoder would have produced 60000.
        EXPECT_EQ(candidate.bytes, *c.usefulBelow);
        EXPECT_FALSE(candidate.passed);
        EXPECT_TRUE(candidate.failedChecks.empty()) << "no check was run";
        EXPECT_EQ(result.report.message,
                  "Encoder quality 1.0 was stopped at " + std::to_string(*c.usefulBelow) +
                      " bytes, as large as what is kept without re-encoding; it was not measured.");
    }
}

// The search looks for a stop before it starts a candidate, not during one, when the encoder
// itself does not notice the request.
TEST(PerceptualSearch, CancellationIsNoticedOnlyBeforeANewCandidate)
{
    std::stop_source stop;
    // The search receives no token as an argument; it finds this one through the scope, which
    // lasts to the end of the test.
    const Cancellation::Scope scope(stop.get_token());
    StepEncoder encoder(0.0);
    // Asked to stop while the second candidate is encoded: it still runs to its end.
    encoder.onEncode = [&](double quality) {
        // The encode returns normally after this, and the request is noticed before the third
        // candidate.
        if (quality == 0.5)
            stop.request_stop();
    };
    const EngineError error = errorOf([&] { (void)run(encoder, request()); });
    EXPECT_EQ(error.category(), EngineError::Category::cancelled);
    EXPECT_EQ(error.message(), "The operation was cancelled.");
    EXPECT_TRUE(error.context().empty());
    EXPECT_EQ(encoder.settingsSeen.size(), 2u);

    // The stop is still requested and the scope still in force, so a new search must end before
    // its first encode.
    StepEncoder untouched(0.0);
    EXPECT_EQ(errorOf([&] { (void)run(untouched, request()); }).category(), EngineError::Category::cancelled);
    EXPECT_TRUE(untouched.settingsSeen.empty());
}

// The system JPEG encoder asked to stop half-way through writing its second
// candidate (whose output, with a large packet, has grown several times): the
// encoder's next row poll ends the write, the search ends cancelled, and nothing
// of either candidate is kept (the address sanitizer watches that).
TEST(PerceptualSearch, AStopRequestedInsideACandidatesWriteEndsTheSearchCancelled)
{
    // Large enough for the write to go through many polls, and filled with noise, which compresses
    // badly and so keeps the output growing.
    constexpr std::int64_t width = 1200, height = 900;
    std::vector<std::uint32_t> colours;
    std::uint32_t state = 2463534242u;
    for (std::int64_t i = 0; i < width * height; ++i) {
        // An xorshift step. A state of zero would stay zero for ever, so the starting value must
        // not be zero.
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        // Setting the low byte makes the pixel opaque and leaves the noise in the three colour
        // channels.
        colours.push_back(state | 0xFF);
    }
    const PreparedReference noise = veltrane::testing::referenceOf(veltrane::testing::rgbaImage(width, height, colours));
    const std::optional<OutputMetadata> metadata = veltrane::testing::metadataWith(
        MetadataPolicy::professional, veltrane::testing::xmpPacket("image/jpeg", 60'000));

    std::stop_source stop;
    const Cancellation::Scope scope(stop.get_token());
    // Row 0 is seen once at the start of each write, so this counts the candidates.
    int writes = 0;
    std::int64_t lastRow = -1;
    // The hook is called with the row being written. It sees row 450, which is not a multiple of
    // 64, so it runs more often than the encoder polls for a stop.
    const ImageIOEncoder encoder(ImageIOEncoder::jpeg()->descriptor(), [&](std::int64_t row) {
        writes += row == 0 ? 1 : 0;
        lastRow = row;
        // Waits for the second write, so that a finished candidate already exists when the stop
        // comes.
        if (writes == 2 && row == height / 2)
            stop.request_stop();
    });
    const EngineError error = errorOf([&] {
        (void)perceptualSearch::search(noise, encoder, ImageFormat::jpeg, request(), std::nullopt, metadata);
    });
    EXPECT_EQ(error, EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
    EXPECT_EQ(writes, 2);
    // Rounds 450 up to the next multiple of 64: (450 + 63) / 64 is 8, and 8 * 64 = 512. That row
    // is the last the hook sees. The 64 must match the encoder's polling interval.
    EXPECT_EQ(lastRow, (height / 2 + 63) / 64 * 64) << "the write ends at its next poll";
}

namespace {

// The system JPEG encoder writing the negative of the image it is handed.
class NegativeJPEGEncoder final : public ImageEncoding {
public:
    explicit NegativeJPEGEncoder(PreparedReference negative) : negative_(std::move(negative)) { }

    const EncoderDescriptor& descriptor() const override { return ImageIOEncoder::jpeg()->descriptor(); }
    // Offers the real encoder's samplings, so that a refusal has gone through full chroma as well.
    std::span<const ChromaSubsampling> chromaChoices() const override { return ImageIOEncoder::jpeg()->chromaChoices(); }
    // The image passed in is ignored and the stored negative encoded with the same settings. The
    // search therefore gets a well-formed JPEG that is wrong only in content.
    EncodedImage encode(const PreparedReference&, const EncodingSettings& settings) const override
    {
        return ImageIOEncoder::jpeg()->encode(negative_, settings);
    }

private:
    PreparedReference negative_;
};

} // namespace

// A photograph of one pixel, of two by two or a one-pixel strip becomes a JPEG
// like any other, and its negative is never selected.
TEST(PerceptualSearch, ImagesSmallerThanAWindowSelectAFaithfulJPEGAndNeverANegative)
{
    struct Size {
        std::int64_t width;
        std::int64_t height;
    };
    // Sizes down to a single pixel in one or both directions, where the measures have no full
    // window to work on and could pass or fail everything.
    for (const Size size : {Size{1, 1}, Size{2, 2}, Size{1, 100}, Size{100, 1}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const PreparedReference photo =
            veltrane::testing::referenceOf(veltrane::testing::tinyPhoto(size.width, size.height, false));
        const NegativeJPEGEncoder negative(
            veltrane::testing::referenceOf(veltrane::testing::tinyPhoto(size.width, size.height, true)));
        // Both modes matter: maximum quality has a way of selecting a candidate that misses the
        // policy, and a negative must not get in by it.
        for (const Mode mode : {Mode::maximumQuality, Mode::intelligent}) {
            SCOPED_TRACE(std::string(rawValue(mode)));
            PerceptualOptimisation optimisation = request(8, 6.0, mode);
            if (mode == Mode::maximumQuality)
                optimisation.policy = QualityPolicy::provisionalHigh();
            // No clock is passed, so the search uses its default one.
            const PerceptualSearchResult found = perceptualSearch::search(
                photo, *ImageIOEncoder::jpeg(), ImageFormat::jpeg, optimisation, std::nullopt, std::nullopt);
            EXPECT_EQ(found.report.outcome, Outcome::selected) << found.report.message;
            EXPECT_TRUE(found.selected);
            // The same photo, policy and mode as above; only the encoder differs, so the refusal
            // comes from the picture.
            const PerceptualSearchResult refused = perceptualSearch::search(
                photo, negative, ImageFormat::jpeg, optimisation, std::nullopt, std::nullopt);
            EXPECT_EQ(refused.report.outcome, Outcome::qualityConflict);
            EXPECT_FALSE(refused.selected);
        }
    }
}

namespace {

// Our JPEG encoder on another image than the one it is given (a damaged version of it).
class OtherImageJPEGEncoder final : public ImageEncoding {
public:
    explicit OtherImageJPEGEncoder(PreparedReference other) : other_(std::move(other)) { }

    const EncoderDescriptor& descriptor() const override { return ImageIOEncoder::jpeg()->descriptor(); }
    std::span<const ChromaSubsampling> chromaChoices() const override
    {
        return ImageIOEncoder::jpeg()->chromaChoices();
    }
    // Encodes the stored image whatever it is given, while the search measures against its own
    // reference. The damage is thus known and does not depend on the JPEG quality.
    EncodedImage encode(const PreparedReference&, const EncodingSettings& settings) const override
    {
        return ImageIOEncoder::jpeg()->encode(other_, settings);
    }

private:
    PreparedReference other_;
};

// A smooth diagonal gradient of blue, or the same posterised into steps of `steps` code values.
platform::PlatformImage blueGradient(int steps)
{
    constexpr std::int64_t width = 256, height = 192;
    std::vector<std::uint32_t> colours;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            const auto level = [&](double from, double to) {
                // x + y runs from 0 to 446 and is divided by 448, so the value starts at from and
                // stops just short of to.
                const double value = from + (to - from) * static_cast<double>(x + y) / (width + height);
                const auto code = static_cast<std::uint32_t>(std::lround(value));
                // Integer division rounds down to a multiple of steps: with 6, a code of 100
                // becomes 96, which gives the flat bands. With 1 the code is unchanged.
                return code / static_cast<std::uint32_t>(steps) * static_cast<std::uint32_t>(steps);
            };
            colours.push_back(level(40, 140) << 24 | level(90, 190) << 16 | level(170, 240) << 8 | 0xFF);
        }
    return veltrane::testing::rgbaImage(width, height, colours);
}

} // namespace

// Maximum quality's one candidate is the best its encoder makes. When it misses
// the policy only on artefacts (here the contours of a posterised gradient), it
// is selected all the same, the message naming what it missed and no passing
// size reported; a candidate that misses on fidelity (a negative) is refused.
TEST(PerceptualSearch, MaximumQualitySelectsItsCandidateWhenOnlyArtefactChecksMiss)
{
    const PreparedReference gradient = veltrane::testing::referenceOf(blueGradient(1));
    // The same gradient in bands of 6 code values: close to the reference everywhere, but with
    // visible contours.
    const OtherImageJPEGEncoder posterised(veltrane::testing::referenceOf(blueGradient(6)));
    PerceptualOptimisation optimisation = request(8, 6.0, Mode::maximumQuality);
    optimisation.policy = QualityPolicy::provisionalHigh();
    const PerceptualSearchResult found =
        perceptualSearch::search(gradient, posterised, ImageFormat::jpeg, optimisation, std::nullopt, std::nullopt);
    ASSERT_EQ(found.report.candidates.size(), 1u);
    const auto& candidate = found.report.candidates.front();
    EXPECT_FALSE(candidate.passed);
    // Banding must be among the misses, or the test would not be exercising the damage it was
    // built for.
    EXPECT_NE(std::find(candidate.failedChecks.begin(), candidate.failedChecks.end(), "banding"),
              candidate.failedChecks.end());
    // One failed check outside these three would make the candidate unselectable, so the selection
    // below depends on this list.
    for (const std::string& check : candidate.failedChecks)
        EXPECT_TRUE(check == "banding" || check == "blocking" || check == "ringing") << check;
    EXPECT_EQ(found.report.outcome, Outcome::selected);
    // The size is left out because the candidate did not pass, even though it is selected. Code
    // that reads bestPassingBytes must not take a selection for granted as passing.
    EXPECT_FALSE(found.report.bestPassingBytes);
    EXPECT_TRUE(perceptualSearch::selectedBelowPolicy(found.report));
    ASSERT_TRUE(found.selected && found.assessment);
    // The assessment holds all twelve checks although at least one failed, so judging did not end
    // at the first failure here.
    EXPECT_EQ(found.assessment->checks.size(), 12u) << "measured whole";
    EXPECT_EQ(
        found.report.message, "Selected encoder quality 1.0: " + std::to_string(candidate.bytes) +
                                  " bytes, the encoder's highest setting, although it misses the "
                                  "provisional-high policy on " +
                                  [&] {
                                      // Builds the list as the message does, in the order of
                                      // failedChecks, rather than fixing which artefacts are
                                      // found.
                                      std::string names;
                                      for (const std::string& name : candidate.failedChecks)
                                          names += (names.empty() ? "" : ", ") + name;
                                      return names;
                                  }() +
                                  ".");
    // The same encoder under a bisection gives no such selection.
    optimisation.mode = Mode::intelligent;
    // Policy, reference and encoder are unchanged, so the different outcome comes from the mode
    // alone.
    const PerceptualSearchResult searched =
        perceptualSearch::search(gradient, posterised, ImageFormat::jpeg, optimisation, std::nullopt, std::nullopt);
    EXPECT_EQ(searched.report.outcome, Outcome::qualityConflict);
    EXPECT_FALSE(perceptualSearch::selectedBelowPolicy(searched.report));

    // Returns to maximum quality with a candidate that is wrong in content. It has the size of
    // reference(), so the refusal is not about dimensions.
    const OtherImageJPEGEncoder negative(veltrane::testing::referenceOf(texturedImage(true)));
    optimisation.mode = Mode::maximumQuality;
    const PerceptualSearchResult refused =
        perceptualSearch::search(reference(), negative, ImageFormat::jpeg, optimisation, std::nullopt, std::nullopt);
    EXPECT_EQ(refused.report.outcome, Outcome::qualityConflict);
    EXPECT_FALSE(refused.selected);
}

// Judged lazily (each candidate's measures cheapest first, ending at the first
// check that fails), a search tries the same qualities, reaches the same verdicts
// and selects the same bytes, with the same assessment, as one that takes every
// measure of every candidate, over photographs, gradients and graphics and both
// built-in policies. A failed candidate's record names only failed checks that
// were run: never more than every measure finds.
TEST(PerceptualSearch, LazyChecksChooseWhatEveryMeasureChooses)
{
    if (!veltrane::testing::toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixtures";
    veltrane::testing::TemporaryDirectory folder;
    struct Fixture {
        const char* name;
        const char* convertArguments;
    };
    // The seeds keep the plasma pictures alike from run to run. The set mixes smooth areas, grain
    // and hard edges so that different checks decide.
    const Fixture fixtures[] = {
        {"plasma photograph", "-seed 3 -size 320x240 plasma:fractal -blur 0x1"},
        {"grainy plasma", "-seed 8 -size 320x240 plasma:fractal -attenuate 0.5 +noise Gaussian"},
        {"sky", "-size 320x240 gradient:#2f64b0-#cfe2f2 -attenuate 0.15 +noise Gaussian"},
        {"clean gradient", "-size 320x240 gradient:#203040-#e0c0a0"},
        {"radial gradient", "-size 320x240 radial-gradient:#f2d7a8-#3a2414"},
        {"fur", "-size 320x240 xc:#8a6440 -attenuate 2 +noise Random -motion-blur 0x9+70 -modulate 100,60"},
        {"graphics", "-size 320x240 pattern:hexagons -fill '#3060a0' -opaque black -fill '#f0c020' -opaque white"},
        {"checkered", "-size 320x240 pattern:checkerboard -attenuate 0.3 +noise Gaussian"},
        {"leaves", "-seed 5 -size 320x240 plasma:green-yellow -spread 3 -blur 0x0.6"},
    };
    // Totals over all pictures and policies, so that the comparisons in the loop cannot succeed
    // merely because one kind of candidate never came up.
    std::size_t failedLazily = 0, passed = 0;
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const auto path = veltrane::testing::makeImage(folder / (std::string(fixture.name) + ".png"),
                                                       std::string(fixture.convertArguments) + " -depth 8");
        const PreparedReference photo = veltrane::testing::referenceOf(
            platform::platformDecoder::decodeFrame0("public.png", veltrane::testing::readBytes(path), [] {}));
        for (const QualityPolicy& policy : {QualityPolicy::provisionalStandard(), QualityPolicy::provisionalHigh()}) {
            SCOPED_TRACE(policy.name);
            PerceptualOptimisation optimisation = request(8, 6.0, Mode::intelligent);
            optimisation.policy = policy;
            // The two searches differ only in how they judge; sharing one function keeps it so.
            auto searched = [&](perceptualSearch::Judging judging) {
                return perceptualSearch::search(photo, *ImageIOEncoder::jpeg(), ImageFormat::jpeg, optimisation,
                                                std::nullopt, std::nullopt, platform::threadProcessorClock::used,
                                                judging);
            };
            const PerceptualSearchResult lazy = searched(perceptualSearch::Judging::lazy);
            const PerceptualSearchResult whole = searched(perceptualSearch::Judging::everyMeasure);
            EXPECT_EQ(lazy.report.outcome, whole.report.outcome);
            EXPECT_EQ(lazy.report.stopReason, whole.report.stopReason);
            // The message holds the selected quality, its size and the number of candidates, so
            // equal text already covers much of the report.
            EXPECT_EQ(lazy.report.message, whole.report.message);
            EXPECT_EQ(lazy.report.bestPassingBytes, whole.report.bestPassingBytes);
            // ASSERT, because the loop uses one index for both lists.
            ASSERT_EQ(lazy.report.candidates.size(), whole.report.candidates.size());
            for (std::size_t i = 0; i < lazy.report.candidates.size(); ++i) {
                const auto& a = lazy.report.candidates[i];
                const auto& b = whole.report.candidates[i];
                EXPECT_EQ(a.encoderQuality, b.encoderQuality);
                EXPECT_EQ(a.bytes, b.bytes);
                EXPECT_EQ(a.passed, b.passed);
                EXPECT_EQ(a.chroma, b.chroma);
                // Passing means that no check failed, so lazy judging cannot have ended early and
                // its record must be empty.
                if (a.passed) {
                    ++passed;
                    EXPECT_TRUE(a.failedChecks.empty());
                    continue;
                }
                EXPECT_FALSE(a.failedChecks.empty());
                // Counts the candidates where ending early left out failures that the full
                // measurement found.
                failedLazily += a.failedChecks.size() < b.failedChecks.size() ? 1 : 0;
                // Every check named lazily must also have failed in the full measurement, though
                // not the other way round.
                for (const std::string& check : a.failedChecks)
                    EXPECT_NE(std::find(b.failedChecks.begin(), b.failedChecks.end(), check), b.failedChecks.end())
                        << check << " at " << a.encoderQuality;
            }
            ASSERT_EQ(lazy.selected.has_value(), whole.selected.has_value());
            if (lazy.selected) {
                EXPECT_EQ(lazy.selected->data, whole.selected->data);
                ASSERT_TRUE(lazy.assessment && whole.assessment);
                // The measuring time differs from run to run, so the copy takes over the other's
                // value before the comparison. All remaining fields must be equal.
                QualityAssessment lazyAssessment = *lazy.assessment;
                lazyAssessment.measurements.seconds = whole.assessment->measurements.seconds;
                EXPECT_EQ(lazyAssessment, *whole.assessment);
            }
        }
    }
    // The table holds both verdicts, and candidates whose lazy record is shorter.
    EXPECT_GT(passed, 0u);
    EXPECT_GT(failedLazily, 0u);
}
