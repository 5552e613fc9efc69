#pragma once
// The interface's eighteen colours, by the names views use for them. Presentation
// names a colour; the platform's theme table resolves the name for the current
// appearance, so neither knows the other.

#include <array>
#include <string_view>

namespace veltrane::direct::colourName {

inline constexpr std::string_view canvas = "VTCanvas";
inline constexpr std::string_view surface = "VTSurface";
inline constexpr std::string_view panel = "VTPanel";
inline constexpr std::string_view raised = "VTRaised";
inline constexpr std::string_view separator = "VTSeparator";
inline constexpr std::string_view textPrimary = "VTTextPrimary";
inline constexpr std::string_view textSecondary = "VTTextSecondary";
inline constexpr std::string_view textMuted = "VTTextMuted";
inline constexpr std::string_view accent = "VTAccent";
inline constexpr std::string_view accentMuted = "VTAccentMuted";
inline constexpr std::string_view accentPressed = "VTAccentPressed";
inline constexpr std::string_view onAccent = "VTOnAccent";
inline constexpr std::string_view focus = "VTFocus";
inline constexpr std::string_view success = "VTSuccess";
inline constexpr std::string_view warning = "VTWarning";
inline constexpr std::string_view error = "VTError";
inline constexpr std::string_view previewMatte = "VTPreviewMatte";
inline constexpr std::string_view viewerDark = "VTViewerDark";

// In declaration order.
inline constexpr std::array<std::string_view, 18> all{
    canvas,      surface,       panel,    raised, separator, textPrimary, textSecondary, textMuted,    accent,
    accentMuted, accentPressed, onAccent, focus,  success,   warning,     error,         previewMatte, viewerDark,
};

} // namespace veltrane::direct::colourName
