// The metadata panel's content: shown only for a summary and one selected
// source; the name, header sentence, credentials note and policy heading; and
// each category's found text and outcome, with names exactly as the summary
// holds them. A colour profile no output carries is said so in its row and the
// caption; a source the plan blocks is said to be not exported, in the plan's words.

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/presentation/MetadataPanelPresentation.h"
#include "tests/VeltraneDirect/support/PlanOf.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

namespace panel = metadataPanelPresentation;
using Kind = MetadataPanelContent::Outcome::Kind;
using Line = MetadataPanelContent::OutcomeLine;
using Names = std::vector<std::string>;

// The three outcome lists are taken as given and never checked against found, so a case can pair
// found names with unrelated outcome names and still exercise the panel. The defaults leave all
// three empty, which is how a category that the policy takes no decision on is built.
MetadataSummary::Category category(MetadataCategory which, Names found, Names kept = {}, Names removed = {},
                                   Names notCarried = {})
{
    // The values fill the members in order of declaration. Found, kept, removed and notCarried
    // share one type, so two of them swapped here would still compile and would only show as wrong
    // text in the tests. The title comes from the shared table, not from the test.
    return {which,
            std::string(metadataSummaryText::title(which)),
            std::move(found),
            std::move(kept),
            std::move(removed),
            std::move(notCarried)};
}

// Every category, found in none.
MetadataSummary emptySummary(MetadataPolicy policy, bool metadataOnly)
{
    // The policy and the metadataOnly flag are stored independently, so a test can combine them
    // freely. Provenance and other pictures are left at their defaults for the tests that need
    // them.
    MetadataSummary summary;
    summary.policy = policy;
    summary.metadataOnly = metadataOnly;
    // The order of this table becomes the order of the summary's categories and so of the panel's
    // rows. Tests below overwrite positions 0, 5 and 11 directly, so a reordered table would make
    // them replace other categories than the ones they mean to.
    for (const auto& entry : metadataSummaryText::categoryTitles)
        summary.categories.push_back(category(entry.category, {}));
    return summary;
}

// The id is fixed, which is enough while a test has a single source. A test that matches sources
// against a plan's outputs has to overwrite it, as the last test does.
QueuedSource source(const std::string& path)
{
    QueuedSource queued;
    queued.id = "s1";
    queued.url = path;
    queued.status = QueuedSource::Status::ready();
    return queued;
}

} // namespace

// Of the four combinations of summary and source, the three with something missing must give no
// content at all, not a panel with blank fields.
TEST(MetadataPanelPresentation, ShownOnlyForASummaryOfOneSelectedSource)
{
    const QueuedSource selected = source("/photos/harbour.jpg");
    const std::optional<MetadataSummary> summary = emptySummary(MetadataPolicy::clean, false);
    const std::optional<MetadataSummary> none;
    EXPECT_EQ(panel::panelContent(none, nullptr), std::nullopt);
    EXPECT_EQ(panel::panelContent(none, &selected), std::nullopt);
    EXPECT_EQ(panel::panelContent(summary, nullptr), std::nullopt) << "no source, or several selected";
    // The same summary and source that gave nothing on their own give content together, which
    // shows that the earlier results came from the missing half and not from the values.
    ASSERT_TRUE(panel::panelContent(summary, &selected).has_value());

    // With no content to show there is nothing to carry a placeholder, so its wording is a
    // constant of its own and is compared directly.
    EXPECT_EQ(panel::empty.title, "Select an image");
    EXPECT_EQ(panel::empty.symbol, "tag");
    EXPECT_EQ(panel::empty.description, "Choose a source to see what the metadata policy keeps and removes.");
}

