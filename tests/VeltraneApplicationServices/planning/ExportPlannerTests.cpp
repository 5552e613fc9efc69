/*
 * Checks how sources, destinations, policies and overrides become an export plan, and how a
 * preflight report sums up a plan. The planner cases start from a Planning value, change some
 * fields and call plan(), which hands the whole set to makePlan. Helpers flatten plans and reports
 * into strings, so one vector comparison covers both content and order. The PreflightReport cases
 * build their plans by hand with planOf instead, and some planner cases pass a real plan on to the
 * report. Output IDs have the form source::destination, and outputs are listed source by source.
 */
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneApplicationServices/planning/ResolvedDestination.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/EncoderFixtures.h"

using namespace veltrane;
using namespace veltrane::exportPlanner;

namespace {

using C = ExportIssueCode;
using S = OutputState;

// The ID is used twice, so it is copied rather than moved: custom("web") has the ID "web" and the
// name "Custom web". Without a format the destination leaves the choice open, and a JPEG source
// comes out as .jpg under the per-destination policy.
CustomDestination custom(std::string id, CustomDestination::Size size = CustomDestination::Size::original(),
                         std::optional<ImageFormat> format = std::nullopt)
{
    return CustomDestination{id, "Custom " + id, std::move(size), format, std::nullopt};
}

// Sources differ by ID, sequence and, where asked, size, so other differences between planned
// outputs come from what the case itself changes.
SourceFacts source(std::string id, std::int64_t sequence, PixelSize size = {4000, 3000})
{
    SourceFacts facts(id, sequence, "/in/" + id + ".jpg", id, std::string(64, 'a'), ImageFormat::jpeg, size, false, 1,
                      false, std::nullopt);
    facts.bitsPerComponent = 8;
    facts.isFloatingPoint = false;
    return facts;
}

// Every argument of a plan, with plain defaults each case changes.
struct Planning {
    // With the single destination below, these give the default outputs s1::web and s2::web. Cases
    // that index into this vector before planning use input order, which need not be plan order.
    std::vector<SourceFacts> sources{source("s1", 1), source("s2", 2)};
    // The values are matched by position, so a change to the order of the configuration's
    // parameters needs the same change here.
    ExportConfiguration configuration{{DestinationReference::custom(custom("web"))},
                                      FitMode::fit,
                                      std::nullopt,
                                      UpscalingPolicy::prohibited,
                                      EdgeInsets::zero(),
                                      CanvasBackground::transparent(),
                                      FormatPolicy::perDestination(),
                                      ColourPolicy::preserve,
                                      OptimisationPolicy::intelligent(),
                                      MetadataPolicy::clean,
                                      false,
                                      std::nullopt,
                                      "{name}-{destination}",
                                      FolderOrganisation::single,
                                      CollisionPolicy::unique,
                                      std::nullopt,
                                      std::nullopt};
    // Keyed by output ID, such as "s1::web". An entry here is reported with the output's own
    // scope.
    std::map<std::string, OutputOverride, std::less<>> outputOverrides;
    // Holds patches by scope: a patch can go to listed output IDs or to a whole source.
    OverrideSet overrides;
    // Source IDs. They matter under the selected-image scope and are ignored when the scope is
    // every image or unset.
    std::set<std::string, std::less<>> selection;
    std::map<std::string, IsolationDecision, std::less<>> isolation;
    std::vector<EncoderDescriptor> encoders{
        veltrane::testing::systemEncoder("imageio.jpeg", ImageFormat::jpeg, false, {8}),
        veltrane::testing::systemEncoder("imageio.png", ImageFormat::png, true, {8, 16})};
    // Left unset, the plan is given no existing files to compare its names with.
    std::optional<DestinationFacts> destination;
    // Keyed by output ID, like the output overrides.
    std::map<std::string, PostEncodingFacts, std::less<>> measurements;

