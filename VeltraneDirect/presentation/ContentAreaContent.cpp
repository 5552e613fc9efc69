/*
 * Picks the middle column's view by a chain of early returns, where an earlier condition hides the
 * later ones, and the drop zone's colours from one flag.
 */
#include "VeltraneDirect/presentation/ContentAreaContent.h"

namespace veltrane::direct {

ContentBranch ContentAreaContent::branch(const Inputs& inputs) noexcept
{
    if (!inputs.hasSources) {
        return ContentBranch::emptyState;
    }
    // Tested before the workflow, so batch mode shows the overview even in the Metadata workflow.
    if (inputs.batchMode) {
        return ContentBranch::batchOverview;
    }
    if (inputs.workflow == ProductionRecipe::Workflow::metadata) {
        return ContentBranch::metadataPanel;
    }
    if (!inputs.oneSourceSelected) {
        return ContentBranch::selectImage;
    }
    return ContentBranch::comparisonViewer;
}

DropZoneColours ContentAreaContent::dropZone(bool dropTargeted) noexcept
{
    if (dropTargeted) {
        return {colourName::accentMuted, colourName::accent};
    }
    return {{}, colourName::separator};
}

} // namespace veltrane::direct