TEST(MetadataPanelPresentation, HeaderCredentialsAndPolicyHeading)
{
    struct Case {
        MetadataPolicy policy;
        bool metadataOnly;
        // Without a value there are no credentials to mention; the content then has no note and an
        // empty accessible name.
        std::optional<std::string> provenance;
        std::string_view policyTitle;
        std::string_view header;
    };
    const std::string signedText(metadataSummaryText::provenanceMetadataOnly);
    // The header follows metadataOnly alone: Clean and Professional share the re-encoded sentence,
    // Privacy and Preserve the metadata-only one. The credentials text varies separately, being
    // present in one case of each kind.
    const Case cases[] = {
        {MetadataPolicy::clean, false, std::nullopt, "Clean",
         "Re-encoded: the image is encoded again with this policy."},
        {MetadataPolicy::privacy, true, signedText, "Privacy",
         "Metadata-only: the image data is copied byte for byte and only metadata changes."},
        {MetadataPolicy::professional, false, std::string(metadataSummaryText::provenanceReencoded), "Professional",
         "Re-encoded: the image is encoded again with this policy."},
        {MetadataPolicy::preserve, true, std::nullopt, "Preserve",
         "Metadata-only: the image data is copied byte for byte and only metadata changes."},
    };
    // A long name with spaces and a folder that looks like a file: only the last component shows.
    const QueuedSource selected = source("/photos/2024.jpg/Harbour at dusk — final (2).JPG");
    for (const Case& c : cases) {
        // A fresh summary for each case keeps a credentials note from one case out of the next.
        MetadataSummary summary = emptySummary(c.policy, c.metadataOnly);
        summary.provenance = c.provenance;
        const auto content = panel::panelContent(summary, &selected);
        ASSERT_TRUE(content.has_value());
        EXPECT_EQ(content->fileName, "Harbour at dusk — final (2).JPG");
        EXPECT_EQ(content->policyTitle, c.policyTitle);
        // The heading inside the content and the one from the free function are compared with the
        // same text, so the two cannot drift apart.
        EXPECT_EQ(panel::policyTitle(c.policy), c.policyTitle);
        EXPECT_EQ(content->header, c.header);
        EXPECT_EQ(content->provenance, c.provenance);
        // The note itself stays optional, but its accessible name is a plain string: the prefix
        // and the note when there is one, and empty, without a dangling prefix, when there is
        // none.
        EXPECT_EQ(content->provenanceAccessibleName,
                  c.provenance ? "Content credentials: " + *c.provenance : std::string());
        // Nothing was found in any category here, yet each still gets its row; categories without
        // metadata are shown as absent, not dropped.
        EXPECT_EQ(content->rows.size(), 15U);
    }
}

