/*
 * Turns queued sources and the list of workflows into rows of text, symbol names and colour names
 * for a sidebar to draw. A source's planned outputs are first reduced to two flags, blocked and
 * needing review; these, the source's status and the background decision then pick the symbol,
 * tint and detail. The spoken label and tooltip are composed from the finished row. Nothing is
 * remembered between calls, so a row must be built again when its source, outputs or decision
 * change.
 */
#include "VeltraneDirect/presentation/SidebarContent.h"

#include <charconv>
#include <filesystem>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/OutputTileContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/presentation/WorkflowPresentation.h"
#include "VeltraneDirect/presentation/ShownFileName.h"

namespace veltrane::direct {

namespace {

using Kind = QueuedSource::Status::Kind;
using IsolationStatus = SourceRowContent::IsolationStatus;

void appendNumber(std::string& text, std::int64_t value)
{
    // Plain digits: no grouping, whatever the locale.
    char digits[24];
    // The longest 64-bit value takes 20 characters with its sign, so 24 are enough and the
    // conversion cannot fail. to_chars writes no terminating zero, hence the append by range.
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    text.append(digits, end);
}

// "JPEG 4000 × 3000"; without a known format only the size.
std::string baseOf(const SourceFacts& facts)
{
    std::string base;
    // Leaves room for what readyDetail adds: "JPEG 4000 × 3000 · needs review · background
    // removed" is 55 bytes, as "×" and "·" take two each.
    base.reserve(64);
    if (facts.format) {
        base += OutputTileContent::formatText(*facts.format);
        base += ' ';
    }
    appendNumber(base, facts.pixelSize.width);
    base += " × ";
    appendNumber(base, facts.pixelSize.height);
    return base;
}

// A pending background review hides a blocked output, and a blocked output hides both the output
// review and the background's outcome. Only those last two can appear together, as in " · needs
// review · original kept".
std::string readyDetail(const SourceFacts& facts, SourceOutputSummary outputs, IsolationStatus isolation)
{
    std::string detail = baseOf(facts);
    std::string_view suffix;
    switch (isolation) {
    case IsolationStatus::needsReview:
        // The background's review comes first, before any blocked output.
        return detail.append(" · review background");
    case IsolationStatus::stale:
        return detail.append(" · review background again");
    case IsolationStatus::notNeeded:
        break;
    case IsolationStatus::approved:
        suffix = " · background removed";
        break;
    case IsolationStatus::original:
        suffix = " · original kept";
        break;
    }
    if (outputs.anyBlocked) {
        return detail.append(" · blocked");
    }
    if (outputs.anyRequiresReview) {
        detail += " · needs review";
    }
    return detail.append(suffix);
}

} // namespace

// The flags are independent: one blocked output and one requiring review set both, and the code
// that builds the row decides which counts.
SourceOutputSummary SourceOutputSummary::of(std::span<const PlannedOutput> outputs)
{
    SourceOutputSummary summary;
    for (const PlannedOutput& output : outputs) {
        summary.anyBlocked = summary.anyBlocked || output.state == OutputState::blocked;
        summary.anyRequiresReview = summary.anyRequiresReview || output.state == OutputState::requiresReview;
    }
    return summary;
}

SourceRowContent SourceRowContent::of(const QueuedSource& source, std::span<const PlannedOutput> outputs,
                                      IsolationStatus isolation)
{
    return of(source, SourceOutputSummary::of(outputs), isolation);
}

SourceRowContent SourceRowContent::of(const QueuedSource& source, SourceOutputSummary outputs,
                                      IsolationStatus isolation)
{
    SourceRowContent row;
    row.id = source.id;
    row.fileName = shownFileName::ofPath(source.url);
    switch (source.status.kind) {
    case Kind::unsupported:
        row.symbol = symbolName::exclamationmarkTriangle;
        row.tint = colourName::warning;
        // Without a reason nothing could follow the colon, so the detail is left unset and the
        // symbol alone marks the problem. The failed case does the same.
        if (!source.status.text.empty()) {
            row.detail = "Not supported: " + source.status.text;
        }
        break;
    case Kind::failed:
        row.symbol = symbolName::exclamationmarkTriangle;
        row.tint = colourName::warning;
        if (!source.status.text.empty()) {
            row.detail = "Could not be read: " + source.status.text;
        }
        break;
    case Kind::missing:
        // The sentence says it all: the file is not where it was imported from.
        row.symbol = symbolName::exclamationmarkTriangle;
        row.tint = colourName::warning;
        row.detail = source.status.text;
        break;
    case Kind::importing:
        row.symbol = symbolName::hourglass;
        row.tint = colourName::textSecondary;
        row.detail = "Reading…";
        break;
    case Kind::ready:
        // The symbol shows a blocked output even where the detail speaks of the background.
        row.symbol = outputs.anyBlocked ? symbolName::xmarkOctagon : symbolName::photo;
        row.tint = outputs.anyBlocked ? colourName::error : colourName::textSecondary;
        if (source.facts) {
            row.detail = readyDetail(*source.facts, outputs, isolation);
        }
        // The source still exports, read without its profile: a warning, which a blocked output outranks.
        if (source.profileWarning) {
            row.note = *source.profileWarning;
            // The detail is empty here when the source has no facts. The addition is then left
            // out, and the warning appears only in the note.
            if (!row.detail.empty())
                row.detail += profileUnusedDetail;
            if (!outputs.anyBlocked) {
                row.symbol = symbolName::exclamationmarkTriangle;
                row.tint = colourName::warning;
            }
        }
        break;
    }
    return row;
}

std::string SourceRowContent::accessibleLabel() const
{
    return note.empty() ? fileName + ", " + detail : fileName + ", " + detail + ", " + note;
}

std::string SourceRowContent::tooltip() const
{
    std::string text = fileName;
    // An empty line is skipped, so a row with a note but no detail gives two lines without a gap
    // between them.
    for (const std::string* line : {&detail, &note})
        if (!line->empty())
            text += "\n" + *line;
    return text;
}

std::vector<WorkflowRowContent> SidebarContent::workflowRows(ProductionRecipe::Workflow current)
{
    std::vector<WorkflowRowContent> rows;
    for (ProductionRecipe::Workflow workflow : ProductionRecipe::allWorkflows()) {
        // The colour and the flag come from this one test, so they cannot disagree about which
        // workflow is current.
        const bool isCurrent = workflow == current;
        rows.push_back({workflow, WorkflowPresentation::title(workflow), WorkflowPresentation::symbol(workflow),
                        isCurrent ? colourName::accent : colourName::textPrimary, isCurrent,
                        WorkflowPresentation::shortcutHint(workflow)});
    }
    return rows;
}

std::string SidebarContent::sourcesHeader(std::size_t queued)
{
    // An empty queue shows no "(0)"; three sources give "Sources (3)".
    if (queued == 0) {
        return "Sources";
    }
    return "Sources (" + std::to_string(queued) + ")";
}

} // namespace veltrane::direct
