#include "VeltraneApplicationServices/planning/PreflightReport.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "VeltraneEngine/foundation/RecordFields.h"
#include "VeltraneEngine/foundation/TextSet.h"

namespace veltrane {

namespace {

std::string counted(std::int64_t count, std::string_view singular, std::string_view plural)
{
    std::string text = std::to_string(count);
    text += ' ';
    text += count == 1 ? singular : plural;
    return text;
}

bool isException(OutputState state) { return state == OutputState::requiresReview || state == OutputState::blocked; }

} // namespace

PreflightReport::PreflightReport(const ExportPlan& plan)
    : counts(plan.counts), conflicts(plan.conflicts), excluded(plan.excluded)
{
    // Per (code, blocking) the outputs seen; an output's exceptions are contiguous,
    // so remembering the last output counted is enough to count each once.
    std::array<std::array<std::int64_t, 2>, exportIssueCodeCount> outputsPerGroup{};
    std::array<std::array<const PlannedOutput*, 2>, exportIssueCodeCount> lastCounted{};
    std::size_t exceptionCount = 0;
    std::size_t exceptionOutputs = 0;
    std::size_t idBytes = 0;
    for (const PlannedOutput& output : plan.outputs)
        if (isException(output.state)) {
            exceptionCount += output.issues.size();
            ++exceptionOutputs;
            idBytes += output.id.size();
        }
    exceptions.reserve(exceptionCount);
    // Two outputs may share an ID only in a plan not made by the planner; count IDs
    // then, so a group still holds distinct outputs. Checked in the same pass: the
    // outputs are many, and each pass over them costs a cache miss per output.
    TextSet ids(exceptionOutputs, idBytes);
    bool idsMayRepeat = false;
    // Each ID is filed a few outputs after its slot was asked for, so the slots
    // arrive while other outputs are read; whether any repeats does not depend on
    // the order they are filed in.
    constexpr std::size_t lookahead = 8;
    std::array<std::pair<std::string_view, std::uint64_t>, lookahead> unfiled;
    std::size_t unfiledCount = 0;
    const auto file = [&](std::pair<std::string_view, std::uint64_t> id) {
        if (!idsMayRepeat && !ids.insert(id.first, id.second))
            idsMayRepeat = true;
    };
    for (const PlannedOutput& output : plan.outputs) {
        if (!isException(output.state))
            continue;
        if (!idsMayRepeat) {
            const std::uint64_t hash = TextSet::hashOf(output.id);
            ids.prefetch(hash);
            auto& slot = unfiled[unfiledCount++ % lookahead];
            if (unfiledCount > lookahead)
                file(slot);
            slot = {output.id.view(), hash};
        }
        for (const PlannedIssue& issue : output.issues) {
            exceptions.push_back(Exception{output.id, output.sourceID, output.destinationName, output.relativePath,
                                           output.state, issue.code, issue.blocking, issue.rule, issue.detail,
                                           issue.recovery});
            const auto code = static_cast<std::size_t>(issue.code);
            const std::size_t flag = issue.blocking ? 0 : 1;
            if (lastCounted[code][flag] != &output) {
                lastCounted[code][flag] = &output;
                ++outputsPerGroup[code][flag];
            }
        }
    }
    for (std::size_t left = std::min(unfiledCount, lookahead); left > 0; --left)
        file(unfiled[(unfiledCount - left) % lookahead]);
    for (const std::size_t flag : {std::size_t{0}, std::size_t{1}})
        for (const ExportIssueCode code : exportIssueCode::allCases()) {
            const auto slot = static_cast<std::size_t>(code);
            std::int64_t outputs = outputsPerGroup[slot][flag];
            if (outputs > 0 && idsMayRepeat) {
                std::unordered_set<std::string_view> distinct;
                for (const Exception& exception : exceptions)
                    if (exception.code == code && exception.blocking == (flag == 0))
                        distinct.insert(exception.outputID);
                outputs = static_cast<std::int64_t>(distinct.size());
            }
            if (outputs > 0)
                groups.push_back(Group{code, flag == 0, outputs});
        }
    const bool blockingConflict =
        std::any_of(conflicts.begin(), conflicts.end(), [](const PlanConflict& c) { return c.blocking; });
    canRun = !blockingConflict && counts.exportable > 0;
    headline = headlineOf(plan);
}

std::string PreflightReport::headlineOf(const ExportPlan& plan)
{
    const ExportPlan::Counts& counts = plan.counts;
    if (std::any_of(plan.conflicts.begin(), plan.conflicts.end(), [](const PlanConflict& c) { return c.blocking; }))
        return std::string(preflightText::blockedByConflicts);
    if (plan.outputs.empty())
        return std::string(preflightText::nothingPlanned);
    if (counts.exportable == 0) {
        // Every reason there is, with its count: blocked outputs, then outputs
        // skipped because their files exist, then those the user set to Skip.
        // The first phrase names the outputs; those after it are "is" or "are".
        std::int64_t existing = 0;
        for (const PlannedOutput& output : plan.outputs)
            if (output.state == OutputState::skipped && output.skipReason == SkipReason::existingFile)
                ++existing;
        const std::int64_t chosen = counts.skipped - existing;
        std::string text(preflightText::nothingExportable);
        bool first = true;
        const auto add = [&](std::int64_t count, std::string_view singular, std::string_view plural) {
            if (count < 1)
                return;
            text += first ? ": " : "; ";
            text += first ? counted(count, "output is", "outputs are") : counted(count, "is", "are");
            text += count == 1 ? singular : plural;
            first = false;
        };
        add(counts.blocked, " blocked", " blocked");
        add(existing, " skipped because its file already exists", " skipped because their files already exist");
        add(chosen, " set to Skip", " set to Skip");
        return text + ".";
    }
    std::string text = counted(counts.exportable, "output", "outputs") + " ready to export, not yet verified";
    if (counts.review >= 1)
        text += "; " + counted(counts.review, "needs", "need") + " review";
    if (counts.blocked >= 1)
        text += "; " + counted(counts.blocked, "is", "are") + " blocked";
    if (counts.excludedSources >= 1)
        text += "; " + counted(counts.excludedSources, "source is", "sources are") + " not supported";
    return text + ".";
}

std::vector<PreflightReport::Exception> PreflightReport::exceptionsIn(const std::set<OutputState>& states) const
{
    std::vector<Exception> chosen;
    for (const Exception& exception : exceptions)
        if (states.contains(exception.state))
            chosen.push_back(exception);
    return chosen;
}

VersionedEnvelope<PreflightReport> PreflightReport::document() const
{
    return VersionedEnvelope<PreflightReport>{std::string(documentKind), schemaVersion, *this};
}

Json PreflightReport::Exception::toJson() const
{
    Json detail = Json::object();
    for (const auto& [key, value] : measured)
        detail[std::string(key)] = std::string(value);
    return Json{{"outputID", outputID},
                {"sourceID", sourceID},
                {"destinationName", destinationName},
                {"relativePath", relativePath},
                {"state", veltrane::toJson(state)},
                {"code", veltrane::toJson(code)},
                {"blocking", blocking},
                {"rule", rule},
                {"measured", std::move(detail)},
                {"recovery", recovery}};
}

PreflightReport::Exception PreflightReport::Exception::fromJson(const Json& value)
{
    json::requireObject(value, "Exception");
    Exception exception;
    exception.outputID = json::requireString(value, "outputID");
    exception.sourceID = json::requireString(value, "sourceID");
    exception.destinationName = json::requireString(value, "destinationName");
    exception.relativePath = json::requireString(value, "relativePath");
    exception.state = outputStateFromJson(json::requireMember(value, "state"));
    exception.code = exportIssueCodeFromJson(json::requireMember(value, "code"));
    exception.blocking = json::requireBool(value, "blocking");
    exception.rule = json::requireString(value, "rule");
    const Json& measured = json::requireObject(json::requireMember(value, "measured"), "measured");
    for (auto it = measured.begin(); it != measured.end(); ++it)
        exception.measured.emplace(it.key(), json::asString(it.value()));
    exception.recovery = json::requireString(value, "recovery");
    return exception;
}

namespace {

constexpr auto groupFields = json::fields(json::required("code", &PreflightReport::Group::code, exportIssueCodeNames),
                                          json::required("blocking", &PreflightReport::Group::blocking),
                                          json::required("outputs", &PreflightReport::Group::outputs));

constexpr auto reportFields = json::fields(
    json::required("counts", &PreflightReport::counts), json::required("exceptions", &PreflightReport::exceptions),
    json::required("groups", &PreflightReport::groups), json::required("conflicts", &PreflightReport::conflicts),
    json::required("excluded", &PreflightReport::excluded), json::required("canRun", &PreflightReport::canRun),
    json::required("headline", &PreflightReport::headline));

} // namespace

Json PreflightReport::Group::toJson() const { return groupFields.write(*this); }

PreflightReport::Group PreflightReport::Group::fromJson(const Json& value) { return groupFields.read(value, "Group"); }

Json PreflightReport::toJson() const { return reportFields.write(*this); }

PreflightReport PreflightReport::fromJson(const Json& value) { return reportFields.read(value, "PreflightReport"); }

} // namespace veltrane