// An outcome has one of two shapes. Either it has a text with its colour, and perhaps a help
// sentence, and no lines, or its kind is lines and text, colour and help are all empty. The
// accessible text joins title, count and outcome with commas, and leaves the outcome out when it
// is only a dash.
TEST(MetadataPanelPresentation, CategoryRows)
{
    using C = MetadataCategory;
    struct Case {
        const char* name;
        MetadataSummary::Category category;
        // Counts the found names, not the names in the outcome lists.
        std::string found;
        std::string_view foundColour;
        Kind kind;
        std::string_view text;
        std::string_view colour;
        std::string_view help;
        // Expected in the fixed order kept, removed, not writable, with a line only for a list
        // that has names.
        std::vector<Line> lines;
        std::string accessible;
    };
    const std::string_view muted = colourName::textMuted;
    const std::string_view primary = colourName::textPrimary;
    const std::string_view secondary = colourName::textSecondary;
    // The cases together give the order of the decision. Nothing found means absent, whatever the
    // category. Otherwise names in any outcome list give lines. With all lists empty, the colour
    // profile and orientation category is always kept, and another category is not managed. Moving
    // the category test ahead of the lists would break the last case, where Orientation is listed
    // as kept.
    const Case cases[] = {
        {"absent",
         category(C::location, {}),
         "None found",
         muted,
         Kind::absent,
         "—",
         muted,
         "",
         {},
         "Location, None found"},
        // An absent colour profile is a dash too, not "Always kept".
        {"absent rendering",
         category(C::renderingCritical, {}),
         "None found",
         muted,
         Kind::absent,
         "—",
         muted,
         "",
         {},
         "Colour profile and orientation, None found"},
        {"profile only",
         category(C::renderingCritical, {"ICC profile", "Orientation"}),
         "2 found",
         primary,
         Kind::alwaysKept,
         "Always kept",
         secondary,
         "Colour profile and orientation are needed to show the image correctly.",
         {},
         "Colour profile and orientation, 2 found, Always kept"},
        {"technical only",
         category(C::technical, {"PixelXDimension"}),
         "1 found",
         primary,
         Kind::notManaged,
         "Not managed by the policy",
         secondary,
         "Structural fields written by the format itself.",
         {},
         "Technical, 1 found, Not managed by the policy"},
        // Any category other than rendering with empty lists is not managed.
        {"thumbnail unplanned",
         category(C::thumbnail, {"JPEGInterchangeFormat"}),
         "1 found",
         primary,
         Kind::notManaged,
         "Not managed by the policy",
         secondary,
         "Structural fields written by the format itself.",
         {},
         "Embedded thumbnail, 1 found, Not managed by the policy"},
        {"all removed",
         category(C::location, {"GPSLatitude", "GPSLongitude"}, {}, {"GPSLatitude", "GPSLongitude"}),
         "2 found",
         primary,
         Kind::lines,
         "",
         "",
         "",
         {{"Removed: GPSLatitude, GPSLongitude", symbolName::minusCircle, secondary}},
         "Location, 2 found, Removed: GPSLatitude, GPSLongitude"},
        {"kept and unwritable",
         category(C::authorshipRights, {"Artist", "dc:rights"}, {"Artist"}, {}, {"dc:rights"}),
         "2 found",
         primary,
         Kind::lines,
         "",
         "",
         "",
         {{"Kept: Artist", symbolName::checkmark, primary},
          {"Kept by the policy but not writable: dc:rights", symbolName::exclamationmarkTriangle, colourName::warning}},
         "Authorship and rights, 2 found, Kept: Artist, Kept by the policy but not writable: dc:rights"},
        // Names stay in the summary's order and are never shortened; the count is of found names.
        {"all three, unsorted",
         category(C::descriptive, {"a", "b", "c", "d"}, {"Zeta", "alpha"}, {"Beta"}, {"Ω"}),
         "4 found",
         primary,
         Kind::lines,
         "",
         "",
         "",
         {{"Kept: Zeta, alpha", symbolName::checkmark, primary},
          {"Removed: Beta", symbolName::minusCircle, secondary},
          {"Kept by the policy but not writable: Ω", symbolName::exclamationmarkTriangle, colourName::warning}},
         "Descriptions and keywords, 4 found, Kept: Zeta, alpha, Removed: Beta, Kept by the policy but not "
         "writable: Ω"},
        // A rendering category the plan lists is shown as lines like any other.
        {"rendering with lines",
         category(C::renderingCritical, {"Orientation"}, {"Orientation"}),
         "1 found",
         primary,
         Kind::lines,
         "",
         "",
         "",
         {{"Kept: Orientation", symbolName::checkmark, primary}},
         "Colour profile and orientation, 1 found, Kept: Orientation"},
    };
    // The row is built from a category alone, without a summary or a source, so the cases need no
    // further setup. The case's name is printed with a failure because the loop runs the same
    // checks for them all.
    for (const Case& c : cases) {
        const MetadataPanelContent::CategoryRow row = panel::categoryRow(c.category);
        EXPECT_EQ(row.category, c.category.category) << c.name;
        EXPECT_EQ(row.title, c.category.title) << c.name;
        EXPECT_EQ(row.found, c.found) << c.name;
        EXPECT_EQ(row.foundColour, c.foundColour) << c.name;
        EXPECT_EQ(row.outcome.kind, c.kind) << c.name;
        EXPECT_EQ(row.outcome.text, c.text) << c.name;
        EXPECT_EQ(row.outcome.colour, c.colour) << c.name;
        EXPECT_EQ(row.outcome.help, c.help) << c.name;
        EXPECT_EQ(row.outcome.lines, c.lines) << c.name;
        EXPECT_EQ(row.accessibleText, c.accessible) << c.name;
    }

    // Many names: the count is plain digits, without grouping.
    Names many;
    // More than 999 names are needed, since a grouped count would first differ there: 1234 would
    // read as 1,234.
    for (int index = 0; index < 1234; ++index)
        many.push_back("Tag" + std::to_string(index));
    EXPECT_EQ(panel::categoryRow(category(C::unknown, many)).found, "1234 found");
}

