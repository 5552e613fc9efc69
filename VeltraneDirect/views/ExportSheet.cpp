#include "VeltraneDirect/views/ExportSheet.h"

#include <algorithm>
#include <climits>

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/FileManagerReveal.h"
#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/BackgroundWork.h"
#include "VeltraneDirect/views/ElidedLabel.h"
#include "VeltraneDirect/views/ResultSummary.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace {

using Field = WorkspaceModel::Field;
namespace presentation = exportSheetPresentation;

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

ExportSheet::ExportSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels,
                         QWidget* parent, std::shared_ptr<FileManagerReveal> reveal)
    : QDialog(parent), model_(std::move(model)), filePanels_(std::move(filePanels)),
      reveal_(reveal ? std::move(reveal) : FileManagerReveal::system()),
      signals_(new WorkspaceModelSignals(model_, this)), title_(new QLabel(this)), running_(new QWidget(this)),
      folderRow_(new QWidget(running_)), folderPath_(new ElidedLabel(font(), colourName::textPrimary, folderRow_)),
      choose_(new QPushButton(textOf(exportSheetText::choose), folderRow_)), notice_(new QWidget(running_)),
      noticeSymbol_(nullptr), noticeText_(nullptr),
      headline_(new ThemedText(font(), colourName::textSecondary, ThemedText::Lines::wrappingLeading)),
      progress_(new QWidget(running_)), progressBar_(new QProgressBar(progress_)),
      progressLabel_(new QLabel(progress_)),
      converting_(new ElidedLabel(textStyle::caption(), colourName::textSecondary, progress_)),
      memoryWait_(
          new ThemedText(textStyle::callout(), colourName::warning, ThemedText::Lines::wrappingLeading, progress_)),
      summarySlot_(new QWidget(this))
{
    setWindowTitle(textOf(exportSheetText::title));
    setFixedWidth(contentWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    title_->setFont(textStyle::title2(QFont::DemiBold));
    title_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);

    // While no report is shown: the folder, its notice, the headline, progress.
    auto* running = new QVBoxLayout(running_);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(16);
    auto* folder = new QHBoxLayout(folderRow_);
    folder->setContentsMargins(0, 0, 0, 0);
    folder->setSpacing(8);
    auto* folderLabel = new QLabel(textOf(exportSheetText::folderLabel), folderRow_);
    folderLabel->setBuddy(choose_);
    folder->addWidget(folderLabel);
    folder->addWidget(folderPath_, 1);
    choose_->setAutoDefault(false);
    connect(choose_, &QPushButton::clicked, this, &ExportSheet::chooseFolder);
    folder->addWidget(choose_);
    running->addWidget(folderRow_);

    const QFont callout = textStyle::callout();
    const int noticeSide = QFontMetrics(callout).height();
    noticeSymbol_ = new SymbolView({}, noticeSide, colourName::warning, notice_);
    noticeText_ = new ThemedText(callout, colourName::warning, ThemedText::Lines::wrappingLeading, notice_);
    auto* noticeLayout = new QHBoxLayout(notice_);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    noticeLayout->setSpacing(6);
    noticeLayout->addWidget(noticeSymbol_, 0, Qt::AlignTop);
    noticeLayout->addWidget(noticeText_, 1);
    running->addWidget(notice_);

    headline_->setParent(running_);
    running->addWidget(headline_);

    auto* progressLayout = new QVBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(4);
    progressBar_->setTextVisible(false);
    progressLabel_->setTextFormat(Qt::PlainText);
    progressLayout->addWidget(progressBar_);
    progressLayout->addWidget(progressLabel_);
    progressLayout->addWidget(converting_);
    progressLayout->addWidget(memoryWait_);
    memoryWait_->hide();
    running->addWidget(progress_);
    layout->addWidget(running_);

    auto* summaryLayout = new QVBoxLayout(summarySlot_);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(summarySlot_);

    // The buttons of every phase in one row; each phase shows its own, and
    // their order in the row is the order each phase lists them in.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    using B = SheetButton;
    for (SheetButton kind : {B::cancel, B::exportOutputs, B::cancelRun, B::retryFailed, B::showInFileManager, B::done}) {
        auto* button = new QPushButton(textOf(presentation::buttonTitle(kind)), this);
        button->setAutoDefault(false);
        buttons_.emplace(kind, button);
        row->addWidget(button);
    }
    connect(buttons_.at(B::cancel), &QPushButton::clicked, this, &ExportSheet::reject);
    connect(buttons_.at(B::exportOutputs), &QPushButton::clicked, this, &ExportSheet::startExport);
    connect(buttons_.at(B::cancelRun), &QPushButton::clicked, this, &ExportSheet::reject);
    connect(buttons_.at(B::retryFailed), &QPushButton::clicked, this, &ExportSheet::retryFailed);
    connect(buttons_.at(B::showInFileManager), &QPushButton::clicked, this, &ExportSheet::showInFileManager);
    connect(buttons_.at(B::done), &QPushButton::clicked, this, &ExportSheet::accept);
    applyProminentColours();
    layout->addLayout(row);

    // The sheet blocks the window and its menus: quitting is asked for here too.
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &ExportSheet::quitRequested);
    addAction(quit);

    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        if (reads(presentation::fieldsRead, field))
            refresh();
    });
    refresh();
}

