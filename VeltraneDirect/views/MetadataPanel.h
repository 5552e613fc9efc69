#pragma once
// The selected source's metadata, in the content area of the Metadata
// workflow: what the file holds by category and what the chosen policy keeps,
// removes or cannot write, under the file's name, with the content-credentials
// note when the file is signed. It only reads the model: the model computes
// the summary away from the GUI thread, and until a summary of the one
// selected source is held the panel shows the empty view.

#include <memory>
#include <optional>
#include <vector>

#include <QStackedWidget>

#include "VeltraneDirect/presentation/MetadataPanelPresentation.h"

class QScrollArea;
class QVBoxLayout;

namespace veltrane::direct {

class ContentUnavailableView;
class ElidedLabel;
class ThemedLabel;
class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

class MetadataPanel : public QStackedWidget {
    Q_OBJECT
public:
    // The widest the summary grows; wider windows leave the rest empty on the trailing side.
    static constexpr int maximumContentWidth = 760;

    MetadataPanel(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);

    // What is shown; none while the empty view is.
    const std::optional<MetadataPanelContent>& content() const noexcept { return content_; }

    // One category row's widgets, for tests.
    struct RowParts {
        QWidget* row = nullptr;
        ThemedText* title = nullptr;
        ThemedText* found = nullptr;
        // The dash or sentence; null when the row shows lines.
        ThemedText* outcome = nullptr;
        // Each line with its symbol.
        std::vector<ThemedLabel*> lines;
    };

    ContentUnavailableView* emptyView() const noexcept { return empty_; }
    QScrollArea* summaryView() const noexcept { return scroll_; }
    ElidedLabel* nameLabel() const noexcept { return name_; }
    // The route's sentence, or a blocked source's refusal with its symbol.
    ThemedLabel* headerText() const noexcept { return header_; }
    // What to do about a blocked source; hidden otherwise.
    ThemedText* adviceText() const noexcept { return advice_; }
    ThemedText* captionText() const noexcept { return caption_; }
    ThemedText* otherPicturesText() const noexcept { return otherPictures_; }
    // The content-credentials note; hidden without one.
    QWidget* provenanceNote() const noexcept { return provenance_; }
    ThemedLabel* provenanceText() const noexcept { return provenanceText_; }
    ThemedText* policyHeading() const noexcept { return policyHeading_; }
    const std::vector<RowParts>& rows() const noexcept { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeSummaryPage();
    void refresh();
    // Rows equal to those shown stay as they are.
    void showContent(const MetadataPanelContent& content, bool sameRows);
    void rebuildRows(const std::vector<MetadataPanelContent::CategoryRow>& rows);
    RowParts makeRow(const MetadataPanelContent::CategoryRow& row);
    void alignColumns();

    std::shared_ptr<WorkspaceModel> model_;
    WorkspaceModelSignals* signals_;
    std::optional<MetadataPanelContent> content_;

    ContentUnavailableView* empty_;
    QScrollArea* scroll_;
    ElidedLabel* name_ = nullptr;
    ThemedLabel* header_ = nullptr;
    ThemedText* advice_ = nullptr;
    ThemedText* caption_ = nullptr;
    ThemedText* otherPictures_ = nullptr; // what a multi-picture file's other pictures hold
    QWidget* provenance_ = nullptr;
    ThemedLabel* provenanceText_ = nullptr;
    ThemedText* categoryHeading_ = nullptr;
    ThemedText* foundHeading_ = nullptr;
    ThemedText* policyHeading_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<RowParts> rows_;
};

} // namespace veltrane::direct
