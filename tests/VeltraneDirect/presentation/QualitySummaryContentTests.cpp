// The quality summary's badge and size line: symbols by state, colours by
// tone, and the size line's three forms with the signed change.

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/DisplayNumber.h"
#include "VeltraneDirect/presentation/QualitySummaryContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

using State = QualitySummary::State;
using Tone = QualitySummary::Tone;

// A size that is not known is passed as no value, which the size line treats differently from a
// known one. State and tone stay at their defaults, as the size line does not need them set here.
QualitySummary sizes(std::optional<std::int64_t> source, std::optional<std::int64_t> output,
                     std::optional<std::int64_t> bestPassing)
{
    QualitySummary summary;
    summary.sourceBytes = source;
    summary.outputBytes = output;
    summary.bestPassingBytes = bestPassing;
    return summary;
}

} // namespace

TEST(QualitySummaryContent, SymbolByStateAndColourByTone)
{
    const std::pair<State, std::string_view> symbols[] = {
        {State::losslessVerified, symbolName::checkmarkSeal},
        {State::qualityPassed, symbolName::checkmarkSeal},
        {State::qualityNotVerified, symbolName::circle},
        {State::alreadyOptimised, symbolName::circle},
        {State::outputLarger, symbolName::circle},
        {State::qualityFailed, symbolName::xmarkOctagon},
        {State::unsupported, symbolName::xmarkOctagon},
        {State::failed, symbolName::xmarkOctagon},
        {State::targetNotMet, symbolName::exclamationmarkTriangle},
        {State::incompatibleTransparency, symbolName::exclamationmarkTriangle},
        {State::cancelled, symbolName::stopCircle},
        {State::outdated, symbolName::clockArrowCirclepath},
        {State::estimated, symbolName::circleDashed},
    };
    // The table must have as many entries as there are named states, so a state added without a
    // symbol here stops the test and does not go unnoticed.
    ASSERT_EQ(std::size(symbols), qualitySummaryStateNames.entries.size());
    for (const auto& [state, symbol] : symbols) {
        EXPECT_EQ(QualitySummaryContent::symbolOf(state), symbol) << rawValue(state);
    }
    EXPECT_EQ(QualitySummaryContent::colourOf(Tone::neutral), colourName::textPrimary);
    EXPECT_EQ(QualitySummaryContent::colourOf(Tone::success), colourName::success);
    EXPECT_EQ(QualitySummaryContent::colourOf(Tone::warning), colourName::warning);
    EXPECT_EQ(QualitySummaryContent::colourOf(Tone::error), colourName::error);

    // Marking a summary as outdated replaces its title, symbol and explanation but keeps its
    // sizes. The line still shows the old result: 800,000 bytes fewer out of 5,000,000 is -16.0%.
    const auto outdated = QualitySummaryContent::of(sizes(5'000'000, 4'200'000, std::nullopt).outdated());
    EXPECT_EQ(outdated.title, "Preview out of date");
    EXPECT_EQ(outdated.symbol, symbolName::clockArrowCirclepath);
    EXPECT_EQ(outdated.explanation, "Settings changed; the preview is being rendered again.");
    EXPECT_EQ(outdated.sizeLine, "5 MB → 4.2 MB · -16.0%");
}

TEST(QualitySummaryContent, SizeLine)
{
    using std::nullopt;
    struct Case {
        QualitySummary summary;
        std::optional<std::string> line;
    };
    // A source that is missing, zero or negative gives no line, as a change cannot be worked out
    // from it. A known output gives the arrow form, and the smallest passing size is then ignored,
    // as with 960 and 900. The percentage comes from the exact bytes, not from the rounded sizes:
    // 1000 to 1123 reads as 1 KB on both sides, yet the change is +12.3%.
    const Case cases[] = {
        {sizes(nullopt, 100, nullopt), nullopt},
        {sizes(0, 100, nullopt), nullopt},
        {sizes(-5, nullopt, nullopt), nullopt},
        {sizes(5'000'000, nullopt, nullopt), "Original 5 MB"},
        {sizes(5'000'000, nullopt, 4'200'000), "Original 5 MB · smallest passing 4.2 MB"},
        {sizes(1000, 1123, nullopt), "1 KB → 1 KB · +12.3%"},
        {sizes(1000, 960, 900), "1 KB → 960 bytes · -4.0%"},
        {sizes(2000, 2000, nullopt), "2 KB → 2 KB · +0.0%"},
        {sizes(1'000'000, 999'999, nullopt), "1 MB → 1 MB · +0.0%"}, // -0.0001% has no minus
        {sizes(1000, 1'000'000, nullopt), "1 KB → 1 MB · +99900.0%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QualitySummaryContent::sizeLineOf(c.summary), c.line);
    }
    // The original kept: the encoding it was kept over follows.
    QualitySummary kept = sizes(874'085, 874'085, nullopt);
    // The candidate's size is rounded, not cut: 899,543 bytes become 900 KB. The change still
    // compares source and output, which are equal, so it stays at +0.0%.
    kept.candidateBytes = 899'543;
    EXPECT_EQ(QualitySummaryContent::sizeLineOf(kept), "874 KB → 874 KB · +0.0% · best encoding 900 KB");
}

TEST(DisplayNumber, SettlesBinarySumsBeforeCutting)
{
    // Steps of 0.05 from 0.5 land just below 0.45 and 0.4 in binary.
    double fraction = 0.5;
    // The product with 100 lies a hair below 45, so cutting it directly would give 44. The value
    // is settled first and then cut; the second step does the same for 40.
    fraction -= 0.05;
    EXPECT_EQ(displayNumber::truncated(fraction * 100), 45);
    fraction -= 0.05;
    EXPECT_EQ(displayNumber::truncated(fraction * 100), 40);
    // Settling removes only the binary error. The true half in 55.5 is still cut to 55 and not
    // rounded up to 56.
    EXPECT_EQ(displayNumber::truncated(0.555 * 100), 55);
    EXPECT_EQ(displayNumber::rounded(0.125 * 100), 13);
    EXPECT_EQ(displayNumber::rounded(-0.125 * 100), -13); // halves away from zero
    EXPECT_EQ(displayNumber::rounded(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    // Finite, but far too large for a 64-bit integer, so it gives no value, just as NaN does.
    EXPECT_EQ(displayNumber::rounded(1e300), std::nullopt);
    // The argument is a fraction, not a percentage: 0.1234 is 12.34%, shown with one decimal. Zero
    // takes the plus sign.
    EXPECT_EQ(displayNumber::signedPercent(0.1234), "+12.3%");
    EXPECT_EQ(displayNumber::signedPercent(-0.04), "-4.0%");
    EXPECT_EQ(displayNumber::signedPercent(0.0), "+0.0%");
}