ExportSheet::~ExportSheet() = default;

void ExportSheet::applyProminentColours()
{
    // The main operation stands out in the accent, as the default action does,
    // while it can be pressed; disabled, it is drawn as every disabled button is.
    QPushButton* exportButton = buttons_.at(SheetButton::exportOutputs);
    QPalette prominent = exportButton->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        prominent.setColor(group, QPalette::Button, ThemeColours::colour(colourName::accent));
        prominent.setColor(group, QPalette::ButtonText, ThemeColours::colour(colourName::onAccent));
    }
    if (prominent != exportButton->palette())
        exportButton->setPalette(prominent);
}

void ExportSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A new appearance brings a new palette: the accent follows it.
    if (event->type() == QEvent::PaletteChange)
        applyProminentColours();
}

QPushButton* ExportSheet::button(SheetButton kind) const
{
    const QPushButton* shown = buttons_.at(kind);
    return shown->isVisibleTo(this) ? buttons_.at(kind) : nullptr;
}

std::vector<ExportSheet::SheetButton> ExportSheet::shownButtons() const
{
    // A folder that is not there cannot be shown.
    return presentation::buttons(phase(), state_.report.get(),
                                 model_->exportFolder().has_value() && !model_->exportFolderMissing());
}

void ExportSheet::refresh()
{
    const Phase phase = state_.phase();
    title_->setText(textOf(presentation::title(phase)));
    running_->setVisible(phase != Phase::finished);
    summarySlot_->setVisible(phase == Phase::finished);
    refreshFolder();
    refreshProgress();
    refreshSummary();
    refreshButtons();
    adjustSize();
}

void ExportSheet::refreshFolder()
{
    const presentation::FolderRow row = presentation::folderRow(model_->exportFolder(), phase());
    folderPath_->setText(QString::fromStdString(row.path));
    // The label names the whole path while it cuts it; the row names it always.
    folderRow_->setToolTip(QString::fromStdString(row.tooltip));
    choose_->setEnabled(row.canChoose);

    // While the run lasts, a folder no longer at its path is looked for where the run writes.
    if (phase() == Phase::running && model_->exportFolderMissing())
        lookForRunFolder();
    else if (!model_->exportFolderMissing())
        runFolder_.reset();
    const std::optional<presentation::FolderNotice> notice =
        presentation::folderNotice(model_->exportFolderRefusal(), model_->exportFolder(), model_->defaultFolder(),
                                   model_->exportFolderMissing(), phase(), runFolder_);
    notice_->setVisible(notice.has_value());
    if (notice) {
        noticeSymbol_->setSymbol(notice->symbol);
        noticeSymbol_->setColour(notice->colour);
        noticeText_->setColour(notice->colour);
        noticeText_->setText(QString::fromStdString(notice->text));
    }
    // The plan's headline speaks of the next export, not of the one running:
    // its counts change while the run's hold still (sources vanish, names come back).
    headline_->setVisible(!state_.task);
    headline_->setText(QString::fromStdString(model_->preflight().headline));
}

