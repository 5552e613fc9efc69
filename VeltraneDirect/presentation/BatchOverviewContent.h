#pragma once
// What the batch overview shows of a plan: the filters and which outputs each
// lists, the five metrics with their colours, one row per listed output, the
// placeholder over an empty table, the selection's text and the items of the
// selection menu. Everything is worked out from values, never from a window.

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneDirect/presentation/PlaceholderContent.h"
#include "VeltraneDirect/presentation/StateLabelContent.h"
#include "VeltraneDirect/workspace/WorkspaceField.h"

namespace veltrane::direct {

// The overview's selection: output ids, some of which may have no row.
using OutputIDSet = std::set<std::string, std::less<>>;

// Which planned outputs the table lists.
enum class BatchFilter { all, blocked, review, overrides, skipped };

// One figure above the table.
struct BatchMetric {
    std::string_view title;
    std::int64_t value = 0;
    std::string_view colour; // a colourName

    friend bool operator==(const BatchMetric&, const BatchMetric&) = default;
};

// The source names of a window's queue by source id. A source no longer queued
// is named by its id, as the workspace model names it.
class SourceNames {
public:
    void add(std::string_view sourceID, std::string_view name);
    // The name of the source, or the id itself.
    SharedText name(const SharedText& sourceID) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, SharedText, Hash, std::equal_to<>> names_;
};

// One row of the table: what its cells need of one planned output, kept as
// shared texts so that rebuilding every row after a replan copies no bytes.
struct BatchRow {
    // The first issue's code and sentences, the only issue ever shown.
    struct Issue {
        ExportIssueCode code = ExportIssueCode::upscale;
        SharedText rule;
        SharedText recovery;

        friend bool operator==(const Issue&, const Issue&) = default;
    };

    SharedText id;
    SharedText sourceName;
    SharedText destinationName;
    // None when the output has no geometry plan.
    std::optional<PixelSize> canvasSize;
    ImageFormat format = ImageFormat::jpeg;
    SharedText relativePath;
    OutputState state = OutputState::ready;
    std::optional<Issue> firstIssue;
    std::optional<OverrideScope::Kind> overrideScope;

    static BatchRow of(const PlannedOutput& output, SharedText sourceName);

    // The colour of the bar before the source's name; empty: the bar is clear.
    std::string_view sourceBarColour() const noexcept;
    // "1080 × 1350", or "—" without a geometry plan.
    std::string sizeText() const;
    // "JPEG", "PNG", "WEBP", "HEIC", "TIFF".
    std::string formatText() const;
    std::string_view pathColour() const noexcept;
    // The tooltip of the Override badge; none when the row shows no badge.
    std::optional<std::string_view> badgeTooltip() const noexcept;
    StateLabelContent stateLabel() const;

    friend bool operator==(const BatchRow&, const BatchRow&) = default;
};

// One item of the selection menu, in the menu's order.
struct SelectionMenuItem {
    enum class Kind { skip, includeAgain, allowUpscaling, adjustCrop, reviewBackgroundRemoval, divider, resetOverrides };

    Kind kind = Kind::skip;
    std::string_view title; // empty for the divider
    std::string_view tooltip;
    // Adjust Crop: the output to crop. Review Background Removal: the output's source.
    std::string target;

    friend bool operator==(const SelectionMenuItem&, const SelectionMenuItem&) = default;
};

struct BatchOverviewContent {
    static constexpr std::string_view filterTitle = "Filter";
    static constexpr std::string_view menuTitle = "Selected Outputs";
    static constexpr std::string_view overrideBadge = "Override";
    static constexpr std::string_view noSize = "—";

    static constexpr std::array<BatchFilter, 5> filters{BatchFilter::all, BatchFilter::blocked, BatchFilter::review,
                                                        BatchFilter::overrides, BatchFilter::skipped};
    // "All", "Blocked", "Review", "Overrides", "Skipped".
    static std::string_view label(BatchFilter filter);
    [[nodiscard]] static bool lists(BatchFilter filter, const PlannedOutput& output) noexcept;

    // The column titles in order: "Source" … "Status".
    static constexpr std::size_t columnCount = 6;
    static const std::array<std::string_view, columnCount>& columnTitles();

    // Planned, Will export, Blocked, Review, Skipped: the whole plan's counts,
    // whatever the table lists.
    static std::array<BatchMetric, 5> metrics(const ExportPlan::Counts& counts);

    // The rows of the outputs the filter lists, in plan order; the source names
    // beside them are the queue's.
    static constexpr std::array rowsRead{WorkspaceField::plan};
    static constexpr std::array namesRead{WorkspaceField::sources};
    static std::vector<BatchRow> rows(const ExportPlan& plan, BatchFilter filter, const SourceNames& names);
    // The same into rows, replacing what it held but keeping its memory: a
    // table that swaps two vectors rebuilds tens of thousands of rows without
    // touching fresh pages.
    static void fillRows(std::vector<BatchRow>& rows, const ExportPlan& plan, BatchFilter filter,
                         const SourceNames& names);

    // The placeholder over the table: none while it lists a row. A new plan
    // redraws it with the rows.
    static constexpr std::array overlayRead{WorkspaceField::workflow, WorkspaceField::configurations};
    // The refusal of the last crop, shown over the table as the model words it.
    static constexpr std::array refusalRead{WorkspaceField::overrideRefusal};
    static std::optional<PlaceholderContent> overlay(const ExportPlan& plan, std::size_t listedRows,
                                                     bool configurationHasDestinations);

    // "No selection", or "3 selected". The count includes ids that have no row.
    static std::string selectionText(std::size_t selected);

    // The items the menu shows for these output ids. The ids come from a set and
    // have no defined order; no item depends on it.
    static std::vector<SelectionMenuItem> menuItems(const std::vector<std::string>& ids, const ExportPlan& plan,
                                                    const ExportConfiguration& configuration);
    // The patch an override item applies to every id; none for the other items.
    static std::optional<OverridePatch> patch(SelectionMenuItem::Kind kind);

    // The ids a context menu opened on a row acts on: the selection when the row
    // is in it, else that row alone.
    static std::vector<std::string> contextMenuIDs(const OutputIDSet& selection, std::string_view clickedID);

    static std::string_view badgeTooltip(OverrideScope::Kind scope);
};

} // namespace veltrane::direct