    // Passes the current field values on each call, so a case can plan, change a field and plan
    // again, as the package limit and collision cases do.
    ExportPlan plan() const
    {
        return makePlan(PlanInputs{sources, configuration, outputOverrides, overrides, selection, isolation, encoders,
                                   PresetRegistry::builtIn(), destination, measurements});
    }
};

// Keeps plan order, so a comparison also catches a moved, missing or repeated output.
std::vector<std::string> idsOf(const ExportPlan& plan)
{
    std::vector<std::string> ids;
    for (const PlannedOutput& output : plan.outputs)
        ids.push_back(output.id.str());
    return ids;
}

// The prefix carries the blocking flag into the text, so a conflict that turns from a note into a
// blocker fails the same comparison as a changed message.
std::vector<std::string> messagesOf(const ExportPlan& plan)
{
    std::vector<std::string> messages;
    for (const PlanConflict& conflict : plan.conflicts)
        messages.push_back(std::string(conflict.blocking ? "blocking: " : "note: ") + conflict.message);
    return messages;
}

OverridePatch skipPatch()
{
    OverridePatch patch;
    patch.skip = true;
    return patch;
}

} // namespace

// All five conflicts arise in one plan, which fixes their order: the naming pattern first, then
// the destinations as they are read, then the package limit, which depends on the number of
// outputs.
TEST(ExportPlanner, ConfigurationConflictsInTheOrderTheyArose)
{
    Planning planning;
    planning.configuration.naming = "{name}-{size}-{x}";
    // In turn: web is planned; the preset reference does not resolve and leaves a note; the second
    // web equals the first and leaves a note; the third has the same ID but another name and
    // format, which blocks; print is planned.
    planning.configuration.destinations = {
        DestinationReference::custom(custom("web")),
        DestinationReference::preset("instagram.post", 99),
        DestinationReference::custom(custom("web")),
        DestinationReference::custom(
            CustomDestination{"web", "Other", CustomDestination::Size::original(), ImageFormat::png, std::nullopt}),
        DestinationReference::custom(custom("print")),
    };
    // Two sources and two remaining destinations make 4 outputs, one over the limit of 3. The
    // limit adds a conflict but removes nothing, so all four stay in the plan.
    planning.configuration.packageLimit = PackageLimit{3, std::nullopt};
    const ExportPlan plan = planning.plan();
    EXPECT_EQ(messagesOf(plan), (std::vector<std::string>{
                                    "blocking: The naming pattern contains an unknown token.",
                                    std::string("note: ") + std::string(unresolvedPresetMessage),
                                    "note: A destination is listed more than once in the configuration. It was "
                                    "planned once.",
                                    "blocking: Two destinations in the configuration have the same identity. The "
                                    "later one was left out.",
                                    "blocking: The plan has more exportable outputs than the package allows. No "
                                    "output was changed.",
                                }));
    // Both token lists are sorted and joined with commas. The pattern's {name} is a known token,
    // so just size and x are reported.
    EXPECT_EQ(plan.conflicts[0].detail, (DetailMap{{"tokens", "size,x"}, {"known", "destination,format,h,n,name,w"}}));
    EXPECT_EQ(plan.conflicts[1].kind, PlanConflict::Kind::destinationUnresolved);
    EXPECT_EQ(plan.conflicts[2].detail, (DetailMap{{"destination", "web"}}));
    EXPECT_EQ(plan.conflicts[3].kind, PlanConflict::Kind::configuration);
    EXPECT_EQ(plan.conflicts[4].detail, (DetailMap{{"outputs", "4"}, {"limit", "3"}}));
    // Each identity is planned once, so no two outputs share an ID; the unknown
    // tokens stay literal in the names.
    EXPECT_EQ(idsOf(plan), (std::vector<std::string>{"s1::web", "s1::print", "s2::web", "s2::print"}));
    EXPECT_EQ(plan.outputs[0].fileName, "s1-{size}-{x}.jpg");
    EXPECT_EQ(plan.outputs[0].destinationName, "Custom web");

    // Erasing from position 3 removes the clashing web and print. The unresolved preset and the
    // repeated web remain, which leaves the two notes; 2 outputs are within the limit of 4.
    planning.configuration.packageLimit = PackageLimit{4, std::nullopt};
    planning.configuration.naming = "{name}-{destination}";
    planning.configuration.destinations.erase(planning.configuration.destinations.begin() + 3,
                                              planning.configuration.destinations.end());
    EXPECT_EQ(planning.plan().conflicts.size(), 2u);
}

// Exclusion depends on the source and not on the destinations, so s2 is still reported when
// nothing can be planned, with the reason text taken from its facts.
TEST(ExportPlanner, NoDestinationStillListsExcludedSources)
{
    Planning planning;
    planning.configuration.destinations.clear();
    planning.sources[1].unsupportedReason = "The format is not a supported input format.";
    const ExportPlan plan = planning.plan();
    EXPECT_EQ(messagesOf(plan), std::vector<std::string>{"blocking: No destination is configured."});
    EXPECT_TRUE(plan.conflicts[0].detail.empty());
    EXPECT_TRUE(plan.outputs.empty());
    EXPECT_EQ(plan.excluded, (std::vector<ExcludedSource>{{"s2", "The format is not a supported input format."}}));
    EXPECT_EQ(plan.counts.excludedSources, 1);
}

