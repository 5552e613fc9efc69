/*
 * Builds export reports by hand and checks two things: how the totals are derived from the
 * entries, and how a report survives being written to JSON and read back. Small builders make
 * entries whose results are walked through their states with enter(), and Totals::of() then counts
 * them by the state the entry reports. The JSON tests start from one minimal report, fill in or
 * strip parts of it, and compare whole objects for equality, so a field lost on the way shows up
 * as a difference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"

using namespace veltrane;

namespace {

using S = OutputState;

// Without publishedBytes the entry has no result at all. With it, the result is walked to exported
// whatever `state` says, so a caller that wants another outcome must replace the result itself.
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

// The totals are computed from the entries rather than typed in, so the two agree when a test
// compares the report after reading it back. The optional parts stay unset.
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
    // The result ends blocked while the entry says failed, which makes it visible which of the two
    // the count follows.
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
    // Exported are o1, o2 and o8, and their bytes are 1000 + 2500 + 0 = 3500. The five outcome
    // counts add up to 7 of the 8 planned, because o7 is still ready and falls under none of them.
    EXPECT_EQ(ExportReport::Totals::of(entries), (ExportReport::Totals{8, 3, 1, 1, 1, 1, 3500}));
    EXPECT_EQ(ExportReport::Totals::of({}), ExportReport::Totals{});
}

// The run's bytes before and after: the sizes of the exported outputs' sources
// beside what was published. And the outputs that are "Already optimised",
// their source's own image data published because no smaller file was found,
// whether its bytes passed through or only its metadata was rewritten.
TEST(ExportReport, TotalsCountTheRetainedSourcesAndTheBytesBefore)
{
    // Since `published` is passed on as a value, entry() makes a result here even for a failed
    // output. That result has already reached exported, so the failed case starts a new one and
    // walks it to failed instead.
    const auto converted = [](const std::string& id, S state, std::optional<std::int64_t> sourceBytes,
                              std::int64_t published, std::optional<MetadataReport::Route> retained) {
        ExportReportEntry made = entry(id, S::ready, state, published);
        if (state == S::failed) {
            made.result = ConversionResult();
            for (const S next : {S::ready, S::processing, S::failed})
                made.result->enter(next);
            made.result->error = EngineError(EngineError::Category::diskFull, "The disk is full.");
        }
        ConversionResult& result = *made.result;
        if (sourceBytes) {
            result.source = SourceInspection{};
            result.source->fileSizeBytes = *sourceBytes;
        }
        result.verification = OutputVerification{};
        result.encodedByteCount = published;
        // The last number is kept apart from what was published: for o2 it is 2650 against 1950,
        // so a total that added the wrong one would miss the expected sum.
        if (retained)
            result.retainedSource = RetainedSource{*retained, sourceBytes.value_or(0), published + 700};
        return made;
    };
    const std::vector<ExportReportEntry> entries{
        converted("o1", S::exported, 5000, 3000, std::nullopt),
        converted("o2", S::exported, 2000, 1950, MetadataReport::Route::metadataOnly),
        converted("o3", S::exported, 800, 800, MetadataReport::Route::passthrough),
        converted("o4", S::failed, 4000, 0, std::nullopt),      // failed: neither before nor after
        converted("o5", S::exported, std::nullopt, 100, std::nullopt), // its source's size unknown
        entry("o6", S::ready, S::cancelled),
    };
    const ExportReport::Totals totals = ExportReport::Totals::of(entries);
    EXPECT_EQ(totals.exported, 4);
    EXPECT_EQ(totals.failed, 1);
    // Both routes count, o2 with rewritten metadata and o3 passed through, and both are also among
    // the 4 exported.
    EXPECT_EQ(totals.alreadyOptimised, 2);
    // The failed o4 leaves out its 4000 bytes. The exported o5 has no known source size, so it
    // adds nothing here although its 100 bytes are in the sum below; the two sums need not cover
    // the same outputs.
    EXPECT_EQ(totals.sourceBytes, 5000 + 2000 + 800);
    EXPECT_EQ(totals.exportedBytes, 3000 + 1950 + 800 + 100);
    EXPECT_EQ(totals.unwritten, 0);
    EXPECT_EQ(ExportReport::Totals::fromJson(totals.toJson()), totals);

    // An output that ended already optimised wrote nothing: it is no export, its
    // source counts before and after, and nothing of its candidate is written.
    std::vector<ExportReportEntry> withUnwritten = entries;
    ExportReportEntry unwritten = entry("o7", S::ready, S::alreadyOptimised);
    unwritten.result = ConversionResult();
    for (const S next : {S::ready, S::processing, S::alreadyOptimised})
        unwritten.result->enter(next);
    unwritten.result->source = SourceInspection{};
    unwritten.result->source->fileSizeBytes = 1200;
    // Larger than the 1200 byte source on purpose: the totals must take the source's size for this
    // output, and 1500 may appear in none of them.
    unwritten.result->encodedByteCount = 1500;
    withUnwritten.push_back(unwritten);
    const ExportReport::Totals more = ExportReport::Totals::of(withUnwritten);
    EXPECT_EQ(more.exported, 4);
    // The two retained exports plus the unwritten one. This count overlaps with exported, so it
    // cannot be added to the outcome counts to reach the number planned.
    EXPECT_EQ(more.alreadyOptimised, 3);
    EXPECT_EQ(more.unwritten, 1);
    EXPECT_EQ(more.unwrittenBytes, 1200);
    EXPECT_EQ(more.sourceBytes, totals.sourceBytes + 1200);
    EXPECT_EQ(more.exportedBytes, totals.exportedBytes);
    EXPECT_EQ(ExportReport::Totals::fromJson(more.toJson()), more);
}

TEST(ExportReport, WithoutOptionalPartsTheirKeysAreLeftOut)
{
    const ExportReport report = bareReport();
    const Json written = report.toJson();
    for (const char* key :
         {"memory", "configuration", "recipe", "automaticConcurrency", "folderGone", "folderGoneFailures"})
        EXPECT_FALSE(written.contains(key)) << key;
    // The second entry was made without published bytes, so it has neither a result nor a skip
    // reason to write.
    EXPECT_FALSE(written["entries"][1].contains("result"));
    EXPECT_FALSE(written["entries"][1].contains("skipReason"));
    EXPECT_EQ(written["entries"][0]["plannedState"], "ready");
    // Unlike the optional parts, totals are written in full, zeros included. sourceBytes is 0
    // although 1000 bytes were exported, because the result carries no source inspection.
    EXPECT_EQ(written["totals"], Json::parse(R"({"planned": 2, "exported": 1, "failed": 0, "cancelled": 1,
        "blocked": 0, "skipped": 0, "exportedBytes": 1000, "alreadyOptimised": 0, "sourceBytes": 0,
        "unwritten": 0, "unwrittenBytes": 0})"));
    EXPECT_EQ(ExportReport::fromJson(json::parse(json::writePretty(written))), report);
    // Totals written before the retained sources and the sources' bytes were counted read as none of either.
    Json older = written;
    // The four erased counts are 0 in this report, which is why the one read back can still equal
    // it.
    older["totals"].erase("alreadyOptimised");
    older["totals"].erase("sourceBytes");
    older["totals"].erase("unwritten");
    older["totals"].erase("unwrittenBytes");
    EXPECT_EQ(ExportReport::fromJson(older), report);

    // Null reads as absent.
    Json withNulls = written;
    withNulls["memory"] = nullptr;
    withNulls["recipe"] = nullptr;
    EXPECT_EQ(ExportReport::fromJson(withNulls), report);
}

TEST(ExportReport, EveryPartRoundTripsThroughItsDocument)
{
    ExportReport report = bareReport();
    // The entries are changed in a copy and assigned back whole. A skip reason leaves the states
    // alone, so the totals computed earlier still hold.
    std::vector<ExportReportEntry> entries(report.entries.begin(), report.entries.end());
    entries[1].skipReason = SkipReason::excludedByUser;
    report.entries = std::move(entries);
    report.excluded = {ExcludedSource{"s9", "The format is not a supported input format."}};
    report.automaticConcurrency = true;
    // The values all differ, so a number read from another field's key would break the equality
    // below.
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
    // fromJson() takes the payload alone; kind and schemaVersion belong to the document around it.
    EXPECT_EQ(ExportReport::fromJson(document["payload"]), report);

    EXPECT_EQ(report.entry("o2")->skipReason, SkipReason::excludedByUser);
    // An output ID that is not in the report gives an empty answer rather than an error.
    EXPECT_FALSE(report.entry("o9"));
}
