#pragma once
// The sheet that runs an export of the window's plan: the folder and why it
// may not serve, the plan's headline, the Export button, progress while the
// run lasts with Cancel, and the report's summary at the end with Retry Failed,
// Show in File Manager and Done.
//
// The run belongs to the model's export runs, which read the processing limit
// from the preferences as it starts; the sheet keeps only its handle, the
// latest progress and the report, both read from the run it follows
// (ExportSheetState), all made afresh for each sheet. From the moment a run
// starts the sheet shows it: "Exporting 0 of N" over a bar that is busy until
// a conversion reports how far it has come, and the files being converted.
// While a run is held the sheet does not close: Cancel and Escape stop the
// run, and the sheet stays until the stopped run's report arrives; its close
// button and Ctrl+Q ask the window to quit instead (quitRequested), which asks
// whether to stop the run. The window going away cancels nothing, and a run
// that ends after the sheet has gone finds nothing to touch.

#include <map>
#include <memory>

#include <QDialog>

#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneDirect/presentation/ExportSheetPresentation.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace veltrane::direct {

class ElidedLabel;
class FileManagerReveal;
class FilePanels;
class ResultSummary;
class SymbolView;
class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

class ExportSheet : public QDialog {
    Q_OBJECT
public:
    using Phase = ExportSheetState::Phase;
    using SheetButton = exportSheetPresentation::SheetButton;

    static constexpr int contentWidth = 520;

    ExportSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels,
                QWidget* parent = nullptr, std::shared_ptr<FileManagerReveal> reveal = nullptr);
    ~ExportSheet() override;

    const ExportSheetState& state() const noexcept { return state_; }
    Phase phase() const noexcept { return state_.phase(); }

    // What the buttons do.
    void startExport();
    void retryFailed();
    void cancelRun();
    void chooseFolder();
    void showInFileManager();

    // The cancel action (Cancel, Escape): closes an idle sheet, stops a run and
    // leaves the sheet open until its report, and once finished closes it as Done does.
    void reject() override;
    // However the sheet closes: once it has shown a report, its Retry Failed
    // was the last way to retry that job, which the window then lets go.
    void done(int result) override;

    // The parts, for tests.
    QLabel* title() const noexcept { return title_; }
    QWidget* folderRow() const noexcept { return folderRow_; }
    ElidedLabel* folderPath() const noexcept { return folderPath_; }
    QPushButton* chooseButton() const noexcept { return choose_; }
    QWidget* notice() const noexcept { return notice_; }
    SymbolView* noticeSymbol() const noexcept { return noticeSymbol_; }
    ThemedText* noticeText() const noexcept { return noticeText_; }
    ThemedText* headline() const noexcept { return headline_; }
    QProgressBar* progressBar() const noexcept { return progressBar_; }
    QLabel* progressLabel() const noexcept { return progressLabel_; }
    // The files being converted, while a run lasts.
    ElidedLabel* convertingLabel() const noexcept { return converting_; }
    // Why the run waits for memory, shown only while it does.
    ThemedText* memoryWaitText() const noexcept { return memoryWait_; }
    // None while no report is shown.
    ResultSummary* summary() const noexcept { return summary_; }
    QPushButton* button(SheetButton kind) const;
    // The buttons shown, in order.
    std::vector<SheetButton> shownButtons() const;

signals:
    // Ctrl+Q, or the sheet's close button while a run lasts: the user wants to quit.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyProminentColours();
    void refresh();
    void refreshFolder();
    void refreshButtons();
    void refreshProgress();
    void refreshSummary();
    // Follows the run started: its progress, and its report when it ends.
    void follow(std::shared_ptr<ExportRun> run);
    void runChanged();

    std::shared_ptr<WorkspaceModel> model_;
    std::shared_ptr<FilePanels> filePanels_;
    std::shared_ptr<FileManagerReveal> reveal_;
    WorkspaceModelSignals* signals_;
    ExportSheetState state_;
    Subscription following_;
    // The folder the run followed writes into, held by its descriptor as the
    // run holds it, so that where it went can be told while the run lasts.
    void holdRunFolder();
    void lookForRunFolder();
    std::shared_ptr<const OutputPublisher::HeldFolder> runFolderHeld_;
    std::optional<exportSheetPresentation::RunFolder> runFolder_;
    bool lookingForRunFolder_ = false;
    // Runs followed so far: what was found for an earlier one is dropped.
    std::uint64_t runsFollowed_ = 0;
    bool choosingFolder_ = false;

    QLabel* title_;
    QWidget* running_;
    QWidget* folderRow_;
    ElidedLabel* folderPath_;
    QPushButton* choose_;
    QWidget* notice_;
    SymbolView* noticeSymbol_;
    ThemedText* noticeText_;
    ThemedText* headline_;
    QWidget* progress_;
    QProgressBar* progressBar_;
    QLabel* progressLabel_;
    ElidedLabel* converting_;
    ThemedText* memoryWait_;
    QWidget* summarySlot_;
    ResultSummary* summary_ = nullptr;
    std::map<SheetButton, QPushButton*> buttons_;
};

} // namespace veltrane::direct
