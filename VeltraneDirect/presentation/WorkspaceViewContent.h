#pragma once
// The texts, sizes and colours of the workspace window's frame: its toolbar
// (Import, the View segments, the inspector toggle and the export button), the
// widths of its columns, and the primary style of the export button.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

// A column's widths in points.
struct ColumnWidths {
    int minimum;
    int ideal;
    int maximum;
};

// The export button: a title, and why an export cannot start when it cannot.
struct ExportButtonContent {
    static constexpr std::string_view availableTooltip = "Export the planned outputs (Ctrl+E)";
    static constexpr int minimumWidth = 72;

    std::string title;
    // None while an export can start.
    std::optional<std::string> unavailableReason;

    // With the model's export availability, which reads these too.
    using Field = WorkspaceModel::Field;
    static constexpr std::array fieldsRead{Field::sources,   Field::plan,     Field::preflight,
                                           Field::exportRunning, Field::importing, Field::planning,
                                           Field::readingExportFolder};
    static ExportButtonContent of(const ExportPlan::Counts& counts, const ExportAvailability& availability);
    // "Export", or "Export 12" for twelve exportable outputs.
    static std::string titleFor(std::int64_t exportable);

    // Drawn in the primary style and enabled: no reason stands in the way.
    bool primary() const noexcept { return !unavailableReason; }
    // The reason, else the shortcut's tooltip.
    std::string tooltip() const;
    // The reason, else empty.
    std::string accessibleDescription() const;

    friend bool operator==(const ExportButtonContent&, const ExportButtonContent&) = default;
};

// The capsule of the window's primary action.
struct PrimaryActionColours {
    std::string_view fill;
    std::string_view text;
    // Empty: no border.
    std::string_view border;

    static PrimaryActionColours of(bool pressed, bool increasedContrast) noexcept;

    friend bool operator==(const PrimaryActionColours&, const PrimaryActionColours&) = default;
};

struct WorkspaceViewContent {
    static constexpr ColumnWidths sidebarWidths{180, 224, 320};
    static constexpr ColumnWidths inspectorWidths{280, 320, 400};
    static constexpr int contentMinimumWidth = 420;
    static constexpr int statusBarHeight = 28;
    // The content's width beside both side columns at their ideal (and the
    // splitter's two handles) in a window of the default width: below it, the
    // side columns give way first.
    static constexpr int comfortableContentWidth = 1280 - 224 - 320 - 2;

    // The side columns' widths in a window this wide (its splitter's handles
    // left out), until the user drags them: their ideal where the content keeps
    // its comfortable width, else narrower down to their minimum, each by the
    // same share of what it can give, so a 1024-pixel window's batch table has
    // room for every column. Without the inspector, its width is 0.
    struct SideWidths {
        int sidebar = 0;
        int inspector = 0;
        friend bool operator==(const SideWidths&, const SideWidths&) = default;
    };
    static SideWidths sideWidths(int width, bool inspectorShown) noexcept;

    static constexpr std::string_view importTitle = "Import";
    static constexpr std::string_view importSymbol = symbolName::squareAndArrowDown;
    static constexpr std::string_view importTooltip = "Import images or folders (Ctrl+O)";
    static constexpr std::string_view importItemsTitle = "Import Images or Folders…";
    static constexpr std::string_view pasteImagesTitle = "Paste Images";

    static constexpr std::string_view viewPickerTitle = "View";
    static constexpr std::string_view viewPickerTooltip = "Preview one image or review the whole batch";
    static constexpr int viewPickerWidth = 160;
    // The segments in order, each with its mode: "Preview", then "Batch".
    static constexpr std::array<ContentMode, 2> viewSegments{ContentMode::preview, ContentMode::batch};

    static constexpr std::string_view inspectorTitle = "Inspector";
    static constexpr std::string_view inspectorSymbol = symbolName::sidebarRight;
    // "Hide the inspector" while it is shown, else "Show the inspector".
    static std::string_view inspectorTooltip(bool inspectorShown) noexcept;
};

} // namespace veltrane::direct
