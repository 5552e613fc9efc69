/*
 * Turns the outcome of an export into per-output entries, totals and a JSON document, and works
 * out how many workers an export may use. The entries have two forms: a view over a shared plan
 * and the outcomes of its runs, computed on demand, or a plain list as read back from JSON. The
 * accessors for state, result and IDs hide which form is in use, so the totals, the retry count,
 * the lookup and the writer run the same over both. Reading a document yields the list form, with
 * no plan behind it.
 */
#include "VeltraneApplicationServices/jobs/ExportReport.h"

#include <algorithm>
#include <utility>

#include "Platform/system/ProcessInformation.h"
#include "VeltraneApplicationServices/conversion/QualitySummary.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"

namespace veltrane {
namespace {

// Calls read only when a member is found, so a missing key becomes an empty optional while an
// error thrown for a malformed value still reaches the caller.
template <typename T, typename Read> std::optional<T> readOptional(const Json& object, std::string_view key, Read read)
{
    if (const Json* member = json::optionalMember(object, key))
        return read(*member);
    return std::nullopt;
}

// An output without issues gives an empty array, not a missing member, because fromJson requires
// "issues" to be there.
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
    // These seven members are written for every entry and required on reading. The skip reason and
    // the result are added below only when set, and their absence is how a reader knows there were
    // none.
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
    // Taken as stored, not derived again from the result read below, so an entry keeps the state
    // it was written with.
    entry.state = outputStateFromJson(json::requireMember(value, "state"));
    entry.issues = json::requireArrayOf<PlannedIssue>(value, "issues", PlannedIssue::fromJson);
    entry.skipReason =
        readOptional<SkipReason>(value, "skipReason", [](const Json& v) { return skipReasonNames.read(v); });
    entry.result = readOptional<ConversionResult>(value, "result", ConversionResult::fromJson);
    return entry;
}

// ExportOutcomes

const ConversionResult* ExportOutcomes::result(std::size_t index) const noexcept
{
    // An index past the marks has no outcome yet, which makes an empty set of marks the same as
    // nothing run.
    if (index >= marks.size())
        return nullptr;
    switch (marks[index]) {
    case Mark::converted: {
        const auto found = results.find(index);
        // A mark without its stored result answers null rather than failing, and the entry's state
        // then falls back to the planned one.
        return found == results.end() ? nullptr : found->second.get();
    }
    case Mark::folderGone:
        // Every output carrying this mark shares one result object, so a deleted folder costs one
        // result however many outputs it stopped.
        return folderGone.get();
    case Mark::none:
    case Mark::cancelled:
        break;
    }
    return nullptr;
}

// ExportReportEntries

namespace {

// Blocked in a report means blocked by the plan; a conversion that was refused
// before processing failed.
OutputState reportedState(const ConversionResult& result)
{
    return result.state == OutputState::blocked ? OutputState::failed : result.state;
}

} // namespace

// Makes the plan-backed form. Both objects are shared, not copied, and the outcomes may be null,
// in which case every entry shows what was planned.
ExportReportEntries::ExportReportEntries(std::shared_ptr<const ExportPlan> plan,
                                         std::shared_ptr<const ExportOutcomes> outcomes)
    : plan_(std::move(plan)), outcomes_(std::move(outcomes))
{
}

// Whether plan_ is set decides the form here and in each accessor below; listed_ counts only when
// there is no plan.
std::size_t ExportReportEntries::size() const noexcept { return plan_ ? plan_->outputs.size() : listed_.size(); }

// The pointer belongs to the list or the outcomes and must not be kept longer than they are. In
// the list form an index out of range throws; in the plan form it answers null.
const ConversionResult* ExportReportEntries::result(std::size_t index) const
{
    if (!plan_)
        return listed_.at(index).result ? &*listed_[index].result : nullptr;
    return outcomes_ ? outcomes_->result(index) : nullptr;
}

// A stored result decides first, then a cancellation mark, then the plan. An output planned ready
// thus reads failed if its conversion came back blocked, cancelled if it has only the mark, and
// ready if it never ran.
OutputState ExportReportEntries::state(std::size_t index) const
{
    if (!plan_)
        return listed_.at(index).state;
    if (const ConversionResult* stored = result(index))
        return reportedState(*stored);
    if (outcomes_ && index < outcomes_->marks.size() && outcomes_->marks[index] == ExportOutcomes::Mark::cancelled)
        return OutputState::cancelled;
    return plan_->outputs.at(index).state;
}

// The view owns no text, so copy it before letting go of these entries. The same holds for the two
// accessors below.
std::string_view ExportReportEntries::outputID(std::size_t index) const
{
    return plan_ ? plan_->outputs.at(index).id.view() : std::string_view(listed_.at(index).outputID);
}

std::string_view ExportReportEntries::sourceID(std::size_t index) const
{
    return plan_ ? plan_->outputs.at(index).sourceID.view() : std::string_view(listed_.at(index).sourceID);
}

std::string_view ExportReportEntries::relativePath(std::size_t index) const
{
    return plan_ ? plan_->outputs.at(index).relativePath.view() : std::string_view(listed_.at(index).relativePath);
}

// In the plan form this builds a whole entry, copying strings, issues and result. Loops over large
// plans should use state(), result() and the views where those are enough.
ExportReportEntry ExportReportEntries::operator[](std::size_t index) const
{
    if (!plan_)
        return listed_.at(index);
    const PlannedOutput& output = plan_->outputs.at(index);
    ExportReportEntry entry;
    entry.outputID = output.id.str();
    entry.sourceID = output.sourceID.str();
    entry.destinationID = output.destinationID.str();
    entry.relativePath = output.relativePath.str();
    entry.plannedState = output.state;
    entry.issues = output.issues;
    entry.skipReason = output.skipReason;
    if (const ConversionResult* stored = result(index))
        entry.result = *stored;
    // Goes through state() so that the entry agrees with the totals; plannedState above keeps what
    // the plan said.
    entry.state = state(index);
    return entry;
}

bool operator==(const ExportReportEntries& a, const ExportReportEntries& b)
{
    if (a.size() != b.size())
        return false;
    // Two lists compare directly. This must come before the pointer test, since two lists both
    // have a null plan and would otherwise pass as equal whatever they hold.
    if (!a.plan_ && !b.plan_)
        return a.listed_ == b.listed_;
    // Sharing the same plan and outcomes proves equality without building any entry.
    if (a.plan_ == b.plan_ && a.outcomes_ == b.outcomes_)
        return true;
    // Reached when one side is a list or the shared objects differ. It compares the built entries,
    // so a report read from JSON can equal the one it was written from, at the cost of two entry
    // copies per index.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// ExportReport::Totals

namespace {

// Adds one output to the totals. The alreadyOptimised count is taken from the result's quality
// summary, apart from the state, so an output can raise it and a state's count together; the
// counts need not add up to planned.
void count(ExportReport::Totals& totals, OutputState state, const ConversionResult* result)
{
    if (result && QualitySummary::ofResult(QualitySummary::factsOf(*result), std::nullopt).state ==
                      QualitySummary::State::alreadyOptimised)
        ++totals.alreadyOptimised;
    switch (state) {
    case OutputState::exported:
        ++totals.exported;
        // Sizes are added only where the result recorded them, so an exported output without them
        // still counts but adds no bytes.
        if (result && result->publication)
            totals.exportedBytes += result->publication->byteCount;
        if (result && result->source)
            totals.sourceBytes += result->source->fileSizeBytes;
        break;
    // Nothing was written, so the source's size goes to both sums and cancels out in a comparison.
    // With one file exported from 1000 to 400 bytes and one of 500 left as it was, sourceBytes is
    // 1500, exportedBytes 400 and unwrittenBytes 500: a saving of 600.
    case OutputState::alreadyOptimised:
        ++totals.unwritten;
        if (result && result->source) {
            totals.sourceBytes += result->source->fileSizeBytes;
            totals.unwrittenBytes += result->source->fileSizeBytes;
        }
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
    // Any other state, such as that of an output planned ready and not yet run, shows only in
    // planned.
    default:
        break;
    }
}

} // namespace

// Reads states and result pointers instead of whole entries, so counting a large plan copies none
// of its results.
ExportReport::Totals ExportReport::Totals::of(const ExportReportEntries& entries)
{
    Totals totals;
    totals.planned = static_cast<std::int64_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        count(totals, entries.state(i), entries.result(i));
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
                {"exportedBytes", exportedBytes},
                {"alreadyOptimised", alreadyOptimised},
                {"sourceBytes", sourceBytes},
                {"unwritten", unwritten},
                {"unwrittenBytes", unwrittenBytes}};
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
    // Reports written before these were counted read as none.
    totals.alreadyOptimised = json::optionalInteger(value, "alreadyOptimised").value_or(0);
    totals.sourceBytes = json::optionalInteger(value, "sourceBytes").value_or(0);
    totals.unwritten = json::optionalInteger(value, "unwritten").value_or(0);
    totals.unwrittenBytes = json::optionalInteger(value, "unwrittenBytes").value_or(0);
    return totals;
}

// ExportReport

bool ExportReport::failureWillRepeat(const ConversionResult& result)
{
    // A result without an error answers false, leaving the output open to a retry.
    return result.error && metadataRewriter::refusesTheFile(*result.error);
}

// A failed output with no result counts as retryable, as nothing says it would fail again. Of five
// failures, two of them with errors that refuse the file, three are counted.
std::int64_t ExportReport::retryableFailures() const
{
    std::int64_t count = 0;
    for (std::size_t index = 0; index < entries.size(); ++index)
        if (entries.state(index) == OutputState::failed)
            if (const ConversionResult* result = entries.result(index); !result || !failureWillRepeat(*result))
                ++count;
    return count;
}

// Searches from the start and builds only the entry that matches; with a repeated ID the first one
// is returned.
std::optional<ExportReportEntry> ExportReport::entry(std::string_view outputID) const
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries.outputID(i) == outputID)
            return entries[i];
    return std::nullopt;
}