TEST(MetadataPanelPresentation, RowsFollowTheSummarysOrder)
{
    MetadataSummary summary = emptySummary(MetadataPolicy::privacy, false);
    // Two categories with different outcomes are filled in so that their rows can be told apart
    // once their places are exchanged; two empty ones would differ in little but their titles.
    summary.categories[0] = category(MetadataCategory::location, {"GPSLatitude"}, {}, {"GPSLatitude"});
    summary.categories[5] = category(MetadataCategory::authorshipRights, {"Artist"}, {"Artist"});
    // The panel shows the summary as it is, also in an order of its own.
    std::swap(summary.categories[0], summary.categories[5]);
    const QueuedSource selected = source("/photos/a.jpg");
    const auto content = panel::panelContent(summary, &selected);
    ASSERT_TRUE(content.has_value());
    // Checked as an assertion because the loop below indexes the rows by the summary's positions
    // and would read past the end if there were fewer.
    ASSERT_EQ(content->rows.size(), summary.categories.size());
    // Comparing whole rows shows that the panel passes each category through the same row function
    // and adds nothing that depends on position.
    for (std::size_t index = 0; index < summary.categories.size(); ++index) {
        EXPECT_EQ(content->rows[index], panel::categoryRow(summary.categories[index])) << index;
    }
    // After the exchange, authorship, filled in at 5, is at 0, and location is at 5. A panel that
    // sorted rows back into the table's order would fail on both checks.
    EXPECT_EQ(content->rows[0].title, "Authorship and rights");
    EXPECT_EQ(content->rows[5].outcome.lines,
              (std::vector<Line>{{"Removed: GPSLatitude", symbolName::minusCircle, colourName::textSecondary}}));
}

TEST(MetadataPanelPresentation, OtherPicturesOfTheFileAreNamedWithWhatTheyHold)
{
    using enum MetadataCategory;
    const QueuedSource selected = source("/photos/stereo.jpg");
    std::optional<MetadataSummary> summary = emptySummary(MetadataPolicy::privacy, true);
    EXPECT_EQ(panel::panelContent(summary, &selected)->otherPictures, "") << "a file of one picture";
    // Picture 2 has two device categories that merge into one phrase, giving "location and device
    // details". Picture 3 holds only technical and rendering data and gets no sentence, so the
    // text goes from the second picture to the fourth. Small numbers are written as ordinals,
    // while 12 becomes "Picture 12 of the file". The sentences are joined by single spaces.
    summary->otherPictures = {{2, {location, deviceIdentity, deviceModel}},
                              {3, {technical, renderingCritical}},
                              {4, {captureSettings, dateTime, thumbnail}},
                              {12, {unknown}}};
    EXPECT_EQ(panel::panelContent(summary, &selected)->otherPictures,
              "A second picture in the file holds location and device details. A fourth picture in the file holds "
              "capture settings, dates and times and an embedded thumbnail. Picture 12 of the file holds other "
              "metadata.");
    // An empty sentence is how a picture is left out of the joined text. The renderingCritical
    // category is not needed for this; technical data alone is enough.
    EXPECT_EQ(panel::otherPictureSentence({3, {technical}}), "") << "nothing a policy decides about";
    EXPECT_EQ(panel::otherPictureSentence({2, {descriptive}}),
              "A second picture in the file holds descriptions and keywords.");
}

