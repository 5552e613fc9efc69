// The sidebar's content: the workflow rows and their hints, the sources
// header, and each source row's symbol, tint and detail line over the states a
// source passes through, with the background review's precedence; a colour
// profile the source is read without, warned of in its row, tooltip and the
// inspector.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/InspectorPresentation.h"
#include "VeltraneDirect/presentation/ShownFileName.h"
#include "VeltraneDirect/presentation/SidebarContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/presentation/WorkflowPresentation.h"

using namespace veltrane;
using namespace veltrane::direct;
using Workflow = ProductionRecipe::Workflow;
using IsolationStatus = WorkspaceModel::IsolationStatus;

namespace {

// Facts are filled in for a ready source alone, so a source in another status has no format or
// pixel size to show. With id "a" and the default format, the url is /photos/a.jpg, and the 4000
// by 3000 facts are what the rows below show as "JPEG 4000 × 3000".
QueuedSource queued(std::string id, QueuedSource::Status status, std::optional<ImageFormat> format = ImageFormat::jpeg)
{
    QueuedSource source;
    source.id = id;
    source.url = "/photos/" + id + ".jpg";
    source.status = std::move(status);
    // The kind is read from source.status because the status parameter has already been moved
    // from.
    if (source.status.kind == QueuedSource::Status::Kind::ready) {
        // A format of std::nullopt still gives facts with a pixel size, which is how the unknown
        // format case comes to show "4000 × 3000" alone.
        source.facts = SourceFacts(id, 1, source.url.string(), id, std::string(64, 'a'), format, PixelSize{4000, 3000},
                                   false, 1, false, std::nullopt);
    }
    return source;
}

// The destination goes into the id and nowhere else: "a" and "web" give "a::web", which keeps two
// outputs of one source apart. No issues are attached, so the state is what an output made here
// can bring to a row.
PlannedOutput output(std::string sourceID, std::string destination, OutputState state)
{
    PlannedOutput planned;
    planned.id = sourceID + "::" + destination;
    planned.sourceID = sourceID;
    planned.state = state;
    return planned;
}

} // namespace

TEST(SidebarContent, WorkflowRowsInCatalogueOrderWithTheirShortcutHints)
{
    const std::vector<WorkflowRowContent> rows = SidebarContent::workflowRows(Workflow::web);
    // An ASSERT, since the loop uses the row index on the two six-element lists of expected
    // values; a seventh row would read past their ends.
    ASSERT_EQ(rows.size(), 6U);
    const std::vector<std::string_view> titles{"Optimise", "Social media", "Ecommerce",
                                               "Web assets", "Convert",      "Metadata"};
    const std::vector<std::string_view> symbols{"wand.and.stars", "rectangle.3.group",          "bag",
                                                "globe",          "arrow.triangle.2.circlepath", "tag"};
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index].title, titles[index]);
        EXPECT_EQ(rows[index].symbol, symbols[index]);
        // The hint's digit is the workflow's menu shortcut.
        EXPECT_EQ(rows[index].hint, "Shortcut Ctrl+" + std::to_string(index + 1));
        // Checking the shortcut as well as the hint ties the two together: a workflow moved in the
        // order has to change both. The fourth row, "Web assets", must answer to Ctrl+4 in each.
        EXPECT_EQ(WorkflowPresentation::shortcut(rows[index].workflow), "Ctrl+" + std::to_string(index + 1));
        // The workflow handed to workflowRows is the current one, so the row for web must be
        // marked and the other five must not.
        EXPECT_EQ(rows[index].current, rows[index].workflow == Workflow::web) << titles[index];
        EXPECT_EQ(rows[index].colour, rows[index].current ? colourName::accent : colourName::textPrimary);
    }
}

TEST(SidebarContent, TheSourcesHeaderCountsOnlyAQueue)
{
    // An empty queue drops the brackets altogether instead of showing "Sources (0)".
    EXPECT_EQ(SidebarContent::sourcesHeader(0), "Sources");
    EXPECT_EQ(SidebarContent::sourcesHeader(1), "Sources (1)");
    EXPECT_EQ(SidebarContent::sourcesHeader(5), "Sources (5)");
}

