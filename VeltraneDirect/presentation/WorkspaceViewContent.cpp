/*
 * Derives the export button's texts, the primary action's colours and the side columns' widths
 * from plain values. The button's optional reason doubles as its enabled state, and its tooltip
 * and accessible description differ only when there is none.
 */
#include "VeltraneDirect/presentation/WorkspaceViewContent.h"

#include <algorithm>

#include "VeltraneDirect/presentation/ColourName.h"

namespace veltrane::direct {

ExportButtonContent ExportButtonContent::of(const ExportPlan::Counts& counts, const ExportAvailability& availability)
{
    // The count stays in the title even when a reason prevents the export.
    return {titleFor(counts.exportable), availability.reason()};
}

std::string ExportButtonContent::titleFor(std::int64_t exportable)
{
    if (exportable < 1) {
        return "Export";
    }
    return "Export " + std::to_string(exportable);
}

std::string ExportButtonContent::tooltip() const
{
    return unavailableReason ? *unavailableReason : std::string(availableTooltip);
}

std::string ExportButtonContent::accessibleDescription() const { return unavailableReason.value_or(std::string()); }

PrimaryActionColours PrimaryActionColours::of(bool pressed, bool increasedContrast) noexcept
{
    return {pressed ? colourName::accentPressed : colourName::accent, colourName::onAccent,
            increasedContrast ? colourName::textPrimary : std::string_view()};
}

WorkspaceViewContent::SideWidths WorkspaceViewContent::sideWidths(int width, bool inspectorShown) noexcept
{
    const int least = sidebarWidths.minimum + (inspectorShown ? inspectorWidths.minimum : 0);
    const int ideal = sidebarWidths.ideal + (inspectorShown ? inspectorWidths.ideal : 0);
    // The content keeps 734, so an inspector window of 1236 leaves 502 for the sides, between
    // least 460 and ideal 544.
    const int sides = std::clamp(width - comfortableContentWidth, least, ideal);
    // The same share of what each can give: (sides - least) of (ideal - least).
    const auto given = [&](const ColumnWidths& column) {
        // Multiplies before dividing, as the integer share alone would be 0 below the ideal. For
        // 502 the share is 42 of 84: sidebar 202, inspector 300. The divisor is 84, or 44 without
        // the inspector.
        return column.minimum + (column.ideal - column.minimum) * (sides - least) / (ideal - least);
    };
    return {given(sidebarWidths), inspectorShown ? given(inspectorWidths) : 0};
}

std::string_view WorkspaceViewContent::inspectorTooltip(bool inspectorShown) noexcept
{
    return inspectorShown ? "Hide the inspector" : "Show the inspector";
}

} // namespace veltrane::direct