// A profile the colours are not read with goes into no output, whatever the
// policy: its row says so, with why, and the caption no longer says it is kept.
TEST(MetadataPanelPresentation, AColourProfileNoOutputCarriesIsSaidInItsRowAndTheCaption)
{
    using Why = profileWarnings::UnusedProfile;
    const std::string_view primary = colourName::textPrimary;
    const std::string_view warning = colourName::warning;
    // Found holds what is there before the profile is left out, while foundText and lines describe
    // the row afterwards, so the two counts can differ by one.
    struct Case {
        const char* name;
        Names found; // of the colour profile and orientation category
        // No value means the profile is in use, and the summary is then shown without any call to
        // leaveOutProfile.
        std::optional<Why> why;
        std::string foundText;
        std::vector<Line> lines; // empty: "Always kept"
        std::string_view caption;
    };
    // In the mismatched case the summary starts with the orientation alone. Leaving the profile
    // out adds its name to the found ones, making 2, and lists the orientation as kept, so the row
    // turns from "Always kept" into two lines. In the damaged case the category starts empty and
    // would be absent, but becomes "1 found" with a single line.
    const Case cases[] = {
        {"profile in use", {"ICC profile", "tiff:Orientation"}, std::nullopt, "2 found", {}, panel::caption},
        {"another colour model, with an orientation",
         {"tiff:Orientation"},
         Why::mismatched,
         "2 found",
         {{"Kept: tiff:Orientation", symbolName::checkmark, primary},
          {"Not carried: ICC profile, which does not match the image's colours",
           symbolName::exclamationmarkTriangle, warning}},
         panel::captionProfileNotCarried},
        {"damaged, alone",
         {},
         Why::damaged,
         "1 found",
         {{"Not carried: ICC profile, which is damaged", symbolName::exclamationmarkTriangle, warning}},
         panel::captionProfileNotCarried},
    };
    const QueuedSource selected = source("/photos/press-cmyk-profile.jpg");
    // Two different policies run through the same expectations, because the outcome of an unused
    // profile must not depend on what the policy keeps or removes.
    for (const MetadataPolicy policy : {MetadataPolicy::clean, MetadataPolicy::preserve})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::string(rawValue(policy)));
            MetadataSummary summary = emptySummary(policy, true);
            // Position 11 is the place of the colour profile and orientation category in the
            // table. It must be filled before leaveOutProfile, which builds on the names already
            // found.
            summary.categories[11] = category(MetadataCategory::renderingCritical, c.found);
            if (c.why)
                summary.leaveOutProfile(*c.why);
            const MetadataSummary::Category& rendering = summary.categories[11];
            // The list holds the bare name; the reason is added only in the panel's line, as in
            // "ICC profile, which is damaged".
            EXPECT_EQ(rendering.notCarried, c.why ? Names{"ICC profile"} : Names{});
            // The JSON form has the key only when a profile was left out, so a summary with its
            // profile in use gains no extra field.
            EXPECT_EQ(summary.toJson().contains("profileNotCarried"), c.why.has_value());

            const auto content = panel::panelContent(summary, &selected);
            ASSERT_TRUE(content.has_value());
            const MetadataPanelContent::CategoryRow& row = content->rows[11];
            EXPECT_EQ(row.title, "Colour profile and orientation");
            EXPECT_EQ(row.found, c.foundText);
            // A case without lines stands for the ordinary outcome here, so the expected kind is
            // derived from the list and not stored a second time.
            EXPECT_EQ(row.outcome.kind, c.lines.empty() ? Kind::alwaysKept : Kind::lines);
            EXPECT_EQ(row.outcome.lines, c.lines);
            EXPECT_EQ(content->caption, c.caption);
            if (c.why) {
                // The accessible text is built apart from the visible lines, so it is checked
                // separately for the old claim.
                EXPECT_EQ(row.accessibleText.find("Always kept"), std::string::npos);
            }
            // Only that row changes.
            for (std::size_t index = 0; index < content->rows.size(); ++index) {
                // Row 11 was checked in detail above. The others are compared with rows made from
                // their own categories, which would show a change that leaked out of the profile's
                // row.
                if (index != 11) {
                    EXPECT_EQ(content->rows[index], panel::categoryRow(summary.categories[index])) << index;
                }
            }
        }
}