// Sources are ordered by sequence and then by ID: a and b share 1, animated has 2, bad and c share
// 3. Each usable source then takes the destinations in configured order. The input is shuffled so
// that keeping input order would fail.
TEST(ExportPlanner, ChoosesAndOrdersSources)
{
    struct Case {
        std::optional<SourceScope> scope;
        std::set<std::string, std::less<>> selection;
        std::vector<std::string> outputs;
        std::vector<std::string> excluded;
    };
    // An unset scope acts like every image, so selecting b changes nothing. The selected-image
    // scope with an empty selection gives neither outputs nor exclusions. With c, animated and
    // ghost selected, c is planned, animated is excluded, ghost matches no source, and the
    // unselected bad is not listed at all.
    const std::vector<Case> cases{
        {std::nullopt, {}, {"a::web", "a::print", "b::web", "b::print", "c::web", "c::print"}, {"animated", "bad"}},
        {SourceScope::everyImage,
         {"b"},
         {"a::web", "a::print", "b::web", "b::print", "c::web", "c::print"},
         {"animated", "bad"}},
        {SourceScope::selectedImage, {}, {}, {}},
        {SourceScope::selectedImage, {"c", "animated", "ghost"}, {"c::web", "c::print"}, {"animated"}},
    };
    for (const Case& c : cases) {
        Planning planning;
        planning.configuration.destinations = {DestinationReference::custom(custom("web")),
                                               DestinationReference::custom(custom("print"))};
        planning.sources = {source("c", 3), source("bad", 3), source("b", 1), source("animated", 2), source("a", 1)};
        // The indexes follow the input order set just above: 1 is bad and 3 is animated. The first
        // brings its own reason, while the second is excluded for its frame count.
        planning.sources[1].unsupportedReason = "The image cannot be decoded on this system.";
        planning.sources[3].frameCount = 4;
        planning.configuration.sourceScope = c.scope;
        planning.selection = c.selection;
        const ExportPlan plan = planning.plan();
        EXPECT_EQ(idsOf(plan), c.outputs);
        std::vector<std::string> excluded;
        for (const ExcludedSource& e : plan.excluded)
            excluded.push_back(e.sourceID + ": " + e.reason);
        std::vector<std::string> expected;
        for (const std::string& id : c.excluded)
            expected.push_back(id + ": " +
                               (id == "bad" ? "The image cannot be decoded on this system."
                                            : "Animated and multi-frame images are not supported."));
        EXPECT_EQ(excluded, expected);
    }
}