void ExportSheet::refreshProgress()
{
    // A run shows from the moment it starts; a past run's last progress stays.
    const bool shown = state_.task || state_.progress;
    progress_->setVisible(shown);
    if (!shown)
        return;
    presentation::RunActivity activity =
        state_.task ? presentation::RunActivity::of(*state_.task) : presentation::RunActivity{state_.progress, {}, {}};
    activity.progress = state_.progress;
    const presentation::ProgressView view = presentation::progressView(activity);
    if (view.busy) {
        progressBar_->setRange(0, 0);
    } else {
        // Steps are counted in an int; a run too long for them counts outputs (progressView).
        progressBar_->setRange(0, static_cast<int>(std::min<std::int64_t>(view.maximum, INT_MAX)));
        progressBar_->setValue(static_cast<int>(std::min<std::int64_t>(view.value, INT_MAX)));
    }
    progressBar_->setAccessibleName(QString::fromStdString(view.label));
    progressLabel_->setText(QString::fromStdString(view.label));
    // The line stays while the run lasts, so the sheet keeps its height as files come and go.
    converting_->setVisible(state_.task != nullptr);
    converting_->setText(QString::fromStdString(view.converting));
    // Said from the moment a conversion is held back, while the run lasts.
    memoryWait_->setVisible(state_.task != nullptr && !view.memoryWait.empty());
    memoryWait_->setText(QString::fromStdString(view.memoryWait));
    QStringList names;
    for (const std::string& name : view.convertingNames)
        names.push_back(QString::fromStdString(name));
    progress_->setToolTip(names.join(QLatin1Char('\n')));
}

void ExportSheet::refreshSummary()
{
    // A report is only ever set where none was, so a summary shown is the report's.
    const bool wanted = state_.report != nullptr;
    if (summary_ && !wanted) {
        delete summary_;
        summary_ = nullptr;
    }
    if (wanted && !summary_) {
        summary_ = new ResultSummary(*state_.report, summarySlot_);
        summarySlot_->layout()->addWidget(summary_);
        summary_->show();
    }
}

void ExportSheet::refreshButtons()
{
    const std::vector<SheetButton> shown = shownButtons();
    for (auto& [kind, button] : buttons_)
        button->setVisible(std::find(shown.begin(), shown.end(), kind) != shown.end());

    const presentation::ExportButton exporting =
        presentation::exportButton(model_->exportFolder(), model_->exportAvailability(),
                                   model_->plan().counts.exportable, model_->exportFolderMissing());
    QPushButton* exportButton = buttons_.at(SheetButton::exportOutputs);
    exportButton->setText(QString::fromStdString(exporting.title));
    exportButton->setEnabled(exporting.enabled);
    exportButton->setToolTip(QString::fromStdString(exporting.tooltip));

    // Return presses the main operation of the phase: Export, else Done.
    exportButton->setDefault(phase() == Phase::idle);
    buttons_.at(SheetButton::done)->setDefault(phase() == Phase::finished);
}

void ExportSheet::follow(std::shared_ptr<ExportRun> run)
{
    // A refused folder runs nothing: the sheet stays idle and the refusal shows.
    if (!run)
        return;
    state_.task = std::move(run);
    // A retry counts its own outputs from 0, not the last run's.
    state_.progress.reset();
    holdRunFolder();
    following_ = state_.task->observe([this] { runChanged(); });
    refresh();
}

void ExportSheet::runChanged()
{
    const ExportRun& run = *state_.task;
    if (run.progress())
        state_.progress = run.progress();
    if (run.stage() != ExportRun::Stage::finished) {
        // A folder that went may go on moving.
        if (model_->exportFolderMissing())
            lookForRunFolder();
        refreshProgress();
        return;
    }
    // The report the run holds, none when its folder was refused.
    state_.report = run.report();
    following_.end();
    state_.task.reset();
    // The report says where the folder went; the sheet holds it no longer.
    ++runsFollowed_;
    runFolderHeld_.reset();
    runFolder_.reset();
    lookingForRunFolder_ = false;
    refresh();
}

void ExportSheet::holdRunFolder()
{
    ++runsFollowed_;
    runFolderHeld_.reset();
    runFolder_.reset();
    lookingForRunFolder_ = false;
    const std::optional<std::filesystem::path> folder = model_->exportFolder();
    if (!folder)
        return;
    // Opened off the GUI thread, as the run opens it.
    using Held = std::shared_ptr<const OutputPublisher::HeldFolder>;
    runInBackground<Held>(
        this, [folder = *folder] { return OutputPublisher().holdFolder(folder); },
        [this, run = runsFollowed_](Held held) {
            if (run != runsFollowed_ || phase() != Phase::running)
                return;
            runFolderHeld_ = std::move(held);
            refresh();
        });
}

