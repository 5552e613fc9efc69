// The status line's message while an export runs, as reading goes on, a
// blocking conflict once reading ends, the preflight headline otherwise; the duplicate note; and the
// export button's and toolbar's texts.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/StatusBarContent.h"
#include "VeltraneDirect/presentation/WorkspaceViewContent.h"

using namespace veltrane;
using namespace veltrane::direct;
using Workflow = ProductionRecipe::Workflow;

namespace {

// The ready sources come first and the importing ones after them: queue(3, 2) gives s1 to s3 ready
// and s4 and s5 importing. The sources have no facts or url, as the message needs just their
// number and status.
std::vector<QueuedSource> queue(int ready, int importing)
{
    std::vector<QueuedSource> sources;
    for (int index = 0; index < ready + importing; ++index) {
        QueuedSource source;
        source.id = "s" + std::to_string(index + 1);
        // Stored by value with a fresh status for each source; the index runs over both groups, so
        // the ids stay unique across them.
        source.status = index < ready ? QueuedSource::Status::ready() : QueuedSource::Status::importing();
        sources.push_back(std::move(source));
    }
    return sources;
}

PlanConflict conflict(bool blocking, std::string message)
{
    PlanConflict planConflict;
    planConflict.blocking = blocking;
    planConflict.message = std::move(message);
    return planConflict;
}

} // namespace

// The cases set several conditions at once to show which one wins. An empty queue wins over a plan
// being made and over a blocking conflict, but gives way to an import still looking for files.
// Reading wins over planning, and planning over a conflict or the headline.
TEST(StatusBarContent, TheMessageFollowsImportingThenReadingThenAPlanBeingMadeThenConflictsThenTheHeadline)
{
    ExportPlan plan;
    // A non-blocking note stands first and a second blocking conflict last. The expected message
    // is the middle one, so the note must be passed over and the first blocking conflict taken.
    plan.conflicts = {conflict(false, "A note."), conflict(true, "The package holds too many files."),
                      conflict(true, "A later conflict.")};
    PreflightReport preflight;
    // The 12 is plain text and is not counted from a plan: the calm plan has no outputs, and the
    // message must still repeat this headline as it stands.
    preflight.headline = "12 outputs ready to export.";
    ExportPlan calm;

    // The trailing fields have defaults, so a row names them only as far as it needs. They are
    // positional: a row that sets exporting must spell out importing and planning before it.
    struct Case {
        std::string_view name;
        std::vector<QueuedSource> sources;
        // Points at one of the two plans declared above, which therefore have to outlive the
        // cases.
        const ExportPlan* plan;
        std::string message;
        // An import's walk is still looking for files.
        bool importing = false;
        // A newer plan is being made.
        bool planning = false;
        // Holds the number done, the total if it is known, whether a stop was asked for and what
        // the export is waiting on, in that order.
        std::optional<StatusBarContent::Exporting> exporting = std::nullopt;
    };
    using Exporting = StatusBarContent::Exporting;
    // In "Reading 2 of 5 images…" the first number counts the sources still importing and the
    // second the whole queue. The plural follows the total: "1 of 1 image" but "1 of 2 images",
    // and likewise "0 of 1 output". An export without a known total shows no numbers, one asked to
    // stop drops them, and one waiting for memory keeps them and adds the reason.
    const Case cases[] = {
        {"empty queue", {}, &plan, "No images imported."},
        {"two of five reading", queue(3, 2), &plan, "Reading 2 of 5 images…"},
        {"one of one reading", queue(0, 1), &plan, "Reading 1 of 1 image…"},
        {"one of two reading", queue(1, 1), &plan, "Reading 1 of 2 images…"},
        {"reading done, blocking conflict", queue(5, 0), &plan, "The package holds too many files."},
        {"reading done, no conflict", queue(5, 0), &calm, "12 outputs ready to export."},
        {"importing into an empty queue", {}, &plan, "Importing images…", true},
        {"importing beside a read queue", queue(5, 0), &calm, "Importing images…", true},
        {"a plan being made, the one shown blocked", queue(5, 0), &plan, "Updating the plan…", false, true},
        {"a plan being made, the one shown calm", queue(5, 0), &calm, "Updating the plan…", false, true},
        {"a plan being made while reading", queue(3, 2), &calm, "Reading 2 of 5 images…", false, true},
        {"a plan being made for an empty queue", {}, &calm, "No images imported.", false, true},
        // An export says so from its start over whatever the plan would say.
        {"an export just started", queue(5, 0), &calm, "Exporting 0 of 20 outputs…", false, false, Exporting{0, 20}},
        {"an export under way", queue(5, 0), &plan, "Exporting 7 of 20 outputs…", false, false, Exporting{7, 20}},
        {"an export of one output", queue(1, 0), &calm, "Exporting 0 of 1 output…", false, false, Exporting{0, 1}},
        {"an export whose count is not known yet", queue(5, 0), &calm, "Exporting…", false, true,
         Exporting{0, std::nullopt}},
        {"an export asked to stop", queue(5, 0), &calm, "Stopping the export…", false, false, Exporting{7, 20, true}},
        {"an export held at memory admission", queue(1, 0), &calm,
         "Exporting 0 of 1 output… Waiting for memory: the system is under memory pressure.", false, false,
         Exporting{0, 1, false,
                   MemoryBudget::Wait{MemoryBudget::Wait::Reason::pressure, MemoryPressureLevel::critical, 1}}},
    };
    for (const Case& c : cases) {
        // The same preflight goes into each call, so its headline is there to be shown by mistake
        // whenever a stronger condition should hide it.
        EXPECT_EQ(StatusBarContent::messageOf(c.sources, *c.plan, preflight, c.importing, c.planning, c.exporting),
                  c.message)
            << c.name;
    }
}