// Three sources and two destinations give s1::web, s1::print, s2::web, s2::print, s3::web and
// s3::print at positions 0 to 5. The checks index by these positions, so an added source or
// destination can shift them.
TEST(ExportPlanner, StatesSkipsAndOverrideScopes)
{
    Planning planning;
    planning.configuration.destinations = {
        DestinationReference::custom(custom("web")),
        DestinationReference::custom(custom("print", CustomDestination::Size::original(), ImageFormat::png))};
    planning.configuration.format = FormatPolicy::fixed(ImageFormat::jpeg);
    planning.sources.push_back(source("s3", 3));
    // The patch names one output, so s2::web from the same source stays ready.
    planning.overrides.apply(skipPatch(), {"s2::print"});
    OverridePatch png;
    png.format = ImageFormat::png;
    // Scoped to the source, the patch reaches both outputs of s3. It outranks the fixed JPEG
    // policy, so s3::print suits its PNG destination and is ready where s1::print is blocked.
    planning.overrides.setCrop(png, OverrideScope::source("s3"));
    OutputOverride replacement;
    replacement.skip = true;
    planning.outputOverrides["s1::web"] = replacement;

    const ExportPlan plan = planning.plan();
    ASSERT_EQ(plan.outputs.size(), 6u);
    const auto& s1web = plan.outputs[0];
    EXPECT_EQ(s1web.state, S::skipped);
    EXPECT_EQ(s1web.skipReason, SkipReason::excludedByUser);
    EXPECT_EQ(s1web.overrideScope, OverrideScope::output("s1::web"));

    // A PNG-only destination under a fixed JPEG policy stays JPEG and is blocked.
    const auto& s1print = plan.outputs[1];
    EXPECT_EQ(s1print.format, ImageFormat::jpeg);
    EXPECT_EQ(s1print.state, S::blocked);
    EXPECT_FALSE(s1print.skipReason);
    EXPECT_FALSE(s1print.overrideScope);

    const auto& s2print = plan.outputs[3];
    EXPECT_EQ(s2print.state, S::skipped) << "a skip outweighs a blocking issue";
    EXPECT_TRUE(
        std::any_of(s2print.issues.begin(), s2print.issues.end(), [](const PlannedIssue& i) { return i.blocking; }));

    EXPECT_EQ(plan.outputs[4].overrideScope, OverrideScope::source("s3"));
    EXPECT_EQ(plan.outputs[4].format, ImageFormat::png);
    EXPECT_EQ(plan.outputs[5].state, S::ready);

    // The six outputs split into 3 ready, 1 blocked and 2 skipped. The ready ones, s2::web and
    // both outputs of s3, are also the exportable ones.
    EXPECT_EQ(plan.counts, (ExportPlan::Counts{6, 3, 3, 0, 1, 2, 0}));
    // Formats are counted over exportable outputs: JPEG for s2::web, PNG for the two of s3. The
    // blocked s1::print is JPEG too but does not add to the count.
    EXPECT_EQ(plan.formats, (std::vector<ExportPlan::FormatCount>{{ImageFormat::jpeg, 1}, {ImageFormat::png, 2}}));
    ASSERT_EQ(plan.blockedByCode.size(), 1u);
    // s2::print also has a blocking issue, but its state is skipped, so it is not grouped here.
    EXPECT_EQ(plan.blockedByCode[0].outputIDs, std::vector<SharedText>{"s1::print"});
    for (const PlannedOutput& output : plan.outputs)
        EXPECT_EQ(output.relativePath, output.fileName);
}

