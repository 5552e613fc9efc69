/*
 * Keeps one line of text in step with the workspace and a running export. Two things lead to
 * refresh(): a model field that StatusBarContent reads, and the progress of the run being
 * observed. refresh() first settles which run to follow, then computes the whole content as a
 * value and writes to the labels only if it differs from the last one.
 */
#include "VeltraneDirect/views/StatusBar.h"

#include <QHBoxLayout>
#include <QPainter>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/WorkspaceViewContent.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace {

using Field = WorkspaceModel::Field;

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

// model_ is declared before signals_, so it is ready when signals_ is made from it. The three
// labels are created without a parent; adding them to this widget's layout gives them one.
StatusBar::StatusBar(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), signals_(new WorkspaceModelSignals(model_, this)),
      message_(new ThemedText(textStyle::callout(), colourName::textPrimary)),
      duplicateNote_(new ThemedText(textStyle::callout(), colourName::textSecondary)),
      workflowTitle_(new ThemedText(textStyle::callout(), colourName::textSecondary))
{
    setFixedHeight(WorkspaceViewContent::statusBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    // One point at the top for the divider.
    layout->setContentsMargins(12, 1, 12, 0);
    layout->setSpacing(8);
    layout->addWidget(message_, 0);
    layout->addWidget(duplicateNote_, 0);
    layout->addStretch(1);
    layout->addWidget(workflowTitle_, 0);
    // The message gives way first when the line is short.
    message_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // An explicit minimum takes the place of the label's own least width, so the layout may shrink
    // the message down to 40.
    message_->setMinimumWidth(40);
    setAccessibleName(QString());

    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        if (reads(StatusBarContent::fieldsRead, field)) {
            refresh();
        }
    });
    // The first fill, as the connection above reports only later changes.
    refresh();
}

// May be called at any time and repeatedly; it reads everything afresh and keeps nothing between
// calls but the run it follows and the content last shown.
void StatusBar::refresh()
{
    const WorkspaceModel& model = *model_;
    // Each run is followed from its start: its progress is no field of the model.
    const std::shared_ptr<ExportRun> run = model.exportRunning() ? model.exports().run() : nullptr;
    // The comparison is by pointer. A refresh caused by the run's own progress finds the run
    // already followed; without this test each step of progress would observe it again. When no
    // export is running, run is null and the subscription is replaced by an empty one.
    if (run != followed_) {
        followed_ = run;
        following_ = run ? run->observe([this] { refresh(); }) : Subscription();
    }
    const std::optional<StatusBarContent::Exporting> exporting =
        run ? std::optional(StatusBarContent::Exporting::of(*run)) : std::nullopt;
    StatusBarContent content = StatusBarContent::of(model.sources(), model.plan(), model.preflight(),
                                                    model.duplicatesSkipped(), model.workflow(), model.importing(),
                                                    model.planning(), exporting);
    // The second condition lets the first call through: content_ starts out as a default value,
    // and a computed content equal to it would otherwise never reach the labels.
    if (content == content_ && !message_->text().isEmpty()) {
        return;
    }
    content_ = std::move(content);
    message_->setText(QString::fromStdString(content_.message));
    message_->setToolTip(message_->text());
    duplicateNote_->setText(content_.duplicateNote ? QString::fromStdString(*content_.duplicateNote) : QString());
    // A hidden widget takes no room in the layout, so without a note no gap is left after the
    // message.
    duplicateNote_->setVisible(content_.duplicateNote.has_value());
    workflowTitle_->setText(textOf(content_.workflowTitle));
    // The widget carries the text for the whole line, put together by the content, so it is set
    // again with each change.
    setAccessibleName(QString::fromStdString(content_.accessibleText()));
}

void StatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeColours::colour(colourName::surface));
    // Painted after the surface, which would otherwise cover it; it fills the one row of pixels
    // the layout's top margin keeps free.
    painter.fillRect(QRect(0, 0, width(), 1), ThemeColours::colour(colourName::separator));
}

} // namespace veltrane::direct
