#pragma once
// The content area in batch mode: the plan's figures, a filter, the selection's
// actions, the refusal of the last crop when there is one, and the table of
// planned outputs with its context menu and its placeholder.
//
// The overview holds only view state: the filter, the selection, and the
// output or source whose sheet is open. The selection is its own set of output
// ids, kept outside the table's selection model and applied to it again after
// every reset: ids whose outputs left the plan, or that the filter hides, have
// no row but stay selected and counted, until the user selects something else.
// Every action is a call on the workspace model, which replans before it
// returns; the table follows the model's notifications.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VeltraneDirect/presentation/BatchOverviewContent.h"
#include "VeltraneDirect/views/SheetFactory.h"

class QMenu;
class QTableView;
class QToolButton;

namespace veltrane::direct {

class BatchTableModel;
class ContentUnavailableView;
class MetricRow;
class SegmentedPicker;
class SymbolView;
class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

class BatchOverview : public QWidget {
    Q_OBJECT
public:
    static constexpr int filterWidth = 380;

    // The widths the user gave the table's columns by dragging their edges.
    // The window keeps them while it is open, so each new batch overview
    // starts with them; a column the user left alone is sized by the overview.
    struct ColumnWidths {
        std::array<std::optional<int>, BatchOverviewContent::columnCount> chosen;
    };

    // Without widths the overview keeps its own, for as long as it lives.
    BatchOverview(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<const SheetFactory> sheets,
                  QWidget* parent = nullptr, std::shared_ptr<ColumnWidths> widths = nullptr);
    ~BatchOverview() override;

    BatchFilter filter() const noexcept { return filter_; }
    const OutputIDSet& selection() const noexcept { return selection_; }
    const std::optional<PlannedOutput>& cropping() const noexcept { return cropping_; }
    const std::optional<ReviewTarget>& reviewing() const noexcept { return reviewing_; }

    // What the user would do: pick a filter, or choose an item of a menu of these ids.
    void chooseFilter(BatchFilter filter);
    void perform(const SelectionMenuItem& item, const std::vector<std::string>& ids);

    // A menu of the items for these ids, each acting on all of them.
    QMenu* makeSelectionMenu(const std::vector<std::string>& ids, QWidget* parent);
    // The ids a context menu opened at this point of the table's viewport acts
    // on; empty where there is no row.
    std::vector<std::string> contextMenuIDsAt(const QPoint& viewportPoint) const;

    // The parts, for the window and for tests.
    QTableView* table() const noexcept { return table_; }
    BatchTableModel* tableModel() const noexcept { return tableModel_; }
    SegmentedPicker* filterPicker() const noexcept { return filterPicker_; }
    MetricRow* metricRow() const noexcept { return metrics_; }
    ThemedText* selectionCount() const noexcept { return selectionCount_; }
    QToolButton* selectionMenuButton() const noexcept { return selectionMenu_; }
    ContentUnavailableView* overlay() const noexcept { return overlay_; }
    QWidget* refusal() const noexcept { return refusal_; }
    ThemedText* refusalText() const noexcept { return refusalText_; }

    // Rebuilds the rows from the model's plan, resets the table and applies the
    // selection to it again: what a replan costs the overview.
    void refreshRows();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshNames();
    // How wide the Source and Destination columns must be for the listed names.
    void measureNames();
    // The columns the user has not sized. Size, Format and Status at their
    // ideal, narrower toward their least where the room is short; Source and
    // Destination their names' widths where the table has room for them beside
    // the other columns and a part of the planned path, else even shares of
    // that room, a column whose names need less than its share keeping them
    // whole. Every column stays in view down to all of them at their least.
    void fitNameColumns();
    void refreshOverlay();
    void refreshRefusal();
    void refreshSelectionActions();
    void applySelectionToTable();
    void takeSelectionFromTable();
    void showContextMenu(const QPoint& viewportPoint);
    void fillSelectionMenu(QMenu& menu, const std::vector<std::string>& ids);
    void presentCropEditor(const std::string& outputID);
    void presentReview(const std::string& sourceID);

    std::shared_ptr<WorkspaceModel> model_;
    std::shared_ptr<const SheetFactory> sheets_;
    WorkspaceModelSignals* signals_;

    BatchFilter filter_ = BatchFilter::all;
    OutputIDSet selection_;
    std::optional<PlannedOutput> cropping_;
    std::optional<ReviewTarget> reviewing_;

    SourceNames names_;
    // Empty, with the memory of the rows before the last refresh, which the next one fills.
    std::vector<BatchRow> spareRows_;
    // The queue's ids and file names the names were made from.
    std::vector<std::pair<std::string, std::string>> namedSources_;
    bool applyingSelection_ = false;
    std::shared_ptr<ColumnWidths> widths_;
    // The widths the names of the Source and Destination columns want.
    std::array<int, 2> nameWidths_{};
    // The overview is sizing columns itself: a resize is not the user's choice.
    bool sizingColumns_ = false;

    MetricRow* metrics_;
    SegmentedPicker* filterPicker_;
    ThemedText* selectionCount_;
    QToolButton* selectionMenu_;
    QWidget* refusal_;
    ThemedText* refusalText_;
    QTableView* table_;
    BatchTableModel* tableModel_;
    ContentUnavailableView* overlay_;
};

} // namespace veltrane::direct