void ExportSheet::lookForRunFolder()
{
    if (!runFolderHeld_ || lookingForRunFolder_)
        return;
    lookingForRunFolder_ = true;
    using Fate = presentation::RunFolder::Fate;
    runInBackground<std::optional<presentation::RunFolder>>(
        this,
        [held = runFolderHeld_]() -> std::optional<presentation::RunFolder> {
            switch (held->whereabouts()) {
            case OutputPublisher::HeldFolder::Whereabouts::gone:
                return presentation::RunFolder{Fate::gone, {}};
            case OutputPublisher::HeldFolder::Whereabouts::moved:
                if (const std::optional<std::filesystem::path> now = held->currentPath())
                    return presentation::RunFolder{Fate::moved, *now};
                return std::nullopt;
            case OutputPublisher::HeldFolder::Whereabouts::inPlace:
                break;
            }
            return std::nullopt;
        },
        [this, run = runsFollowed_](std::optional<presentation::RunFolder> found) {
            if (run != runsFollowed_)
                return;
            lookingForRunFolder_ = false;
            if (phase() != Phase::running || found == runFolder_)
                return;
            runFolder_ = std::move(found);
            refresh();
        });
}

void ExportSheet::startExport()
{
    // A folder just chosen is exported into once it is adopted, never the one before it.
    if (choosingFolder_ || phase() != Phase::idle || !model_->exportFolder() || model_->exportFolderMissing() ||
        !model_->exportAvailability().isAvailable())
        return;
    // The export runs read the processing limit from the preferences as they start.
    follow(model_->exports().start(*model_->exportFolder()));
}

void ExportSheet::retryFailed()
{
    if (phase() != Phase::finished)
        return;
    state_.report.reset();
    // The last job runs again with the settings it was made with.
    follow(model_->exports().retryFailed());
    refresh();
}

void ExportSheet::cancelRun()
{
    if (state_.task)
        state_.task->cancel();
}

void ExportSheet::chooseFolder()
{
    if (choosingFolder_ || phase() == Phase::running)
        return;
    choosingFolder_ = true;
    filePanels_->chooseFolder(this, FilePanels::FolderRequest{},
                              [sheet = QPointer<ExportSheet>(this)](std::optional<std::filesystem::path> chosen) {
                                  if (!sheet)
                                      return;
                                  if (!chosen) {
                                      sheet->choosingFolder_ = false;
                                      return;
                                  }
                                  // The volume is checked off the GUI thread; the choice lasts until it is.
                                  sheet->model_->chooseExportFolder(*chosen, [sheet](bool) {
                                      if (sheet)
                                          sheet->choosingFolder_ = false;
                                  });
                              });
}

void ExportSheet::showInFileManager()
{
    // The folder the run exported into, where it is now when it moved during the run.
    if (state_.report && state_.report->folderMovedTo) {
        reveal_->showItems({std::filesystem::path(*state_.report->folderMovedTo)});
        return;
    }
    if (const std::optional<std::filesystem::path>& folder = model_->exportFolder())
        reveal_->showItems({*folder});
}

void ExportSheet::reject()
{
    // Escape comes here too: it is the cancel action, which leaves an idle
    // sheet and stops a run without closing; a finished sheet closes as Done does.
    switch (phase()) {
    case Phase::idle:
        QDialog::reject();
        break;
    case Phase::running:
        cancelRun();
        break;
    case Phase::finished:
        accept();
        break;
    }
}

void ExportSheet::done(int result)
{
    if (phase() == Phase::finished)
        model_->exports().letLastJobGo();
    QDialog::done(result);
}

void ExportSheet::closeEvent(QCloseEvent* event)
{
    switch (phase()) {
    case Phase::running:
        // The run goes on: closing it means quitting, which the window asks about.
        event->ignore();
        emit quitRequested();
        break;
    case Phase::finished:
        // Closed by the window, not by Escape: the sheet goes as Done would not.
        QDialog::reject();
        event->accept();
        break;
    case Phase::idle:
        QDialog::closeEvent(event);
        break;
    }
}

} // namespace veltrane::direct
