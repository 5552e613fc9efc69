#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"

using namespace veltrane;

namespace {

using S = OutputState;

ExportReportEntry entry(const std::string& id, S planned, S state, std::optional<std::int64_t> publishedBytes = {})
{
    ExportReportEntry made;
    made.outputID = id;
    made.sourceID = "s1";
    made.destinationID = "web";
    made.relativePath = "web/" + id + ".jpg";
    made.plannedState = planned;
    made.state = state;
    if (publishedBytes) {
        ConversionResult result;
        for (const S next : {S::ready, S::processing, S::verified, S::exported})
            result.enter(next);
        result.publication = Publication{"/exports/web/" + id + ".jpg", *publishedBytes, std::string(64, 'c'),
                                         "renameat2(RENAME_NOREPLACE)"};
        made.result = result;
    }
    return made;
}

ExportReport bareReport()
{
    ExportReport report;
    report.entries = {entry("o1", S::ready, S::exported, 1000), entry("o2", S::ready, S::cancelled)};
    report.totals = ExportReport::Totals::of(report.entries);
    report.maxConcurrency = 4;
    report.observedConcurrency = 2;
    report.seconds = 1.25;
    return report;
}

} // namespace

TEST(ExportReport, TotalsCountEntriesByTheirReportedState)
{
    ExportReportEntry refused = entry("o3", S::ready, S::failed);
    refused.result = ConversionResult();
    refused.result->enter(S::blocked);
    const std::vector<ExportReportEntry> entries{
        entry("o1", S::ready, S::exported, 1000),
        entry("o2", S::requiresReview, S::exported, 2500),
        refused,                             // a blocked result is reported failed
        entry("o4", S::blocked, S::blocked), // blocked by the plan
        entry("o5", S::skipped, S::skipped),
        entry("o6", S::ready, S::cancelled),
        entry("o7", S::ready, S::ready),    // never run: only planned
        entry("o8", S::ready, S::exported), // exported without a publication adds no bytes
    };
    EXPECT_EQ(ExportReport::Totals::of(entries), (ExportReport::Totals{8, 3, 1, 1, 1, 1, 3500}));
    EXPECT_EQ(ExportReport::Totals::of({}), ExportReport::Totals{});
}

TEST(ExportReport, WithoutOptionalPartsTheirKeysAreLeftOut)
{
    const ExportReport report = bareReport();
    const Json written = report.toJson();
    for (const char* key :
         {"memory", "configuration", "recipe", "automaticConcurrency", "folderGone", "folderGoneFailures"})
        EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_FALSE(written["entries"][1].contains("result"));
    EXPECT_FALSE(written["entries"][1].contains("skipReason"));
    EXPECT_EQ(written["entries"][0]["plannedState"], "ready");
    EXPECT_EQ(written["totals"], Json::parse(R"({"planned": 2, "exported": 1, "failed": 0, "cancelled": 1,
        "blocked": 0, "skipped": 0, "exportedBytes": 1000})"));
    EXPECT_EQ(ExportReport::fromJson(json::parse(json::writePretty(written))), report);

    // Null reads as absent.
    Json withNulls = written;
    withNulls["memory"] = nullptr;
    withNulls["recipe"] = nullptr;
    EXPECT_EQ(ExportReport::fromJson(withNulls), report);
}

TEST(ExportReport, EveryPartRoundTripsThroughItsDocument)
{
    ExportReport report = bareReport();
    std::vector<ExportReportEntry> entries(report.entries.begin(), report.entries.end());
    entries[1].skipReason = SkipReason::excludedByUser;
    report.entries = std::move(entries);
    report.excluded = {ExcludedSource{"s9", "The format is not a supported input format."}};
    report.automaticConcurrency = true;
    report.memory = MemoryBudget::Statistics{6'571'947'673, 320'000'000, 12, 2, 3, 1, MemoryPressureLevel::warning};
    report.configuration = defaultConfiguration(ProductionRecipe::Workflow::web);
    report.recipe = RecipeReference{*platform::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "Shop"};
    report.staleStagingFilesRemoved = 3;
    report.folderGone = true;
    report.folderGoneFailures = 7;

    const Json document = report.document().toJson();
    EXPECT_EQ(document["kind"], "veltrane.export-report");
    EXPECT_EQ(document["schemaVersion"], Json::parse(R"({"major": 1, "minor": 1})"));
    EXPECT_EQ(document["payload"]["recipe"], Json::parse(R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "name": "Shop"})"));
    EXPECT_EQ(document["payload"]["memory"]["highestPressure"], "warning");
    EXPECT_EQ(ExportReport::fromJson(document["payload"]), report);

    EXPECT_EQ(report.entry("o2")->skipReason, SkipReason::excludedByUser);
    EXPECT_FALSE(report.entry("o9"));
}