TEST(StatusBarContent, TheDuplicateNoteAndTheWorkflowTitle)
{
    // Zero gives no note at all, not an empty one, so there is nothing to join to the message.
    EXPECT_FALSE(StatusBarContent::duplicateNoteOf(0));
    EXPECT_EQ(StatusBarContent::duplicateNoteOf(1), "· 1 duplicate import(s) skipped");
    EXPECT_EQ(StatusBarContent::duplicateNoteOf(3), "· 3 duplicate import(s) skipped");

    PreflightReport preflight;
    // The queue is empty, so the message does not come from the preflight, whose headline was left
    // unset.
    const StatusBarContent content = StatusBarContent::of({}, ExportPlan{}, preflight, 3, Workflow::social);
    EXPECT_EQ(content.message, "No images imported.");
    EXPECT_EQ(content.workflowTitle, "Social media");
    // The message and the note are joined by a space, the note bringing its own leading dot, and
    // the workflow title follows after a comma.
    EXPECT_EQ(content.accessibleText(), "No images imported. · 3 duplicate import(s) skipped, Social media");
}

TEST(WorkspaceViewContent, TheExportButtonFollowsThePlanAndItsReason)
{
    // Sets the one count the button's title is expected to depend on and leaves the rest at their
    // defaults.
    const auto counts = [](std::int64_t exportable) {
        ExportPlan::Counts value;
        value.exportable = exportable;
        return value;
    };
    // With nothing to export the number is dropped, so the title is "Export" and not "Export 0",
    // even while export is available.
    EXPECT_EQ(ExportButtonContent::of(counts(0), ExportAvailability::available()).title, "Export");
    EXPECT_EQ(ExportButtonContent::of(counts(1), ExportAvailability::available()).title, "Export 1");
    EXPECT_EQ(ExportButtonContent::of(counts(12), ExportAvailability::available()).title, "Export 12");

    // The reason for being unavailable takes over the tooltip and is also given to a screen
    // reader, and the button loses its primary look.
    const ExportButtonContent blocked =
        ExportButtonContent::of(counts(0), ExportAvailability::unavailable("Import images to export."));
    EXPECT_FALSE(blocked.primary());
    EXPECT_EQ(blocked.tooltip(), "Import images to export.");
    EXPECT_EQ(blocked.accessibleDescription(), "Import images to export.");

    // When available, the tooltip teaches the shortcut and the accessible description is empty, so
    // the button's title is left to speak for itself.
    const ExportButtonContent ready = ExportButtonContent::of(counts(12), ExportAvailability::available());
    EXPECT_TRUE(ready.primary());
    EXPECT_EQ(ready.tooltip(), "Export the planned outputs (Ctrl+E)");
    EXPECT_EQ(ready.accessibleDescription(), "");
}

TEST(WorkspaceViewContent, ThePrimaryCapsulesColoursAndTheInspectorTooltip)
{
    // With both flags off there is no border colour. The first flag changes the fill and the
    // second adds a border.
    EXPECT_EQ(PrimaryActionColours::of(false, false),
              (PrimaryActionColours{colourName::accent, colourName::onAccent, {}}));
    EXPECT_EQ(PrimaryActionColours::of(true, false).fill, colourName::accentPressed);
    EXPECT_EQ(PrimaryActionColours::of(false, true).border, colourName::textPrimary);
    EXPECT_EQ(WorkspaceViewContent::inspectorTooltip(true), "Hide the inspector");
    EXPECT_EQ(WorkspaceViewContent::inspectorTooltip(false), "Show the inspector");
    EXPECT_EQ(WorkspaceViewContent::importTooltip, "Import images or folders (Ctrl+O)");
}

TEST(WorkspaceViewContent, TheSideColumnsGiveWayToTheContentInANarrowWindow)
{
    using Sides = WorkspaceViewContent::SideWidths;
    struct Case {
        int width;
        bool inspector;
        Sides expected;
    };
    // The sidebar runs from 180 to 224 and the inspector from 280 to 320. At 1278 the columns
    // leave 1278 - 224 - 320 = 734 for the rest, and at 1236 also 1236 - 202 - 300 = 734. The 42
    // pixels lost are half of the 84 the two can give, so the sidebar gives 22 of its 44 and the
    // inspector 20 of its 40. At 1022 both are at their least and the content shrinks instead. A
    // closed inspector has width 0.
    const std::vector<Case> cases{
        {1278, true, {224, 320}},  // the default window: both at their ideal
        {1600, true, {224, 320}},  // wider: the content takes the rest
        {1022, true, {180, 280}},  // 1024 pixels: both at their least
        {1236, true, {202, 300}},  // between: each gives the same share of what it can
        {1022, false, {224, 0}},   // without the inspector the sidebar keeps its ideal
        {900, false, {180, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkspaceViewContent::sideWidths(c.width, c.inspector), c.expected) << c.width << " " << c.inspector;
}