// Only outputs whose format is their source's own (Optimise), and that are
// encoded, ask for a file smaller than their source; the ask reaches the
// conversion request and survives the plan's JSON.
TEST(ExportPlanner, OnlyOutputsInTheSourcesOwnFormatAskForASmallerFile)
{
    struct Case {
        const char* name;
        FormatPolicy format;
        bool metadataOnly;
        bool smallerOnly;
    };
    // The fixed case plans JPEG for JPEG sources and still expects false: the policy decides, not
    // a chance match of formats.
    const Case cases[] = {
        {"same as source", FormatPolicy::sameAsSource(), false, true},
        {"same as source, metadata only", FormatPolicy::sameAsSource(), true, false},
        {"fixed", FormatPolicy::fixed(ImageFormat::jpeg), false, false},
        {"automatic", FormatPolicy::automatic(), false, false},
        {"per destination", FormatPolicy::perDestination(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Planning planning;
        planning.configuration.format = c.format;
        planning.configuration.metadataOnly = c.metadataOnly;
        const ExportPlan plan = planning.plan();
        ASSERT_FALSE(plan.outputs.empty());
        for (const PlannedOutput& output : plan.outputs) {
            EXPECT_EQ(output.smallerOnly, c.smallerOnly);
            const std::optional<ConversionRequest> request =
                output.conversionRequest("/in/s1.jpg", FileURL::fromPath("/out"));
            ASSERT_TRUE(request);
            EXPECT_EQ(request->smallerOnly, c.smallerOnly);
            EXPECT_EQ(ConversionRequest::fromJson(request->toJson()), *request);
            EXPECT_EQ(PlannedOutput::fromJson(output.toJson()), output);
            // The key is written just when the flag is set. The round trip above therefore also
            // requires that a missing key decodes as false.
            EXPECT_EQ(output.toJson().contains("smallerOnly"), c.smallerOnly);
        }
    }
}

TEST(ExportPlanner, CollisionsFormBlockedGroupsAndSkips)
{
    Planning planning;
    planning.configuration.naming = "same";
    planning.configuration.collisions = CollisionPolicy::skip;
    planning.configuration.folders = FolderOrganisation::perDestination;
    planning.sources.push_back(source("s3", 3));
    // The existing file matches no planned name, so the blocked outputs of the first plan come
    // from clashes among the outputs themselves.
    planning.destination = DestinationFacts{"/out", {"custom-web/other.jpg"}, true, 255};
    ExportPlan plan = planning.plan();
    // All three sources want same.jpg in one folder. The first in plan order keeps the name and
    // the two later ones are blocked as duplicates; the skip policy does not turn a clash within
    // the plan into a skip.
    EXPECT_EQ(plan.outputs[0].state, S::ready);
    EXPECT_EQ(plan.outputs[0].relativePath, "custom-web/same.jpg");
    EXPECT_EQ(plan.outputs[1].state, S::blocked);
    EXPECT_EQ(plan.blockedByCode, (std::vector<ExportPlan::BlockedGroup>{{C::duplicate, {"s2::web", "s3::web"}}}));

    // Now the wanted name is taken on disk, and that outweighs the clash: the two outputs blocked
    // before are skipped as well, which makes the headline's count 3.
    planning.destination->existingRelativePaths = {"custom-web/same.jpg"};
    plan = planning.plan();
    EXPECT_EQ(plan.outputs[0].state, S::skipped);
    EXPECT_EQ(plan.outputs[0].skipReason, SkipReason::existingFile);
    // The headline names the files that exist (the names the plan skips for
    // them), never "0 outputs are blocked".
    EXPECT_EQ(PreflightReport(plan).headline,
              "Nothing can be exported yet: 3 outputs are skipped because their files already exist.");
}

TEST(ExportPlanner, MeasuredTotalOnlyWhenEveryExportableOutputWasMeasured)
{
    struct Case {
        std::map<std::string, PostEncodingFacts, std::less<>> measurements;
        std::optional<std::int64_t> maxTotalBytes;
        std::optional<std::int64_t> total;
        bool conflict;
    };
    // The total adds up the 1000 of each output, so two outputs give 2000; the 5000 is not part of
    // it.
    const PostEncodingFacts facts{true, 1000, 5000};
    // With s2::web unmeasured there is no total, so a limit of 10 raises no conflict although
    // s1::web alone exceeds it. The entry "other" belongs to no output and is left out: 2000, not
    // 3000. A total equal to the limit passes, and 1999 conflicts. Without a limit the total is
    // still reported.
    const std::vector<Case> cases{
        {{}, 10, std::nullopt, false},
        {{{"s1::web", facts}}, 10, std::nullopt, false},
        {{{"s1::web", facts}, {"s2::web", facts}, {"other", facts}}, 2000, 2000, false},
        {{{"s1::web", facts}, {"s2::web", facts}}, 1999, 2000, true},
        {{{"s1::web", facts}, {"s2::web", facts}}, std::nullopt, 2000, false},
    };
    for (const Case& c : cases) {
        Planning planning;
        planning.measurements = c.measurements;
        planning.configuration.packageLimit = PackageLimit{std::nullopt, c.maxTotalBytes};
        const ExportPlan plan = planning.plan();
        EXPECT_EQ(plan.measuredTotalBytes, c.total);
        ASSERT_EQ(plan.conflicts.size(), c.conflict ? 1u : 0u);
        if (c.conflict) {
            EXPECT_EQ(plan.conflicts[0].detail, (DetailMap{{"bytes", "2000"}, {"limit", "1999"}}));
        }
    }

    // Nothing exportable: nothing measured either.
    Planning skipped;
    skipped.overrides.apply(skipPatch(), {"s1::web", "s2::web"});
    // The total is unset rather than 0, so a reader of the plan must not treat a missing total as
    // zero bytes.
    EXPECT_FALSE(skipped.plan().measuredTotalBytes);
}

// Preflight ------------------------------------------------------------------

namespace {

// The source ID is the part before "::". For an ID without it, such as "a", find returns npos and
// substr takes the whole string.
PlannedOutput output(std::string id, S state, std::vector<PlannedIssue> issues = {})
{
    PlannedOutput o;
    o.id = id;
    o.sourceID = id.substr(0, id.find("::"));
    o.destinationName = "Web";
    o.fileName = id + ".jpg";
    o.relativePath = o.fileName;
    o.state = state;
    o.issues = std::move(issues);
    return o;
}

// The recovery text and measured values are the same for each issue. The rule can be varied so
// that two issues of one output can be told apart.
PlannedIssue issue(C code, bool blocking, std::string rule = "rule")
{
    return PlannedIssue{code, blocking, std::move(rule), "recovery", {{"k", "v"}}};
}

// The reason may be empty, which stands for a skipped output with none recorded.
PlannedOutput skipped(std::string id, std::optional<SkipReason> reason)
{
    PlannedOutput o = output(std::move(id), S::skipped);
    o.skipReason = reason;
    return o;
}

// Derives the counts from the output states, so a hand-made plan agrees with itself. It does not
// fill blockedByCode, so the groups of a report on such a plan have to come from the outputs'
// issues.
ExportPlan planOf(std::vector<PlannedOutput> outputs, std::vector<PlanConflict> conflicts = {},
                  std::int64_t excluded = 0)
{
    ExportPlan plan;
    plan.outputs = std::move(outputs);
    plan.conflicts = std::move(conflicts);
    for (std::int64_t i = 0; i < excluded; ++i)
        plan.excluded.push_back({"x" + std::to_string(i), "reason"});
    auto& counts = plan.counts;
    for (const PlannedOutput& o : plan.outputs) {
        // Each comparison adds 0 or 1. Exportable overlaps the state counts and is not a fifth
        // state, so these sums do not add up to the total.
        counts.ready += o.state == S::ready;
        counts.review += o.state == S::requiresReview;
        counts.blocked += o.state == S::blocked;
        counts.skipped += o.state == S::skipped;
        counts.exportable += o.isExportable();
    }
    counts.total = static_cast<std::int64_t>(plan.outputs.size());
    counts.excludedSources = excluded;
    return plan;
}

// Gives the code, the blocking flag and the number of outputs in report order, for example "alpha
// blocking 2".
std::vector<std::string> groupsOf(const PreflightReport& report)
{
    std::vector<std::string> groups;
    for (const PreflightReport::Group& g : report.groups)
        groups.push_back(std::string(rawValue(g.code)) + (g.blocking ? " blocking " : " note ") +
                         std::to_string(g.outputs));
    return groups;
}

} // namespace

TEST(PreflightReport, HeadlinesAndCanRun)
{
    const PlanConflict blockingConflict{PlanConflict::Kind::configuration, true, "x", {}};
    const PlanConflict note{PlanConflict::Kind::destinationUnresolved, false, "y", {}};
    struct Case {
        ExportPlan plan;
        bool canRun;
        std::string headline;
    };
    // The ready figure is the exportable count: 3 ready and 1 to review read as "4 outputs ready"
    // and "1 needs review". When nothing is exportable, the clauses run blocked, existing files,
    // set to Skip, whatever the order of the outputs. A skip without a reason counts as set to
    // Skip, so one such output and one excluded by the user make 2.
    const std::vector<Case> cases{
        {planOf({}), false, "No outputs are planned yet."},
        {planOf({output("a", S::ready)}, {blockingConflict}), false,
         "The plan cannot run: resolve the plan-level conflicts first."},
        {planOf({output("a", S::ready)}, {note}), true, "1 output ready to export, not yet verified."},
        // Nothing exportable: every reason with its count, never "0 outputs are blocked".
        {planOf({output("a", S::blocked, {issue(C::alpha, true)})}), false,
         "Nothing can be exported yet: 1 output is blocked."},
        {planOf({skipped("a", SkipReason::existingFile), skipped("b", SkipReason::existingFile)}), false,
         "Nothing can be exported yet: 2 outputs are skipped because their files already exist."},
        {planOf({skipped("a", SkipReason::existingFile), output("b", S::blocked), output("c", S::blocked)}), false,
         "Nothing can be exported yet: 2 outputs are blocked; 1 is skipped because its file already exists."},
        {planOf({skipped("a", SkipReason::excludedByUser), skipped("b", std::nullopt)}), false,
         "Nothing can be exported yet: 2 outputs are set to Skip."},
        {planOf({output("a", S::blocked), skipped("b", SkipReason::existingFile),
                 skipped("c", SkipReason::existingFile), skipped("d", SkipReason::excludedByUser)}),
         false,
         "Nothing can be exported yet: 1 output is blocked; 2 are skipped because their files already exist; 1 is set "
         "to Skip."},
        // Skipped outputs beside exportable ones leave the sentence as it was.
        {planOf({output("a", S::ready), skipped("b", SkipReason::existingFile)}), true,
         "1 output ready to export, not yet verified."},
        {planOf({output("a", S::ready), output("b", S::ready), output("c", S::ready), output("d", S::requiresReview),
                 output("e", S::blocked), output("f", S::blocked)},
                {note}, 1),
         true,
         "4 outputs ready to export, not yet verified; 1 needs review; 2 are blocked; 1 source is not supported."},
        {planOf({output("a", S::requiresReview), output("b", S::requiresReview), output("e", S::blocked)}, {}, 2), true,
         "2 outputs ready to export, not yet verified; 2 need review; 1 is blocked; 2 sources are not supported."},
    };
    for (const Case& c : cases) {
        const PreflightReport report(c.plan);
        // Running needs at least one exportable output and no blocking conflict. Notes, blocked
        // outputs beside exportable ones and excluded sources do not prevent it.
        EXPECT_EQ(report.canRun, c.canRun) << c.headline;
        EXPECT_EQ(report.headline, c.headline);
        EXPECT_EQ(report.conflicts, c.plan.conflicts);
        EXPECT_EQ(report.excluded, c.plan.excluded);
        EXPECT_EQ(report.counts, c.plan.counts);
    }
    // Exceptions and groups are still built under a blocking conflict.
    const PreflightReport blocked(planOf({output("a", S::blocked, {issue(C::alpha, true)})}, {blockingConflict}));
    EXPECT_EQ(blocked.exceptions.size(), 1u);
    EXPECT_EQ(groupsOf(blocked), std::vector<std::string>{"alpha blocking 1"});
}

TEST(PreflightReport, ExceptionsAndGroups)
{
    // Ready and skipped outputs give no exceptions even when they carry issues, and bare gives
    // none because it has no issue. That leaves one for up and two each for a1 and a2, in output
    // order and then issue order. A blocked output lists its notes too.
    const ExportPlan plan = planOf({
        output("ready", S::ready, {issue(C::recommendation, false)}),
        output("up", S::requiresReview, {issue(C::upscale, false)}),
        output("a1", S::blocked, {issue(C::alpha, true, "first"), issue(C::recommendation, false)}),
        output("a2", S::blocked, {issue(C::alpha, true), issue(C::alpha, true, "again")}),
        output("skipped", S::skipped, {issue(C::duplicate, true)}),
        output("bare", S::requiresReview),
    });
    const PreflightReport report(plan);
    std::vector<std::string> lines;
    for (const PreflightReport::Exception& e : report.exceptions)
        lines.push_back(e.outputID.str() + " " + std::string(rawValue(e.state)) + " " + std::string(rawValue(e.code)) +
                        (e.blocking ? " blocking " : " note ") + e.rule.str());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "up requiresReview upscale note rule",
                         "a1 blocked alpha blocking first",
                         "a1 blocked recommendation note rule",
                         "a2 blocked alpha blocking rule",
                         "a2 blocked alpha blocking again",
                     }));
    EXPECT_EQ(report.exceptions[0].measured, (DetailMap{{"k", "v"}}));
    EXPECT_EQ(report.exceptions[0].relativePath, "up.jpg");
    EXPECT_EQ(report.exceptions[0].destinationName, "Web");
    // A group counts outputs, not issues: a2 has alpha twice but adds one, which makes 2 with a1.
    // The recommendation on the ready output is no exception and is not counted. The blocking
    // group comes first although up precedes a1 in the plan.
    EXPECT_EQ(groupsOf(report),
              (std::vector<std::string>{"alpha blocking 2", "upscale note 1", "recommendation note 1"}));

    // The filter looks at the state of the output, not at the blocking flag, so the note on a1 is
    // among the 4. An empty set of states matches nothing.
    EXPECT_EQ(report.exceptionsIn({S::blocked}).size(), 4u);
    EXPECT_EQ(report.exceptionsIn({S::requiresReview}).front().outputID, "up");
    EXPECT_TRUE(report.exceptionsIn({}).empty());

    // A decoded plan may repeat an ID: a group still counts distinct IDs.
    const PreflightReport repeated(
        planOf({output("x", S::blocked, {issue(C::alpha, true)}), output("x", S::blocked, {issue(C::alpha, true)})}));
    EXPECT_EQ(groupsOf(repeated), std::vector<std::string>{"alpha blocking 1"});

    // However far apart the repeat is, among few outputs or many, and with outputs
    // that are no exceptions in between; without a repeat every output counts.
    struct Spread {
        int between;
        int after;
        bool repeat;
    };
    // For {8, 3, true} the blocked outputs are first, b0 to b7, first again and a0 to a2: 13
    // outputs with 12 distinct IDs. For {20, 20, false} the second "first" becomes "last", and all
    // 42 count.
    for (const Spread spread : {Spread{0, 0, true}, Spread{6, 0, true}, Spread{7, 0, true}, Spread{8, 3, true},
                                Spread{20, 0, true}, Spread{3, 20, true}, Spread{20, 20, false}}) {
        std::vector<PlannedOutput> outputs{output("first", S::blocked, {issue(C::alpha, true)})};
        for (int i = 0; i < spread.between; ++i) {
            outputs.push_back(output("b" + std::to_string(i), S::blocked, {issue(C::alpha, true)}));
            // Ready outputs take up places in the plan without adding exceptions, so the position
            // of an exception differs from that of its output.
            outputs.push_back(output("r" + std::to_string(i), S::ready));
        }
        outputs.push_back(output(spread.repeat ? "first" : "last", S::blocked, {issue(C::alpha, true)}));
        for (int i = 0; i < spread.after; ++i)
            outputs.push_back(output("a" + std::to_string(i), S::blocked, {issue(C::alpha, true)}));
        const int distinct = 1 + spread.between + spread.after + (spread.repeat ? 0 : 1);
        EXPECT_EQ(groupsOf(PreflightReport(planOf(outputs))),
                  std::vector<std::string>{"alpha blocking " + std::to_string(distinct)})
            << spread.between << " " << spread.after;
    }
}

