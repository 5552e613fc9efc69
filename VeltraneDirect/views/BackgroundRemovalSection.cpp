/*
 * Keeps a small group of controls in step with the shared workspace model. A click on the switch
 * writes the configuration to the model; the model's change signals lead to refresh(), which
 * derives one content value and copies it into the controls only when it differs from the last one
 * shown. The review button takes a separate path: it asks the sheet factory for a dialog on the
 * selected source and holds that source's id in reviewing_ until the callback given to present()
 * clears it.
 */
#include "VeltraneDirect/views/BackgroundRemovalSection.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace presentation = backgroundRemovalPresentation;

namespace {

// The view's length is passed along because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

} // namespace

// signals_ is built from the member model_, since the parameter has been moved from by then; this
// relies on model_ being declared before signals_.
BackgroundRemovalSection::BackgroundRemovalSection(std::shared_ptr<WorkspaceModel> model,
                                                   std::shared_ptr<const SheetFactory> sheets, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), sheets_(std::move(sheets)),
      signals_(new WorkspaceModelSignals(model_, this))
{
    setAccessibleName(QStringLiteral("Background Removal"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    toggle_ = new QCheckBox(text(presentation::removalToggleTitle));
    toggle_->setToolTip(text(presentation::removalToggleHelp));
    // Only the user's click writes; a refresh sets the box under a blocker.
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) {
        // Copies the whole configuration and changes one field, so the other settings go back as
        // they were.
        ExportConfiguration configuration = model_->configuration();
        configuration.backgroundRemoval = on;
        model_->setConfiguration(std::move(configuration));
    });
    layout->addWidget(toggle_);

    explanation_ = new ThemedText(textStyle::caption(), colourName::textSecondary, ThemedText::Lines::wrappingLeading);
    layout->addWidget(explanation_);

    counts_ = new QWidget;
    auto* grid = new QGridLayout(counts_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    const std::string_view labels[3] = {presentation::approvedLabel, presentation::originalKeptLabel,
                                        presentation::needsReviewLabel};
    for (int row = 0; row < 3; ++row) {
        auto* label = new ThemedText(font(), colourName::textPrimary);
        label->setText(text(labels[row]));
        grid->addWidget(label, row, 0);
        // The row number ties label, value and count together: 0 approved, 1 original kept, 2
        // needs review. refresh() and countText() use the same order.
        countValues_[row] = new ThemedText(font(), colourName::textSecondary);
        grid->addWidget(countValues_[row], row, 1, Qt::AlignRight);
    }
    grid->setColumnStretch(0, 1);
    layout->addWidget(counts_);

    review_ = new QPushButton(text(presentation::reviewSelectedTitle));
    connect(review_, &QPushButton::clicked, this, [this] { reviewSelectedImage(); });
    layout->addWidget(review_, 0, Qt::AlignLeft);

    // The counts, the button and the explanation keep their room while hidden:
    // the section keeps one height as removal is switched and analysis answers,
    // so nothing around it moves under the pointer (nor the inspector's scroll
    // position, which a shorter page would pull up).
    for (QWidget* kept : {static_cast<QWidget*>(explanation_), counts_, static_cast<QWidget*>(review_)}) {
        QSizePolicy policy = kept->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        kept->setSizePolicy(policy);
    }

    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](WorkspaceModel::Field field) {
        // Changes to fields that the content does not read are dropped here, before anything is
        // computed.
        if (reads(presentation::RemovalSectionContent::fieldsRead, field))
            refresh();
    });
    refresh();
}

void BackgroundRemovalSection::refresh()
{
    // Until the engine's self-test has answered, the switch waits, disabled and unexplained.
    SubjectAnalysisAvailability checking(true, true, {});
    checking.isAvailable = false;
    const auto content = presentation::RemovalSectionContent::of(
        *model_, model_->subjectAnalysisAvailabilityIfKnown().value_or(checking));
    // content_ starts as a default value that the first real content could equal; shown_ makes the
    // first call fill the controls even then.
    if (shown_ && content == content_)
        return;
    content_ = content;
    shown_ = true;
    {
        const QSignalBlocker blocker(toggle_);
        toggle_->setChecked(content_.toggle.on);
    }
    toggle_->setEnabled(content_.toggle.enabled);
    explanation_->setVisible(content_.explanation.has_value());
    explanation_->setText(QString::fromStdString(content_.explanation.value_or(std::string())));
    counts_->setVisible(content_.showsCounts);
    review_->setVisible(content_.showsCounts);
    const std::int64_t values[3] = {content_.counts.approved, content_.counts.originalKept,
                                    content_.counts.needsReview};
    for (int row = 0; row < 3; ++row)
        countValues_[row]->setText(QString::number(values[row]));
    review_->setEnabled(content_.reviewEnabled);
}

// Does nothing without a selection, without a sheet factory, or while a sheet from this section is
// still open, so a second call cannot stack another review on top.
void BackgroundRemovalSection::reviewSelectedImage()
{
    const QueuedSource* source = model_->selectedSource();
    if (!source || reviewing_ || !sheets_)
        return;
    reviewing_ = source->id;
    QDialog* sheet = sheets_->makeBackgroundRemovalSheet(model_, ReviewTarget{source->id}, this);
    // The section may be destroyed before this callback runs; the QPointer is then null and
    // nothing is touched.
    SheetFactory::present(sheet, [section = QPointer<BackgroundRemovalSection>(this)] {
        if (section)
            section->reviewing_.reset();
    });
}

// row must be 0, 1 or 2; it is not checked.
QString BackgroundRemovalSection::countText(int row) const { return countValues_[row]->text(); }

} // namespace veltrane::direct
