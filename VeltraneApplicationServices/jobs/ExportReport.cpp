#include "VeltraneApplicationServices/jobs/ExportReport.h"

#include <algorithm>
#include <utility>

#include "Platform/system/ProcessInformation.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"

namespace veltrane {
namespace {

template <typename T, typename Read> std::optional<T> readOptional(const Json& object, std::string_view key, Read read)
{
    if (const Json* member = json::optionalMember(object, key))
        return read(*member);
    return std::nullopt;
}

Json jsonOf(const std::vector<PlannedIssue>& issues)
{
    Json list = Json::array();
    for (const PlannedIssue& issue : issues)
        list.push_back(issue.toJson());
    return list;
}

} // namespace

// RecipeReference

Json RecipeReference::toJson() const { return Json{{"id", uuidJson(id)}, {"name", name}}; }

RecipeReference RecipeReference::fromJson(const Json& value)
{
    json::requireObject(value, "RecipeReference");
    return RecipeReference{uuidFromJson(json::requireMember(value, "id")), json::requireString(value, "name")};
}

// ExportReportEntry

Json ExportReportEntry::toJson() const
{
    Json object{{"outputID", outputID},
                {"sourceID", sourceID},
                {"destinationID", destinationID},
                {"relativePath", relativePath},
                {"plannedState", veltrane::toJson(plannedState)},
                {"state", veltrane::toJson(state)},
                {"issues", jsonOf(issues)}};
    if (skipReason)
        object["skipReason"] = std::string(rawValue(*skipReason));
    if (result)
        object["result"] = result->toJson();
    return object;
}

ExportReportEntry ExportReportEntry::fromJson(const Json& value)
{
    json::requireObject(value, "ExportReportEntry");
    ExportReportEntry entry;
    entry.outputID = json::requireString(value, "outputID");
    entry.sourceID = json::requireString(value, "sourceID");
    entry.destinationID = json::requireString(value, "destinationID");
    entry.relativePath = json::requireString(value, "relativePath");
    entry.plannedState = outputStateFromJson(json::requireMember(value, "plannedState"));
    entry.state = outputStateFromJson(json::requireMember(value, "state"));
    entry.issues = json::requireArrayOf<PlannedIssue>(value, "issues", PlannedIssue::fromJson);
    entry.skipReason =
        readOptional<SkipReason>(value, "skipReason", [](const Json& v) { return skipReasonNames.read(v); });
    entry.result = readOptional<ConversionResult>(value, "result", ConversionResult::fromJson);
    return entry;
}

// ExportReport::Totals

ExportReport::Totals ExportReport::Totals::of(const std::vector<ExportReportEntry>& entries)
{
    Totals totals;
    totals.planned = static_cast<std::int64_t>(entries.size());
    for (const ExportReportEntry& entry : entries) {
        switch (entry.state) {
        case OutputState::exported:
            ++totals.exported;
            if (entry.result && entry.result->publication)
                totals.exportedBytes += entry.result->publication->byteCount;
            break;
        case OutputState::failed:
            ++totals.failed;
            break;
        case OutputState::cancelled:
            ++totals.cancelled;
            break;
        case OutputState::blocked:
            ++totals.blocked;
            break;
        case OutputState::skipped:
            ++totals.skipped;
            break;
        default:
            break;
        }
    }
    return totals;
}

Json ExportReport::Totals::toJson() const
{
    return Json{{"planned", planned},
                {"exported", exported},
                {"failed", failed},
                {"cancelled", cancelled},
                {"blocked", blocked},
                {"skipped", skipped},
                {"exportedBytes", exportedBytes}};
}

ExportReport::Totals ExportReport::Totals::fromJson(const Json& value)
{
    json::requireObject(value, "Totals");
    Totals totals;
    totals.planned = json::requireInteger(value, "planned");
    totals.exported = json::requireInteger(value, "exported");
    totals.failed = json::requireInteger(value, "failed");
    totals.cancelled = json::requireInteger(value, "cancelled");
    totals.blocked = json::requireInteger(value, "blocked");
    totals.skipped = json::requireInteger(value, "skipped");
    totals.exportedBytes = json::requireInteger(value, "exportedBytes");
    return totals;
}

// ExportReport

const ExportReportEntry* ExportReport::entry(std::string_view outputID) const noexcept
{
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const ExportReportEntry& entry) { return entry.outputID == outputID; });
    return found == entries.end() ? nullptr : &*found;
}

VersionedEnvelope<ExportReport> ExportReport::document() const
{
    return VersionedEnvelope<ExportReport>{std::string(documentKind), schemaVersion, *this};
}

Json ExportReport::toJson() const
{
    Json entryList = Json::array();
    for (const ExportReportEntry& entry : entries)
        entryList.push_back(entry.toJson());
    Json excludedList = Json::array();
    for (const ExcludedSource& source : excluded)
        excludedList.push_back(source.toJson());
    Json object{{"entries", std::move(entryList)},
                {"excluded", std::move(excludedList)},
                {"totals", totals.toJson()},
                {"maxConcurrency", maxConcurrency},
                {"observedConcurrency", observedConcurrency},
                {"seconds", seconds},
                {"staleStagingFilesRemoved", staleStagingFilesRemoved}};
    json::putOptional(object, "automaticConcurrency", automaticConcurrency);
    if (memory)
        object["memory"] = memory->toJson();
    if (configuration)
        object["configuration"] = configuration->toJson();
    if (recipe)
        object["recipe"] = recipe->toJson();
    return object;
}

ExportReport ExportReport::fromJson(const Json& value)
{
    json::requireObject(value, "ExportReport");
    ExportReport report;
    report.entries = json::requireArrayOf<ExportReportEntry>(value, "entries", ExportReportEntry::fromJson);
    report.excluded = json::requireArrayOf<ExcludedSource>(value, "excluded", ExcludedSource::fromJson);
    report.totals = Totals::fromJson(json::requireMember(value, "totals"));
    report.maxConcurrency = json::requireInteger(value, "maxConcurrency");
    report.automaticConcurrency = json::optionalBool(value, "automaticConcurrency");
    report.observedConcurrency = json::requireInteger(value, "observedConcurrency");
    report.memory = readOptional<MemoryBudget::Statistics>(value, "memory", MemoryBudget::Statistics::fromJson);
    report.configuration = readOptional<ExportConfiguration>(value, "configuration", ExportConfiguration::fromJson);
    report.recipe = readOptional<RecipeReference>(value, "recipe", RecipeReference::fromJson);
    report.seconds = json::requireDouble(value, "seconds");
    report.staleStagingFilesRemoved = json::requireInteger(value, "staleStagingFilesRemoved");
    return report;
}

// ProcessingConcurrency

ProcessingConcurrency ProcessingConcurrency::fromPreference(std::int64_t processingLimit)
{
    return processingLimit <= 0 ? automatic() : limit(processingLimit);
}

std::int64_t ProcessingConcurrency::workerCount() const
{
    if (!isAutomatic())
        return workerCount(std::nullopt, 1);
    return workerCount(platform::processInformation::performanceCoreCount(),
                       platform::processInformation::activeProcessorCount());
}

std::int64_t ProcessingConcurrency::workerCount(std::optional<std::int64_t> performanceCores,
                                                std::int64_t activeProcessors) const
{
    std::int64_t workers = activeProcessors;
    if (const Limit* fixed = std::get_if<Limit>(&value))
        workers = fixed->workers;
    else if (performanceCores && *performanceCores > 0)
        workers = *performanceCores;
    return std::clamp<std::int64_t>(workers, 1, maximumWorkers);
}

} // namespace veltrane
