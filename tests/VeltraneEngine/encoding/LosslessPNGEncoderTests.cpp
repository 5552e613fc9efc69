/*
 * Tests a PNG encoder that runs a baseline encoder first, then tries its own combinations of pixel
 * representation, row filter and compression strategy, and keeps the smallest file. The helpers
 * build small deterministic images whose colour count, alpha, depth and noise are chosen to steer
 * that search. Most tests wrap an image with referenceOf, encode it under a time budget and read
 * the CandidateSearchReport, whose candidates stand in trial order with the baseline at index 0.
 * Candidate names have the form representation/filter/strategy/level, and many checks take those
 * names apart. Generous budgets keep the clock out of the results, and isExactCopy ties the chosen
 * file back to the source pixels.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/encoding/LosslessPNGEncoder.h"
#include "VeltraneEngine/encoding/PNGWriter.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/CanonicalRaster.h"
#include "VeltraneEngine/pixels/LosslessReduction.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"

namespace veltrane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcome = CandidateSearchReport::Candidate::Outcome;
using StopReason = CandidateSearchReport::StopReason;
using testing::referenceOf;

// A baseline that returns fixed bytes and counts its calls.
class FixedBaseline final : public ImageEncoding {
public:
    // Takes arbitrary bytes, which need not form a PNG. Tests use their length alone to set the
    // size that the writer's own files have to beat.
    explicit FixedBaseline(Bytes bytes) : bytes_(std::move(bytes)) { }
    const EncoderDescriptor& descriptor() const override { return ImageIOEncoder::png()->descriptor(); }
    // Ignores the pixels, so the size of the result does not depend on the image under test.
    EncodedImage encode(const PreparedReference&, const EncodingSettings& settings) const override
    {
        // Counted before the result is built, so a test can tell that the baseline was not reached
        // at all from calls being 0.
        ++calls;
        return EncodedImage{
            bytes_, AppliedEncoding{descriptor(), settings.compression, {}, std::nullopt, true, std::nullopt}, {}};
    }
    // Mutable because encode is const, and atomic so that the count stays right whichever thread
    // calls encode.
    mutable std::atomic<int> calls{0};

private:
    Bytes bytes_;
};

// Runs f and hands back a copy of the EngineError it throws, so that a test can compare category,
// message and details in one EXPECT_EQ. An exception of another type is not caught here and fails
// the test through GoogleTest.
EngineError errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EngineError& error) {
        return error;
    }
    // Reached when f returns normally. ADD_FAILURE records the failure without leaving the
    // function, so a value must still be returned; the placeholder's message "none" does not match
    // the error the caller expects.
    ADD_FAILURE() << "no error";
    return EngineError(EngineError::Category::internalFailure, "none");
}

EncodingSettings withBudget(std::optional<double> budget)
{
    EncodingSettings settings = EncodingSettings::losslessPNG();
    settings.timeBudgetSeconds = budget;
    return settings;
}

// width × height pixels cycling through n colours; alpha as given for every colour.
platform::PlatformImage colourCycle(int n, std::uint32_t alpha,
                                    platform::ColourSpace::Ptr space = platform::ColourSpace::sRGB(), int width = 60,
                                    int height = 40)
{
    std::vector<std::uint32_t> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each colour runs for three pixels, and each row starts seven colours further on.
            // With n = 5, row 0 goes 0,0,0,1,1,1 and so on, while row 1 starts at 7 % 5 = 2.
            const auto i = static_cast<std::uint32_t>((x / 3 + y * 7) % n);
            // Packs red in the top byte and alpha in the lowest. For i = 10 red is 370 % 256 =
            // 114, green is 10 / 7 * 11 = 11 and blue is 50. Because 37 is odd, i * 37 % 256
            // differs for every i below 256, so n up to 256 gives n distinct colours and the
            // palette depth can be predicted from n.
            colours.push_back(((i * 37 % 256) << 24) | ((i / 7 * 11 % 256) << 16) | ((i * 5 % 256) << 8) | alpha);
        }
    return testing::rgbaImage(width, height, colours, std::move(space));
}

// The same pixels in 16 bits: each 8-bit sample v becomes v × 257.
platform::PlatformImage sixteenBitCopy(const platform::PlatformImage& image)
{
    // Keeps the size, alpha position and colour space of the source and doubles the bits per
    // pixel. Samples are big-endian, so the second byte of each pair is the low one; tests flip a
    // bit there to make a value that 8 bits cannot hold.
    testing::ImageDescription wide{image.width(),
                                   image.height(),
                                   16,
                                   2 * image.bitsPerPixel(),
                                   image.layout().bitmapInfo.alphaInfo,
                                   platform::ByteOrder::order16Big,
                                   image.colourSpace(),
                                   {}};
    // Writing the byte twice is the multiplication by 257: 200 becomes the bytes 200, 200, which
    // read as 200 × 256 + 200 = 51400.
    for (const std::uint8_t sample : testing::packedRows(image))
        wide.bytes.insert(wide.bytes.end(), {sample, sample});
    return testing::makeImage(wide);
}

// The bit depth stated in a PNG's header.
int storedBitDepth(const Bytes& png) { return png.size() > 24 ? png[24] : 0; }

// True for the quick libdeflate files that, with Huffman coding alone, rank the choices.
bool isEstimate(const std::string& name) { return name.ends_with("/standard/" + std::to_string(pngWriter::quickLevel)); }

// The representations the search estimated, in order.
std::vector<std::string> representationsTried(const CandidateSearchReport& report)
{
    std::vector<std::string> tried;
    for (const auto& candidate : report.candidates) {
        // Later passes such as "/standard/9" return to representations already estimated, so
        // counting them would disturb the order.
        if (!isEstimate(candidate.name))
            continue;
        const std::string representation = candidate.name.substr(0, candidate.name.find('/'));
        // Only neighbouring repeats are merged. The six filters of one representation collapse to
        // one entry, while a representation that came back after another would appear twice and
        // fail the comparison with the expected list.
        if (tried.empty() || tried.back() != representation)
            tried.push_back(representation);
    }
    return tried;
}

// Walks the chunks of a PNG and returns their four-letter types in file order, without checking
// any CRC.
std::vector<std::string> chunkTypes(const Bytes& png)
{
    std::vector<std::string> types;
    // Starts after the 8-byte signature. A chunk takes at least 12 bytes (length, type and CRC, 4
    // each), so the bound keeps the reads of length and type inside the buffer.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // PNG lengths are big-endian and count the data alone.
        const std::uint32_t length = (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
                                     (std::uint32_t(png[at + 2]) << 8) | png[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        // Steps over length, type, data and CRC. IHDR holds 13 bytes of data, so the second chunk
        // starts at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return types;
}

// Pins the identity that the encoder reports about itself. Code that stores or compares these
// strings would notice a change, so a new value here should be deliberate.
TEST(LosslessPNGEncoder, Descriptor)
{
    const LosslessPNGEncoder encoder;
    const EncoderDescriptor& d = encoder.descriptor();
    EXPECT_EQ(d.id, "veltrane.png-lossless");
    EXPECT_EQ(d.name, "Veltrane lossless PNG");
    EXPECT_EQ(d.implementation, EncoderDescriptor::Implementation::engine);
    // Built from the versions the libraries report at run time, so updating zlib, libdeflate or
    // the system encoder does not break the test, while a change in the wording or order of the
    // parts does.
    EXPECT_EQ(d.version, "engine 1.0.0; zlib " + std::string(zlibVersion()) + "; libdeflate " +
                             std::string(pngWriter::libdeflateVersion()) + "; Image I/O " +
                             ImageIOEncoder::png()->descriptor().version);
    EXPECT_TRUE(d.searchesLosslessCandidates);
    EXPECT_FALSE(d.supportsLossy);
    EXPECT_EQ(d.internalMemoryFactorLossless, 4.0);
    EXPECT_EQ(d.uncontrolledParameters,
              std::vector<std::string>{"Image I/O baseline candidate: its own filters and deflate level"});
    // Compares the pointers: the default encoder shares the baseline object that
    // ImageIOEncoder::png() hands out.
    EXPECT_EQ(encoder.baseline(), ImageIOEncoder::png());
}

// Checks both the error and its timing: a bad budget must be refused before any encoding work is
// done.
TEST(LosslessPNGEncoder, BudgetsThatAreNotZeroOrMoreSecondsAreRefusedBeforeTheBaseline)
{
    // Each value defeats a different careless check. -1e-9 rules out a tolerance around zero, NaN
    // makes a plain "budget < 0" false, and positive infinity passes "budget >= 0", so the encoder
    // must also ask for a finite number.
    const double refused[] = {-1.0, -1e-9, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double budget : refused) {
        SCOPED_TRACE(budget);
        // Made anew for each budget, so the count checked at the end belongs to this budget alone.
        auto baseline = std::make_shared<FixedBaseline>(Bytes{1, 2, 3});
        // Passing the default encoder's descriptor keeps the identifier "veltrane.png-lossless",
        // which the expected error details contain.
        const LosslessPNGEncoder encoder(LosslessPNGEncoder().descriptor(), baseline);
        EXPECT_EQ(errorOf([&] { encoder.encode(referenceOf(colourCycle(5, 255)), withBudget(budget)); }),
                  EngineError(EngineError::Category::invalidRequest, "The time budget must be zero or more seconds.",
                              {{"encoder", "veltrane.png-lossless"}}));
        EXPECT_EQ(baseline->calls, 0);
    }
}

// Zero is a valid budget with a meaning of its own: the baseline still runs and supplies the file,
// and the report gives the time budget as the reason for stopping there.
TEST(LosslessPNGEncoder, AZeroBudgetRunsTheBaselineAlone)
{
    // Negative zero compares equal to zero, so it must be accepted and not refused as a negative
    // budget.
    for (double budget : {0.0, -0.0}) {
        SCOPED_TRACE(budget);
        const EncodedImage encoded = LosslessPNGEncoder().encode(referenceOf(colourCycle(5, 255)), withBudget(budget));
        ASSERT_TRUE(encoded.applied.search);
        const CandidateSearchReport& report = *encoded.applied.search;
        ASSERT_EQ(report.candidates.size(), 1u);
        EXPECT_EQ(report.candidates[0].name, "imageio.png");
        EXPECT_EQ(report.candidates[0].outcome, Outcome::encoded);
        EXPECT_EQ(report.candidates[0].bytes, static_cast<std::int64_t>(encoded.data.size()));
        EXPECT_EQ(report.stopReason, StopReason::timeBudget);
        EXPECT_EQ(report.selected, "imageio.png");
        EXPECT_EQ(report.budgetSeconds, 0.0);
        EXPECT_FALSE(report.note);
        EXPECT_EQ(encoded.applied.parameters.at("candidate"), "imageio.png");
        // The two parameters are the candidate and the time budget. Settings that describe the
        // writer's own files, such as profileChunk, must not appear for a baseline file.
        EXPECT_EQ(encoded.applied.parameters.size(), 2u);
        // Searches for "0.0" inside the text instead of comparing the whole, so "0.0" and "-0.0"
        // both pass.
        EXPECT_NE(encoded.applied.parameters.at("timeBudgetSeconds").find("0.0"), std::string::npos);
    }
}

// Warnings raised by the baseline must survive when its file is the one returned.
TEST(LosslessPNGEncoder, TheSelectedBaselineKeepsItsMetadataWarning)
{
    // A zero budget makes the baseline the only candidate, so its selection does not depend on
    // file sizes.
    EncodingSettings settings = withBudget(0.0);
    // The XMP opens elements that it does not close, so it is not well-formed XML and cannot be
    // carried over.
    settings.metadata = testing::metadataWith(MetadataPolicy::clean, std::string("<x:xmpmeta><broken"));
    const EncodedImage encoded = LosslessPNGEncoder().encode(referenceOf(colourCycle(5, 255)), settings);
    EXPECT_EQ(encoded.applied.search->selected, "imageio.png");
    ASSERT_EQ(encoded.warnings.size(), 1u);
    EXPECT_EQ(encoded.warnings[0].code, EngineWarning::Code::metadataNotCarried);
}

// Some references cannot be written by the engine's own writer. The encoder must then return the
// baseline's file and say why in the note, instead of failing or writing something inexact.
TEST(LosslessPNGEncoder, ReferencesTheWriterCannotTakeGetTheBaselineWithANote)
{
    testing::ImageDescription premultiplied{1,
                                            1,
                                            8,
                                            32,
                                            platform::AlphaInfo::premultipliedLast,
                                            platform::ByteOrder::defaultOrder,
                                            platform::ColourSpace::sRGB(),
                                            {1, 2, 3, 4}};
    // Copied from the premultiplied case but given straight alpha, so that the absent colour space
    // is the one thing that rules the writer out.
    testing::ImageDescription untagged = premultiplied;
    untagged.alpha = platform::AlphaInfo::last;
    untagged.space = nullptr;
    struct Case {
        const char* name;
        PreparedReference reference;
        std::string note;
        // The tag value the result must report, or empty when there is none.
        std::optional<std::int64_t> orientationTagWritten;
    };
    const Case cases[] = {
        {"orientation tag kept", referenceOf(colourCycle(5, 255), 6),
         "The reference keeps an orientation tag; only Image I/O writes it.", 6},
        {"no colour profile", referenceOf(testing::makeImage(untagged)),
         "The reference colour space has no ICC profile to embed.", std::nullopt},
        {"premultiplied alpha", referenceOf(testing::makeImage(premultiplied)),
         "The reference pixel layout is not one the writer copies exactly.", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 5000 bytes of 7 are not a PNG. Getting them back unchanged shows that the baseline's
        // output is passed through as it is.
        auto baseline = std::make_shared<FixedBaseline>(Bytes(5000, 7));
        const LosslessPNGEncoder encoder(LosslessPNGEncoder().descriptor(), baseline);
        // No budget is given here, so the 2.0 checked below is the encoder's default; it is
        // reported even though no search takes place.
        const EncodedImage encoded = encoder.encode(c.reference, withBudget(std::nullopt));
        EXPECT_EQ(encoded.data, Bytes(5000, 7));
        const CandidateSearchReport& report = *encoded.applied.search;
        EXPECT_EQ(report.stopReason, StopReason::writerNotApplicable);
        EXPECT_EQ(report.note, c.note);
        EXPECT_EQ(report.candidates.size(), 1u);
        EXPECT_EQ(report.budgetSeconds, 2.0);
        EXPECT_EQ(encoded.applied.parameters.at("timeBudgetSeconds"), "2.0");
        // FixedBaseline does not report a tag of 6, so that value has to be filled in by the
        // encoder under test from the reference.
        EXPECT_EQ(encoded.applied.orientationTagWritten, c.orientationTagWritten);
    }
}

// Fixes the exact order of the search by comparing candidate names. The tiny baseline makes each
// later pass hopeless, so the test sees the whole plan as well as the pruning.
TEST(LosslessPNGEncoder, TheSlowPassesGoToTheBestEstimatesAndArePrunedWhenTheyCannotWin)
{
    // A 10-byte baseline: every stream but the estimates' reaches the limit and is pruned.
    auto baseline = std::make_shared<FixedBaseline>(Bytes(10, 1));
    const LosslessPNGEncoder encoder(LosslessPNGEncoder().descriptor(), baseline);
    // 200 opaque colours give two representations, an 8-bit palette and direct colour without
    // alpha. The 600-second budget keeps the clock from cutting the list short.
    const EncodedImage encoded = encoder.encode(referenceOf(colourCycle(200, 255)), withBudget(600.0));
    const CandidateSearchReport& report = *encoded.applied.search;
    ASSERT_FALSE(report.candidates.empty());
    EXPECT_EQ(report.candidates[0].name, "imageio.png");

    // First every representation under every filter, estimated with a quick stream
    // (a whole file, never pruned) and with Huffman coding alone, which stops at
    // the quick stream's length.
    const std::vector<std::string> filters{"adaptive", "none", "paeth", "up", "sub", "average"};
    struct Estimate {
        std::string choice; // representation/filter
        std::int64_t bytes;
    };
    std::vector<Estimate> estimates;
    // Index 0 is the baseline. Two representations under six filters with two estimates each fill
    // the next 24 entries, so this ends at 25, where the slower passes begin.
    std::size_t at = 1;
    for (const std::string representation : {"palette8", "alpha-omitted"})
        for (const std::string& filter : filters) {
            // Two entries are read in each round, so both must exist before either is touched. An
            // ASSERT is needed because an EXPECT would go on to index past the end.
            ASSERT_LT(at + 1, report.candidates.size());
            const auto& quick = report.candidates[at++];
            const auto& huffman = report.candidates[at++];
            const std::string choice = representation + "/" + filter;
            EXPECT_EQ(quick.name, choice + "/standard/6");
            EXPECT_EQ(quick.outcome, Outcome::encoded);
            EXPECT_EQ(huffman.name, choice + "/huffmanOnly/9");
            ASSERT_TRUE(quick.bytes) << choice;
            if (huffman.outcome == Outcome::encoded) {
                ASSERT_TRUE(huffman.bytes) << choice;
                // Strictly smaller, because Huffman coding alone is stopped as soon as it reaches
                // the quick stream's length; an equal size counts as pruned.
                EXPECT_LT(*huffman.bytes, *quick.bytes) << choice;
            } else {
                EXPECT_EQ(huffman.outcome, Outcome::pruned) << choice;
            }
            // A choice is ranked by the smaller of its two estimates. With a quick file of 900
            // bytes, a Huffman file of 850 ranks it at 850, and a pruned one, having no size,
            // leaves it at 900.
            estimates.push_back({choice, std::min(*quick.bytes, huffman.bytes.value_or(*quick.bytes))});
        }
    // Then zlib's passes on the two best estimates (the slow ones on the best
    // alone, these rows being small), and near-optimal parsing of the rows of the
    // choice holding the smallest file.
    std::stable_sort(estimates.begin(), estimates.end(),
                     [](const Estimate& a, const Estimate& b) { return a.bytes < b.bytes; });
    const std::string& first = estimates[0].choice;
    const std::string& second = estimates[1].choice;
    // The best choice gets six zlib passes, the runner-up three, and near-optimal parsing comes
    // last. It goes to the best choice too, since with all nine zlib passes pruned the smallest
    // writer file is still one of its estimates. The order matters: names is compared with this
    // list element by element.
    const std::vector<std::string> spent{
        first + "/standard/9",
        first + "/filtered/9",
        first + "/runLength/9",
        first + "/filtered/9/memory8",
        first + "/huffmanOnly/9/memory8",
        first + "/runLength/9/memory8",
        second + "/runLength/9",
        second + "/huffmanOnly/9/memory8",
        second + "/runLength/9/memory8",
        first + "/nearOptimal/12",
    };
    std::vector<std::string> names;
    // Continues from where the estimates ended, so an extra or absent pass shows up as a
    // difference in names.
    for (; at < report.candidates.size(); ++at) {
        names.push_back(report.candidates[at].name);
        EXPECT_EQ(report.candidates[at].outcome, Outcome::pruned) << report.candidates[at].name;
        EXPECT_FALSE(report.candidates[at].bytes) << report.candidates[at].name;
    }
    EXPECT_EQ(names, spent);
    // Pruned trials still count as tried, so the search ran to its end and was not stopped by the
    // budget.
    EXPECT_EQ(report.stopReason, StopReason::exhausted);
    EXPECT_EQ(report.selected, "imageio.png");
    EXPECT_EQ(encoded.data, Bytes(10, 1));
}

// Runs the real baseline and writer over varied images, and checks the choice of representation,
// the header, the recorded parameters and that the pixels survive exactly.
TEST(LosslessPNGEncoder, TheSelectedFileIsAnExactCopyOfTheReference)
{
    // isExactCopy compares profiles as well as pixels, so the sRGB cases below rest on this
    // profile being available.
    ASSERT_TRUE(LosslessPNGEncoder::sRGBProfile()) << "a PNG with an sRGB chunk decodes to the sRGB profile here";
    testing::ImageDescription deep{50,
                                   20,
                                   16,
                                   16,
                                   platform::AlphaInfo::none,
                                   platform::ByteOrder::order16Little,
                                   platform::ColourSpace::genericGrayGamma2_2(),
                                   {}};
    for (int i = 0; i < 50 * 20; ++i) {
        // The image is little-endian, so this is the low byte and the next one, the row number, is
        // the high byte. Pixel 60 gets 420 % 256 = 164 and 1, which is 256 + 164 = 420. Its two
        // bytes differ, so the image cannot be reduced to 8 bits.
        deep.bytes.push_back(static_cast<std::uint8_t>(i * 7));
        deep.bytes.push_back(static_cast<std::uint8_t>(i / 50));
    }
    struct Case {
        const char* name;
        platform::PlatformImage image;
        // In trial order.
        std::vector<std::string> representations;
        std::string profileChunk;
        // When false, the file must not contain a tRNS chunk. When true, nothing is demanded,
        // because a file with a full alpha channel carries its transparency without one.
        bool mayHaveTransparency;
        // An upper bound made of the baseline, 12 estimates for each representation and 10 slower
        // passes: 1 + 24 + 10 = 35 for two representations and 1 + 12 + 10 = 23 for one.
        std::size_t mostCandidates;
        // The header's depth when the file has no palette.
        int directBitDepth;
    };
    // 16 bits that carry 8-bit values, and the same with one sample that does not.
    const platform::PlatformImage eightInSixteen = sixteenBitCopy(colourCycle(200, 255));
    testing::ImageDescription almost{60, 40, 16, 64, platform::AlphaInfo::last, platform::ByteOrder::order16Big,
                                     platform::ColourSpace::sRGB(), testing::packedRows(eightInSixteen)};
    // Flips the low byte of the first pixel's red, turning 0x0000 into 0x0001. That is not of the
    // form v × 257, so this single sample forces the whole image to stay at 16 bits.
    almost.bytes[1] ^= 1;
    const Case cases[] = {
        {"200 opaque colours", colourCycle(200, 255), {"palette8", "alpha-omitted"}, "sRGB", false, 35, 8},
        {"3 translucent colours", colourCycle(3, 0x80), {"palette2", "as-prepared"}, "sRGB", true, 35, 8},
        {"Display P3 gets its profile embedded",
         colourCycle(3, 255, platform::ColourSpace::displayP3()),
         {"palette2", "alpha-omitted"},
         "iCCP",
         false,
         35,
         8},
        {"16-bit grey has no palette", testing::makeImage(deep), {"as-prepared"}, "iCCP", false, 23, 16},
        {"16 bits of 8-bit values are stored in 8",
         eightInSixteen,
         {"palette8", "alpha-omitted+8-bit"},
         "sRGB",
         false,
         35,
         8},
        {"one sample of 16 bits keeps them all",
         testing::makeImage(almost),
         {"alpha-omitted"},
         "sRGB",
         false,
         23,
         16},
        // Beyond small rows (600 × 500 × 4 bytes) the colours a palette holds are tried indexed alone.
        {"large rows of 200 translucent colours",
         colourCycle(200, 0x80, platform::ColourSpace::sRGB(), 600, 500),
         {"palette8"},
         "sRGB",
         true,
         23,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedImage encoded = LosslessPNGEncoder().encode(referenceOf(c.image), withBudget(600.0));
        const CandidateSearchReport& report = *encoded.applied.search;
        EXPECT_EQ(report.stopReason, StopReason::exhausted);
        EXPECT_LE(report.candidates.size(), c.mostCandidates);
        EXPECT_TRUE(LosslessPNGEncoder::isExactCopy(encoded.data, c.image));
        // The front candidate is the baseline, so this says the search can only match or improve
        // on its size.
        EXPECT_LE(encoded.data.size(), static_cast<std::size_t>(*report.candidates.front().bytes));
        // An ASSERT, because the checks after it read parameters such as profileChunk that a
        // baseline file does not have; looking them up with at() would throw.
        ASSERT_NE(report.selected, "imageio.png") << "the writer beats the system encoder on these images";
        EXPECT_EQ(representationsTried(report), c.representations);
        // In a palette file the header states the width of the index, not of the samples, so the
        // direct depth applies to the other files alone.
        if (!report.selected.starts_with("palette")) {
            EXPECT_EQ(storedBitDepth(encoded.data), c.directBitDepth);
        }
        // Memory level 8 files name their memory level too.
        const bool smallerMemory = report.selected.ends_with("/memory8");
        EXPECT_EQ(encoded.applied.parameters.size(), smallerMemory ? 9u : 8u);
        if (smallerMemory) {
            EXPECT_EQ(encoded.applied.parameters.at("memoryLevel"), "8");
        }
        EXPECT_EQ(encoded.applied.parameters.at("candidate"), report.selected);
        EXPECT_EQ(encoded.applied.parameters.at("profileChunk"), c.profileChunk);
        // libdeflate makes the quick estimates and the near-optimal streams, and zlib makes the
        // rest. The parameters must name the library that produced the selected file, and an
        // estimate can itself be the winner.
        if (report.selected.find("/nearOptimal/") != std::string::npos || isEstimate(report.selected)) {
            EXPECT_EQ(encoded.applied.parameters.at("libdeflate"), pngWriter::libdeflateVersion());
        } else {
            EXPECT_EQ(encoded.applied.parameters.at("zlib"), zlibVersion());
        }
        EXPECT_TRUE(encoded.applied.iccProfileEmbedded);
        const auto types = chunkTypes(encoded.data);
        EXPECT_NE(std::find(types.begin(), types.end(), c.profileChunk), types.end());
        // Opaque images must not gain a transparency chunk, whether they are stored through a
        // palette or directly.
        if (!c.mayHaveTransparency) {
            EXPECT_EQ(std::find(types.begin(), types.end(), "tRNS"), types.end());
        }
        // Every writer candidate is recorded once, with its size when it finished.
        for (const auto& candidate : report.candidates)
            EXPECT_EQ(candidate.bytes.has_value(), candidate.outcome == Outcome::encoded) << candidate.name;
    }
}

namespace {

// 60 × 40 neutral pixels (v, v, v) cycling through `levels` greys; alpha as given,
// or with none given a different alpha on every row.
platform::PlatformImage neutralImage(int levels, std::optional<std::uint32_t> alpha,
                                     platform::ColourSpace::Ptr space = platform::ColourSpace::sRGB())
{
    std::vector<std::uint32_t> colours;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            // Neighbours differ by 5 and rows by 3, wrapped at `levels`. At x = 59, y = 39 with
            // 256 levels the value is (295 + 117) % 256 = 156.
            const auto v = static_cast<std::uint32_t>((x * 5 + y * 3) % levels);
            // Without a given alpha, row y gets y * 6, from 0 up to 39 * 6 = 234, so no row is
            // opaque. With 256 levels the 60 greys within a row differ and so do the 40 alphas,
            // which makes 2400 distinct colours, far too many for a palette.
            colours.push_back((v << 24) | (v << 16) | (v << 8) | alpha.value_or(static_cast<std::uint32_t>(y * 6)));
        }
    return testing::rgbaImage(60, 40, colours, std::move(space));
}

} // namespace

// Neutral pixels of an sRGB image are stored as grey under an sRGB chunk, which
// reads back as grey with the sRGB tone curve: the same colours in a third of the
// samples. Any other image keeps its colour samples.
TEST(LosslessPNGEncoder, NeutralSRGBPixelsAreStoredAsGreyAndNothingElseIs)
{
    // 16 bits that carry more than 8, still neutral: the first pixel's three samples gain a low bit.
    testing::ImageDescription deepNeutral{60, 40, 16, 64, platform::AlphaInfo::last, platform::ByteOrder::order16Big,
                                          platform::ColourSpace::sRGB(),
                                          testing::packedRows(sixteenBitCopy(neutralImage(256, 255)))};
    // Bytes 1, 3 and 5 are the low bytes of the first pixel's red, green and blue. Changing all
    // three alike keeps the pixel neutral but makes its value one that 8 bits cannot hold.
    for (int sample = 0; sample < 3; ++sample)
        deepNeutral.bytes[2 * sample + 1] ^= 1;
    platform::PlatformImage offNeutral = neutralImage(200, 255);
    {
        testing::ImageDescription changed{60, 40, 8, 32, platform::AlphaInfo::last, platform::ByteOrder::defaultOrder,
                                          platform::ColourSpace::sRGB(), testing::packedRows(offNeutral)};
        // The first pixel goes from (0, 0, 0) to (0, 0, 1). One such pixel is enough to rule grey
        // out for the whole image, while its 201 colours at most still fit an 8-bit palette.
        changed.bytes[2] ^= 1; // one blue sample
        offNeutral = testing::makeImage(changed);
    }
    struct Case {
        const char* name;
        platform::PlatformImage image;
        std::vector<std::string> representations; // in trial order
        // The PNG colour type: 0 is grey, 2 is RGB and 4 is grey with alpha.
        int colourType;                            // of the selected file
        int bitDepth;
    };
    const Case cases[] = {
        {"256 opaque greys", neutralImage(256, 255), {"palette8", "alpha-omitted+grey"}, 0, 8},
        {"greys under alpha that changes on every row", neutralImage(256, std::nullopt), {"grey"}, 4, 8},
        {"16-bit greys", testing::makeImage(deepNeutral), {"alpha-omitted+grey"}, 0, 16},
        {"one sample off neutral", offNeutral, {"palette8", "alpha-omitted"}, 2, 8},
        {"neutral Display P3 pixels", neutralImage(256, 255, platform::ColourSpace::displayP3()),
         {"palette8", "alpha-omitted"}, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedImage encoded = LosslessPNGEncoder().encode(referenceOf(c.image), withBudget(600.0));
        const CandidateSearchReport& report = *encoded.applied.search;
        EXPECT_EQ(representationsTried(report), c.representations);
        // The last representation tried is the expected winner, so in these cases direct samples
        // must beat the palette, not merely be tried.
        EXPECT_TRUE(report.selected.starts_with(c.representations.back())) << report.selected;
        // Guards the read of byte 25. The signature takes 8 bytes, the IHDR length and type 8, and
        // width and height 8, which puts the bit depth at 24 and the colour type at 25.
        ASSERT_GT(encoded.data.size(), 25u);
        EXPECT_EQ(encoded.data[25], c.colourType);
        EXPECT_EQ(storedBitDepth(encoded.data), c.bitDepth);
        EXPECT_TRUE(LosslessPNGEncoder::isExactCopy(encoded.data, c.image));
        const auto types = chunkTypes(encoded.data);
        const bool sRGB = c.image.colourSpace() == platform::ColourSpace::sRGB();
        // Grey made from sRGB pixels must carry the sRGB chunk, since that is what ties the grey
        // samples to the sRGB tone curve. Other spaces embed their own profile.
        EXPECT_NE(std::find(types.begin(), types.end(), sRGB ? "sRGB" : "iCCP"), types.end());
        // The system encoder's RGB file is the yardstick: grey needs a third of its samples.
        if (c.colourType == 0 || c.colourType == 4) {
            // Half the baseline's size is a looser bound than the third that the sample count
            // suggests, which leaves room for differences in how well the two files compress.
            EXPECT_LT(encoded.data.size(), static_cast<std::size_t>(*report.candidates.front().bytes) / 2);
        }
    }

    // A grey file is an exact copy only of neutral pixels, and only under a grey
    // space that renders the RGB space's neutrals.
    const platform::PlatformImage neutral = neutralImage(256, 255);
    // Alpha is removed before the reduction to grey, as in the "alpha-omitted+grey"
    // representation. Both results are dereferenced without a check, which relies on the image
    // being opaque and neutral by construction.
    const CanonicalRaster greyRaster = *losslessReduction::grey(CanonicalRaster::fromImage(neutral)->removingAlpha());
    // The writer takes a deadline. An hour is far more than an image this small needs, so the file
    // is there to be dereferenced.
    const auto far = platform::MonotonicClock::now() + std::chrono::hours(1);
    // Writes the same grey samples each time and varies the profile alone, so a different verdict
    // on the same reference comes from the colour space.
    auto writeGrey = [&](const std::optional<pngWriter::ProfileChunk>& profile) {
        return pngWriter::write(pngWriter::Image::fromRaster(greyRaster), pngWriter::Filter::sub,
                                pngWriter::Strategy::standard, 9, profile, std::nullopt, std::nullopt, far)
            .file;
    };
    // Linear grey gives the same sample values other tones than the sRGB curve does, so a file
    // with this profile must be refused although its samples are right.
    const auto linearBytes = platform::ColourSpace::named(platform::colourSpaceNames::linearGray)->iccData();
    EXPECT_TRUE(LosslessPNGEncoder::isExactCopy(writeGrey(pngWriter::ProfileChunk::sRGB()), neutral));
    EXPECT_FALSE(LosslessPNGEncoder::isExactCopy(writeGrey(pngWriter::ProfileChunk::sRGB()), offNeutral));
    EXPECT_FALSE(LosslessPNGEncoder::isExactCopy(writeGrey(std::nullopt), neutral)) << "gamma 2.2 grey";
    EXPECT_FALSE(LosslessPNGEncoder::isExactCopy(
        writeGrey(pngWriter::ProfileChunk::iCCP(Bytes(linearBytes.begin(), linearBytes.end()))), neutral));
}

namespace {

// 160 × 100 grey pixels, noisy so that the depth and not the filters decides the
// size, each drawn from `values`; in the generic grey space, which embeds its profile.
platform::PlatformImage greyOf(const std::vector<std::uint8_t>& values)
{
    testing::ImageDescription grey{160, 100, 8, 8, platform::AlphaInfo::none, platform::ByteOrder::defaultOrder,
                                   platform::ColourSpace::genericGrayGamma2_2(), {}};
    // A fixed seed makes the noise the same in every run, so sizes and rankings are repeatable.
    std::uint32_t seed = 99;
    for (int i = 0; i < 160 * 100; ++i) {
        // A linear congruential step whose unsigned arithmetic wraps at 32 bits, which C++
        // defines.
        seed = seed * 1103515245u + 12345u;
        // Takes the upper 16 bits, because the low bits of such a generator repeat with short
        // periods and would put a pattern into the noise.
        grey.bytes.push_back(values[(seed >> 16) % values.size()]);
    }
    return testing::makeImage(grey);
}

// 1400 × 800 grey pixels in horizontal bands, one of each of `values` from the
// top: rows of long runs, as charts and flat shapes have.
platform::PlatformImage greyBands(const std::vector<std::uint8_t>& values)
{
    testing::ImageDescription grey{1400, 800, 8, 8, platform::AlphaInfo::none, platform::ByteOrder::defaultOrder,
                                   platform::ColourSpace::genericGrayGamma2_2(), {}};
    // Integer division spreads the values evenly. With four values each band is 200 rows high: y =
    // 199 gives 796 / 800 = 0 and y = 200 gives 1.
    for (std::size_t y = 0; y < 800; ++y)
        grey.bytes.insert(grey.bytes.end(), 1400, values[y * values.size() / 800]);
    return testing::makeImage(grey);
}

} // namespace

// Grey whose values fit 1, 2 or 4 bits is tried at that depth instead of its
// own: the file keeps a 1-bit source's depth instead of widening it to 8, is
// smaller than the system encoder's 8-bit file, and decodes to exactly the
// same pixels. A grey off the depth's steps keeps 8 bits; neutral sRGB pixels
// made grey may go lower still.
TEST(LosslessPNGEncoder, GreyOfFewLevelsIsStoredInAsFewBitsAsHoldThem)
{
    // Multiples of 17, the values that 4-bit samples expand to, since 255 / 15 = 17. The steps are
    // 85 for 2 bits and 255 for 1 bit, so the 128 used below lies on none of them and keeps 8
    // bits.
    const std::vector<std::uint8_t> sixteen{0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255};
    std::vector<std::uint32_t> neutralBilevel;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            neutralBilevel.push_back((x * x + y * 3) % 7 < 3 ? 0x000000FFu : 0xFFFFFFFFu);
    struct Case {
        const char* name;
        platform::PlatformImage image;
        std::vector<std::string> representations; // in trial order
        int bitDepth;                             // of the selected file
        // Whether a near-optimal pass should appear in the report; the search leaves it out when
        // the quick stream is far behind zlib's best.
        bool nearOptimalTried;
    };
    const Case cases[] = {
        {"black and white", greyOf({0, 255}), {"1-bit"}, 1, true},
        {"four greys", greyOf({0, 85, 170, 255}), {"2-bit"}, 2, true},
        {"sixteen greys", greyOf(sixteen), {"4-bit"}, 4, true},
        {"one grey off the steps", greyOf({0, 255, 128}), {"as-prepared"}, 8, true},
        {"neutral black and white sRGB pixels",
         testing::rgbaImage(60, 40, neutralBilevel),
         {"palette1", "alpha-omitted+grey+1-bit"},
         1,
         true},
        // zlib's long matches leave the quick stream far behind: no near-optimal parsing.
        {"bands of four greys", greyBands({0, 85, 170, 255}), {"2-bit"}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedImage encoded = LosslessPNGEncoder().encode(referenceOf(c.image), withBudget(600.0));
        const CandidateSearchReport& report = *encoded.applied.search;
        EXPECT_EQ(representationsTried(report), c.representations);
        // In the neutral sRGB case both representations, the palette and the reduced grey, are 1
        // bit deep, so the expected depth holds whichever wins.
        EXPECT_EQ(storedBitDepth(encoded.data), c.bitDepth) << report.selected;
        EXPECT_TRUE(LosslessPNGEncoder::isExactCopy(encoded.data, c.image));
        // Near-optimal parsing of low-bit rows at the quicker level, of any other at the
        // highest; low-bit rows get neither Huffman coding alone nor the filtered
        // strategy at memory level 9.
        bool nearOptimalTried = false;
        for (const auto& candidate : report.candidates) {
            // Matches names such as "2-bit/sub/..." and "alpha-omitted+grey+1-bit/...", but not
            // "palette1/...". "+8-bit" would match as well, but it belongs to 16-bit sources and
            // all the images here have 8 bits.
            const bool lowBit = candidate.name.find("-bit/") != std::string::npos;
            if (candidate.name.find("/nearOptimal/") != std::string::npos) {
                nearOptimalTried = true;
                EXPECT_TRUE(candidate.name.ends_with(lowBit ? "/nearOptimal/10" : "/nearOptimal/12"))
                    << candidate.name;
            }
            if (lowBit) {
                EXPECT_EQ(candidate.name.find("/huffmanOnly/"), std::string::npos) << candidate.name;
                // Looks at the end of the name, so the same strategy with "/memory8" after the
                // level is still allowed.
                EXPECT_FALSE(candidate.name.ends_with("/filtered/9")) << candidate.name;
            }
        }
        // Checked in both directions: the pass must appear where it is expected and be absent for
        // the bands.
        EXPECT_EQ(nearOptimalTried, c.nearOptimalTried);
        if (c.bitDepth == 8)
            continue;
        // Smaller than every file of 8 bits a sample (the baseline's, here).
        for (const auto& candidate : report.candidates)
            if (candidate.bytes && candidate.name.find("-bit/") == std::string::npos &&
                !candidate.name.starts_with("palette")) {
                // Low-bit and palette files were skipped above, and pruned trials have no size, so
                // what is left is compared with the selected file.
                EXPECT_LT(encoded.data.size(), static_cast<std::size_t>(*candidate.bytes)) << candidate.name;
            }
    }
}

// A photograph-like image: smooth gradients under noise, far more than 256 colours.
platform::PlatformImage noisyGradient(int width, int height)
{
    std::vector<std::uint32_t> colours;
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The remainder runs from 0 to 8, so the noise lies between -4 and 4.
            const auto noise = static_cast<int>((seed >> 16) % 9) - 4;
            // Adds the pixel's one noise value to a channel and clamps it: a base of 0 with noise
            // -3 stays 0 instead of wrapping to a large unsigned number. All three channels share
            // the noise, so they move together.
            const auto sample = [&](int v) { return static_cast<std::uint32_t>(std::clamp(v + noise, 0, 255)); };
            colours.push_back((sample(x * 255 / width) << 24) | (sample(y * 255 / height) << 16) |
                              (sample((x + y) * 127 / (width + height)) << 8) | 255u);
        }
    return testing::rgbaImage(width, height, colours, platform::ColourSpace::sRGB());
}

// A screenshot's rows: flat panels, lines of text-like marks and a smooth
// inset of more than 256 colours, so that no palette holds it.
platform::PlatformImage screenshotLike(int width, int height)
{
    std::vector<std::uint32_t> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The later rules override this background, so their order decides what is seen: first
            // the panel colour, then the top bar or the text-like marks, and last the inset.
            std::uint32_t rgb = x < width / 5 ? 0xF7F7F7u : 0xECECECu;
            // The top 12 rows form a dark bar. Below it, marks fill 9 of every 16 rows and shift
            // from one line to the next, because y / 16 enters the column test.
            if (y < 12)
                rgb = 0x2B2B2Bu;
            else if (y % 16 < 9 && (x * 7 + y / 16 * 3) % 11 < 4)
                rgb = 0x333333u;
            // A 64 × 64 square whose red and green each take 64 values in steps of 4, from 0 to
            // 252. That makes 4096 colours, well beyond the 256 a palette can hold.
            if (x >= width / 2 && x < width / 2 + 64 && y >= 20 && y < 84)
                rgb = (static_cast<std::uint32_t>(x - width / 2) * 4 << 16) |
                      (static_cast<std::uint32_t>(y - 20) * 4 << 8) | 0x80u;
            colours.push_back(rgb << 8 | 255u);
        }
    return testing::rgbaImage(width, height, colours, platform::ColourSpace::sRGB());
}

// Over image kinds, the file written is an exact copy of the pixels and the
// smallest of every file the search kept, never one of the trials it stopped;
// and each Huffman-only estimate stopped at its quick stream's length would
// indeed have been no smaller than that stream, so stopping it lost nothing.
TEST(LosslessPNGEncoder, TheSmallestKeptFileWinsAndNoStoppedTrialCouldHaveWon)
{
    struct Case {
        const char* name;
        platform::PlatformImage image;
    };
    std::vector<std::uint8_t> sixteen;
    // Steps of 17 from 0 to 255 give the 16 values that 4 bits can express.
    for (int v = 0; v < 256; v += 17)
        sixteen.push_back(static_cast<std::uint8_t>(v));
    const Case cases[] = {
        {"a screenshot", screenshotLike(320, 200)},
        {"a noisy photograph", noisyGradient(320, 200)},
        {"200 colours", colourCycle(200, 255)},
        {"translucent colours", colourCycle(3, 0x80)},
        {"grey of 16 levels", greyOf(sixteen)},
        {"bilevel bands", greyBands({0, 255, 0, 255, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedImage encoded = LosslessPNGEncoder().encode(referenceOf(c.image), withBudget(600.0));
        const CandidateSearchReport& report = *encoded.applied.search;
        EXPECT_EQ(report.stopReason, StopReason::exhausted);
        EXPECT_TRUE(LosslessPNGEncoder::isExactCopy(encoded.data, c.image));
        // Covers the baseline as well as the writer's files, so the returned file must be the
        // smallest of them all. Pruned trials have no size and are left out.
        std::optional<std::int64_t> smallest;
        for (const auto& candidate : report.candidates)
            if (candidate.outcome == Outcome::encoded)
                smallest = std::min(smallest.value_or(*candidate.bytes), *candidate.bytes);
        ASSERT_TRUE(smallest);
        EXPECT_EQ(static_cast<std::int64_t>(encoded.data.size()), *smallest);
        for (const auto& candidate : report.candidates) {
            if (candidate.name == report.selected) {
                EXPECT_EQ(candidate.outcome, Outcome::encoded) << "a stopped trial was selected";
            }
        }

        // The representations as the search makes them, to compress their rows in full again.
        std::optional<CanonicalRaster> raster = CanonicalRaster::fromImage(c.image);
        ASSERT_TRUE(raster);
        // Follows the search's own first step: alpha that is 255 throughout is dropped, otherwise
        // it stays. The rows rebuilt below would differ from those the search compressed if this
        // were skipped.
        if (raster->hasAlpha && raster->isAlphaOpaque())
            raster = raster->removingAlpha();
        std::map<std::string, pngWriter::Image> images;
        // Empty when no palette can hold the image, as for the screenshot. The key is formed from
        // the bit depth to match names in the report such as "palette8".
        if (std::optional<pngWriter::Image> palette = pngWriter::paletteImage(*raster))
            images.emplace("palette" + std::to_string(palette->bitDepth), std::move(*palette));
        // Other names (grey, low bits) are forms these images do not take.
        for (const char* direct : {"as-prepared", "alpha-omitted"})
            images.emplace(direct, pngWriter::Image::fromRaster(*raster));
        int checked = 0;
        for (const auto& candidate : report.candidates) {
            // Only the estimates at level 9 are wanted. The "/memory8" passes end differently and
            // are not covered by the quick-stream comparison made here.
            if (candidate.outcome != Outcome::pruned || !candidate.name.ends_with("/huffmanOnly/9"))
                continue;
            const std::string representation = candidate.name.substr(0, candidate.name.find('/'));
            // Cuts out the text between the first two slashes. In "palette8/paeth/huffmanOnly/9"
            // the slashes are at 8 and 14, so the filter starts at 9 and has 14 - 8 - 1 = 5
            // letters.
            const std::string filterName =
                candidate.name.substr(representation.size() + 1,
                                      candidate.name.find('/', representation.size() + 1) - representation.size() - 1);
            const auto image = images.find(representation);
            if (image == images.end())
                continue;
            const std::optional<pngWriter::Filter> filter = pngWriter::filterNames.parse(filterName);
            ASSERT_TRUE(filter) << candidate.name;
            const Bytes rows = pngWriter::filterRows(image->second, *filter);
            // No size limit and the latest possible deadline, so the stream that the search
            // stopped is now compressed to its end.
            const std::optional<Bytes> full =
                pngWriter::deflate(rows, 9, pngWriter::Strategy::huffmanOnly, std::nullopt,
                                   platform::MonotonicClock::time_point::max());
            ASSERT_TRUE(full);
            // Equality is allowed, because a stream of the same length would not have made a
            // smaller file either.
            EXPECT_GE(full->size(), pngWriter::quickStream(rows).size()) << candidate.name << " was stopped but wins";
            ++checked;
        }
        // Keeps the loop above from passing without having compared anything. These two images are
        // known to have stopped Huffman trials; the others need not have any.
        if (std::string_view(c.name) == "a screenshot" || std::string_view(c.name) == "200 colours") {
            EXPECT_GT(checked, 0) << "Huffman coding alone loses on these rows and is stopped";
        }
    }
}

// The result must be a function of the pixels, not of machine speed. The test compares whole
// reports as well as the final bytes, so a trial skipped for lack of time would show even if the
// same file still won.
TEST(LosslessPNGEncoder, TheBudgetIsOnlyASafetyStopSoTheFileDoesNotDependOnIt)
{
    // The candidates of these images take far less than thirty times any of these
    // budgets: what is tried follows from the pixels alone, and the same file wins.
    const PreparedReference images[] = {referenceOf(colourCycle(200, 255)), referenceOf(noisyGradient(320, 200))};
    for (const PreparedReference& reference : images) {
        const EncodedImage generous = LosslessPNGEncoder().encode(reference, withBudget(1e9));
        // If the baseline had won, equal files would say little about the writer's search.
        ASSERT_NE(generous.applied.search->selected, "imageio.png");
        // The empty budget stands for the default and is traced as -1. Thirty times the smallest
        // budget, 0.05, is 1.5 seconds, which is the time these images must stay within.
        for (std::optional<double> budget : {std::optional<double>(), std::optional<double>(0.05)}) {
            SCOPED_TRACE(budget.value_or(-1));
            const EncodedImage encoded = LosslessPNGEncoder().encode(reference, withBudget(budget));
            EXPECT_EQ(encoded.applied.search->stopReason, StopReason::exhausted);
            // An ASSERT, because the loop uses one length to index both lists.
            ASSERT_EQ(encoded.applied.search->candidates.size(), generous.applied.search->candidates.size());
            for (std::size_t i = 0; i < encoded.applied.search->candidates.size(); ++i) {
                const auto& candidate = encoded.applied.search->candidates[i];
                const auto& same = generous.applied.search->candidates[i];
                EXPECT_EQ(candidate.name, same.name);
                EXPECT_EQ(candidate.outcome, same.outcome) << candidate.name;
                EXPECT_EQ(candidate.bytes, same.bytes) << candidate.name;
            }
            EXPECT_EQ(encoded.applied.search->selected, generous.applied.search->selected);
            EXPECT_EQ(encoded.data, generous.data);
        }
    }
}

// Metadata must reach files made by the engine's own writer too, not only those from the system
// encoder.
TEST(LosslessPNGEncoder, WriterFilesCarryThePlannedXMP)
{
    EncodingSettings settings = withBudget(600.0);
    settings.metadata = testing::metadataWith(MetadataPolicy::clean, testing::xmpPacket("image/test"));
    const EncodedImage encoded = LosslessPNGEncoder().encode(referenceOf(colourCycle(3, 255)), settings);
    // Without this the text could come from the baseline's file, and the test would say nothing
    // about the writer.
    ASSERT_NE(encoded.applied.search->selected, "imageio.png");
    // The keyword under which PNG text chunks hold XMP. Searching the raw file for it and for the
    // value works only when the packet is stored uncompressed, so the test requires that as well.
    const std::string_view needle = "XML:com.adobe.xmp";
    EXPECT_NE(std::search(encoded.data.begin(), encoded.data.end(), needle.begin(), needle.end()), encoded.data.end());
    const std::string_view value = "image/test";
    EXPECT_NE(std::search(encoded.data.begin(), encoded.data.end(), value.begin(), value.end()), encoded.data.end());
}

// Tests the check that the other tests lean on. Each case makes one kind of difference between
// file and reference, and damaged input must give false instead of an exception.
TEST(LosslessPNGEncoder, OnlyFilesThatDecodeToTheSamePixelsAndProfileAreExactCopies)
{
    const auto reference = colourCycle(3, 0x80);
    const auto raster = *CanonicalRaster::fromImage(reference);
    const auto far = platform::MonotonicClock::now() + std::chrono::hours(1);
    // Fixes the filter, strategy and level, so the files differ only by the pixels and profile
    // passed in.
    auto writeFile = [&](const CanonicalRaster& pixels, const std::optional<pngWriter::ProfileChunk>& profile) {
        return pngWriter::write(pngWriter::Image::fromRaster(pixels), pngWriter::Filter::sub,
                                pngWriter::Strategy::standard, 9, profile, std::nullopt, std::nullopt, far)
            .file;
    };
    const auto sRGB = pngWriter::ProfileChunk::sRGB();
    const auto p3Bytes = platform::ColourSpace::displayP3()->iccData();
    const auto p3 = pngWriter::ProfileChunk::iCCP(Bytes(p3Bytes.begin(), p3Bytes.end()));

    CanonicalRaster changed = raster;
    // With four samples to a pixel, index 5 is the second pixel's green. Its lowest bit is the
    // smallest change that 8-bit samples can have.
    changed.samples[5] ^= 1;
    CanonicalRaster hidden = raster;
    // A fully transparent pixel whose colour changes: visibly identical, not identical.
    hidden.samples[3] = 0;
    CanonicalRaster hiddenChanged = hidden;
    // Inverts the red of the pixel whose alpha was just set to 0. The reference for this case is
    // built from `hidden`, so the two differ in this one invisible sample.
    hiddenChanged.samples[0] ^= 0xFF;
    const Bytes exact = writeFile(raster, sRGB);
    testing::ImageDescription carriesMore{60, 40, 16, 64, platform::AlphaInfo::last, platform::ByteOrder::order16Big,
                                          platform::ColourSpace::sRGB(), testing::packedRows(sixteenBitCopy(reference))};
    // Byte 3 is the low byte of the first pixel's green, so that sample no longer equals v × 257
    // and the 8-bit file cannot reproduce it.
    carriesMore.bytes[3] ^= 1;
    Bytes corrupt = exact;
    // The file ends with a 12-byte IEND chunk, preceded by the 4-byte CRC of IDAT. Counting 20
    // back therefore lands 4 bytes before that CRC, in the checksum that closes the zlib stream,
    // so the header and the compressed pixels themselves stay intact.
    corrupt[corrupt.size() - 20] ^= 0x55; // inside IDAT: its CRC no longer matches
    struct Case {
        const char* name;
        Bytes file;
        platform::PlatformImage reference;
        // The verdict isExactCopy must give. It is true in two cases: identical pixels, and an
        // 8-bit file for a 16-bit reference whose samples all have the form v × 257.
        bool exactCopy;
    };
    const Case cases[] = {
        {"exact", exact, reference, true},
        {"one sample differs", writeFile(changed, sRGB), reference, false},
        {"colour differs under alpha 0", writeFile(hiddenChanged, sRGB),
         testing::makeImage({60, 40, 8, 32, platform::AlphaInfo::last, platform::ByteOrder::defaultOrder,
                             platform::ColourSpace::sRGB(), hidden.samples}),
         false},
        {"another profile", writeFile(raster, p3), reference, false},
        {"8 bits for a 16-bit reference of 8-bit values", exact, sixteenBitCopy(reference), true},
        {"8 bits for a 16-bit reference that carries more", exact, testing::makeImage(carriesMore), false},
        {"corrupt stream", corrupt, reference, false},
        {"truncated", Bytes(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(exact.size() / 2)), reference,
         false},
        {"not a PNG", Bytes(100, 0), reference, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LosslessPNGEncoder::isExactCopy(c.file, c.reference), c.exactCopy);
    }
}

} // namespace
} // namespace veltrane