// The Metadata workflow only rewrites JPEG and PNG: for any other source the
// header says, in the plan's own words, that this workflow does not export it
// and what the user can do in this window, not that its data is copied.
TEST(MetadataPanelPresentation, TheHeaderFollowsThePlanForSourcesTheMetadataWorkflowCannotRewrite)
{
    // The first two formats are the ones the workflow can rewrite and the other three are not, so
    // both branches of the loop below are reached.
    const std::vector<std::pair<std::string, ImageFormat>> files{{"harbour.jpg", ImageFormat::jpeg},
                                                                 {"chart.png", ImageFormat::png},
                                                                 {"market.webp", ImageFormat::webp},
                                                                 {"scan.tiff", ImageFormat::tiff},
                                                                 {"phone.heic", ImageFormat::heic}};
    std::vector<SourceFacts> sources;
    for (std::size_t index = 0; index < files.size(); ++index) {
        // Ids run from s1 to s5 and link each source to its outputs in the plan, so they have to
        // differ.
        const std::string id = "s" + std::to_string(index + 1);
        SourceFacts facts(id, static_cast<std::int64_t>(index + 1), "/photos/" + files[index].first,
                          SourceFacts::baseNameOf(files[index].first), std::string(64, 'a'), files[index].second,
                          {1200, 800}, false, 1, false, std::nullopt);
        facts.bitsPerComponent = 8;
        facts.isFloatingPoint = false;
        sources.push_back(std::move(facts));
    }
    // One plan covers all five sources, as it would for a queue, which is why the outputs have to
    // be picked out by source before they reach the panel.
    const ExportPlan plan =
        veltrane::direct::testing::planOf(sources, defaultConfiguration(ProductionRecipe::Workflow::metadata));
    // The same metadata-only summary serves all the sources. Any difference in the header
    // therefore comes from the outputs passed in, not from the summary.
    const MetadataSummary summary = emptySummary(MetadataPolicy::privacy, true);
    for (const SourceFacts& facts : sources) {
        SCOPED_TRACE(facts.path);
        std::vector<PlannedOutput> outputs;
        for (const PlannedOutput& output : plan.outputs)
            if (output.sourceID == facts.id)
                outputs.push_back(output);
        // Has to stop the test when it fails, because the first output is read without a further
        // check below.
        ASSERT_FALSE(outputs.empty());
        QueuedSource selected = source(facts.path);
        // The helper's fixed id would fit the first source only; the selected source must have the
        // id its outputs were planned under.
        selected.id = facts.id;
        const auto content = panel::panelContent(summary, &selected, outputs);
        ASSERT_TRUE(content.has_value());
        const bool rewritable = facts.format == ImageFormat::jpeg || facts.format == ImageFormat::png;
        // Checks the planner before the panel: blocked exactly for the formats that cannot be
        // rewritten. If the planner's rule changes, this fails first and shows where the
        // difference began.
        EXPECT_EQ(outputs.front().state == OutputState::blocked, !rewritable);
        if (rewritable) {
            EXPECT_EQ(content->header, panel::metadataOnlyHeader);
            EXPECT_EQ(content->headerSymbol, "");
            EXPECT_EQ(content->advice, "");
            // An output that is not blocked has no issue to compare with, so the checks on the
            // plan's words are skipped.
            continue;
        }
        // The literal sentences pin what the user reads. The comparison with the plan's issue
        // further down shows that the words are taken from there, so both are needed.
        EXPECT_EQ(content->header, "Not exported by this workflow. Metadata-only editing supports JPEG and PNG.");
        EXPECT_EQ(content->headerSymbol, symbolName::xmarkOctagon);
        EXPECT_EQ(content->headerColour, colourName::error);
        EXPECT_EQ(content->advice, "Choose Convert or Optimise to re-encode it, or leave this source out.");
        // The plan's issue, word for word, is what the panel says.
        const PlannedIssue& issue = outputs.front().issues.front();
        EXPECT_EQ(content->header, std::string(panel::notExportedHeader) + issue.rule.str());
        EXPECT_EQ(content->advice, issue.recovery.str());
    }
    // Without the plan's outputs (none yet), the route's sentence stands.
    QueuedSource webp = source("/photos/market.webp");
    // The outputs argument is left out here. The format that was refused above gets the
    // metadata-only header, so the refusal comes from the plan and not from the file's extension.
    EXPECT_EQ(panel::panelContent(summary, &webp)->header, panel::metadataOnlyHeader);
}
