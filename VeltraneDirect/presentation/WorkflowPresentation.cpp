/*
 * Maps each workflow to its fixed title and symbol, and derives its shortcut texts from its place
 * in the catalogue. Reordering the catalogue therefore changes the shortcuts, but not the titles
 * or symbols.
 */
#include "VeltraneDirect/presentation/WorkflowPresentation.h"

#include <algorithm>

#include "VeltraneDirect/presentation/SymbolName.h"

namespace veltrane::direct {

std::string_view WorkflowPresentation::title(Workflow workflow)
{
    switch (workflow) {
    case Workflow::optimise:
        return "Optimise";
    case Workflow::social:
        return "Social media";
    case Workflow::ecommerce:
        return "Ecommerce";
    case Workflow::web:
        return "Web assets";
    case Workflow::convert:
        return "Convert";
    case Workflow::metadata:
        return "Metadata";
    }
    // Reached only by a value outside the cases above. With no default label, compilers can warn
    // when a new workflow lacks a case.
    return "Optimise";
}

std::string_view WorkflowPresentation::symbol(Workflow workflow)
{
    switch (workflow) {
    case Workflow::optimise:
        return symbolName::wandAndStars;
    case Workflow::social:
        return symbolName::rectangle3Group;
    case Workflow::ecommerce:
        return symbolName::bag;
    case Workflow::web:
        return symbolName::globe;
    case Workflow::convert:
        return symbolName::arrowTriangle2Circlepath;
    case Workflow::metadata:
        return symbolName::tag;
    }
    return symbolName::wandAndStars;
}

int WorkflowPresentation::position(Workflow workflow)
{
    const auto catalogue = ProductionRecipe::allWorkflows();
    // The third entry has index 2 and so position 3, "Ctrl+3". A workflow missing from the
    // catalogue would get one more than its size.
    return static_cast<int>(std::find(catalogue.begin(), catalogue.end(), workflow) - catalogue.begin()) + 1;
}

std::string WorkflowPresentation::shortcut(Workflow workflow) { return "Ctrl+" + std::to_string(position(workflow)); }

std::string WorkflowPresentation::shortcutHint(Workflow workflow) { return "Shortcut " + shortcut(workflow); }

} // namespace veltrane::direct
