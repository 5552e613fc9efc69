#pragma once
// What the window's middle column shows for the workspace's state, and the
// texts and colours of the empty state that stands there before anything is
// imported.

#include <array>
#include <string_view>

#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/PlaceholderContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/workspace/WorkspaceField.h"

namespace veltrane::direct {

enum class ContentBranch { emptyState, batchOverview, metadataPanel, selectImage, comparisonViewer };

struct DropZoneColours {
    // Empty: the zone is clear.
    std::string_view fill;
    std::string_view border;

    friend bool operator==(const DropZoneColours&, const DropZoneColours&) = default;
};

struct ContentAreaContent {
    // What decides the branch, read from the workspace.
    struct Inputs {
        bool hasSources = false;
        bool batchMode = false;
        ProductionRecipe::Workflow workflow = ProductionRecipe::Workflow::optimise;
        // Exactly one queued source is selected.
        bool oneSourceSelected = false;
    };

    static constexpr std::string_view emptySymbol = symbolName::photoBadgePlus;
    static constexpr std::string_view emptyTitle = "Drop images or folders here";
    static constexpr std::string_view emptyNote =
        "Originals are never modified. Everything is processed on this computer.";
    static constexpr std::string_view importTitle = "Import…";

    static constexpr PlaceholderContent selectImage{
        "Select an image", symbolName::photoOnRectangle,
        "Choose a source in the sidebar to preview it, or switch to Batch."};

    // The first that applies: nothing queued, batch mode, the Metadata
    // workflow, no single source selected, else the selected source's viewer,
    // which the content area feeds the source's planned outputs and the chosen one.
    static constexpr std::array fieldsRead{WorkspaceField::sources,   WorkspaceField::contentMode,
                                           WorkspaceField::workflow,  WorkspaceField::selection,
                                           WorkspaceField::plan,      WorkspaceField::selectedOutputID};
    static ContentBranch branch(const Inputs& inputs) noexcept;

    // Accent fill and border while files are dragged over the window, else clear with a separator border.
    static DropZoneColours dropZone(bool dropTargeted) noexcept;
};

} // namespace veltrane::direct