std::optional<std::string> ExportReport::folderNotice() const
{
    // Deletion outranks a move: when both are recorded, only the deletion is told. An unset flag
    // reads as not gone.
    if (folderGone.value_or(false))
        return std::string(OutputPublisher::exportFolderGoneMessage);
    if (folderMovedTo)
        return std::string(folderMovedPrefix) + *folderMovedTo;
    return std::nullopt;
}

VersionedEnvelope<ExportReport> ExportReport::document() const
{
    return VersionedEnvelope<ExportReport>{std::string(documentKind), schemaVersion, *this};
}

Json ExportReport::toJson() const
{
    Json entryList = Json::array();
    // Writes each entry out in full, whichever form it came from, so the document can be read
    // without the plan.
    for (std::size_t i = 0; i < entries.size(); ++i)
        entryList.push_back(entries[i].toJson());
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
    json::putOptional(object, "folderMovedTo", folderMovedTo);
    json::putOptional(object, "folderGone", folderGone);
    // Left out when nought; fromJson reads the missing member as 0, so the value survives the
    // round trip.
    if (folderGoneFailures != 0)
        object["folderGoneFailures"] = folderGoneFailures;
    return object;
}

ExportReport ExportReport::fromJson(const Json& value)
{
    json::requireObject(value, "ExportReport");
    ExportReport report;
    report.entries = json::requireArrayOf<ExportReportEntry>(value, "entries", ExportReportEntry::fromJson);
    report.excluded = json::requireArrayOf<ExcludedSource>(value, "excluded", ExcludedSource::fromJson);
    // The stored totals are kept and not counted again from the entries, so they stay as they were
    // when the report was written.
    report.totals = Totals::fromJson(json::requireMember(value, "totals"));
    report.maxConcurrency = json::requireInteger(value, "maxConcurrency");
    report.automaticConcurrency = json::optionalBool(value, "automaticConcurrency");
    report.observedConcurrency = json::requireInteger(value, "observedConcurrency");
    report.memory = readOptional<MemoryBudget::Statistics>(value, "memory", MemoryBudget::Statistics::fromJson);
    report.configuration = readOptional<ExportConfiguration>(value, "configuration", ExportConfiguration::fromJson);
    report.recipe = readOptional<RecipeReference>(value, "recipe", RecipeReference::fromJson);
    report.seconds = json::requireDouble(value, "seconds");
    report.staleStagingFilesRemoved = json::requireInteger(value, "staleStagingFilesRemoved");
    report.folderMovedTo = json::optionalString(value, "folderMovedTo");
    report.folderGone = json::optionalBool(value, "folderGone");
    report.folderGoneFailures = json::optionalInteger(value, "folderGoneFailures").value_or(0);
    return report;
}