TEST(PreflightReport, JsonRoundTripAndDocument)
{
    // The blocked output supplies an exception and a group, and the conflict and the excluded
    // source fill the remaining lists, so the round trip does not pass on empty lists alone.
    const PreflightReport report(
        planOf({output("a", S::blocked, {issue(C::alpha, true)}), output("b", S::ready)},
               {PlanConflict{PlanConflict::Kind::configuration, false, "note", {{"destination", "web"}}}}, 1));
    Json json = report.toJson();
    EXPECT_EQ(PreflightReport::fromJson(json), report);
    const Json document = report.document().toJson();
    EXPECT_EQ(document.at("kind"), "veltrane.preflight-report");
    EXPECT_EQ(document.at("payload"), json);
    for (const char* key : {"headline", "canRun", "groups"}) {
        // Each key is removed from a fresh copy, so the lack of that one key must cause the error;
        // no default may stand in for it.
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PreflightReport::fromJson(missing), JsonDecodingError) << key;
    }
    // This comes last because it alters the JSON the earlier checks compare with. An unknown state
    // name has to fail instead of falling back to another state.
    json["exceptions"][0]["state"] = "late";
    EXPECT_THROW(PreflightReport::fromJson(json), JsonDecodingError);
}

TEST(ExportPlanner, PlanFeedsItsPreflightReport)
{
    Planning planning;
    // The added destination asks for 8000 by 8000 from 4000 by 3000 sources while the
    // configuration prohibits upscaling.
    planning.configuration.destinations.push_back(
        DestinationReference::custom(custom("tiny", CustomDestination::Size::exact(8000, 8000))));
    const ExportPlan plan = planning.plan();
    const PreflightReport report(plan);
    EXPECT_EQ(report.counts, plan.counts);
    EXPECT_EQ(plan.canRun(), report.canRun);
    // Looking up an exception's output by ID must succeed, or a reader could not get from the
    // report back to the plan.
    for (const PreflightReport::Exception& e : report.exceptions)
        EXPECT_NE(plan.output(e.outputID), nullptr);
}

TEST(ExportPlanner, AWantedPlanIsMadeWholeAndOneNoLongerWantedStops)
{
    const Planning planning;
    // Not cancelled: the whole plan.
    std::stop_source wanted;
    {
        // No token is passed to plan(); the planner finds it through the scope in force. The inner
        // block ends this scope before the one with the stopped token begins.
        const Cancellation::Scope scope(wanted.get_token());
        EXPECT_EQ(planning.plan().outputs.size(), 2u);
    }
    std::stop_source dropped;
    dropped.request_stop();
    // The stop was requested before the scope starts, so planning must notice it without any help
    // from timing. The scope has to outlive the try block below.
    const Cancellation::Scope scope(dropped.get_token());
    try {
        (void)planning.plan();
        ADD_FAILURE() << "a cancelled plan was made";
    } catch (const EngineError& error) {
        // Checks the category because other failures could also arrive as an EngineError, and
        // those must not pass for a cancellation.
        EXPECT_EQ(error.category(), EngineError::Category::cancelled);
    }
}
