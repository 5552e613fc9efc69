#pragma once
// What the sidebar shows of a workspace: the workflow rows with the current one
// marked, the header of the sources, and one row per queued source with its
// symbol, tint and detail line; the row menu's items.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneDirect/workspace/QueuedSource.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

struct WorkflowRowContent {
    static constexpr std::array fieldsRead{WorkspaceField::workflow};

    ProductionRecipe::Workflow workflow = ProductionRecipe::Workflow::optimise;
    std::string_view title;
    std::string_view symbol;
    // Accent for the current workflow, else the primary text colour.
    std::string_view colour;
    bool current = false;
    // "Shortcut Ctrl+1" …
    std::string hint;

    friend bool operator==(const WorkflowRowContent&, const WorkflowRowContent&) = default;
};

// What a source row needs of the source's planned outputs.
struct SourceOutputSummary {
    bool anyBlocked = false;
    bool anyRequiresReview = false;

    static SourceOutputSummary of(std::span<const PlannedOutput> outputs);

    friend bool operator==(const SourceOutputSummary&, const SourceOutputSummary&) = default;
};

struct SourceRowContent {
    using IsolationStatus = WorkspaceModel::IsolationStatus;

    std::string id;
    // The last component of the source's path.
    std::string fileName;
    std::string_view symbol;
    std::string_view tint;
    std::string detail;
    // A warning the detail line only names, told whole in the tooltip: the
    // inspection's sentence on a colour profile the colours are not read with.
    std::string note;

    // Ends the detail line of a source whose colour profile goes unused.
    static constexpr std::string_view profileUnusedDetail = " · colour profile not used";

    // The plan's outputs of the source and its review status, which the
    // decisions and the current workflow's configuration decide.
    static constexpr std::array fieldsRead{WorkspaceField::sources, WorkspaceField::plan,
                                           WorkspaceField::isolationDecisions, WorkspaceField::configurations,
                                           WorkspaceField::workflow};
    static SourceRowContent of(const QueuedSource& source, std::span<const PlannedOutput> outputs,
                               IsolationStatus isolation);
    static SourceRowContent of(const QueuedSource& source, SourceOutputSummary outputs, IsolationStatus isolation);

    // The file name, ", " and the detail line (and ", " and the note): what a screen reader says of the row.
    std::string accessibleLabel() const;
    // The file name and, each on a line of its own, the detail line and the
    // note: the row cuts the first two to its width, the tooltip holds them whole.
    std::string tooltip() const;

    friend bool operator==(const SourceRowContent&, const SourceRowContent&) = default;
};

struct SidebarContent {
    static constexpr std::string_view workflowsHeader = "Workflows";
    // "Reveal in Finder", with the desktop's file manager in its place.
    static constexpr std::string_view showInFileManager = "Show in File Manager";
    static constexpr std::string_view removeFromQueue = "Remove from Queue";

    // One row per workflow in catalogue order.
    static std::vector<WorkflowRowContent> workflowRows(ProductionRecipe::Workflow current);
    // "Sources (5)", or "Sources" while nothing is queued.
    static constexpr std::array sourcesHeaderRead{WorkspaceField::sources};
    static std::string sourcesHeader(std::size_t queued);

    // The rows of the whole queue in queue order, from the plan's index (a
    // plan may hold a million outputs). isolation gives each source's review status.
    template <typename IsolationOf>
    static std::vector<SourceRowContent> sourceRows(const std::vector<QueuedSource>& sources, const PlanIndex& plan,
                                                    IsolationOf&& isolation)
    {
        std::vector<SourceRowContent> rows;
        rows.reserve(sources.size());
        for (const QueuedSource& source : sources) {
            const PlanIndex::Source* place = plan.find(source.id);
            rows.push_back(SourceRowContent::of(
                source, place ? SourceOutputSummary{place->anyBlocked, place->anyRequiresReview} : SourceOutputSummary{},
                isolation(source)));
        }
        return rows;
    }
};

} // namespace veltrane::direct