TEST(SidebarContent, SourceRowsOverEveryStatusAndReview)
{
    using Status = QueuedSource::Status;
    // The output lists the cases share. In the blocked list a ready output comes first, and in
    // reviewAndBlocked the one needing review does, so a row that looked no further than the first
    // output would get the wrong state.
    const std::vector<PlannedOutput> clean{output("a", "web", OutputState::ready),
                                           output("a", "shop", OutputState::ready)};
    const std::vector<PlannedOutput> blocked{output("a", "web", OutputState::ready),
                                             output("a", "shop", OutputState::blocked)};
    const std::vector<PlannedOutput> review{output("a", "web", OutputState::requiresReview)};
    const std::vector<PlannedOutput> reviewAndBlocked{output("a", "web", OutputState::requiresReview),
                                                      output("a", "shop", OutputState::blocked)};
    // The first three fields after the name are what the row is built from; the last three are
    // what it must show. The isolation status is given separately, because it is not part of the
    // source or its outputs.
    struct Case {
        std::string_view name;
        QueuedSource source;
        std::vector<PlannedOutput> outputs;
        IsolationStatus isolation;
        std::string_view symbol;
        std::string_view tint;
        std::string detail;
    };
    // Symbol and detail follow different orders of precedence. A blocked output decides the symbol
    // and tint, yet a background still to be reviewed takes its place in the text: blocked with
    // needsReview gives the error octagon beside "review background". A settled background gives
    // way instead: blocked with approved reads "blocked", without "background removed". A mere
    // "needs review" leaves room for both, as in "needs review · original kept".
    const Case cases[] = {
        {"importing", queued("a", Status::importing()), {}, IsolationStatus::notNeeded, symbolName::hourglass,
         colourName::textSecondary, "Reading…"},
        {"failed", queued("a", Status::failed("The file is empty.")), {}, IsolationStatus::notNeeded,
         symbolName::exclamationmarkTriangle, colourName::warning, "Could not be read: The file is empty."},
        {"gone from its path", queued("a", Status::missing("The file was moved or deleted since it was imported.")),
         {}, IsolationStatus::notNeeded, symbolName::exclamationmarkTriangle, colourName::warning,
         "The file was moved or deleted since it was imported."},
        {"unsupported", queued("a", Status::unsupported("Animated and multi-frame images are not supported.")), {},
         IsolationStatus::notNeeded, symbolName::exclamationmarkTriangle, colourName::warning,
         "Not supported: Animated and multi-frame images are not supported."},
        {"ready, clean", queued("a", Status::ready()), clean, IsolationStatus::notNeeded, symbolName::photo,
         colourName::textSecondary, "JPEG 4000 × 3000"},
        {"ready, unknown format", queued("a", Status::ready(), std::nullopt), clean, IsolationStatus::notNeeded,
         symbolName::photo, colourName::textSecondary, "4000 × 3000"},
        {"background removed", queued("a", Status::ready()), clean, IsolationStatus::approved, symbolName::photo,
         colourName::textSecondary, "JPEG 4000 × 3000 · background removed"},
        {"background removed, one blocked", queued("a", Status::ready()), blocked, IsolationStatus::approved,
         symbolName::xmarkOctagon, colourName::error, "JPEG 4000 × 3000 · blocked"},
        {"review background over blocked", queued("a", Status::ready()), blocked, IsolationStatus::needsReview,
         symbolName::xmarkOctagon, colourName::error, "JPEG 4000 × 3000 · review background"},
        {"review again over blocked", queued("a", Status::ready()), reviewAndBlocked, IsolationStatus::stale,
         symbolName::xmarkOctagon, colourName::error, "JPEG 4000 × 3000 · review background again"},
        {"needs review, original kept", queued("a", Status::ready()), review, IsolationStatus::original,
         symbolName::photo, colourName::textSecondary, "JPEG 4000 × 3000 · needs review · original kept"},
        {"blocked outranks needs review", queued("a", Status::ready()), reviewAndBlocked,
         IsolationStatus::notNeeded, symbolName::xmarkOctagon, colourName::error, "JPEG 4000 × 3000 · blocked"},
        {"ready without facts", [] {
             // Built as importing so that queued() leaves the facts out, then switched to ready.
             // Asking queued() for a ready source would fill them in, and the empty detail would
             // go untested.
             QueuedSource source = queued("a", Status::importing());
             source.status = Status::ready();
             return source;
         }(),
         {}, IsolationStatus::notNeeded, symbolName::photo, colourName::textSecondary, ""},
    };
    // One loop checks the symbol, tint, detail, name, spoken label and tooltip of a case, with the
    // case name streamed into each check, since the line number is the same for all cases.
    for (const Case& c : cases) {
        const SourceRowContent row = SourceRowContent::of(c.source, c.outputs, c.isolation);
        EXPECT_EQ(row.symbol, c.symbol) << c.name;
        EXPECT_EQ(row.tint, c.tint) << c.name;
        EXPECT_EQ(row.detail, c.detail) << c.name;
        // The name is the last part of the path /photos/a.jpg and does not depend on the status,
        // so failed and missing sources keep theirs.
        EXPECT_EQ(row.fileName, "a.jpg") << c.name;
        EXPECT_EQ(row.accessibleLabel(), "a.jpg, " + c.detail) << c.name;
        // The row cuts both lines; the tooltip holds them whole.
        EXPECT_EQ(row.tooltip(), c.detail.empty() ? "a.jpg" : "a.jpg\n" + c.detail) << c.name;
    }
}

