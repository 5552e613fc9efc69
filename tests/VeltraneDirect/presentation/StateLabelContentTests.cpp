// State labels of planned outputs and the short titles of issue codes: every
// state with and without an issue, the issue named only where the state says so,
// and the tooltip's fallback to the title.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/IssueShortTitle.h"
#include "VeltraneDirect/presentation/StateLabelContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

// The rule and recovery are the same whatever the code, so differences between labels can come
// only from the code, while the tooltip text stays fixed.
PlannedIssue issueOf(ExportIssueCode code)
{
    PlannedIssue issue;
    issue.code = code;
    issue.rule = "The name is already used in this export.";
    issue.recovery = "Change the naming pattern.";
    return issue;
}

// The rule and the recovery joined by one space. It repeats the two sentences in issueOf, so a
// change to either has to be made in both places.
constexpr std::string_view tooltipOfIssue = "The name is already used in this export. Change the naming pattern.";

} // namespace

TEST(StateLabelContent, EveryStateWithAndWithoutAnIssue)
{
    // The two titles are kept apart because an issue may change the title, while one symbol and
    // one colour are expected with and without it.
    struct Case {
        OutputState state;
        std::string_view title;
        std::string_view titleWithIssue;
        std::string_view symbol;
        std::string_view colour;
    };
    // The issue's short title is added for requiresReview and blocked alone; in the other nine
    // states both titles are the same. States without a wording of their own here show their raw
    // name, such as "alreadyOptimised", with the minus circle and the secondary colour.
    const Case cases[] = {
        {OutputState::planned, "planned", "planned", symbolName::minusCircle, colourName::textSecondary},
        {OutputState::ready, "Ready · not yet verified", "Ready · not yet verified", symbolName::circle,
         colourName::textSecondary},
        {OutputState::requiresReview, "Needs review", "Needs review · Name already used",
         symbolName::exclamationmarkTriangle, colourName::warning},
        {OutputState::blocked, "Blocked", "Blocked · Name already used", symbolName::xmarkOctagon, colourName::error},
        {OutputState::skipped, "Skipped", "Skipped", symbolName::minusCircle, colourName::textSecondary},
        {OutputState::processing, "processing", "processing", symbolName::minusCircle, colourName::textSecondary},
        {OutputState::verified, "verified", "verified", symbolName::minusCircle, colourName::textSecondary},
        {OutputState::exported, "exported", "exported", symbolName::minusCircle, colourName::textSecondary},
        {OutputState::failed, "failed", "failed", symbolName::minusCircle, colourName::textSecondary},
        {OutputState::cancelled, "cancelled", "cancelled", symbolName::minusCircle, colourName::textSecondary},
        {OutputState::alreadyOptimised, "alreadyOptimised", "alreadyOptimised", symbolName::minusCircle,
         colourName::textSecondary},
    };
    // A state added to the enumeration makes this fail until the table has a row for it. It
    // compares numbers of rows, so a state listed twice could hide one left out.
    ASSERT_EQ(std::size(cases), outputStateCount);
    const PlannedIssue duplicate = issueOf(ExportIssueCode::duplicate);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)));
        // A null pointer stands for an output without an issue.
        const StateLabelContent plain = StateLabelContent::of(c.state, nullptr);
        EXPECT_EQ(plain.title, c.title);
        EXPECT_EQ(plain.symbol, c.symbol);
        EXPECT_EQ(plain.colour, c.colour);
        EXPECT_EQ(plain.tooltip, c.title); // without an issue the tooltip is the text

        // The tooltip is wider than the title: a ready output leaves the issue out of its title
        // and still explains it in the tooltip.
        const StateLabelContent withIssue = StateLabelContent::of(c.state, &duplicate);
        EXPECT_EQ(withIssue.title, c.titleWithIssue);
        EXPECT_EQ(withIssue.symbol, c.symbol);
        EXPECT_EQ(withIssue.colour, c.colour);
        EXPECT_EQ(withIssue.tooltip, tooltipOfIssue); // in any state
    }
}

TEST(StateLabelContent, OnlyTheFirstIssueOfAnOutputIsShown)
{
    PlannedOutput output;
    output.state = OutputState::requiresReview;
    // The crop issue is first, so the label reads "Check framing". With the order reversed it
    // would read "Name already used", which makes the order of an output's issues matter to the
    // user.
    output.issues = {issueOf(ExportIssueCode::crop), issueOf(ExportIssueCode::duplicate)};
    const StateLabelContent label = StateLabelContent::of(output);
    EXPECT_EQ(label.title, "Needs review · Check framing");
    EXPECT_EQ(label.colour, colourName::warning);

    // With the list emptied, the label built from a whole output must act as if given no issue:
    // the bare title, repeated as the tooltip.
    output.state = OutputState::blocked;
    output.issues.clear();
    EXPECT_EQ(StateLabelContent::of(output).title, "Blocked");
    EXPECT_EQ(StateLabelContent::of(output).tooltip, "Blocked");
}

TEST(IssueShortTitle, EveryCodeHasItsOwnTitle)
{
    // The expected wording is written out here, so a changed title has to be changed in this table
    // too. "Name already used" and "Check framing" also appear in the label tests above.
    const std::pair<ExportIssueCode, std::string_view> titles[] = {
        {ExportIssueCode::upscale, "Upscaling not permitted"},
        {ExportIssueCode::geometry, "Crop or size not possible"},
        {ExportIssueCode::alpha, "Transparency needs a background"},
        {ExportIssueCode::lossless, "No lossless mode"},
        {ExportIssueCode::quality, "Quality check failed"},
        {ExportIssueCode::target, "Target size not met"},
        {ExportIssueCode::duplicate, "Name already used"},
        {ExportIssueCode::crop, "Check framing"},
        {ExportIssueCode::provenance, "Content Credentials will not survive"},
        {ExportIssueCode::provenanceUnverified, "Content Credentials not verified"},
        {ExportIssueCode::larger, "Larger than original"},
        {ExportIssueCode::capability, "Format unavailable"},
        {ExportIssueCode::constraint, "Destination requirement not met"},
        {ExportIssueCode::recommendation, "Destination recommendation not met"},
        {ExportIssueCode::isolation, "Background Removal not reviewed"},
    };
    // A set, so that a code listed twice counts once. The size then reaches exportIssueCodeCount
    // only when no code is left out, which the length of the table alone could not show.
    std::set<ExportIssueCode> covered;
    for (const auto& [code, title] : titles) {
        EXPECT_EQ(issueShortTitle(code), title) << rawValue(code);
        covered.insert(code);
    }
    EXPECT_EQ(covered.size(), exportIssueCodeCount);
}
