/*
 * Turns an export plan into the rows, metrics, placeholder and context menu of a batch table.
 * fillRows keeps the outputs that lists accepts for the filter, finds their source names through
 * SourceNames and has BatchRow::of reduce each output to what its row needs. The row's own methods
 * derive texts and colours from those fields on request, without going back to the plan. On the
 * menu side, contextMenuIDs decides which outputs a click concerns, menuItems what can be done
 * with them, and patch which override a chosen item stands for.
 */
#include "VeltraneDirect/presentation/BatchOverviewContent.h"

#include <algorithm>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/OutputTileContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"

namespace veltrane::direct {

void SourceNames::add(std::string_view sourceID, std::string_view name)
{
    // Adding an ID again replaces its earlier name.
    names_.insert_or_assign(std::string(sourceID), SharedText(name));
}

SharedText SourceNames::name(const SharedText& sourceID) const
{
    const auto found = names_.find(sourceID.view());
    // An ID that was never added is returned as its own name, so the row still identifies its
    // source.
    return found != names_.end() ? found->second : sourceID;
}

BatchRow BatchRow::of(const PlannedOutput& output, SharedText sourceName)
{
    BatchRow row;
    row.id = output.id;
    row.sourceName = std::move(sourceName);
    row.destinationName = output.destinationName;
    // Without geometry canvasSize stays unset, which sizeText shows as noSize.
    if (output.geometry) {
        row.canvasSize = output.geometry->canvasSize;
    }
    row.format = output.format;
    row.relativePath = output.relativePath;
    row.state = output.state;
    // Only the first issue is kept, so the order of issues in the plan decides which one the
    // status label can describe.
    if (!output.issues.empty()) {
        const PlannedIssue& first = output.issues.front();
        row.firstIssue = Issue{first.code, first.rule, first.recovery};
    }
    // The kind is all that badgeTooltip needs; having a value here is also what tells that the row
    // has a badge tooltip.
    if (output.overrideScope) {
        row.overrideScope = output.overrideScope->kind;
    }
    return row;
}

std::string_view BatchRow::sourceBarColour() const noexcept
{
    switch (state) {
    case OutputState::requiresReview:
        return colourName::warning;
    case OutputState::blocked:
        return colourName::error;
    default:
        // An empty view stands for no colour, so callers must test for it before looking a colour
        // up.
        return {};
    }
}

std::string BatchRow::sizeText() const
{
    if (!canvasSize) {
        return std::string(BatchOverviewContent::noSize);
    }
    // Plain integers: no grouping, whatever the locale.
    return std::to_string(canvasSize->width) + " × " + std::to_string(canvasSize->height);
}

std::string BatchRow::formatText() const { return OutputTileContent::formatText(format); }

std::string_view BatchRow::pathColour() const noexcept
{
    return state == OutputState::skipped ? colourName::textMuted : colourName::textPrimary;
}

std::optional<std::string_view> BatchRow::badgeTooltip() const noexcept
{
    if (!overrideScope) {
        return std::nullopt;
    }
    return BatchOverviewContent::badgeTooltip(*overrideScope);
}

StateLabelContent BatchRow::stateLabel() const
{
    if (!firstIssue) {
        return StateLabelContent::of(state, nullptr);
    }
    // StateLabelContent::of takes a planned issue, so one is rebuilt from the three stored fields,
    // with the others left at their defaults. It is a local and lives only until this method
    // returns.
    PlannedIssue issue;
    issue.code = firstIssue->code;
    issue.rule = firstIssue->rule;
    issue.recovery = firstIssue->recovery;
    return StateLabelContent::of(state, &issue);
}

std::string_view BatchOverviewContent::label(BatchFilter filter)
{
    switch (filter) {
    case BatchFilter::all:
        return "All";
    case BatchFilter::blocked:
        return "Blocked";
    case BatchFilter::review:
        return "Review";
    case BatchFilter::overrides:
        return "Overrides";
    case BatchFilter::skipped:
        return "Skipped";
    }
    return "All";
}

// fillRows calls this once to count and once to fill, so the answer must depend on nothing but the
// filter and the output.
bool BatchOverviewContent::lists(BatchFilter filter, const PlannedOutput& output) noexcept
{
    switch (filter) {
    case BatchFilter::all:
        return true;
    case BatchFilter::blocked:
        return output.state == OutputState::blocked;
    case BatchFilter::review:
        return output.state == OutputState::requiresReview;
    case BatchFilter::overrides:
        // Whatever scope the change came from: an output changed through its
        // source or its destination is listed too.
        return output.overrideScope.has_value();
    case BatchFilter::skipped:
        return output.state == OutputState::skipped;
    }
    return true;
}

const std::array<std::string_view, BatchOverviewContent::columnCount>& BatchOverviewContent::columnTitles()
{
    // Static because the method returns a reference to it. The titles stand in column order, and
    // their number is tied to columnCount.
    static constexpr std::array<std::string_view, columnCount> titles{"Source", "Destination", "Size",
                                                                      "Format", "Planned path", "Status"};
    return titles;
}

std::array<BatchMetric, 5> BatchOverviewContent::metrics(const ExportPlan::Counts& counts)
{
    // Colours a metric only when there is something to report: 0 blocked stays in the primary text
    // colour, while 1 or more takes the error colour.
    const auto from = [](std::int64_t value, std::string_view tone) {
        return value >= 1 ? tone : colourName::textPrimary;
    };
    return {{
        {"Planned", counts.total, colourName::textPrimary},
        {"Will export", counts.exportable, colourName::textPrimary},
        {"Blocked", counts.blocked, from(counts.blocked, colourName::error)},
        {"Review", counts.review, from(counts.review, colourName::warning)},
        {"Skipped", counts.skipped, colourName::textPrimary},
    }};
}

std::vector<BatchRow> BatchOverviewContent::rows(const ExportPlan& plan, BatchFilter filter, const SourceNames& names)
{
    std::vector<BatchRow> rows;
    fillRows(rows, plan, filter, names);
    return rows;
}

void BatchOverviewContent::fillRows(std::vector<BatchRow>& rows, const ExportPlan& plan, BatchFilter filter,
                                    const SourceNames& names)
{
    // Clearing keeps the vector's capacity, so a caller that refills the same vector can avoid a
    // new allocation.
    rows.clear();
    // Counting first costs a second pass over the outputs but reserves the exact number of rows,
    // so the vector does not grow while it is filled.
    rows.reserve(static_cast<std::size_t>(std::count_if(plan.outputs.begin(), plan.outputs.end(),
                                                        [filter](const PlannedOutput& output) {
                                                            return lists(filter, output);
                                                        })));
    // The outputs of one source stand together in a plan: look its name up once.
    const SharedText* lastSourceID = nullptr;
    SharedText lastName;
    for (const PlannedOutput& output : plan.outputs) {
        if (!lists(filter, output)) {
            continue;
        }
        // Compares with the last listed output only. Sources A, A, B take two lookups; A, B, A
        // would take three and still give the right names. The pointer refers into plan.outputs,
        // which must not change during the loop.
        if (lastSourceID == nullptr || *lastSourceID != output.sourceID) {
            lastName = names.name(output.sourceID);
            lastSourceID = &output.sourceID;
        }
        // The name is passed on without being moved, because the next output may belong to the
        // same source and need it again.
        rows.push_back(BatchRow::of(output, lastName));
    }
}

std::optional<PlaceholderContent> BatchOverviewContent::overlay(const ExportPlan& plan, std::size_t listedRows,
                                                                bool configurationHasDestinations)
{
    // Tested before the row count, since an empty plan lists no rows either and would otherwise be
    // blamed on the filter.
    if (plan.outputs.empty()) {
        return PlaceholderContent{"No planned outputs", symbolName::squareDashed,
                                  configurationHasDestinations ? "Waiting for sources to be read."
                                                               : "Choose destinations in the inspector."};
    }
    if (listedRows == 0) {
        return PlaceholderContent{"Nothing in this filter", symbolName::line3HorizontalDecreaseCircle, {}};
    }
    return std::nullopt;
}

std::string BatchOverviewContent::selectionText(std::size_t selected)
{
    if (selected == 0) {
        return "No selection";
    }
    return std::to_string(selected) + " selected";
}

std::vector<SelectionMenuItem> BatchOverviewContent::menuItems(const std::vector<std::string>& ids,
                                                               const ExportPlan& plan,
                                                               const ExportConfiguration& configuration)
{
    using Kind = SelectionMenuItem::Kind;
    // These three are offered for any number of IDs, whether or not the plan still holds them.
    std::vector<SelectionMenuItem> items{
        {Kind::skip, "Skip", {}, {}},
        {Kind::includeAgain, "Include Again", {}, {}},
        {Kind::allowUpscaling, "Allow Upscaling", "Permits enlarging only for these outputs.", {}},
    };
    // The editors work on one output, and only on one the plan still holds.
    const PlannedOutput* only = ids.size() == 1 ? plan.output(ids.front()) : nullptr;
    // A crop needs a computed geometry and an output that is not metadata-only. The item carries
    // the output's ID as its target.
    if (only != nullptr && only->geometry && !only->metadataOnly) {
        items.push_back({Kind::adjustCrop, "Adjust Crop…", {}, only->id.str()});
    }
    // Carries the source's ID, not the output's, because a cut-out is reviewed per image and
    // serves all its destinations.
    if (only != nullptr && configuration.backgroundRemoval == true) {
        items.push_back({Kind::reviewBackgroundRemoval, "Review Background Removal…", {}, only->sourceID.str()});
    }
    items.push_back({Kind::divider, {}, {}, {}});
    items.push_back({Kind::resetOverrides, "Reset Overrides", {}, {}});
    return items;
}

std::optional<OverridePatch> BatchOverviewContent::patch(SelectionMenuItem::Kind kind)
{
    OverridePatch patch;
    switch (kind) {
    case SelectionMenuItem::Kind::skip:
        patch.skip = true;
        return patch;
    case SelectionMenuItem::Kind::includeAgain:
        // A stored false, not an absent skip: it outweighs a skip from the source or destination.
        patch.skip = false;
        return patch;
    case SelectionMenuItem::Kind::allowUpscaling:
        patch.upscaling = UpscalingPolicy::permitted;
        return patch;
    // The remaining kinds have no fixed patch: the two editors, the divider and the reset. Callers
    // must handle these themselves when nothing is returned.
    default:
        return std::nullopt;
    }
}

std::vector<std::string> BatchOverviewContent::contextMenuIDs(const OutputIDSet& selection, std::string_view clickedID)
{
    // A click inside the selection acts on all of it, and a click elsewhere on the clicked row
    // alone. With a and b selected, clicking b gives both, while clicking c gives only c and
    // leaves the selection as it was.
    if (selection.contains(clickedID)) {
        return {selection.begin(), selection.end()};
    }
    return {std::string(clickedID)};
}

std::string_view BatchOverviewContent::badgeTooltip(OverrideScope::Kind scope)
{
    switch (scope) {
    case OverrideScope::Kind::output:
        return "Changed for this output";
    case OverrideScope::Kind::source:
        return "Changed for every destination of this image";
    case OverrideScope::Kind::destination:
        return "Changed for this destination on every image";
    }
    return "Changed for this output";
}

} // namespace veltrane::direct