// A source read without its embedded profile still exports, so its row warns
// rather than refuses: the detail names it, the tooltip and a screen reader get
// the inspection's whole sentence, and the inspector's Source box tells it.
TEST(SidebarContent, AProfileTheColoursAreNotReadWithIsWarnedOfInTheRowTheTooltipAndTheInspector)
{
    using Status = QueuedSource::Status;
    // The same strings serve as the source's warning and as the expected note and inspector
    // sentence, so the test holds that the sentence is passed on word for word. The row's detail
    // uses the shorter "colour profile not used".
    const std::string mismatched =
        "The embedded colour profile does not match the image's colours; colours are interpreted as sRGB.";
    const std::string damaged = "The embedded colour profile is damaged; colours are interpreted as sRGB.";
    const std::vector<PlannedOutput> clean{output("a", "web", OutputState::ready)};
    const std::vector<PlannedOutput> blocked{output("a", "web", OutputState::blocked)};
    // An empty note means the row adds nothing to its tooltip and label. An inspectorSentence of
    // std::nullopt means the inspector has nothing to tell of the source.
    struct Case {
        std::string_view name;
        Status status;
        std::optional<std::string> warning;
        std::vector<PlannedOutput> outputs;
        std::string_view symbol;
        std::string_view tint;
        std::string detail;
        std::string note;
        std::optional<std::string> inspectorSentence;
    };
    // The warning raises a clean row from the photo symbol to the warning triangle but does not
    // lower a blocked row's error octagon; there it is added to the text after "blocked". In the
    // last case the source carries the mismatched warning and has failed as well: the failure
    // fills the detail and the inspector, and the note stays empty.
    const Case cases[] = {
        {"profile in use", Status::ready(), std::nullopt, clean, symbolName::photo, colourName::textSecondary,
         "JPEG 4000 × 3000", "", std::nullopt},
        {"another colour model", Status::ready(), mismatched, clean, symbolName::exclamationmarkTriangle,
         colourName::warning, "JPEG 4000 × 3000 · colour profile not used", mismatched, mismatched},
        {"damaged", Status::ready(), damaged, clean, symbolName::exclamationmarkTriangle, colourName::warning,
         "JPEG 4000 × 3000 · colour profile not used", damaged, damaged},
        // A blocked output is the graver news; the warning still follows it.
        {"damaged and blocked", Status::ready(), damaged, blocked, symbolName::xmarkOctagon, colourName::error,
         "JPEG 4000 × 3000 · blocked · colour profile not used", damaged, damaged},
        // Found unreadable later: that is all that is said of it.
        {"damaged data found later", Status::failed("Premature end of JPEG file."), mismatched, {},
         symbolName::exclamationmarkTriangle, colourName::warning, "Could not be read: Premature end of JPEG file.",
         "", "Could not be read: Premature end of JPEG file."},
    };
    for (const Case& c : cases) {
        // The trace adds the case name to a failure anywhere in this pass, so the checks below
        // need not stream it.
        SCOPED_TRACE(c.name);
        // Starting from ready gives the failed case facts too. Its expected detail has no "JPEG
        // 4000 × 3000", which shows that the status, not the presence of facts, decides the text.
        QueuedSource source = queued("a", Status::ready());
        source.status = c.status;
        source.profileWarning = c.warning;
        const SourceRowContent row = SourceRowContent::of(source, c.outputs, IsolationStatus::notNeeded);
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.tint, c.tint);
        EXPECT_EQ(row.detail, c.detail);
        EXPECT_EQ(row.note, c.note);
        // The tooltip puts its parts on lines of their own, the name, the detail and then the
        // note, and the spoken label joins the same parts with commas. An empty note must leave no
        // trailing separator in either.
        EXPECT_EQ(row.tooltip(), "a.jpg\n" + c.detail + (c.note.empty() ? "" : "\n" + c.note));
        EXPECT_EQ(row.accessibleLabel(), "a.jpg, " + c.detail + (c.note.empty() ? "" : ", " + c.note));

        const std::optional<InspectorSourceDetail> detail = InspectorSourceDetail::of(&source);
        // Stops the test if only one side has a value, because both are dereferenced further down.
        ASSERT_EQ(detail.has_value(), c.inspectorSentence.has_value());
        // Both are empty here, as for the ready source whose profile is in use, so there is no
        // inspector detail left to check.
        if (!detail)
            continue;
        EXPECT_EQ(detail->fileName, "a.jpg");
        EXPECT_EQ(detail->sentence, *c.inspectorSentence);
        // The inspector keeps the warning triangle even in the case where a blocked output gives
        // the row the error octagon: it speaks of the source, not of its outputs.
        EXPECT_EQ(detail->symbol, symbolName::exclamationmarkTriangle);
        EXPECT_EQ(detail->tint, colourName::warning);
        // The inspector keeps room for it, as for any source it tells of.
        EXPECT_EQ(InspectorSourceDetail::roomFor({source}).sentences, std::vector<std::string>{*c.inspectorSentence});
    }
}

