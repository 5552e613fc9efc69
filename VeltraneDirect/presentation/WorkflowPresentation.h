#pragma once
// How the window names the six workflows: the title the sidebar, the status
// bar and the Workflow menu show, the symbol of the sidebar's row, and the
// position that is also the digit of the workflow's Ctrl+digit shortcut.

#include <array>
#include <string>
#include <string_view>

#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"

namespace veltrane::direct {

struct WorkflowPresentation {
    using Workflow = ProductionRecipe::Workflow;

    // "Optimise", "Social media", "Ecommerce", "Web assets", "Convert", "Metadata".
    static std::string_view title(Workflow workflow);
    // The system name of the sidebar row's symbol.
    static std::string_view symbol(Workflow workflow);
    // 1 for the first workflow of the catalogue, through 6.
    static int position(Workflow workflow);
    // "Ctrl+1" …: the menu's shortcut of the workflow.
    static std::string shortcut(Workflow workflow);
    // "Shortcut Ctrl+1" …: the accessibility hint of the sidebar's row.
    static std::string shortcutHint(Workflow workflow);
};

} // namespace veltrane::direct