// ProcessingConcurrency

ProcessingConcurrency ProcessingConcurrency::fromPreference(std::int64_t processingLimit)
{
    // Zero and negative settings mean automatic: 0 and -1 both do, while 4 becomes a limit of four
    // workers.
    return processingLimit <= 0 ? automatic() : limit(processingLimit);
}

std::int64_t ProcessingConcurrency::workerCount() const
{
    // A fixed limit needs no look at the machine. The arguments here only fill the call, since the
    // limit replaces them.
    if (!isAutomatic())
        return workerCount(std::nullopt, 1);
    return workerCount(platform::processInformation::performanceCoreCount(),
                       platform::processInformation::activeProcessorCount());
}

// A fixed limit comes first, then a positive performance core count, then the active processors.
// In automatic mode 6 performance cores out of 10 processors give 6, and an unknown or zero count
// gives 10, each subject to the clamp.
std::int64_t ProcessingConcurrency::workerCount(std::optional<std::int64_t> performanceCores,
                                                std::int64_t activeProcessors) const
{
    std::int64_t workers = activeProcessors;
    if (const Limit* fixed = std::get_if<Limit>(&value))
        workers = fixed->workers;
    else if (performanceCores && *performanceCores > 0)
        workers = *performanceCores;
    // Keeps at least one worker, so a limit of 0 or a processor count of 0 still lets a run go
    // forward, and caps large limits at maximumWorkers.
    return std::clamp<std::int64_t>(workers, 1, maximumWorkers);
}

} // namespace veltrane
