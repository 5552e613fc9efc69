#pragma once
// The workspace model's observed fields, in the order of the model's field
// list, and the lists of them a presentation value is made from. Apart from the
// model, so a presentation header can say what it reads without the model's.

#include <algorithm>
#include <span>

namespace veltrane::direct {

enum class WorkspaceField {
    sources,
    selection,
    selectedOutputID,
    workflow,
    contentMode,
    configurations,
    overrides,
    metadataSummary,
    metadataSummarySource,
    metadataGeneration,
    overrideRefusal,
    exportFolder,
    exportFolderRefusal,
    defaultFolder,
    activeRecipes,
    plan,
    preflight,
    duplicatesSkipped,
    nextSequence,
    accessedURLs,
    pendingDefaultFolderRelease,
    lastJob,
    isolationDecisions,
    subjectSummaries,
    exportRunning,
    importing,
    subjectAnalysis,
    // A plan is being made; the export folder is being checked or its names are not yet current.
    planning,
    readingExportFolder,
};

// The fields a presentation value is made from, listed beside its of(): a view
// refreshes it on a change of these and of nothing else.
using FieldsRead = std::span<const WorkspaceField>;
[[nodiscard]] inline bool reads(FieldsRead fields, WorkspaceField field)
{
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

} // namespace veltrane::direct
