// Export availability: the first reason that applies, in order, with its
// exact text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/reports/ExportAvailability.h"

using namespace veltrane;

namespace {

// The baseline plan that the cases below edit. Its counts agree with each other and with the
// headline: 3 exportable and 1 blocked make 4 outputs. The headline has to be set here because the
// case "cannot run for another reason" expects exactly this text as its reason.
ExportPlanningFacts runnable()
{
    ExportPlanningFacts facts;
    facts.outputCount = 4;
    facts.exportable = 3;
    facts.blocked = 1;
    facts.canRun = true;
    facts.preflightHeadline = "3 outputs are ready; 1 is blocked.";
    return facts;
}

// Takes the plan by value, so the edit changes a copy and one case cannot leak its changes into
// the next.
template <typename Edit> ExportPlanningFacts with(ExportPlanningFacts facts, Edit edit)
{
    edit(facts);
    return facts;
}

} // namespace

TEST(ExportAvailability, FirstReasonThatApplies)
{
    struct Case {
        const char* name;
        ExportPlanningFacts plan;
        std::int64_t queued;
        std::int64_t reading;
        bool running;
        std::optional<std::string> reason;
    };
    // Two messages, so that the expected reason shows the first one is used and the second is not.
    // The first four cases share this edit, which keeps a conflict present while an earlier reason
    // is expected to win.
    const auto blockingConflicts = [](ExportPlanningFacts& f) {
        f.blockingConflictMessages = {"The package holds too many files.", "A destination is missing."};
        f.canRun = false;
    };
    // 2 blocked and 1 skipped account for all 3 outputs. The headline from the baseline is still
    // set, so this case also shows that the count text is preferred to the headline.
    const auto nothingExportable = [](ExportPlanningFacts& f) {
        f.outputCount = 3;
        f.exportable = 0;
        f.blocked = 2;
        f.skipped = 1;
        f.canRun = false;
    };
    // The order of the rows is the order of precedence. The first row has every early reason at
    // once, and the following rows take them away in turn: the queue goes from 0 to 5, the export
    // stops running, and the images being read go from 1 to 0. Only then does the conflict message
    // show. A new reason needs a row in which the later reasons apply too.
    const std::vector<Case> cases = {
        {"empty queue first", with(runnable(), blockingConflicts), 0, 2, true, "Import images to export."},
        {"running export", with(runnable(), blockingConflicts), 5, 2, true, "An export is running."},
        {"still reading", with(runnable(), blockingConflicts), 5, 1, false, "Images are still being read."},
        {"first blocking conflict", with(runnable(), blockingConflicts), 5, 0, false,
         "The package holds too many files."},
        {"no outputs", with(runnable(), [](ExportPlanningFacts& f) { f = ExportPlanningFacts{}; }), 5, 0, false,
         "No outputs are planned. Add a destination."},
        {"nothing exportable", with(runnable(), nothingExportable), 5, 0, false,
         "No valid outputs \u00B7 2 blocked, 1 skipped."},
        {"counts are the plan's own",
         with(runnable(),
              [](ExportPlanningFacts& f) {
                  // The output count stays at 4 while these three are zero, so the text can only
                  // match if it prints the plan's counts as given and does not work them out from
                  // the total.
                  f.exportable = 0;
                  f.blocked = 0;
                  f.skipped = 0;
                  f.canRun = false;
              }),
         5, 0, false, "No valid outputs \u00B7 0 blocked, 0 skipped."},
        {"cannot run for another reason", with(runnable(), [](ExportPlanningFacts& f) { f.canRun = false; }), 5, 0,
         false, "3 outputs are ready; 1 is blocked."},
        {"available", runnable(), 5, 0, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const ExportAvailability availability = ExportAvailability::evaluate(c.plan, c.queued, c.reading, c.running);
        EXPECT_EQ(availability.reason(), c.reason) << c.name;
        // Availability is nothing more than the absence of a reason, so the two accessors must
        // agree in every case.
        EXPECT_EQ(availability.isAvailable(), !c.reason) << c.name;
    }
}

TEST(ExportAvailability, EqualityComparesReasons)
{
    EXPECT_EQ(ExportAvailability::available(), ExportAvailability::available());
    EXPECT_EQ(ExportAvailability::unavailable("A."), ExportAvailability::unavailable("A."));
    EXPECT_NE(ExportAvailability::unavailable("A."), ExportAvailability::unavailable("B."));
    EXPECT_NE(ExportAvailability::unavailable(""), ExportAvailability::available());
    EXPECT_EQ(ExportAvailability::available().reason(), std::nullopt);
}
