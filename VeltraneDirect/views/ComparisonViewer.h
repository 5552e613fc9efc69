#pragma once
// The main window's content in preview mode: the selected output's prepared
// reference beside its encoded output, split by a draggable line, or the
// original source for context; the preview's phase and quality verdict; and
// the output strip of the selected source. It reads the preview controller and
// never starts a render: choosing a tile only reports the output's id.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneDirect/presentation/ComparisonViewerContent.h"
#include "VeltraneDirect/presentation/OutputTileContent.h"
#include "VeltraneDirect/workspace/DisplayImageCache.h"
#include "VeltraneDirect/workspace/PreviewController.h"

class QButtonGroup;
class QStackedLayout;

namespace veltrane::direct {

class ImagePane;
class OutputStrip;
class PreviewPhaseLabel;
class QualitySummaryView;
class SplitPane;

class ComparisonViewer : public QWidget {
    Q_OBJECT
public:
    using Mode = ComparisonViewerContent::Mode;

    // The selected source: its id and file, which the original mode shows.
    struct Source {
        std::string id;
        std::filesystem::path path;
        // Why nothing of it can be previewed (its sidebar row's sentence, told
        // whole in the panes); empty when it can be.
        std::string problem;

        friend bool operator==(const Source&, const Source&) = default;
    };

    // Decodes run on lane, or on a lane of the viewer's own; results come back
    // through mainQueue.
    explicit ComparisonViewer(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> lane = nullptr,
                              QWidget* parent = nullptr);
    ~ComparisonViewer() override;

    void setSource(std::optional<Source> source);
    // The planned outputs of the selected source, for the output strip.
    void setOutputs(const std::vector<PlannedOutput>& outputs);
    // The same as the strip's tiles, made by the caller; the selection marked
    // on them is the preview's output.
    void setTiles(OutputTiles tiles);
    // Follows the controller from now on: every change of its fields redraws.
    void follow(std::shared_ptr<const PreviewController> controller);
    // What the controller shows, for a caller that reads it itself.
    void setPreview(const PreviewState& state, const ConversionPreview* preview);

    Mode mode() const noexcept { return mode_; }
    void setMode(Mode mode);

    // The parts, for tests and for the window's focus order.
    ImagePane& referencePane() const { return *referencePane_; }
    ImagePane& encodedPane() const { return *encodedPane_; }
    ImagePane& originalPane() const { return *originalPane_; }
    SplitPane& splitPane() const { return *splitPane_; }
    PreviewPhaseLabel& phaseLabel() const { return *phaseLabel_; }
    QualitySummaryView& qualitySummary() const { return *summary_; }
    OutputStrip& outputStrip() const { return *strip_; }
    const DisplayImageCache& images() const { return *images_; }

signals:
    // The user chose an output in the strip; the workspace model stores it as
    // its selected output and asks the controller for its preview.
    void outputChosen(const QString& outputID);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readController();
    void refresh();
    void placeSummary();

    std::shared_ptr<DisplayImageCache> images_;
    std::shared_ptr<const PreviewController> controller_;
    Subscription controllerChanges_;
    Subscription imageChanges_;

    std::optional<Source> source_;
    PreviewState state_;
    Mode mode_ = Mode::sideBySide;

    QButtonGroup* modes_;
    PreviewPhaseLabel* phaseLabel_;
    QWidget* canvas_;
    QStackedLayout* pages_;
    ImagePane* referencePane_;
    ImagePane* encodedPane_;
    SplitPane* splitPane_;
    ImagePane* originalPane_;
    QualitySummaryView* summary_;
    // The pictures end above the verdict's place while there is a verdict, shown or not yet.
    bool summaryRoom_ = false;
    OutputStrip* strip_;
};

} // namespace veltrane::direct