TEST(SidebarContent, TheQueuesRowsTakeEachSourcesOwnOutputs)
{
    using Status = QueuedSource::Status;
    // Two ready sources and one still importing, so the rows cover a source with two outputs, one
    // with a single output and one with none.
    const std::vector<QueuedSource> sources{queued("s1", Status::ready()), queued("s2", Status::ready()),
                                            queued("s3", Status::importing())};
    ExportPlan plan;
    // The output of s9 belongs to no source in the queue. It is blocked, so it would show if it
    // were given a row or counted towards another source. The two outputs of s1 must stay first,
    // since the check on rows[0] takes the first two by position.
    plan.outputs = {output("s1", "web", OutputState::ready), output("s1", "shop", OutputState::requiresReview),
                    output("s2", "web", OutputState::blocked), output("s9", "web", OutputState::blocked)};
    std::vector<std::string> asked;
    // The rows come from the plan's index and from a callback that gives the isolation status per
    // source. The callback notes whom it was asked about, so the test can hold it to one question
    // per source, in queue order, the importing one included.
    const std::vector<SourceRowContent> rows =
        SidebarContent::sourceRows(sources, PlanIndex::of(plan), [&](const QueuedSource& source) {
            asked.push_back(source.id);
            return source.id == "s1" ? IsolationStatus::approved : IsolationStatus::notNeeded;
        });
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(asked, (std::vector<std::string>{"s1", "s2", "s3"}));
    // A row made through the index must equal one made directly from the source's own list of
    // outputs, which keeps the two ways of building a row in agreement.
    EXPECT_EQ(rows[0], SourceRowContent::of(sources[0], std::vector(plan.outputs.begin(), plan.outputs.begin() + 2),
                                            IsolationStatus::approved));
    // One output is ready and one needs review, and the approved background follows the review
    // text. This would read "JPEG 4000 × 3000 · blocked" if the output of s2 or s9 leaked in.
    EXPECT_EQ(rows[0].detail, "JPEG 4000 × 3000 · needs review · background removed");
    EXPECT_EQ(rows[1].detail, "JPEG 4000 × 3000 · blocked");
    EXPECT_EQ(rows[2].detail, "Reading…");
}

// A name with a newline, a tab or a bell in it is drawn on one line, each
// control character as its visible symbol, here and in every other view.
TEST(SidebarContent, ControlCharactersInAFileNameAreDrawnAsVisibleSymbols)
{
    using Status = QueuedSource::Status;
    struct Case {
        std::string name;
        std::string shown;
    };
    // The symbol for a low control character is its code added to U+2400: newline, 0x0A, becomes
    // U+240A and tab, 0x09, becomes U+2409. Delete, 0x7F, has its own at U+2421. The direction
    // override U+202E has no such symbol and is written out as its code point between angle
    // quotes. The accented name must come through untouched, so bytes above 0x7F are not control
    // characters in themselves.
    for (const Case& c : std::vector<Case>{
             {"bison\nsecond line.webp", "bison\u240Asecond line.webp"},
             {"tab\there.jpg", "tab\u2409here.jpg"},
             {"bell\aring.jpg", "bell\u2407ring.jpg"},
             {"del\x7f.jpg", "del\u2421.jpg"},
             {"plain name.jpg", "plain name.jpg"},
             {"caf\u00e9.jpg", "caf\u00e9.jpg"},
             // What a recipe's name may not show either, by its code point.
             {"invoice\u202Egpj.exe", "invoice\u2039U+202E\u203Agpj.exe"},
         }) {
        QueuedSource source = queued("a", Status::ready());
        // The url is replaced after the facts were made from /photos/a.jpg, so the expected names
        // also show that the row takes its name from the url and not from the facts.
        source.url = "/photos/" + c.name;
        const SourceRowContent row = SourceRowContent::of(source, SourceOutputSummary{}, IsolationStatus::notNeeded);
        EXPECT_EQ(row.fileName, c.shown) << c.name;
        // Does not lean on the table: a raw control character typed into an expected name by
        // mistake would pass the check above and fail here.
        EXPECT_EQ(row.fileName.find_first_of("\n\t\a\x7f"), std::string::npos) << c.name;
        EXPECT_EQ(shownFileName::ofPath(source.url), c.shown) << c.name;
    }
}
