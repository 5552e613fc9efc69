#include "VeltraneDirect/presentation/StateLabelContent.h"

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/IssueShortTitle.h"
#include "VeltraneDirect/presentation/SymbolName.h"

namespace veltrane::direct {

namespace {

// "Needs review" or "Blocked", with the issue's short title when there is one.
std::string withIssue(std::string_view title, const PlannedIssue* issue)
{
    std::string text(title);
    if (issue != nullptr) {
        text += " · ";
        text += issueShortTitle(issue->code);
    }
    return text;
}

} // namespace

StateLabelContent StateLabelContent::of(OutputState state, const PlannedIssue* issue)
{
    StateLabelContent content;
    switch (state) {
    case OutputState::ready:
        // Only review and blocked name the issue; a ready output keeps its plain text.
        content = {"Ready · not yet verified", symbolName::circle, colourName::textSecondary, {}};
        break;
    case OutputState::requiresReview:
        content = {withIssue("Needs review", issue), symbolName::exclamationmarkTriangle, colourName::warning, {}};
        break;
    case OutputState::blocked:
        content = {withIssue("Blocked", issue), symbolName::xmarkOctagon, colourName::error, {}};
        break;
    case OutputState::skipped:
        content = {"Skipped", symbolName::minusCircle, colourName::textSecondary, {}};
        break;
    default:
        // The other states read as their case names.
        content = {std::string(rawValue(state)), symbolName::minusCircle, colourName::textSecondary, {}};
        break;
    }
    if (issue != nullptr) {
        content.tooltip = issue->rule.str() + " " + issue->recovery.str();
    } else {
        content.tooltip = content.title;
    }
    return content;
}

StateLabelContent StateLabelContent::of(const PlannedOutput& output)
{
    return of(output.state, output.issues.empty() ? nullptr : &output.issues.front());
}

} // namespace veltrane::direct
